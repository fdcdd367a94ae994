// Tests start other programs of the build (the service, the virtual machine's stand-in) and expect
// that to work the same in the host build and in the emulated device build, where the emulator
// has to be put in front of every device program (see EmulatedExec.cpp). These cases start a
// small program of the build in each way a test or a gtest death test does.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

const std::string kChildDir = QJ_BINARY_DIR "/tests/arch";
const std::string kChild = kChildDir + "/arch_spawn_child";

struct Argv {
  explicit Argv(std::vector<std::string> words) : strings(std::move(words)) {
    for (std::string& s : strings) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
  }
  char* const* get() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

// The exit code of a finished child, -1 when a signal ended it.
int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProgramStartTest, SpawnKeepsTheArgumentsAndTheExitCode) {
  Argv argv({"renamed", "exit", "renamed", "7"});
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, argv.get(), environ), 0);
  EXPECT_EQ(waitFor(pid), 7);
}

TEST(ProgramStartTest, SpawnAlongThePath) {
  std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", (kChildDir + ":" + saved).c_str(), 1);
  Argv argv({"arch_spawn_child", "exit", "arch_spawn_child", "8"});
  pid_t pid;
  int rc = posix_spawnp(&pid, "arch_spawn_child", nullptr, nullptr, argv.get(), environ);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(waitFor(pid), 8);
}

TEST(ProgramStartTest, ExecInAForkedChild) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Argv argv({"forked", "exit", "forked", "9"});
    execv(kChild.c_str(), argv.get());
    _exit(120);
  }
  EXPECT_EQ(waitFor(pid), 9);
}

// A started program can start programs in turn, of the build and of the host, and no host
// program sees an ARM library in its preload variable.
TEST(ProgramStartTest, StartedProgramsStartOthers) {
  Argv nest({"arch_spawn_child", "nest", kChild, "11"});
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, nest.get(), environ), 0);
  EXPECT_EQ(waitFor(pid), 11);

  Argv env({"arch_spawn_child", "env"});
  ASSERT_EQ(posix_spawn(&pid, kChild.c_str(), nullptr, nullptr, env.get(), environ), 0);
  EXPECT_EQ(waitFor(pid), 0);
  EXPECT_EQ(std::getenv("LD_PRELOAD"), nullptr);
}

// The thread-safe death test style runs the test program again from the start.
TEST(ProgramStartDeathTest, ThreadSafeStyleRerunsTheTestProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(5), ::testing::ExitedWithCode(5), "");
  GTEST_FLAG_SET(death_test_style, "fast");
}

}  // namespace
