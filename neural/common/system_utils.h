#pragma once

// Time, chip and version: the time code and its frequency through the configuration driver, the
// chip's identity from its identification word, and a small profiler of the software engine's
// nodes.

#include <cstdint>

#include "kfx/os/kernel.h"

// Ticks of the time code per microsecond.
uint32_t IspTimestampFrequency();
uint64_t IspTimeCodeGet();
uint32_t ClockToMicroSecondConvert(uint32_t ticks);

// The identification word of the chip.
inline constexpr uint64_t kChipIdentification = 0x2'6B84'0000;
uint32_t ChipWordGet();
// The chip id and revision of the chip's family; an unsupported family stops the firmware.
uint32_t ChipIDGet();
uint32_t ChipRevGet();

// The engine version (eNxrVersionID) of a chip word and minor revision; -1 for a word that no
// supported engine has.
int NxrVersionOf(uint32_t word, int minorRevision);
// The running chip's engine version; an unsupported engine stops the firmware.
uint32_t NxrVersionGet();
// The family of a chip word (bits 16-31) as chip id and revision; false when unsupported.
bool ChipOfFamily(uint32_t family, uint32_t* id, uint32_t* revision);

class CProfileUtility {
public:
    static constexpr uint32_t kMaxNodeNum = 20;

    CProfileUtility(const char* const* nodeNames, uint32_t nodeCount);
    ~CProfileUtility();
    CProfileUtility(const CProfileUtility&) = delete;
    CProfileUtility& operator=(const CProfileUtility&) = delete;

    int startNode(uint32_t node);
    int stopNode(uint32_t node);

    struct sNode {
        uint64_t start;
        uint64_t reserved;
        uint64_t accumulated;
        uint32_t runs;
        uint8_t flags;  // bit 0 running, bit 1 used
    };
    const sNode& Node(uint32_t node) const { return m_nodes[node]; }
    uint32_t CurrentNode() const { return m_current; }

private:
    kfx::os::ResourceId m_mutex = 0;
    const char* const* m_names;
    uint32_t m_count;
    sNode m_nodes[kMaxNodeNum] = {};
    uint32_t m_current = 0xFFFFFFFF;
};
