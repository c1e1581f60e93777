// Sales survive a power cut: vexul-driver commits sales one at a time under a preloaded shim that
// records, at every fsync of the store's folder or of a file in it (the store, its journal or its
// WAL), what a power cut at that instant would leave (each file as at its last sync, the folder's
// entries as at its last sync, a WAL's shared memory as it is then), until 320 images at least.
// Every such image opens with a clean integrity check, holds each sale whole or not at all, and
// holds every sale whose "ok" the driver had written before the image was taken.

#include "pdv/sale_rounds.h"

#include "storage/local_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#ifndef VEXUL_POWER_CUT_SHIM
#error "define VEXUL_POWER_CUT_SHIM: the path of the power-cut shim library"
#endif

namespace vexul::power_cut_test {
namespace {

using nlohmann::json;
using testing::Child;
using testing::DriverStore;
using testing::Sale;

// A rollback commit syncs about four times, a WAL commit once: sales go on until this many images.
constexpr std::size_t wanted_images = 320;
constexpr int most_sales = 1000;

struct Image {
  int seq = 0;
  std::vector<std::pair<std::string, std::string>> files;  // name, blob ("-": no content survives)
};

std::vector<Image> read_images(const std::filesystem::path& out) {
  std::vector<Image> images;
  std::ifstream log(out / "images");
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    Image image;
    std::string field;
    std::getline(fields, field, '\t');
    image.seq = std::stoi(field);
    while (std::getline(fields, field, '\t')) {
      const auto at = field.find('=');
      image.files.emplace_back(field.substr(0, at), field.substr(at + 1));
    }
    images.push_back(std::move(image));
  }
  return images;
}

// Builds the folder a power cut would leave at `image` in `into`, emptied first.
void lay_out(const Image& image, const std::filesystem::path& blobs, const std::filesystem::path& into) {
  std::filesystem::remove_all(into);
  std::filesystem::create_directories(into);
  for (const auto& [name, blob] : image.files) {
    if (blob == "-") std::ofstream(into / name).flush();
    else std::filesystem::copy_file(blobs / blob, into / name);
  }
}

TEST(PowerCut, EveryImageOfTheStoreHoldsEveryAnsweredSaleWhole) {
  DriverStore shop;
  const auto folder = shop.store_file().parent_path();
  const auto out = shop.dir.path() / "power-cut";
  std::filesystem::create_directories(out);
  ::sync();  // what the fixture wrote counts as synced when the shim starts

  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  std::vector<Sale> sent;
  // For each sale, how many images had been taken when its "ok" was read.
  std::vector<std::size_t> answered_after;
  {
    Child child(shop.dir.path(), {"LD_PRELOAD=" + std::string(VEXUL_POWER_CUT_SHIM),
                                  "VEXUL_POWER_CUT_DIR=" + folder.string(), "VEXUL_POWER_CUT_IMAGES=" + out.string()});
    child.write_all(DriverStore::sign_in().dump() + "\n");
    const auto signed_in = child.read_reply();
    ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
    for (int n = 1; answered_after.empty() || answered_after.back() < wanted_images; ++n) {
      ASSERT_LE(n, most_sales) << "the shim saw too few syncs";
      sent.push_back(testing::random_sale(n, random));
      child.write_all(DriverStore::commit(sent.back().command).dump() + "\n");
      const auto reply = child.read_reply();
      ASSERT_TRUE(reply && reply->contains("ok")) << (reply ? reply->dump() : "no answer");
      // The driver waits for the next line now: no sync can come between its reply and this count.
      answered_after.push_back(read_images(out).size());
    }
  }

  const auto images = read_images(out);
  // The shim did watch the commits: each one synced something.
  ASSERT_GE(images.size(), 300U);
  const auto name = shop.store_file().filename().string();
  const auto cut = shop.dir.path() / "cut";
  // Images where the last sales stand only in the rollback journal's undo or in the WAL.
  int images_with_a_journal = 0;
  // Every image is checked, so that a failure says how many a power cut could have cost.
  int images_losing_a_sale = 0;
  int images_with_a_partial_sale = 0;
  int images_not_intact = 0;
  std::string first_fault;
  const auto fault = [&](const std::string& what) {
    if (first_fault.empty()) first_fault = what;
  };
  for (std::size_t i = 0; i < images.size(); ++i) {
    lay_out(images[i], out, cut);
    for (const auto& [file, blob] : images[i].files) {
      if (blob != "-" && (file == name + "-journal" || file == name + "-wal") &&
          std::filesystem::file_size(out / blob) > 0) {
        ++images_with_a_journal;
      }
    }
    // A hot journal is rolled back here, and a WAL read back, as at the next start.
    auto db = sqlite::Connection::open(cut / name);
    if (*sqlite::query_text(db, "PRAGMA integrity_check") != "ok") {
      ++images_not_intact;
      fault("image " + std::to_string(images[i].seq) + " fails its integrity check");
      continue;
    }
    bool lost = false;
    bool partial = false;
    for (std::size_t s = 0; s < sent.size(); ++s) {
      const std::string rows = testing::rows_of(db, sent[s].id);
      if (rows == testing::whole(sent[s])) continue;
      if (rows != "0/0/0/0/0/0/0/0/0/0") {
        partial = true;
        fault("image " + std::to_string(images[i].seq) + " holds part of " + sent[s].id + ": " + rows);
      } else if (i >= answered_after[s] - 1) {
        lost = true;
        fault("image " + std::to_string(images[i].seq) + " lost " + sent[s].id + ", answered before it");
      }
    }
    images_losing_a_sale += lost ? 1 : 0;
    images_with_a_partial_sale += partial ? 1 : 0;
  }
  EXPECT_EQ(first_fault, "");
  EXPECT_EQ(images_losing_a_sale, 0);
  EXPECT_EQ(images_with_a_partial_sale, 0);
  EXPECT_EQ(images_not_intact, 0);
  // Cuts where the store file alone does not hold the last commits were among the images: in the
  // middle of a rollback commit, or with sales not yet checkpointed from the WAL.
  EXPECT_GT(images_with_a_journal, 0);
  std::printf(
      "power cut: %zu images over %zu sales, %d with a journal or WAL, %d losing an answered sale, %d with part of "
      "a sale, %d not intact\n",
      images.size(), sent.size(), images_with_a_journal, images_losing_a_sale, images_with_a_partial_sale,
      images_not_intact);
}

}  // namespace
}  // namespace vexul::power_cut_test
