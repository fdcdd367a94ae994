/*
 * Exercises a Fifo laid over a heap buffer, checking both what its calls return and the raw bytes
 * they leave behind. The creator writes ring A and reads ring B; an attaching Fifo over the same
 * bytes does the reverse. To play the other side, tests poke ring headers directly or open a
 * ring's semaphore by its host name. The FifoTest fixture unlinks stale semaphores, then builds
 * the creator; the FifoInitTest cases build their own.
 */
#include "bridge/include/Fifo.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qjtest::LogCapture;

constexpr int32_t kBridgeId = 0x2c;

// Copies the four bytes rather than casting the pointer, so the read is valid at whatever
// alignment `at` has. The value comes out in host byte order.
uint32_t word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

// The host name of a ring's semaphore, spelled out as the stand-in contract gives it.
std::string hostName(int32_t bridgeId, const char* suffix) {
  char name[96];
  std::snprintf(name, sizeof name, "/sys.sem.Fifo.%x.%d.%s", static_cast<unsigned>(bridgeId),
                static_cast<int>(getpid()), suffix);
  return name;
}

bool semaphoreExists(const std::string& name) {
  // Without O_CREAT this cannot make the semaphore it is looking for, and sem_close leaves the
  // name in place.
  sem_t* s = sem_open(name.c_str(), 0);
  if (s == SEM_FAILED) return false;
  sem_close(s);
  return true;
}

// A part of `size` bytes on the heap with the creator's Fifo over it.
class FifoTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPartSize = 0x1000;
  void SetUp() override {
    // Must run before the constructor: a name left by an earlier process with the same pid could
    // carry a stale count, while unlinking afterwards would take away the names the tests open.
    sem_unlink(hostName(kBridgeId, "O2I").c_str());
    sem_unlink(hostName(kBridgeId, "I2O").c_str());
    part.assign(kPartSize, 0xCC);
    fifo.reset(new Fifo(true, kBridgeId, getpid(), part.data(), kPartSize));
    ASSERT_TRUE(fifo->isInitialized());
  }
  uint8_t* ringAHeader() { return part.data() + 8; }
  uint8_t* ringBHeader() { return part.data() + 32; }

  // Declared before `fifo` so that it outlives it. The Fifo works in this memory, so the vector
  // must not be resized meanwhile.
  Bytes part;
  std::unique_ptr<Fifo> fifo;
};

TEST_F(FifoTest, CreatorLaysOutThePart) {
  // The 56 bytes ahead of the data are magic and version (8) plus two 24-byte ring headers; the
  // two rings share the rest, (4096 - 56) / 2 = 2020 bytes each.
  uint32_t h = (kPartSize - 56) / 2;
  EXPECT_EQ(fifo->getRingSize(), h);
  EXPECT_EQ(word(part.data()), 0xc6c6f1f0u);
  EXPECT_EQ(word(part.data() + 4), 20u);
  // Header words in order: data offset from the start of the part, headIdx, tailIdx, maxSize,
  // count, and a last word that starts at 0. Ring B's data begins at 56 + 2020 = 2076.
  const uint32_t ringA[6] = {56, 0, 0, h, 0, 0};
  const uint32_t ringB[6] = {56 + h, 0, 0, h, 0, 0};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(word(ringAHeader() + 4 * i), ringA[i]) << "ring A word " << i;
    EXPECT_EQ(word(ringBHeader() + 4 * i), ringB[i]) << "ring B word " << i;
  }
  EXPECT_EQ(part[56], 0xCC) << "ring data is not cleared";
  EXPECT_EQ((0x80000 - 56) / 2, 0x3FFE4);
}

TEST_F(FifoTest, SemaphoresLiveUnderTheirHostNamesUntilDestruction) {
  EXPECT_TRUE(semaphoreExists(hostName(kBridgeId, "O2I")));
  EXPECT_TRUE(semaphoreExists(hostName(kBridgeId, "I2O")));
  fifo.reset();
  EXPECT_FALSE(semaphoreExists(hostName(kBridgeId, "O2I")));
  EXPECT_FALSE(semaphoreExists(hostName(kBridgeId, "I2O")));
}

