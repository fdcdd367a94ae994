/*
 * Runs the native side of a bridge test in a forked child and brings its outcome back as an exit
 * status and a log file. A DeviceRoot has to exist first, because the log path is built from the
 * DEVICE_ROOT variable it sets and the child inherits. The child sends its standard error to that
 * log, runs the body and leaves through _exit; meanwhile the parent plays the other side, usually
 * starting with acceptBridge, and then polls for the status with wait.
 */
#include "tests/bridge/BridgeProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define QJ_CHILD_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QJ_CHILD_UNDER_TSAN 1
#endif
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bridgetest {

DeviceRoot::DeviceRoot() {
  char pattern[] = "/tmp/qj_bridge_XXXXXX";
  path_ = ::mkdtemp(pattern);
  if (const char* old = std::getenv("DEVICE_ROOT")) {
    previous_ = old;
    hadPrevious_ = true;
  }
  ::setenv("DEVICE_ROOT", path_.c_str(), 1);
}

DeviceRoot::~DeviceRoot() {
  std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0)
    std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  if (hadPrevious_)
    ::setenv("DEVICE_ROOT", previous_.c_str(), 1);
  else
    ::unsetenv("DEVICE_ROOT");
}

void childCheckFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "child check failed at %s:%d: %s\n", file, line, condition);
  std::fflush(stderr);
  ::_exit(100);
}

BridgeProcess::BridgeProcess(std::function<int()> body) {
  const char* root = std::getenv("DEVICE_ROOT");
  static int counter = 0;
  // The counter gives each child of this test process its own log: child1.log, child2.log and so
  // on.
  logPath_ =
      std::string(root != nullptr ? root : "/tmp") + "/child" + std::to_string(++counter) + ".log";
  // Text still buffered at the fork would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = ::fork();
  // The child must never leave this block: returning would let it carry on with the parent's test
  // and destroy its copy of DeviceRoot, which deletes the shared directory.
  if (pid_ == 0) {
    int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (log >= 0) ::dup2(log, 2);
    int status = body();
#if defined(__SANITIZE_ADDRESS__)
    // _exit skips the leak check at exit; the bridge process's own leaks matter most here.
    if (status == 0 && __lsan_do_recoverable_leak_check() != 0) status = 101;
#endif
    std::fflush(stderr);
#if defined(QJ_CHILD_UNDER_TSAN)
    // _exit also skips the thread sanitizer's exit status: a race it reported in the bridge
    // process fails the test.
    if (status == 0) {
      std::ifstream written(logPath_);
      std::stringstream text;
      text << written.rdbuf();
      if (text.str().find("WARNING: ThreadSanitizer") != std::string::npos) status = 102;
    }
#endif
    ::_exit(status);
  }
}

BridgeProcess::~BridgeProcess() {
  // A failed fork leaves pid_ at -1, and kill(-1) would signal far more than one child. A status_
  // of 0 or more means the child is already reaped and its pid may belong to another process.
  if (pid_ > 0 && status_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (pid_ > 0 && ::testing::Test::HasFailure()) {
    std::fprintf(stderr, "--- log of the bridge process:\n%s---\n", log().c_str());
  }
}

int BridgeProcess::wait(int timeoutMs) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_ >= 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string BridgeProcess::log() const {
  std::ifstream in(logPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::unique_ptr<vmstub::VmBridge> acceptBridge(vmstub::Listener& listener, uint64_t kind,
                                               int timeoutMs) {
  std::unique_ptr<vmstub::VmBridge> bridge = listener.accept(timeoutMs);
  if (bridge && !bridge->handshake(kind, timeoutMs)) {
    std::fprintf(stderr, "handshake failed: %s\n", bridge->error().c_str());
    return nullptr;
  }
  return bridge;
}

}  // namespace bridgetest
