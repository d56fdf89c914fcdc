// What the earlier family's capture filter, which moves its focus lens itself, asks of the lens
// service built above it: the camera's position-system run mode and the record of every lens
// position. The flow binds it to each channel's filter.
#pragma once

#include <cstddef>
#include <cstdint>

// A lens position handed to the lens service.
struct sFocusLensSample {
    uint16_t start;
    uint16_t target;  // the target or the next step's position
    uint32_t delayUs;
    uint32_t kind;  // eFocusLensSampleKind
    uint64_t timeCode;
};

enum eFocusLensSampleKind : uint32_t {
    kFocusSampleStarted = 1,
    kFocusSampleFinished = 2,
    kFocusSampleStep = 3,
};

class CFocusLensLink {
public:
    // The camera's position-system run mode (0, open loop, for a camera the service does not
    // know).
    virtual uint32_t ApsRunMode(size_t camera) const = 0;
    virtual int LensSample(size_t camera, const sFocusLensSample& sample) = 0;

protected:
    ~CFocusLensLink() = default;
};
