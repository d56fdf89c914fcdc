#pragma once

// One of the ISP's two register banks: 0x98000 bytes of 32-bit registers, laid out by the register
// map, with a table memory behind each of the 144 control/data port pairs.
//
// A table port works as the hardware's does: the control port takes the index (bits 0-15), the
// auto-increment flag (bit 16) and the component select (bits 24-31, component k + 1, 0 for the
// first); each data-port access reads or writes the entry at the index of the selected component
// and, with auto-increment, moves the index on, wrapping to 0 after the last entry. The
// phase-pixel tables' ports take a bank and an entry instead and always move on
// (kIspPhasePixelTables).
//
// The bank answers only registers that exist: the sections' registers (their segments, merged
// where the map numbers them in a row) and the front end's live blocks.
// Registers of a section whose power domain is off refuse every access.
//
// The front end's two vision statistics blocks (the main one and the second, which reads an
// infrared companion input) are live blocks too: in each, the statistics registers with the
// resizer and the phase-pixel unit among them (0x000-0x40F), the key-point resizer (0x812C), the
// input DMA (0x18494) and the three output DMAs (0x19078-0x19157).

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "camera/abi/isp_register_map.h"
#include "sim/core/device.h"

namespace sim::camera {

inline constexpr uint32_t kVisionStatisticsBlock[] = {0x78000, 0x7C000};
// The resizer's output DMA in a vision statistics block; bit 0 of its first word switches it on.
inline constexpr uint32_t kVisionResizerOutputDma = 0x19078;

// The AFE processing units (two) in a bank: unit registers (0x04 the input size, 0 until
// programmed), the extraction part's control word (bit 0 bypass) and the extraction's DMA (0x00 bit
// 0 on, 0x10 the address in bits 6-31, 0x14 the size in words of 4 bytes in bits 0-25).
inline constexpr uint32_t kAfeUnit[] = {0x28000, 0x38000};
inline constexpr uint32_t kAfeInputSize = 0x04;
inline constexpr uint32_t kAfeExtractionControl = 0x1C8;
inline constexpr uint32_t kAfeDma[] = {0x90CA4, 0x90F20};

class IspBank : public Device {
public:
    static constexpr uint64_t kSize = kIspRegisterSpaceBytes;

    // Registers of the configuration block (offsets below 0x1000) that behave. The handler reads
    // or writes the stored word itself through Get and Set; it returns false to leave the access
    // to the plain register. Writes into the sensor interfaces' block (0xC000 to 0xC2A8) reach the
    // write handler too.
    struct ConfigHooks {
        std::function<bool(uint32_t offset, uint32_t& value)> read;
        std::function<bool(uint32_t offset, uint32_t value)> write;
    };

    IspBank(std::string name, std::function<bool(uint32_t section)> powered);

    uint32_t Read(uint64_t offset) override;
    void Write(uint64_t offset, uint32_t value) override;
    bool IsDataPort(uint64_t offset) const override;

    void SetConfigHooks(ConfigHooks hooks) { hooks_ = std::move(hooks); }

    // Without side effects or checks, for the model itself and for tests.
    uint32_t Get(uint32_t offset) const { return words_[offset / 4]; }
    void Set(uint32_t offset, uint32_t value) { words_[offset / 4] = value; }
    uint32_t TableEntry(uint32_t table, uint32_t component, uint32_t entry) const;
    void SetTableEntry(uint32_t table, uint32_t component, uint32_t entry, uint32_t value);

    // Whether `offset` is a table's control or data port.
    static bool IsTablePort(uint32_t offset);
    // Whether `offset` is a register of this bank at all.
    static bool Exists(uint32_t offset);
    // The section of a register, or kIspNoSection for the front end's live blocks.
    static uint32_t SectionOf(uint32_t offset);

    // Forgets the registers and tables of a section, as when its power goes.
    void Wipe(uint32_t section);

private:
    struct Table {
        std::vector<uint32_t> entries;  // component k at k * entries per component
        uint32_t index = 0;
        bool autoIncrement = false;
        uint32_t select = 0;
    };
    uint32_t Checked(uint64_t offset, bool write);
    Table& TableAt(uint32_t offset) { return tables_[tableOf_[offset / 4]]; }
    uint32_t DataIndex(uint32_t table) const;
    void Advance(uint32_t table);

    std::function<bool(uint32_t)> powered_;
    ConfigHooks hooks_;
    std::vector<uint32_t> words_;
    std::vector<uint8_t> tableOf_;  // for port words: the table number
    std::array<Table, kIspTableCount> tables_;
};

// The bytes that a linear DMA of the bank moves: its length word, or the length of the component
// context it runs in when it has one.
uint64_t LinearDmaLength(const IspBank& bank, uint32_t dmaId);

}  // namespace sim::camera
