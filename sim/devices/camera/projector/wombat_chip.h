// The projector module's temperature monitor, reached through the always-on coprocessor's I2C
// requests at 0x33: an id, a calibration offset, a status and a temperature converter that is busy
// for a few reads after each start.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

namespace sim::camera {

class WombatChip {
public:
    static constexpr uint8_t kAddress = 0x33;

    // `nowMs` is the time the converter runs on; a conversion takes kConversionMs.
    static constexpr uint64_t kConversionMs = 5;
    explicit WombatChip(std::function<uint64_t()> nowMs, uint8_t offset = 20)
        : nowMs_(std::move(nowMs)), offset_(offset) {}

    // The coprocessor's request service, as the camera sees it; false for no answer.
    bool Read(uint8_t reg, std::span<uint8_t> bytes);
    bool Write(uint8_t reg, uint8_t value);

    // The world.
    void SetDegrees(double degrees) { degrees_ = degrees; }
    void SetStatus(uint8_t status) { status_ = status; }
    // Faults: no answer at all; a converter that never finishes.
    void SetNack(bool on) { nack_ = on; }
    void SetStuckBusy(bool on) { stuck_ = on; }

    unsigned conversions() const { return conversions_; }

private:
    uint8_t Result() const;

    std::function<uint64_t()> nowMs_;
    uint8_t offset_;
    double degrees_ = 25.0;
    uint8_t status_ = 0;
    bool nack_ = false;
    bool stuck_ = false;
    uint64_t doneAt_ = 0;
    bool started_ = false;
    unsigned conversions_ = 0;
};

}  // namespace sim::camera
