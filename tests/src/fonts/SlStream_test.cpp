// File readers, the descriptor pool, streams, font sources and the data reader over small
// fixture files under a temporary DEVICE_ROOT.
#include "src/fonts/SlStream.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "platform/DeviceFile.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFileReader.h"
#include "src/text/SlUtf16String.h"

namespace {

// Checks the stream layer against bytes that are computed, not stored: this formula gives the byte
// at an offset of a numbered file, the fixture writes files from it, and the tests compare what
// they read back with it. The offset >> 8 term keeps pages apart: without it the bytes would
// repeat every 256, with it two bytes 4096 apart differ by 16. Tests on the fixture share a
// temporary device root and a descriptor baseline, so they can also check that deleting streams
// gives descriptors back. Platform faults are armed just before the call meant to meet them. The
// last two suites work on memory alone.
uint8_t byteAt(int32_t fileIndex, int32_t offset) {
  return static_cast<uint8_t>((offset * 7 + fileIndex * 13 + (offset >> 8)) & 0xff);
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/slstream.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("DEVICE_ROOT", root_.c_str(), 1);
    platform::deviceFileResetSeam();
    // Descriptors already open before the test belong to this baseline; openDescriptors()
    // subtracts it, so the tests can expect exact counts.
    baseDescriptors_ = platform::deviceFileOpenCount();
  }
  void TearDown() override {
    platform::deviceFileResetSeam();
    // rmdir removes only an empty directory, so the files go first. A name may be listed twice or
    // already be unlinked by its test; the failing unlink is ignored.
    for (const auto& f : files_) unlink((root_ + f).c_str());
    rmdir(root_.c_str());
    unsetenv("DEVICE_ROOT");
  }
  // Writes /f<index> of `size` bytes and returns its device path.
  std::string makeFile(int32_t index, int32_t size) {
    std::string name = "/f" + std::to_string(index);
    FILE* f = fopen((root_ + name).c_str(), "wb");
    EXPECT_NE(f, nullptr);
    for (int32_t i = 0; i < size; ++i) fputc(byteAt(index, i), f);
    fclose(f);
    files_.push_back(name);
    return name;
  }
  int openDescriptors() const { return platform::deviceFileOpenCount() - baseDescriptors_; }

  std::string root_;
  std::vector<std::string> files_;
  int baseDescriptors_ = 0;
};

TEST_F(StreamTest, FileStreamReadsAndReportsFailures) {
  std::string path = makeFile(0, 100);
  // A kept-open stream holds one descriptor from open to delete. The other kind holds none between
  // calls, which the count after the failed reads below checks again.
  for (bool keepOpen : {true, false}) {
    SlResult rc;
    SlFileStream* s = SlFileStream::open(&rc, path.c_str(), keepOpen);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(openDescriptors(), keepOpen ? 1 : 0);
    uint8_t buffer[200];
    int32_t count = -1;
    // A raw file read is clipped at the end of the file and still succeeds: 200 bytes asked for at
    // offset 90 of 100 give 10. Callers have to look at the count, unlike with SlDataReader, which
    // refuses such a read whole.
    EXPECT_EQ(s->read(90, buffer, 200, &count), 0);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(buffer[0], byteAt(0, 90));
    int32_t size = 0;
    EXPECT_EQ(s->size(&size), 0);
    EXPECT_EQ(size, 100);
    platform::deviceFileFailNextRead(EIO);
    // The preset -1 shows that a failing read writes the count itself, so a caller never sees a
    // stale number of bytes.
    count = -1;
    EXPECT_EQ(s->read(0, buffer, 10, &count), kSlErrShortRead);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(s->read(0, buffer, -1, &count), kSlErrPositionRange);
    EXPECT_EQ(openDescriptors(), keepOpen ? 1 : 0);
    delete s;
    EXPECT_EQ(openDescriptors(), 0);
  }
  SlResult rc;
  EXPECT_EQ(SlFileStream::open(&rc, "/missing", true), nullptr);
  EXPECT_EQ(rc, kSlErrNotFound);
  // Without keepOpen, open() succeeds even for a missing file, and the error comes with the first
  // read. A caller cannot take a non-null stream as proof that the file exists.
  SlFileStream* lazy = SlFileStream::open(&rc, "/missing", false);
  ASSERT_NE(lazy, nullptr);
  int32_t count;
  uint8_t b;
  EXPECT_EQ(lazy->read(0, &b, 1, &count), kSlErrNotFound);
  delete lazy;
}

