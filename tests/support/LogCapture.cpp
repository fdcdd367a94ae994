/*
 * Installs itself as the debug log sink and stores each line under a mutex, so logging threads and
 * the test can overlap. Readers work on a copy taken under that lock, which later lines do not
 * change.
 */
#include "tests/support/LogCapture.h"

#include "platform/DebugLog.h"

namespace qjtest {

LogCapture::LogCapture() { platform::setDebugLogSink(&LogCapture::sink, this); }
LogCapture::~LogCapture() { platform::setDebugLogSink(nullptr, nullptr); }

void LogCapture::sink(void* self, uint32_t level, const char* text) {
  auto* capture = static_cast<LogCapture*>(self);
  std::lock_guard<std::mutex> lock(capture->mutex_);
  capture->lines_.push_back(LogLine{level, text});
}

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const LogLine& l : lines()) out.push_back(l.text);
  return out;
}

// Matches a whole line, not a part of one.
bool LogCapture::contains(const std::string& text) const {
  for (const LogLine& l : lines())
    if (l.text == text) return true;
  return false;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace qjtest
