/*
 * Answers device-control commands from a table of scripted replies and keeps a record of them. The
 * constructor installs the static control function with this object as its context, and the
 * destructor removes it. One mutex is held for the whole of each answer, so a script or recording
 * change takes effect between two answers, not within one.
 */
#include "platform/FakeKgdDevice.h"

#include <cstring>

#include "platform/GraphicsDevice.h"
#include "platform/Threads.h"

namespace platform {
namespace {

// Only whole words are kept; a null record gives zeros for its stated size.
std::vector<uint32_t> words(const void* record, size_t size) {
  std::vector<uint32_t> w(size / 4);
  if (record != nullptr && size != 0) std::memcpy(w.data(), record, w.size() * 4);
  return w;
}

void put(void* record, size_t size, uint32_t offset, uint32_t value) {
  // The size is tested first, since size - 4 would wrap for a smaller record. In a 16-byte record
  // the last offset written is 12.
  if (record == nullptr || size < 4 || offset > size - 4) return;
  std::memcpy(static_cast<char*>(record) + offset, &value, 4);
}

}  // namespace

FakeKgdDevice::FakeKgdDevice() { setGraphicsDeviceControlHandler(&FakeKgdDevice::control, this); }

FakeKgdDevice::~FakeKgdDevice() { setGraphicsDeviceControlHandler(nullptr, nullptr); }

void FakeKgdDevice::script(int command, Reply reply) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[command] = std::move(reply);
}

std::vector<FakeKgdDevice::Call> FakeKgdDevice::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeKgdDevice::setRecording(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  recording_ = on;
}

void FakeKgdDevice::clearCalls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

int FakeKgdDevice::control(void* self, int command, void* input, size_t inputSize, void* output,
                           size_t* outputSize) {
  auto* d = static_cast<FakeKgdDevice*>(self);
  size_t outSize = outputSize != nullptr ? *outputSize : 0;
  std::lock_guard<std::mutex> lock(d->mutex_);
  Call c{command, {}, {}, inputSize, outSize, 0};
  if (d->recording_) {
    // Copied before the reply is written, which would change it if input and output are the same
    // record.
    c.in = words(input, inputSize);
    c.thread = kernelThreadId();
  }
  static const Reply kUnscripted;
  auto found = d->replies_.find(command);
  const Reply& reply = found != d->replies_.end() ? found->second : kUnscripted;
  if (reply.devctlError == 0) {
    for (const auto& w : reply.words) put(output, outSize, w.first, w.second);
    // Written after the scripted words, so it wins at a shared offset. Below 4 bytes the
    // subtraction wraps, but put then writes nothing.
    put(output, outSize, command == 28 ? 12 : static_cast<uint32_t>(outSize - 4), reply.result);
    if (command == 11) put(output, outSize, 140, reply.traceWord);
  }
  if (d->recording_) {
    c.out = words(output, outSize);
    d->calls_.push_back(std::move(c));
  }
  return reply.devctlError;
}

}  // namespace platform