TEST_F(FifoTest, WriteRingAReadRingB) {
  Bytes src(100);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  size_t moved = 0;
  EXPECT_EQ(fifo->write(src.data(), 10, 90, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 90u);
  EXPECT_EQ(word(ringAHeader() + 8), 90u);   // tailIdx
  EXPECT_EQ(word(ringAHeader() + 16), 90u);  // count
  EXPECT_EQ(Bytes(part.begin() + 56, part.begin() + 146), Bytes(src.begin() + 10, src.end()));

  // Ring B is filled by the other side; the native side reads it.
  uint32_t h = fifo->getRingSize();
  std::memcpy(part.data() + 56 + h, "hello", 5);
  // Plants head 0, tail 5, count 5, as if five bytes had been written. The offset word is planted
  // as 0, so the later check for 56 + h shows that Fifo stores the offset itself.
  const uint32_t b[6] = {0, 0, 5, h, 5, 0};
  std::memcpy(ringBHeader(), b, 24);
  Bytes got(16, 0);
  EXPECT_EQ(fifo->peek(got.data(), 1, 16, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 5u);
  EXPECT_EQ(word(ringBHeader() + 16), 5u);
  EXPECT_EQ(fifo->read(got.data(), 1, 16, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 5u);
  EXPECT_EQ(std::string(got.begin() + 1, got.begin() + 6), "hello");
  EXPECT_EQ(word(ringBHeader() + 4), 5u);   // headIdx
  EXPECT_EQ(word(ringBHeader() + 16), 0u);  // count
  EXPECT_EQ(word(ringBHeader()), 56 + h) << "pBuffer holds the data offset, never an address";
  EXPECT_EQ(fifo->read(got.data(), 0, 16, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 0u);
}

TEST_F(FifoTest, InvalidHeaderIsRefusedAndNothingMoves) {
  // With headIdx and tailIdx both 0, a count of 0 or maxSize would be consistent; 7 is neither.
  uint32_t badCount = 7;  // the indexes say 0
  std::memcpy(ringAHeader() + 16, &badCount, 4);
  Bytes before(part.begin(), part.end());
  LogCapture capture;
  Bytes src(10, 0x5A);
  size_t moved = 99;
  EXPECT_EQ(fifo->write(src.data(), 0, 10, &moved), Fifo::kInvalidRingBuffer);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(fifo->getErrorCode(), Fifo::kInvalidRingBuffer);
  EXPECT_EQ(capture.texts(),
            (std::vector<std::string>{"UM Fifo::write exit INVALID RING BUF",
                                      "UM Fifo::write exit ERR INVALID RING BUF"}));
  EXPECT_EQ(Bytes(part.begin(), part.end()), before);

  // The semaphore was released: once the header is sound again, bytes move.
  uint32_t zero = 0;
  std::memcpy(ringAHeader() + 16, &zero, 4);
  EXPECT_EQ(fifo->write(src.data(), 0, 10, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 10u);
}

// The virtual machine holds a ring's semaphore: the native side moves nothing and reports no
// error; it retries later.
TEST_F(FifoTest, HeldSemaphoreMovesNothing) {
  struct HeldCase {
    const char* suffix;
    bool writing;
  };
  const HeldCase cases[] = {{"O2I", true}, {"I2O", false}};
  uint32_t h = fifo->getRingSize();
  const uint32_t b[6] = {0, 0, 3, h, 3, 0};
  std::memcpy(ringBHeader(), b, 24);
  for (const HeldCase& c : cases) {
    sem_t* other = sem_open(hostName(kBridgeId, c.suffix).c_str(), 0);
    ASSERT_NE(other, SEM_FAILED) << c.suffix;
    // Takes the count through a second handle to the same named semaphore. The post further down
    // has to come before the repeat call, or that call would again move nothing.
    ASSERT_EQ(sem_trywait(other), 0) << c.suffix;
    Bytes buffer(8, 1);
    size_t moved = 99;
    int code = c.writing ? fifo->write(buffer.data(), 0, 8, &moved)
                         : fifo->read(buffer.data(), 0, 8, &moved);
    EXPECT_EQ(code, Fifo::kOk) << c.suffix;
    EXPECT_EQ(moved, 0u) << c.suffix;
    ASSERT_EQ(sem_post(other), 0);
    code = c.writing ? fifo->write(buffer.data(), 0, 8, &moved)
                     : fifo->read(buffer.data(), 0, 8, &moved);
    EXPECT_EQ(code, Fifo::kOk) << c.suffix;
    // The read also asked for 8, but ring B was planted with 3 bytes.
    EXPECT_EQ(moved, c.writing ? 8u : 3u) << c.suffix;
    sem_close(other);
  }
}

TEST_F(FifoTest, AttachingSideTakesTheOppositeRings) {
  Fifo other(false, kBridgeId, getpid(), part.data(), kPartSize);
  ASSERT_TRUE(other.isInitialized());
  Bytes src = {1, 2, 3, 4};
  size_t moved = 0;
  ASSERT_EQ(fifo->write(src.data(), 0, 4, &moved), Fifo::kOk);
  Bytes got(4);
  ASSERT_EQ(other.read(got.data(), 0, 4, &moved), Fifo::kOk);
  EXPECT_EQ(got, src);
  ASSERT_EQ(other.write(src.data(), 1, 3, &moved), Fifo::kOk);
  ASSERT_EQ(fifo->read(got.data(), 0, 4, &moved), Fifo::kOk);
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), Bytes(src.begin() + 1, src.end()));
}

TEST(FifoInitTest, FailuresLeaveItUninitialisedWithTheirCode) {
  Bytes part(0x1000, 0);
  {
    // A sound part for the attaching cases.
    Fifo creator(true, kBridgeId + 1, getpid(), part.data(), 0x1000);
    ASSERT_TRUE(creator.isInitialized());
  }
  Bytes badMagic = part;
  // Each copy spoils one field and leaves the other sound, so the expected code can have just one
  // cause: 0xf0 becomes 0xf1 here, version 20 becomes 21 below.
  badMagic[0] ^= 1;
  Bytes badVersion = part;
  badVersion[4] = 21;
  struct InitCase {
    const char* name;
    bool creator;
    uint8_t* memory;
    int code;
  };
  const InitCase cases[] = {
      {"attaching without memory", false, nullptr, Fifo::kNoControlArea},
      {"creator without memory", true, nullptr, Fifo::kNoMemoryAddress},
      {"bad magic", false, badMagic.data(), Fifo::kBadMagic},
      {"bad version", false, badVersion.data(), Fifo::kBadVersion},
  };
  for (const InitCase& c : cases) {
    // Capturing starts before the constructor, so finding the write message at index 0 also shows
    // that the failed construction logged nothing ahead of it.
    LogCapture capture;
    Fifo f(c.creator, kBridgeId + 1, getpid(), c.memory, 0x1000);
    EXPECT_FALSE(f.isInitialized()) << c.name;
    EXPECT_EQ(f.getErrorCode(), c.code) << c.name;
    size_t moved = 5;
    uint8_t b[4] = {};
    EXPECT_EQ(f.write(b, 0, 4, &moved), Fifo::kNotInitialized) << c.name;
    EXPECT_EQ(f.read(b, 0, 4, &moved), Fifo::kNotInitialized) << c.name;
    EXPECT_EQ(moved, 0u);
    std::vector<std::string> texts = capture.texts();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "UM Fifo::write exit NOT INIT") << c.name;
    EXPECT_EQ(texts[1], "UM Fifo::read exit NOT INIT") << c.name;
  }
}

// The last call passes the address of a local pointer, which is not one of the Fifo's own
// semaphores. The second call passes it too, yet logs the null name, so the name is checked before
// the semaphore's identity.
TEST(FifoInitTest, SemaphoreNameErrors) {
  Bytes part(0x1000, 0);
  Fifo f(true, kBridgeId + 2, getpid(), part.data(), 0x1000);
  LogCapture capture;
  char name[64];
  platform::NamedSemaphore* stray = nullptr;
  EXPECT_FALSE(f.getSemaphoreName(nullptr, name, sizeof name));
  EXPECT_FALSE(f.getSemaphoreName(&stray, nullptr, 0));
  EXPECT_FALSE(f.getSemaphoreName(&stray, name, sizeof name));
  std::vector<std::string> texts = capture.texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "UM Fifo::getSemaphoreName ERROR invalid semaphore");
  EXPECT_EQ(texts[1], "UM Fifo::getSemaphoreName ERROR null name");
  EXPECT_EQ(texts[2].rfind("UM Fifo::getSemaphoreName ERROR invalid semaphore ", 0), 0u);
}

TEST_F(FifoTest, LogDumpsFieldsAndControlArea) {
  LogCapture capture;
  fifo->log(0);
  std::vector<std::string> texts = capture.texts();
  auto has = [&](const std::string& line) {
    for (const std::string& t : texts)
      if (t == line) return true;
    return false;
  };
  EXPECT_TRUE(has("UM Fifo::log m_id: 0"));
  EXPECT_TRUE(has("UM Fifo::log m_remote_id: 1"));
  EXPECT_TRUE(has("UM Fifo::log magic: 0xc6c6f1f0"));
  EXPECT_TRUE(has("UM Fifo::log version: 20"));
  EXPECT_TRUE(has("UM Fifo::log m_write_buffer->maxSize: 2020"));
  EXPECT_TRUE(has("UM Fifo::log m_read_buffer->headIdx: 0"));
  EXPECT_TRUE(has("UM Fifo::log data length 0x00000038 (56)"));
  // Bytes appear in memory order: the magic and version 20 (0x14) come out low byte first, then
  // ring A's offset 56 (0x38), which is also the digit 8 in the text column.
  EXPECT_TRUE(
      has("UM Fifo::log data 0x00000000 f0 f1 c6 c6 14 00 00 00 38 00 00 00 00 00 00 00 "
          "| ........8......."));
  // The last row starts at 48 and has 8 of 16 bytes; the 8 absent ones are padded with 3 spaces
  // each, 24 in total, to keep the text column aligned.
  EXPECT_TRUE(has("UM Fifo::log data 0x00000030 00 00 00 00 00 00 00 00 " + std::string(24, ' ') +
                  "| ........"));
}

}  // namespace