// Twenty files read in random order through one pool, against a model of the slots: a free slot
// first, else the least recently used; never more than eight descriptors.
TEST_F(StreamTest, PoolFollowsTheLeastRecentlyUsedModel) {
  SlResult rc;
  SlFilePool* pool = slCreateFilePool(&rc);
  ASSERT_NE(pool, nullptr);
  std::vector<SlFileReader*> streams;
  for (int32_t i = 0; i < 20; ++i) {
    std::string path = makeFile(i, 64 + i);
    streams.push_back(pool->open(&rc, path.c_str()));
    ASSERT_NE(streams.back(), nullptr);
  }
  // Opening through the pool takes no descriptor; a stream gets a slot at its first read.
  EXPECT_EQ(openDescriptors(), 0);
  struct ModelSlot {
    int32_t owner = -1;
    uint32_t stamp = 0;
  };
  ModelSlot model[8];
  uint32_t counter = 0;
  // The fixed seed repeats the same sequence in each run, so the step number in a failure message
  // can be reproduced.
  std::mt19937 random(20);
  for (int32_t step = 0; step < 600; ++step) {
    int32_t i = static_cast<int32_t>(random() % 20);
    // The smallest file has 64 bytes, so an offset below 64 is valid in each of the twenty.
    int32_t offset = static_cast<int32_t>(random() % 64);
    uint8_t b = 0;
    int32_t count = 0;
    ASSERT_EQ(streams[i]->read(offset, &b, 1, &count), 0);
    ASSERT_EQ(count, 1);
    ASSERT_EQ(b, byteAt(i, offset));
    // The model.
    int32_t held = -1;
    for (int32_t s = 0; s < 8; ++s) held = model[s].owner == i ? s : held;
    if (held < 0) {
      // Takes the free slot with the lowest index; the loop ends as soon as one is found.
      for (int32_t s = 0; s < 8 && held < 0; ++s) held = model[s].owner < 0 ? s : -1;
      if (held < 0) {
        held = 0;
        // The oldest stamp loses its slot. Occupied slots have different stamps, since the counter
        // moves on with each read, so the order of the scan decides nothing here.
        for (int32_t s = 1; s < 8; ++s) held = model[s].stamp < model[held].stamp ? s : held;
      }
      model[held].owner = i;
    }
    // A hit refreshes the stamp just as a new opening does. Without that the model would evict in
    // order of opening, not of last use.
    model[held].stamp = counter++;
    for (int32_t s = 0; s < 8; ++s) {
      const SlFilePool::Slot& slot = pool->slot(s);
      int32_t owner = -1;
      for (int32_t k = 0; k < 20; ++k) {
        // A slot without an owner matches no stream and leaves -1, the model's mark for an empty
        // slot.
        if (slot.owner == static_cast<void*>(streams[k])) owner = k;
      }
      ASSERT_EQ(owner, model[s].owner) << "step " << step << " slot " << s;
      ASSERT_EQ(slot.stamp, model[s].stamp);
    }
    ASSERT_LE(openDescriptors(), 8);
  }
  EXPECT_EQ(openDescriptors(), 8);

  // A failed platform read answers 7 with count 0, never success.
  int32_t holder = model[0].owner;
  // The owner of slot 0 already has its descriptor, so the armed fault meets the read itself and
  // not an opening.
  platform::deviceFileFailNextRead(EIO);
  uint8_t b = 0;
  int32_t count = -1;
  EXPECT_EQ(streams[holder]->read(0, &b, 1, &count), kSlErrShortRead);
  EXPECT_EQ(count, 0);

  // A removed file: readable while its descriptor is held, 3 once its slot was taken.
  int32_t victim = -1;
  // Eight slots for twenty streams leave twelve without one, so a victim is found. It has to be
  // one without a slot: a held descriptor would keep the unlinked file readable.
  for (int32_t k = 0; k < 20 && victim < 0; ++k) {
    if (!static_cast<SlPooledFileStream*>(streams[k])->holdsSlot()) victim = k;
  }
  ASSERT_GE(victim, 0);
  unlink((root_ + "/f" + std::to_string(victim)).c_str());
  EXPECT_EQ(streams[victim]->read(0, &b, 1, &count), kSlErrNotFound);
  EXPECT_FALSE(static_cast<SlPooledFileStream*>(streams[victim])->holdsSlot());
  int32_t freeSlots = 0;
  for (int32_t s = 0; s < 8; ++s) freeSlots += pool->slot(s).owner == nullptr;
  EXPECT_EQ(freeSlots, 1);
  // The victim needed a slot, so the least recently used holder was evicted and closed before the
  // reopening failed. Nothing is put back afterwards: eight descriptors become seven, with one
  // slot free.
  EXPECT_EQ(openDescriptors(), 7);
  // The free slot is taken before any occupied one.
  int32_t other = (victim + 1) % 20;
  while (static_cast<SlPooledFileStream*>(streams[other])->holdsSlot()) other = (other + 1) % 20;
  EXPECT_EQ(streams[other]->read(0, &b, 1, &count), 0);
  // Seven plus one: had the read evicted a holder instead of using the free slot, the count would
  // still be 7.
  EXPECT_EQ(openDescriptors(), 8);

  // Deleting the streams gives back their descriptors while the pool still exists; the pool goes
  // last.
  for (auto* s : streams) delete s;
  EXPECT_EQ(openDescriptors(), 0);
  delete pool;
}

