#pragma once
// The box side of the live state: its one open box. It alone opens, closes and
// replaces the box; the live state's dispatcher (boxes.cpp) and the sides ask
// it to (`Context::box`), and the window sees what is open through the view.
// Edits inside the open box (a list's highlighted row, a typed name, the
// make-video box's choices) reach the box where it is (`open_as`).
#include <optional>
#include <utility>
#include <variant>

#include "tarnvik/live/dialog.hpp"

namespace tarnvik::live {

class BoxSide {
public:
    // Opens a `Box` made of `args` in place of the open one, if any. The box is
    // built where it stays: a whole `Dialog` moved into the optional leaves
    // GCC's optimiser guessing at the variant's unused bytes, and how it
    // inlines decides whether it warns (-Wmaybe-uninitialized).
    template <class Box, class... Args>
    Box& open(Args&&... args) {
        return std::get<Box>(open_.emplace(std::in_place_type<Box>, std::forward<Args>(args)...));
    }
    // Closes the open box, if any.
    void close() { open_.reset(); }
    // Closes the open box when it is a `Box`.
    template <class Box>
    void close_if() {
        if (open_as<Box>() != nullptr) close();
    }
    // Takes the open box out, leaving none open; none when none was open.
    std::optional<Dialog> take() { return std::exchange(open_, std::nullopt); }

    bool is_open() const { return open_.has_value(); }
    // The open box as the view copies it; none when no box is open.
    const std::optional<Dialog>& shown() const { return open_; }
    // The open box when it is a `Box`; none otherwise, or when no box is open.
    template <class Box>
    Box* open_as() {
        return live::open_as<Box>(open_);
    }
    template <class Box>
    const Box* open_as() const {
        return live::open_as<Box>(open_);
    }

private:
    std::optional<Dialog> open_;
};

}  // namespace tarnvik::live
