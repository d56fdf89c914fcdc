#pragma once

// The power-management unit's converters, reached over SPMI. Three variants share one shape: two
// sources (0 and 1) that each sample a list of channels at a chosen rate, and report their
// values and a sample count. Telemetry configures a source and reads it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "kit/status.h"
#include "power/port.h"

namespace warden {

// The SPMI controller as the converters use it.
class PmuBus {
public:
    virtual ~PmuBus() = default;
    // PLX_NOT_ACKNOWLEDGED (0x80000014) on a parity error.
    virtual PLX_status LongRead(uint8_t slave, uint16_t address, uint8_t* buffer,
                                size_t length) = 0;
    // PLX_NOT_READY (0x80000007) when the slave does not acknowledge.
    virtual PLX_status LongWrite(uint8_t slave, uint16_t address, const uint8_t* buffer,
                                 size_t length) = 0;
    // True for the bridge path that stands in where there is no SPMI device.
    virtual bool bridged() const { return false; }
};

constexpr PLX_status kSpmiParityError = 0x80000014;
constexpr PLX_status kSpmiNak = 0x80000007;

constexpr uint32_t kPmuChannels = 16;
constexpr uint8_t kPmuListEnd = 0xFF;

// What telemetry hands a source with method 9.
struct PmuSourceConfig {
    uint8_t channels[kPmuChannels];  // 0xFF ends the list.
    uint32_t special = 0;            // Source 0: channels with their own registers.
    uint32_t rate_us = 0;            // Requested; replaced by the rate chosen.
    bool completion = false;         // Call `callback` from the source's interrupt.
    void (*callback)(void*) = nullptr;
    void* argument = nullptr;
};

struct PmuSample {
    uint32_t values[kPmuChannels];
    uint32_t count;  // 0: no data.
};

struct PmuInitEntry {
    uint16_t address;  // 0 ends the list.
    uint8_t mask;      // Non-zero: read, clear the mask's bits, OR the value.
    uint8_t value;
};

// The first index whose rate is at least `requested`; the top one when none is.
uint32_t PmuChooseRate(std::span<const uint32_t, 8> table, uint32_t requested);

class PmuAdc {
public:
    struct Source {
        uint32_t line = 0;  // 0: none.
        PmuSourceConfig* config = nullptr;
        uint32_t programmed = 0;  // Channels written to the converter's list.
        uint32_t rate_index = 0;
    };

    PmuAdc(const char* name, const char* source_name, Port& port, PmuBus& bus, uint8_t slave,
           std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
           uint32_t line1);
    virtual ~PmuAdc() = default;

    const char* name() const { return name_; }

    // Device methods 1, 4, 5, 9 and 10.
    virtual PLX_status Start();
    PLX_status Sleep();
    PLX_status Wake();
    PLX_status Configure(uint32_t source, PmuSourceConfig* config);
    PLX_status Read(uint32_t source, PmuSample* sample);

    // The source's interrupt: its completion callback.
    void OnInterrupt(uint32_t source);

protected:
    virtual std::span<const uint32_t, 8> Rates(uint32_t source) const = 0;
    virtual void Program(uint32_t source) = 0;
    virtual void StartSource(uint32_t source) = 0;
    virtual void StopSource(uint32_t source) = 0;
    virtual PLX_status ReadSource(uint32_t source, PmuSample* sample) = 0;

    // Register access; errors are logged and otherwise ignored, as the bus recovers by itself.
    // Reads return false after a parity error.
    bool pmu_adc_read_reg(uint16_t address, uint8_t* buffer, size_t length);
    uint8_t ReadByte(uint16_t address);
    void pmu_adc_write_reg(uint16_t address, uint8_t value,
                           const char* caller = "pmu_adc_write_reg");
    uint32_t ChooseRate(uint32_t source);
    static uint32_t LittleEndian(const uint8_t* bytes, size_t length);

