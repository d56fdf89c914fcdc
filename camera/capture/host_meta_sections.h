#pragma once

// Where each section of the host's per-frame metadata block lies. Every section has its size;
// the enabled ones are placed one after another from the end of the header, in section order,
// each at a multiple of four bytes. The table is laid out again whenever an enable changes.
// The earlier capture generation keeps the same table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/host_metadata.h"

class CHostMetaSections {
public:
    struct sStartOptions {
        uint32_t statisticsSize = 0;  // The channel's largest statistics buffer.
        bool statisticsOn = false;    // Asked for by the boot arguments.
        bool projectorOn = false;     // A projector channel, or replay.
        bool powerOn = false;         // A power-supply object exists.
    };

    // Every section gets its size; sections 0 to 10 and 29 start enabled, the others as the
    // options say.
    void Init(const sStartOptions& options);

    // 0, or -1 for a section that does not exist.
    int Enable(size_t section, bool on);
    bool Enabled(size_t section) const { return section < kHostSectionCount && m_enabled[section]; }
    // 0 for a disabled section.
    uint32_t Offset(size_t section) const {
        return section < kHostSectionCount ? m_offset[section] : 0;
    }
    uint32_t Size(size_t section) const {
        return section < kHostSectionCount ? m_size[section] : 0;
    }
    // The header and every enabled section.
    uint32_t TotalSize() const { return m_total; }

    // Writes the header's section count and offsets: 62 and the table with a sensor, else 0 and
    // no offsets. False when the block is too small for the layout.
    bool HeaderWrite(std::span<uint8_t> block, bool sensorAttached) const;

private:
    void Layout();

    std::array<bool, kHostSectionCount> m_enabled{};
    std::array<uint32_t, kHostSectionCount> m_size{};
    std::array<uint32_t, kHostSectionCount> m_offset{};
    uint32_t m_total = sizeof(sCIspMetaDataShared);
};
