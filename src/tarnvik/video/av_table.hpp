#pragma once
// The one door between the application and the video encoders' module
// (lib/bellowyn/video_encoders.so, av_module.cpp), the only code that links
// FFmpeg's libraries. Those libraries pull in about 120 more shared libraries,
// whose loading cost every process start ~80 ms of CPU (~190 ms under the
// sanitizers); behind this door only a process that makes a video pays it.
//
//   Writer (av_writer.cpp) ─► loader (av_loader.cpp): dlopen, dlsym(ENTRY) ─► Table ─► module
//
// The module exports one C-linkage function, ENTRY, that gives its Table: a
// version, the table's size and plain C function pointers. Only C types cross:
// a failure comes back as text in the caller's Failure. The loader refuses a
// table whose version or size differs from its own, so a module left from
// another build is a failure with a sentence, never a call through a wrong
// pointer. Change a pointer's meaning, add or reorder one: raise VERSION.
#include <cstddef>
#include <cstdint>

namespace tarnvik::video::av {

inline constexpr std::uint32_t TABLE_VERSION = 1;
inline constexpr const char* TABLE_ENTRY = "tarnvik_video_encoders_table";

// A writer made by the module; the application sees only the pointer.
struct Session;

// What Writer::open's Settings say, in plain C types.
struct TableSettings {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t hardware;  // 0 or 1
    std::uint8_t fails;     // 0 or 1: picture `fail_at` fails (tests)
    std::uint64_t fail_at;
};

// A failure's text, "{step}: {reason}", ended by a zero byte (cut to fit).
struct Failure {
    char text[256];
};

// Each function that returns int gives 1 on success and 0 with `failure` filled.
struct Table {
    std::uint32_t version;  // TABLE_VERSION of the module's build
    std::uint32_t size;     // sizeof(Table) in the module's build
    int (*encoders_present)();
    // A new writer on `fd`, or null with `failure` filled.
    Session* (*open)(int fd, const TableSettings* settings, Failure* failure);
    int (*picture)(Session* session, const std::uint8_t* nv12, std::size_t bytes, std::uint64_t j, Failure* failure);
    int (*sound)(Session* session, const std::int16_t* interleaved, std::size_t values, Failure* failure);
    int (*finish)(Session* session, Failure* failure);
    int (*on_hardware)(const Session* session);
    void (*close)(Session* session);  // ends the writer; without finish the file is left incomplete
};

// The type of the module's ENTRY.
using TableEntry = const Table* (*)();

}  // namespace tarnvik::video::av
