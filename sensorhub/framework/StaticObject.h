#pragma once

// An object of static storage that is built at a chosen point of the start-up rather than when
// the program is loaded: its constructor may need the kit's heap or devices.

#include <cstddef>
#include <new>
#include <utility>

template <typename T>
class StaticObject {
public:
    template <typename... Arguments>
    T& construct(Arguments&&... arguments) {
        if (!built_) {
            new (storage_) T(std::forward<Arguments>(arguments)...);
            built_ = true;
        }
        return *get();
    }
    T* get() { return built_ ? std::launder(reinterpret_cast<T*>(storage_)) : nullptr; }
    T* operator->() { return get(); }
    T& operator*() { return *get(); }
    bool built() const { return built_; }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
    bool built_ = false;
};
