// The device key: its identity rules, one key per identity made once, the strict reading of its
// protected record, and the signature of a closing payload as the central service checks it.

#include "cash/commercial_device.h"

#include "platform/protected_data.h"

#include "cash/cash_fixture.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace vexul::commercial_device_test {
namespace {

using commercial_device::Identity;
using nlohmann::json;

// Works on a copy of the base. A member given in the changes replaces the old one whole; nested
// objects are not merged.
json with(json base, const json& changes) {
  base.update(changes);
  return base;
}
using testing::failure_of;
using testing::store_a;

constexpr std::string_view label = "VEXUL-CASH-CLOSING-V1";

// Takes two hexadecimal digits for each byte, so 64 digits give the 32 bytes of a seed or public
// key.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  // An empty vector's data() is null, which sodium_hex2bin is declared never to take.
  if (hex.empty()) return {};
  std::vector<std::uint8_t> out(hex.size() / 2);
  sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, nullptr, nullptr);
  return out;
}

// sodium_bin2hex also writes a closing zero, so the buffer is one longer than the digits and the
// last character is dropped: 64 bytes need 129 characters and give 128.
std::string hex_of(const std::uint8_t* data, std::size_t size) {
  std::string out(size * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), data, size);
  out.pop_back();
  return out;
}

class DeviceKeys : public testing::CashFixture {
 protected:
  Identity identity() { return commercial_device::native_identity(db, store_a); }
  // Gives the refusal's text, or an empty string when the key was loaded.
  std::string load() {
    return failure_of([&] { commercial_device::load_device_key(db, identity()); });
  }
  // A record written as another writer would: any clear text, protected for this user.
  void store_record(const Identity& who, const std::string& public_hex, const std::string& clear) {
    // The row's public key comes from its own argument, apart from the one inside the clear text,
    // so a test can make the two disagree.
    db.prepare("INSERT INTO central_device_keys VALUES(?1,?2,?3,?4,?5,?6)")
        .bind_all(who.product, who.environment, who.establishment_id, who.terminal_id, public_hex)
        .bind_blob(6, protected_data::dpapi_transform(clear, true))
        .run();
  }
  // Identity and public key match the given key, so signing accepts the payload as it stands and a
  // test has to spoil only one member.
  json payload(const commercial_device::DeviceKey& key) {
    return {{"command", {{"action", "read"}}},
            {"establishment_id", store_a},
            {"public_key_hex", commercial_device::device_public_key_hex(key)},
            {"schema", 1},
            {"terminal_id", terminal},
            {"type", "vexul-cash-closing-command"}};
  }
};

TEST_F(DeviceKeys, TheKeyPairIsRfc8032s) {
  const struct {
    const char* seed;
    const char* public_key;
    const char* message;
    const char* signature;
  } vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4"
       "655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "e"
       "b00d291612bb0c00"},
  };
  for (const auto& v : vectors) {
    const auto seed = bytes_of(v.seed);
    // The key is built directly from a seed, without a database row. The constructor gets a bare
    // pointer with no length, so the seed must have its full 32 bytes.
    const commercial_device::DeviceKey key(identity(), seed.data());
    EXPECT_EQ(commercial_device::device_public_key_hex(key), v.public_key);
    const auto message = bytes_of(v.message);
    std::uint8_t signature[64];
    // The secret key goes straight to libsodium, so secret_key() has to be in the 64-byte form
    // that crypto_sign_detached reads.
    crypto_sign_detached(signature, nullptr, message.data(), message.size(), key.secret_key());
    EXPECT_EQ(hex_of(signature, 64), v.signature);
  }
}

TEST_F(DeviceKeys, IdentityRules) {
  const Identity good = identity();
  EXPECT_EQ(good.product, "vexul-gestao");
  EXPECT_EQ(good.environment, "production");
  EXPECT_EQ(good.terminal_id, terminal);
  // Hides the json helper of the same name within this test. The change is made on a copy, so
  // `good` stays valid for the next case.
  auto with = [&](auto change) {
    Identity copy = good;
    change(copy);
    return copy;
  };
  // Product and environment are compared with regard to case, the terminal has to be a well-formed
  // id and the establishment may not be empty.
  for (const Identity& bad :
       {with([](Identity& i) { i.product = "VEXUL-GESTAO"; }), with([](Identity& i) { i.environment = "Production"; }),
        with([](Identity& i) { i.terminal_id = "terminal-1"; }), with([](Identity& i) { i.establishment_id = ""; })}) {
    EXPECT_EQ(failure_of([&] { commercial_device::check_central_identity(bad); }), "Identidade Central inválida");
  }
  // This id is well formed but not the one of this database. No key is stored yet, so the conflict
  // is found before the search for a key, which would give the text about the missing one.
  const Identity other = with([](Identity& i) { i.terminal_id = "99999999-9999-4999-8999-999999999999"; });
  EXPECT_EQ(failure_of([&] { commercial_device::load_device_key(db, other); }), "Terminal conflitante");
  EXPECT_EQ(failure_of([&] { commercial_device::create_device_key(db, other); }), "Terminal conflitante");
}