TEST_F(StreamTest, CachedStreamReadsEverySizeAndWindow) {
  // The sizes sit on the edges of 4096-byte pages: empty, one byte, one below, exact, one above,
  // two full pages, and 20000, which is four pages and 3616 bytes.
  const int32_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 20000};
  std::mt19937 random(4096);
  // A window of 5000 has no room for two pages of 4096, so reads keep evicting; 81920 is larger
  // than the largest file.
  for (int32_t window : {5000, 81920}) {
    for (int32_t size : sizes) {
      // The remainder serves as file index and as seed of the contents: 4095 gives 21, 4096 gives
      // 22 and 20000 gives 18, so no two sizes share a file. The second window writes the same
      // files again.
      std::string path = makeFile(size % 97, size);
      SlResult rc;
      SlStream* stream = slCreateFileStream(&rc, path.c_str(), window, true, nullptr);
      ASSERT_NE(stream, nullptr) << size;
      ASSERT_EQ(stream->size(), size);
      {
        SlDataReader reader(stream);
        for (int32_t k = 0; k < 300; ++k) {
          // An empty file has no valid remainder to take, so position 0 is used and only a read of
          // length 0 can succeed.
          int32_t at = size == 0 ? 0 : static_cast<int32_t>(random() % static_cast<uint32_t>(size));
          // Lengths up to 8999 can touch four pages: from offset 4095 such a read ends at 13093,
          // in page 3.
          int32_t length = static_cast<int32_t>(random() % 9000);
          std::vector<uint8_t> got(static_cast<size_t>(length));
          ASSERT_EQ(reader.seek(at), 0);
          SlResult r = reader.read(length, got.data());
          // A read past the end is refused whole and leaves the position alone. In a file of 4097
          // bytes, 97 bytes at 4000 are read, while 98 are refused.
          if (static_cast<int64_t>(at) + length > size) {
            ASSERT_EQ(r, kSlErrPositionRange);
            ASSERT_EQ(reader.position(), at);
            continue;
          }
          ASSERT_EQ(r, 0);
          for (int32_t i = 0; i < length; ++i) {
            ASSERT_EQ(got[static_cast<size_t>(i)], byteAt(size % 97, at + i));
          }
          ASSERT_EQ(reader.position(), at + length);
        }
        // Only the reader's current page is pinned, so the cache stays in its budget.
        const SlHashMap& cache = static_cast<SlCachedFileStream*>(stream)->cache();
        // A pinned page cannot be evicted even if its charge exceeds the window, so the bound is
        // the larger of the two.
        EXPECT_LE(cache.bytesInUse(), std::max(window, SlCachedFileStream::kPageCharge));
        // The end of the file is a valid position but not a readable one.
        SlResult e;
        EXPECT_EQ(reader.seek(size), 0);
        EXPECT_EQ(reader.readU8(&e), 0u);
        EXPECT_EQ(e, kSlErrPositionRange);
        EXPECT_EQ(reader.seek(-1), kSlErrPositionRange);
        EXPECT_EQ(reader.seek(size + 1), kSlErrPositionRange);
        EXPECT_EQ(reader.position(), size);
      }
      delete stream;
    }
  }
  EXPECT_EQ(openDescriptors(), 0);
}

