// The time slice between pages: nothing before five seconds, then the push phase and the heads
// pull on a connection of its own, with what each failure does to the clock.
#include "sync/time_slice.h"

#include "support/failure.h"
#include "support/sqlite.h"

#include "access/access_fixture.h"
#include "fakes/log_capture.h"

#include <gtest/gtest.h>

namespace vexul::time_slice {
namespace {

using namespace std::chrono_literals;

class TimeSliceTest : public testing::StoreFixture {
 protected:
  void SetUp() override { bind(testing::store_a); }

  Clock::time_point now{};
  int pushes = 0;
  int heads = 0;
  bool push_fails = false;
  bool heads_fail = false;
  std::filesystem::path file = establishment_storage::resolve_establishment_database(legacy, testing::store_a);

  SyncTimeSlice slice{
      file,
      {[this](sqlite::Connection& db) -> std::uint64_t {
         ++pushes;
         if (push_fails) throw Failure("Falha no envio");
         // The slice hands a working connection of its own.
         return static_cast<std::uint64_t>(*sqlite::query_int64(db, "SELECT count(*) FROM products") + 2);
       },
       [this](sqlite::Connection&) {
         ++heads;
         if (heads_fail) throw Failure("Sem cabeçalhos");
       }},
      [this] { return now; }};

  std::string call() {
    return testing::failure_of([&] { slice.refresh_priority_heads_if_due(); });
  }
};

TEST_F(TimeSliceTest, PagesWithinFiveSecondsTriggerNothing) {
  now += 4999ms;
  EXPECT_EQ(call(), "");
  EXPECT_EQ(pushes + heads, 0);
  now += 1ms;
  EXPECT_EQ(call(), "");
  EXPECT_EQ(pushes, 1);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(slice.delivered(), 2u);
}

TEST_F(TimeSliceTest, APullOfTwelveSecondsWithPagesEveryTwoGetsTwoSlices) {
  for (int second = 0; second <= 12; second += 2) {
    now = Clock::time_point{} + std::chrono::seconds(second);
    EXPECT_EQ(call(), "") << second;
  }
  // At 6 s (the first call past 5) and at 12 s (6 s after the restart).
  EXPECT_EQ(pushes, 2);
  EXPECT_EQ(slice.delivered(), 4u) << "counted across slices";
}

TEST_F(TimeSliceTest, AFailedPushFailsThePullAndKeepsTheClock) {
  now += 5s;
  push_fails = true;
  EXPECT_EQ(call(), "Falha no envio");
  EXPECT_EQ(heads, 0);
  now += 1s;
  push_fails = false;
  EXPECT_EQ(call(), "") << "the clock was not restarted, so the next page tries again";
  EXPECT_EQ(pushes, 2);
}

TEST_F(TimeSliceTest, AFailedHeadsPullIsLoggedAndTheSliceSucceeds) {
  testing::LogCapture log;
  heads_fail = true;
  now += 5s;
  EXPECT_EQ(call(), "");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"priority heads: snapshot unavailable; queues preserved"}));
  now += 4s;
  EXPECT_EQ(call(), "");
  EXPECT_EQ(pushes, 1) << "the clock was restarted";
}

TEST_F(TimeSliceTest, AnUnopenableDatabaseIsItsErrorText) {
  SyncTimeSlice broken{dir.path() / "nao" / "existe" / "vexul.sqlite3", {}, [this] { return now; }};
  now += 5s;
  const auto message = testing::failure_of([&] { broken.refresh_priority_heads_if_due(); });
  EXPECT_EQ(message, "unable to open database file");
}

}  // namespace
}  // namespace vexul::time_slice
