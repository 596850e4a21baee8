/*
 * Paints the toolkit's draw data into the current OpenGL framebuffer with the toolkit's OpenGL 3.3
 * renderer, skipping frames that show nothing new and, through `paint_parts`, repainting only the
 * rectangles that changed. `Painter` keeps an ImGui context of its own for the renderer, made
 * current by `RendererContext` around each renderer call and switched back afterwards; it also
 * tracks the textures it uploaded, and deletes released ones only in `delete_released`.
 * `PaintedFrame` compares a byte image of each frame with the last one. `FrameTiles` hashes every
 * triangle into the tiles it may touch and turns changed tiles into rectangles. For each
 * rectangle, `clip_for_scissor` finds clip rectangles that the renderer's own projection, mirrored
 * by `renderer_scissor`, turns back into exactly that pixel rectangle.
 */
#include "tarnvik/platform/painter.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik::platform {
namespace {

// The colour under every frame: rgb(12,12,12) at alpha 180, premultiplied.
// The central panel covers it whole; it shows only where nothing is drawn.
constexpr float CLEAR_ALPHA = 180.0f / 255.0f;
// Premultiplied: the grey channel is scaled by the alpha, about 0.047 times 0.706, or 0.033.
constexpr float CLEAR_GREY = 12.0f / 255.0f * CLEAR_ALPHA;

// Used when GL_MAX_TEXTURE_SIZE gives no positive answer.
constexpr int LARGEST_SIDE_UNKNOWN = 4096;

template <typename T>
void put_bytes(std::vector<std::byte>& out, const T& value) {
    // Copies the object's bytes as they lie in memory, so two frames compare equal only when every
    // bit does.
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}
template <typename T>
void put_buffer(std::vector<std::byte>& out, const ImVector<T>& values) {
    // The count goes first, so buffers split differently between lists cannot give the same byte
    // image.
    put_bytes(out, values.Size);
    const auto* bytes = reinterpret_cast<const std::byte*>(values.Data);
    out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(values.Size));
}

// Whatever GL errors earlier calls left, so that the next check reads only its own.
void clear_gl_errors() {
    // At most 16 reads, so the loop ends even if errors keep being reported.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The toolkit context the renderer keeps its state in, current for a scope.
class RendererContext {
public:
    // The renderer finds its own data through the current context, so each renderer call must run
    // with ours current; the caller's context comes back when the scope ends, early returns
    // included.
    explicit RendererContext(ImGuiContext* ours) : theirs_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ours); }
    ~RendererContext() { ImGui::SetCurrentContext(theirs_); }
    RendererContext(const RendererContext&) = delete;
    RendererContext& operator=(const RendererContext&) = delete;

private:
    ImGuiContext* theirs_;
};

// [section] helpers of the tiles

constexpr std::uint64_t TILE_SEED = 0x6a09e667f3bcc909ull;
constexpr std::uint64_t MIX_ODD = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t TILE_ODD = 0xbf58476d1ce4e5b9ull;

// The word is XORed in, multiplied by an odd constant, which is one-to-one modulo 2^64, and the
// high bits are folded down into the low ones.
std::uint64_t tile_mix(std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * MIX_ODD;
    return hash ^ (hash >> 29);
}

std::uint64_t tile_float_bits(float a, float b) {
    // Bit patterns, not values, so 0.0 and -0.0 hash differently; `a` fills the high half.
    return std::uint64_t{std::bit_cast<std::uint32_t>(a)} << 32 | std::bit_cast<std::uint32_t>(b);
}

std::uint64_t tile_int_bits(int a, int b) {
    // Negative values keep their 32-bit two's complement pattern.
    return std::uint64_t{static_cast<std::uint32_t>(a)} << 32 | static_cast<std::uint32_t>(b);
}

