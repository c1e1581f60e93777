// This computer's printer record: defaults on first use, the merge of the two older documents,
// the checks in their order, the strict stored form, and the print job records.

#include "printing/printer_settings.h"
#include "printing/print_jobs.h"
#include "printing/receipt_printing.h"

#include "storage/catalog_tables.h"
#include "storage/establishment_storage.h"
#include "support/failure.h"

#include "common/temp_dir.h"

#include <gtest/gtest.h>

namespace vexul::printer_settings_test {
namespace {

using namespace printer_settings;
using nlohmann::json;

const std::string store = "0f5c7a52-9a43-4c1e-8f5e-0c6d2b1a9e01";
const std::string job_1 = "0b000000-0000-4000-8000-000000000001";
const std::string job_2 = "0b000000-0000-4000-8000-000000000002";

// Turns a thrown error into its message so that a test can compare it. An empty result means the
// action went through; SQLite errors get a prefix to keep them apart from the program's own
// refusals, and other exception types escape and fail the test.
std::string refusal(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.what();
  } catch (const sqlite::Error& error) {
    return std::string("sqlite: ") + error.what();
  }
  return "";
}

class Settings : public ::testing::Test {
 protected:
  // Declared before the connection so that it is destroyed after it, once the database file is
  // closed.
  testing::TempDir dir;
  sqlite::Connection db = establishment_storage::open_establishment_database(dir.path() / "vexul.sqlite3", store);
  std::string terminal = catalog::read_installation_id(db);

  void printing_preference(const std::string& document) {
    db.prepare("INSERT INTO ux_preferences(establishment_id,pref_key,revision,document) VALUES(?1,'printing',1,?2)")
        .bind_all(store, document)
        .run();
  }
  // An empty key stands for this terminal; another key plants a document that belongs to some
  // other terminal.
  void a4(const std::string& document, const std::string& key = "") {
    db.prepare(
          "INSERT INTO patch30_documents(establishment_id,scope,document_key,revision,document) "
          "VALUES(?1,'a4',?2,1,?3)")
        .bind_all(store, key.empty() ? terminal : key, document)
        .run();
  }
  // Writes the text as it stands, past the checks a save makes. The table is created first because
  // a test may call this before anything has loaded settings.
  void store_text(const std::string& text) {
    create_printer_settings_table(db);
    db.prepare("INSERT OR REPLACE INTO local_printer_settings VALUES(?1,?2,?3)").bind_all(store, terminal, text).run();
  }
  std::int64_t stored_rows() {
    // Without this, counting before the first successful load could fail on a missing table
    // instead of giving 0.
    create_printer_settings_table(db);
    auto read = db.prepare("SELECT count(*) FROM local_printer_settings");
    read.step();
    return read.column_int64(0);
  }
};

TEST_F(Settings, FirstReadStoresTheDefaultsInDeclarationOrder) {
  const auto settings = load_printer_settings(db, store);
  EXPECT_EQ(settings, default_printer_settings());
  EXPECT_EQ(printer_settings::printer_settings_to_json_text(settings),
            R"({"printer_name":"","width_mm":80,"direct":true,"transport":"windows_driver","automatic_sale":true,)"
            R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":3})");
  // The read itself wrote the row; no save was made.
  EXPECT_EQ(stored_rows(), 1);
}

TEST_F(Settings, OlderDocumentsMergeOnceThenNeverAgain) {
  // The name comes from this document and the width from the a4 one below. The 99 and the margin
  // leave no trace in the result, and the 80 filed under another terminal does not override this
  // terminal's 58.
  printing_preference(R"({"printer_name":"Termica 58","width_mm":99})");
  a4(R"({"paper_width_mm":58,"margin_mm":9})");
  a4(R"({"paper_width_mm":80})", "outro-terminal");
  auto expected = default_printer_settings();
  expected.printer_name = "Termica 58";
  expected.width_mm = 58;
  EXPECT_EQ(load_printer_settings(db, store), expected);
  // Both older documents change after the first load. The second load still gives the first
  // result, because the stored record now exists and is the one read.
  db.exec("UPDATE ux_preferences SET document='{\"printer_name\":\"Outra\"}'");
  db.exec("UPDATE patch30_documents SET document='{\"paper_width_mm\":80}'");
  EXPECT_EQ(load_printer_settings(db, store), expected);
}

TEST_F(Settings, OnlyAnExactWidthIsTaken) {
  // None of these is refused; they fall back to the default 80. 58.0 and 5.8e1 equal 58 as numbers
  // but are written as floating point, and "58" is a string.
  for (const char* width : {"57", "58.0", "\"58\"", "-58", "5.8e1"}) {
    // Each load stores its result, so the record has to go or the next round would read it and not
    // look at the new a4 document.
    db.exec("DROP TABLE IF EXISTS local_printer_settings");
    db.exec("DELETE FROM patch30_documents");
    a4(std::string(R"({"paper_width_mm":)") + width + "}");
    EXPECT_EQ(load_printer_settings(db, store).width_mm, 80) << width;
  }
}

TEST_F(Settings, OlderDocumentRefusals) {
  db.exec("PRAGMA ignore_check_constraints=ON");  // documents damaged outside the program
  printing_preference("not json");
  EXPECT_EQ(refusal([&] { load_printer_settings(db, store); }), "Configuração anterior de impressão inválida");
  // The doubled backslash leaves a JSON escape in the document, which parses to a name with a tab
  // in it: good JSON, but a refused name.
  db.exec("UPDATE ux_preferences SET document='{\"printer_name\":\"a\\tb\"}'");
  // The second round gets the same refusal, so the failed merge did not leave a default record
  // behind that would hide the bad document.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(refusal([&] { load_printer_settings(db, store); }), "Nome de impressora inválido");
  }
  EXPECT_EQ(stored_rows(), 0);
  // An array is valid JSON without a printer name to take, so this document no longer causes a
  // refusal and the broken a4 document is reached.
  db.exec("UPDATE ux_preferences SET document='[\"printer_name\"]'");
  a4("{oops");
  EXPECT_EQ(refusal([&] { load_printer_settings(db, store); }), "Papel anterior inválido");
  EXPECT_EQ(stored_rows(), 0);
}

