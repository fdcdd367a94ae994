// The kd log threshold and the layer's own message functions.
//
// kdLogMessage and kdLogMessagefKHR are gated by _kdLogLevel alone (not by the level of
// util/Log.h): they write straight to the system debug log, and a caller's text is never read
// as a format. _kdLogLevel is a relaxed atomic word shared with the trace switches and the
// raster framework.
#include <cstdio>

#include "kd/KdInternal.h"
#include "platform/DebugLog.h"

extern "C" {

std::atomic<KDint32> _kdLogLevel{0};

void kdLogMessage(const KDchar* text) {
  if (text == nullptr || _kdLogLevel.load(std::memory_order_relaxed) <= 2) return;
  platform::osDebugLog(3, text);
}

KDint kdVsnprintfKHR(KDchar* buffer, KDsize size, const KDchar* format, va_list arguments) {
  return std::vsnprintf(buffer, size, format, arguments);
}

KDint kdLogMessagefKHR(const KDchar* format, ...) {
  KDint32 level = _kdLogLevel.load(std::memory_order_relaxed);
  if (level == 0) return 0;
  char text[256];  // 255 characters and the terminator
  va_list arguments;
  va_start(arguments, format);
  KDint n = kdVsnprintfKHR(text, sizeof text, format, arguments);
  va_end(arguments);
  if (n >= 0 && level > 2) platform::osDebugLog(3, text);
  return n;
}

}  // extern "C"
