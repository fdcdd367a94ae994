// Starting armhf programs from an emulated test, where no binfmt_misc entry lets the host kernel
// run them.
//
// The toolchain's emulator command preloads this library into every emulated test program. A
// posix_spawn, posix_spawnp, execv, execvp or execve of an ARM executable then starts the
// emulator named by QJ_TEST_EMULATOR with that program instead, and preloads this library into it
// again, so a test can start the service or the virtual machine's stand-in as it does natively
// and they can start programs in turn. Host programs (a shell, the emulator itself) start
// unchanged. The preload variable is taken out of the process's own environment at load time, so
// that host programs never see an ARM library in it.
//
// Memory: the rewritten argument and environment vectors are malloc'd and, on the exec path, never
// freed (the process image is replaced, or the call failed and the caller is about to exit).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr char kPreloadPrefix[] = "LD_PRELOAD=";
constexpr size_t kPathBytes = 4096;

// This library's own path, read from the preload variable before that is removed.
char gSelf[kPathBytes];

__attribute__((constructor)) void takePreload() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr) return;
  std::strncpy(gSelf, preload, sizeof gSelf - 1);
  unsetenv("LD_PRELOAD");
}

// Whether `path` names a 32-bit little-endian ELF file for the ARM architecture (EM_ARM, 40).
bool isArmExecutable(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[20];
  ssize_t got = ::read(fd, h, sizeof h);
  ::close(fd);
  return got == static_cast<ssize_t>(sizeof h) && std::memcmp(h, "\177ELF", 4) == 0 && h[4] == 1 &&
         h[5] == 1 && h[18] == 40 && h[19] == 0;
}

// Resolves `file` along PATH as execvp does; `out` receives the first executable match.
bool searchPath(const char* file, char* out) {
  if (std::strchr(file, '/') != nullptr) {
    std::strncpy(out, file, kPathBytes - 1);
    out[kPathBytes - 1] = '\0';
    return true;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) path = "/bin:/usr/bin";
  while (*path != '\0') {
    const char* colon = std::strchr(path, ':');
    size_t n = colon != nullptr ? static_cast<size_t>(colon - path) : std::strlen(path);
    if (n + 1 + std::strlen(file) + 1 <= kPathBytes) {
      std::memcpy(out, path, n);
      out[n] = '/';
      std::strcpy(out + n + 1, file);
      if (::access(out, X_OK) == 0) return true;
    }
    if (colon == nullptr) break;
    path = colon + 1;
  }
  return false;
}

// The emulator command for `program`, or null when it is to start unchanged:
//   emulator -0 argv[0] [-E LD_PRELOAD=self] program argv[1]...
char** emulatedArguments(const char* program, char* const argv[]) {
  const char* emulator = std::getenv("QJ_TEST_EMULATOR");
  if (emulator == nullptr || *emulator == '\0' || !isArmExecutable(program)) return nullptr;
  size_t argc = 0;
  while (argv != nullptr && argv[argc] != nullptr) ++argc;
  char** out = static_cast<char**>(std::calloc(argc + 8, sizeof(char*)));
  if (out == nullptr) return nullptr;
  size_t n = 0;
  out[n++] = const_cast<char*>(emulator);
  out[n++] = const_cast<char*>("-0");
  out[n++] = argc > 0 ? argv[0] : const_cast<char*>(program);
  if (gSelf[0] != '\0') {
    char* preload = static_cast<char*>(std::malloc(sizeof kPreloadPrefix + std::strlen(gSelf)));
    if (preload != nullptr) {
      std::strcpy(preload, kPreloadPrefix);
      std::strcat(preload, gSelf);
      out[n++] = const_cast<char*>("-E");
      out[n++] = preload;
    }
  }
  out[n++] = const_cast<char*>(program);
  for (size_t i = 1; i < argc; ++i) out[n++] = argv[i];
  out[n] = nullptr;
  return out;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
using ExecveFn = int (*)(const char*, char* const[], char* const[]);

int spawnResolved(pid_t* pid, const char* program, const posix_spawn_file_actions_t* actions,
                  const posix_spawnattr_t* attributes, char* const argv[], char* const envp[],
                  SpawnFn plain, const char* asGiven) {
  char** emulated = emulatedArguments(program, argv);
  if (emulated == nullptr) return plain(pid, asGiven, actions, attributes, argv, envp);
  static SpawnFn spawn = next<SpawnFn>("posix_spawn");
  int rc = spawn(pid, emulated[0], actions, attributes, emulated, envp);
  std::free(emulated);
  return rc;
}

}  // namespace

extern "C" {

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static SpawnFn plain = next<SpawnFn>("posix_spawn");
  return spawnResolved(pid, path, actions, attributes, argv, envp, plain, path);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  static SpawnFn plain = next<SpawnFn>("posix_spawnp");
  char resolved[kPathBytes];
  if (!searchPath(file, resolved)) return plain(pid, file, actions, attributes, argv, envp);
  return spawnResolved(pid, resolved, actions, attributes, argv, envp, plain, file);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
  static ExecveFn plain = next<ExecveFn>("execve");
  char** emulated = emulatedArguments(path, argv);
  if (emulated == nullptr) return plain(path, argv, envp);
  return plain(emulated[0], emulated, envp);
}

int execv(const char* path, char* const argv[]) { return execve(path, argv, environ); }

int execvp(const char* file, char* const argv[]) {
  char resolved[kPathBytes];
  if (!searchPath(file, resolved)) {
    errno = ENOENT;
    return -1;
  }
  return execve(resolved, argv, environ);
}

}  // extern "C"
