// slrender bitmap: loads a PNG into a bitmap format and packs, flips, emboldens or transforms it.
#include <cstdio>

#include "tools/slrender/Slrender.h"

int slrBitmapCommand(int argc, char** argv) {
  std::fprintf(stderr, "slrender bitmap: not built yet\n");
  return 2;
}
