// The product screens in the real main window, driven through WebKit's own WebDriver by the
// interface's client (ui/e2e/products_window.mjs): an administrator signed in offline creates a
// product with a JPEG picture this test makes, finds it by the list's search, edits it and finds
// it by its new name. What was saved is then read from the store's file: the cached document with
// its WebP picture and the two edits queued for the cloud.
#include "storage/establishment_storage.h"

#include "common/subprocess.h"
#include "common/temp_dir.h"
#include "webdriver_fixture.h"
#include "window_store.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace vexul::products_webdriver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using window_store::store;

// A 640 x 400 JPEG: a blue band across a white picture, so that the page must scale it down and
// centre it on its canvas.
void write_jpeg(const fs::path& file) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 640, 400);
  gdk_pixbuf_fill(pixbuf, 0xffffffffu);
  GdkPixbuf* band = gdk_pixbuf_new_subpixbuf(pixbuf, 0, 150, 640, 100);
  gdk_pixbuf_fill(band, 0x2050c0ffu);
  g_object_unref(band);
  GError* error = nullptr;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "jpeg", &error, "quality", "90", nullptr);
  g_object_unref(pixbuf);
  ASSERT_TRUE(saved) << (error ? error->message : "");
}

struct Window {
  testing::TempDir home;
  fs::path data = home.path() / "br.com.vexul.desktop";
  fs::path shots = fs::path(VEXUL_BINARY_DIR) / "screenshots";
  fs::path picture = home.path() / "caneta.jpg";

  Window() {
    fs::create_directories(data);
    fs::create_directories(shots);
    auto db = establishment_storage::open_establishment_database(data / "vexul.sqlite3", store);
    window_store::prepare_signed_in_store(db, {"products.manage"});
    write_jpeg(picture);
  }

  json drive(const std::string& driver) const {
    testing::ProcessOptions options =
        window_store::client_options(home.path(), shots, driver, std::chrono::seconds(400));
    options.env["VEXUL_E2E_PICTURE"] = picture.string();
    return window_store::run_window_client("products_window.mjs", options, data / "logs" / "startup.log");
  }
};

class ProductsWebDriver : public window_store::WebDriverWindow {};

TEST_F(ProductsWebDriver, AProductIsCreatedWithItsPictureFoundEditedAndFoundAgain) {
  Window window;
  const json report = window.drive(driver);
  ASSERT_EQ(report.value("ok", false), true) << report.dump(2);

  // The page showed the native side's WebP of its 512-pixel canvas.
  EXPECT_EQ(report["image"], json({{"src", "data:image/webp;base64,"}, {"width", 512}, {"height", 512}}))
      << report["image"];
  ASSERT_EQ(report["created"].size(), 1u) << report["created"];
  EXPECT_NE(report["created"][0].get<std::string>().find("R$ 12,50"), std::string::npos) << report["created"];
  ASSERT_EQ(report["edited"].size(), 1u) << report["edited"];
  for (const char* shot : {"new_shot", "list_shot", "edit_shot", "edited_shot"})
    window_store::expect_png(report[shot], 600);

  auto db = establishment_storage::open_establishment_database(window.data / "vexul.sqlite3", store);
  auto cached = db.prepare("SELECT revision,document FROM product_admin_cache WHERE establishment_id=?1");
  cached.bind_all(store);
  ASSERT_TRUE(cached.step());
  EXPECT_EQ(cached.column_int64(0), 2);
  const json document = json::parse(cached.column_text(1));
  EXPECT_EQ(document["name"], "CANETA AZUL PONTA FINA");
  EXPECT_EQ(document["price_cents"], 1250);
  ASSERT_EQ(document["images"].size(), 1u) << document.dump();
  EXPECT_TRUE(document["images"][0].get<std::string>().starts_with("data:image/webp;base64,"));
  EXPECT_FALSE(cached.step());
  auto queued = db.prepare("SELECT count(*),count(DISTINCT operation) FROM product_admin_outbox");
  ASSERT_TRUE(queued.step());
  EXPECT_EQ(queued.column_int64(0), 2);
  EXPECT_EQ(queued.column_int64(1), 2);
  auto row = db.prepare("SELECT name,price_cents FROM products WHERE establishment_id=?1");
  row.bind_all(store);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.column_text(0), "CANETA AZUL PONTA FINA");
  EXPECT_EQ(row.column_int64(1), 1250);
}

}  // namespace
}  // namespace vexul::products_webdriver_test
