// The bridge end to end: the test process is the virtual machine (vmstub), a forked child is the
// native process running a Bridge on its main thread.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "bridge/include/Bridge.h"
#include "bridge/include/DataList.h"
#include "platform/Channel.h"
#include "platform/Clock.h"
#include "tests/bridge/BridgeProcess.h"
#include "tests/bridge/TestBridges.h"
#include "util/QJNSLTimer.h"
#include "vmstub/VmBridge.h"

namespace bridgetest {
namespace {

using vmstub::Message;

// Opens both names without O_CREAT, so asking never creates a semaphore. True needs both; false
// says only that at least one of them could not be opened.
bool semaphoresExist(int32_t pid) {
  for (const char* suffix : {"O2I", "I2O"}) {
    sem_t* s = sem_open(vmstub::SharedRings::semaphoreName(kTestBridgeId, pid, suffix).c_str(), 0);
    if (s == SEM_FAILED) return false;
    sem_close(s);
  }
  return true;
}

// Members are built in declaration order: root sets DEVICE_ROOT before the listener exists, and
// its directory is removed only after the listener is destroyed. SetUp listens before a test body
// forks its child, so the child cannot try to connect too early.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(listener.listen()); }
  DeviceRoot root;
  vmstub::Listener listener;
};

// ---------------------------------------------------------------------------------------------
// Handshake

struct HandshakeCase {
  const char* name;
  int ack;  // what the VM answers; -1: it never answers
  bool staleFifo;
  // Handed to connect in the child; it also sets the window in which a timed-out connect has to
  // return.
  uint32_t connectTimeoutMs;
  bool connects;
  const char* line;  // expected in the child's log ("" for none)
};

class HandshakeTest : public BridgeTest, public ::testing::WithParamInterface<HandshakeCase> {};

// The child connects and checks its own side, while the parent walks through the handshake step by
// step instead of calling acceptBridge, so that it can inspect the create data and choose the
// answer. Cases that connect go on to a regular close.
TEST_P(HandshakeTest, ConnectsOrFailsWithItsText) {
  const HandshakeCase c = GetParam();
  BridgeProcess child([c] {
    TestBridge bridge;
    // The name contains the child's own pid in hexadecimal, so the leftover fifo can only be made
    // here, after the fork and before connect.
    if (c.staleFifo) {
      char name[80];
      std::snprintf(name, sizeof name, "/sys/fifo/bridge_%x_%x", kTestBridgeId,
                    static_cast<unsigned>(getpid()));
      CHILD_CHECK(mkfifo(platform::hostPathOf(name).c_str(), 0600) == 0);
    }
    uint64_t start = platform::monotonicTimeMs();
    bool connected = bridge.connect(c.connectTimeoutMs);
    uint64_t elapsed = platform::monotonicTimeMs() - start;
    CHILD_CHECK(connected == c.connects);
    if (!connected) {
      // A failed connect has to clean up after itself: no complete semaphore pair and no open
      // descriptor may remain.
      CHILD_CHECK(!semaphoresExist(getpid()));
      CHILD_CHECK(bridge.fd == -1);
      // Allows 50 ms of early return and 3 s of delay: with a timeout of 300, elapsed has to lie
      // between 250 and 3299 ms. Rejected cases skip this, since they may end as soon as the
      // answer arrives.
      if (c.ack < 0)
        CHILD_CHECK(elapsed + 50 >= c.connectTimeoutMs && elapsed < c.connectTimeoutMs + 3000);
      return 0;
    }
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = listener.accept(10000);
  ASSERT_TRUE(vm);
  ASSERT_TRUE(vm->readCreate(10000)) << vm->error();
  const vmstub::CreateInfo& info = vm->createInfo();
  EXPECT_EQ(info.bridgeId, kTestBridgeId);
  EXPECT_EQ(info.serviceKind, kTestServiceKind);
  EXPECT_EQ(info.segmentSize, 0x100000);
  EXPECT_EQ(info.partSize, 0x80000);
  EXPECT_EQ(info.partOffset, 0);
  EXPECT_EQ(info.nativePid, child.pid());
  ASSERT_TRUE(vm->attachSegment()) << vm->error();
  // With -1 nothing is sent, but the channel stays open, so the child runs into its timeout and
  // not into a hang-up.
  if (c.ack >= 0) {
    ASSERT_TRUE(vm->sendCreateAck(c.ack));
  }
  if (c.connects) {
    ASSERT_TRUE(vm->sendClose());
    Message m;
    // Nothing may follow the close. The receive has to fail, and peerClosed tells a hang-up by the
    // child from a receive that merely ran out of time.
    EXPECT_FALSE(vm->receive(&m, 10000));
    EXPECT_TRUE(vm->peerClosed());
  }
  // Waiting comes before the log search below, because only an ended child has written its whole
  // log.
  EXPECT_EQ(child.wait(), 0) << child.log();
  if (*c.line != '\0') {
    EXPECT_NE(child.log().find(c.line), std::string::npos) << child.log();
  }
}

// The name field becomes the last part of the test name, so it has to be unique and made of
// letters and digits. Both 0 and 2 are refused, which shows that not just any answer other than
// zero counts as acceptance.
INSTANTIATE_TEST_SUITE_P(
    Bridge, HandshakeTest,
    ::testing::Values(HandshakeCase{"Accepted", 1, false, 5000, true, ""},
                      HandshakeCase{"RejectedWithZero", 0, false, 5000, false,
                                    "bridge connection request was rejected by jvm"},
                      HandshakeCase{"RejectedWithTwo", 2, false, 5000, false,
                                    "bridge connection request was rejected by jvm"},
                      HandshakeCase{"TimedOut", -1, false, 300, false,
                                    "bridge connection timed out waiting for jvm to respond"},
                      HandshakeCase{"StaleFifoReused", 1, true, 5000, true, ""}),
    [](const ::testing::TestParamInfo<HandshakeCase>& p) { return p.param.name; });

TEST_F(BridgeTest, ConnectWithoutListenerFails) {
  // Closing the listener and removing its path undoes SetUp before the fork, so the child finds
  // nothing to connect to.
  listener.close();
  ::unlink(platform::hostPathOf("/services/jvm").c_str());
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(!bridge.connect(1000));
    CHILD_CHECK(bridge.fd == -1);
    return 0;
  });
  EXPECT_EQ(child.wait(), 0) << child.log();
  EXPECT_NE(child.log().find("channel open failed"), std::string::npos) << child.log();
}

// ---------------------------------------------------------------------------------------------
// Payloads both ways

TEST_F(BridgeTest, EchoesInlineAndRingPayloadsBothWays) {
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  // Byte counts of the echoed data; the payload is 4 bytes longer. 20 is the largest inline
  // payload, 21 the smallest ring payload; 0x3FFE4 fills a ring exactly, and the last is a 1 MiB
  // payload, four times the ring, so both sides must interleave.
  for (size_t n : {size_t{0}, size_t{10}, size_t{20}, size_t{1000}, size_t{21}, size_t{1000},
                   size_t{0x3FFE4}, size_t{0x100000 - 4}}) {
    SCOPED_TRACE(n);
    // The fill depends on the size, so consecutive rounds carry different bytes and stale data
    // from an earlier round would show up in the comparison.
    std::vector<uint8_t> bytes = pattern(n, static_cast<uint8_t>(n));
    Message reply;
    ASSERT_TRUE(vm->call(kEcho, echoPayload(bytes), &reply)) << vm->error();
    // Only the upper four flag bits are compared. For n = 20 the payload is 24 bytes and 0x20 is
    // expected; for n = 21 it is 25 bytes and travels through the ring, which adds 0x40.
    EXPECT_EQ(reply.header.flags() & 0xF0, n + 4 > 24 ? 0x60 : 0x20);
    EXPECT_EQ(reply.type(), kEcho);
    // An inline payload arrives as 24 bytes whatever was written: for n = 10 the count and data
    // take bytes 0 to 13, and bytes 14 to 23 have to be zero. A ring payload keeps its exact
    // length.
    if (n + 4 <= 24) {
      ASSERT_EQ(reply.payload.size(), 24u);
      for (size_t i = n + 4; i < 24; ++i) EXPECT_EQ(reply.payload[i], 0) << i;
    } else {
      ASSERT_EQ(reply.payload.size(), n + 4);
    }
    EXPECT_EQ(intAt(reply.payload, 0), static_cast<int32_t>(n));
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), reply.payload.begin() + 4));
  }
  // A handler that writes nothing still answers: 24 zero bytes, 0x20 set and 0x10 clear.
  Message empty;
  ASSERT_TRUE(vm->call(kEmpty, {}, &empty));
  EXPECT_EQ(empty.header.flags(), 0x20);
  EXPECT_EQ(empty.payload, std::vector<uint8_t>(24, 0));
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(BridgeTest, RefusesOversizedRequestsButSendsOversizedReplies) {
  constexpr uint16_t kOversize = 306;
  BridgeProcess child([] {
    TestBridge bridge;
    // 0x100001 is 1048577, one byte above the limit of 1048576 named in the expected log lines.
    std::vector<uint8_t> big(0x100001, 0x5a);
    bridge.onAsync = [&](uint16_t type, DataListReader&) {
      DataListWriter w;
      w.writeBytes(big.data(), big.size());
      CHILD_CHECK(!bridge.postDatagram(kOversize, &w));
      CHILD_CHECK(!bridge.postDatagramInternal(kOversize, &w, 9, false));
    };
    // A reply of the same size is let through with a warning, so the peer waiting for it still
    // gets its answer.
    bridge.onSync = [&](uint16_t, DataListReader&, DataListWriter& w) {
      w.writeBytes(big.data(), big.size());
    };
    CHILD_CHECK(bridge.connect(5000));
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  // The order matters: the asynchronous datagram is handled first, so if one of its two posts did
  // go out, it would arrive ahead of the reply and fail the isReply check below.
  ASSERT_TRUE(vm->sendAsync(kOversize, {}));
  int8_t id = vm->sendRequest(kOversize, {});
  ASSERT_NE(id, 0);
  // The first datagram back is the reply: the refused ones never went out.
  Message m;
  ASSERT_TRUE(vm->receive(&m, 10000)) << vm->error();
  EXPECT_TRUE(m.isReply());
  EXPECT_EQ(m.id(), id);
  EXPECT_EQ(m.payload.size(), 0x100001u);
  ASSERT_TRUE(vm->sendClose());
  EXPECT_FALSE(vm->receive(&m, 10000));
  EXPECT_EQ(child.wait(), 0) << child.log();
  std::string log = child.log();
  EXPECT_NE(log.find("Error: Bridge Datagram size: 1048577 exceeds maximum: 1048576"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Warning: Bridge Datagram size: 1048577 exceeds recommended maximum: 1048576"),
            std::string::npos)
      << log;
}

// ---------------------------------------------------------------------------------------------
// Back-pressure

TEST_F(BridgeTest, WorkerStopsReadingAbove1024QueuedUntilOneIsTaken) {
  constexpr uint16_t kSequence = 307;
  constexpr int kSent = 1100;
  BridgeProcess child([] {
    TestBridge bridge;
    std::vector<int32_t> seen;
    bridge.onAsync = [&](uint16_t type, DataListReader& r) {
      if (type == kSequence) seen.push_back(r.readInt());
    };
    CHILD_CHECK(bridge.connect(5000));
    // The main thread is held back: the worker queues 1025 and then waits.
    auto settle = [&](size_t expected) {
      // Polls for up to 5 s until the count is reached, then waits another 200 ms so that a worker
      // reading too far has time to show it. The caller compares with ==, which catches both too
      // few and too many.
      for (int i = 0; i < 500 && bridge.queuedDatagramCount() < expected; ++i) {
        platform::threadSleepMs(10);
      }
      platform::threadSleepMs(200);
      return bridge.queuedDatagramCount();
    };
    // A queue of 1024 does not stop the worker yet, so it reads one more and stops at 1025. Of the
    // 1100 datagrams sent, 75 and the close are still unread at this point.
    CHILD_CHECK(settle(1025) == 1025);
    CHILD_CHECK(bridge.processOneQueued());
    CHILD_CHECK(settle(1025) == 1025);  // one taken, exactly one more read
    runUntilClosed(bridge);
    // The exact count together with seen[i] == i rules out lost, repeated and reordered datagrams
    // across the stall.
    CHILD_CHECK(seen.size() == static_cast<size_t>(kSent));
    for (int i = 0; i < kSent; ++i) CHILD_CHECK(seen[i] == i);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  for (int i = 0; i < kSent; ++i) ASSERT_TRUE(vm->sendAsync(kSequence, intsPayload({i}))) << i;
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

// ---------------------------------------------------------------------------------------------
// System datagrams

TEST_F(BridgeTest, DeferredCallsRunOnlyFromInsideAndLogLevelChanges) {
  BridgeProcess child([] {
    TestBridge bridge;
    // Static, because only its address is handed over and the call runs later, from the main loop.
    static int five = 5;
    CHILD_CHECK(bridge.connect(5000));
    bridge.callOnMainThread(countDeferredCall);
    bridge.callOnMainThread(countDeferredCall, &five);
    bridge.callOnMainThread(nullptr);
    CHILD_CHECK(bridge.postDatagram(kStatus, nullptr));  // tells the VM that the calls are queued
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  Message status;
  ASSERT_TRUE(vm->receive(&status, 10000));
  EXPECT_EQ(status.type(), kStatus);
  EXPECT_EQ(status.header.flags(), 0);
  ASSERT_TRUE(vm->call(kStatus, {}, &status));
  // The first word is 6 once the queued calls have run, and the null function must neither crash
  // the child nor change it. The second word is the log level, still 0 here.
  EXPECT_EQ(intAt(status.payload, 0), 6);
  EXPECT_EQ(intAt(status.payload, 4), 0);
  // Type 4 from the channel names exactly the function (index 1) and argument (slot 1) that the
  // child used: it must still never run.
  for (auto payload : {intsPayload({1, 0, 0}), intsPayload({0, 1, 1}), intsPayload({0, 1, 0})}) {
    ASSERT_TRUE(vm->send(vmstub::kFlagSystem, vmstub::kTypeDeferredCall, 0, payload.data(),
                         payload.size()));
  }
  // Unknown system types are ignored.
  ASSERT_TRUE(vm->send(vmstub::kFlagSystem, 77, 0, nullptr, 0));
  ASSERT_TRUE(vm->sendSetLogLevel(2));
  // The child handles datagrams in order, so this reply proves that it has already passed the
  // forged calls, the unknown type and the level change. A first word still at 6 means that none
  // of the forged calls ran.
  ASSERT_TRUE(vm->call(kStatus, {}, &status));
  EXPECT_EQ(intAt(status.payload, 0), 6);
  EXPECT_EQ(intAt(status.payload, 4), 2);
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
  EXPECT_NE(child.log().find("Log level set to 2"), std::string::npos) << child.log();
}

TEST_F(BridgeTest, CloseRunsOnCloseFirstThenRemovesSemaphores) {
  BridgeProcess child([] {
    TestBridge bridge;
    bool sawOpenBridge = false;
    // The hook only records what it sees; the result is checked after runUntilClosed, when the
    // hook has had its chance to run. If it never ran, the flag stays false and the check fails.
    bridge.onCloseHook = [&] { sawOpenBridge = bridge.isConnected() && semaphoresExist(getpid()); };
    CHILD_CHECK(bridge.connect(5000));
    CHILD_CHECK(semaphoresExist(getpid()));
    runUntilClosed(bridge);
    CHILD_CHECK(sawOpenBridge);
    CHILD_CHECK(!bridge.isConnected());
    CHILD_CHECK(!semaphoresExist(getpid()));
    bridge.close();  // a second close changes nothing
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  ASSERT_TRUE(vm->sendClose());
  Message m;
  EXPECT_FALSE(vm->receive(&m, 10000));
  EXPECT_TRUE(vm->peerClosed());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

// ---------------------------------------------------------------------------------------------
// The bridge's own synchronous requests

TEST_F(BridgeTest, WaitForReplyFindsEarlyReplyAndBlocksForLateOne) {
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    // The reply arrives (and is queued) before the wait arms the reply slot.
    int8_t id = bridge.nextRequestId();
    // As a signed byte 0xFE is -2. Ids of the bridge's own requests are negative, which the parent
    // checks as well.
    CHILD_CHECK(id == static_cast<int8_t>(0xFE));
    CHILD_CHECK(bridge.postDatagramInternal(kOwnRequest, nullptr, id, false));
    // Gives the worker up to 2 s to queue the reply. Nothing takes it out meanwhile, as the main
    // thread is busy in this loop.
    for (int i = 0; i < 1000 && bridge.queuedDatagramCount() == 0; ++i) platform::threadSleepMs(2);
    CHILD_CHECK(bridge.queuedDatagramCount() == 1);
    DataListReader early;
    CHILD_CHECK(bridge.waitForReply(kOwnRequest, id, &early));
    CHILD_CHECK(early.readInt() == 77);
    // The wait has to take the reply out of the queue, or it would be handled a second time later.
    CHILD_CHECK(bridge.queuedDatagramCount() == 0);
    // The reply arrives while the wait blocks on the wake-up pipe.
    DataListWriter payload;
    payload.writeInt(1);
    DataListReader late;
    CHILD_CHECK(bridge.sendSyncRequest(kOwnRequest, &payload, &late, 0, false));
    CHILD_CHECK(late.readInt() == 78);
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  for (int32_t answer : {77, 78}) {
    Message request;
    ASSERT_TRUE(vm->receive(&request, 10000)) << vm->error();
    EXPECT_EQ(request.header.flags(), 0x30);
    EXPECT_EQ(request.type(), kOwnRequest);
    EXPECT_LT(request.id(), 0);
    // The pause gives the child time to block in its wait before 78 is sent; without it this could
    // turn into the early case again.
    if (answer == 78) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint8_t> reply = intsPayload({answer});
    ASSERT_TRUE(
        vm->send(vmstub::kFlagSynchronous, kOwnRequest, request.id(), reply.data(), reply.size()));
  }
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(BridgeTest, NestedWaitEndsOnReplyOrWhenMarkedDone) {
  constexpr uint32_t kCookie = 7;
  BridgeProcess child([] {
    TestBridge bridge;
    // Sends a request of its own while the peer's request is still being handled. The wait has to
    // keep handling other datagrams, since kAbandon can end it only by reaching onAsync. The peer
    // gets 1 and the received number, or 0 and -1 when the wait was given up.
    bridge.onSync = [&](uint16_t type, DataListReader&, DataListWriter& w) {
      if (type != kNested) return;
      DataListReader reply;
      bool ok = bridge.sendSyncRequest(kOwnRequest, nullptr, &reply, kCookie, true);
      w.writeInt(ok ? 1 : 0);
      w.writeInt(ok ? reply.readInt() : -1);
    };
    bridge.onAsync = [&](uint16_t type, DataListReader&) {
      // The cookie ties this to the sendSyncRequest that was given the same number.
      if (type == kAbandon) bridge.markPendingDone(kCookie);
    };
    CHILD_CHECK(bridge.connect(5000));
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  struct Round {
    bool abandon;
    int32_t firstInt, secondInt;
  };
  // The abandoned round goes first, so that its late reply reaches the child before the second
  // round starts and that round shows the bridge still works.
  for (Round round : {Round{true, 0, -1}, Round{false, 1, 42}}) {
    SCOPED_TRACE(round.abandon);
    int8_t id = vm->sendRequest(kNested, {});
    ASSERT_NE(id, 0);
    Message inner;
    ASSERT_TRUE(vm->receive(&inner, 10000)) << vm->error();
    EXPECT_EQ(inner.type(), kOwnRequest);
    EXPECT_EQ(inner.id(), id);  // the request being handled lends its id
    std::vector<uint8_t> answer = intsPayload({42});
    if (round.abandon) {
      ASSERT_TRUE(vm->sendAsync(kAbandon, {}));
    } else {
      ASSERT_TRUE(
          vm->send(vmstub::kFlagSynchronous, kOwnRequest, id, answer.data(), answer.size()));
    }
    Message outer;
    ASSERT_TRUE(vm->awaitReply(kNested, id, &outer, 10000)) << vm->error();
    EXPECT_EQ(intAt(outer.payload, 0), round.firstInt);
    EXPECT_EQ(intAt(outer.payload, 4), round.secondInt);
    // A reply that nobody waits for any more is dropped.
    if (round.abandon) {
      ASSERT_TRUE(
          vm->send(vmstub::kFlagSynchronous, kOwnRequest, id, answer.data(), answer.size()));
    }
  }
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(BridgeTest, FullChannelHoldsTheSenderInsteadOfDroppingDatagrams) {
  constexpr uint16_t kBurst = 308;
  constexpr int kCount = 3000;  // far more headers than the channel buffers
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    for (int i = 0; i < kCount; ++i) {
      DataListWriter w;
      w.writeInt(i);
      // Each post has to succeed even when the channel is full, so the sender must be held until
      // the parent starts reading.
      CHILD_CHECK(bridge.postDatagram(kBurst, &w));
    }
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the channel fills meanwhile
  for (int i = 0; i < kCount; ++i) {
    Message m;
    ASSERT_TRUE(vm->receive(&m, 10000)) << i << ": " << vm->error();
    // The numbers have to arrive without a gap: one dropped datagram would make the next number
    // too high.
    ASSERT_EQ(intAt(m.payload, 0), i);
  }
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(BridgeTest, ChannelHangUpStopsTheWorkerWithoutSpinning) {
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    // The main thread handles nothing during this sleep, so the worker alone has to notice the
    // hang-up and come to rest.
    platform::threadSleepMs(400);  // the VM has hung up meanwhile
    struct rusage usage;
    // Counts the processor time of all threads in the child, which starts at zero at the fork. A
    // worker spinning on the closed channel could use most of the 400 ms, well above the 200 ms
    // allowed; a sleeping one uses next to nothing.
    getrusage(RUSAGE_SELF, &usage);
    long cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                 (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
    CHILD_CHECK(cpuMs < 200);
    bridge.close();
    CHILD_CHECK(!semaphoresExist(getpid()));
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  // Hangs up without sending a close datagram first.
  vm->closeChannel();
  EXPECT_EQ(child.wait(), 0) << child.log();
  EXPECT_NE(child.log().find("bridge channel hung up"), std::string::npos) << child.log();
}

TEST_F(BridgeTest, ChannelHangUpClosesTheBridgeOnTheMainThread) {
  BridgeProcess child([] {
    TestBridge bridge;
    CHILD_CHECK(bridge.connect(5000));
    // Unlike the previous test, this child never calls close itself; the hang-up alone has to
    // bring the main loop to an end.
    runUntilClosed(bridge);  // ends only when onClose has run
    CHILD_CHECK(!semaphoresExist(getpid()));
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  vm->closeChannel();
  EXPECT_EQ(child.wait(), 0) << child.log();
  EXPECT_NE(child.log().find("bridge channel hung up"), std::string::npos) << child.log();
}

TEST_F(BridgeTest, NoTimerRunsInsideANestedWait) {
  BridgeProcess child([] {
    TestBridge bridge;
    // The timer's run shows in the status reply's extra word.
    Timer timer([](Timer*, void* b) { static_cast<TestBridge*>(b)->extra = 1; }, &bridge);
    bridge.onSync = [&](uint16_t, DataListReader&, DataListWriter& w) {
      // With a delay of 0 the timer is due before the nested wait even begins, so only the rule
      // against running timers there can hold it back.
      timer.start(0);
      DataListReader reply;
      bool ok = bridge.sendSyncRequest(kOwnRequest, nullptr, &reply, 1, true);
      w.writeInt(ok ? 1 : 0);
      // Read in the same handler right after the wait, before the main loop gets another turn: 0
      // proves that the timer did not run inside.
      w.writeInt(bridge.extra);
    };
    CHILD_CHECK(bridge.connect(5000));
    runUntilClosed(bridge);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  int8_t id = vm->sendRequest(kNested, {});
  Message inner;
  ASSERT_TRUE(vm->receive(&inner, 10000)) << vm->error();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the timer is due meanwhile
  ASSERT_TRUE(vm->send(vmstub::kFlagSynchronous, kOwnRequest, inner.id(), nullptr, 0));
  Message outer;
  ASSERT_TRUE(vm->awaitReply(kNested, id, &outer, 10000)) << vm->error();
  EXPECT_EQ(intAt(outer.payload, 0), 1);
  EXPECT_EQ(intAt(outer.payload, 4), 0);
  // Once the wait is over, the timer runs in the first pass that has nothing else to do; a
  // status request handled in every pass would keep it waiting, so ask at intervals.
  int timerRan = 0;
  // Asks up to 200 times at 10 ms intervals, about 2 s in all, and stops at the first reply whose
  // third word shows that the timer ran.
  for (int attempt = 0; attempt < 200 && timerRan == 0; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Message status;
    ASSERT_TRUE(vm->call(kStatus, {}, &status)) << vm->error();
    timerRan = intAt(status.payload, 8);
  }
  EXPECT_EQ(timerRan, 1);
  ASSERT_TRUE(vm->sendClose());
  EXPECT_EQ(child.wait(), 0) << child.log();
}

TEST_F(BridgeTest, CloseEndsANestedWait) {
  BridgeProcess child([] {
    TestBridge bridge;
    // Three values keep the cases apart: -1 when the handler never got past its wait, 0 when the
    // wait failed and 1 when it got a reply. Only 0 passes.
    int outcome = -1;
    bridge.onSync = [&](uint16_t type, DataListReader&, DataListWriter&) {
      DataListReader reply;
      outcome = bridge.sendSyncRequest(kOwnRequest, nullptr, &reply, 1, true) ? 1 : 0;
    };
    CHILD_CHECK(bridge.connect(5000));
    runUntilClosed(bridge);
    CHILD_CHECK(outcome == 0);
    return 0;
  });
  std::unique_ptr<vmstub::VmBridge> vm = acceptBridge(listener, kTestServiceKind);
  ASSERT_TRUE(vm);
  ASSERT_NE(vm->sendRequest(kNested, {}), 0);
  Message inner;
  // Receiving the inner request proves that the child is already inside the handler, so the close
  // meets a nested wait and not an idle main loop.
  ASSERT_TRUE(vm->receive(&inner, 10000)) << vm->error();
  ASSERT_TRUE(vm->sendClose());
  // This would also catch a reply to the outer kNested request: once the close has ended the wait,
  // nothing more may be sent.
  EXPECT_FALSE(vm->receive(&inner, 10000));
  EXPECT_EQ(child.wait(), 0) << child.log();
}

}  // namespace
}  // namespace bridgetest
