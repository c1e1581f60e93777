// Sales survive a process killed at any moment: vexul-driver commits sales on a real file and is
// killed with SIGKILL, round after round, at a moment drawn at random in one of two ways: after a
// random number of further bytes written to it one by one (each its own system call, so the kill
// lands anywhere in the commands still running), or a random number of looks after the store's
// journal is first seen holding a transaction being written, or its WAL first seen written to (so
// the kill lands inside a commit). No sleep decides anything. After each kill the file passes its integrity
// check, every answered sale is whole, and every other sale is whole or absent. At the end every
// command is sent again: each answers its head and nothing is applied twice.

#include "pdv/sale_rounds.h"

#include "storage/local_store.h"

#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>

namespace vexul::kill_loop_test {
namespace {

using nlohmann::json;
using testing::Child;
using testing::DriverStore;
using testing::random_sale;
using testing::rows_of;
using testing::Sale;

constexpr int rounds = 50;

// True while the store's rollback journal holds the pages of a transaction being written.
bool journal_hot(const std::filesystem::path& journal) {
  struct stat info {};
  return ::stat(journal.c_str(), &info) == 0 && info.st_size > 0;
}

// The WAL's size and last change, to see from outside that a commit is writing to it.
std::pair<off_t, std::int64_t> wal_mark(const std::filesystem::path& wal) {
  struct stat info {};
  if (::stat(wal.c_str(), &info) != 0) return {-1, 0};
  return {info.st_size, std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class PdvKillLoop : public ::testing::Test {
 protected:
  DriverStore shop;
};

TEST_F(PdvKillLoop, EverySaleIsWholeOrAbsentAndNothingIsAppliedTwice) {
  const char* given = std::getenv("VEXUL_KILL_SEED");
  const std::uint64_t seed = given ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (VEXUL_KILL_SEED=" + std::to_string(seed) + " repeats this run)");
  std::mt19937_64 random(seed);
  std::printf("kill loop seed %llu\n", static_cast<unsigned long long>(seed));
  std::fflush(stdout);

  std::vector<Sale> sent;
  std::set<std::string> answered;
  // Kills that left the rollback journal hot, or commits in the WAL for the next open to read back.
  int killed_mid_write = 0;
  int unanswered_committed = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t first_new = sent.size();
    const int batch = std::uniform_int_distribution<int>(1, 3)(random);
    for (int i = 0; i < batch; ++i) sent.push_back(random_sale(static_cast<int>(sent.size()) + 1, random));
    std::vector<const Sale*> queue;
    // Now and then a sale of an earlier round whose answer was lost is sent again first.
    for (std::size_t i = 0; i < first_new; ++i) {
      if (!answered.contains(sent[i].id) && std::bernoulli_distribution(0.3)(random)) queue.push_back(&sent[i]);
    }
    for (std::size_t i = first_new; i < sent.size(); ++i) queue.push_back(&sent[i]);

    const auto journal = std::filesystem::path(shop.store_file().string() + "-journal");
    const auto wal = std::filesystem::path(shop.store_file().string() + "-wal");
    const bool rollback = local_store::store_journal == local_store::Journal::rollback;
    const bool inside_a_commit = std::bernoulli_distribution(0.5)(random);
    {
      Child child(shop.dir.path());
      child.write_all(DriverStore::sign_in().dump() + "\n");
      const auto signed_in = child.read_reply();
      ASSERT_TRUE(signed_in && signed_in->contains("ok")) << (signed_in ? signed_in->dump() : "no answer");
      std::string lines;
      for (const Sale* sale : queue) lines += DriverStore::commit(sale->command).dump() + "\n";
      child.write_all(lines);
      std::size_t replied = 0;
      // A reply answers the next command of the queue; every one must be a head.
      const auto take = [&](const json& reply) {
        if (!reply.contains("ok")) return false;
        answered.insert(queue.at(replied++)->id);
        return true;
      };
      const std::size_t wait_for = std::uniform_int_distribution<std::size_t>(0, queue.size() - 1)(random);
      while (replied < wait_for) {
        const auto reply = child.read_reply();
        ASSERT_TRUE(reply) << "no answer";
        ASSERT_TRUE(take(*reply)) << reply->dump();
      }
      if (inside_a_commit) {
        // Looks at the journal until it holds a transaction (the WAL until it changes), or until
        // every command has answered (nothing left to interrupt); then a random number of looks
        // more before the kill.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        const auto wal_before = wal_mark(wal);
        const auto writing = [&] { return rollback ? journal_hot(journal) : wal_mark(wal) != wal_before; };
        while (replied < queue.size() && !writing()) {
          if (auto reply = child.reply_written()) {
            ASSERT_TRUE(take(*reply)) << reply->dump();
            continue;
          }
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the driver neither wrote nor answered";
          sched_yield();
        }
        const int looks = std::uniform_int_distribution<int>(0, 400)(random);
        for (int i = 0; i < looks; ++i) writing();
      } else {
        child.write_one_by_one(std::uniform_int_distribution<std::size_t>(0, 3000)(random));
      }
      child.kill();
      // Replies already written before the kill were answered too.
      while (replied < queue.size()) {
        const auto reply = child.read_reply();
        if (!reply) break;
        ASSERT_TRUE(take(*reply)) << reply->dump();
      }
    }

    if (rollback ? journal_hot(journal) : wal_mark(wal).first > 0) ++killed_mid_write;
    auto db = shop.open();
    ASSERT_EQ(*sqlite::query_text(db, "PRAGMA integrity_check"), "ok");
    for (const auto& sale : sent) {
      const std::string rows = rows_of(db, sale.id);
      if (answered.contains(sale.id)) {
        ASSERT_EQ(rows, whole(sale)) << sale.id << " was answered";
      } else if (rows != "0/0/0/0/0/0/0/0/0/0") {
        ASSERT_EQ(rows, whole(sale)) << sale.id;
        ++unanswered_committed;
      }
    }
  }
  std::printf(
      "seed %llu: %d rounds, %zu sales, %zu answered, %d committed unanswered, %d killed inside a write or "
      "with commits in the WAL\n",
      static_cast<unsigned long long>(seed), rounds, sent.size(), answered.size(), unanswered_committed,
      killed_mid_write);
  // The rounds aimed inside a commit did land there: the loop tried the case it exists for.
  EXPECT_GT(killed_mid_write, 0);

  // Every command again, in one run, one at a time: each answers its head, and each sale exists once.
  {
    Child child(shop.dir.path());
    child.write_all(DriverStore::sign_in().dump() + "\n");
    ASSERT_TRUE(child.read_reply());
    for (const auto& sale : sent) {
      child.write_all(DriverStore::commit(sale.command).dump() + "\n");
      const auto reply = child.read_reply();
      ASSERT_TRUE(reply && reply->contains("ok")) << (reply ? reply->dump() : "no answer");
      EXPECT_EQ((*reply)["ok"]["entity_id"], sale.id);
      EXPECT_EQ((*reply)["ok"]["revision"], 1);
    }
  }
  auto db = shop.open();
  const auto count = [&](const char* sql) { return *sqlite::query_int64(db, sql); };
  const auto distinct = static_cast<std::int64_t>(sent.size());
  EXPECT_EQ(count("SELECT count(*) FROM pdv_operations"), distinct);
  EXPECT_EQ(count("SELECT count(DISTINCT operation_id) FROM pdv_operations"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM pdv_heads"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM local_sales"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM local_sale_outbox"), distinct);
  EXPECT_EQ(count("SELECT count(*) FROM cash_movements WHERE kind='sale'"), distinct);
  for (const auto& sale : sent) EXPECT_EQ(rows_of(db, sale.id), whole(sale)) << sale.id;
}

}  // namespace
}  // namespace vexul::kill_loop_test
