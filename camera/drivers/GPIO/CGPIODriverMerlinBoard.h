#pragma once

#include <array>

#include "camera/drivers/GPIO/CGPIODriverMerlin.h"
#include "camera/drivers/GPIO/chip_wiring.h"

// A Merlin chip as its board wires it: the board lines of its clock and reset around the chip's
// own bring-up, reset and shutdown. One per SPMI bus.
class CGPIODriverMerlinBoard final : public CGPIODriverMerlin {
public:
    static constexpr size_t kSpmiBuses = 3;
    static constexpr int kShutdownTicks = 25;

    static inline constinit std::array<CGPIODriverMerlinBoard*, kSpmiBuses> instances{};
    template <size_t Bus>
    static CGPIODriver* Instance() {
        return instances[Bus];
    }

    CGPIODriverMerlinBoard(const char* name, CObject* parent, CSpmiController* spmi, size_t bus,
                           const sMerlinWiring& wiring);
    ~CGPIODriverMerlinBoard() override;

    using CGPIODriverMerlin::Reset;
    int Reset() override;
    // The chip's one-time configuration.
    int InitializeDefault() override;
    int DeInitialize() override;

private:
    static void Line(int32_t gpio, bool on);
    bool Alive();

    size_t m_bus;
    sMerlinWiring m_wiring;
};
