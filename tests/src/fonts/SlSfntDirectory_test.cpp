// SlDataReader over a cached file stream with the 5000-byte window of path sources reads every
// table record of real font files as fontTools reports them (SFNT_DIRECTORY_FILE, written at
// build time by sfnt_directory.py).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "src/base/SlContext.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlStream.h"

namespace {

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
};

using Key = std::tuple<int, int, uint32_t>;               // file, font, tag
using Record = std::tuple<uint32_t, uint32_t, uint32_t>;  // checksum, offset, length

std::map<Key, Record> expected() {
  std::map<Key, Record> out;
  std::ifstream in(SFNT_DIRECTORY_FILE);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    int file, font;
    std::string tag;
    uint32_t checksum, offset, length;
    if (f >> file >> font >> tag >> checksum >> offset >> length) {
      out[{file, font, static_cast<uint32_t>(std::stoul(tag, nullptr, 16))}] = {checksum, offset,
                                                                                length};
    }
  }
  return out;
}

SlResult readDirectory(SlDataReader& reader, int file, int font, uint32_t start,
                       std::map<Key, Record>* out) {
  SlResult e = reader.seek(static_cast<int32_t>(start));
  if (e != 0) return e;
  reader.readU32(&e);
  uint32_t tables = reader.readU16(&e);
  if (e != 0) return e;
  if (reader.skip(6) != 0) return kSlErrPositionRange;
  for (uint32_t i = 0; i < tables; ++i) {
    uint32_t tag = reader.readU32(&e);
    uint32_t checksum = reader.readU32(&e);
    uint32_t offset = reader.readU32(&e);
    uint32_t length = reader.readU32(&e);
    if (e != 0) return e;
    (*out)[{file, font, tag}] = {checksum, offset, length};
  }
  return 0;
}

TEST(SlSfntDirectory, EveryTableRecordMatchesFontTools) {
  unsetenv("DEVICE_ROOT");
  std::map<Key, Record> want = expected();
  ASSERT_GT(want.size(), 40u);
  std::map<Key, Record> got;
  for (int file = 0; file < 2; ++file) {
    SlResult rc;
    SlStream* stream = slCreateFileStream(&rc, kFonts[file], kSlPathSourceWindow, true, nullptr);
    ASSERT_NE(stream, nullptr) << kFonts[file];
    {
      SlDataReader reader(stream);
      SlResult e;
      uint32_t tag = reader.readU32(&e);
      ASSERT_EQ(e, 0);
      if (tag == 0x74746366) {  // 'ttcf'
        reader.readU32(&e);
        uint32_t fonts = reader.readU32(&e);
        ASSERT_EQ(e, 0);
        for (uint32_t k = 0; k < fonts; ++k) {
          ASSERT_EQ(reader.seek(static_cast<int32_t>(12 + 4 * k)), 0);
          uint32_t offset = reader.readU32(&e);
          SlDataReader table(reader);  // each face read through a copy
          ASSERT_EQ(readDirectory(table, file, static_cast<int>(k), offset, &got), 0);
        }
      } else {
        ASSERT_EQ(readDirectory(reader, file, 0, 0, &got), 0);
      }
      // Every table's last byte lies inside the file.
      for (const auto& entry : got) {
        if (std::get<0>(entry.first) != file) continue;
        uint32_t end = std::get<1>(entry.second) + std::get<2>(entry.second);
        ASSERT_EQ(reader.seek(static_cast<int32_t>(end) - 1), 0);
        reader.readU8(&e);
        EXPECT_EQ(e, 0);
      }
      const auto& cache = static_cast<SlCachedFileStream*>(stream)->cache();
      EXPECT_LE(cache.bytesInUse(), 2 * SlCachedFileStream::kPageCharge);
    }
    delete stream;
  }
  EXPECT_EQ(got, want);
}

// The collection is larger than the context's budget: a whole-file read is refused for memory,
// while the cached stream above reads it in pages.
TEST(SlSfntDirectory, WholeFileReadOfALargeFontRunsOutOfMemory) {
  unsetenv("DEVICE_ROOT");
  SlResult rc;
  SlMemoryStream* s = slReadFileToMemory(&rc, kFonts[1]);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(rc, kSlErrNoMemory);
  delete s;
  s = slReadFileToMemory(&rc, kFonts[0]);
  ASSERT_NE(s, nullptr);
  EXPECT_GT(s->size(), 700000);
  delete s;
}

}  // namespace