PixelRect px_meet(const PixelRect& a, const PixelRect& b) {
    // The result is empty when the rectangles do not overlap, and callers test `empty()` on it.
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

FrameScale frame_scale_of(const ImDrawData& drawn) {
    return {drawn.DisplayPos.x, drawn.DisplayPos.y, drawn.FramebufferScale.x, drawn.FramebufferScale.y,
            framebuffer_side(drawn.DisplaySize.y, drawn.FramebufferScale.y)};
}

ClipBox clip_box_of(const ImVec4& rect) { return {rect.x, rect.y, rect.z, rect.w}; }

// The pixels a vertex coordinate may touch: the bounding box a pixel wider
// on each side (callers pass finite coordinates).
int floor_px(float at) { return tarnvik_core::numbers::saturate<int>(std::floor(at) - 1.0f); }
// For x = 10.3, `floor_px` gives 9 and `ceil_px` gives 12, a box one pixel wider on each side than
// the pixels 10 and 11.
int ceil_px(float at) { return tarnvik_core::numbers::saturate<int>(std::ceil(at) + 1.0f); }

// A sum or difference of pixel places, kept within int.
int px_sum(std::int64_t value) {
    // Values beyond int are clamped to its ends instead of wrapping.
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The last single-precision value, going from `from` towards `towards`
// (either infinity), for which `holds` is true; `holds` must be true on one
// side of a threshold and false on the other. Found by doubling steps until
// the threshold is passed, then halving the bracket down to neighbours.
template <class Holds>
float clip_edge_near(float from, float towards, Holds holds) {
    // This bounds both the doubling walk and the halving.
    constexpr int MOST_STEPS = 160;
    const float way = towards > 0.0f ? 1.0f : -1.0f;
    // The first step is relative to `from`, so it still moves the float when `from` is large.
    float step = std::max(std::abs(from) * 1e-6f, 1e-6f);
    float in = from;   // holds
    float out = from;  // further on, does not
    if (holds(from)) {
        for (int i = 0;; ++i, step *= 2.0f) {
            out = in + way * step;
            if (!holds(out)) break;
            // The walk stops after MOST_STEPS doublings, or when it leaves the finite range, and
            // returns the last point it tried.
            if (i == MOST_STEPS || !std::isfinite(out)) return out;
            in = out;
        }
    } else {
        for (int i = 0;; ++i, step *= 2.0f) {
            in = out - way * step;
            if (holds(in)) break;
            if (i == MOST_STEPS || !std::isfinite(in)) return in;
            out = in;
        }
    }
    for (int i = 0; i < MOST_STEPS; ++i) {
        const float middle = in + (out - in) / 2.0f;
        // The bracket has shrunk to two neighbouring floats: `in` is the last one that holds.
        if (middle == in || middle == out) break;
        if (holds(middle)) {
            in = middle;
        } else {
            out = middle;
        }
    }
    return in;
}

}  // namespace

// A 800-wide display at scale 1.25 gives 1000 pixels.
int framebuffer_side(float display, float scale) { return tarnvik_core::numbers::saturate<int>(display * scale); }

// [section] the renderer's scissor

PixelRect renderer_scissor(const ClipBox& clip, const FrameScale& scale) {
    // As the renderer writes it: project, skip an empty one, truncate.
    const float min_x = (clip.x0 - scale.offset_x) * scale.scale_x;
    const float min_y = (clip.y0 - scale.offset_y) * scale.scale_y;
    const float max_x = (clip.x1 - scale.offset_x) * scale.scale_x;
    const float max_y = (clip.y1 - scale.offset_y) * scale.scale_y;
    if (max_x <= min_x || max_y <= min_y) return {};
    const float fb_height = static_cast<float>(scale.height_px);
    const int x = tarnvik_core::numbers::saturate<int>(min_x);
    const int y_up = tarnvik_core::numbers::saturate<int>(fb_height - max_y);  // GL counts rows from the bottom
    const int width = tarnvik_core::numbers::saturate<int>(max_x - min_x);
    const int height = tarnvik_core::numbers::saturate<int>(max_y - min_y);
    // The bottom-up row is turned back into a top-down edge, so PixelRect counts rows from the
    // top.
    const int bottom = px_sum(std::int64_t{scale.height_px} - y_up);
    return {x, px_sum(std::int64_t{bottom} - height), px_sum(std::int64_t{x} + width), bottom};
}

std::optional<ClipBox> clip_for_scissor(const PixelRect& target, const FrameScale& scale) {
    // `!(scale > 0)` also rejects a NaN scale.
    if (target.empty() || target.left < 0 || target.top < 0 || target.bottom > scale.height_px ||
        !(scale.scale_x > 0.0f) || !(scale.scale_y > 0.0f))
        return std::nullopt;
    constexpr float UP = std::numeric_limits<float>::infinity();
    const auto px_x = [&](float c) { return (c - scale.offset_x) * scale.scale_x; };
    const auto px_y = [&](float c) { return (c - scale.offset_y) * scale.scale_y; };
    const float fb_height = static_cast<float>(scale.height_px);
    const float width = static_cast<float>(target.right - target.left);
    const float height = static_cast<float>(target.bottom - target.top);
    const float below = static_cast<float>(scale.height_px - target.bottom);
    ClipBox clip;
    // Left: the lowest edge that reaches the target's first column; right: the
    // lowest that makes the width whole.
    const float left = static_cast<float>(target.left);
    // The smallest x0 whose projection reaches `left` leaves min_x in [left, left + 1), so its
    // truncation is `left`.
    clip.x0 = clip_edge_near(left / scale.scale_x + scale.offset_x, -UP, [&](float c) { return px_x(c) >= left; });
    const float min_x = px_x(clip.x0);
    // The renderer's width is max_x minus min_x, so the right edge is searched against the
    // projected left edge just chosen.
    clip.x1 = clip_edge_near(clip.x0 + width / scale.scale_x, -UP, [&](float c) { return px_x(c) - min_x >= width; });
    // Bottom: the highest edge that leaves the rows below the target out;
    // top: the highest that makes the height whole.
    clip.y1 = clip_edge_near(static_cast<float>(target.bottom) / scale.scale_y + scale.offset_y, UP,
                        [&](float c) { return fb_height - px_y(c) >= below; });
    const float max_y = px_y(clip.y1);
    clip.y0 = clip_edge_near(clip.y1 - height / scale.scale_y, UP, [&](float c) { return max_y - px_y(c) >= height; });
    // A round trip through the renderer's own formula accepts the clip only when single precision
    // reproduces the target exactly.
    if (renderer_scissor(clip, scale) != target) return std::nullopt;
    return clip;
}

// [section] the tiles

std::vector<PixelRect> FrameTiles::changes(const ImDrawData& drawn) {
    const int width_px = framebuffer_side(drawn.DisplaySize.x, drawn.FramebufferScale.x);
    const int height_px = framebuffer_side(drawn.DisplaySize.y, drawn.FramebufferScale.y);
    const PixelRect whole{0, 0, std::max(width_px, 0), std::max(height_px, 0)};
    // For a zero-sized frame the tiles are dropped, and there is nothing to report.
    if (whole.empty()) {
        forget();
        return {};
    }
    // Beyond any display: no tiles, every frame whole.
    constexpr int LARGEST_SIDE_PX = 1 << 15;
    // Sides past 32768 pixels get no tile grid at all.
    if (whole.right > LARGEST_SIDE_PX || whole.bottom > LARGEST_SIDE_PX) {
        forget();
        return {whole};
    }
    const FrameScale scale = frame_scale_of(drawn);
    // A ceiling division: a side one pixel past a multiple of TILE_PX gets one more column or row.
    const int columns = (whole.right + TILE_PX - 1) / TILE_PX;
    const int rows = (whole.bottom + TILE_PX - 1) / TILE_PX;
    // Size, position and scale all change where triangles land on the grid; a different layout
    // makes the whole frame change.
    std::uint64_t layout = tile_mix(TILE_SEED, tile_int_bits(whole.right, whole.bottom));
    layout = tile_mix(layout, tile_float_bits(drawn.DisplayPos.x, drawn.DisplayPos.y));
    layout = tile_mix(layout, tile_float_bits(drawn.DisplaySize.x, drawn.DisplaySize.y));
    layout = tile_mix(layout, tile_float_bits(drawn.FramebufferScale.x, drawn.FramebufferScale.y));

    // Every tile starts from the same seed, so a tile nothing touches hashes the same in each
    // frame.
    next_.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), TILE_SEED);
    // Vertices to framebuffer pixels, as the renderer's projection and viewport place them.
    const float to_px_x = static_cast<float>(whole.right) / drawn.DisplaySize.x;
    const float to_px_y = static_cast<float>(whole.bottom) / drawn.DisplaySize.y;
    bool callback = false;
    for (int n = 0; n < drawn.CmdListsCount && !callback; ++n) {
        const ImDrawList& list = *drawn.CmdLists[n];
        const int vertices = list.VtxBuffer.Size;
        for (const ImDrawCmd& command : list.CmdBuffer) {
            if (command.UserCallback != nullptr) {
                // A callback may draw what no hash sees, so the frame is painted whole and the
                // tiles are forgotten.
                callback = true;
                break;
            }
            const PixelRect scissor = renderer_scissor(clip_box_of(command.ClipRect), scale);
            const PixelRect reach = px_meet(scissor, whole);
            if (reach.empty()) continue;
            std::uint64_t command_hash = tile_mix(TILE_SEED, tile_int_bits(scissor.left, scissor.top));
            command_hash = tile_mix(command_hash, tile_int_bits(scissor.right, scissor.bottom));
            // The scissor and texture go into each triangle's hash, so a changed clip or texture
            // marks the tiles even with equal vertices.
            command_hash = tile_mix(command_hash, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(command.TextureId)));
            const unsigned first = command.IdxOffset;
            // `end` is clamped to the index buffer, and a trailing group of fewer than three
            // indices is skipped.
            const unsigned end = std::min<unsigned>(first + command.ElemCount, static_cast<unsigned>(list.IdxBuffer.Size));
            for (unsigned i = first; i + 3 <= end; i += 3) {
                std::uint64_t hash = command_hash;
                float min_x = std::numeric_limits<float>::infinity(), min_y = min_x;
                float max_x = -min_x, max_y = -min_x;
                bool outside = false;  // the renderer would read past the list: anything may show
                bool unbounded = false;
                for (unsigned k = 0; k < 3; ++k) {
                    // VtxOffset is added to each index, as the renderer adds its base vertex.
                    const unsigned at = list.IdxBuffer[static_cast<int>(i + k)] + command.VtxOffset;
                    if (at >= static_cast<unsigned>(vertices)) {
                        outside = true;
                        break;
                    }
                    const ImDrawVert& v = list.VtxBuffer[static_cast<int>(at)];
                    hash = tile_mix(hash, tile_float_bits(v.pos.x, v.pos.y));
                    hash = tile_mix(hash, tile_float_bits(v.uv.x, v.uv.y));
                    hash = tile_mix(hash, v.col);
                    const float x = (v.pos.x - drawn.DisplayPos.x) * to_px_x;
                    const float y = (v.pos.y - drawn.DisplayPos.y) * to_px_y;
                    if (!std::isfinite(x) || !std::isfinite(y)) unbounded = true;
                    min_x = std::fmin(min_x, x), max_x = std::fmax(max_x, x);
                    min_y = std::fmin(min_y, y), max_y = std::fmax(max_y, y);
                }
                // Known vertices bound the triangle's box; an index past the list or a non-finite
                // coordinate marks the command's whole reach.
                const PixelRect box = outside || unbounded
                                          ? reach
                                          : px_meet(reach, {floor_px(min_x), floor_px(min_y), ceil_px(max_x), ceil_px(max_y)});
                if (box.empty()) continue;
                for (int row = box.top / TILE_PX; row <= (box.bottom - 1) / TILE_PX; ++row) {
                    std::uint64_t* tile = next_.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
                    for (int column = box.left / TILE_PX; column <= (box.right - 1) / TILE_PX; ++column)
                        tile[column] = (std::rotl(tile[column], 23) ^ hash) * TILE_ODD;
                }
            }
        }
    }

    // The first frame, or a frame after `forget`, has nothing kept, so it is reported whole.
    const bool same_layout = !kept_.empty() && layout == kept_layout_ && kept_.size() == next_.size();
    std::vector<PixelRect> parts;
    if (callback || !same_layout) {
        parts.push_back(whole);
    } else {
        // Runs of changed tiles in each row; a run right under a part of the same width grows it down.
        for (int row = 0; row < rows; ++row) {
            const std::size_t base = static_cast<std::size_t>(row) * static_cast<std::size_t>(columns);
            for (int column = 0; column < columns;) {
                if (next_[base + column] == kept_[base + column]) {
                    ++column;
                    continue;
                }
                int end = column;
                while (end < columns && next_[base + end] != kept_[base + end]) ++end;
                // Runs in the last column or row are clamped to the frame's edge. For example,
                // tiles 2–4 changed in rows 0 and 1 give one part three tiles wide and two tiles
                // tall.
                const PixelRect run{column * TILE_PX, row * TILE_PX, std::min(end * TILE_PX, whole.right),
                                    std::min((row + 1) * TILE_PX, whole.bottom)};
                const auto above = std::ranges::find_if(parts, [&](const PixelRect& part) {
                    return part.left == run.left && part.right == run.right && part.bottom == run.top;
                });
                if (above != parts.end()) {
                    above->bottom = run.bottom;
                } else {
                    parts.push_back(run);
                }
                column = end;
            }
        }
        // Past MOST_PARTS, the parts become the one rectangle around all of them.
        if (parts.size() > MOST_PARTS) {
            PixelRect around = parts.front();
            for (const PixelRect& part : parts)
                around = {std::min(around.left, part.left), std::min(around.top, part.top),
                          std::max(around.right, part.right), std::max(around.bottom, part.bottom)};
            parts.assign(1, around);
        }
        // Most of the window: painted whole, without cutting every command.
        std::int64_t area = 0;
        for (const PixelRect& part : parts)
            area += std::int64_t{part.right - part.left} * std::int64_t{part.bottom - part.top};
        // In a 1000 × 800 frame (800000 pixels), parts covering 400001 pixels make it whole.
        if (2 * area > std::int64_t{whole.right} * std::int64_t{whole.bottom}) parts.assign(1, whole);
    }
    if (callback) {
        // With a callback, the hashing stopped part way, so `next_` cannot be kept.
        forget();
    } else {
        // Swapping keeps both buffers' memory for the next frame.
        std::swap(next_, kept_);
        kept_layout_ = layout;
    }
    return parts;
}

