/*
 * Answers questions about time and chip. The time functions ask the configuration driver; chip id,
 * revision and engine version are looked up from the identification word, and a chip that the
 * tables do not know ends in an assertion. The profiler at the end times nodes with the same time
 * code, under a mutex of its own.
 */
#include "neural/common/system_utils.h"

#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/pelmo/CEnvironment.h"
#include "neural/common/nxr_assert.h"
#include "neural/drivers/CConfigDrv.h"
#include "platform/registers.h"

uint32_t IspTimestampFrequency() {
    return CConfigDrv::Instance(nullptr)->IspTimestampFrequency();
}

uint64_t IspTimeCodeGet() {
    uint32_t low = 0, high = 0;
    CConfigDrv::Instance(nullptr)->TimeCodeGet(&low, &high);
    return uint64_t{high} << 32 | low;
}

uint32_t ClockToMicroSecondConvert(uint32_t ticks) {
    return CConfigDrv::Instance(nullptr)->ClockToMicroSecondConvert(ticks);
}

uint32_t ChipWordGet() {
    return RegisterBlock(kChipIdentification).Read(Register32{0});
}

bool ChipOfFamily(uint32_t family, uint32_t* id, uint32_t* revision) {
    struct sRow {
        uint32_t family, id, revision;
    };
    // Keyed by the upper half of the chip word: 0x000B12EB gives family 11, so id 10 and revision
    // 1.
    static constexpr sRow kFamilies[] = {
        {8, 9, 0}, {9, 11, 0}, {11, 10, 1}, {12, 12, 0}, {13, 13, 0}, {17, 10, 0},
    };
    for (const sRow& row : kFamilies)
        if (row.family == family) {
            *id = row.id;
            *revision = row.revision;
            return true;
        }
    return false;
}

namespace {
// The error line comes first because the assertion does not return and its text lacks the family
// number.
void ChipOrStop(uint32_t* id, uint32_t* revision) {
    const uint32_t family = ChipWordGet() >> 16;
    if (!ChipOfFamily(family, id, revision)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "chip family %u is not supported\n",
                       family);
        NXR_ASSERT(false && "supported chip family");
    }
}
}  // namespace

uint32_t ChipIDGet() {
    uint32_t id = 0, revision = 0;
    ChipOrStop(&id, &revision);
    return id;
}

uint32_t ChipRevGet() {
    uint32_t id = 0, revision = 0;
    ChipOrStop(&id, &revision);
    return revision;
}

// The whole word must match, and for some words the minor revision decides: 0x000C103D gives 6 for
// minor 3, 7 for minor 4 and 5 for the rest, including the -1 that NxrVersionGet passes when there
// is no environment.
int NxrVersionOf(uint32_t word, int minor) {
    switch (word) {
    case 0x00111001:
        return 0;
    case 0x000B12EB:
        return 1;
    case 0x000B2007:
        return 2;
    case 0x00094007:
        return 3;
    case 0x00094209:
        return 4;
    case 0x000C103D:
        return minor == 3 ? 6 : minor == 4 ? 7 : 5;
    case 0x000D104A:
        return minor == 3 ? 9 : minor == 4 ? 10 : 8;
    case 0x000D204A:
        switch (minor) {
        case 1:
            return 12;
        case 3:
            return 13;
        case 4:
            return 14;
        default:
            return 11;
        }
    case 0x000D504A:
        return 15;
    default:
        return -1;
    }
}

uint32_t NxrVersionGet() {
    const int minor = CEnvironment::instance ? CEnvironment::instance->ChipMinorRev() : -1;
    const int version = NxrVersionOf(ChipWordGet(), minor);
    if (version < 0) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Pre-Snapper is not supported !!!\n");
        NXR_ASSERT(version >= 0);
    }
    return static_cast<uint32_t>(version);
}

// ---- CProfileUtility ----------------------------------------------------------------------------

CProfileUtility::CProfileUtility(const char* const* nodeNames, uint32_t nodeCount)
    : m_names(nodeNames), m_count(nodeCount) {
    NXR_ASSERT(nodeCount < kMaxNodeNum);
    if (CResourcePool::instance)
        m_mutex = CResourcePool::instance->ObjectAcquire();
    NXR_ASSERT(m_mutex != 0);
}

CProfileUtility::~CProfileUtility() {
    if (m_mutex && CResourcePool::instance)
        CResourcePool::instance->Return(m_mutex);
}

// The node indexes m_nodes directly, so it must be below kMaxNodeNum. The start time is read once
// the lock is held, which keeps the wait for the lock out of the node's time.
int CProfileUtility::startNode(uint32_t node) {
    kfx::os::ResourceLock(m_mutex);
    m_nodes[node].flags |= 3;
    m_nodes[node].start = IspTimeCodeGet();
    m_current = node;
    kfx::os::ResourceUnlock(m_mutex);
    return 0;
}

// Reads the time before taking the lock, again to leave the wait out. Runs add up: 100 and then 50
// ticks leave 150 accumulated and 2 runs, with flag bit 1 still set.
int CProfileUtility::stopNode(uint32_t node) {
    const uint64_t now = IspTimeCodeGet();
    kfx::os::ResourceLock(m_mutex);
    m_nodes[node].accumulated += now - m_nodes[node].start;
    m_nodes[node].runs++;
    m_nodes[node].flags &= static_cast<uint8_t>(~1u);
    kfx::os::ResourceUnlock(m_mutex);
    return 0;
}
