// Shared helpers of the cbtf tests: the committed fixtures written by tools/fonts/cbtf_writer.py,
// their manifests (what the writer put in), and a face opened over a fixture's bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "src/fonts/SlStream.h"
#include "src/fonts/SlTextEngine.h"
#include "src/raster/SlCbtfFace.h"

namespace cbtftest {

inline const char* kFixtures[] = {"depth1",   "depth2",  "depth4",  "depth8",
                                  "depth16",  "depth24", "depth32", "palette8",
                                  "palette2", "strikes", "kerning", "banks"};

inline std::string fixturePath(const std::string& name, const char* suffix) {
  return std::string(QJ_SOURCE_DIR) + "/tests/src/fonts/data/cbtf/" + name + suffix;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

struct ExpectedGlyph {
  int32_t size = 0;
  int32_t code = 0;
  bool missing = false;
  int32_t left = 0, top = 0, advance = 0, width = 0, height = 0;
  bool packed = false;
  std::vector<uint32_t> pixels;
};

struct Manifest {
  int32_t bpp = 0;
  std::string family;
  std::vector<uint32_t> palette;
  std::vector<std::vector<int32_t>> strikes;  // eleven metric bytes each
  std::vector<ExpectedGlyph> glyphs;
  struct Kern {
    int32_t left, right, adjustment;
  };
  std::vector<Kern> kerning;
  std::vector<int32_t> codes() const {
    std::vector<int32_t> out;
    for (const ExpectedGlyph& g : glyphs) {
      if (g.size == glyphs[0].size) out.push_back(g.code);
    }
    return out;
  }
};

inline Manifest readManifest(const std::string& name) {
  Manifest m;
  std::ifstream in(fixturePath(name, ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind == "font") {
      // font <family words...> bpp N strikes N palette N
      std::string word;
      std::string family;
      while (s >> word && word != "bpp") family += (family.empty() ? "" : " ") + word;
      m.family = family;
      s >> m.bpp;
    } else if (kind == "palette") {
      std::string c;
      while (s >> c) m.palette.push_back(static_cast<uint32_t>(std::stoul(c, nullptr, 16)));
    } else if (kind == "strike") {
      std::vector<int32_t> v(11);
      for (int32_t& x : v) s >> x;
      m.strikes.push_back(v);
    } else if (kind == "missing" || kind == "glyph") {
      ExpectedGlyph g;
      std::string code;
      s >> g.size >> code;
      g.code = static_cast<int32_t>(std::stoul(code, nullptr, 16));
      g.missing = kind == "missing";
      if (!g.missing) {
        int32_t packed;
        s >> g.left >> g.top >> g.advance >> g.width >> g.height >> packed;
        g.packed = packed != 0;
        std::string p;
        while (s >> p) g.pixels.push_back(static_cast<uint32_t>(std::stoul(p, nullptr, 16)));
      }
      m.glyphs.push_back(g);
    } else if (kind == "kern") {
      std::string a, b;
      int32_t adj;
      s >> a >> b >> adj;
      m.kerning.push_back({static_cast<int32_t>(std::stoul(a, nullptr, 16)),
                           static_cast<int32_t>(std::stoul(b, nullptr, 16)), adj});
    }
  }
  return m;
}

// A face over a copy of `bytes` (the stream and the copy live as long as the holder).
class OpenFace {
 public:
  // `chunk` > 0 splits the data into chunks of that many bytes, so that records, bitmaps and
  // tables cross chunk boundaries.
  explicit OpenFace(const std::vector<uint8_t>& bytes, int32_t chunk = 0) : bytes_(bytes) {
    SlResult rc;
    if (chunk > 0) {
      auto* stream = new SlMemoryStream(false);
      stream_.reset(stream);
      const int32_t n = static_cast<int32_t>(bytes_.size());
      for (int32_t at = 0; at < n; at += chunk) {
        rc = stream->appendChunk(bytes_.data() + at, std::min(chunk, n - at));
        if (rc != kSlOk) {
          error = rc;
          return;
        }
      }
    } else {
      stream_.reset(
          slCreateMemoryStream(&rc, bytes_.data(), static_cast<int32_t>(bytes_.size()), false));
      if (stream_ == nullptr) {
        error = rc;
        return;
      }
    }
    face.reset(readCbtfFace(&error, &engine, stream_.get()));
  }
  // Applies a request of `size` pixels with the instance flags and the style's weight byte.
  SlResult apply(int32_t size, uint32_t renderFlags = 0, uint32_t weight = 0) {
    SlFontDescription request;
    request.style = face->description().style;
    if (weight != 0) request.style = (request.style & ~0xffu) | weight;
    request.family.assign(face->description().family);
    request.instance.size = size;
    request.instance.renderFlags = renderFlags;
    return face->setInstance(&engine, request, nextInstance_++);
  }

  SlTextEngine engine;
  SlResult error = 0;

 private:
  std::vector<uint8_t> bytes_;
  std::unique_ptr<SlStream> stream_;
  uint32_t nextInstance_ = 1;

 public:
  std::unique_ptr<SlCbtfFace> face;  // declared last: it goes before its stream
};

// Big-endian helpers over a fixture's bytes.
inline uint32_t be16(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 8) | b[at + 1];
}
inline uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}
// The offset of section `index` from the directory, or 0 when absent.
inline uint32_t sectionOffset(const std::vector<uint8_t>& b, uint32_t index) {
  const uint32_t dir = be16(b, 4);
  const uint32_t n = be16(b, dir);
  for (uint32_t i = 0; i < n; ++i) {
    if (be16(b, dir + 2 + 6 * i) == index) return be32(b, dir + 4 + 6 * i);
  }
  return 0;
}

}  // namespace cbtftest
