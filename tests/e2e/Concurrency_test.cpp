// Requests of different clients run in parallel on the service's workers; requests of one
// client never overlap. Observed from outside through the order in which replies come back
// while one request runs a long statement.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::BoundParams;
using sqlclient::SqlClient;
using Clock = std::chrono::steady_clock;

// Long work inside one request: a recursive count whose length is measured on the machine that
// runs the test, since a fixed count takes anything from a tenth of a second (a fast host) to
// several seconds (sanitizers, the processor emulator).
std::string slowSql(int64_t rows) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
         std::to_string(rows) + ") SELECT count(*) FROM c";
}

// A statement that takes about `targetMs` alone on `conn`: a short count is timed (doubled
// until it takes long enough to measure) and scaled up.
std::string calibratedSlowSql(SqlClient& db, int32_t conn, double targetMs) {
  int64_t rows = 20000;
  for (;;) {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(db.exec(conn, slowSql(rows)), kDone);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ms >= 40 || rows >= (int64_t{1} << 34)) {
      return slowSql(std::max<int64_t>(rows, static_cast<int64_t>(rows * targetMs / ms)));
    }
    rows *= 2;
  }
}

// How long the long request takes alone: five times the head start below, so that what is
// left of it when the quick request is sent dwarfs a quick request's own few milliseconds.
constexpr double kSlowTargetMs = 1000;
// Time for the slow request to reach its worker and take its client's lock.
constexpr auto kHeadStart = std::chrono::milliseconds(200);

struct Latencies {
  double slowMs;   // the long request, from its send to its reply
  double quickMs;  // the quick request, sent once the long one is under way
  // Whether the quick request waited for the long one: it took more than half of what was
  // left of the long request when it was sent (a request that runs at once takes a few ms;
  // one that waits takes nearly all of it), so the verdict does not hinge on which of two
  // replies that arrive together is seen first.
  bool quickWaited() const {
    double left = slowMs - std::chrono::duration<double, std::milli>(kHeadStart).count();
    return quickMs > left / 2;
  }
};

// Runs the slow statement as `slowClient`'s request and, once it is under way, one quick
// request of `quickClient`.
// A calibration taken while the machine was busier than during the run gives a statement that
// ends before the quick request is even sent; such a round cannot be judged and is run again
// with a statement twice as long (at most three times).
constexpr int kAttempts = 3;
bool endedTooEarly(double slowMs) {
  return slowMs < 2 * std::chrono::duration<double, std::milli>(kHeadStart).count();
}

Latencies runSlowAndQuick(ServiceRun& run, int32_t slowClient, int32_t quickClient) {
  SqlClient slow = run.client(slowClient);
  SqlClient quick = run.client(quickClient);
  int32_t slowConn = openDatabase(slow, "slow.db");
  int32_t quickConn = openDatabase(quick, "quick.db");
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  Latencies out{};
  double target = kSlowTargetMs;
  for (int attempt = 0; attempt < kAttempts; ++attempt, target *= 2) {
    const std::string slowSqlText = calibratedSlowSql(slow, slowConn, target);
    Clock::time_point slowStart = Clock::now();
    std::thread worker([&] {
      EXPECT_EQ(slow.exec(slowConn, slowSqlText), kDone);
      out.slowMs = ms(Clock::now() - slowStart);
    });
    std::this_thread::sleep_for(kHeadStart);
    Clock::time_point quickStart = Clock::now();
    EXPECT_EQ(quick.exec(quickConn, std::string("SELECT 1")), kDone);
    out.quickMs = ms(Clock::now() - quickStart);
    worker.join();
    if (!endedTooEarly(out.slowMs)) break;
  }
  EXPECT_EQ(slow.close(slowConn), kOk);
  EXPECT_EQ(quick.close(quickConn), kOk);
  return out;
}

TEST(Concurrency, AnotherClientsRequestRunsWhileALongOneIsUnderWay) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  Latencies l = runSlowAndQuick(run, 1, 2);
  EXPECT_FALSE(l.quickWaited()) << "slow " << l.slowMs << " ms, quick " << l.quickMs << " ms";
}

