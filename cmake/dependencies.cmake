# Every library comes from Debian's packages, installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
find_package(TBB REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
pkg_check_modules(FLACXX REQUIRED IMPORTED_TARGET flac++)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# The system mixer's client API (shared output).
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)

# The outside reference for loudness and true peak (tests and benchmarks only).
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)
if(TARNVIK_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARNVIK_BENCH AND NOT TARNVIK_SANITIZE)
  find_package(benchmark REQUIRED)
  # The peer convolver the room benchmark is compared with (benchmarks only).
  find_path(ZITA_CONVOLVER_INCLUDE zita-convolver.h REQUIRED)
  find_library(ZITA_CONVOLVER_LIB zita-convolver REQUIRED)
endif()
