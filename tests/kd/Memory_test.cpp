/*
 * Swaps the layer's four allocation slots for counting ones, then checks which calls reach a slot,
 * what is logged and what happens when a slot refuses. The counters are static because a slot is a
 * plain function pointer, so they are shared by the tests and set back before each KdMemoryTest.
 * The last test works without the fixture, on the slot the layer has by default.
 */
#include <semaphore.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/kd/KdFixture.h"

namespace {

using kdtest::hex;
using kdtest::KdTest;

// Counts every call of each slot; a slot can be told to fail.
struct Counting {
  static int mallocs, reallocs, frees, aligned;
  static bool failAligned;
  static void* lastRealloc;
  static void* doMalloc(KDsize n) {
    ++mallocs;
    return std::malloc(n);
  }
  static void* doRealloc(void* p, KDsize n) {
    ++reallocs;
    lastRealloc = p;
    return std::realloc(p, n);
  }
  static void doFree(void* p) {
    ++frees;
    std::free(p);
  }
  static void* doAligned(KDsize n) {
    ++aligned;
    // The call is counted before it fails, so a test can tell a refused attempt from one that was
    // never made.
    if (failAligned) return nullptr;
    void* p = nullptr;
    return posix_memalign(&p, 4096, n) == 0 ? p : nullptr;
  }
  static void install() {
    // Static values outlive a test; without this, counts from an earlier test would add to the
    // expected numbers.
    mallocs = reallocs = frees = aligned = 0;
    failAligned = false;
    lastRealloc = nullptr;
    ASSERT_EQ(kdRegisterMallocZel(&doMalloc), 0);
    ASSERT_EQ(kdRegisterReallocZel(&doRealloc), 0);
    ASSERT_EQ(kdRegisterFreeZel(&doFree), 0);
    ASSERT_EQ(kdRegisterAlignedMallocZel(&doAligned), 0);
  }
};
int Counting::mallocs, Counting::reallocs, Counting::frees, Counting::aligned;
bool Counting::failAligned;
void* Counting::lastRealloc;

class KdMemoryTest : public KdTest {
 protected:
  void SetUp() override {
    // The base set-up resets the layer, so it has to run before the counting slots are registered.
    KdTest::SetUp();
    Counting::install();
  }
};

TEST_F(KdMemoryTest, AllocationsGoThroughTheSlotsWithTheirLines) {
  // Size 0 is answered with null before the slot is reached, so the count stays at 0.
  EXPECT_EQ(kdMalloc(0), nullptr);
  EXPECT_EQ(Counting::mallocs, 0);

  void* p = kdMalloc(16);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Counting::mallocs, 1);
  EXPECT_TRUE(logged(3, "kdMalloc() 0x" + hex(p) + " size=16 bytes"));

  // The fill pattern lets byte 15 show later that the contents moved to the new block and survived
  // the size 0 call.
  std::memset(p, 0x5A, 16);
  void* q = kdRealloc(p, 64);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(Counting::reallocs, 1);
  EXPECT_EQ(Counting::lastRealloc, p);
  EXPECT_TRUE(logged(3, "realloc 0x" + hex(p) + " -> 0x" + hex(q) + " size=64 bytes"));

  // Size 0 answers null and leaves the block to its owner.
  EXPECT_EQ(kdRealloc(q, 0), nullptr);
  EXPECT_EQ(Counting::reallocs, 1);
  EXPECT_EQ(static_cast<unsigned char*>(q)[15], 0x5A);

  kdFree(nullptr);
  EXPECT_EQ(Counting::frees, 0);
  capture.clear();
  kdFree(q);
  EXPECT_EQ(Counting::frees, 1);
  EXPECT_TRUE(logged(3, "kdFree() 0x" + hex(q)));
}

