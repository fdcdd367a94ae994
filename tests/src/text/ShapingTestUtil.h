// Helpers of the shaping tests: run a text through a chain and collect its clusters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/text/SlShaper.h"

// Drives a shaper chain over UTF-16 text and keeps a copy of each cluster for tests to compare.
// shapeWith() begins a run, then pulls clusters until the chain stops, reporting errors
// separately; shape() wraps it for whole strings, and flatten() joins the main code points. The
// alternative vectors stay empty when the chain reports no alternative.
struct ShapedCluster {
  std::vector<uint32_t> codePoints;
  std::vector<SlMarkPlacement> placements;
  std::vector<uint32_t> alternative;
  std::vector<SlMarkPlacement> alternativePlacements;
  int32_t consumed = 0;
};

inline std::vector<uint16_t> units(const std::u16string& text) {
  return std::vector<uint16_t>(text.begin(), text.end());
}

// Shapes [textBegin + rangeBegin, textBegin + rangeEnd) of `text` read inside
// [textFrom, textTo) (whole text by default).
inline std::vector<ShapedCluster> shapeWith(SlShaperChain* chain, const std::vector<uint16_t>& text,
                                            SlResult* error, bool reorder = false,
                                            uint32_t flags = 0, int32_t caseMode = 0,
                                            int32_t textFrom = 0, int32_t textTo = -1,
                                            SlShaperRunCallback* callback = nullptr) {
  if (textTo < 0) textTo = static_cast<int32_t>(text.size());
  const uint16_t* base = text.data();
  static const uint16_t empty = 0;
  // An empty vector may have null data, so an empty run still gets a real address, with begin
  // equal to end.
  if (base == nullptr) base = &empty;
  SlShaperRunRequest request{base + textFrom, base + textTo, base + textFrom, base + textTo,
                             flags,           caseMode,      callback};
  std::vector<ShapedCluster> out;
  *error = chain->beginRun(request, reorder);
  if (*error != kSlOk) return out;
  int32_t consumed = 0, alternativeCount = 0;
  // The bound ends the loop if a chain never finishes; output is then cut at 10000 clusters with
  // no error set here. An error from nextCluster leaves the earlier clusters in the result.
  for (int guard = 0; guard < 10000; ++guard) {
    if (!chain->nextCluster(&consumed, &alternativeCount, error)) break;
    ShapedCluster c;
    const SlGlyphCluster& g = chain->cluster();
    c.codePoints.assign(g.codePoints, g.codePoints + g.count);
    c.placements.assign(g.placements, g.placements + g.count);
    if (alternativeCount > 0) {
      const SlGlyphCluster& a = chain->alternativeCluster();
      c.alternative.assign(a.codePoints, a.codePoints + a.count);
      c.alternativePlacements.assign(a.placements, a.placements + a.count);
    }
    c.consumed = consumed;
    out.push_back(c);
  }
  return out;
}

inline std::vector<ShapedCluster> shape(SlShaperChain* chain, const std::u16string& text,
                                        bool reorder = false, uint32_t flags = 0) {
  SlResult error = kSlOk;
  std::vector<ShapedCluster> out = shapeWith(chain, units(text), &error, reorder, flags);
  // Partial output is dropped, so a failed run and one without clusters both return an empty
  // vector; use shapeWith() to tell them apart.
  if (error != kSlOk) out.clear();
  return out;
}

// Every cluster's code points, in order.
inline std::vector<uint32_t> flatten(const std::vector<ShapedCluster>& clusters) {
  // Alternatives are left out: clusters {A, B} and {C} give A, B, C.
  std::vector<uint32_t> out;
  for (const ShapedCluster& c : clusters)
    out.insert(out.end(), c.codePoints.begin(), c.codePoints.end());
  return out;
}