// [section] the frame painted last

bool PaintedFrame::changed_to(const ImDrawData& drawn) {
    next_.clear();  // keeps its memory: no allocation once frames stop growing
    put_bytes(next_, drawn.DisplayPos);
    put_bytes(next_, drawn.DisplaySize);
    put_bytes(next_, drawn.FramebufferScale);
    put_bytes(next_, drawn.CmdListsCount);
    for (int i = 0; i < drawn.CmdListsCount; ++i) {
        const ImDrawList& list = *drawn.CmdLists[i];
        put_buffer(next_, list.VtxBuffer);
        put_buffer(next_, list.IdxBuffer);
        put_bytes(next_, list.CmdBuffer.Size);
        // Field by field: a command's padding holds no value.
        for (const ImDrawCmd& command : list.CmdBuffer) {
            put_bytes(next_, command.ClipRect);
            put_bytes(next_, command.TextureId);
            put_bytes(next_, command.VtxOffset);
            put_bytes(next_, command.IdxOffset);
            put_bytes(next_, command.ElemCount);
            put_bytes(next_, command.UserCallback);
            put_bytes(next_, command.UserCallbackData);
        }
    }
    // An equal frame leaves `kept_` as it was and reports no change.
    if (next_ == kept_) return false;
    std::swap(next_, kept_);
    return true;
}