TEST_F(Settings, StoredRecordRefusals) {
  const std::string good = printer_settings::printer_settings_to_json_text(default_printer_settings());
  // The texts have, in turn, an extra key, missing keys, a repeated key, a width of 70000, a
  // negative feed and a width of 70. The first five are refused as unreadable records. Only 70
  // gets as far as the roll width rule, which shows that decoding comes before the checks on
  // values.
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {good.substr(0, good.size() - 1) + R"(,"extra":1})", "Configuração local da impressora inválida"},
      {R"({"printer_name":"","width_mm":80})", "Configuração local da impressora inválida"},
      {R"({"printer_name":"","printer_name":"","width_mm":80,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
       R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":3})",
       "Configuração local da impressora inválida"},
      {R"({"printer_name":"","width_mm":70000,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
       R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":3})",
       "Configuração local da impressora inválida"},
      {R"({"printer_name":"","width_mm":80,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
       R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":-1})",
       "Configuração local da impressora inválida"},
      {R"({"printer_name":"","width_mm":70,"direct":true,"transport":"esc_pos","automatic_sale":true,)"
       R"("automatic_order":false,"automatic_quote":false,"auto_cut":false,"final_feed_lines":3})",
       "Selecione bobina de 58 ou 80 mm"},
  };
  for (const auto& c : cases) {
    store_text(c.text);
    EXPECT_EQ(refusal([&] { load_printer_settings(db, store); }), c.message) << c.text;
  }
  // A plain array is read by position, in the declaration order of the fields: name, width,
  // direct, transport, the three automatic flags, cut and feed. It must have exactly nine values,
  // as the tenth one below shows.
  store_text(R"(["P",58,false,"esc_pos",false,true,false,true,12])");
  const auto read = load_printer_settings(db, store);
  EXPECT_EQ(read.printer_name, "P");
  EXPECT_TRUE(read.auto_cut);
  EXPECT_EQ(read.final_feed_lines, 12);
  store_text(R"(["P",58,false,"esc_pos",false,true,false,true,12,1])");
  EXPECT_EQ(refusal([&] { load_printer_settings(db, store); }), "Configuração local da impressora inválida");
  // A save replaces a record that no longer reads.
  save_printer_settings(db, store, default_printer_settings());
  EXPECT_EQ(load_printer_settings(db, store), default_printer_settings());
}

