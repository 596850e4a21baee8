# Every library comes from Debian's packages, installed by scripts/setup.
# A heavy dependency (CLI11, nlohmann/json, and later Dear ImGui or FFmpeg) is
# included by few .cpp files, behind a header of our own, and is linked to the
# upper application library (tarnvik), not to tarnvik_player unless the
# player's tests need it: the ThreadSanitizer build compiles only the player's
# library, and every file that includes such a header costs seconds on CI's
# two cores in each of its builds.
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
# D-Bus (thread priorities through RealtimeKit, device reservation, the desktop portal).
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
# The sound card for ourselves (hw: PCMs, the simple mixer) and the MIDI sequencer.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
# JACK MIDI ports (and the test peer on the JACK server).
pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
# The window program's window, input and OpenGL context.
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
# The headers of the window's X11 name (GLFW's native access needs them; nothing is linked).
pkg_check_modules(XRANDR REQUIRED xrandr)
find_package(OpenGL REQUIRED)
# The plug-in editor's child window (Xlib; GLX comes with OpenGL).
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
# The window's widgets (Dear ImGui, with its OpenGL 3 painter in the same
# library); it brings stb, which its font baking uses.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
# The window's typefaces, embedded at build time (src/CMakeLists.txt): Manrope
# for words, Hack for numbers, DejaVu for the signs they lack; Manrope
# ExtraBold for the song videos' titles.
foreach(face IN ITEMS manrope/Manrope-Regular manrope/Manrope-SemiBold hack/Hack-Regular dejavu/DejaVuSans
                      dejavu/DejaVuSans-Bold dejavu/DejaVuSansMono manrope/Manrope-ExtraBold)
  string(REGEX REPLACE "^.*/" "" name ${face})
  string(MAKE_C_IDENTIFIER "FONT_${name}" variable)
  find_file(${variable} ${face}.ttf PATHS /usr/share/fonts/truetype NO_DEFAULT_PATH REQUIRED)
endforeach()
# Their licences, installed beside the program.
set(FONT_COPYRIGHTS fonts-manrope fonts-hack fonts-dejavu-core)
# The song video's text: its faces read and rasterised (src/tarnvik/video/text.cpp only).
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
# The song videos' encoders and MP4 muxer (src/tarnvik/video/av_module.cpp
# only): libx264 and the native AAC encoder through libavcodec, the mp4 muxer
# of libavformat. Linked by the video encoders' module alone, which a program
# loads when it makes a video (src/CMakeLists.txt): the ~120 libraries they
# bring would cost every process start ~80 ms of CPU.
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
# The editions' icons: drawn at build time, decoded for the window; and the
# song videos' background pictures (src/tarnvik/video/picture_decode.cpp only):
# PNG through libpng, JPEG through libjpeg-turbo (with its DCT scaling), the
# EXIF orientation of either through libexif. Scaling, turning and flattening
# are our own (a separable cubic), so libswscale is not needed for them.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
pkg_check_modules(EXIF REQUIRED IMPORTED_TARGET libexif)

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
