/*
 * Wraps POSIX thread calls so that a non-zero return code is logged and ends the process instead
 * of reaching the caller. Mutex and condition calls share one checking macro; thread creation
 * handles failure separately, because a starter may have the crash reported under its own unit and
 * function. The main thread must be recorded before anything is compared with it.
 */
#include "util/QJNSLThreading.h"

#include "platform/Process.h"
#include "platform/Threads.h"
#include "util/Log.h"

namespace {

const char kUnit[] = "util\\QJNSLThreading";

pthread_t gMainThread;

// `text` serves as the format, so it must hold exactly one %d, for `rc`.
[[noreturn]] void crash(const char* text, int rc, int line, const char* function) {
  logMessage(0, text, rc);
  fatalCrash(kUnit, line, function);
}

}  // namespace

// pthread functions return their error code, so the result itself is tested. __LINE__ expands at
// the place of use, which gives each check its own line.
#define QJ_CHECK_PTHREAD(call, text, function)                \
  do {                                                        \
    int qj_rc_ = (call);                                      \
    if (qj_rc_ != 0) crash(text, qj_rc_, __LINE__, function); \
  } while (0)

void initializeMutex(Mutex* mutex) {
  static const pthread_mutex_t kStaticDefault = PTHREAD_MUTEX_INITIALIZER;
  *mutex = kStaticDefault;
  QJ_CHECK_PTHREAD(platform::initDefaultMutex(mutex), "pthread_mutex_init returned an error: %d",
                   "initializeMutex");
}

void lockMutex(Mutex* mutex) {
  QJ_CHECK_PTHREAD(pthread_mutex_lock(mutex), "pthread_mutex_lock returned an error: %d",
                   "lockMutex");
}

void unlockMutex(Mutex* mutex) {
  QJ_CHECK_PTHREAD(pthread_mutex_unlock(mutex), "pthread_mutex_unlock returned an error: %d",
                   "unlockMutex");
}

void destroyMutex(Mutex* mutex) {
  QJ_CHECK_PTHREAD(pthread_mutex_destroy(mutex), "pthread_mutex_destroy returned an error: %d",
                   "destroyMutex");
}

ConditionVariable::ConditionVariable() {
  static const pthread_cond_t kStaticDefault = PTHREAD_COND_INITIALIZER;
  initializeMutex(&mutex);
  condition_ = kStaticDefault;
  QJ_CHECK_PTHREAD(pthread_cond_init(&condition_, nullptr),
                   "pthread_cond_init returned an error: %d", "ConditionVariable");
}

ConditionVariable::~ConditionVariable() {
  QJ_CHECK_PTHREAD(pthread_cond_destroy(&condition_), "pthread_cond_destroy returned an error: %d",
                   "~ConditionVariable");
  destroyMutex(&mutex);
}

void ConditionVariable::wait() {
  // Releases the mutex and sleeps in one atomic step, so a signal sent under the mutex cannot fall
  // between the caller's test and its sleep.
  QJ_CHECK_PTHREAD(pthread_cond_wait(&condition_, &mutex),
                   "pthread_cond_wait returned an error: %d", "wait");
}

void ConditionVariable::signal() {
  QJ_CHECK_PTHREAD(pthread_cond_signal(&condition_), "pthread_cond_signal returned an error: %d",
                   "signal");
}

pthread_t createLayerThread(ThreadEntry entry, void* argument, const ThreadStartSite* site) {
  static const char* const kStepTexts[3] = {"pthread_attr_init returned an error: %d",
                                            "pthread_attr_setstack returned an error: %d",
                                            "pthread_create returned an error: %d"};
  // `step` indexes both the texts and the site's lines. Neither branch returns, so the code after
  // each check can rely on success.
  auto fail = [site](int step, int rc, int ownLine) {
    if (site == nullptr) crash(kStepTexts[step], rc, ownLine, "createLayerThread");
    if (site->logsText) logMessage(0, kStepTexts[step], rc);
    fatalAssert(site->unit, site->lines[step], site->function);
  };
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc != 0) fail(0, rc, __LINE__);
  rc = pthread_attr_setstacksize(&attributes, platform::hostStackSize(kLayerThreadStackBytes));
  if (rc != 0) fail(1, rc, __LINE__);
  pthread_t thread;
  rc = pthread_create(&thread, &attributes, entry, argument);
  if (rc != 0) fail(2, rc, __LINE__);
  // The running thread no longer needs the attributes. It is joinable, so the handle's receiver
  // has to join or detach it.
  pthread_attr_destroy(&attributes);
  return thread;
}

// Must be called on the main thread itself, as it records its caller.
void recordMainThread() { gMainThread = pthread_self(); }
pthread_t getMainThread() { return gMainThread; }
bool isMainThread() { return pthread_equal(gMainThread, pthread_self()) != 0; }
