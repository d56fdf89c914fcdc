// Byte access to a camera module's EEPROM over the camera's I2C bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

class CSMBusController;

class CNVStorageEEPROM {
public:
    virtual ~CNVStorageEEPROM() = default;
    // True when every byte was transferred; a failed chunk ends the transfer.
    virtual bool Read(uint32_t offset, uint8_t* buffer, size_t length) = 0;
    virtual bool Write(uint32_t offset, const uint8_t* data, size_t length) = 0;
    virtual bool SetBank(uint32_t bank) = 0;
    virtual uint32_t CurrentBank() const = 0;
    virtual uint32_t BankCount() const = 0;
    // The bytes that `Read` reaches from offset 0.
    virtual uint32_t SizeGet() const = 0;
};

// The EEPROM area of the module's power-supply chip: four banks of 1024 bytes, the address sent
// low byte first.
class CNVStorageSN657095 final : public CNVStorageEEPROM {
public:
    static constexpr uint8_t kAddresses[] = {0x12, 0x34, 0x58, 0x60};
    static constexpr uint32_t kBankSize = 1024;
    static constexpr uint32_t kBanks = 4;
    static constexpr size_t kChunk = 16;

    // Whether the chip whose byte 0 reads `first` is the power-supply chip: its driver's test.
    using PresenceCheck = bool (*)(CSMBusController* bus, uint8_t first);

    // Reads byte 0 at each address in turn until one answers, taking back the bus error of each
    // that does not (0x60 when none does); then asks `isPresent`. Empty when it declines.
    static std::optional<CNVStorageSN657095> IsAttached(CSMBusController* bus,
                                                        PresenceCheck isPresent);

    bool Read(uint32_t offset, uint8_t* buffer, size_t length) override;
    bool Write(uint32_t offset, const uint8_t* data, size_t length) override;
    bool SetBank(uint32_t bank) override;
    uint32_t CurrentBank() const override { return m_bank; }
    uint32_t BankCount() const override { return kBanks; }
    uint32_t SizeGet() const override { return (kBanks - m_bank) * kBankSize; }
    uint8_t Address() const { return m_address; }

private:
    CNVStorageSN657095(CSMBusController* bus, uint8_t address) : m_bus(bus), m_address(address) {}

    CSMBusController* m_bus;
    uint8_t m_address;
    uint32_t m_bank = 0;
};

// A 16 KB or 32 KB serial EEPROM at 0x51, the address sent high byte first.
class CNVStorageON24LS128_256 final : public CNVStorageEEPROM {
public:
    static constexpr uint8_t kAddress = 0x51;
    static constexpr size_t kChunk = 59;

    static std::optional<CNVStorageON24LS128_256> IsAttached(CSMBusController* bus);

    // Lengths are clipped to the device's end.
    bool Read(uint32_t offset, uint8_t* buffer, size_t length) override;
    bool Write(uint32_t offset, const uint8_t* data, size_t length) override;
    bool SetBank(uint32_t bank) override { return bank == 0; }
    uint32_t CurrentBank() const override { return 0; }
    uint32_t BankCount() const override { return 1; }
    uint32_t SizeGet() const override { return m_size; }
    uint32_t DeviceSize() const { return m_size; }

private:
    explicit CNVStorageON24LS128_256(CSMBusController* bus) : m_bus(bus) {}

    CSMBusController* m_bus;
    uint32_t m_size = 0x8000;
};
