// Memory and string functions. The bounded forms never write outside [buffer, buffer + size)
// and never read a buffer or a source past what its bound allows: lengths are measured with
// kdStrnlen.
#include <cstring>

#include "kd/KdInternal.h"

namespace {

// Characters of `source` to copy under a count whose last place is kept for the terminator.
KDsize countedLength(const KDchar* source, KDsize count) {
  return count == 0 ? 0 : kdStrnlen(source, count - 1);
}

}  // namespace

extern "C" {

void* kdMemchr(const void* s, KDint c, KDsize n) { return const_cast<void*>(std::memchr(s, c, n)); }
KDint kdMemcmp(const void* a, const void* b, KDsize n) { return std::memcmp(a, b, n); }
void* kdMemcpy(void* destination, const void* source, KDsize n) {
  return std::memcpy(destination, source, n);
}
void* kdMemmove(void* destination, const void* source, KDsize n) {
  return std::memmove(destination, source, n);
}
void* kdMemset(void* s, KDint c, KDsize n) { return std::memset(s, c, n); }
KDchar* kdStrchr(const KDchar* s, KDint c) { return const_cast<KDchar*>(std::strchr(s, c)); }
KDint kdStrcmp(const KDchar* a, const KDchar* b) { return std::strcmp(a, b); }
KDsize kdStrlen(const KDchar* s) { return std::strlen(s); }
KDint kdStrncmp(const KDchar* a, const KDchar* b, KDsize n) { return std::strncmp(a, b, n); }

KDsize kdStrnlen(const KDchar* s, KDsize maxlen) {
  KDsize n = 0;
  while (n < maxlen && s[n] != '\0') ++n;
  return n;
}

KDint kdStrcpy_s(KDchar* buffer, KDsize size, const KDchar* source) {
  if (buffer == nullptr || size == 0 || source == nullptr) return 1;
  KDsize n = kdStrnlen(source, size);
  if (n == size) {
    buffer[0] = '\0';
    return 1;
  }
  std::memcpy(buffer, source, n);
  buffer[n] = '\0';
  return 0;
}

KDint kdStrncpy_s(KDchar* buffer, KDsize size, const KDchar* source, KDsize count) {
  if (buffer == nullptr || size == 0 || source == nullptr) return 1;
  KDsize n = countedLength(source, count);
  if (n > size - 1) {
    buffer[0] = '\0';
    return 1;
  }
  std::memcpy(buffer, source, n);
  buffer[n] = '\0';
  return 0;
}

KDint kdStrncat_s(KDchar* buffer, KDsize size, const KDchar* source, KDsize count) {
  if (buffer == nullptr || size == 0 || source == nullptr) return 1;
  KDsize used = kdStrnlen(buffer, size);
  KDsize n = countedLength(source, count);
  // An unterminated buffer has no room left, whatever the source holds.
  if (used == size || n > size - 1 - used) {
    buffer[0] = '\0';
    return 1;
  }
  std::memcpy(buffer + used, source, n);
  buffer[used + n] = '\0';
  return 0;
}

}  // extern "C"
