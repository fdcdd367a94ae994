// The device's display services: the default display id and the display descriptor.
//
// On the device these are OS calls. On a host they answer from one scripted record: display 0,
// 480 x 272 at 72 dots per inch, until a test changes the script. Every call is counted so that a
// test can see how often the layer asked. Thread-safe (one internal mutex).
#pragma once

#include <cstdint>

namespace platform {

// The descriptor the display services give for a display. The EGL layer reads the width, the
// height and the two resolution values.
struct DisplayInfo {
  uint16_t width;
  uint16_t height;
  uint32_t xResolution;
  uint32_t yResolution;
};

// `which` is -1 for "the default display". Answers the native display id (0..254), or -1 when
// the device has no such display.
int32_t osGetDefaultDisplay(int32_t which);

// Fills `out` for display `index`. Answers 0, or a device error number (55) on failure, when
// `out` is left as it was.
int32_t osGetDisplayInfo(uint32_t index, DisplayInfo* out);

struct DisplayScript {
  int32_t defaultDisplay = 0;  // -1: no primary display
  bool infoFails = false;
  DisplayInfo info = {480, 272, 72, 72};
};

// Replaces the script (null: the default above) and clears the call counts.
void setDisplayScript(const DisplayScript* script);
uint32_t displayDefaultQueries();
uint32_t displayInfoQueries();

}  // namespace platform
