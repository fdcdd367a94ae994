// The service executable's start-up, exit statuses and epoch tags, seen from the virtual
// machine's side: each case starts the real process.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ServiceRun.h"

namespace e2e {
namespace {

using sqlclient::SqlClient;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ServiceExit, AnythingButOneArgumentEndsWithStatusOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"5", "6"}}) {
    SCOPED_TRACE(args.size());
    RunOptions o;
    o.arguments = args;
    o.connect = false;
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run.process().wait(kWaitMs), 1);
    EXPECT_TRUE(contains(run.process().logText(),
                         "Could not start the sqlite service: missing epoch parameter"))
        << run.process().logText();
  }
}

TEST(ServiceExit, NoChannelEndsWithStatusThree) {
  RunOptions o;
  o.listen = false;
  o.connect = false;
  o.connectTimeoutMs = 200;
  ServiceRun run(o);
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.process().wait(kWaitMs), 3);
  EXPECT_TRUE(contains(run.process().logText(), "VUDU failed to connect to the bridge."))
      << run.process().logText();
}

// The stand-in accepts the channel but never answers CREATE: the service gives up after its
// connect time-out (shortened through the environment), not before.
TEST(ServiceExit, UnansweredHandshakeEndsWithStatusThreeAfterTheTimeOut) {
  RunOptions o;
  o.connect = false;
  o.connectTimeoutMs = 600;
  ServiceRun run(o);
  ASSERT_TRUE(run.ok()) << run.error();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.process().accept(kWaitMs)) << run.error();
  EXPECT_EQ(run.process().wait(kWaitMs), 3);
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  EXPECT_GE(elapsed.count(), 500);
  EXPECT_TRUE(contains(run.process().logText(), "VUDU failed to connect to the bridge."));
}

TEST(ServiceExit, RejectedHandshakeEndsWithStatusThree) {
  for (int32_t answer : {0, 2}) {
    SCOPED_TRACE(answer);
    RunOptions o;
    o.connect = false;
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run.process().accept(kWaitMs)) << run.error();
    vmstub::VmBridge& bridge = run.process().bridge();
    ASSERT_TRUE(bridge.readCreate(kWaitMs)) << bridge.error();
    EXPECT_EQ(bridge.createInfo().bridgeId, 11);
    ASSERT_TRUE(bridge.attachSegment()) << bridge.error();
    ASSERT_TRUE(bridge.sendCreateAck(answer));
    EXPECT_EQ(run.process().wait(kWaitMs), 3);
  }
}

TEST(ServiceExit, ClosingTheBridgeShutsDownWithStatusZero) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  EXPECT_EQ(run.process().bridge().createInfo().bridgeId, 11);
  ASSERT_TRUE(run.process().bridge().sendSetLogLevel(3));
  SqlClient db = run.client(1);
  EXPECT_EQ(db.libversion().code, kOk);  // the log level is in effect once a later reply came
  EXPECT_EQ(run.closeAndWait(), 0);
  std::string log = run.process().logText();
  EXPECT_TRUE(contains(log, "Log level set to 3")) << log;
  EXPECT_TRUE(contains(log, "Shutting down sqlite service.")) << log;
}

// A request whose array cannot be sized ends the service on its fatal path; the bridge's
// semaphores go with it instead of staying behind in the system.
TEST(ServiceExit, AFatalExitLeavesNoSemaphoresBehind) {
  auto semaphoresOf = [](pid_t pid) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
      std::string name = entry.path().filename().string();
      if (name.find("Fifo.") != std::string::npos &&
          name.find("." + std::to_string(pid) + ".") != std::string::npos) {
        names.push_back(name);
      }
    }
    return names;
  };
  RunOptions o;
  o.connect = true;
  ServiceRun run(o);
  ASSERT_TRUE(run.ok()) << run.error();
  const pid_t pids[] = {run.process().pid(), getpid()};
  size_t before = semaphoresOf(pids[0]).size() + semaphoresOf(pids[1]).size();
  EXPECT_EQ(before, 2u);
  // Client 7, statement 0, then a list of 0x7fffffff 8-byte integers.
  sqlclient::Bytes payload = {7, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f};
  SqlClient db = run.client(7);
  try {
    db.raw(293, payload);
  } catch (const sqlclient::TransportError&) {
  }
  EXPECT_EQ(run.process().wait(kWaitMs), -1);
  EXPECT_EQ(run.process().termSignal(), SIGHUP);
  EXPECT_TRUE(contains(run.process().logText(), "QJNSL Crashed @")) << run.process().logText();
  for (pid_t pid : pids) EXPECT_EQ(semaphoresOf(pid), std::vector<std::string>{}) << pid;
  run.closeAndWait();
}

