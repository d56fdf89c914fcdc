// The camera group's host metadata: the group's master keeps its block while the slaves of the
// same capture record themselves in it.

#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/algocontrol/CAlgoControl.h"
#include "camera/records/sFrameExtraInfo.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"

using namespace algocontrol;

namespace {

using Field = eCISPMetaDataField;

std::span<uint8_t> BlockOf(CBuffer* buffer) {
    if (!buffer || buffer->PlaneCount() == 0 || !buffer->PlaneAddress(0))
        return {};
    return {static_cast<uint8_t*>(buffer->PlaneAddress(0)), buffer->PlaneSize(0)};
}

// The first `size` bytes of a section, or empty when the block does not hold it.
std::span<uint8_t> SectionOf(std::span<uint8_t> block, Field field) {
    const std::span<uint8_t> s = HostSectionBytesGet(block, field);
    return s.empty() ? s : s.first(kHostSections[static_cast<size_t>(field)].size);
}

// One value of a slave's sections that its record in the master's block repeats.
struct sSlaveCopy {
    uint16_t to;  // Within the slave record.
    Field from;
    uint16_t at;  // Within the slave's section.
    uint8_t size;
};

constexpr sSlaveCopy kSlaveCopies[] = {
    {2, Field::Input, 388, 2},    // range gain
    {4, Field::Input, 520, 4},    //
    {8, Field::Input, 592, 4},    // focus word
    {12, Field::Input, 360, 4},   // base ISO
    {16, Field::Input, 348, 4},   // noise model
    {20, Field::Input, 352, 4},   //
    {24, Field::Input, 356, 4},   //
    {28, Field::Input, 420, 4},   // stabilisation status
    {32, Field::Input, 24, 4},    // capture size
    {36, Field::Input, 364, 4},   // second ISO
    {116, Field::Input, 524, 4},  // lens words
    {120, Field::Input, 528, 4},  //
    {124, Field::Input, 612, 4},  // mean stabilisation position
    {128, Field::Input, 616, 4},  //
    {132, Field::Input, 428, 4},  // stabilisation mode
    {51, Field::Input, 40, 1},    // flash frame count
    {172, Field::Input, 636, 4},  // APS word
    {400, Field::Input, 749, 1},  // lens flag
    {401, Field::Input, 748, 1},  // capture frame type
    {44, Field::AE, 4, 2},        // analogue gain
    {46, Field::AE, 5252, 2},     // digital gain, from the total
    {48, Field::AE, 8, 2},        // sensor digital gain
    {52, Field::AE, 0, 4},        // exposure time
    {56, Field::AE, 1716, 2},     // EV delta
    {58, Field::AE, 588, 2},      // exposure bias
    {60, Field::AE, 28, 4},       // scene brightness
    {64, Field::AE, 584, 4},      // gain limited
    {68, Field::AE, 36, 4},       // lux
    {404, Field::AE, 5252, 4},    // total digital gain
    {72, Field::AF, 2728, 4},     // focus status
    {80, Field::AF, 26, 2},       // focus position
    {84, Field::AF, 2736, 4},     // focus mode
    {88, Field::AF, 3360, 4},     // region type
    {92, Field::AF, 3364, 24},    // regions
    {138, Field::AF, 440, 32},    // position history
    {176, Field::AF, 3390, 4},    // logical position
    {180, Field::AF, 2748, 4},    // previous focus mode
    {184, Field::OisStats, 0, 100}, {284, Field::ApsStats, 0, 44}, {328, Field::MotionStats, 0, 32},
    {360, Field::SIFR, 0, 40},
};

// Byte offsets of the values that the master and its slaves exchange.
constexpr size_t kInputHostTag = 40;     // u16
constexpr size_t kInputToneReset = 42;   // u8
constexpr size_t kAEGroupWordA = 16;     // u32
constexpr size_t kAEGroupWordB = 32;     // u32
constexpr size_t kColorGroupByte = 553;  // u8

void CopyAt(std::span<uint8_t> to, std::span<const uint8_t> from, size_t at, size_t size) {
    if (to.size() >= at + size && from.size() >= at + size)
        std::memcpy(to.data() + at, from.data() + at, size);
}

}  // namespace

