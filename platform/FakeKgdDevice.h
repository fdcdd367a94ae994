// The kernel graphics driver's side of the numbered device-control commands, as a test scripts
// it. While a FakeKgdDevice is alive it answers every device-control call on descriptors of the
// graphics device (platform/GraphicsDevice.h); without one every call fails with
// deviceError(ENOTTY).
//
// Each call is recorded: command, the record as it came in and as it went out, the sizes and the
// caller's kernel thread id. The answer is chosen per command: the scripted words (byte offset,
// value) are written into the record, then the result word (the last word of the record; byte 12
// for command 28, whose image information follows the result), then for command 11 the trace
// word at byte 140; a non-zero devctl error is returned without touching the record. An
// unscripted command answers result 0 and nothing else.
//
// Only one may be alive at a time (scoped: the destructor uninstalls it). Locking: one internal
// mutex; calls may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

class FakeKgdDevice {
 public:
  struct Reply {
    std::vector<std::pair<uint32_t, uint32_t>> words;  // byte offset, value
    uint32_t result = 0;
    int devctlError = 0;     // non-zero: the call fails with this number
    uint32_t traceWord = 0;  // command 11 only
  };
  struct Call {
    int command;
    std::vector<uint32_t> in;   // the record as sent
    std::vector<uint32_t> out;  // the record as answered
    size_t inSize;
    size_t outSize;  // *outputSize as given
    int32_t thread;  // kernel thread id of the caller
  };

  FakeKgdDevice();
  ~FakeKgdDevice();
  FakeKgdDevice(const FakeKgdDevice&) = delete;
  FakeKgdDevice& operator=(const FakeKgdDevice&) = delete;

  // Replaces the answer to `command` for every later call.
  void script(int command, Reply reply);
  std::vector<Call> calls() const;
  void clearCalls();
  // Off: calls are answered but not recorded (for long benchmark runs). On by default.
  void setRecording(bool on);

 private:
  static int control(void* self, int command, void* input, size_t inputSize, void* output,
                     size_t* outputSize);
  mutable std::mutex mutex_;
  std::map<int, Reply> replies_;
  std::vector<Call> calls_;
  bool recording_ = true;
};

}  // namespace platform
