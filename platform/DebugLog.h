// The device's system debug log: one call per line, with its level.
//
// On the device this is a kernel service. On a host the line goes to standard error, or, when
// the environment variable DEVICE_LOG_FILE names a file, is appended to that file. Tests install
// a sink to capture lines exactly as they were sent.
#pragma once

#include <cstdint>

namespace platform {

// Sends one line at `level`. `text` is one line as the caller formatted it; a trailing newline,
// if any, is part of the text.
void osDebugLog(uint32_t level, const char* text);

// A sink receives every line instead of the default destination. Passing null restores the
// default. The sink may be called from any thread at once; it must do its own locking.
using DebugLogSink = void (*)(void* context, uint32_t level, const char* text);
void setDebugLogSink(DebugLogSink sink, void* context);

}  // namespace platform
