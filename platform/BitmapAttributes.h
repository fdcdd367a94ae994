// The device's pixel-type attribute query: a bitmap type code and an attribute index give one
// value. On the device the window manager owns this table; here it is a data table of ours that
// answers for the type codes the graphics stack uses.
//
// Attributes: 0 bits per pixel; 7, 9, 11, 13 the red, green, blue and alpha sizes in bits.
// Every other attribute, and every attribute of an unknown type code, answers 0 (so an unknown
// type has 0 bits per pixel, which callers treat as unsupported).
//
// Type codes: 197 (0xC5) RGB565; 0x1400 XRGB8888 (alpha byte ignored), 0x1800 RGBX8888,
// 0x1C00 ARGB8888, 0x2000 RGBA8888, 0x2400 ARGB8888 premultiplied, 0x2800 RGBA8888
// premultiplied, 0x5C00 and 0x6000 further 32-bit types; 69 an 8-bit type, 1024 a 16-bit type
// without colour channels, 4096 and 0x5400 24-bit RGB; 0x3800 YUV 4:2:2 (16 bits) and 0x4000
// YUV 4:2:0 (12 bits), which have no RGB channels.
//
// Read-only data: safe from any thread.
#pragma once

#include <cstdint>

namespace platform {

enum BitmapAttribute : uint32_t {
  kBitmapBitsPerPixel = 0,
  kBitmapRedSize = 7,
  kBitmapGreenSize = 9,
  kBitmapBlueSize = 11,
  kBitmapAlphaSize = 13,
};

uint32_t osBitmapGetAttribute(uint32_t type, uint32_t attribute);

}  // namespace platform
