#include "tarnvik/platform/painter.hpp"

#include <GL/gl.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "tarnvik_core/numbers.hpp"

namespace tarnvik::platform {
namespace {

// The colour under every frame: rgb(12,12,12) at alpha 180, premultiplied.
// The central panel covers it whole; it shows only where nothing is drawn.
constexpr float CLEAR_ALPHA = 180.0f / 255.0f;
constexpr float CLEAR_GREY = 12.0f / 255.0f * CLEAR_ALPHA;

constexpr int LARGEST_SIDE_UNKNOWN = 4096;

template <typename T>
void put_bytes(std::vector<std::byte>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}
template <typename T>
void put_buffer(std::vector<std::byte>& out, const ImVector<T>& values) {
    put_bytes(out, values.Size);
    const auto* bytes = reinterpret_cast<const std::byte*>(values.Data);
    out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(values.Size));
}

// Whatever GL errors earlier calls left, so that the next check reads only its own.
void clear_gl_errors() {
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// The toolkit context the renderer keeps its state in, current for a scope.
class RendererContext {
public:
    explicit RendererContext(ImGuiContext* ours) : theirs_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ours); }
    ~RendererContext() { ImGui::SetCurrentContext(theirs_); }
    RendererContext(const RendererContext&) = delete;
    RendererContext& operator=(const RendererContext&) = delete;

private:
    ImGuiContext* theirs_;
};

}  // namespace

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
    if (next_ == kept_) return false;
    std::swap(next_, kept_);
    return true;
}

// [section] the painter

struct Painter::State {
    ImGuiContext* context = nullptr;  // the renderer's own
    bool renderer_ready = false;
    int largest_side = LARGEST_SIDE_UNKNOWN;
    std::vector<GLuint> textures;  // uploaded and not yet deleted, released ones too
    std::vector<GLuint> released;  // to be deleted at the next frame's start
    bool textures_changed = false;
    PaintedFrame painted;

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
    ImGui::SetCurrentContext(theirs);  // making one can make it current
    {
        const RendererContext scope(state->context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        state->renderer_ready = ImGui_ImplOpenGL3_Init("#version 330 core");
        if (!state->renderer_ready || !ImGui_ImplOpenGL3_CreateDeviceObjects())
            return std::unexpected(std::string("the OpenGL 3.3 renderer could not be set up"));
        // The renderer makes a font texture of its own; each GUI uploads its fonts itself.
        ImGui_ImplOpenGL3_DestroyFontsTexture();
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
    if (rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) return std::nullopt;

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
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    const bool taken = name != 0 && glGetError() == GL_NO_ERROR;
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
    if (!taken) {
        if (name != 0) glDeleteTextures(1, &name);
        return std::nullopt;
    }
    state_->textures.push_back(name);
    state_->textures_changed = true;
    return TextureId{name};
}

void Painter::release(TextureId texture) {
    const auto name = static_cast<GLuint>(texture);
    if (name != texture || std::ranges::find(state_->textures, name) == state_->textures.end()) return;
    if (std::ranges::find(state_->released, name) == state_->released.end()) state_->released.push_back(name);
}

void Painter::delete_released() {
    if (state_->released.empty()) return;
    for (const GLuint name : state_->released) std::erase(state_->textures, name);
    glDeleteTextures(static_cast<GLsizei>(state_->released.size()), state_->released.data());
    state_->released.clear();
    state_->textures_changed = true;
}

bool Painter::paint(ImDrawData* drawn, bool forced) {
    if (drawn == nullptr || !drawn->Valid) return false;
    // The framebuffer's size as the renderer reckons it.
    const int width_px = tarnvik_core::numbers::saturate<int>(drawn->DisplaySize.x * drawn->FramebufferScale.x);
    const int height_px = tarnvik_core::numbers::saturate<int>(drawn->DisplaySize.y * drawn->FramebufferScale.y);
    if (width_px <= 0 || height_px <= 0) return false;
    const bool changed = state_->painted.changed_to(*drawn);
    if (!changed && !forced && !state_->textures_changed) return false;
    state_->textures_changed = false;

    glViewport(0, 0, width_px, height_px);
    glClearColor(CLEAR_GREY, CLEAR_GREY, CLEAR_GREY, CLEAR_ALPHA);
    glClear(GL_COLOR_BUFFER_BIT);
    const RendererContext scope(state_->context);
    ImGui_ImplOpenGL3_RenderDrawData(drawn);
    return true;
}

}  // namespace tarnvik::platform
