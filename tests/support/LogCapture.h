// Captures every line sent to the system debug log while it is alive.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qjtest {

struct LogLine {
  uint32_t level;
  std::string text;
  bool operator==(const LogLine& o) const { return level == o.level && text == o.text; }
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  std::vector<std::string> texts() const;
  bool contains(const std::string& text) const;
  void clear();

 private:
  static void sink(void* self, uint32_t level, const char* text);
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace qjtest