// [section] the painter

struct Painter::State {
    ImGuiContext* context = nullptr;  // the renderer's own
    bool renderer_ready = false;
    int largest_side = LARGEST_SIDE_UNKNOWN;
    // Textures that are released but not yet deleted stay listed, so the destructor deletes them
    // too.
    std::vector<GLuint> textures;  // uploaded and not yet deleted, released ones too
    std::vector<GLuint> released;  // to be deleted at the next frame's start
    bool textures_changed = false;
    PaintedFrame painted;
    FrameTiles tiles;
    std::vector<ImVec4> clips;  // the commands' own clip rectangles while a part is painted

    // Textures go first, then the renderer is shut down with its own context current, then the
    // context is destroyed.
    ~State() {
        if (!textures.empty()) glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        if (context == nullptr) return;
        const RendererContext scope(context);
        if (renderer_ready) ImGui_ImplOpenGL3_Shutdown();
        ImGui::DestroyContext(context);
    }
};

Painter::Painter(std::unique_ptr<State> state) : state_(std::move(state)) {}
Painter::Painter(Painter&&) noexcept = default;
Painter& Painter::operator=(Painter&&) noexcept = default;
Painter::~Painter() = default;

std::expected<Painter, std::string> Painter::create() {
    auto state = std::make_unique<State>();
    ImGuiContext* theirs = ImGui::GetCurrentContext();
    state->context = ImGui::CreateContext();
    // The caller's context is put back at once, because each renderer call makes ours current only
    // for its own scope.
    ImGui::SetCurrentContext(theirs);  // making one can make it current
    {
        const RendererContext scope(state->context);
        ImGuiIO& io = ImGui::GetIO();
        // No settings or log files are written for the renderer's context.
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        state->renderer_ready = ImGui_ImplOpenGL3_Init("#version 330 core");
        // On failure the returned error drops `state`, whose destructor shuts the renderer down
        // only if `renderer_ready`.
        if (!state->renderer_ready || !ImGui_ImplOpenGL3_CreateDeviceObjects())
            return std::unexpected(std::string("the OpenGL 3.3 renderer could not be set up"));
        // The renderer makes a font texture of its own; each GUI uploads its fonts itself.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        // The atlas is cleared too, so the renderer's context holds no fonts of its own.
        io.Fonts->Clear();
    }
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    if (largest > 0) state->largest_side = largest;
    return Painter(std::move(state));
}

