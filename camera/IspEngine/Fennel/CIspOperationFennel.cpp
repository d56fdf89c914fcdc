/*
 * Holds what the engine operations share: building register packets in shared memory, writing them
 * into a bank, and running a job to its end. A subclass fills packets through AddPacket and
 * supplies configDMA; Run programs the channels, starts the job through the resource's client and
 * sleeps until Completion raises the semaphore. The runtime resource must be acquired before Run
 * and carries the client, DMA slot, request and semaphore, which Release gives back.
 */
#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/Fennel/IspTime.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "platform/core.h"

namespace {
constexpr uint32_t kBankBits = 21;  // bits 21-23 of a generic packet's first word: B's window
constexpr uint32_t kBankMask = 7u << kBankBits;
}  // namespace

CIspOperationFennel::CIspOperationFennel(const char* name, CObject* parent, uint32_t source,
                                         const uint8_t* sections, uint32_t sectionCount,
                                         void* memory, uint32_t bytes, uint32_t valueBytes)
    : CIspHWRegConfigFennel(name, parent, true),
      m_memory(static_cast<uint8_t*>(memory)),
      m_memoryBytes(bytes),
      m_values(reinterpret_cast<uint32_t*>(memory)),
      m_valueCapacity(valueBytes / 4),
      m_packets(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(memory) + valueBytes)),
      m_packetCapacity(bytes > valueBytes ? (bytes - valueBytes) / (kPacketWords * 4) : 0),
      m_source(source) {
    // The memory holds the register values first and the packets behind them. With 576 bytes and
    // 320 for values there is room for 80 value words, and 256 bytes remain for packets.
    KFX_ASSERT(memory != nullptr && valueBytes % 64 == 0 && valueBytes <= bytes);
    std::memset(memory, 0, bytes);
    SetSource(source, sections, sectionCount);
}

CIspOperationFennel::~CIspOperationFennel() = default;

void CIspOperationFennel::SetSource(uint32_t source, const uint8_t* sections, uint32_t count) {
    KFX_ASSERT(count <= kMaxSections);
    m_source = source;
    m_sectionCount = count;
    // The list is copied, so the caller's array need not outlive the call.
    std::memcpy(m_sections, sections, count);
}

// Only the counts are reset. The old values stay in memory, so a word that the next configuration
// does not write keeps its earlier content.
void CIspOperationFennel::ClearPackets() {
    packetCount = 0;
    m_valueWords = 0;
}

uint32_t* CIspOperationFennel::AddPacket(uint32_t offset, uint32_t words, bool port) {
    // Subtracting the words in use cannot wrap, since they never exceed the capacity. With 66 of
    // 80 words used, a request for 16 is refused because 14 are left. A refusal changes nothing.
    if (packetCount == m_packetCapacity || m_valueCapacity - m_valueWords < words) {
        return nullptr;
    }
    uint32_t* values = m_values + m_valueWords;
    // The packet stores the address of the values and not the values themselves, so the caller can
    // fill them in after this returns, as long as it does so before the transfer.
    CPIODMA::GeneratebackGenericPIO(m_packets + kPacketWords * packetCount, true, !port, false,
                                    true, IspDmaAddress(values), offset, words * 4, 0);
    m_valueWords += words;
    packetCount++;
    return values;
}

int CIspOperationFennel::WriteRegisterFromPIO(uint32_t bank) {
    KFX_ASSERT(bank <= 2);
    m_bankCount[bank]++;
    lastBank = bank;
    // The bank number goes into the first word of each packet: bank 1 adds 0x200000, bank 2 adds
    // 0x400000. Bank 0 needs no change, because the bits are zero between calls.
    for (uint32_t p = 0; p < packetCount && bank != 0; p++) {
        uint32_t& first = m_packets[kPacketWords * p];
        first = (first & ~kBankMask) | bank << kBankBits;
    }
    // The values and packets must have reached memory before the DMA engine is told to read them.
    platform::DataBarrier();
    // Drops a completion left by a transfer that timed out. Reset after the submission, it could
    // wipe out the new one and the wait would fail.
    UpdateDone().Reset();
    int result = 0;
    const auto* packets = reinterpret_cast<const uint32_t*>(reinterpret_cast<uintptr_t>(m_packets) &
                                                            ~(uintptr_t{1} << 32));
    // The wait is reached only when the packets were accepted, so a refused transfer fails at
    // once.
    if (CIspHWRegConfigFennel::pPioDma->UpdatePIO(packets, kPacketWords * packetCount, this,
                                                  &PIOCompleteNotify, true) != 0 ||
        UpdateDone().Wait(kTransferTicks) != 0) {
        KFX_ERROR("operation %s not written into bank %u\n", Name(), bank);
        result = -1;
    }
    // Also done after a failure, so that the next call starts from packets without a bank.
    for (uint32_t p = 0; p < packetCount; p++) {
        m_packets[kPacketWords * p] &= ~kBankMask;
    }
    return result;
}

// ---- Running an operation ---------------------------------------------------------------------

void CIspOperationFennel::CIspOperationRuntimeResourceFennel::Acquire(uint32_t completion,
                                                                      Callback callback) {
    // Completion compares each status with this mask, so it is set before the interrupts are
    // registered and unmasked.
    completionMask = completion;
    client = new CIspEngineClientFennel("OpFennel", nullptr, 1, false);
    {
        CScopedLock lock(client->ClientLock());
        slotIndex = client->SlotGet();
        dmaManager = client->Manager(slotIndex);
    }
    feHandle = client->InterruptRegister(67, callback, this);
    beHandle = client->InterruptRegister(68, callback, this);
    client->Unmask(67);
    client->Unmask(68);
    {
        CScopedLock lock(client->ClientLock());
        requestIndex = CIspEngineClientFennel::RequestGet();
        // Without a free request the index is no valid position in the list, so the image stays
        // null.
        regImage = requestIndex == kIspNoRequest ? nullptr
                                                 : CIspEngineClientFennel::ppReqList[requestIndex];
    }
    doneSemaphore = IspTaskSignal();
}

