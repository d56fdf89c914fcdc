/*
 * Builds and runs the NCC operation, which uses section 49, data source 21 and four DMAs.
 * setConfig turns a configuration into register packets held in the owner's memory, replacing
 * those of the previous one. Operate sorts the caller's buffers into DMA slots and hands them to
 * the base class's Run, which calls back into configDMA through PrepareDMANew before it starts the
 * source. A configuration must therefore be set before Operate for the job to have packets.
 */
#include "camera/IspEngine/Fennel/CIspOperationNccFennel.h"

#include <cstring>

#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/log.h"

namespace {

constexpr uint8_t kSections[] = {49};
constexpr uint32_t kDmas[4] = {250, 251, 252, 253};
constexpr uint32_t kLinearSlot = 2;
constexpr uint32_t kControl = 0x88000;
constexpr uint32_t kTableSetup[2] = {0x905A4, 0x905E4};
constexpr uint32_t kTablePort[2] = {0x905B0, 0x905F0};
constexpr uint32_t kCompletion = 1u << 21;

}  // namespace

CIspOperationNccFennel::CIspOperationNccFennel(const char* name, CObject* parent,
                                               const sCIspGeneralProcessGCPrimConf_NCC* config,
                                               void* memory, uint32_t bytes)
    : CIspOperationFennel(name, parent, 21, kSections, 1, memory, bytes, kValueBytes) {
    // Without a config the operation starts with no packets; setConfig can supply them later.
    if (config) {
        setConfig(*config);
    }
}

void CIspOperationNccFennel::resetConfig(sCIspGeneralProcessGCPrimConf_NCC& config) {
    std::memset(&config, 0, sizeof config);
}

void CIspOperationNccFennel::setConfig(const sCIspGeneralProcessGCPrimConf_NCC& c) {
    ClearPackets();
    uint32_t* w = AddPacket(kControl, 51);
    KFX_ASSERT(w != nullptr);
    uint32_t n = 0;
    // Sizes are cut to 13 bits, so 8191 is the largest that survives and 8192 would become 0.
    w[n++] = (c.width & 0x1FFFu) | (c.height & 0x1FFFu) << 16;
    w[n++] = (c.templateWidth & 0x1FFFu) | (c.templateHeight & 0x1FFFu) << 16;
    w[n++] = c.mode;
    for (uint32_t i = 0; i < 4; i++) {
        // Bit 0 of enable forces both groups to zero, whatever the config holds.
        w[n++] = c.enable & 1 ? 0 : c.groupA[i];
        w[n++] = c.enable & 1 ? 0 : c.groupB[i];
    }
    for (uint32_t v : c.thresholds) {
        w[n++] = v;
    }
    for (uint32_t v : c.more) {
        w[n++] = v;
    }
    // Pads the packet to its declared 51 words, since its memory may still hold values from an
    // earlier configuration.
    while (n < 51) {
        w[n++] = 0;
    }
    for (uint32_t t = 0; t < 2; t++) {
        uint32_t* setup = AddPacket(kTableSetup[t], 3);
        KFX_ASSERT(setup != nullptr);
        std::memcpy(setup, c.tables[t].setup, sizeof c.tables[t].setup);
        // The entry count comes from the config's second setup word and is limited to kEntries,
        // the size of the source array.
        const uint32_t entries = c.tables[t].setup[1] < sCIspGeneralProcessGCPrimConf_NCC::kEntries
                                     ? c.tables[t].setup[1]
                                     : sCIspGeneralProcessGCPrimConf_NCC::kEntries;
        if (entries > 0) {
            // A port packet sends each entry to the same register offset.
            uint32_t* data = AddPacket(kTablePort[t], entries, true);
            KFX_ASSERT(data != nullptr);
            std::memcpy(data, c.tables[t].entries, entries * 4);
        }
    }
}

int CIspOperationNccFennel::configDMA(CISPLogicalDMAManagerFennel* manager,
                                      const _sBufferInfo* infos, uint32_t count) {
    DisableDmas(manager);
    for (uint32_t slot = 0; slot < 4; slot++) {
        CISPLogicalDMAFennel* dma = manager->GetDma(kDmas[slot], 0);
        const bool present = slot < count && infos[slot].valid;
        if (present) {
            if (!ProgramCommon(dma, infos[slot], slot == kLinearSlot)) {
                return -1;
            }
            if (slot == kLinearSlot) {
                dma->length = dma->width;
            }
        }
        dma->Enable(present);
    }
    return 0;
}

int CIspOperationNccFennel::Operate(CIspOperationRuntimeResourceFennel& resource,
                                    const _sBufferInfo* buffers, const uint32_t* indices,
                                    uint32_t count) {
    _sBufferInfo slots[4] = {};
    for (uint32_t i = 0; i < count; i++) {
        KFX_ASSERT(indices[i] < 4);
        // If an index occurs twice, the later buffer replaces the earlier one.
        slots[indices[i]] = buffers[i];
        slots[indices[i]].valid = 1;
    }
    // Set before Run, because the completion callback compares the job's status with this mask.
    // The -1 below means waiting without limit.
    resource.completionMask = kCompletion;
    return Run(resource, slots, 4, nullptr, 0, -1);
}