int Painter::largest_texture_side() const { return state_->largest_side; }

std::optional<TextureId> Painter::upload(int width, int height, std::span<const std::uint8_t> rgba) {
    const int largest = state_->largest_side;
    if (width <= 0 || height <= 0 || width > largest || height > largest) return std::nullopt;
    // Rows must be tightly packed RGBA, 4 bytes a pixel: a 3 × 2 texture takes exactly 24 bytes.
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;

    // The binding and unpack settings are read here and put back after the upload, so the caller's
    // GL state is left as it was.
    GLint bound = 0, alignment = 0, row_length = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length);
    clear_gl_errors();
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Alignment 4 and row length 0 match tight RGBA rows, whose length is always a multiple of 4
    // bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Errors were cleared before the upload, so this check sees only the upload's own errors.
    const bool taken = name != 0 && glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    if (!taken) {
        if (name != 0) glDeleteTextures(1, &name);
        return std::nullopt;
    }
    state_->textures.push_back(name);
    // A new texture makes the next paint happen even when the draw data's bytes are equal.
    state_->textures_changed = true;
    return TextureId{name};
}

void Painter::release(TextureId texture) {
    const auto name = static_cast<GLuint>(texture);
    // An id that does not survive the conversion to GLuint, or one this painter did not upload, is
    // ignored.
    if (name != texture || std::ranges::find(state_->textures, name) == state_->textures.end()) return;
    // Releasing twice queues the name once; deleting waits for `delete_released`.
    if (std::ranges::find(state_->released, name) == state_->released.end()) state_->released.push_back(name);
}

