#pragma once
// The status line: one sentence or a few, in a single line under the sliders.
// This is the only code that writes it. A side either replaces the line with
// what just happened (`set`) or adds its sentence to what is already said
// (`say`); the tick's later stage wins when two replace it in one frame.
#include <string>
#include <string_view>
#include <utility>

namespace tarnvik::live {

class Status {
public:
    const std::string& line() const { return line_; }
    bool empty() const { return line_.empty(); }

    // Replaces the line.
    void set(std::string text) { line_ = std::move(text); }
    // Adds a sentence, after one blank when the line holds one.
    void say(std::string_view sentence) {
        if (!line_.empty()) line_ += ' ';
        line_ += sentence;
    }
    void clear() { line_.clear(); }
    // Hands the line over and leaves it empty, for a step whose sentences are
    // said after what came before it.
    std::string take() { return std::exchange(line_, std::string()); }

private:
    std::string line_;
};

}  // namespace tarnvik::live
