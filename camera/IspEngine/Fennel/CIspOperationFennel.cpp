#include "camera/IspEngine/Fennel/CIspOperationFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CPIODMA.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "kfx/core/log.h"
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
    KFX_ASSERT(memory != nullptr && valueBytes % 64 == 0 && valueBytes <= bytes);
    std::memset(memory, 0, bytes);
    SetSource(source, sections, sectionCount);
}

CIspOperationFennel::~CIspOperationFennel() = default;

void CIspOperationFennel::SetSource(uint32_t source, const uint8_t* sections, uint32_t count) {
    KFX_ASSERT(count <= kMaxSections);
    m_source = source;
    m_sectionCount = count;
    std::memcpy(m_sections, sections, count);
}

void CIspOperationFennel::ClearPackets() {
    m_packetCount = 0;
    m_valueWords = 0;
}

uint32_t* CIspOperationFennel::AddPacket(uint32_t offset, uint32_t words, bool port) {
    if (m_packetCount == m_packetCapacity || m_valueCapacity - m_valueWords < words) {
        return nullptr;
    }
    uint32_t* values = m_values + m_valueWords;
    CPIODMA::GeneratebackGenericPIO(m_packets + kPacketWords * m_packetCount, true, !port, false,
                                    true, IspDmaAddress(values), offset, words * 4, 0);
    m_valueWords += words;
    m_packetCount++;
    return values;
}

int CIspOperationFennel::WriteRegisterFromPIO(uint32_t bank) {
    KFX_ASSERT(bank <= 2);
    m_bankCount[bank]++;
    m_lastBank = bank;
    for (uint32_t p = 0; p < m_packetCount && bank != 0; p++) {
        uint32_t& first = m_packets[kPacketWords * p];
        first = (first & ~kBankMask) | bank << kBankBits;
    }
    platform::DataBarrier();
    UpdateDone().Reset();
    int result = 0;
    const auto* packets = reinterpret_cast<const uint32_t*>(
        reinterpret_cast<uintptr_t>(m_packets) & ~(uintptr_t{1} << 32));
    if (CIspHWRegConfigFennel::pPioDma->UpdatePIO(packets, kPacketWords * m_packetCount, this,
                                                  &PIOCompleteNotify, true) != 0 ||
        UpdateDone().Wait(kTransferTicks) != 0) {
        KFX_ERROR("operation %s not written into bank %u\n", Name(), bank);
        result = -1;
    }
    for (uint32_t p = 0; p < m_packetCount; p++) {
        m_packets[kPacketWords * p] &= ~kBankMask;
    }
    return result;
}