void Painter::delete_released() {
    if (state_->released.empty()) return;
    for (const GLuint name : state_->released) std::erase(state_->textures, name);
    glDeleteTextures(static_cast<GLsizei>(state_->released.size()), state_->released.data());
    state_->released.clear();
    // Deleted names may be reused by later uploads, so the next frame is painted even with equal
    // bytes.
    state_->textures_changed = true;
}

bool Painter::paint(ImDrawData* drawn, bool forced) {
    if (drawn == nullptr || !drawn->Valid) return false;
    const int width_px = framebuffer_side(drawn->DisplaySize.x, drawn->FramebufferScale.x);
    const int height_px = framebuffer_side(drawn->DisplaySize.y, drawn->FramebufferScale.y);
    if (width_px <= 0 || height_px <= 0) return false;
    // The comparison runs before the `forced` test, so the kept image follows every frame that
    // gets this far.
    const bool changed = state_->painted.changed_to(*drawn);
    if (!changed && !forced && !state_->textures_changed) return false;
    state_->textures_changed = false;

    // The viewport covers the whole framebuffer, and the clear covers every pixel before the frame
    // is drawn.
    glViewport(0, 0, width_px, height_px);
    glClearColor(CLEAR_GREY, CLEAR_GREY, CLEAR_GREY, CLEAR_ALPHA);
    glClear(GL_COLOR_BUFFER_BIT);
    const RendererContext scope(state_->context);
    ImGui_ImplOpenGL3_RenderDrawData(drawn);
    return true;
}

void Painter::forget_painted() {
    state_->painted.forget();
    state_->tiles.forget();
}

