// The sections of a camera module's EEPROM. The EEPROM holds up to four banks of the same
// sections; each section keeps its copy of every bank it was shown, checks it by CRC, corrects a
// single wrong bit by ECC and answers from the bank that validated.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The layout number of an EEPROM from its first bytes: 0 blank, 1-4, or 0xFF unknown.
uint8_t DetermineNVMFormat(std::span<const uint8_t> bytes);

class CNVStorageSection {
public:
    static constexpr size_t kBankCount = 4;
    static constexpr size_t kMaxSize = 477;

    enum eProtectionType : uint8_t { kNone = 0, kCrc8 = 1, kCrc32 = 2 };

    explicit CNVStorageSection(eProtectionType protection) : m_protection(protection) {}
    virtual ~CNVStorageSection() = default;

    // Sets the section's size once; false for a size the section cannot hold.
    bool Init(size_t size);
    virtual bool SetBank(size_t bank);
    size_t CurrentBank() const { return m_bank; }
    bool Read(size_t offset, uint8_t* buffer, size_t length) const;
    bool Write(size_t offset, const uint8_t* data, size_t length);
    size_t GetSize() const { return m_size; }
    // The current bank's copy; empty unless it validated.
    std::span<const uint8_t> GetDataPointer() const;
    bool Valid() const { return m_valid; }
    eProtectionType SetProtection(eProtectionType type);

    // Prints the section's shape: its bank size and count, the current bank and its protection.
    void Info() const;

    // Checks (and corrects) the current bank's copy.
    bool Validate();
    bool Validate(eProtectionType type);

protected:
    virtual bool ValidateContents() { return true; }
    uint8_t Byte(size_t offset) const { return offset < m_size ? m_banks[m_bank][offset] : 0; }
    uint16_t U16(size_t offset) const {
        return static_cast<uint16_t>(Byte(offset) | Byte(offset + 1) << 8);
    }
    // Getters answer only from a copy that validated.
    bool HasData() const { return m_size != 0 && m_valid; }

private:
    std::span<uint8_t> Bank() { return {m_banks[m_bank].data(), m_size}; }

    eProtectionType m_protection;
    size_t m_size = 0;
    size_t m_bank = 0;
    bool m_valid = false;
    std::array<std::array<uint8_t, kMaxSize>, kBankCount> m_banks{};
};

struct stDate {
    uint16_t year;
    uint16_t week;
    uint16_t day;
};

struct stModuleConfig {
    uint8_t moduleId;
    uint8_t integrator;
    uint8_t lens;
    uint8_t byte7Version;
    uint8_t ircf;
    uint8_t byte6Version;
    uint8_t build;
    uint8_t config26;
    uint8_t config27;
};

class CNVStorageSerialNumber final : public CNVStorageSection {
public:
    static constexpr size_t kSerialLength = 17;

    CNVStorageSerialNumber() : CNVStorageSection(kCrc8) {}
    int GetNVMRevision() const { return HasData() ? Byte(0) : -1; }
    // Layouts 2-4: the module's serial text; null for layout 1 or an undecodable number.
    const char* GetSerialNumString();
    uint32_t GetModuleID();
    bool GetDate(stDate* date);
    bool GetModuleConfig(stModuleConfig* config) const;
    bool DetermineFormat();
    bool SetBank(size_t bank) override;

private:
    bool ValidateContents() override;
    bool Decode();

    uint8_t m_format = 0;
    bool m_decoded = false;
    char m_serial[kSerialLength + 1] = {};
};

class CNVStorageColorCal final : public CNVStorageSection {
public:
    CNVStorageColorCal() : CNVStorageSection(kCrc8) {}
    int GetMode() const { return HasData() ? Byte(0) & 0x0F : -1; }
    int GetRgA() const { return HasData() ? U16(1) : -1; }
    int GetBgA() const { return HasData() ? U16(3) : -1; }
    int GetRgD50() const { return HasData() ? U16(5) : -1; }
    int GetBgD50() const { return HasData() ? U16(7) : -1; }
    int GetScaleFactor() const { return m_scale; }
    // A gain with 0x4000 as 1.0.
    uint32_t GetIndicatorLEDCorrectionFactor() const;

private:
    bool ValidateContents() override;
    uint8_t m_format = 1;
    int m_scale = 3;
};

class CNVStorageLscCal final : public CNVStorageSection {
public:
    CNVStorageLscCal() : CNVStorageSection(kCrc32) {}
};

class CNVStorageDpc final : public CNVStorageSection {
public:
    CNVStorageDpc() : CNVStorageSection(kCrc32) {}
    int GetCount() const { return m_format == 1 || m_format == 2 ? U16(1) : -1; }
    // From the first defect to the section's end; empty without a known format.
    std::span<const uint8_t> GetPixelArray() const;
    bool DetermineFormat();

private:
    bool ValidateContents() override;
    uint8_t m_format = 0;
};

// Where each section lies in a bank, by layout.
struct sNVStorageSectionPlace {
    size_t position;
    size_t length;
};
sNVStorageSectionPlace NVStorageSerialPlace(uint8_t layout);
sNVStorageSectionPlace NVStorageColorPlace(uint8_t layout);
sNVStorageSectionPlace NVStorageLscPlace(uint8_t layout);
sNVStorageSectionPlace NVStorageDpcPlace(uint8_t layout);

inline constexpr size_t kNVStorageBankSize = 1024;

// The display's ambient-light calibration record of a module's storage: 32 bytes in layouts 1 to
// 3, 128 in layout 4, none in another.
uint32_t NVStorageAmbientLightLength(uint8_t layout);

// The four sections of one EEPROM, read bank by bank; each stays on the first bank in which it
// validated.
struct sNVStorageSections {
    CNVStorageSerialNumber serial;
    CNVStorageColorCal color;
    CNVStorageLscCal lsc;
    CNVStorageDpc dpc;
    uint8_t layout = 0;
    bool valid[4] = {};
};

// Reads the sections from the banks that `eeprom` holds (1024 bytes each, at most four). False,
// with no sections made, for a blank or unknown EEPROM.
bool NVStorageLoadBanks(sNVStorageSections* out, std::span<const uint8_t> eeprom);