TEST_F(StreamTest, PinnedPagesOutliveTheBudgetAndAShortReadIsReported) {
  std::string path = makeFile(3, 5 * 4096);
  SlResult rc;
  SlStream* stream = slCreateFileStream(&rc, path.c_str(), 5000, true, nullptr);
  ASSERT_NE(stream, nullptr);
  auto* cached = static_cast<SlCachedFileStream*>(stream);
  std::vector<SlStreamChunk*> pinned;
  for (int32_t page = 0; page < 3; ++page) {
    // Any position inside a page gives the whole page: 8197 lies in page 2, whose chunk starts at
    // 8192.
    SlStreamChunk* c = stream->getChunk(&rc, page * 4096 + 5);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->start, page * 4096);
    EXPECT_EQ(c->length, 4096);
    pinned.push_back(c);
  }
  EXPECT_EQ(cached->cache().count(), 3);  // over budget while pinned
  for (int32_t page = 0; page < 3; ++page) {
    // Looks at each page after the later ones were loaded, so a pinned buffer that had been reused
    // would show here.
    EXPECT_EQ(pinned[static_cast<size_t>(page)]->data[7], byteAt(3, page * 4096 + 7));
    stream->releaseChunk(pinned[static_cast<size_t>(page)]);
  }
  SlStreamChunk* c = stream->getChunk(&rc, 4 * 4096);
  ASSERT_NE(c, nullptr);
  // Once released, the three old pages can be evicted, and loading page 4 brings the cache back to
  // a single page.
  EXPECT_EQ(cached->cache().count(), 1);
  stream->releaseChunk(c);
  // A 4-byte read across pages.
  SlDataReader reader(stream);
  // Two of the bytes come from page 0 and two from page 1; they are joined with the first byte
  // highest.
  ASSERT_EQ(reader.seek(4094), 0);
  SlResult e;
  uint32_t v = reader.readU32(&e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(v, (uint32_t{byteAt(3, 4094)} << 24) | (uint32_t{byteAt(3, 4095)} << 16) |
                   (uint32_t{byteAt(3, 4096)} << 8) | byteAt(3, 4097));
  // A short platform read of a page is a short read of the stream.
  platform::deviceFileShortenNextRead(100);
  // Page 2 was evicted above, so this has to go to the file, where the armed fault waits. A page
  // cut to 100 of its 4096 bytes gives no chunk at all.
  EXPECT_EQ(stream->getChunk(&rc, 2 * 4096), nullptr);
  EXPECT_EQ(rc, kSlErrShortRead);
  platform::deviceFileFailNextRead(EIO);
  // The seek succeeds with the fault armed, because it does not read the page; the error comes
  // with readU8, which leaves the position at 12288.
  EXPECT_EQ(reader.seek(3 * 4096), 0);
  reader.readU8(&e);
  EXPECT_EQ(e, kSlErrShortRead);
  EXPECT_EQ(reader.position(), 3 * 4096);
  delete stream;
}

