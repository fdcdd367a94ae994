// Arbitrary UTF-16 text through a shaping chain of every stage, with case change and
// reordering: every cluster holds 1..12 code points, every take consumes at least one unit,
// the takes cover the range exactly, and no stage reads outside the run's text (the text is
// its own allocation, so any read outside it is an address-sanitizer report).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/text/SlShaper.h"

namespace {

// Units mostly from the scripts the stages know, so that the fuzzer reaches their rules.
uint16_t unitFrom(uint8_t kind, uint8_t low) {
  static const uint16_t bases[] = {0x0000, 0x0300, 0x0600, 0x0640, 0x05A0, 0x05D0, 0x0E00, 0x0E30,
                                   0x3040, 0x30A0, 0x00C0, 0xFE70, 0xFEF0, 0xD800, 0xDC00, 0x0100};
  const uint16_t base = bases[kind & 15];
  if (kind >= 0xF0) return static_cast<uint16_t>((kind << 8) | low);
  return static_cast<uint16_t>(base + (low & 0x7F));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t mask = data[0] & 1 ? 0xFFFFFFFFu : (uint32_t(data[0]) << 24 | data[0] << 2);
  const int32_t caseMode = data[1] % 6;  // 5 is no mode of changeCase: nothing happens
  const bool reorder = data[1] & 0x80;
  const uint32_t flags = data[2] & 1;
  const size_t count = (size - 4) / 2;
  std::unique_ptr<uint16_t[]> text(new uint16_t[count == 0 ? 1 : count]);
  for (size_t i = 0; i < count; ++i) text[i] = unitFrom(data[4 + 2 * i], data[5 + 2 * i]);
  size_t rangeBegin = count == 0 ? 0 : data[3] % (count + 1);
  size_t rangeEnd = count == 0 ? 0 : rangeBegin + (data[2] >> 1) % (count + 1 - rangeBegin);
  // Markers inside a surrogate pair are refused; move them off.
  auto split = [&](size_t at) {
    return at > 0 && at < count && text[at - 1] >= 0xD800 && text[at - 1] <= 0xDBFF &&
           text[at] >= 0xDC00 && text[at] <= 0xDFFF;
  };
  if (split(rangeBegin)) --rangeBegin;
  if (split(rangeEnd)) ++rangeEnd;

  SlResult error = 0;
  std::unique_ptr<SlShaperChain> chain(slCreateShaperChain(&error, mask));
  if (!chain) return 0;  // out of memory
  const SlShaperRunRequest request{text.get(),
                                   text.get() + count,
                                   text.get() + rangeBegin,
                                   text.get() + rangeEnd,
                                   flags,
                                   caseMode,
                                   nullptr};
  // Only memory may fail (long inputs outgrow the context's budget).
  if (const SlResult begun = chain->beginRun(request, reorder); begun != kSlOk) {
    if (begun == kSlErrNoMemory) return 0;
    abort();
  }
  const SlShaperRun& run = chain->run();
  const int64_t length = run.rangeEnd - run.rangeBegin;
  int64_t total = 0;
  int32_t consumed = 0, alternatives = 0;
  for (int64_t steps = 0;; ++steps) {
    if (steps > length) abort();
    if (!chain->nextCluster(&consumed, &alternatives, &error)) break;
    if (consumed < 1) abort();
    const SlGlyphCluster& cluster = chain->cluster();
    if (cluster.count < 1 || cluster.count > kSlClusterMax) abort();
    if (alternatives < 0 || alternatives > kSlClusterMax) abort();
    total += consumed;
  }
  if (error != kSlOk) abort();
  // The last cluster may run past the range end (marks after it), never past the text.
  if (total < length || chain->position() > run.textEnd - run.textBegin) abort();
  return 0;
}
