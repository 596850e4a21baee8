// Loaded into a host program the checks run (LD_PRELOAD), it tells where the
// host crashed: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT it writes the
// crashing thread's frames to standard error, one a line, each with the file
// of the module its code is in, between "crash frames:" and "crash frames
// end"; then the signal takes its default course, so the host still ends by
// it. A check tells a crash in a module of ours from the host's own by those
// lines (tests/services/ardour_rig.hpp).
//
// Nothing in the handler allocates: the frames come from backtrace(), whose
// first call is made at load time (it loads the unwinder then), and each
// frame's module from dladdr(), written with write().
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr int SIGNALS[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

void say(const char* text) {
    for (std::size_t left = std::strlen(text); left > 0;) {
        const ssize_t n = ::write(STDERR_FILENO, text, left);
        if (n <= 0) return;
        text += n;
        left -= static_cast<std::size_t>(n);
    }
}

void on_crash(int signal) {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    say("crash frames:\n");
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        // The return address may stand just past its call: the byte before is in the caller's code.
        const bool found = ::dladdr(static_cast<char*>(frames[i]) - 1, &info) != 0 && info.dli_fname != nullptr;
        say(found ? info.dli_fname : "?");
        say("\n");
    }
    say("crash frames end\n");
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

[[gnu::constructor]] void watch_crashes() {
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = on_crash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : SIGNALS) ::sigaction(signal, &action, nullptr);
}

}  // namespace
