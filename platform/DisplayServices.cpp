// Host stand-in of the display services: one scripted record under a mutex.
#include "platform/DisplayServices.h"

#include <mutex>

namespace platform {
namespace {

// Guards the script and both counters, so a query sees one whole script even while another thread
// replaces it.
std::mutex gMutex;
DisplayScript gScript;
uint32_t gDefaultQueries = 0;
uint32_t gInfoQueries = 0;

}  // namespace

int32_t osGetDefaultDisplay(int32_t which) {
  std::lock_guard<std::mutex> lock(gMutex);
  // Counted before the check, so refused queries count too.
  ++gDefaultQueries;
  if (which != -1 && which != gScript.defaultDisplay) return -1;
  return gScript.defaultDisplay;
}

int32_t osGetDisplayInfo(uint32_t index, DisplayInfo* out) {
  std::lock_guard<std::mutex> lock(gMutex);
  ++gInfoQueries;
  // The sign is tested before the cast, because -1 would turn into 4294967295 and could then match
  // an index of that value.
  if (gScript.infoFails || out == nullptr || gScript.defaultDisplay < 0 ||
      index != static_cast<uint32_t>(gScript.defaultDisplay))
    return 55;
  *out = gScript.info;
  return 0;
}

void setDisplayScript(const DisplayScript* script) {
  std::lock_guard<std::mutex> lock(gMutex);
  gScript = script != nullptr ? *script : DisplayScript();
  gDefaultQueries = 0;
  gInfoQueries = 0;
}

uint32_t displayDefaultQueries() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gDefaultQueries;
}

uint32_t displayInfoQueries() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gInfoQueries;
}

}  // namespace platform
