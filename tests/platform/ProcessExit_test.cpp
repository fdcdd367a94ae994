// What a process of the device leaves behind: no semaphore names after the platform's abort, and
// a debug log file only its own user can read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/DebugLog.h"
#include "platform/NamedSemaphore.h"
#include "platform/Process.h"

namespace {

// Runs `body` in a child process and returns its wait status.
template <typename Body>
int inChild(Body body) {
  // The child leaves through _exit, which skips the exit handlers and static destructors it
  // inherited from the test program. A body that returns gives exit status 0.
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(0);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// Only ENOENT counts as absent. Any other error, such as a refused permission, counts as existing,
// so it cannot make the cleanup look successful.
bool semaphoreExists(const std::string& deviceName) {
  char host[256];
  if (!platform::hostSemaphoreName(deviceName.c_str(), host, sizeof host)) return false;
  sem_t* s = sem_open(host, 0);
  if (s == SEM_FAILED) return errno != ENOENT;
  sem_close(s);
  return true;
}

TEST(ProcessExitTest, TheAbortRemovesTheSemaphoresTheProcessOpened) {
  // The process id keeps runs at the same time apart. It is taken before the fork, so parent and
  // child use the same names.
  const std::string prefix = "/sys/sem/abort." + std::to_string(getpid()) + ".";
  const std::string names[] = {prefix + "O2I", prefix + "I2O", prefix + "gone"};
  int status = inChild([&] {
    for (const std::string& name : names) {
      // A failed assertion in the child would not reach the parent, so exit codes 2 and 3 tell
      // which step failed.
      if (platform::semaphoreOpen(name.c_str(), 1) == nullptr) _exit(2);
    }
    // Removed ahead of the abort, so that the cleanup also meets a name that is already gone.
    if (platform::semaphoreUnlink(names[2].c_str()) != 0) _exit(3);
    platform::processAbort();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The platform's abort ends the process with SIGHUP, not with the SIGABRT of the C library.
  EXPECT_EQ(WTERMSIG(status), SIGHUP);
  for (const std::string& name : names) {
    EXPECT_FALSE(semaphoreExists(name)) << name;
    platform::semaphoreUnlink(name.c_str());
  }
}

TEST(ProcessExitTest, TheDebugLogFileIsCreatedForItsUserOnly) {
  char dir[] = "/tmp/debuglog_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/device.log";
  int status = inChild([&] {
    // With no mask bits set, the 0600 found below must come from the mode the log itself asks for.
    umask(0);
    setenv("DEVICE_LOG_FILE", path.c_str(), 1);
    platform::osDebugLog(3, "one line\n");
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The prefix "[3] " is 4 bytes and the text with its newline 9, together 13.
  EXPECT_EQ(st.st_size, 13);  // "[3] one line\n"
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
