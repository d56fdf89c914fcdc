// Image sensors whose frame timing sits elsewhere in their map than the shared model's: the shared
// model with the chip's own registers on top, a profile saying where. The OV sensors' default: a
// chip id at 0x300A, system control at 0x3008 (soft reset, standby, run) with the block-reset
// register 0x3000, a PLL setting that selects the pixel clock, line and frame length at 0x380C and
// 0x380E, a 20-bit exposure in sixteenths of a line at 0x3500, the gain code at 0x350B, and a
// 16-byte one-time-programmable memory that a write of 1 to 0x3D10 loads into 0x3D00-0x3D0F.
// Others stream on 0x0100, page their memory, or keep two banks of per-frame registers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sim/devices/camera/sensor/image_sensor.h"

namespace sim::camera {

struct MappedSensorProfile {
    // Name, address, clocks, memory size, reset timing, and the timing map: where the line and
    // frame length, the exposure and the gain lie (the frame length and the exposure in the bank
    // in force).
    ImageSensorProfile base;
    uint16_t chipId;            // at 0x300A
    uint8_t compatibilityFlag;  // 0x501F after reset
    // The pixel clock of each PLL setting (0x3011); others run the base profile's clock.
    std::span<const std::pair<uint8_t, uint64_t>> clocks;
    // Streams on 0x0100 = 1 and resets on 0x0103 = 1, instead of through system control.
    bool streamRegister = false;
    // Where the chip keeps its id and PLL setting.
    uint16_t chipIdRegister = 0x300A;
    uint16_t pllRegister = 0x3011;
    // The memory shows the 16-byte page that 0x3D84 selects (0xC0 | page) when 0x3D81 = 1 loads
    // it, instead of its first 16 bytes on 0x3D10 = 1.
    bool pagedMemory = false;
    // Of the exposure register's bytes, `exposureMask` holds the lines in units of
    // 2^-`exposureFractionBits`.
    uint8_t exposureFractionBits = 4;
    uint32_t exposureMask = 0xFFFFF;
    // A chip of two register banks: bank b's per-frame registers sit 0x100 x b above bank 0's,
    // and this register's bit 0 selects the bank in force; 0 for a chip of one bank.
    uint16_t bankSelectRegister = 0;
    // While this register reads 3 the frame-length register counts pairs of lines; 0 for none.
    uint16_t binningRegister = 0;
    // The module memory is read through the shared model's 64-byte page window.
    bool pageWindowMemory = false;
};

extern const MappedSensorProfile kOv7739Profile;
extern const MappedSensorProfile kOv7736Profile;
// An OV7739 whose compatibility flag asks to be driven as an OV7736.
extern const MappedSensorProfile kOv7739As7736Profile;
extern const MappedSensorProfile kOv6211Profile;
extern const MappedSensorProfile kOv9762Profile;
extern const MappedSensorProfile kImx229Profile;
extern const MappedSensorProfile kImx248Profile;

class MappedSensor final : public ImageSensor {
public:
    static constexpr uint16_t kRegSystemMode = 0x3000;
    static constexpr uint16_t kRegSystemControl = 0x3008;
    static constexpr uint16_t kRegOtp = 0x3D00;
    static constexpr uint16_t kRegOtpLoad = 0x3D10;
    static constexpr uint16_t kRegOtpPageLoad = 0x3D81;
    static constexpr uint16_t kRegOtpPage = 0x3D84;
    static constexpr uint16_t kRegCompatibility = 0x501F;
    static constexpr uint16_t kRegStream = 0x0100;
    static constexpr uint16_t kRegSoftwareReset = 0x0103;

    MappedSensor(Clock& clock, const MappedSensorProfile& profile, std::vector<Line*> supplies,
                 Line* inputClock);

    // Loads of the one-time-programmable memory since power-up.
    uint32_t MemoryLoads() const { return memoryLoads_; }
    uint32_t SoftResets() const { return softResets_; }

private:
    bool ChipWrite(uint16_t address, uint8_t value) override;
    std::optional<uint8_t> ChipRead(uint16_t address) override;
    uint64_t PixelClockHz() const override;
    Timing ChipTiming() const override;

    const MappedSensorProfile& ov_;
    uint32_t memoryLoads_ = 0;
    uint32_t softResets_ = 0;
};

}  // namespace sim::camera
