// Which sanitizer a test binary was built with, for the few tests whose deliberate misuse a
// sanitizer reports on its own.
#pragma once

namespace qjtest {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

}  // namespace qjtest
