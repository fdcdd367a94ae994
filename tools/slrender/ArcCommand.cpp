// slrender arc: appends an arc to an empty path and prints the points appended, one
// "x y tag" line each (26.6; tag 0 on the curve, 2 cubic control).
//
//   slrender arc CX,CY SX,SY EX,EY [--no-start]      centre, start and end in 26.6 units
#include <cstdio>
#include <vector>

#include "src/raster/SlEngineRaster.h"
#include "tools/slrender/Slrender.h"

int slrArcCommand(int argc, char** argv) {
  SlrOptions options(argc, argv);
  std::vector<double> c, s, e;
  if (options.positional().size() != 3 || !slrNumbers(options.positional()[0], 2, &c) ||
      !slrNumbers(options.positional()[1], 2, &s) || !slrNumbers(options.positional()[2], 2, &e)) {
    std::fprintf(stderr, "usage: slrender arc CX,CY SX,SY EX,EY [--no-start]   (26.6 units)\n");
    return 2;
  }
  auto point = [](const std::vector<double>& v) {
    return SlPoint{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1])};
  };
  SlPointPath path;
  const SlResult r =
      slAppendArc(&path, point(c), point(s), point(e), !options.has("no-start"), true);
  if (r != kSlOk) {
    std::fprintf(stderr, "slrender arc: error %d\n", r);
    return 1;
  }
  for (int32_t i = 0; i < path.pointCount(); ++i)
    std::printf("%d %d %d\n", path.points()[i].x, path.points()[i].y, path.points()[i].tag);
  return 0;
}