// Pull reader that serves the bytes of file index 9 in pieces. Each answer points into its own
// buffer and is overwritten by the next pull, so the caller has to copy it first. A piece may not
// be larger than the 5000-byte buffer.
class Pieces : public SlPullReader {
 public:
  Pieces(int32_t total, int32_t piece, bool bad = false)
      : total_(total), piece_(piece), bad_(bad) {}
  SlResult pull(const uint8_t** data, int32_t maximum, int32_t* count, int32_t* atEnd) override {
    ++calls;
    // The bad reader sends one good piece, then answers with success but no bytes, so the caller
    // has to notice the empty answer by its count.
    if (bad_ && sent_ > 0) {
      *data = nullptr;
      *count = 0;
      return 0;
    }
    // With pieces of 4999 and no tighter maximum, 70001 bytes come as fourteen full pieces and a
    // last one of 15.
    int32_t n = std::min({piece_, maximum, total_ - sent_});
    for (int32_t i = 0; i < n; ++i) buffer_[i] = byteAt(9, sent_ + i);
    *data = buffer_;
    *count = n;
    sent_ += n;
    *atEnd = sent_ == total_;
    return 0;
  }
  int32_t calls = 0;

 private:
  int32_t total_;
  int32_t piece_;
  bool bad_;
  int32_t sent_ = 0;
  uint8_t buffer_[5000];
};

TEST_F(StreamTest, FontSourceKinds) {
  SlResult rc;
  const uint8_t bytes[] = {1, 2, 3, 4};
  SlFontSource source{};
  source.kind = kSlSourceMemory;
  EXPECT_EQ(slOpenFontSource(&rc, &source), nullptr);
  EXPECT_EQ(rc, kSlErrNullSource);
  source.data = bytes;
  source.size = 4;
  for (int32_t copy : {0, 1}) {
    source.copy = copy;
    SlStream* s = slOpenFontSource(&rc, &source);
    ASSERT_NE(s, nullptr);
    SlStreamChunk* c = s->getChunk(&rc, 3);
    ASSERT_NE(c, nullptr);
    // Without copy the chunk points straight at the caller's array, which then has to outlive the
    // stream.
    EXPECT_EQ(c->data == bytes, copy == 0);
    EXPECT_EQ(c->data[3], 4);
    delete s;
  }
  source.kind = kSlSourcePath;
  SlUtf16String empty;
  source.path = &empty;
  EXPECT_EQ(slOpenFontSource(&rc, &source), nullptr);
  EXPECT_EQ(rc, kSlErrBadArgument);
  SlUtf16String path;
  ASSERT_EQ(path.assignAscii(makeFile(1, 10).c_str()), 0);
  source.path = &path;
  SlStream* file = slOpenFontSource(&rc, &source);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size(), 10);
  EXPECT_EQ(openDescriptors(), 1);  // kept open
  source.kind = kSlSourceCallerStream;
  source.stream = file;
  SlStream* adapter = slOpenFontSource(&rc, &source);
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->size(), 10);
  EXPECT_EQ(adapter->readDirect(0, 1, nullptr), kSlErrUnsupported);
  delete adapter;  // leaves the caller's stream alone
  EXPECT_EQ(file->size(), 10);
  source.kind = kSlSourceStream;
  // This kind hands back the caller's own pointer, so there is still one object to delete, unlike
  // the adapter above, which is deleted separately.
  EXPECT_EQ(slOpenFontSource(&rc, &source), file);
  delete file;
  source.kind = 5;
  EXPECT_EQ(slOpenFontSource(&rc, &source), nullptr);
  EXPECT_EQ(rc, kSlErrBadArgument);

  // Pull readers: across the 32768-byte growth steps, and the fault of an empty answer.
  Pieces none(0, 10);
  EXPECT_EQ(slPullToMemory(&rc, &none), nullptr);  // an empty answer, even at the end
  EXPECT_EQ(rc, kSlErrEndOfData);
  // 32768 fills one growth step exactly and 70001 needs a third. Pieces of 4999 do not divide a
  // step, so one of them straddles each border.
  for (int32_t total : {1, 32768, 70001}) {
    Pieces pieces(total, 4999);
    source.kind = kSlSourcePull;
    source.pullReader = &pieces;
    SlStream* s = slOpenFontSource(&rc, &source);
    ASSERT_NE(s, nullptr) << total;
    ASSERT_EQ(s->size(), total);
    {
      SlDataReader reader(s);  // gone before its stream
      std::vector<uint8_t> all(static_cast<size_t>(total));
      ASSERT_EQ(reader.read(total, all.data()), 0);
      for (int32_t i = 0; i < total; ++i) ASSERT_EQ(all[static_cast<size_t>(i)], byteAt(9, i));
    }
    delete s;
  }
  Pieces bad(100, 10, true);
  EXPECT_EQ(slPullToMemory(&rc, &bad), nullptr);
  EXPECT_EQ(rc, kSlErrEndOfData);
  Pieces exact(100, 30);
  uint8_t buffer[64];
  int32_t count;
  // Pieces of 30 cannot fill 64 bytes in one pull, so several are joined; the bytes left in the
  // reader are no error.
  EXPECT_EQ(slPullExactly(&exact, buffer, 64, &count), 0);
  EXPECT_EQ(count, 64);
  EXPECT_EQ(buffer[63], byteAt(9, 63));
  EXPECT_EQ(openDescriptors(), 0);
}