TEST_F(DeviceKeys, CreatedOnceLoadedAfterwardsNeverCreatedByLoading) {
  EXPECT_EQ(load(), "Chave existente não localizada; não criar nova identidade");
  Identity sandbox = identity();
  sandbox.environment = "sandbox";
  // With no key stored, a sandbox identity gets another text than the production one above.
  EXPECT_EQ(failure_of([&] { commercial_device::load_device_key(db, sandbox); }), "Dispositivo não preparado");
  // Neither failed load left a row behind: loading does not make a key.
  EXPECT_EQ(count("SELECT count(*) FROM central_device_keys"), 0);

  const std::string first = commercial_device::create_device_key(db, identity());
  // A second call gives back the stored key. Replacing it would change the public key by which
  // this device is known.
  EXPECT_EQ(commercial_device::create_device_key(db, identity()), first);
  EXPECT_EQ(count("SELECT count(*) FROM central_device_keys"), 1);
  EXPECT_EQ(first.size(), 64u);
  const auto key = commercial_device::load_device_key(db, identity());
  EXPECT_EQ(commercial_device::device_public_key_hex(key), first);
  // The record holds no clear seed: the stored bytes are sealed.
  EXPECT_EQ(text("SELECT instr(protected_identity,'seed') FROM central_device_keys"), "0");
}

TEST_F(DeviceKeys, AProductionIdentityFallsBackToASandboxKey) {
  Identity sandbox = identity();
  sandbox.environment = "sandbox";
  // Only a sandbox row exists from here on, so the load below succeeds only through the fallback.
  const std::string made = commercial_device::create_device_key(db, sandbox);
  const auto key = commercial_device::load_device_key(db, identity());
  // The loaded key carries the identity that was asked for and not that of the row it came from.
  // Signing depends on this, as it refuses a key whose identity is sandbox.
  EXPECT_EQ(key.identity().environment, "production");
  EXPECT_EQ(commercial_device::device_public_key_hex(key), made);
  EXPECT_EQ(commercial_device::sign_cash_closing_command(key, payload(key).dump(), label).size(), 128u);
}

TEST_F(DeviceKeys, TheRecordIsReadStrictlyAndCheckedAgainstItsRow) {
  // The first seed of the vectors above, so its public key is known. Its first byte 0x9d is 157,
  // the number that several cases below look for and replace.
  const auto seed = bytes_of("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const std::string public_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  json seed_json = json::array();
  for (auto b : seed) seed_json.push_back(b);
  const json identity_json = {{"product", "vexul-gestao"},
                              {"environment", "production"},
                              {"establishment_id", store_a},
                              {"terminal_id", terminal}};
  // Joined by hand to keep the order identity, seed, public key; a dump of one object would sort
  // the public key before the seed. The replacements below rely on this exact text.
  const std::string good = R"({"identity":)" + identity_json.dump() + R"(,"seed":)" + seed_json.dump() +
                           R"(,"public_key_hex":")" + public_hex + "\"}";
  // Cutting at the last comma drops the 32nd number and leaves 31.
  std::string short_seed = seed_json.dump();
  short_seed = short_seed.substr(0, short_seed.rfind(',')) + "]";
  // Changes the first occurrence only. The searched text must be present: otherwise find gives
  // npos and std::string::replace throws, so a case cannot quietly test the unchanged record.
  const auto replace = [](std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
  };
  const struct {
    const char* name;
    std::string clear;
    std::string row_key;
    const char* refusal;
  } cases[] = {
      {"well formed", good, public_hex, ""},
      {"trailing white space", good + " \n", public_hex, ""},
      {"an extra member", replace(good, "{\"identity\"", "{\"x\":1,\"identity\""), public_hex,
       "Chave de dispositivo inválida"},
      {"a repeated member", replace(good, "{\"identity\"", "{\"public_key_hex\":\"" + public_hex + "\",\"identity\""),
       public_hex, "Chave de dispositivo inválida"},
      {"31 seed numbers", replace(good, seed_json.dump(), short_seed), public_hex, "Chave de dispositivo inválida"},
      {"a seed number of 256", replace(good, "[157,", "[256,"), public_hex, "Chave de dispositivo inválida"},
      {"a leading zero", replace(good, "[157,", "[0157,"), public_hex, "Chave de dispositivo inválida"},
      {"something after the object", good + "{}", public_hex, "Chave de dispositivo inválida"},
      {"an identity member missing", replace(good, "\"environment\":\"production\",", ""), public_hex,
       "Chave de dispositivo inválida"},
      {"the row's key changed", good, std::string(63, 'a') + "b", "Vínculo de dispositivo alterado"},
      {"another identity", replace(good, "production", "sandbox"), public_hex, "Vínculo de dispositivo alterado"},
      {"the seed alone replaced", replace(good, "[157,", "[158,"), public_hex, "Chave de dispositivo alterada"},
  };
  // There are three kinds of refusal: a record of the wrong form, a well-formed one that disagrees
  // with its row, and one that agrees with its row but whose seed does not yield the public key.
  // In that last case only 157 becomes 158, so identity and public key still match.
  for (const auto& c : cases) {
    // All cases use the same identity, so the row of the case before has to go first.
    db.exec("DELETE FROM central_device_keys");
    store_record(identity(), c.row_key, c.clear);
    EXPECT_EQ(load(), c.refusal) << c.name;
  }
  // Protected by another user.
  db.exec("DELETE FROM central_device_keys");
  // The clear text is the well-formed one and the row matches it, so the sealing is the only thing
  // that can make this load fail.
  db.prepare("INSERT INTO central_device_keys VALUES('vexul-gestao','production',?1,?2,?3,?4)")
      .bind_all(store_a, terminal, public_hex)
      .bind_blob(4, protected_data::dpapi_transform(dir / "other.key", good, true))
      .run();
  EXPECT_EQ(load(), protected_data::transform_failed_text);
}