void CAlgoControl::FillSlaveMetaData(CBuffer* masterMeta, CBuffer* slaveMeta,
                                     const sFrameExtraInfo* extra, size_t ch) {
    const std::span<uint8_t> master = BlockOf(masterMeta);
    const std::span<uint8_t> slave = BlockOf(slaveMeta);
    if (master.empty() || slave.empty() || ch >= m_channelCountAll)
        return;

    // The master reports the group's reference values as the slave's frame had them.
    if (masterChannel != frameMetaChannel) {
        const auto mIn = SectionOf(master, Field::Input), sIn = SectionOf(slave, Field::Input);
        CopyAt(mIn, sIn, kInputHostTag, 2);
        CopyAt(mIn, sIn, kInputToneReset, 1);
        const auto mAE = SectionOf(master, Field::AE), sAE = SectionOf(slave, Field::AE);
        CopyAt(mAE, sAE, kAEGroupWordA, 4);
        CopyAt(mAE, sAE, kAEGroupWordB, 4);
    }
    CopyAt(SectionOf(slave, Field::Color), SectionOf(master, Field::Color), kColorGroupByte, 1);

    auto* slaves = HostSectionGet<sCIspMetaDataSharedSlaves>(master);
    if (!slaves)
        return;
    const uint32_t n = slaves->count;
    if (n >= std::size(slaves->slaves))
        return;
    sCIspSlaveMetaData& r = slaves->slaves[n];
    r = {};
    auto* record = reinterpret_cast<uint8_t*>(&r);
    for (const sSlaveCopy& c : kSlaveCopies) {
        const std::span<uint8_t> from = SectionOf(slave, c.from);
        if (from.size() >= size_t{c.at} + c.size)
            std::memcpy(record + c.to, from.data() + c.at, c.size);
    }
    r.valid = 1;
    const sDescr& d = pChDescr[ch];
    const bool still = extra && extra->flowType == eImageCaptureType::Still;
    const sAlgoControlOutput& out = d.out[still ? 2 : 0];
    r.outputSize = {static_cast<uint16_t>(out.outW), static_cast<uint16_t>(out.outH)};
    r.fullyProcessed = d.reduceLevel == 0 ? 1 : 0;
    r.channel = static_cast<uint16_t>(ch);
    if (const auto mAE = SectionOf(master, Field::AE); mAE.size() >= kAEGroupWordA + 4)
        std::memcpy(&r.isStable, mAE.data() + kAEGroupWordA, sizeof(r.isStable));
    slaves->count = n + 1;
}

void CAlgoControl::ShareGroupMasterMetaData(size_t ch, const sMetaData* m, CBuffer* hostMeta,
                                            const sFrameExtraInfo* extra) {
    if (ch >= m_channelCountAll || !m)
        return;
    const sDescr& d = pChDescr[ch];
    if (!d.inCameraGroup)
        return;
    const uint32_t groupSize = m->syncWord.groupSize;
    if (d.isGroupMaster) {
        ReleaseHeldMasterMeta();
        if (groupSize >= 2 && hostMeta) {
            hostMeta->Retain();
            heldMasterMeta = hostMeta;
            slaveMetaMask = 1u << ch;
            slaveMetaCount = 1;
        }
        return;
    }
    if (!heldMasterMeta || (slaveMetaMask & 1u << ch))
        return;
    FillSlaveMetaData(heldMasterMeta, hostMeta, extra, ch);
    slaveMetaMask |= 1u << ch;
    if (++slaveMetaCount >= groupSize)
        ReleaseHeldMasterMeta();
}

void CAlgoControl::ReleaseHeldMasterMeta() {
    if (heldMasterMeta)
        heldMasterMeta->Release();
    heldMasterMeta = nullptr;
    slaveMetaMask = 0;
    slaveMetaCount = 0;
}
