# Compiler flags shared by every target.
# Floating point is part of the sound: no contraction into fused multiply-adds,
# no fast-math, no -march=native. AVX2 kernels live in *_avx2.cpp files that get
# -mavx2 (never -mfma) and are chosen at run time; the few with a 16-lane twin
# keep it in *_avx512.cpp files that get -mavx512f.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # The sloppiness lets ccache keep the compiles that use a precompiled header
  # (below); without it, it passes them to the compiler uncached.
  set(CCACHE_LAUNCH ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_LAUNCH})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_LAUNCH})
endif()

add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)

# Clang is the sanitizer and fuzz builds' compiler (scripts/test, tests/fuzz/).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
    message(FATAL_ERROR "clang 16 or later is needed: older clang cannot compile std::expected of libstdc++ 12")
  endif()
  # Clang before 19 has what libstdc++ 12's std::expected needs (conditionally
  # trivial special members) but still announces concepts as 201907, for which
  # libstdc++ hides std::expected. Announce the level it implements.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options(-Wno-macro-redefined -D__cpp_concepts=202002L)
  endif()
endif()

# The linker: mold when present (scripts/setup installs it), else lld; GNU ld
# takes four times as long on the test programs (12 s against 3 s on two cores).
find_program(MOLD_PROGRAM mold)
find_program(LLD_PROGRAM ld.lld)
if(MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
elseif(LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
endif()

set(TARNVIK_WARNINGS_AS_ERRORS -Werror)

option(TARNVIK_TSAN "Build with ThreadSanitizer" OFF)
if(TARNVIK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TARNVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # At -O1 with the sanitizers' instrumentation, GCC 12 takes a disengaged std::optional of
  # std::function for a read of uninitialised memory; the release build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
  # The programs are linked at fixed addresses, not position-independent: the
  # sanitizers' instrumentation gives a position-independent test program a
  # million and a half relocations, which the loader applied at every start
  # (1.5 s of CPU), and every test starts its program anew.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

# Marks the AVX2 twins of a target's sources, and the 512-bit forms of some.
function(tarnvik_avx2_sources target)
  get_target_property(srcs ${target} SOURCES)
  foreach(src IN LISTS srcs)
    # A precompiled header is made for the target's own options, without -mavx2.
    if(src MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mavx2"
        SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    elseif(src MATCHES "_avx512\\.cpp$")
      # Their 512-bit forms (-mavx512f brings FMA, which -ffp-contract=off keeps out).
      set_source_files_properties(${src} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS "-mavx512f"
        SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

# Unity builds, the default (every build the README and CI make): a target's
# sources are compiled a batch at a time in one translation unit, so the
# headers they share (the standard library, GoogleTest, fmt) are parsed once
# per batch instead of once per file. A developer who edits one file at a time
# may turn them off in a folder of their own (-DTARNVIK_UNITY=OFF, README),
# which CI does not build. Names in unnamed namespaces must differ between the
# files of a target; a file that cannot share (files that set their own
# compile options, as the AVX2 twins, never do) is marked
# SKIP_UNITY_BUILD_INCLUSION.
option(TARNVIK_UNITY "Compile each library's and test program's sources in batches (unity build)" ON)
# 16 sources to a batch cut the libraries' compile time by a further 12 to 18 %
# against 8, and 32 by 14 % more against 16 (233 s against 200 s of CPU on two
# cores); the test programs' compiles fell from 688 s to 596 s of CPU with
# theirs. A test program's batches set the order in which GoogleTest lists its
# cases, and so the order the services' checks run in; no check may lean on
# the checks before it. Files name their file-local helpers for their file
# where two files would clash.
set(TARNVIK_UNITY_BATCH 32 CACHE STRING "Sources per unity batch")
function(tarnvik_unity target)
  if(TARNVIK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TARNVIK_UNITY_BATCH})
  endif()
endfunction()

# Precompiled headers: the standard library's headers, fmt and, for the test
# programs, GoogleTest are parsed once per target instead of once per batch
# (or file). GCC's precompiled headers let warnings of its optimisers from
# inside system headers through (a false -Warray-bounds in libstdc++'s string
# copy at -O2, which -Werror makes an error), so under GCC only the test
# programs take them, compiled below -O2 (but for the ThreadSanitizer build's).
option(TARNVIK_PCH "Precompile the headers every file of a target shares" ON)
set(TARNVIK_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <variant> <vector>
  <fmt/format.h>)
if(TARNVIK_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # The header's file times stay out of it, so that ccache can keep it.
  add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
endif()
function(tarnvik_precompiled target)
  get_target_property(type ${target} TYPE)
  set(headers ${TARNVIK_PCH_HEADERS})
  if(type STREQUAL "EXECUTABLE")
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(NOT TARNVIK_PCH)
    return()
  elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND (NOT type STREQUAL "EXECUTABLE" OR TARNVIK_TSAN))
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
