/*
 * Puts the board's clock, reset and extra lines around the Merlin chip's own bring-up and
 * shutdown. Both bring-up paths ask first whether the chip already answers, raise its reset line
 * if it does not, and hand that answer to the base class. The object enters itself in the per-bus
 * table that Instance reads.
 */
#include "camera/drivers/GPIO/CGPIODriverMerlinBoard.h"

#include "camera/bases/CImageSensor/sensor_board.h"
#include "kfx/os/kernel.h"

CGPIODriverMerlinBoard::CGPIODriverMerlinBoard(const char* name, CObject* parent,
                                               CSpmiController* spmi, size_t bus,
                                               const sMerlinWiring& wiring)
    : CGPIODriverMerlin(name, parent, spmi), m_bus(bus), m_wiring(wiring) {
    if (bus < kSpmiBuses) {
        instances[bus] = this;
    }
}

CGPIODriverMerlinBoard::~CGPIODriverMerlinBoard() {
    // The slot is cleared only while it still names this object, so a driver built later for the
    // same bus stays registered.
    if (m_bus < kSpmiBuses && instances[m_bus] == this) {
        instances[m_bus] = nullptr;
    }
}

void CGPIODriverMerlinBoard::Line(int32_t gpio, bool on) {
    // An unwired line, or no sensor board, makes this a silent no-op.
    if (gpio != kNoGpio && CSensorBoard::instance != nullptr) {
        CSensorBoard::instance->GpioSet(static_cast<uint32_t>(gpio), on);
    }
}

bool CGPIODriverMerlinBoard::Alive() {
    return m_wiring.mayBeRunning && IsReady();
}

int CGPIODriverMerlinBoard::Reset() {
    Line(m_wiring.clock, true);
    const bool alive = Alive();
    if (!alive) {
        Line(m_wiring.reset, true);
    }
    const int result = CGPIODriverMerlin::Reset(alive);
    Line(m_wiring.raisedAfterInit, true);
    return result;
}

int CGPIODriverMerlinBoard::InitializeDefault() {
    const bool alive = Alive();
    if (!alive) {
        Line(m_wiring.reset, true);
    }
    const int result = Initialize(alive);
    Line(m_wiring.raisedAfterInit, true);
    return result;
}

int CGPIODriverMerlinBoard::DeInitialize() {
    Line(m_wiring.loweredBeforeDeinit, false);
    const int result = CGPIODriverMerlin::DeInitialize();
    Line(m_wiring.reset, false);
    kfx::os::TaskDelay(kShutdownTicks);
    return result;
}
