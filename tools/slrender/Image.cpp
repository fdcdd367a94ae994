// PNG input and output through libpng, raw output, options and image comparison.
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/slrender/Slrender.h"

// Whatever the file's own colour type, the image ends up as 8-bit RGBA with rows packed tightly,
// which is why callers can index it with 4 bytes a pixel.
bool slrReadPng(const std::string& path, SlrImage* image) {
  png_image png;
  // libpng's simplified API requires a zeroed structure with the version set before the first
  // call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    std::fprintf(stderr, "slrender: %s: %s\n", path.c_str(), png.message);
    return false;
  }
  // The format must be set between the two read calls: it selects the conversion, and
  // PNG_IMAGE_SIZE depends on it for the buffer size.
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int32_t>(png.width);
  image->height = static_cast<int32_t>(png.height);
  image->channels = 4;
  image->data.assign(PNG_IMAGE_SIZE(png), 0);
  if (!png_image_finish_read(&png, nullptr, image->data.data(), 0, nullptr)) {
    std::fprintf(stderr, "slrender: %s: %s\n", path.c_str(), png.message);
    png_image_free(&png);
    return false;
  }
  return true;
}

bool slrWritePng(const std::string& path, const SlrImage& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  // One channel is written as grey and any other count as RGBA, so data must hold width * height *
  // 1 or * 4 bytes to match.
  png.format = image.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.data.data(), 0, nullptr)) {
    std::fprintf(stderr, "slrender: %s: %s\n", path.c_str(), png.message);
    return false;
  }
  return true;
}

bool slrWriteRaw(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(path.c_str());
    return false;
  }
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first in the test so that the file is closed even after a short write. Its own
  // result counts because buffered bytes may only reach the disk then.
  if (std::fclose(f) != 0 || !ok) {
    std::perror(path.c_str());
    return false;
  }
  return true;
}

// Parsing starts at argv[0], so the caller passes only the arguments meant for the command. Order
// and duplicates are kept in options_.
SlrOptions::SlrOptions(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::string v;
      // The next argument becomes the value unless it starts with two dashes. "--embolden -1,2"
      // therefore takes "-1,2", while "--pack --flip" gives two options with empty values.
      if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) v = argv[++i];
      options_.emplace_back(a.substr(2), v);
    } else {
      positional_.push_back(a);
    }
  }
}

bool SlrOptions::has(const char* name) const {
  for (const auto& o : options_) {
    if (o.first == name) return true;
  }
  return false;
}

// When an option is repeated, the first occurrence wins.
std::string SlrOptions::value(const char* name, const std::string& fallback) const {
  for (const auto& o : options_) {
    if (o.first == name) return o.second;
  }
  return fallback;
}

int64_t SlrOptions::number(const char* name, int64_t fallback) const {
  const std::string v = value(name);
  // Base 0 lets the text choose: "0x10" is 16, "010" is octal 8 and "10" is 10. An option given
  // without a value counts as absent.
  return v.empty() ? fallback : std::strtoll(v.c_str(), nullptr, 0);
}

// Returns the largest difference of any channel, 0 for identical images, and prints at most
// `limit` differing pixels. Pixels beyond the limit still count in the maximum and the mean.
int32_t slrCompare(const SlrImage& ours, const SlrImage& reference, int32_t limit) {
  if (ours.width != reference.width || ours.height != reference.height ||
      ours.channels != reference.channels) {
    std::printf("size differs: %dx%dx%d vs %dx%dx%d\n", ours.width, ours.height, ours.channels,
                reference.width, reference.height, reference.channels);
    // Two bytes differ by at most 255, so 256 cannot be mistaken for a measured difference.
    return 256;
  }
  int32_t largest = 0;
  int64_t sum = 0;
  int32_t listed = 0;
  const int32_t n = ours.channels;
  for (int32_t y = 0; y < ours.height; ++y) {
    for (int32_t x = 0; x < ours.width; ++x) {
      const size_t at = (static_cast<size_t>(y) * ours.width + x) * n;
      int32_t pixel = 0;
      for (int32_t c = 0; c < n; ++c) {
        const int32_t d = std::abs(ours.data[at + c] - reference.data[at + c]);
        sum += d;
        if (d > pixel) pixel = d;
      }
      if (pixel > largest) largest = pixel;
      if (pixel != 0 && listed < limit) {
        ++listed;
        std::printf("differs at %d,%d:", x, y);
        for (int32_t c = 0; c < n; ++c)
          std::printf(" %3d/%3d", ours.data[at + c], reference.data[at + c]);
        std::printf("\n");
      }
    }
  }
  // The mean is taken over channels, not pixels: one channel off by 8 in a 2x2 RGBA image gives 8
  // / 16 = 0.5. An empty image has no samples and reports 0 instead of dividing by zero.
  const double samples = static_cast<double>(ours.width) * ours.height * n;
  std::printf("max difference %d, mean difference %.4f\n", largest,
              samples > 0 ? static_cast<double>(sum) / samples : 0.0);
  return largest;
}
