/*
 * Formats each accepted message on the stack and passes it to the platform's debug log, cutting
 * long ones into pieces. The fatal functions end in the same path: fatalAssert runs the hook, then
 * fatalCrash logs at level 0, which no level setting can drop, and aborts.
 */
#include "util/Log.h"

#include <cstdio>
#include <cstring>

#include "platform/DebugLog.h"
#include "platform/Process.h"

namespace {

constexpr size_t kMessageBytes = 512;
constexpr int kPieceChars = 124;
constexpr int kOneLineLimit = 128;

// Read and written without synchronisation: a change takes effect for later calls.
volatile uint32_t gLogLevel = 0;
CrashHook volatile gCrashHook = nullptr;
void* volatile gCrashHookArgument = nullptr;

}  // namespace

void logMessage(uint32_t level, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  logMessageV(level, format, arguments);
  va_end(arguments);
}

void logMessageV(uint32_t level, const char* format, va_list arguments) {
  if (level > gLogLevel) return;

  char buffer[kMessageBytes];
  int n = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (n < 0) {
    platform::osDebugLog(0, "FORMAT ERROR");
    std::snprintf(buffer, sizeof buffer, "%s", format);
    platform::osDebugLog(0, buffer);
    return;
  }
  if (n <= kOneLineLimit) {
    platform::osDebugLog(level, buffer);
    return;
  }
  // vsnprintf returns the length the full text would have had: a 700-character message gives 700,
  // while the buffer holds 511 and a terminator.
  if (n > static_cast<int>(kMessageBytes) - 1) n = static_cast<int>(kMessageBytes) - 1;

  char piece[kPieceChars + 4];
  // A 300-character message goes out as 124 characters plus "+++", another such piece, and a last
  // one of 52.
  for (int i = 0; i < n; i += kPieceChars) {
    if (n - i >= kPieceChars) {
      std::memcpy(piece, buffer + i, kPieceChars);
      // Four bytes, so the terminator is copied too.
      std::memcpy(piece + kPieceChars, "+++", 4);
    } else {
      std::memcpy(piece, buffer + i, static_cast<size_t>(n - i));
      piece[n - i] = '\0';
    }
    platform::osDebugLog(level, piece);
  }
}

void setLogLevel(uint32_t level) {
  gLogLevel = level;
  logMessage(0, "Log level set to %d", static_cast<int>(level));
}

uint32_t getLogLevel() { return gLogLevel; }

void fatalCrash(const char* file, int line, const char* function) {
  logMessage(0, "QJNSL Crashed @ %s, %d, %s\n", file, line, function);
  platform::processAbort();
}

void fatalAssert(const char* file, int line, const char* function) {
  CrashHook hook = gCrashHook;
  if (hook != nullptr) hook(gCrashHookArgument);
  fatalCrash(file, line, function);
}

void setCrashHook(CrashHook hook, void* argument) {
  // fatalAssert tests only the hook, so the argument is stored first.
  gCrashHookArgument = argument;
  gCrashHook = hook;
}