// Returns the rectangles it painted: the whole frame in one, or none when nothing needed painting.
std::vector<PixelRect> Painter::paint_parts(ImDrawData* drawn, bool forced) {
    State& s = *state_;
    if (drawn == nullptr || !drawn->Valid) return {};
    const int width_px = framebuffer_side(drawn->DisplaySize.x, drawn->FramebufferScale.x);
    const int height_px = framebuffer_side(drawn->DisplaySize.y, drawn->FramebufferScale.y);
    if (width_px <= 0 || height_px <= 0) {
        // The tiles are dropped, so the next frame with a size is compared against nothing kept.
        s.tiles.forget();
        return {};
    }
    const PixelRect whole{0, 0, width_px, height_px};
    // The byte comparison is the cheaper test of a frame that changed nothing
    // (most of an idle window's); the tiles then still hold what it shows.
    if (!s.painted.changed_to(*drawn) && !forced && !s.textures_changed) return {};
    // The tiles are updated even when painting is forced, so they keep following what is shown.
    std::vector<PixelRect> parts = s.tiles.changes(*drawn);
    if (forced || s.textures_changed) parts.assign(1, whole);
    s.textures_changed = false;
    // Empty when the bytes changed but no tile hash did, for example vertices outside every
    // scissor.
    if (parts.empty()) return parts;

    const RendererContext scope(s.context);
    glViewport(0, 0, width_px, height_px);
    glClearColor(CLEAR_GREY, CLEAR_GREY, CLEAR_GREY, CLEAR_ALPHA);
    // The whole frame comes back as a single part, from callbacks, layout changes, large areas,
    // forced painting or texture changes.
    if (parts.front() == whole) {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(drawn);
        return parts;
    }
    // Each part: cleared, then every command drawn again with its scissor cut
    // to the part, so that the part's pixels come out as a whole frame's would.
    const FrameScale scale = frame_scale_of(*drawn);
    // The caller's clip rectangles are overwritten for each part and restored from this copy at
    // the end.
    s.clips.clear();
    for (int n = 0; n < drawn->CmdListsCount; ++n)
        for (const ImDrawCmd& command : drawn->CmdLists[n]->CmdBuffer) s.clips.push_back(command.ClipRect);
    const auto restore_clips = [&] {
        std::size_t at = 0;
        for (int n = 0; n < drawn->CmdListsCount; ++n)
            for (ImDrawCmd& command : drawn->CmdLists[n]->CmdBuffer) command.ClipRect = s.clips[at++];
    };
    // The caller's scissor state is read here and put back after all parts are drawn.
    const GLboolean scissor_was = glIsEnabled(GL_SCISSOR_TEST);
    GLint scissor_box[4] = {};
    glGetIntegerv(GL_SCISSOR_BOX, scissor_box);
    bool cut_whole = true;
    for (const PixelRect& part : parts) {
        // Every command's clip first: one that single precision cannot cut paints the frame whole.
        std::size_t at = 0;
        for (int n = 0; n < drawn->CmdListsCount && cut_whole; ++n) {
            for (ImDrawCmd& command : drawn->CmdLists[n]->CmdBuffer) {
                const PixelRect own = renderer_scissor(clip_box_of(s.clips[at++]), scale);
                const PixelRect cut = px_meet(own, part);
                if (cut.empty()) {
                    // An all-zero clip projects to an empty scissor.
                    command.ClipRect = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);  // the renderer skips it
                    continue;
                }
                const std::optional<ClipBox> clip = clip_for_scissor(cut, scale);
                if (!clip) {
                    cut_whole = false;
                    break;
                }
                command.ClipRect = ImVec4(clip->x0, clip->y0, clip->x1, clip->y1);
            }
        }
        if (!cut_whole) break;
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom: part {0, 64, 128, 128} in a 200-row frame gets y = 72
        // and height 64.
        glScissor(part.left, height_px - part.bottom, part.right - part.left, part.bottom - part.top);
        // With the scissor test on, the clear touches only the part's pixels.
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(drawn);
    }
    restore_clips();
    if (scissor_was) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    glScissor(scissor_box[0], scissor_box[1], scissor_box[2], scissor_box[3]);
    // When a clip could not be cut, the frame is painted once whole with its own clips, over any
    // parts drawn before.
    if (!cut_whole) {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(drawn);
        parts.assign(1, whole);
    }
    return parts;
}

}  // namespace tarnvik::platform
