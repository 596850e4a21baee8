# Turns binary files into a C++ source that carries them.
#   cmake -DOUTPUT=out.cpp -DNAMESPACE=ns -DNAMES=A,B -DFILES=a.png,b.png -P embed.cmake
# Each NAME becomes `extern const std::span<const unsigned char> NAME` in NAMESPACE.
# The bytes are read in by the assembler (.incbin) rather than written out as
# an array initialiser: a compiler takes tens of seconds over the fonts' ten
# megabytes of "0x..," text in each build, the assembler milliseconds. The
# build runs this script again whenever a file it embeds changes, and the
# source it writes anew is then compiled again.
string(REPLACE "," ";" NAMES "${NAMES}")
string(REPLACE "," ";" FILES "${FILES}")
string(MAKE_C_IDENTIFIER "${NAMESPACE}" prefix)
set(body "// Made at build time by cmake/embed.cmake.\n#include <span>\n\n")
list(LENGTH NAMES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET NAMES ${i} name)
  list(GET FILES ${i} file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed.cmake: ${file} does not exist")
  endif()
  file(SIZE "${file}" size)
  set(label "tarnvik_embedded_${prefix}_${name}")
  set(extent ${size})
  if(size EQUAL 0)
    set(extent 1)  # an empty file: no array has no elements; the span still holds none
  endif()
  # The path inside the assembler's string: backslashes and quotes escaped.
  string(REPLACE "\\" "\\\\\\\\" quoted "${file}")
  string(REPLACE "\"" "\\\\\\\"" quoted "${quoted}")
  string(APPEND body
    "// ${file}: ${size} bytes\n"
    "__asm__(\".pushsection .rodata\\n\"\n"
    "        \".balign 16\\n\"\n"
    "        \".globl ${label}\\n\"\n"
    "        \".hidden ${label}\\n\"\n"
    "        \"${label}:\\n\"\n"
    "        \".incbin \\\"${quoted}\\\"\\n\"\n"
    "        \".popsection\\n\");\n"
    "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char ${label}[${extent}];\n"
    "namespace ${NAMESPACE} {\n"
    "extern const std::span<const unsigned char> ${name};\n"
    "const std::span<const unsigned char> ${name}{${label}, ${size}};\n"
    "}  // namespace ${NAMESPACE}\n\n")
endforeach()
file(WRITE ${OUTPUT}.tmp "${body}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
