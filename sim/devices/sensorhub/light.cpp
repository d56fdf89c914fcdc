/*
 * Simulates the light sensor as a register chip fed by a repeating timer. A write that sets an
 * enable bit in 0x38 starts Integrate, whose timer calls Finish; Finish turns the scene's
 * illuminance and the trajectory's temperature into register bytes, raises the pin and starts the
 * next integration. This repeats until the enable bits are cleared or Finish finds the sensor
 * silenced.
 */
#include "sim/devices/sensorhub/light.h"

#include <cmath>

namespace sim::sensorhub {

namespace {

// The registers that the sensor has. The host's register commands reach any other: the chip reads
// those as 0 and ignores writes to them and to its read-only registers.
bool Known(uint8_t address) {
    return (address >= 0x30 && address <= 0x38) || (address >= 0x40 && address <= 0x51) ||
           (address >= 0x60 && address <= 0x69) || (address >= 0xA0 && address <= 0xA3) ||
           address == 0xDF || (address >= 0xE0 && address <= 0xE3);
}

bool Writable(uint8_t address) {
    return address >= 0x30 && address <= 0x38;
}

}  // namespace

Wp318::Wp318(Clock& clock, const world::Trajectory& trajectory, const world::LightScene& scene,
             Gpio& gpio, uint32_t pin)
    : clock_(clock),
      trajectory_(trajectory),
      scene_(scene),
      gpio_(gpio),
      pin_(pin),
      done_(clock, [this] { Finish(); }) {
    registers_[0xDF] = 0x39;  // The low two bits are a revision.
    registers_[0xA0] = kTemperatureGain >> 8;
    registers_[0xA1] = kTemperatureGain & 0xFF;
    registers_[0xA2] = kTemperatureOffset >> 8;
    registers_[0xA3] = kTemperatureOffset & 0xFF;
    // 256 - 0xDC is 36 steps, so the default integration lasts 36 x 2780 = 100080 µs.
    registers_[0x34] = 0xDC;
    // Auto-zero offsets: +3, -2, +1, 0, -5 counts.
    const int16_t offsets[5] = {3, -2, 1, 0, -5};
    // Sign and magnitude, not two's complement: bit 3 of the high byte is the sign, bits 0-2 are
    // magnitude bits 8-10. The last offset, -5, gives 8 at 0x68 and 5 at 0x69.
    for (int c = 0; c < 5; ++c) {
        const uint16_t magnitude = static_cast<uint16_t>(std::abs(offsets[c]));
        registers_[0x60 + 2 * c] =
            static_cast<uint8_t>((magnitude >> 8 & 7) | (offsets[c] < 0 ? 8 : 0));
        registers_[0x61 + 2 * c] = static_cast<uint8_t>(magnitude);
    }
}

bool Wp318::Start(bool read) {
    if (absent_)
        return false;
    if (!read)
        Begin();
    return true;
}

bool Wp318::WriteByte(uint8_t byte) {
    RegisterChip::WriteByte(byte);
    return true;
}

uint8_t Wp318::ReadByte() {
    return RegisterChip::ReadByte();
}

uint8_t Wp318::ReadRegister(uint8_t address) {
    if (!Known(address)) {
        ++strayAccesses_;
        return 0;
    }
    if (address >= 0xE0 && address <= 0xE3 && !everEnabled_)
        return 0;
    // Reading the sample's status clears the interrupt.
    if (address == 0x42)
        gpio_.SetInput(pin_, false);
    return registers_[address];
}

void Wp318::WriteRegister(uint8_t address, uint8_t value) {
    if (!Writable(address)) {
        ++strayAccesses_;
        return;
    }
    registers_[address] = value;
    if (address == 0x38) {
        if (enabled()) {
            everEnabled_ = true;
            registers_[0xE0] = 0x12, registers_[0xE1] = 0x34;
            registers_[0xE2] = 0x56, registers_[0xE3] = 0x78;
            // Setting the enable bits again during an integration lets it run on instead of
            // restarting it.
            if (!done_.running())
                Integrate();
        } else {
            done_.Stop();
            gpio_.SetInput(pin_, false);
        }
    }
}

void Wp318::Integrate() {
    started_ = clock_.now();
    done_.Start(Microseconds(integrationUs()));
}

void Wp318::Finish() {
    // Returning here also skips the next Integrate, so sampling stays stopped until a write to
    // 0x38 with an enable bit set.
    if (silent_ || !enabled())
        return;
    const double lux = scene_.Illuminance(started_);
    // At 100 lux, gain 1 and 100080 µs the scale is 400.32, so the channels read 400, 320, 200,
    // 120 and 80.
    const double scale = lux * gain() * integrationUs() * kCountsPerLuxGainUs;
    bool saturated = false;
    for (size_t c = 0; c < 5; ++c) {
        const double counts = std::floor(scale * kResponse[c]);
        saturated |= counts >= kFullScale;
        // Clamped before the cast, because converting a double beyond the uint32_t range is
        // undefined.
        last_[c] = counts >= kFullScale ? kFullScale : static_cast<uint32_t>(counts);
    }
    // Temperature word from the chip's formula, solved for the trajectory's temperature.
    const double b = kTemperatureOffset / 1024.0;
    const double a = kTemperatureGain * 602.17 / 32768 * b;
    // With these constants a is 602.17 and b is 1, so a temperature of 25 gives 2048 x (602.17 /
    // 304.98 - 1), about 1996 or 0x07CC.
    const double t16 = 2048 * (a / (trajectory_.Temperature(clock_.now()) + 279.98) - b);
    const uint16_t word = static_cast<uint16_t>(std::lround(t16));
    registers_[0x40] = static_cast<uint8_t>(word >> 8);
    registers_[0x41] = static_cast<uint8_t>(word);
    registers_[0x42] = static_cast<uint8_t>(2 | (saturated ? 4 : 0));
    for (size_t c = 0; c < 5; ++c) {
        registers_[0x43 + 3 * c] = static_cast<uint8_t>(last_[c] >> 16);
        registers_[0x44 + 3 * c] = static_cast<uint8_t>(last_[c] >> 8);
        registers_[0x45 + 3 * c] = static_cast<uint8_t>(last_[c]);
    }
    lastLux_ = lux;
    lastSaturated_ = saturated;
    ++samples_;
    gpio_.SetInput(pin_, true);
    // The next integration does not wait for a read, so an unread sample is overwritten.
    Integrate();
}

}  // namespace sim::sensorhub
