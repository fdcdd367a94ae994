// SlHbShaper on a Devanagari sentence (Noto Sans Devanagari at 16 px) beside HarfBuzz shaping
// the same sentence directly (hb_shape on a reused buffer and font). Ours is the whole road a
// stretch takes: the shaper made for the stretch, every item shaped through the HB_ contract and
// every cluster taken, the shaper destroyed.
//
// Items are runs of one script, so a sentence with spaces is several hb_shape calls; the
// second pair measures ours against HarfBuzz over the same items, the third the stage (one
// stretch per word) against the one-call sentence.
//
// The pairs run interleaved on wall-clock time; the ratio is our time / HarfBuzz's.
#include <benchmark/benchmark.h>
#include <hb-ft.h>
#include <hb.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/common/InterleavedPairs.h"
#include "src/harfbuzz/SlHbShaper.h"
#include "tools/sltext/FtShapingFont.h"

namespace {

constexpr int kRounds = 7;
const char* kFont = "/usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
// 33 characters.
const std::u16string kSentence =
    u"\u0939\u093F\u0928\u094D\u0926\u0940 \u092D\u093E\u0937\u093E \u092E\u0947\u0902 "
    u"\u0915\u094D\u0937\u0924\u094D\u0930\u093F\u092F \u0936\u094D\u0930\u0943\u0902"
    u"\u0916\u0932\u093E \u0939\u0948";

SlFtShapingFont* font() {
  static SlFtShapingFont* f = [] {
    SlResult e;
    return SlFtShapingFont::open(&e, kFont, 16);
  }();
  return f;
}

void Ours(benchmark::State& state) {
  SlFtShapingFont* f = font();
  const auto* b = reinterpret_cast<const uint16_t*>(kSentence.data());
  const uint16_t* end = b + kSentence.size();
  const SlShapingStretch stretch = {b, b, end, end};
  const SlShaperRun run = {b, end, b, end, 0, 0, nullptr, nullptr};
  SlShapingSize size;
  f->shapingSize(&size);
  for (auto _ : state) {
    SlResult e;
    SlHbShaper* shaper = SlHbShaper::create(&e, stretch, size, f->hbFont(), f);
    const uint16_t* p = b;
    SlGlyphCluster cluster;
    int32_t glyphs = 0;
    while (p < end && shaper->takeCluster(&p, run, &cluster, &e)) glyphs += cluster.count;
    benchmark::DoNotOptimize(glyphs);
    delete shaper;
  }
}

void HarfBuzz(benchmark::State& state) {
  static hb_font_t* hb = hb_ft_font_create_referenced(font()->ftFace());
  static hb_buffer_t* buffer = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(kSentence.data()),
                        static_cast<int>(kSentence.size()), 0, -1);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hb, buffer, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buffer));
  }
}

// The sentence through the OpenType stage, as the chain drives it: one stretch (and shaper) per
// word, the spaces left to the next stage (skipped here).
void Stage(benchmark::State& state) {
  SlFtShapingFont* f = font();
  const auto* b = reinterpret_cast<const uint16_t*>(kSentence.data());
  const uint16_t* end = b + kSentence.size();
  const SlShaperRun run = {b, end, b, end, 0, 0, nullptr, nullptr};
  SlOpenTypeStage stage(f);
  SlShapingRunCallback callback(&stage);
  for (auto _ : state) {
    void* token;
    callback.begin(&token);
    const uint16_t* p = b;
    SlGlyphCluster cluster;
    SlResult e;
    int32_t glyphs = 0;
    while (p < end) {
      if (stage.takeCluster(&p, run, &cluster, &e))
        glyphs += cluster.count;
      else
        ++p;
    }
    callback.end(token);
    benchmark::DoNotOptimize(glyphs);
  }
}

// HarfBuzz shaping the sentence item by item, at the item boundaries SlHbShaper cuts (one
// hb_shape call per run of one script): what the contract's itemising asks of HarfBuzz.
void HarfBuzzItems(benchmark::State& state) {
  static hb_font_t* hb = hb_ft_font_create_referenced(font()->ftFace());
  static hb_buffer_t* buffer = hb_buffer_create();
  static const std::vector<std::pair<uint32_t, uint32_t>> items = [] {
    std::vector<std::pair<uint32_t, uint32_t>> v;
    const auto* b = reinterpret_cast<const uint16_t*>(kSentence.data());
    const SlShapingStretch stretch = {b, b, b + kSentence.size(), b + kSentence.size()};
    SlShapingSize size;
    font()->shapingSize(&size);
    SlResult e;
    SlHbShaper* shaper = SlHbShaper::create(&e, stretch, size, font()->hbFont(), font());
    while (shaper->shapeNextItem() == kSlOk) v.push_back({shaper->itemStart(), shaper->itemEnd()});
    delete shaper;
    return v;
  }();
  for (auto _ : state) {
    unsigned glyphs = 0;
    for (const auto& item : items) {
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(kSentence.data()),
                          static_cast<int>(kSentence.size()), item.first,
                          static_cast<int>(item.second - item.first));
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(hb, buffer, nullptr, 0);
      glyphs += hb_buffer_get_length(buffer);
    }
    benchmark::DoNotOptimize(glyphs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int round = 0; round < kRounds; ++round) {
    benchmark::RegisterBenchmark("SlHbShaper", Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("hb_shape", HarfBuzz)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SlOpenTypeStage", Stage)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("hb_shape_items", HarfBuzzItems)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return benchpairs::runInterleaved(&argc, argv,
                                    {{"SlHbShaper", "hb_shape", benchpairs::Reading::kCost},
                                     {"SlHbShaper", "hb_shape_items", benchpairs::Reading::kCost},
                                     {"SlOpenTypeStage", "hb_shape", benchpairs::Reading::kCost}});
}
