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
// one full frame costs several milliseconds (40 ms for a 1920 × 1200 window
// on one core).
// Where the window keeps what it showed in its back buffer and can show a
// part of it (`paint_parts`), only the parts that changed are painted:
//   draw data ─► tiles of 32 × 32 pixels, each a hash of what is drawn over it, in order
//            ─► tiles that differ from the frame painted last ─► a few rectangles
//            ─► each: cleared and drawn again with every command's scissor cut to it
// A figure that moves so costs its own few hundred pixels, not the window.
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

// A side of the framebuffer as the toolkit's OpenGL renderer reckons it from
// the display's side in display units and the pixels per unit: their product
// in single precision, truncated. A GUI chooses its display size so that this
// gives back the window's pixels (a side of 1920 / 1.2 points times 1.2 comes
// to 1919.9999, one pixel short).
int framebuffer_side(float display, float scale);

// A command's clip rectangle in the toolkit's display coordinates.
struct ClipBox {
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

// How the frame's display coordinates reach its framebuffer.
struct FrameScale {
    float offset_x = 0.0f, offset_y = 0.0f;  // the display's place (`ImDrawData::DisplayPos`)
    float scale_x = 1.0f, scale_y = 1.0f;    // pixels per display unit (`FramebufferScale`)
    int height_px = 0;                       // the framebuffer's height
};

// The scissor box the toolkit's OpenGL renderer sets for `clip`, computed as
// it does in single precision and truncated as it truncates; empty when it
// skips the command.
PixelRect renderer_scissor(const ClipBox& clip, const FrameScale& scale);
// A clip rectangle whose scissor (as above) is exactly `target`, a non-empty
// rectangle inside the framebuffer; none when single precision cannot give one.
std::optional<ClipBox> clip_for_scissor(const PixelRect& target, const FrameScale& scale);

// What each 32 × 32 tile of a frame shows, as a hash of every triangle drawn
// over it (its vertices, texture and scissor) in drawing order, to tell which
// parts of the next frame differ. A triangle counts for the tiles its bounding
// box (a pixel wider on each side) meets within its scissor and the
// framebuffer, so a pixel whose tile hash is unchanged is drawn from the same
// triangles in the same order. Needs no GL.
class FrameTiles {
public:
    // The parts of `drawn` that differ from the frame seen last: none when it
    // looks the same, the whole framebuffer the first time, when the
    // framebuffer or the display changed, when a command has a callback, or
    // when the parts would cover most of it; else at most a few rectangles.
    // `drawn` is then the frame seen.
    std::vector<PixelRect> changes(const ImDrawData& drawn);
    // Forgets the frame seen: the next one is whole.
    void forget() { kept_.clear(); }

    static constexpr int TILE_PX = 32;
    static constexpr std::size_t MOST_PARTS = 4;

private:
    std::vector<std::uint64_t> kept_;
    std::vector<std::uint64_t> next_;
    std::uint64_t kept_layout_ = 0;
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
    // As `paint`, for a framebuffer that keeps the frame painted last (a
    // window that shows parts of its back buffer and never swaps): paints
    // only the parts that differ from it (all of it when `forced`, when a
    // texture came or went, or the first time) and gives them, to be shown;
    // none when nothing changed. Every command's clip rectangle is as it was
    // when it returns.
    std::vector<PixelRect> paint_parts(ImDrawData* drawn, bool forced);
    // Forgets the frame painted last: the framebuffer no longer holds it, and
    // the next frame is painted whole.
    void forget_painted();

private:
    struct State;
    explicit Painter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tarnvik::platform