TEST_F(Settings, ChecksInTheirOrder) {
  // Applies one change to fresh defaults and gives the refusal, or an empty string if the settings
  // pass.
  const auto with = [](auto change) {
    auto s = default_printer_settings();
    change(s);
    return refusal([&] { validate_printer_settings(s); });
  };
  // 256 of these letters take 512 bytes and still pass, so the limit of 256 counts characters and
  // not bytes.
  std::string cedillas;
  for (int i = 0; i < 256; ++i) cedillas += "ç";
  EXPECT_EQ(with([&](PrinterSettings& s) { s.printer_name = cedillas; }), "");
  EXPECT_EQ(with([](PrinterSettings& s) { s.printer_name = std::string(256, 'a'); }), "");
  EXPECT_EQ(with([](PrinterSettings& s) { s.printer_name = std::string(257, 'a'); }), "Nome de impressora inválido");
  // U+0085 is a control character outside ASCII, so a check for bytes below 0x20 alone would let
  // it through.
  EXPECT_EQ(with([](PrinterSettings& s) { s.printer_name = "a\u0085"; }), "Nome de impressora inválido");
  EXPECT_EQ(with([](PrinterSettings& s) { s.width_mm = 76; }), "Selecione bobina de 58 ou 80 mm");
  EXPECT_EQ(with([](PrinterSettings& s) { s.transport = "ESC_POS"; }), "Transporte de impressão inválido");
  // The default transport is windows_driver, which is enough for the cut to be refused.
  EXPECT_EQ(with([](PrinterSettings& s) { s.auto_cut = true; }),
            "Corte exige impressora ESC/POS compatível e habilitada");
  // Two rules are broken here, the cut without esc_pos and a feed above 12. The feed message comes
  // back, so that check runs first.
  EXPECT_EQ(with([](PrinterSettings& s) {
              s.auto_cut = true;
              s.final_feed_lines = 13;
            }),
            "Avanço final deve ficar entre 0 e 12 linhas");
  // The cut depends on the transport alone; turning direct printing off does not make it invalid.
  EXPECT_EQ(with([](PrinterSettings& s) {
              s.auto_cut = true;
              s.transport = "esc_pos";
              s.direct = false;
            }),
            "");
  EXPECT_EQ(refusal([&] {
              auto s = default_printer_settings();
              s.width_mm = 70;
              save_printer_settings(db, store, s);
            }),
            "Selecione bobina de 58 ou 80 mm");
  // The refused save wrote nothing, so the checks run before the row is stored.
  EXPECT_EQ(stored_rows(), 0);
}

TEST_F(Settings, FieldIndexAndValueForm) {
  // The index is the position in declaration order, 0 to 8, the same order that the text form and
  // the positional array use. Names must match in case.
  EXPECT_EQ(printer_settings_field_index("printer_name"), 0u);
  EXPECT_EQ(printer_settings_field_index("final_feed_lines"), 8u);
  EXPECT_EQ(printer_settings_field_index("Width_mm"), std::nullopt);
  // nlohmann::json keeps object keys sorted, so this form is alphabetical while
  // printer_settings_to_json_text keeps the declaration order.
  EXPECT_EQ(printer_settings_to_json_value(default_printer_settings()).dump(),
            R"({"auto_cut":false,"automatic_order":false,"automatic_quote":false,"automatic_sale":true,"direct":true,)"
            R"("final_feed_lines":3,"printer_name":"","transport":"windows_driver","width_mm":80})");
}

class Jobs : public Settings {
 protected:
  // Gives state and error joined by a slash, so "spooled/" is a job without an error and an empty
  // string means there is no such job.
  std::string state_of(const std::string& job) {
    auto read = db.prepare("SELECT state||'/'||coalesce(error,'') FROM local_document_print_jobs WHERE job_id=?1");
    read.bind(1, job);
    return read.step() ? read.column_text(0) : "";
  }
  // Moves the jobs back in time so that the repeat windows can be tested without waiting. It
  // shifts all rows, and repeated calls add up.
  void age(int seconds) {
    db.exec("UPDATE local_document_print_jobs SET created_at=created_at-" + std::to_string(seconds));
  }
  // The document is fixed as sale e1, so claims under different job ids compete for the same
  // document.
  bool claim(const std::string& job, const std::string& fingerprint = "f1") {
    return print_jobs::claim_document_print_job(db, store, job, "sale", "e1", fingerprint);
  }
};

