// Data reads through the library's streams against raw loads and pread, and face selection over
// 363 scripted faces against fontconfig's match over the installed fonts.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/fonts/SlDataReader.h"
#include "src/fonts/SlFontManager.h"
#include "src/fonts/SlStream.h"
#include "tools/sltext/ScriptedFontProvider.h"

namespace {

// Compares three ways of reading 32-bit words through SlDataReader with direct reads of the same
// font file, and the font manager's face selection with fontconfig's match. The read benchmarks
// add the words into a sum that is handed to DoNotOptimize, so the loads cannot be dropped. Font
// bytes and random offsets are built on first use and shared by later runs. main gives the four
// pairs to interleavePairs and passes the pairs it returns to runInterleaved.
const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

const std::vector<uint8_t>& fontBytes() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b;
    FILE* f = fopen(kFont, "rb");
    int c;
    while (f != nullptr && (c = fgetc(f)) != EOF) b.push_back(static_cast<uint8_t>(c));
    if (f != nullptr) fclose(f);
    return b;
  }();
  return bytes;
}

const std::vector<int32_t>& randomOffsets() {
  static std::vector<int32_t> offsets = [] {
    std::vector<int32_t> o;
    // The fixed seed and the static vector give both cached readers the same offsets in the same
    // order.
    std::mt19937 random(3);
    int32_t size = static_cast<int32_t>(fontBytes().size());
    // The modulus keeps a 4-byte read inside the file: for 100 bytes the largest offset is 95,
    // which reads bytes 95 to 98. The file must be longer than 4 bytes.
    for (int i = 0; i < 4096; ++i) o.push_back(static_cast<int32_t>(random() % (size - 4)));
    return o;
  }();
  return offsets;
}