TEST_F(DeviceKeys, SigningAClosingPayload) {
  commercial_device::create_device_key(db, identity());
  const auto key = commercial_device::load_device_key(db, identity());
  const std::string text = payload(key).dump();
  const std::string signature = commercial_device::sign_cash_closing_command(key, text, label);
  // Ed25519 signatures are deterministic, so signing the same text again gives the same digits.
  EXPECT_EQ(commercial_device::sign_cash_closing_command(key, text, label), signature);
  const std::string message = commercial_device::closing_signature_message(text, label);
  // The label has 21 characters and the line feed makes 22, which leaves 65 bytes for what follows
  // them.
  EXPECT_EQ(message.size(), 87u);
  EXPECT_EQ(message.substr(0, 22), std::string(label) + "\n");
  const auto signature_bytes = bytes_of(signature);
  EXPECT_EQ(crypto_sign_verify_detached(signature_bytes.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                        message.size(), key.public_key().data()),
            0);

  const auto refusal = [&](const json& changed) {
    return failure_of([&] { commercial_device::sign_cash_closing_command(key, changed.dump(), label); });
  };
  // json compares 1.0 and 1 as equal, so the refusal shows that the type of the schema number is
  // looked at as well as its value.
  EXPECT_EQ(refusal(with(payload(key), {{"schema", 1.0}})), "Identidade da conferência de caixa divergente");
  EXPECT_EQ(refusal(with(payload(key), {{"schema", "1"}})), "Identidade da conferência de caixa divergente");
  EXPECT_EQ(refusal(with(payload(key), {{"type", "VEXUL-CASH-CLOSING-COMMAND"}})),
            "Identidade da conferência de caixa divergente");
  EXPECT_EQ(refusal(with(payload(key), {{"terminal_id", "99999999-9999-4999-8999-999999999999"}})),
            "Identidade da conferência de caixa divergente");
  // Text that is not JSON gets the general refusal, unlike a readable payload whose members
  // differ.
  EXPECT_EQ(failure_of([&] { commercial_device::sign_cash_closing_command(key, "{x", label); }),
            "Conferência de caixa inválida");

  // Exactly 20,000 bytes are signed, one more refused.
  json padded = payload(key);
  // The empty pad measures everything around it. Each x then adds exactly one byte, as it needs no
  // escape, so 20,000 less the base fills the payload to the limit.
  padded["pad"] = "";
  const std::size_t base = padded.dump().size();
  padded["pad"] = std::string(20'000 - base, 'x');
  EXPECT_EQ(padded.dump().size(), 20'000u);
  EXPECT_EQ(refusal(padded), "");
  padded["pad"] = std::string(20'001 - base, 'x');
  EXPECT_EQ(refusal(padded), "Conferência de caixa inválida");

  Identity sandbox = identity();
  sandbox.environment = "sandbox";
  // Any 32 bytes would do as the seed, here 0x11 repeated. The payload still names the public key
  // of the production key, but the text expected is the general refusal and not the one for a
  // differing identity.
  const commercial_device::DeviceKey sandbox_key(sandbox, bytes_of(std::string(64, '1')).data());
  EXPECT_EQ(failure_of([&] { commercial_device::sign_cash_closing_command(sandbox_key, text, label); }),
            "Conferência de caixa inválida");
}

}  // namespace
}  // namespace vexul::commercial_device_test
