#pragma once
// Which sanitizer the checks run under. GCC announces them as
// __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang (the sanitizer build's
// compiler) only through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define TARNVIK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNVIK_UNDER_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TARNVIK_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNVIK_UNDER_TSAN 1
#endif
#endif
