#pragma once
// Standard error sent to /dev/null while a Quiet lives: the lines a reader
// says on it (a refused write, say) would flood the fuzzer's own.
#include <fcntl.h>
#include <unistd.h>

namespace fuzz {

class Quiet {
public:
    Quiet() : saved_(::dup(2)) {
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 2);
        ::close(null);
    }
    ~Quiet() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

private:
    int saved_;
};

}  // namespace fuzz
