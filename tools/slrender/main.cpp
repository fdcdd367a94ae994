// slrender: renders through the raster layer for inspection and comparison with oracle
// libraries. `slrender <command> [arguments]`; without a command it lists them.
#include <cstdio>
#include <cstring>

#include "tools/slrender/Slrender.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int argc, char** argv);
  const char* summary;
};

const Command kCommands[] = {
#define SLRENDER_COMMAND(name, function, summary) {name, function, summary},
#include "tools/slrender/Commands.def"
#undef SLRENDER_COMMAND
};

int usage() {
  std::fprintf(stderr, "usage: slrender <command> [arguments]\n");
  for (const Command& c : kCommands) std::fprintf(stderr, "  %-8s %s\n", c.name, c.summary);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(argc - 2, argv + 2);
  }
  std::fprintf(stderr, "slrender: unknown command %s\n", argv[1]);
  return usage();
}
