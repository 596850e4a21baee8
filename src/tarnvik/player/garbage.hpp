#pragma once
// One thing the render thread lets go of, to be destroyed on another thread:
// the object and the function that destroys it.
namespace tarnvik::player {

struct Garbage {
    void* object = nullptr;
    void (*destroy)(void* object) noexcept = nullptr;

    // Destroys the object (nothing for an empty entry).
    void dispose() noexcept {
        if (object != nullptr) destroy(object);
        object = nullptr;
    }
    explicit operator bool() const noexcept { return object != nullptr; }
};

// The garbage entry that deletes `object` as a T.
template <class T>
Garbage garbage_of(T* object) noexcept {
    return Garbage{object, [](void* p) noexcept { delete static_cast<T*>(p); }};
}

}  // namespace tarnvik::player
