/*
 * Covers the secrets that allow sign-in without a network: how a login becomes a lookup key, how
 * verifier strings are made and read, and how attempts are counted and locked. The first tests
 * call pure functions on strings. The later ones use the fixture's database, where the
 * establishment code and each operator's secret sit in separate tables but follow the same
 * lock-out rule. Times are passed in as plain seconds, so the boundaries are exact without a
 * clock. The `establishment` flag of the helpers chooses which of the two kinds a test drives.
 */
#include "access/offline_access.h"

#include "support/text.h"

#include "access_fixture.h"

#include <argon2.h>

namespace vexul {
namespace {

using testing::failure_of;
using testing::operator_1;
using testing::operator_2;
using testing::store_a;

TEST(OfflineLoginKey, NormalisesCaseAndSurroundingWhiteSpace) {
  const std::string key = offline_access::offline_login_key("josé.ávila@loja.com.br");
  // The key is the SHA-256 of the normalised login in hex, so an already normal login hashes as it
  // is.
  EXPECT_EQ(key, text::sha256_hex_text("josé.ávila@loja.com.br"));
  EXPECT_EQ(key.size(), 64u);
  // Trimming has to know Unicode: the last spelling is wrapped in an ideographic space and a
  // no-break space. Lowering has to reach accented letters, or É and é would give two keys for one
  // person.
  for (const char* same :
       {"JOSÉ.ÁVILA@LOJA.COM.BR", " \tJosé.Ávila@Loja.com.br\t ", "\u3000JOSÉ.ávila@loja.COM.br\u00a0"}) {
    EXPECT_EQ(offline_access::offline_login_key(same), key) << same;
  }
  // Full lower-case mapping: a capital sigma at the end of a word becomes the final sigma.
  EXPECT_EQ(offline_access::offline_login_key("ΟΔΟΣ@X.GR"), text::sha256_hex_text("οδος@x.gr"));
}

TEST(OfflineLoginKey, RefusesWhatCannotBeALogin) {
  // 310 + 1 + 9 = 320 bytes is the longest login accepted; the same local part with ten letters
  // after the @ makes 321 and is refused below.
  const std::string local(310, 'a');
  EXPECT_NO_THROW(offline_access::offline_login_key(local + "@" + std::string(9, 'b')));  // 320 bytes
  // White space alone is empty once trimmed. Control characters are refused inside the login,
  // including DEL and U+0085, although a tab at either end is merely trimmed.
  for (const std::string& login :
       {std::string(""), std::string("   "), std::string("sem-arroba"), local + "@" + std::string(10, 'b'),
        std::string("ana\t@loja.com"), std::string("ana@\nloja.com"), std::string("ana@loja\u0085.com"),
        std::string("ana@loja\x7f.com")}) {
    EXPECT_EQ(failure_of([&] { offline_access::offline_login_key(login); }), "Login offline inválido") << login;
  }
}

TEST(Verifier, FixedFormatWithFreshSalt) {
  const std::string first = offline_access::make_verifier("codigo-local");
  const std::string second = offline_access::make_verifier("codigo-local");
  // The parameter prefix has 31 characters; a 16-byte salt takes 22 in unpadded Base64, then one
  // "$", then 43 for a 32-byte output: 31 + 22 + 1 + 43 = 97.
  EXPECT_EQ(first.size(), 97u);
  EXPECT_EQ(first.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u);
  // The same secret gives different strings because the salt is new each time. Checking a secret
  // therefore means hashing it again with the salt in the string, never comparing two verifiers.
  EXPECT_NE(first, second);
  EXPECT_TRUE(offline_access::verifier_matches(first, "codigo-local"));
  EXPECT_TRUE(offline_access::verifier_matches(second, "codigo-local"));
  EXPECT_FALSE(offline_access::verifier_matches(first, "codigo-locaL"));
}

// Builds a verifier with the Argon2 library directly, so strings can have parameters that
// make_verifier does not use. The fixed salt makes them the same in every run.
std::string encode(argon2_type type, std::uint32_t version, std::uint32_t t, std::uint32_t m, std::uint32_t p,
                   std::size_t salt_length, std::size_t output_length, const std::string& secret) {
  const std::string salt(salt_length, 's');
  std::string encoded(argon2_encodedlen(t, m, p, salt_length, output_length, type) + 8, '\0');
  // The raw hash is not wanted, hence the null output pointer; only the encoded form is written.
  EXPECT_EQ(argon2_hash(t, m, p, secret.data(), secret.size(), salt.data(), salt.size(), nullptr, output_length,
                        encoded.data(), encoded.size(), type, version),
            ARGON2_OK);
  // The buffer is longer than the text, so it is cut at the terminating zero; leftover zero bytes
  // would otherwise be part of the string.
  encoded.resize(std::char_traits<char>::length(encoded.c_str()));
  return encoded;
}

TEST(Verifier, OtherVariantsVersionsAndCostsStillVerify) {
  const std::string secret = "senha-antiga";
  // Variant, version, costs, salt length and output length all differ from what make_verifier
  // writes. They verify only if each value is read from the string, which keeps secrets saved with
  // other settings usable.
  const std::string strings[] = {
      encode(Argon2_i, ARGON2_VERSION_10, 3, 4096, 1, 16, 32, secret),
      encode(Argon2_d, ARGON2_VERSION_13, 1, 8192, 2, 8, 10, secret),
      encode(Argon2_id, ARGON2_VERSION_13, 2, 1024, 4, 32, 64, secret),
  };
  for (const auto& encoded : strings) {
    EXPECT_TRUE(offline_access::verifier_matches(encoded, secret)) << encoded;
    EXPECT_FALSE(offline_access::verifier_matches(encoded, secret + "x")) << encoded;
  }
  // Strings of the first version carry no "v=".
  std::string without_version = strings[0];
  // Only the first string will do: ARGON2_VERSION_10 is written as v=16, and a string without a
  // version is read as that version. In the others "$v=16" is not found, and replace would throw.
  without_version.replace(without_version.find("$v=16"), 5, "");
  EXPECT_TRUE(offline_access::verifier_matches(without_version, secret)) << without_version;
}

TEST(Verifier, UnreadableOrOverCostStringsNeverVerify) {
  const std::string good = offline_access::make_verifier("segredo1");
  // Changes the first occurrence of `from` in a copy of a good verifier, so each case differs from
  // a valid string in one place. If `from` is not found, replace throws and the test fails instead
  // of checking an unchanged string.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The cases cover an unknown variant and version, costs above the caps or zero, and spellings
  // that are not the exact form: a leading zero, parameters in another order, extra or missing
  // characters. The costs come from stored text, so without caps a damaged row could demand huge
  // memory or time.
  const std::string refused[] = {
      "",
      "not a phc string",
      with("argon2id", "argon2x"),
      with("v=19", "v=18"),
      with("m=19456", "m=262145"),  // capped before any hashing
      with("t=2", "t=11"),
      with("p=1", "p=9"),
      with("t=2", "t=0"),
      with("m=19456", "m=019456"),
      with("m=19456,t=2,p=1", "t=2,m=19456,p=1"),
      good.substr(0, good.size() - 1),  // output no longer decodes to its length
      good + "$",
      with("$argon2id$", "argon2id$"),
  };
  // The secret is the right one throughout, so a false answer comes from the string. It must also
  // be an answer and not an exception.
  for (const auto& s : refused) EXPECT_FALSE(offline_access::verifier_matches(s, "segredo1")) << s;
}

class OfflineAccessTest : public testing::StoreFixture {
 protected:
  // Secrets can be saved only for a bound store, because their rows refer to the binding.
  void SetUp() override { bind(); }