void MemoryReadU32Ours(benchmark::State& state) {
  const auto& b = fontBytes();
  SlResult rc;
  SlMemoryStream* stream =
      slCreateMemoryStream(&rc, b.data(), static_cast<int32_t>(b.size()), false);
  SlDataReader reader(stream);
  // Whole words only; up to three bytes at the end of the file are left unread.
  int32_t words = static_cast<int32_t>(b.size() / 4);
  for (auto _ : state) {
    // Each iteration leaves the reader at the end of the last word, so it has to be rewound.
    reader.seek(0);
    uint32_t sum = 0;
    SlResult e;
    for (int32_t i = 0; i < words; ++i) sum += reader.readU32(&e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * words);
  delete stream;
}

void MemoryReadU32Raw(benchmark::State& state) {
  const auto& b = fontBytes();
  int32_t words = static_cast<int32_t>(b.size() / 4);
  for (auto _ : state) {
    uint32_t sum = 0;
    const uint8_t* p = b.data();
    for (int32_t i = 0; i < words; ++i, p += 4) {
      // Assembles the word with the first byte highest: 00 01 00 00 gives 65536. Widening to
      // uint32_t before the shift keeps a byte of 0x80 or more from overflowing a signed int.
      sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * words);
}

void CachedReadU32Ours(benchmark::State& state) {
  SlResult rc;
  SlStream* stream = slCreateFileStream(&rc, kFont, 81920, true, nullptr);
  SlDataReader reader(stream);
  const auto& offsets = randomOffsets();
  for (auto _ : state) {
    uint32_t sum = 0;
    SlResult e;
    for (int32_t o : offsets) {
      reader.seek(o);
      sum += reader.readU32(&e);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(offsets.size()));
  delete stream;
}

void CachedReadU32Pread(benchmark::State& state) {
  int fd = open(kFont, O_RDONLY | O_CLOEXEC);
  const auto& offsets = randomOffsets();
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t o : offsets) {
      uint8_t p[4];
      // One system call per word at an explicit offset, so no seek is needed; a short or failed
      // read adds nothing to the sum.
      if (pread(fd, p, 4, o) == 4) {
        sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(offsets.size()));
  close(fd);
}

void CachedSequentialOurs(benchmark::State& state) {
  SlResult rc;
  SlStream* stream = slCreateFileStream(&rc, kFont, 81920, true, nullptr);
  SlDataReader reader(stream);
  for (auto _ : state) {
    reader.seek(0);
    uint32_t sum = 0;
    SlResult e;
    // 16384 words are the first 65536 bytes of the file, the same span that the pread version
    // covers with its offsets i * 4.
    for (int32_t i = 0; i < 16384; ++i) sum += reader.readU32(&e);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16384);
  delete stream;
}

void CachedSequentialPread(benchmark::State& state) {
  int fd = open(kFont, O_RDONLY | O_CLOEXEC);
  for (auto _ : state) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < 16384; ++i) {
      uint8_t p[4];
      if (pread(fd, p, 4, i * 4) == 4) {
        sum += (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 16384);
  close(fd);
}

// 121 families of three styles each, covering different scripts.
std::string scriptedFaces() {
  // The text starts with the magic line, followed by one line per face.
  std::string text = std::string(kSlScriptedMagic) + "\n";
  const char* ranges[] = {"20-7e,a0-17f",    "20-7e,370-3ff", "20-7e,400-4ff",
                          "20-7e,4e00-9fff", "20-7e,e00-e7f", "20-7e,600-6ff"};
  const char* styles[] = {"0x40", "0x80", "0x140"};
  for (int f = 0; f < 121; ++f) {
    for (int s = 0; s < 3; ++s) {
      char line[200];
      // Ranges repeat every six families and flags every four. Family 060, for example, gets
      // ranges[0] and flags 0, since 60 divides by both 6 and 4.
      snprintf(line, sizeof line, "face family=Family %03d; style=%s; ranges=%s; flags=%d\n", f,
               styles[s], ranges[f % 6], f % 4 == 0 ? 0 : 1);
      text += line;
    }
  }
  return text;
}

void SelectFaceOurs(benchmark::State& state) {
  SlResult rc;
  SlFontManager* manager = SlFontManager::create(&rc);
  SlTextEngine engine;
  engine.fontManager = manager;
  manager->addProvider(new SlScriptedFontProvider(), nullptr);
  std::string faces = scriptedFaces();
  SlFontSource source{};
  source.kind = kSlSourceMemory;
  source.data = reinterpret_cast<const uint8_t*>(faces.data());
  source.size = static_cast<int32_t>(faces.size());
  source.copy = 1;
  manager->addFont(&engine, &source, nullptr, nullptr, false, 0, 0, 0);
  SlFontDescription request;
  // Names one of the scripted families in different letter case; 0x80 is the style of that
  // family's second face.
  request.family.assignAscii("family 060");
  request.style = 0x80;
  request.instance.size = 14;
  for (auto _ : state) benchmark::DoNotOptimize(manager->selectFace(&engine, request, 0, 0));
  state.SetLabel(std::to_string(manager->font(0)->faceCount()) + " faces");
  delete manager;
}

void SelectFaceFontconfig(benchmark::State& state) {
  FcInit();
  FcConfig* config = FcConfigGetCurrent();
  FcPattern* pattern =
      FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:bold:pixelsize=14"));
  // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
  // first and then the defaults. They run once here, so the loop times matching alone.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  // Used only for the face count in the label. The set belongs to the configuration and is not
  // destroyed here.
  FcFontSet* all = FcConfigGetFonts(config, FcSetSystem);
  for (auto _ : state) {
    FcResult result;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    benchmark::DoNotOptimize(match);
    // Each match is a new pattern owned by the caller; without this the loop would leak one per
    // iteration.
    FcPatternDestroy(match);
  }
  state.SetLabel(std::to_string(all != nullptr ? all->nfont : 0) + " faces");
  FcPatternDestroy(pattern);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<benchpairs::Pair> pairs = benchpairs::interleavePairs(
      3,
      {{"ReadU32Memory/ours", "ReadU32Memory/raw", MemoryReadU32Ours, MemoryReadU32Raw},
       {"ReadU32Cached/ours", "ReadU32Cached/pread", CachedReadU32Ours, CachedReadU32Pread},
       {"ReadU32CachedSequential/ours", "ReadU32CachedSequential/pread", CachedSequentialOurs,
        CachedSequentialPread},
       {"SelectFace/ours", "SelectFace/FcFontMatch", SelectFaceOurs, SelectFaceFontconfig}},
      benchpairs::Reading::kCost);
  return benchpairs::runInterleaved(&argc, argv, pairs);
}
