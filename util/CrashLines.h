// The line numbers that the native service layer's fatal paths name in their crash lines
// ("QJNSL Crashed @ <unit>, <line>, <function>", see util/Log.h).
//
// They are fixed and are not the lines of our own sources: the crash texts are part of what the
// device logs, and crash reports are read and matched by them, so a path keeps its number when
// the code around it moves. Add a number here for a new fatal path; never change one.
#pragma once

namespace crash_line {

// bridge\src\Bridge
constexpr int kBridgeConnectedTwice = 124;
constexpr int kBridgeFifoOutOfMemory = 888;
constexpr int kBridgeInlinePayloadOutOfMemory = 506;
constexpr int kBridgeDatagramLengthOverflow = 676;

// bridge\src\BridgeConnection
constexpr int kConnectionReadFailed = 41;
constexpr int kConnectionWriteFailed = 56;
constexpr int kConnectionPollFdNotOpen = 272;
constexpr int kConnectionPollNoEvents = 276;
constexpr int kConnectionPollFailed = 291;
constexpr int kConnectionDatagramPayloadMissing = 174;
constexpr int kConnectionRingPayloadOutOfMemory = 185;
constexpr int kConnectionRingReadStalled = 217;
constexpr int kConnectionRingWriteFailed = 229;
constexpr int kConnectionRingWriteStalled = 263;

// bridge\src\BridgeManager
constexpr int kManagerOutOfMemory = 24;
constexpr int kManagerRegisterWhileLocked = 48;
constexpr int kManagerPartTooSmall = 53;
constexpr int kManagerBridgeRegisteredTwice = 58;
constexpr int kManagerLockWithoutBridges = 83;
constexpr int kManagerShmemSizeBeforeLock = 105;
constexpr int kManagerAddressBeforeLock = 113;
constexpr int kManagerAddressUnknownBridge = 120;
constexpr int kManagerSegmentSizeBeforeLock = 129;
constexpr int kManagerSegmentSizeUnknownBridge = 136;
constexpr int kManagerOffsetBeforeLock = 145;
constexpr int kManagerOffsetUnknownBridge = 152;
constexpr int kManagerKeyFailed = 165;
constexpr int kManagerSegmentGetFailed = 171;
constexpr int kManagerSegmentAttachFailed = 177;

// bridge\src\BridgeWorker: thread attributes, stack, creation, then scheduling.
constexpr int kWorkerThreadAttributes = 69;
constexpr int kWorkerThreadStack = 73;
constexpr int kWorkerThreadCreate = 77;
constexpr int kWorkerThreadSchedule = 85;

// bridge\src\ThreadedBridge
constexpr int kThreadedSlotsOutOfMemory = 19;
constexpr int kThreadedReplyReceived = 33;
constexpr int kThreadedStartOutOfMemory = 46;
constexpr int kThreadedThreadAttributes = 53;
constexpr int kThreadedThreadStack = 58;
constexpr int kThreadedThreadCreate = 63;

// bridge\src\DataList
constexpr int kWriterOverflow = 104;
constexpr int kWriterOutOfMemory = 130;
constexpr int kReaderOverflow = 67;
constexpr int kReaderPromoteOverflow = 276;
constexpr int kReaderPromoteAddressOverflow = 282;
constexpr int kReadStringOverflow = 322;
constexpr int kReadStringOutOfMemory = 326;
constexpr int kReadArrayOverflow = 349;
constexpr int kReadArrayOutOfMemory = 353;
constexpr int kReadArrayLengthsOverflow = 388;
constexpr int kReadArrayLengthsOutOfMemory = 392;
constexpr int kReadArrayPointersOverflow = 394;
constexpr int kReadArrayPointersOutOfMemory = 398;
// bridge\include\DataList
constexpr int kReadAttributesOverflow = 24;
constexpr int kReadAttributesOutOfMemory = 28;
constexpr int kReadAttributedArrayOverflow = 49;
constexpr int kReadAttributedArrayOutOfMemory = 53;

// util\IOMultiplexer
constexpr int kMultiplexerRegisteredTwice = 37;
constexpr int kMultiplexerFull = 42;
constexpr int kMultiplexerNotRegistered = 55;
constexpr int kMultiplexerPollFailed = 133;

// util\QJNSLTimer
constexpr int kTimerRegistryOutOfMemory = 70;
constexpr int kTimerStoppedByAnotherThread = 125;
constexpr int kTimerOutOfMemory = 173;

}  // namespace crash_line
