// A program that tests start, to check that starting programs works the same natively and under
// emulation. Modes (argv[1]):
//   exit NAME CODE   exits with CODE when its own argv[0] is NAME, else with 90
//   env              exits with 0 when LD_PRELOAD is not set, else with 91
//   nest SELF CODE   starts SELF as "exit inner CODE" (argv[0] "inner") and a host shell that
//                    checks LD_PRELOAD is unset; exits with the child's code when both went as
//                    expected, else with 92 or 93
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

int run(const char* path, char* const argv[]) {
  pid_t pid;
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc == 4) {
    return std::strcmp(argv[0], argv[2]) == 0 ? std::atoi(argv[3]) : 90;
  }
  if (mode == "env") return std::getenv("LD_PRELOAD") == nullptr ? 0 : 91;
  if (mode == "nest" && argc == 4) {
    char inner[] = "inner";
    char exitMode[] = "exit";
    char* childArgs[] = {inner, exitMode, inner, argv[3], nullptr};
    int code = run(argv[2], childArgs);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char script[] = "test -z \"$LD_PRELOAD\"";
    char* shellArgs[] = {sh, dashC, script, nullptr};
    if (run("/bin/sh", shellArgs) != 0) return 93;
    return code >= 0 ? code : 92;
  }
  return 2;
}
