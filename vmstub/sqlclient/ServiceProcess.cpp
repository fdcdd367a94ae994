/*
 * Runs the service as a child process while this side holds the listening end of its channel.
 * start prepares the directories, listens and spawns; accept or connect then takes the bridge, and
 * wait or closeAndWait reaps the child. exitStatus_ and termSignal_ record how it ended: while
 * they hold -2 and 0 the child has not been reaped, which both wait and the destructor rely on.
 * The methods that return false leave the reason in error_.
 */
#include "vmstub/sqlclient/ServiceProcess.h"

#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace sqlclient {

namespace {

// The variables the launcher sets for the service; inherited values of them are dropped.
const char* const kOwnVariables[] = {"DEVICE_ROOT", "DEVICE_LOG_FILE",
                                     "SQLSERVICE_CONNECT_TIMEOUT_MS"};

bool isOwnVariable(const char* entry) {
  for (const char* name : kOwnVariables) {
    size_t n = std::strlen(name);
    // The '=' check keeps longer names apart: DEVICE_ROOT_X=1 is not taken for DEVICE_ROOT.
    if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
  }
  return false;
}

// Creates each prefix in turn, starting at 1 to skip a leading slash: "/a/b" makes "/a", then
// "/a/b". An existing entry is no error.
bool makeDirectories(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      std::string prefix = path.substr(0, at);
      if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

ServiceProcess::ServiceProcess(ServiceOptions options) : options_(std::move(options)) {}

ServiceProcess::~ServiceProcess() {
  bridge_.reset();
  // A child already reaped by wait must not be signalled, because the system may have given its
  // pid to another process.
  if (pid_ > 0 && exitStatus_ == -2 && termSignal_ == 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  listener_.close();
}

bool ServiceProcess::fail(const std::string& text) {
  error_ = text;
  return false;
}

bool ServiceProcess::start() {
  if (!makeDirectories(options_.deviceRoot + "/media/mmc")) {
    return fail("cannot create " + options_.deviceRoot + "/media/mmc: " + std::strerror(errno));
  }
  ::setenv("DEVICE_ROOT", options_.deviceRoot.c_str(), 1);
  // Listening comes before the spawn so that the channel exists when the service looks for it.
  if (options_.listen && !listener_.listen()) {
    return fail(std::string("listen: ") + std::strerror(errno));
  }

  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!isOwnVariable(*e)) variables.emplace_back(*e);
  }
  variables.push_back("DEVICE_ROOT=" + options_.deviceRoot);
  if (!options_.logFile.empty()) variables.push_back("DEVICE_LOG_FILE=" + options_.logFile);
  if (options_.connectTimeoutMs >= 0) {
    variables.push_back("SQLSERVICE_CONNECT_TIMEOUT_MS=" +
                        std::to_string(options_.connectTimeoutMs));
  }
  std::vector<char*> envp;
  // Pointers are taken only once the vector is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::vector<std::string> args;
  args.push_back(options_.executable);
  args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The executable is used as a path, without a PATH search. The error is the return value, not
  // errno.
  int rc =
      ::posix_spawn(&pid_, options_.executable.c_str(), nullptr, nullptr, argv.data(), envp.data());
  if (rc != 0) {
    pid_ = -1;
    return fail("cannot start " + options_.executable + ": " + std::strerror(rc));
  }
  return true;
}

bool ServiceProcess::accept(int timeoutMs) {
  bridge_ = listener_.accept(timeoutMs);
  if (!bridge_) return fail("no bridge connected within " + std::to_string(timeoutMs) + " ms");
  return true;
}

bool ServiceProcess::connect(int timeoutMs) {
  if (!accept(timeoutMs)) return false;
  if (!bridge_->handshake(vmstub::kSqlServiceKind, timeoutMs)) {
    return fail("handshake: " + bridge_->error());
  }
  return true;
}

int ServiceProcess::closeAndWait(int timeoutMs) {
  if (bridge_) {
    if (bridge_->sendClose()) {
      vmstub::Message m;
      // Datagrams still arriving are read and dropped until receive fails, normally at the
      // hang-up. The time-out applies to each receive and again to the wait below, so the whole
      // call can take longer than timeoutMs.
      while (bridge_->receive(&m, timeoutMs)) {
      }
    }
  }
  return wait(timeoutMs);
}

int ServiceProcess::wait(int timeoutMs) {
  // A child can be reaped only once, so later calls answer from the recorded outcome.
  if (exitStatus_ != -2 || termSignal_ != 0) return termSignal_ != 0 ? -1 : exitStatus_;
  if (pid_ <= 0) return -2;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // Polls without blocking, and before the deadline check, so even a time-out of 0 notices a
    // child that has already ended.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      if (WIFEXITED(status)) {
        exitStatus_ = WEXITSTATUS(status);
        return exitStatus_;
      }
      if (WIFSIGNALED(status)) {
        termSignal_ = WTERMSIG(status);
        return -1;
      }
    } else if (r < 0 && errno != EINTR) {
      return -2;
    }
    if (std::chrono::steady_clock::now() >= deadline) return -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string ServiceProcess::logText() const {
  if (options_.logFile.empty()) return "";
  std::ifstream in(options_.logFile);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string makeTemporaryDirectory(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp replaces the XXXXXX in place and so needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return "";
  return buffer.data();
}

// Visits children before their directory, as remove needs an empty one, and does not follow
// symbolic links, so their targets stay. The walk stops at the first entry that cannot be removed.
void removeTree(const std::string& path) {
  if (path.empty() || path == "/") return;
  ::nftw(
      path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace sqlclient
