#pragma once
// The fuzz targets' check of a reader's promise: a broken one aborts, so the
// fuzzer keeps the input that broke it.
#include <cstdio>
#include <cstdlib>

namespace fuzz {

inline void require(bool holds, const char* promise) {
    if (holds) return;
    std::fprintf(stderr, "broken promise: %s\n", promise);
    std::abort();
}

}  // namespace fuzz
