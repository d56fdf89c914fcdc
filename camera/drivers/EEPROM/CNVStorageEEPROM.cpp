/*
 * Detects and drives two kinds of EEPROM over an SMBus controller. Each IsAttached reads a byte at
 * address 0 and returns a driver bound to that bus, or nullopt; Read and Write then go through
 * Chunked, which makes one BusRead or BusWrite per piece. The device kinds differ in the order of
 * their two address bytes. One adds a selected bank to each offset, the other clips requests to
 * the size found on attaching.
 */
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"

#include <algorithm>

#include "camera/bases/CIOController.h"
#include "camera/drivers/I2C/CSMBusController.h"

namespace {

// The bus's own longest wait: 0 would be a single tick, which an absent device's negative
// acknowledge can miss on a busy bus.
constexpr uint32_t kNoTimeLimit = CIOController::kWaitForever;
constexpr int kPriority = 0;

enum class eAddressOrder { kLowFirst, kHighFirst };

// Address 0x1234 goes out as 34 12 low first and as 12 34 high first. Only the low 16 bits are
// sent.
void AddressBytes(uint32_t address, eAddressOrder order, uint8_t (&bytes)[2]) {
    const uint8_t low = static_cast<uint8_t>(address);
    const uint8_t high = static_cast<uint8_t>(address >> 8);
    bytes[0] = order == eAddressOrder::kLowFirst ? low : high;
    bytes[1] = order == eAddressOrder::kLowFirst ? high : low;
}

// One bus transfer per chunk; the first failure ends the transfer.
template <typename Transfer>
bool Chunked(uint32_t address, size_t length, size_t chunk, Transfer transfer) {
    // With a chunk of 32, a length of 70 goes as 32, 32 and 6. The chunk must not be 0, or `done`
    // would never advance. Pieces moved before a failure stay moved.
    for (size_t done = 0; done < length;) {
        const size_t n = std::min(chunk, length - done);
        if (!transfer(static_cast<uint32_t>(address + done), done, n))
            return false;
        done += n;
    }
    return true;
}

bool BusRead(CSMBusController* bus, uint8_t device, uint32_t address, eAddressOrder order,
             uint8_t* buffer, size_t length) {
    uint8_t bytes[2];
    AddressBytes(address, order, bytes);
    return bus->ReadWithPriority(device, bytes, 2, buffer, length, kPriority, kNoTimeLimit) ==
           SMB_OK;
}

bool BusWrite(CSMBusController* bus, uint8_t device, uint32_t address, eAddressOrder order,
              const uint8_t* data, size_t length) {
    uint8_t bytes[2];
    AddressBytes(address, order, bytes);
    return bus->WriteWithPriority(device, bytes, 2, data, length, kPriority, kNoTimeLimit) ==
           SMB_OK;
}

}  // namespace

std::optional<CNVStorageSN657095> CNVStorageSN657095::IsAttached(CSMBusController* bus,
                                                                 PresenceCheck isPresent) {
    if (bus == nullptr || isPresent == nullptr)
        return std::nullopt;
    // The last candidate stands when no address answers, because the final decision belongs to
    // isPresent.
    uint8_t address = kAddresses[std::size(kAddresses) - 1];
    uint8_t first = 0;
    for (const uint8_t candidate : kAddresses) {
        if (BusRead(bus, candidate, 0, eAddressOrder::kLowFirst, &first, 1)) {
            address = candidate;
            break;
        }
        // A silent address is expected while probing, so the failed read is taken back out of the
        // bus's error count.
        bus->ErrorCountAdjust(-1);
    }
    // Called even when no candidate answered; `first` starts at 0 for that case.
    if (!isPresent(bus, first))
        return std::nullopt;
    return CNVStorageSN657095(bus, address);
}

bool CNVStorageSN657095::Read(uint32_t offset, uint8_t* buffer, size_t length) {
    if (length == 0)
        return true;
    if (buffer == nullptr)
        return false;
    // Offsets count from the selected bank: in bank 2, offset 16 becomes 2 * kBankSize + 16.
    return Chunked(
        offset + m_bank * kBankSize, length, kChunk, [&](uint32_t address, size_t done, size_t n) {
            return BusRead(m_bus, m_address, address, eAddressOrder::kLowFirst, buffer + done, n);
        });
}

bool CNVStorageSN657095::Write(uint32_t offset, const uint8_t* data, size_t length) {
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    return Chunked(
        offset + m_bank * kBankSize, length, kChunk, [&](uint32_t address, size_t done, size_t n) {
            return BusWrite(m_bus, m_address, address, eAddressOrder::kLowFirst, data + done, n);
        });
}

bool CNVStorageSN657095::SetBank(uint32_t bank) {
    // A refused number leaves the current bank selected.
    if (bank >= kBanks)
        return false;
    m_bank = bank;
    return true;
}

std::optional<CNVStorageON24LS128_256> CNVStorageON24LS128_256::IsAttached(CSMBusController* bus) {
    if (bus == nullptr)
        return std::nullopt;
    uint8_t first = 0;
    if (!BusRead(bus, kAddress, 0, eAddressOrder::kHighFirst, &first, 1)) {
        bus->ErrorCountAdjust(-1);
        return std::nullopt;
    }
    CNVStorageON24LS128_256 driver(bus);
    // The size probe goes out as the bytes 00 04, whatever the device makes of them.
    uint8_t probe = 0;
    const uint8_t probeAddress[2] = {0x00, 0x04};
    // A probe byte of 0x40 gives 0x4000 bytes, 0x3F gives 0x8000. If this read fails, the driver
    // is still returned, with the size it was constructed with.
    if (bus->ReadWithPriority(kAddress, probeAddress, 2, &probe, 1, kPriority, kNoTimeLimit) ==
        SMB_OK)
        driver.m_size = probe > 0x3F ? 0x4000 : 0x8000;
    return driver;
}

bool CNVStorageON24LS128_256::Read(uint32_t offset, uint8_t* buffer, size_t length) {
    // Testing the offset first keeps the subtraction from wrapping. With a size of 0x4000, a read
    // of 0x40 bytes at 0x3FF0 shrinks to 0x10, and one at 0x4000 to nothing; both can still return
    // true, and the rest of the buffer is left as it was.
    length = offset < m_size ? std::min<size_t>(length, m_size - offset) : 0;
    if (length == 0)
        return true;
    if (buffer == nullptr)
        return false;
    return Chunked(offset, length, kChunk, [&](uint32_t address, size_t done, size_t n) {
        return BusRead(m_bus, kAddress, address, eAddressOrder::kHighFirst, buffer + done, n);
    });
}

bool CNVStorageON24LS128_256::Write(uint32_t offset, const uint8_t* data, size_t length) {
    // Clipped as in Read: bytes beyond the end are not sent, and this alone does not make the call
    // fail.
    length = offset < m_size ? std::min<size_t>(length, m_size - offset) : 0;
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    // Written in the order the device reads, high byte first.
    return Chunked(offset, length, kChunk, [&](uint32_t address, size_t done, size_t n) {
        return BusWrite(m_bus, kAddress, address, eAddressOrder::kHighFirst, data + done, n);
    });
}