// The epoch's low byte tags every handle; the tag compares correctly above 127.
TEST(EpochTags, HandlesCarryTheEpochsLowByte) {
  const struct {
    const char* epoch;
    uint32_t tag;
  } cases[] = {{"5", 5}, {"200", 200}, {"256", 0}, {"0", 0}, {"abc", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epoch);
    RunOptions o;
    o.arguments = {c.epoch};
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    SqlClient db = run.client(7);
    int32_t first = openDatabase(db, "a.db");
    int32_t second = openDatabase(db, "b.db");
    EXPECT_EQ(tagOf(first), c.tag);
    EXPECT_EQ(slotOf(first), 0u);
    EXPECT_EQ(tagOf(second), c.tag);
    EXPECT_EQ(slotOf(second), 1u);
    // Both resolve; a slot beyond the table's 100 does not.
    EXPECT_EQ(db.exec(first, std::string("CREATE TABLE t(x)")), kDone);
    EXPECT_EQ(db.exec(second, std::string("CREATE TABLE t(x)")), kDone);
    EXPECT_EQ(db.exec(makeHandle(c.tag, 256), std::string("SELECT 1")), kNoObject);
    EXPECT_EQ(db.close(first), kOk);
    EXPECT_EQ(db.close(second), kOk);
  }
}

// A handle kept from a service run with another epoch names no object in the new run, even
// where the slot and owner would match.
TEST(EpochTags, HandleOfAnEarlierRunDoesNotResolve) {
  std::string root = sqlclient::makeTemporaryDirectory("qj-e2e.");
  int32_t old;
  {
    RunOptions o;
    o.arguments = {"5"};
    o.deviceRoot = root;
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    SqlClient db = run.client(7);
    old = openDatabase(db, "kept.db");
    execOk(db, old, "CREATE TABLE t(x)");
  }
  {
    RunOptions o;
    o.arguments = {"6"};
    o.deviceRoot = root;
    ServiceRun run(o);
    ASSERT_TRUE(run.ok()) << run.error();
    SqlClient db = run.client(7);
    int32_t fresh = openDatabase(db, "kept.db");
    EXPECT_EQ(slotOf(fresh), slotOf(old));
    EXPECT_EQ(tagOf(fresh), 6u);
    EXPECT_EQ(db.prepare(old, std::string("SELECT * FROM t")).code, kMisuse);
    EXPECT_EQ(db.exec(old, std::string("SELECT * FROM t")), kNoObject);
    EXPECT_EQ(db.prepare(fresh, std::string("SELECT * FROM t")).code, kOk);
  }
  sqlclient::removeTree(root);
}

// Processor time of every thread of a process so far, in clock ticks; -1 when unknown.
long processorTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t end = stat.rfind(')');  // the command name may hold spaces
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long utime = -1, stime = -1;
  // Fields from the state on: state is field 3, utime 14, stime 15.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// The device runs on a battery: a connected service that receives nothing must sleep in all of
// its threads (bridge worker, main thread, request workers), not poll or spin.
TEST(ServiceIdle, AConnectedServiceUsesNoProcessorWhileNoRequestComes) {
  ServiceRun run;
  ASSERT_TRUE(run.ok()) << run.error();
  SqlClient db = run.client(1);
  ASSERT_EQ(db.libversion().code, kOk);
  long before = processorTicks(run.process().pid());
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  long used = processorTicks(run.process().pid()) - before;
  long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  // A thread that spun or polled would take most of the second; a few ticks allow for a busy
  // or emulating host.
  EXPECT_LE(used, ticksPerSecond / 20) << used << " ticks of " << ticksPerSecond;
  EXPECT_EQ(db.libversion().code, kOk);
}

}  // namespace
}  // namespace e2e
