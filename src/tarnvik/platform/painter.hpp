#pragma once
// Paints a GUI's frame, the widget toolkit's draw lists (Dear ImGui's
// `ImDrawData`), into the current OpenGL 3.3 core profile context with the
// toolkit's packaged OpenGL 3 renderer, and keeps the textures the frame
// draws with. It stands outside any one GUI's frame, so that the window
// program's window and the plug-in's editor paint alike:
//   draw data ─► differs from the frame painted last? ─no─► nothing: the screen shows it already
//                  │ yes, or forced (exposed, resized, a texture came or went)
//                  ▼
//                clear, draw the lists ─► the caller shows the frame (swaps)
// An unchanged idle screen so costs no rasterising: on a software renderer
// one full frame costs several milliseconds.
//
// A texture's id is the renderer's texture name; a draw command carries it as
// its texture, widened to a pointer (`ImTextureID`). The renderer draws with
// vertex offsets, so a GUI may let one list pass 65,536 vertices
// (`ImGuiBackendFlags_RendererHasVtxOffset`). The renderer keeps its own
// toolkit context; the frames it paints come from any other.
// Every call, and the destruction, needs the painter's GL context current on
// the thread that made it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnvik/platform/frame_services.hpp"

struct ImDrawData;

namespace tarnvik::platform {

// What a frame painted last looked like, to tell whether the next one
// differs: the display's place, size and scale, and every list's vertices,
// indices and commands (clip rectangles, textures, offsets, counts,
// callbacks), compared byte for byte. Needs no GL.
class PaintedFrame {
public:
    // Whether `drawn` differs from the frame kept; when it does, it is kept instead.
    bool changed_to(const ImDrawData& drawn);
    // Forgets the frame kept: the next one differs.
    void forget() { kept_.clear(); }

private:
    std::vector<std::byte> kept_;
    std::vector<std::byte> next_;  // the frame being compared, kept between frames for its memory
};

class Painter {
public:
    // Sets the renderer up in the current context (its shaders in
    // "#version 330 core"). Fails with a sentence when it cannot.
    static std::expected<Painter, std::string> create();

    Painter(Painter&&) noexcept;
    Painter& operator=(Painter&&) noexcept;
    // Deletes every texture still held and the renderer's own objects, in the
    // context, which must still be current.
    ~Painter();

    // The largest side of a texture the device takes (4096 when it says none).
    int largest_texture_side() const;
    // As `FrameServices::upload`: RGBA rows top first, filtered linearly when
    // drawn scaled; none when a side is 0, negative or over the largest side,
    // when `rgba` does not hold width × height × 4 bytes, or when the device refuses it.
    std::optional<TextureId> upload(int width, int height, std::span<const std::uint8_t> rgba);
    // Queues a texture of this painter's for deletion; others are ignored.
    void release(TextureId texture);
    // Deletes the textures queued: at the start of a frame, when the frame
    // before has been painted with them.
    void delete_released();

    // Paints `drawn` over the cleared framebuffer when it differs from the
    // frame painted last, or when `forced`, or when a texture came or went
    // since; whether it painted (the caller then shows the frame). Nothing is
    // painted for no draw data or an empty framebuffer (a minimised window).
    bool paint(ImDrawData* drawn, bool forced);

private:
    struct State;
    explicit Painter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnvik::platform
