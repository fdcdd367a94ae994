// The levelled log and the fatal assertion of the native service layer.
//
// Every own subsystem logs through logMessage. Level 0 is errors only, 3 is traces; a message
// whose level is above the current level (compared unsigned) is dropped before it is formatted.
// Each call formats into its own stack buffer: no lock, no heap.
//
// Fatal paths first log their own text at level 0, then call fatalCrash or fatalAssert with the
// source unit (for example "util\\IOMultiplexer"), the line and the function name.
#pragma once

#include <cstdarg>
#include <cstdint>

void logMessage(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logMessageV(uint32_t level, const char* format, va_list arguments)
    __attribute__((format(printf, 2, 0)));

// Stores the level, then logs "Log level set to %d" at level 0.
void setLogLevel(uint32_t level);
uint32_t getLogLevel();

// Logs "QJNSL Crashed @ <file>, <line>, <function>" and aborts the process.
[[noreturn]] void fatalCrash(const char* file, int line, const char* function);
// Runs the crash hook (when one is installed), then fatalCrash.
[[noreturn]] void fatalAssert(const char* file, int line, const char* function);

// An embedding program's last action before the process ends. Not installed by the system.
using CrashHook = void (*)(void* argument);
void setCrashHook(CrashHook hook, void* argument);