TEST(Concurrency, TheSameClientsRequestWaitsForTheLongOne) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  Latencies l = runSlowAndQuick(run, 1, 1);
  EXPECT_TRUE(l.quickWaited()) << "slow " << l.slowMs << " ms, quick " << l.quickMs << " ms";
}

// The service runs four requests at once: with three long requests under way a fourth client
// is answered at once, with four it waits until one of them ends.
TEST(Concurrency, FourWorkersServeFourClientsAtOnce) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  for (int busy : {3, 4}) {
    SCOPED_TRACE(busy);
    std::vector<SqlClient> slow;
    std::vector<int32_t> conns;
    for (int c = 0; c < busy; ++c) {
      slow.push_back(run.client(10 + c));
      conns.push_back(openDatabase(slow.back(), "busy" + std::to_string(c) + ".db"));
    }
    SqlClient quick = run.client(20);
    int32_t quickConn = openDatabase(quick, "free.db");
    Clock::time_point slowStart, quickStart, quickDone, firstSlow;
    double target = kSlowTargetMs * 0.6;
    for (int attempt = 0; attempt < kAttempts; ++attempt, target *= 2) {
      const std::string slowSqlText = calibratedSlowSql(slow[0], conns[0], target);
      std::vector<Clock::time_point> slowDone(busy);
      std::vector<std::thread> threads;
      slowStart = Clock::now();
      for (int c = 0; c < busy; ++c) {
        threads.emplace_back([&, c] {
          EXPECT_EQ(slow[c].exec(conns[c], slowSqlText), kDone);
          slowDone[c] = Clock::now();
        });
      }
      std::this_thread::sleep_for(kHeadStart);
      quickStart = Clock::now();
      EXPECT_EQ(quick.exec(quickConn, std::string("SELECT 1")), kDone);
      quickDone = Clock::now();
      for (std::thread& t : threads) t.join();
      firstSlow = *std::min_element(slowDone.begin(), slowDone.end());
      if (!endedTooEarly(std::chrono::duration<double, std::milli>(firstSlow - slowStart).count()))
        break;
    }
    // As above: a quick request that waits for a worker takes more than half of what was
    // left of the first long request to end.
    bool waited = (quickDone - quickStart) > (firstSlow - quickStart) / 2;
    EXPECT_EQ(waited, busy == 4)
        << "quick " << std::chrono::duration<double, std::milli>(quickDone - quickStart).count()
        << " ms, first long one ended after "
        << std::chrono::duration<double, std::milli>(firstSlow - slowStart).count() << " ms";
    for (int c = 0; c < busy; ++c) EXPECT_EQ(slow[c].close(conns[c]), kOk);
    EXPECT_EQ(quick.close(quickConn), kOk);
  }
}

// Four clients at once, each inserting and reading back through its own connection, and two
// threads sharing a fifth client id: every answer is the one its own request asked for.
TEST(Concurrency, ParallelClientsGetTheirOwnAnswers) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  auto work = [&](int32_t client, const std::string& file, int64_t base) {
    SqlClient db = run.client(client);
    sqlclient::Reply<int32_t> conn = db.open("/media/mmc/" + file, true, false);
    if (conn.code != kOk) {
      ++failures;
      return;
    }
    if (db.exec(conn.value, std::string("CREATE TABLE t(v)")) != kDone) ++failures;
    int32_t ins = db.prepare(conn.value, std::string("INSERT INTO t VALUES(?)")).value;
    int32_t sum = db.prepare(conn.value, std::string("SELECT sum(v) FROM t")).value;
    int64_t expected = 0;
    for (int i = 0; i < kRounds; ++i) {
      expected += base + i;
      if (db.execBound(ins, BoundParams().integer(base + i)).code != kOk) ++failures;
      sqlclient::Reply<std::optional<std::vector<int64_t>>> r = db.queryLongColumn(sum, 1, 0);
      if (r.code != kRow || !r.value || r.value->size() != 1 || (*r.value)[0] != expected) {
        ++failures;
      }
      if (db.reset(sum) != kOk) ++failures;
    }
    db.finalize(ins);
    db.finalize(sum);
    if (db.close(conn.value) != kOk) ++failures;
  };
  std::vector<std::thread> threads;
  for (int32_t c = 1; c <= 4; ++c) {
    threads.emplace_back(work, c, "p" + std::to_string(c) + ".db", int64_t{c} << 32);
  }
  threads.emplace_back(work, 5, "shared-a.db", int64_t{5} << 32);
  threads.emplace_back(work, 5, "shared-b.db", int64_t{6} << 32);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  SqlClient db = run.client(9);
  EXPECT_EQ((*db.memoryStatus().value)[13], 0);
}

