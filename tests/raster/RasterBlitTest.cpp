#include <gtest/gtest.h>
#include "raster/RasterBlit.h"
#include "raster/RasterOps.h"
TEST(Stub, Builds) {}