TEST_F(Jobs, TheSameJobNeverPrintsTwice) {
  EXPECT_TRUE(claim(job_1));
  // Asking again with the same job, document and fingerprint answers false without an error.
  // Reusing the id for another fingerprint or another kind throws.
  EXPECT_FALSE(claim(job_1));
  EXPECT_EQ(refusal([&] { claim(job_1, "f2"); }), "Identificador de impressão reutilizado com outro documento");
  EXPECT_EQ(refusal([&] { print_jobs::claim_document_print_job(db, store, job_1, "order", "e1", "f1"); }),
            "Identificador de impressão reutilizado com outro documento");
  EXPECT_EQ(refusal([&] { claim("not-a-uuid"); }), "Identificador da impressão inválido");
  print_jobs::finish_document_print_job(db, store, job_1, std::nullopt);
  // The first outcome stands: this later error does not replace the spooled state.
  print_jobs::finish_document_print_job(db, store, job_1, "later");
  EXPECT_EQ(state_of(job_1), "spooled/");
  age(100);
  // The same job id stays used up however old the row is; the time windows only matter between
  // different job ids.
  EXPECT_FALSE(claim(job_1));
}

TEST_F(Jobs, RepeatWindows) {
  const std::string recent =
      "Há uma impressão recente ou em andamento deste documento. Confira a fila antes de solicitar outra via";
  EXPECT_TRUE(claim(job_1));
  // A failed print counts as finished here, so it holds the document for the short window and not
  // for the 60 seconds of an open claim.
  print_jobs::finish_document_print_job(db, store, job_1, "Impressora indisponível");
  EXPECT_EQ(state_of(job_1), "failed/Impressora indisponível");
  age(1);
  EXPECT_EQ(refusal([&] { claim(job_2); }), recent);
  // The shifts add up: 1 second was still too recent, 1 + 2 = 3 is enough.
  age(2);
  EXPECT_TRUE(claim(job_2));  // 3 seconds after a finished print
  // Still claimed: 60 seconds.
  const std::string job_3 = "0b000000-0000-4000-8000-000000000003";
  // job_2 was claimed but not finished, so the long window applies: refused at 30 seconds,
  // accepted at 30 + 31 = 61.
  age(30);
  EXPECT_EQ(refusal([&] { claim(job_3); }), recent);
  age(31);
  EXPECT_TRUE(claim(job_3));
  // Braces and upper case are accepted and kept as written.
  const std::string braced = "{0B000000-0000-4000-8000-00000000000A}";
  age(100);
  db.exec("UPDATE local_document_print_jobs SET state='spooled'");
  EXPECT_TRUE(claim(braced));
  auto read = db.prepare("SELECT count(*) FROM local_document_print_jobs WHERE job_id=?1");
  read.bind(1, braced);
  read.step();
  EXPECT_EQ(read.column_int64(0), 1);
}

TEST_F(Jobs, ReceiptRecordOnePerSale) {
  const std::string sale = "5a1e0000-0000-4000-8000-000000000001";
  // No sale of this terminal has been stored yet, and the claim is refused before it leaves a row.
  EXPECT_EQ(refusal([&] { receipt_printing::claim_receipt_print_job(db, store, sale, ""); }),
            "Venda não confirmada neste terminal");
  // Sums the table up as the number of rows, a slash and each state with its error. The outer
  // coalesce is needed because group_concat over no rows is NULL, which would turn the whole text
  // into NULL instead of "0/".
  auto count = [&] {
    auto read = db.prepare(
        "SELECT count(*)||'/'||coalesce(group_concat(state||':'||coalesce(error,'')),'') FROM receipt_print_jobs");
    read.step();
    return read.column_text(0);
  };
  EXPECT_EQ(count(), "0/");
  db.prepare("INSERT INTO terminal_bindings(establishment_id,terminal_id,name) VALUES(?1,?2,'Caixa')")
      .bind_all(store, terminal)
      .run();
  db.prepare(
        "INSERT INTO local_sales(establishment_id,id,terminal_id,operator_id,total_cents) VALUES(?1,?2,?3,'op',100)")
      .bind_all(store, sale, terminal)
      .run();
  EXPECT_TRUE(receipt_printing::claim_receipt_print_job(db, store, sale, "Termica"));
  // The sale itself is the key here, with no job id, so a second claim is turned down even though
  // the first has not finished.
  EXPECT_FALSE(receipt_printing::claim_receipt_print_job(db, store, sale, "Termica"));
  receipt_printing::finish_receipt_print_job(db, store, sale, "Falhou");
  // As with document jobs, the first outcome is kept: the row stays failed although a success is
  // reported afterwards.
  receipt_printing::finish_receipt_print_job(db, store, sale, std::nullopt);
  EXPECT_EQ(count(), "1/failed:Falhou");
}

}  // namespace
}  // namespace vexul::printer_settings_test
