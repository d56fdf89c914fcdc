#pragma once

// The base of a narrow interface through which the utilities reach an object that is built on top
// of them. Constructing the object announces it; there is at most one.
template <typename Interface>
class CProvider {
public:
    CProvider(const CProvider&) = delete;
    CProvider& operator=(const CProvider&) = delete;

    // Null before the object is made and after it is gone.
    static Interface* Provider() { return static_cast<Interface*>(s_current); }

protected:
    CProvider() { s_current = this; }

    ~CProvider() {
        if (s_current == this)
            s_current = nullptr;
    }

private:
    static inline constinit CProvider* s_current = nullptr;
};