    const char* name_;
    const char* source_name_;
    Port& port_;
    PmuBus& bus_;
    uint8_t slave_;
    std::span<const PmuInitEntry> init_;
    uint16_t extra_enable_;
    Source sources_[2];
    uint32_t parity_errors_ = 0;
};

// The maker's own converter, in two register layouts.
class TovraAdc : public PmuAdc {
public:
    struct Map {
        uint16_t cfg[2], list[2], data[2], count[2];
        uint8_t count_bytes;
        uint16_t ack0, imask0, special_rate, special_en, special_data, clear;
        uint8_t trigger_offset, enable_offset;
    };
    TovraAdc(Port& port, PmuBus& bus, uint8_t slave, uint32_t layout,
             std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
             uint32_t line1);

protected:
    std::span<const uint32_t, 8> Rates(uint32_t source) const override;
    void Program(uint32_t source) override;
    void StartSource(uint32_t source) override;
    void StopSource(uint32_t source) override;
    PLX_status ReadSource(uint32_t source, PmuSample* sample) override;

private:
    uint32_t SpecialValue() const;
    uint32_t special_ = 0;
    const Map& map_;
};

// A second maker's converter: three register layouts, trims, a test mode and an access path
// through a bridge when there is no SPMI device.
class DialogAdc : public PmuAdc {
public:
    struct Map {
        uint16_t base[2], special_en, ack0, imask, test_mode;
        uint8_t start, status, list, data, count, read_ack, ready_bit;
        uint8_t data_bytes, count_bytes;
    };
    struct Trim {
        uint16_t address;   // The trim register; its byte - 127 is the trim.
        uint16_t channels;  // Bit c: applies to converter channel c.
    };
    DialogAdc(Port& port, PmuBus& bus, uint8_t slave, uint32_t layout,
              std::span<const PmuInitEntry> init, uint16_t extra_enable, uint32_t line0,
              uint32_t line1, std::span<const Trim, 5> trims, uint32_t unlock_code);
    PLX_status Start() override;
    PLX_status pmu_adc_enable_test_mode();
    int32_t trim(uint32_t k) const { return trims_[k]; }

protected:
    std::span<const uint32_t, 8> Rates(uint32_t source) const override;
    void Program(uint32_t source) override;
    void StartSource(uint32_t source) override;
    void StopSource(uint32_t source) override;
    PLX_status ReadSource(uint32_t source, PmuSample* sample) override;

private:
    const Map& Layout() const;
    uint32_t layout_;
    uint32_t special_ = 0;
    std::span<const Trim, 5> trim_records_;
    int32_t trims_[5] = {};
    uint32_t unlock_code_;
};

// The battery power block: six fixed values, one control register.
class BatteryAdc : public PmuAdc {
public:
    BatteryAdc(Port& port, PmuBus& bus, uint8_t slave);
    PLX_status Start() override { return PLX_OK; }

protected:
    std::span<const uint32_t, 8> Rates(uint32_t source) const override;
    void Program(uint32_t source) override;
    void StartSource(uint32_t source) override;
    void StopSource(uint32_t source) override;
    PLX_status ReadSource(uint32_t source, PmuSample* sample) override;
};

// The Dialog converter's access path without an SPMI device: command words through a bridge.
class PmuBridge {
public:
    virtual ~PmuBridge() = default;
    virtual PLX_status Command(uint32_t word) = 0;  // Bridge method 1.
    virtual PLX_status Poll(uint32_t* value) = 0;   // Bridge method 2; 0x80000007 while busy.
};
class BridgePmuBus : public PmuBus {
public:
    explicit BridgePmuBus(PmuBridge& bridge) : bridge_(bridge) {}
    PLX_status LongRead(uint8_t slave, uint16_t address, uint8_t* buffer, size_t length) override;
    PLX_status LongWrite(uint8_t slave, uint16_t address, const uint8_t* buffer,
                         size_t length) override;
    bool bridged() const override { return true; }

private:
    PmuBridge& bridge_;
};

}  // namespace warden
