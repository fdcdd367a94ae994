// Shared pieces of the slrender commands: images in memory, PNG and raw output, option parsing.
// Single-threaded tool; every function reports failures on stderr and returns false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#define SLRENDER_COMMAND(name, function, summary) int function(int argc, char** argv);
#include "tools/slrender/Commands.def"
#undef SLRENDER_COMMAND

// 8-bit channels, rows without padding: 1 channel (grey or coverage) or 4 (R, G, B, A).
struct SlrImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 4;
  std::vector<uint8_t> data;
};

bool slrReadPng(const std::string& path, SlrImage* image);
bool slrWritePng(const std::string& path, const SlrImage& image);
bool slrWriteRaw(const std::string& path, const void* data, size_t size);

// "--name value" and "--flag" options after the positional arguments.
class SlrOptions {
 public:
  SlrOptions(int argc, char** argv);
  bool has(const char* name) const;
  std::string value(const char* name, const std::string& fallback = "") const;
  int64_t number(const char* name, int64_t fallback) const;
  const std::vector<std::string>& positional() const { return positional_; }
  // Every "--name value" in command-line order.
  const std::vector<std::pair<std::string, std::string>>& all() const { return options_; }

 private:
  std::vector<std::pair<std::string, std::string>> options_;
  std::vector<std::string> positional_;
};

struct SlBitmap;

// A PNG's pixels as a bitmap of `format` (slDestroyBitmap frees it), or null. Mask formats take
// the coverage 255 - grey, weighted by the PNG's alpha; colour formats take the colours.
SlBitmap* slrBitmapFromImage(const SlrImage& image, uint32_t format);
// A bitmap decoded through the pixel reader: masks as one grey channel of coverage, colour
// formats as R, G, B, A.
SlrImage slrImageFromBitmap(const SlBitmap& bitmap);
// "a,b,c" into numbers (0x prefixes allowed); false unless exactly `count` were given.
bool slrNumbers(const std::string& text, size_t count, std::vector<double>* out);

// Prints the largest and mean absolute difference per channel and lists up to `limit`
// differing pixels; returns the largest difference.
int32_t slrCompare(const SlrImage& ours, const SlrImage& reference, int32_t limit);
