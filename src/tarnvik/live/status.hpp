#pragma once
// The status line: one sentence or a few, in a single line under the sliders.
// This is the only code that writes it; the live state (`App`) owns it, and
// each side reports to it through its `Reporter`. A side either replaces the
// line with what just happened (`set`) or adds its sentence to what is
// already said (`say`); the tick's later stage wins when two replace it in
// one frame.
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

// What a side may do with the status line: report what happened (replace the
// line, or add a sentence), empty it, and read it; it cannot hand the line
// over or keep it. Copied freely: every copy reports to the same line.
class Reporter {
public:
    explicit Reporter(Status& status) : status_(&status) {}

    // Replaces the line.
    void set(std::string text) { status_->set(std::move(text)); }
    // Adds a sentence, after one blank when the line holds one.
    void say(std::string_view sentence) { status_->say(sentence); }
    void clear() { status_->clear(); }
    const std::string& line() const { return status_->line(); }
    bool empty() const { return status_->empty(); }

private:
    Status* status_;
};

}  // namespace tarnvik::live