TEST_F(StreamTest, WholeFileReads) {
  SlResult rc;
  EXPECT_EQ(slReadFileToMemory(&rc, "/missing"), nullptr);
  EXPECT_EQ(rc, kSlErrNotFound);
  std::string path = makeFile(2, 5000);
  platform::deviceFileShortenNextRead(10);
  EXPECT_EQ(slReadFileToMemory(&rc, path.c_str()), nullptr);
  EXPECT_EQ(rc, kSlErrShortRead);
  // The armed fault was used up by the failed call, so the same file now reads whole.
  SlMemoryStream* s = slReadFileToMemory(&rc, path.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->size(), 5000);
  delete s;
  EXPECT_EQ(openDescriptors(), 0);
}

// A file of 2 GiB does not fit the 31-bit sizes of streams: 4, not a wrapped negative size.
TEST_F(StreamTest, FilesOfTwoGibibytesAreUnsupported) {
  std::string path = makeFile(5, 0);
  ASSERT_EQ(truncate((root_ + path).c_str(), int64_t{1} << 31), 0);  // sparse
  SlResult rc;
  SlFileStream* file = SlFileStream::open(&rc, path.c_str(), true);
  ASSERT_NE(file, nullptr);
  int32_t size = -1;
  // Opening works, since it does not need the size. The refused size is also written as 0,
  // replacing the -1.
  EXPECT_EQ(file->size(&size), kSlErrUnsupported);
  EXPECT_EQ(size, 0);
  delete file;
  EXPECT_EQ(slCreateFileStream(&rc, path.c_str(), 5000, true, nullptr), nullptr);
  EXPECT_EQ(rc, kSlErrUnsupported);
  EXPECT_EQ(slReadFileToMemory(&rc, path.c_str()), nullptr);
  EXPECT_EQ(rc, kSlErrUnsupported);
  SlFilePool* pool = slCreateFilePool(&rc);
  SlFileReader* pooled = pool->open(&rc, path.c_str());
  EXPECT_EQ(pooled->size(&size), kSlErrUnsupported);
  delete pooled;
  delete pool;
  EXPECT_EQ(openDescriptors(), 0);
}

TEST(SlMemoryStream, ChunksAreFoundInOrderAndEmptyChunksAreNotAdded) {
  static uint8_t data[40][10];
  for (int32_t chunks : {1, 3, 7, 8, 40}) {
    SlMemoryStream stream(false);
    for (int32_t i = 0; i < chunks; ++i) {
      ASSERT_EQ(stream.appendChunk(data[i], 10), 0);
      // An empty chunk would share its start with the next one and make the search by position
      // ambiguous; it is accepted but not stored.
      ASSERT_EQ(stream.appendChunk(data[i], 0), 0);
    }
    EXPECT_EQ(stream.chunkCount(), chunks);
    EXPECT_EQ(stream.appendChunk(nullptr, 5), kSlErrBadArgument);
    for (int32_t p = 0; p < chunks * 10; ++p) {
      SlResult rc;
      SlStreamChunk* c = stream.getChunk(&rc, p);
      ASSERT_NE(c, nullptr);
      // Rounds down to the chunk: position 27 belongs to chunk 2, which starts at 20. The arrays
      // are all zero, so the next check compares addresses, not contents.
      ASSERT_EQ(c->start, p / 10 * 10);
      ASSERT_EQ(c->data, data[p / 10]);
    }
    SlResult rc;
    EXPECT_EQ(stream.getChunk(&rc, chunks * 10), nullptr);
    EXPECT_EQ(rc, kSlErrPositionRange);
    // A reader crosses every chunk boundary.
    SlDataReader reader(&stream);
    std::vector<uint8_t> all(static_cast<size_t>(chunks) * 10);
    EXPECT_EQ(reader.read(chunks * 10, all.data()), 0);
  }
}