// Four clients sort at once under different collations, each round on a fresh connection, so
// collators are made, used and freed on all four workers together: every order is the
// collation's own.
TEST(Concurrency, CollationsOnFourWorkersAtOnce) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  struct Sort {
    const char* collation;
    const char* words;   // inserted in this order
    const char* sorted;  // ORDER BY under the collation, joined by commas
  };
  const Sort sorts[] = {
      {"czech", "('i'), ('ch'), ('hz')", "hz,ch,i"},
      {"spanish", "('o'), ('\xC3\xB1'), ('nz')", "nz,\xC3\xB1,o"},
      {"polish", "('m'), ('\xC5\x82'), ('lz')", "lz,\xC5\x82,m"},
      {"hungarian", "('d'), ('cs'), ('cz')", "cz,cs,d"},
  };
  constexpr int kRounds = 15;
  std::atomic<int> failures{0};
  auto work = [&](int32_t client, const Sort& sort) {
    SqlClient db = run.client(client);
    const std::string file = "/media/mmc/" + std::string(sort.collation) + ".db";
    const std::string query = std::string("SELECT w FROM t ORDER BY w COLLATE ") + sort.collation;
    for (int i = 0; i < kRounds; ++i) {
      sqlclient::Reply<int32_t> conn = db.open(file, true, false);
      if (conn.code != kOk) {
        ++failures;
        return;
      }
      if (i == 0) {
        if (db.exec(conn.value, std::string("CREATE TABLE t(w)")) != kDone) ++failures;
        if (db.exec(conn.value, "INSERT INTO t VALUES " + std::string(sort.words)) != kDone) {
          ++failures;
        }
      }
      int32_t stmt = db.prepare(conn.value, query).value;
      sqlclient::ResultSet rs = db.query(stmt, 10, false);
      std::string sorted;
      for (const sqlclient::Cell& cell : rs.cells()) {
        sorted += (sorted.empty() ? "" : ",") + cell.text();
      }
      if (rs.code != kDone || sorted != sort.sorted) ++failures;
      db.finalize(stmt);
      if (db.close(conn.value) != kOk) ++failures;
    }
  };
  std::vector<std::thread> threads;
  for (int32_t c = 0; c < 4; ++c) threads.emplace_back(work, c + 1, std::cref(sorts[c]));
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Releasing a client while another thread of it keeps sending: the service neither crashes nor
// hangs, and the released client's later requests start afresh.
TEST(Concurrency, ReleaseWhileTheClientIsStillSending) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    SqlClient db = run.client(3);
    while (!stop) {
      sqlclient::Reply<int32_t> conn = db.open("/media/mmc/rel.db", true, false);
      db.exec(conn.value, std::string("SELECT 1"));
      db.close(conn.value);
    }
  });
  SqlClient admin = run.client(4);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(admin.releaseClients({3}), kOk);
  stop = true;
  sender.join();
  EXPECT_EQ(admin.releaseClients({3}), kOk);
  EXPECT_EQ((*admin.memoryStatus().value)[13], 0);
}

}  // namespace
}  // namespace e2e