TEST_F(KdMemoryTest, NullRegistrationsAreRefusedAndLeaveTheTable) {
  struct Case {
    KDint (*attempt)();
    const char* text;
  };
  const Case cases[] = {
      {[] { return kdRegisterMallocZel(nullptr); },
       "kdRegisterMallocZel NULL funtion pointer not allowed"},
      {[] { return kdRegisterReallocZel(nullptr); },
       "kdRegisterReallocZel NULL funtion pointer not allowed"},
      {[] { return kdRegisterFreeZel(nullptr); },
       "kdRegisterFreeZel NULL funtion pointer not allowed"},
      {[] { return kdRegisterAlignedMallocZel(nullptr); },
       "kdRegisterMallocZel NULL funtion pointer not allowed"},
  };
  for (const Case& c : cases) {
    capture.clear();
    EXPECT_EQ(c.attempt(), -1);
    EXPECT_TRUE(logged(3, c.text)) << c.text;
  }
  // One call through each of three slots proves that the refused nulls did not replace the
  // counting functions.
  void* p = kdMalloc(8);
  p = kdRealloc(p, 24);
  kdFree(p);
  EXPECT_EQ(Counting::mallocs, 1);
  EXPECT_EQ(Counting::reallocs, 1);
  EXPECT_EQ(Counting::frees, 1);
}

TEST_F(KdMemoryTest, AFailingAlignedSlotIsTheCounterOutOfMemory) {
  // The last two values are what a working counter reports: 7 as its info and 42 as its ticks.
  platform::FakeProfileCounter fake{0, 0, 7, 42};
  platform::installFakeProfileCounter(&fake);
  // The map call count is kept outside the fake, so the test compares it with a starting value
  // instead of 0.
  int mapsBefore = platform::profileCounterMapCalls();
  Counting::failAligned = true;
  EXPECT_EQ(kdReadTicksZel(), 1u);
  EXPECT_EQ(kdReadCounterInfoZel(), 1u);
  // Both reads fell back to 1, and each tried the allocation again. The block is obtained before
  // the counter is mapped, which is why the map count below has not moved.
  EXPECT_EQ(Counting::aligned, 2);
  EXPECT_TRUE(logged(2, "ProfileCounterEnable failed, ENOMEM"));
  EXPECT_EQ(platform::profileCounterMapCalls(), mapsBefore);

  // Not enabled by the failure: the next read tries again and succeeds.
  Counting::failAligned = false;
  EXPECT_EQ(kdReadTicksZel(), 42u);
  EXPECT_EQ(kdReadCounterInfoZel(), 7u);
  // Two failed attempts and one success make 3: the info read reuses what the tick read enabled.
  EXPECT_EQ(Counting::aligned, 3);
}

TEST_F(KdMemoryTest, ObjectsReportAnExhaustedAllocator) {
  ASSERT_EQ(kdRegisterMallocZel([](KDsize) -> void* { return nullptr; }), 0);
  struct Case {
    bool (*create)();
    std::string text;
  };
  const Case cases[] = {
      {[] { return kdThreadAttrCreate() == nullptr; }, "kdThreadAttrCreate out of memory!"},
      {[] { return kdThreadMutexCreate(nullptr) == nullptr; }, "kdThreadMutexCreate failed"},
      {[] { return kdThreadSemCreate(1) == nullptr; },
       "kdThreadSemCreate : out of memory (" + std::to_string(sizeof(sem_t)) + " bytes)"},
  };
  for (const Case& c : cases) {
    // Clearing the error and the lines keeps one case from passing on what the previous one left
    // behind.
    kdSetError(0);
    capture.clear();
    EXPECT_TRUE(c.create()) << c.text;
    EXPECT_EQ(kdGetError(), KD_ENOMEM) << c.text;
    EXPECT_TRUE(logged(3, c.text)) << c.text;
  }
  // The semaphore's failure goes through the device's out-of-memory number.
  EXPECT_TRUE(logged(0, "No such file or directory"));
}

TEST(KdPageAligned, DefaultAlignedSlotGivesPageAlignedBlocks) {
  void* p = _kdMallocPageAligned(4096);
  ASSERT_NE(p, nullptr);
  // The low 12 bits of the address must be 0, as 4096 is 2 to the 12th.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
  std::free(p);
}

}  // namespace
