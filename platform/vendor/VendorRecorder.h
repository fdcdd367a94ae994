// The shared recorder and script of the fake vendor drivers.
//
// Every fake driver (EGL, OpenGL ES 1.x, OpenGL ES 2.0, OpenVG) records each call it receives:
// the library, the entry, the arguments as text and the calling thread. Tests read the record
// and script the fakes here: failures of named entries, the fake EGL's configuration list and
// its surface-attribute answers.
// This is one shared library, linked by the fakes and by the tests, so that both sides see one
// record. Thread-safe: one mutex guards the record and the script.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace vendorfake {

struct Call {
  std::string library;  // "egl", "gles1", "gles2", "vg"
  std::string entry;
  std::string args;  // comma-separated, as Args formats them
  uint64_t thread;
};

void record(const char* library, const char* entry, const std::string& args);
std::vector<Call> calls();
void clearCalls();
// The calls whose library is `library`.
std::vector<Call> callsOf(const char* library);

// Arguments as text: integers in decimal, floats as hexadecimal floats (every bit shows),
// pointers in hexadecimal.
class Args {
 public:
  template <typename T>
  Args& add(T value) {
    char text[64];
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
      std::snprintf(text, sizeof text, "0x%" PRIxPTR,
                    reinterpret_cast<uintptr_t>(static_cast<const volatile void*>(value)));
    } else if constexpr (std::is_floating_point_v<T>) {
      std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    } else if constexpr (std::is_enum_v<T>) {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else if constexpr (std::is_signed_v<T>) {
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
      std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    }
    if (!text_.empty()) text_ += ',';
    text_ += text;
    return *this;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The next `count` calls of `entry` fail with `error` (the driver's own error code).
void failNext(const char* entry, int count, int32_t error);
// The `nth` call of `entry` from now (1: the next one) fails with `error`, the others succeed.
void failOnCall(const char* entry, int nth, int32_t error);
// True (with the error) when a scripted failure of `entry` is due; counts it down.
bool takeFailure(const char* entry, int32_t* error);

// One configuration of the fake EGL driver.
struct EglConfig {
  int32_t red, green, blue, alpha, depth, stencil;
  int32_t surfaceType, renderableType;
  int32_t bufferSize, maxPbufferWidth;
};
// Replaces the configuration list (null: the default list, which matches the built-in
// configurations 2, 4, 5 to 8, 11 and 12, each after one distractor that differs in one size).
void setEglConfigs(const EglConfig* configs, int count);
std::vector<EglConfig> eglConfigs();

// The fake EGL's answer to eglQuerySurface of `attribute` on any surface (the vendor's own
// surface attributes, such as 0x4000, the OEM buffer handle as a 32-bit word). Unscripted
// attributes are answered without a value.
void setSurfaceAnswer(int32_t attribute, int32_t value);
bool surfaceAnswer(int32_t attribute, int32_t* value);

// Forgets the record, the failures, the surface answers and the configuration list.
void resetAll();

}  // namespace vendorfake
