// The surface interface handed to callers of the engine: a drawing context they draw text into,
// software (over the surface's own bitmap) or hardware (through OpenVG over the caller's EGL
// display, context and surface). Each surface object is a drawing context with this interface as
// its second base; the caller owns it and destroys it through this interface.
//
// Colours come as RGBA words with straight alpha. The EGL handles are opaque here: only the
// hardware surface reads them.
#pragma once

#include <cstdint>

struct SlBitmap;
class SlDrawingContext;

class SlSurface {
 public:
  virtual ~SlSurface() = default;
  // Hardware surfaces only: setting the display forgets context and surface; setting the
  // context makes it current (with the stored display and surface) when it is not.
  virtual void setDisplay(void*) {}
  virtual void setContext(void*) {}
  virtual void setSurface(void*) {}
  // 1 hardware, 0 software.
  virtual int32_t isHardware() = 0;
  virtual void reserved() {}
  virtual void setColor(uint32_t rgba) = 0;
  virtual void setEffectColor(uint32_t rgba) = 0;
  // The context text is drawn through on each kind (null on the other kind), and the software
  // surface's bitmap.
  virtual SlDrawingContext* softwareContext() { return nullptr; }
  virtual SlDrawingContext* hardwareContext() { return nullptr; }
  virtual SlBitmap* bitmap() { return nullptr; }
};