  struct Row {
    std::int64_t failed_attempts;
    std::int64_t locked_until;
  };
  // Reads the counters straight from the table over a new connection, so it sees only what the
  // attempt committed. The operator form always looks at operator_1.
  Row row(bool establishment) {
    auto db = open();
    auto select =
        db.prepare(establishment ? "SELECT failed_attempts,locked_until FROM offline_access WHERE establishment_id=?1"
                                 : "SELECT failed_attempts,locked_until FROM operator_offline_access WHERE "
                                   "establishment_id=?1 AND operator_id=?2");
    select.bind(1, store_a);
    // The establishment query has no second parameter to bind.
    if (!establishment) select.bind(2, operator_1);
    EXPECT_TRUE(select.step());
    return {select.column_int64(0), select.column_int64(1)};
  }
  void save(bool establishment, const char* code) {
    auto db = open();
    if (establishment) offline_access::save_establishment_offline_code(db, store_a, operator_1, code);
    else offline_access::save_operator_offline_code(db, store_a, operator_1, code);
  }
  bool verify(bool establishment, const char* code, std::int64_t now) {
    auto db = open();
    return establishment ? offline_access::verify_establishment_offline_code(db, store_a, code, now)
                         : offline_access::verify_operator_offline_secret(db, store_a, operator_1, code, now);
  }
};

TEST_F(OfflineAccessTest, LockOutAcrossTheThreeHundredSecondBoundary) {
  for (bool establishment : {true, false}) {
    SCOPED_TRACE(establishment ? "establishment code" : "operator secret");
    save(establishment, "codigo-certo");
    struct Step {
      const char* secret;
      std::int64_t now;
      bool answer;
      std::int64_t failed_attempts;
      std::int64_t locked_until;
    };
    // The rows are one sequence, each starting from the counters the previous one left. The fifth
    // failure at 1008 locks until 1008 + 300 = 1308; 1307 is still locked and 1308 is not.
    // Failures during the lock do not extend it, so repeated typing cannot keep an operator out
    // forever.
    const Step steps[] = {
        {"errado", 1000, false, 1, 0},
        {"errado", 1001, false, 2, 0},
        {"errado", 1002, false, 3, 0},
        {"codigo-certo", 1003, true, 0, 0},  // a right secret resets the count
        {"errado", 1004, false, 1, 0},
        {"errado", 1005, false, 2, 0},
        {"errado", 1006, false, 3, 0},
        {"errado", 1007, false, 4, 0},
        {"errado", 1008, false, 0, 1308},        // the fifth failure locks and
                                                 // restarts the count
        {"codigo-certo", 1307, false, 0, 1308},  // locked: even the right secret, nothing counted
        {"errado", 1307, false, 0, 1308},
        {"codigo-certo", 1308, true, 0, 0},  // open again at locked_until
    };
    for (const auto& s : steps) {
      // On failure, the secret and time printed here identify the step.
      EXPECT_EQ(verify(establishment, s.secret, s.now), s.answer) << s.secret << " at " << s.now;
      const Row after = row(establishment);
      EXPECT_EQ(after.failed_attempts, s.failed_attempts) << s.now;
      EXPECT_EQ(after.locked_until, s.locked_until) << s.now;
    }
    // Five more failures lock again; saving a new code lifts the lock at once.
    for (int i = 0; i < 5; ++i) verify(establishment, "errado", 2000);
    // The last step left the count at 0, so exactly five failures at 2000 lock until 2300.
    EXPECT_EQ(row(establishment).locked_until, 2300);
    save(establishment, "codigo-novo");
    EXPECT_EQ(row(establishment).locked_until, 0);
    // 2001 lies well inside the lock that ran to 2300, so only the new save can have opened it.
    EXPECT_TRUE(verify(establishment, "codigo-novo", 2001));
  }
}

TEST_F(OfflineAccessTest, ACounterThatCannotBeWrittenRefusesTheAttempt) {
  save(true, "codigo-certo");
  save(false, "codigo-certo");
  // Temporary triggers belong to one connection. The attempts must use this one, not the `verify`
  // helper, which opens its own and would not meet them.
  auto db = open();
  db.exec(
      "CREATE TEMP TRIGGER no_count BEFORE UPDATE ON offline_access BEGIN SELECT RAISE(ABORT,'disk full'); END;"
      "CREATE TEMP TRIGGER no_count_operator BEFORE UPDATE ON operator_offline_access BEGIN "
      "SELECT RAISE(ABORT,'disk full'); END;");
  // The code is right and still refused: if an attempt counted only when the write succeeded, a
  // full disk would allow unlimited guesses.
  EXPECT_FALSE(offline_access::verify_establishment_offline_code(db, store_a, "codigo-certo", 1000));
  EXPECT_FALSE(offline_access::verify_operator_offline_secret(db, store_a, operator_1, "codigo-certo", 1000));
  // RAISE(ABORT) undoes the statement but leaves the transaction open, so the function has to roll
  // back itself; a transaction left behind would break the next one on this connection.
  EXPECT_FALSE(db.in_transaction());
  db.exec("DROP TRIGGER no_count; DROP TRIGGER no_count_operator;");
  // The same connection and code work once writes succeed, so the refusal left nothing behind.
  EXPECT_TRUE(offline_access::verify_establishment_offline_code(db, store_a, "codigo-certo", 1000));
}

TEST_F(OfflineAccessTest, MissingRowsAndUnreadableVerifiersAnswerFalse) {
  // With no secret saved the answer is a plain false, the same as for a wrong one.
  EXPECT_FALSE(verify(true, "qualquer-codigo", 1000));
  EXPECT_FALSE(verify(false, "qualquer-codigo", 1000));
  save(false, "codigo-certo");
  // Replaces the verifier with text that is no verifier at all, while the counters of the row stay
  // in place.
  exec("UPDATE operator_offline_access SET verifier='lixo'");
  EXPECT_FALSE(verify(false, "codigo-certo", 1000));
  EXPECT_EQ(row(false).failed_attempts, 1);  // counted as a wrong secret
}

TEST_F(OfflineAccessTest, CodeAndPasswordLengthsCountCharacters) {
  // One connection serves all the saves; a refused one must leave it usable for the next.
  auto db = open();
  const auto est = [&](const std::string& code) {
    return failure_of([&] { offline_access::save_establishment_offline_code(db, store_a, operator_1, code); });
  };
  const auto op = [&](const std::string& code) {
    return failure_of([&] { offline_access::save_operator_offline_code(db, store_a, operator_1, code); });
  };
  const auto pw = [&](const std::string& password) {
    return failure_of(
        [&] { offline_access::save_operator_offline_password(db, store_a, operator_1, "ana@loja.com", password); });
  };
  // Each ç takes two bytes in UTF-8: seven are 14 bytes and would pass a byte count of eight, but
  // they are seven characters and are refused.
  std::string seven_cedillas;
  for (int i = 0; i < 7; ++i) seven_cedillas += "ç";
  const char* est_refusal = "Código local deve ter pelo menos oito caracteres";
  const char* op_refusal = "Código local deve ter 8 a 128 caracteres";
  // Establishment codes have 8 to 128 characters, and both ends answer with the same text.
  EXPECT_EQ(est(std::string(7, 'a')), est_refusal);
  EXPECT_EQ(est(std::string(129, 'a')), est_refusal);
  EXPECT_EQ(est(seven_cedillas), est_refusal);
  EXPECT_EQ(est(std::string(8, 'a')), "");
  EXPECT_EQ(est(std::string(128, 'a')), "");
  EXPECT_EQ(op(std::string(7, 'a')), op_refusal);
  EXPECT_EQ(op(std::string(129, 'a')), op_refusal);
  // Eight characters in 16 bytes: accepted.
  EXPECT_EQ(op(seven_cedillas + "ç"), "");
  // Account passwords have their own bounds, 6 to 1024, since they are chosen elsewhere and not as
  // local codes.
  EXPECT_EQ(pw("12345"), "Senha não pode ser preparada offline");
  EXPECT_EQ(pw("123456"), "");
  EXPECT_EQ(pw(std::string(1024, 'x')), "");
  EXPECT_EQ(pw(std::string(1025, 'x')), "Senha não pode ser preparada offline");
}

TEST_F(OfflineAccessTest, PasswordAndAliasAreWrittenTogether) {
  auto db = open();
  offline_access::save_operator_offline_password(db, store_a, operator_1, " Ana@Loja.com ", "primeira");
  // Another spelling of the same login, which normalises to the same key; the second save must
  // update the first alias instead of adding one.
  offline_access::save_operator_offline_password(db, store_a, operator_1, "ana@loja.com", "segunda");
  auto alias = db.prepare("SELECT revision,document FROM patch30_documents WHERE scope='account_offline_alias'");
  ASSERT_TRUE(alias.step());
  // The revision counts the saves of this alias, so two saves give 2.
  EXPECT_EQ(alias.column_int64(0), 2);
  EXPECT_EQ(alias.column_text(1), std::string("{\"operator\":\"") + operator_1 + "\"}");
  EXPECT_FALSE(alias.step());
  // One operator has one secret row, so the later password replaces the earlier one.
  EXPECT_FALSE(offline_access::verify_operator_offline_secret(db, store_a, operator_1, "primeira", 1000));
  EXPECT_TRUE(offline_access::verify_operator_offline_secret(db, store_a, operator_1, "segunda", 1000));
  EXPECT_EQ(offline_access::resolve_offline_alias(db, store_a, "ANA@loja.com"), std::optional<std::string>(operator_1));
  // An unknown login is an empty result and not a refusal; resolve_offline_alias throws only for
  // an alias whose document is unusable.
  EXPECT_EQ(offline_access::resolve_offline_alias(db, store_a, "outra@loja.com"), std::nullopt);

  // The password has the shortest length allowed, so each refusal must come from one of the other
  // arguments.
  const auto refusal = [&](const char* store, const char* operator_id, const char* login) {
    return failure_of([&] { offline_access::save_operator_offline_password(db, store, operator_id, login, "123456"); });
  };
  EXPECT_EQ(refusal("loja", operator_1, "ana@loja.com"), "Estabelecimento inválido");
  EXPECT_EQ(refusal(store_a, "ana", "ana@loja.com"), "Operador inválido");
  EXPECT_EQ(refusal(store_a, operator_1, "ana"), "Login offline inválido");
  // No binding for the store: the foreign key refuses and neither row nor alias remains.
  const char* unbound = testing::store_b;
  // Both ids and the login are well formed here, so the refusal comes from the database and not
  // from the checks on the arguments.
  EXPECT_EQ(refusal(unbound, operator_2, "bia@loja.com"), "Não foi possível salvar a proteção offline");
  EXPECT_EQ(*sqlite::query_int64(
                db, "SELECT COUNT(*) FROM operator_offline_access WHERE operator_id='" + std::string(operator_2) + "'"),
            0);
  // Only the alias of operator_1 is left. The verifier row and the alias must share one
  // transaction, or a failed save could leave a login that points to an operator without a secret.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT COUNT(*) FROM patch30_documents"), 1);
}

TEST_F(OfflineAccessTest, AliasDocumentsThatDoNotNameAnOperator) {
  // The row has to lie under the same key the lookup computes, or the answer would be "no alias"
  // rather than a bad document.
  const std::string key = offline_access::offline_login_key("ana@loja.com");
  struct Case {
    const char* document;
    const char* answer;
  };
  // A member that is missing or not text counts as absent, also when the document is an array;
  // text that is not an operator id counts as invalid. Both are refusals, so a damaged alias is
  // not mistaken for an unknown login.
  const Case cases[] = {
      {"{\"operator\":42}", "Identidade offline ausente"},
      {"{}", "Identidade offline ausente"},
      {"[\"operator\"]", "Identidade offline ausente"},
      {"{\"operator\":\"ana\"}", "Identidade offline inválida"},
  };
  for (const auto& c : cases) {
    // Each case inserts under the same key, so the previous row has to go first.
    exec("DELETE FROM patch30_documents");
    auto db = open();
    auto insert = db.prepare("INSERT INTO patch30_documents VALUES(?1,'account_offline_alias',?2,1,?3)");
    insert.bind(1, store_a).bind(2, key).bind(3, c.document);
    insert.run();
    EXPECT_EQ(failure_of([&] { offline_access::resolve_offline_alias(db, store_a, "ana@loja.com"); }), c.answer)
        << c.document;
  }
}

TEST_F(OfflineAccessTest, DeletingTheEstablishmentCodeLeavesOperatorRows) {
  save(true, "codigo-certo");
  save(false, "codigo-certo");
  auto db = open();
  offline_access::delete_establishment_offline_access(db, store_a);
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT COUNT(*) FROM offline_access"), 0);
  // The two kinds are independent: withdrawing the terminal's code must not cost operators their
  // own prepared sign-in.
  EXPECT_EQ(*sqlite::query_int64(db, "SELECT COUNT(*) FROM operator_offline_access"), 1);
}

}  // namespace
}  // namespace vexul