void CIspOperationFennel::CIspOperationRuntimeResourceFennel::Release() {
    // Makes a second Release, or one without an Acquire, harmless.
    if (!client) {
        return;
    }
    {
        // The lock belongs to the client, so this block has to end before the client is deleted.
        // The channels are turned off before the slot is returned, so they are not left running
        // for its next holder.
        CScopedLock lock(client->ClientLock());
        CIspEngineClientFennel::RequestReturn(requestIndex);
        if (dmaManager) {
            dmaManager->DisableAll();
        }
        client->SlotReturn(slotIndex);
    }
    client->InterruptUnregister(feHandle);
    client->InterruptUnregister(beHandle);
    client->Mask(67);
    client->Mask(68);
    delete client;
    client = nullptr;
    if (doneSemaphore) {
        CSemaphorePool::instance->Return(doneSemaphore);
        CSignalPool::instance->Return();
        doneSemaphore = 0;
    }
    requestIndex = slotIndex = 0xFFFFFFFF;
    dmaManager = nullptr;
    regImage = nullptr;
}

int CIspOperationFennel::CIspOperationRuntimeResourceFennel::Completion(void* resource,
                                                                        uint32_t status, uint32_t,
                                                                        uint32_t, uint32_t tag) {
    auto* self = static_cast<CIspOperationRuntimeResourceFennel*>(resource);
    // Completions of other sources pass through here too and must not wake the waiter.
    if (status & self->completionMask) {
        // Time and status are stored before the signal, because Run reads the status as soon as it
        // wakes. The tag is the semaphore that Run handed over with the start.
        self->doneTime = IspTimeCode();
        self->lastStatus = status;
        kfx::os::SemaphoreSignal(static_cast<long>(tag));
    }
    return 1;
}

void CIspOperationFennel::DisableDmas(CISPLogicalDMAManagerFennel* manager) {
    manager->DisableAllDMABySource(m_source);
    for (uint32_t i = 0; i < m_sectionCount; i++) {
        manager->DisableAllDMABySection(m_sections[i]);
    }
}

bool CIspOperationFennel::ProgramCommon(CISPLogicalDMAFennel* dma, const _sBufferInfo& info,
                                        bool linear) {
    // Formats 0 to 3 map to values above 4 and are refused below; 4 to 7 become 4, 3, 2 and 1, and
    // anything larger becomes 0.
    static constexpr uint32_t kFormats[8] = {20, 16, 21, 17, 4, 3, 2, 1};
    const uint32_t format = info.format <= 7 ? kFormats[info.format] : 0;
    if (format > 4) {
        return false;
    }
    const uint32_t pixel = format <= 1 ? 1 : 2;
    // The base address must be a multiple of 64, so the remainder is expressed as a pixel offset.
    // For two-byte pixels at 0x1046 the remainder is 6, giving base 0x1040 and offsetX 3; an odd
    // address is refused. Both refusals come before the first write to the channel.
    const uint32_t rest = static_cast<uint32_t>(info.address % 64);
    if (rest % pixel != 0) {
        return false;
    }
    dma->format = format;
    dma->packType = 1;
    dma->width = static_cast<uint16_t>(info.width);
    dma->height = static_cast<uint16_t>(info.height);
    dma->stride = static_cast<uint16_t>(info.stride);
    dma->baseAddress = info.address & ~uint64_t{63};
    dma->offsetX = rest / pixel;
    dma->offsetY = 0;
    dma->layoutNibble = 0;
    dma->layoutValue = 0;
    dma->layoutFlag = 1;
    if (linear) {
        // Treats the picture as a single row: 100 by 3 becomes width 300 and height 1, with the
        // stride rounded up to 320.
        const uint32_t width = info.width * info.height;
        dma->width = static_cast<uint16_t>(width);
        dma->height = 1;
        dma->stride = static_cast<uint16_t>((width + 63) & ~63u);
    }
    return true;
}

int CIspOperationFennel::Run(CIspOperationRuntimeResourceFennel& resource,
                             const _sBufferInfo* infos, uint32_t count, void* extra,
                             uint32_t queueIndex, int ticks) {
    if (!resource.client || !resource.dmaManager || !resource.doneSemaphore) {
        return -1;
    }
    if (configDMA(resource.dmaManager, infos, count) != 0) {
        return -1;
    }
    // A job that finished after its time-out has left a count that would end this wait at once.
    // The reset has to precede the start, or a quick completion could be lost.
    kfx::os::SemaphoreReset(resource.doneSemaphore);
    if (resource.client->StartAnOperatoin(this, resource.slotIndex,
                                          static_cast<uint32_t>(resource.doneSemaphore), extra, 0,
                                          queueIndex, false) != 0) {
        return -1;
    }
    // A negative tick count waits without limit.
    const int waited =
        kfx::os::SemaphoreWait(resource.doneSemaphore, ticks < 0 ? kfx::os::kWaitForever : ticks);
    if (waited != 0) {
        return 1;
    }
    // The status is looked at only after a successful wait, since before that it still belongs to
    // an earlier job.
    return resource.lastStatus & kIspJobFailed ? -1 : 0;
}
