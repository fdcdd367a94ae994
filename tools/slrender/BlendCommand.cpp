// slrender blend: draws a mask onto a target format, optionally against pixman.
#include <cstdio>

#include "tools/slrender/Slrender.h"

int slrBlendCommand(int argc, char** argv) {
  std::fprintf(stderr, "slrender blend: not built yet\n");
  return 2;
}