TEST(SlDataReader, LengthsFromFontDataAreCheckedBeforeAnyCopy) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 'a', 'b', 0xC3, 0xA9, ' ', '\t', 'z', 0xE2};
  SlDataReader reader(data, sizeof data);
  SlResult e;
  EXPECT_EQ(reader.readU32(&e), 0x12345678u);
  uint8_t out[16] = {};
  EXPECT_EQ(reader.read(-1, out), kSlErrPositionRange);
  // At position 4, adding this length would overflow 32 bits, so the check cannot rest on a plain
  // sum. The refused reads leave the position at 4.
  EXPECT_EQ(reader.read(0x7fffffff, out), kSlErrPositionRange);
  EXPECT_EQ(reader.position(), 4);
  // A refused compare also returns 0, the value for equal, so the result means something only
  // after the error has been checked.
  EXPECT_EQ(reader.compare(&e, "ab", -2), 0);
  EXPECT_EQ(e, kSlErrPositionRange);
  EXPECT_EQ(reader.compare(&e, "ab", 0x7ffffff0), 0);
  EXPECT_EQ(e, kSlErrPositionRange);
  EXPECT_LT(reader.compare(&e, "ac", 2), 0);
  EXPECT_EQ(reader.compare(&e, "ab", 2), 0);
  EXPECT_EQ(reader.peek(-1), nullptr);
  EXPECT_EQ(reader.peek(0x7fffffff), nullptr);
  EXPECT_NE(reader.peek(2), nullptr);
  EXPECT_EQ(reader.position(), 4);
  EXPECT_EQ(reader.skip(2), 0);
  // 0xC3 0xA9 decodes to (3 << 6) | 0x29, which is 0xE9, and takes two bytes.
  EXPECT_EQ(reader.readUtf8Char(&e), 0xE9);
  EXPECT_EQ(reader.position(), 8);
  // Skips the space and the tab and returns the character after them without consuming it, so the
  // position is 10, not 11.
  EXPECT_EQ(reader.skipSpace(&e), 'z');
  EXPECT_EQ(reader.position(), 10);
  EXPECT_EQ(reader.readChar(&e), 'z');
  // A sequence cut by the end of the data is the end of the data.
  EXPECT_EQ(reader.readUtf8Char(&e), 0);
  EXPECT_EQ(e, kSlErrPositionRange);
  EXPECT_EQ(reader.position(), 11);
  reader.setEncoding(9);
  ASSERT_EQ(reader.seek(0), 0);
  reader.readChar(&e);
  EXPECT_EQ(e, kSlErrBadArgument);
  reader.setEncoding(SlDataReader::kUtf16LittleEndian);
  // Bytes 0x12 0x34 with the low byte first give 0x3412. This also shows that the failed readChar
  // above did not move the position from 0.
  EXPECT_EQ(reader.readChar(&e), 0x3412);

  // A copy of a buffer reader reads its own inner stream and starts without a chunk.
  SlDataReader* original = new SlDataReader(data, sizeof data);
  original->readU8(&e);
  SlDataReader copy(*original);
  delete original;
  EXPECT_EQ(copy.position(), 1);
  // peek does not load anything: it answers null until a read has brought in a chunk, even though
  // the data is there.
  EXPECT_EQ(copy.peek(1), nullptr);
  EXPECT_EQ(copy.readU16(&e), 0x3456u);
  SlDataReader assigned(data, 2);
  assigned = copy;
  // The target was built over two bytes, yet it reads byte 3 after the assignment: it took over
  // the source's data along with its position.
  EXPECT_EQ(assigned.readU8(&e), 0x78u);
}

}  // namespace
