// The recorder and script shared by the fake vendor drivers (see VendorRecorder.h).
#include "platform/vendor/VendorRecorder.h"

#include <pthread.h>

#include <map>
#include <mutex>

namespace vendorfake {
namespace {

// Bit fields of the fake's surface and renderable types, as EGL numbers them.
constexpr int32_t kPbufferWindow = 0x5;
// EGL_OPENVG_BIT.
constexpr int32_t kVg = 0x2;
// EGL_OPENGL_ES_BIT (0x1) together with EGL_OPENGL_ES2_BIT (0x4).
constexpr int32_t kEs1Es2 = 0x5;

// Columns follow the order of EglConfig's fields. The order of the rows matters: a distractor
// stands before its match, so a chooser that takes the first row without comparing the differing
// size picks the wrong one.
const EglConfig kDefaultConfigs[] = {
    {5, 6, 5, 0, 16, 0, kPbufferWindow, 0x7, 16, 2048},       // differs from 2 in depth
    {5, 6, 5, 0, 0, 0, kPbufferWindow, kVg, 16, 2048},        // 2
    {8, 8, 8, 8, 0, 8, kPbufferWindow, kVg, 32, 2048},        // differs from 4 in stencil
    {8, 8, 8, 8, 0, 0, kPbufferWindow, kVg, 32, 2048},        // 4
    {5, 6, 5, 8, 24, 8, kPbufferWindow, kEs1Es2, 24, 2048},   // differs from 5 and 7 in alpha
    {5, 6, 5, 0, 24, 8, kPbufferWindow, kEs1Es2, 16, 2048},   // 5, 7
    {8, 8, 8, 8, 24, 0, kPbufferWindow, kEs1Es2, 32, 2048},   // differs from 6 and 8 in depth
    {8, 8, 8, 8, 16, 0, kPbufferWindow, kEs1Es2, 32, 2048},   // 6, 8
    {8, 8, 8, 8, 24, 16, kPbufferWindow, kEs1Es2, 32, 2048},  // differs from 11, 12 in stencil
    {8, 8, 8, 8, 24, 8, kPbufferWindow, kEs1Es2, 32, 2048},   // 11, 12
};

// The script of one entry. takeFailure uses up `skip` first and then `count`; at count 0 the
// record stays in the map but has no effect.
struct Failure {
  int skip;  // calls that still succeed before the failures
  int count;
  int32_t error;
};

// Guards the four containers below. The functions here take it once and do not call one another,
// which matters because it is not recursive.
std::mutex gMutex;
std::vector<Call> gCalls;
std::map<std::string, Failure> gFailures;
std::map<int32_t, int32_t> gSurfaceAnswers;
std::vector<EglConfig> gConfigs(std::begin(kDefaultConfigs), std::end(kDefaultConfigs));

}  // namespace

// Appends under the lock, so the record's order is the order in which callers got the mutex.
void record(const char* library, const char* entry, const std::string& args) {
  uint64_t thread = static_cast<uint64_t>(pthread_self());
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.push_back(Call{library, entry, args, thread});
}

// Returns a copy, so a test can walk it while drivers go on recording.
std::vector<Call> calls() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCalls;
}

std::vector<Call> callsOf(const char* library) {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<Call> out;
  for (const Call& c : gCalls)
    if (c.library == library) out.push_back(c);
  return out;
}

void clearCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.clear();
}

// Replaces an earlier script of the same entry instead of adding to it; a count of 0 therefore
// cancels it.
void failNext(const char* entry, int count, int32_t error) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFailures[entry] = Failure{0, count, error};
}

// For nth 3 this stores skip 2 and count 1: two calls succeed, the third fails and later ones
// succeed. An nth of 1 or less means the next call.
void failOnCall(const char* entry, int nth, int32_t error) {
  std::lock_guard<std::mutex> lock(gMutex);
  gFailures[entry] = Failure{nth > 1 ? nth - 1 : 0, 1, error};
}

// Asking changes the script, so a fake should call this once per driver call. `error` is written
// only when the answer is true.
bool takeFailure(const char* entry, int32_t* error) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gFailures.find(entry);
  if (it == gFailures.end() || it->second.count <= 0) return false;
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  --it->second.count;
  *error = it->second.error;
  return true;
}

// A non-null pointer with a count of 0 or less gives an empty list, which differs from null.
void setEglConfigs(const EglConfig* configs, int count) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (configs == nullptr)
    gConfigs.assign(std::begin(kDefaultConfigs), std::end(kDefaultConfigs));
  else
    gConfigs.assign(configs, configs + (count > 0 ? count : 0));
}

std::vector<EglConfig> eglConfigs() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gConfigs;
}

void setSurfaceAnswer(int32_t attribute, int32_t value) {
  std::lock_guard<std::mutex> lock(gMutex);
  gSurfaceAnswers[attribute] = value;
}

// Leaves `value` untouched when the attribute has no scripted answer.
bool surfaceAnswer(int32_t attribute, int32_t* value) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gSurfaceAnswers.find(attribute);
  if (it == gSurfaceAnswers.end()) return false;
  *value = it->second;
  return true;
}

void resetAll() {
  std::lock_guard<std::mutex> lock(gMutex);
  gCalls.clear();
  gFailures.clear();
  gSurfaceAnswers.clear();
  gConfigs.assign(std::begin(kDefaultConfigs), std::end(kDefaultConfigs));
}

}  // namespace vendorfake
