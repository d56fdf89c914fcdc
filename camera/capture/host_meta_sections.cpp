/*
 * Keeps one size, enable flag and offset per section and turns them into the header of a metadata
 * block. Init must run first, because it sets the sizes that the layout adds up. After that, a
 * changed enable recomputes offsets and total together. Writing the header only reads the table,
 * so a block written earlier keeps its old offsets until it is written again.
 */
#include "camera/capture/host_meta_sections.h"

#include <cstring>

#include "platform/arithmetic.h"

namespace {
constexpr size_t kStatistics = static_cast<size_t>(eCISPMetaDataField::Statistics);
constexpr size_t kProjector = static_cast<size_t>(eCISPMetaDataField::Projector);
constexpr size_t kPower = static_cast<size_t>(eCISPMetaDataField::Power);
}  // namespace

void CHostMetaSections::Init(const sStartOptions& options) {
    for (size_t i = 0; i < kHostSectionCount; i++) {
        m_size[i] = static_cast<uint32_t>(platform::AlignUp(kHostSections[i].size, 4u));
        m_enabled[i] = kHostSections[i].enabledAtStart;
    }
    // The options replace the table's defaults, so these lines must follow the loop and precede
    // the layout.
    m_size[kStatistics] = static_cast<uint32_t>(platform::AlignUp(options.statisticsSize, 4u));
    m_enabled[kStatistics] = options.statisticsOn;
    m_enabled[kProjector] = options.projectorOn;
    m_enabled[kPower] = options.powerOn;
    Layout();
}

int CHostMetaSections::Enable(size_t section, bool on) {
    if (section >= kHostSectionCount)
        return -1;
    if (m_enabled[section] != on) {
        m_enabled[section] = on;
        Layout();
    }
    return 0;
}

void CHostMetaSections::Layout() {
    uint64_t next = sizeof(sCIspMetaDataShared);
    for (size_t i = 0; i < kHostSectionCount; i++) {
        // Offset 0 can stand for "disabled" because the header occupies the start of the block.
        m_offset[i] = m_enabled[i] ? static_cast<uint32_t>(next) : 0;
        if (m_enabled[i])
            next += m_size[i];
    }
    m_total = static_cast<uint32_t>(next);
}

bool CHostMetaSections::HeaderWrite(std::span<uint8_t> block, bool sensorAttached) const {
    if (block.size() < (sensorAttached ? m_total : sizeof(sCIspMetaDataShared)))
        return false;
    sCIspMetaDataShared header{};
    // Going through a local copy keeps the header fields not set here and asks no alignment of the
    // block.
    std::memcpy(&header, block.data(), sizeof(header));
    header.version = kHostMetaDataVersion;
    header.sectionCount = sensorAttached ? static_cast<uint32_t>(kHostSectionCount) : 0;
    for (size_t i = 0; i < kHostSectionCount; i++)
        header.sectionOffset[i] = sensorAttached ? m_offset[i] : 0;
    std::memcpy(block.data(), &header, sizeof(header));
    return true;
}
