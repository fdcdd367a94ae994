// Shared pieces of the engine tests: the installed fonts and adding them to an engine.
#pragma once

#include <gtest/gtest.h>

#include "src/engine/SlTextEngine.h"
#include "src/fonts/SlStream.h"

inline constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kZenHei = "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc";

// Read through a windowed stream: the CJK collection is larger than the library's heap.
inline SlFontFile* addFontFile(SlTextEngine* engine, const char* path) {
  engine->fontManager->setWholeFile(false);
  SlUtf16String name;
  name.assignAscii(path);
  SlFontSource source = {};
  source.kind = kSlSourcePath;
  source.path = &name;
  SlFontFile* file = nullptr;
  EXPECT_EQ(engine->addFont(&source, &file, nullptr, false, 0, 0, 0), kSlOk) << path;
  return file;
}

inline SlFontDescription familyRequest(const char* family, int32_t size) {
  SlFontDescription d;
  d.family.assignAscii(family);
  d.instance.size = size;
  return d;
}
