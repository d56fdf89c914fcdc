// What the earlier family's capture filter, which plans its focus moves itself, asks of the lens
// services built above it: the camera's position-system run mode, the record of every lens
// position and the lens controller's moves. The flow binds it to each channel's filter.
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
    // The position-system type that the run mode gives (2: an open-loop lens, whose logical
    // position the lens controller works out from the actuator's code), and that logical
    // position; 0 for a camera the service does not know.
    virtual uint32_t ApsType(size_t) const { return 0; }
    virtual uint16_t LogicalOpenLoopPosition(size_t) const { return 0; }
    virtual int LensSample(size_t camera, const sFocusLensSample& sample) = 0;
    // Hands a move to the lens controller, which carries it out on its own task: 0 once posted,
    // kLensMoveNotHandled where no controller drives the camera's actuator (the filter then
    // moves it itself), negative when the post failed. `withFraction` gives the position in
    // 1/65536 steps beyond `position`.
    static constexpr int kLensMoveNotHandled = 1;
    virtual int LensMove(size_t, uint16_t, uint16_t, bool) { return kLensMoveNotHandled; }
    // Whether the last move handed over has not yet reached the actuator: its position is then
    // still the one before the move.
    virtual bool LensMoveOwed(size_t) const { return false; }

protected:
    ~CFocusLensLink() = default;
};
