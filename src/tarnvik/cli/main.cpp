#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "tarnvik/base/text.hpp"
#include "tarnvik/cli/runners.hpp"
#include "tarnvik/cli/table.hpp"
#include "tarnvik/product.hpp"

namespace tarnvik {
namespace {

// Standard output through C's stdio, as std::cout writes by default (so its
// text and printf's keep their order in the one stdio buffer), keeping the
// reason of the first write that failed. The reason has to be taken there:
// stdio drops a buffer it failed to write, so a later flush succeeds, and
// errno is soon overwritten by the command's other calls.
class StdoutBuffer final : public std::streambuf {
public:
    // errno of the first failed write or flush, or 0.
    int failure() const { return failure_; }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::size_t put = std::fwrite(text, 1, static_cast<std::size_t>(count), stdout);
        if (put < static_cast<std::size_t>(count)) note(errno);
        return static_cast<std::streamsize>(put);
    }
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
        if (std::fputc(traits_type::to_char_type(c), stdout) != EOF) return c;
        note(errno);
        return traits_type::eof();
    }
    int sync() override {
        if (std::fflush(stdout) == 0) return 0;
        note(errno);
        return -1;
    }

private:
    void note(int error) {
        if (failure_ == 0) failure_ = error != 0 ? error : EIO;
    }
    int failure_ = 0;
};

// Whether standard output is a pipe or socket whose reader has left.
bool reader_left() {
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

// Flushes standard output after a command; a failed write or flush turns the
// command's status into 2 with its sentence, except for a reader that left
// (EPIPE; SIGPIPE is ignored), which is no failure of the tool's.
int finish_output(StdoutBuffer& buffer, int status, std::ostream& err) {
    buffer.pubsync();  // also when std::cout stopped writing after a failure
    int failure = buffer.failure();
    // A write that went past std::cout (printf) and failed left only stdio's
    // error mark: its reason is gone, so ask the descriptor whether it was a
    // reader that left.
    if (failure == 0 && std::ferror(stdout)) failure = reader_left() ? EPIPE : EIO;
    if (failure == 0 || failure == EPIPE) return status;
    err << "error: cannot write standard output: " << std::strerror(failure) << "\n";
    return 2;
}

}  // namespace

int run(Command command, Streams streams) {
    if (auto* args = std::get_if<RenderArgs>(&command)) {
        auto done = render_with(std::move(*args), streams);
        if (done) return 0;
        streams.err << "error: " << done.error().message << "\n";
        return done.error().status;
    }
    if (auto* args = std::get_if<video::VideoArgs>(&command)) return video::run(std::move(*args), streams);
    if (auto* args = std::get_if<play::PlayArgs>(&command)) return play::run(std::move(*args), streams);
    if (auto* args = std::get_if<compare::CompareArgs>(&command)) return compare::run(std::move(*args), streams);
    if (auto* args = std::get_if<midiout::SendArgs>(&command)) {
        auto done = send_song(*args, streams, STDIN_FILENO);
        if (done) return *done;
        streams.err << "error: " << base::printable(done.error()) << "\n";
        return 2;
    }
    if (auto* args = std::get_if<RoomArgs>(&command)) {
        auto done = write_room(std::move(*args));
        if (done) return 0;
        streams.err << "error: " << done.error() << "\n";
        return 2;
    }
    if (auto* args = std::get_if<PresetsArgs>(&command)) {
        list_presets(args->json, streams);
        return 0;
    }
    if (auto* args = std::get_if<ParamsArgs>(&command)) {
        list_params(args->json, streams);
        return 0;
    }
    if (auto* args = std::get_if<LoudnessArgs>(&command)) return measure_loudness(*args, streams);
    list_selections(std::get<SelectionsArgs>(command).json, streams);
    return 0;
}

int main(const product::Product& product, int argc, char** argv) {
    product::set(product);
    const std::string_view tool_name = product::get().cli_name;
    std::vector<std::string> args(argv, argv + argc);
    cli::Parsed parsed = cli::parse(args, tool_name);
    // Set once for the process and never destroyed: std::cout outlives main.
    static StdoutBuffer* const stdout_buffer = new StdoutBuffer;
    std::cout.rdbuf(stdout_buffer);
    Streams streams{std::cout, std::cerr};
    if (!parsed.command) {
        // Help and the version line are output like any listing: one that
        // cannot be written fails. A refused command line wrote nothing here
        // and keeps its status and sentence.
        std::cout << parsed.out << std::flush;
        std::cerr << parsed.err << std::flush;
        return finish_output(*stdout_buffer, parsed.status, std::cerr);
    }
    const int status = run(std::move(*parsed.command), streams);
    return finish_output(*stdout_buffer, status, std::cerr);
}

}  // namespace tarnvik
