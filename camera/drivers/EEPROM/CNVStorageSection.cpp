/*
 * Loads up to four banks of an EEPROM dump into their sections and answers queries from the copies
 * that pass their checks. NVStorageLoadBanks takes the layout number from the dump's first byte,
 * sizes the sections, then for each bank runs SetBank, Write and Validate on every section that
 * has not validated yet. Validate tests the CRC, tries an ECC repair in place and then lets the
 * subclass judge the contents. SetBank and Write both drop the valid flag that HasData and
 * GetDataPointer test, so Validate has to come after them.
 */
#include "camera/drivers/EEPROM/CNVStorageSection.h"

#include <algorithm>
#include <cstring>

#include "kfx/core/CLogger.h"
#include "kfx/core/checks.h"

namespace {

constexpr char kBase34[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr size_t kSerialPackedOffset = 13;
constexpr size_t kSerialPackedBytes = 11;
constexpr uint16_t kFirstYear = 2010;

int Base34Value(char c) {
    const char* at = std::strchr(kBase34, c);
    return c != '\0' && at != nullptr ? static_cast<int>(at - kBase34) : -1;
}

}  // namespace

uint8_t DetermineNVMFormat(std::span<const uint8_t> bytes) {
    const uint8_t first = bytes.empty() ? 0 : bytes[0];
    if (first == 0x00 || first == 0xFF)
        return 0;
    if (bytes.empty())
        return 0xFF;
    return first <= 4 ? first : 0xFF;
}

void CNVStorageSection::Info() const {
    CLogger::Print("  Class: CNVStorageSection\n");
    CLogger::Print("   Bank Size       = %d\n", static_cast<int>(m_size));
    CLogger::Print("   Bank Count      = %d\n", static_cast<int>(kBankCount));
    CLogger::Print("   Current Bank    = %d\n", static_cast<int>(m_bank));
    CLogger::Print("   Protection Type = %d\n", static_cast<int>(m_protection));
}

bool CNVStorageSection::Init(size_t size) {
    if (m_size != 0 || size == 0 || size > kMaxSize)
        return false;
    m_size = size;
    m_bank = 0;
    return true;
}

bool CNVStorageSection::SetBank(size_t bank) {
    if (bank >= kBankCount)
        return false;
    m_bank = bank;
    m_valid = false;
    return true;
}

bool CNVStorageSection::Read(size_t offset, uint8_t* buffer, size_t length) const {
    // Testing the offset first keeps m_size - offset from wrapping. With size 10 and offset 5,
    // length 6 is refused because only 5 bytes remain.
    if (buffer == nullptr || length == 0 || offset > m_size || length > m_size - offset)
        return false;
    std::memcpy(buffer, m_banks[m_bank].data() + offset, length);
    return true;
}

bool CNVStorageSection::Write(size_t offset, const uint8_t* data, size_t length) {
    if (data == nullptr || length == 0 || offset > m_size || length > m_size - offset)
        return false;
    std::memcpy(m_banks[m_bank].data() + offset, data, length);
    // The earlier verdict was on the old bytes, so the copy has to be validated again.
    m_valid = false;
    return true;
}

std::span<const uint8_t> CNVStorageSection::GetDataPointer() const {
    return m_valid ? std::span<const uint8_t>{m_banks[m_bank].data(), m_size}
                   : std::span<const uint8_t>{};
}

CNVStorageSection::eProtectionType CNVStorageSection::SetProtection(eProtectionType type) {
    const eProtectionType previous = m_protection;
    m_protection = type;
    return previous;
}

bool CNVStorageSection::Validate() {
    // The CRC test and repair come first so that ValidateContents sees corrected bytes; when they
    // fail it does not run.
    m_valid = Validate(m_protection) && ValidateContents();
    return m_valid;
}

// Tests the current bank under `type` and may repair it in place, but leaves m_valid alone; the
// overload without arguments records the verdict.
bool CNVStorageSection::Validate(eProtectionType type) {
    const std::span<uint8_t> b = Bank();
    const size_t n = b.size();
    const bool blank = std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
    switch (type) {
    case kNone:
        return true;
    case kCrc8: {
        // The last two bytes hold the low byte of the payload's CRC32 and the ECC code. Both
        // reading 0xFF counts as erased.
        if (n < 3 || (b[n - 2] == 0xFF && b[n - 1] == 0xFF))
            return false;
        const auto crcMatches = [&] { return b[n - 2] == (CRC32(b.data(), n - 2) & 0xFF); };
        if (crcMatches())
            return true;
        if (blank)
            return false;
        uint8_t code = b[n - 1];
        // The ECC spans the CRC byte too, so a wrong bit there can also be repaired. A negative
        // result gives up, zero rewrites nothing and a positive one is the position to fix.
        const int position = eccCheck8(b.data(), n - 1, code);
        if (position < 0)
            return false;
        if (position > 0) {
            eccFix8(b.data(), n - 1, &code, position);
            b[n - 1] = code;
        }
        // A correction is accepted only when the CRC then agrees.
        return crcMatches();
    }
    case kCrc32: {
        // Six bytes trail the payload: the CRC, low byte first, then a 16-bit ECC code. In a
        // 477-byte section they start at 471 and 475.
        if (n < 7 || std::all_of(b.end() - 6, b.end(), [](uint8_t v) { return v == 0xFF; }))
            return false;
        const auto le32 = [&](size_t at) {
            // Widening each byte to uint32_t keeps a top byte of 0x80 or more from being shifted
            // into the sign bit of an int.
            return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                   uint32_t{b[at + 3]} << 24;
        };
        const auto crcMatches = [&] { return le32(n - 6) == CRC32(b.data(), n - 6); };
        if (crcMatches())
            return true;
        if (blank)
            return false;
        uint16_t code = static_cast<uint16_t>(b[n - 2] | b[n - 1] << 8);
        const int position = eccCheck16(b.data(), n - 2, code);
        if (position < 0)
            return false;
        if (position > 0) {
            eccFix16(b.data(), n - 2, &code, position);
            b[n - 2] = static_cast<uint8_t>(code);
            b[n - 1] = static_cast<uint8_t>(code >> 8);
        }
        return crcMatches();
    }
    }
    return false;
}

bool CNVStorageSerialNumber::SetBank(size_t bank) {
    // Cleared so that the new bank is judged by its own first byte and its serial text is decoded
    // afresh.
    m_format = 0;
    m_decoded = false;
    return CNVStorageSection::SetBank(bank);
}

bool CNVStorageSerialNumber::DetermineFormat() {
    const uint8_t first = Byte(0);
    m_format = first >= 1 && first <= 4 ? first : 0;
    return m_format != 0;
}

bool CNVStorageSerialNumber::ValidateContents() {
    if (m_format == 0)
        DetermineFormat();
    return m_format >= 1 && m_format <= 4 && Byte(0) == m_format;
}

bool CNVStorageSerialNumber::Decode() {
    if (m_decoded)
        return true;
    const uint8_t layout = Byte(0);
    if (!HasData() || layout < 2 || layout > 4)
        return false;
    uint8_t packed[kSerialPackedBytes];
    if (!Read(kSerialPackedOffset, packed, sizeof packed))
        return false;
    char digits[kSerialLength] = {};
    // With a count of 15, the text starts with two '0' characters and m_serial[2] takes
    // digits[14], the most significant digit.
    const int count = stringDecodeBase34(packed, sizeof packed, digits, kSerialLength);
    if (count <= 0)
        return false;
    // Least significant digit first; the text reads most significant first, padded with 0.
    for (size_t i = 0; i < kSerialLength; i++)
        m_serial[i] =
            i < kSerialLength - static_cast<size_t>(count) ? '0' : digits[kSerialLength - 1 - i];
    m_serial[kSerialLength] = '\0';
    m_decoded = true;
    return true;
}

const char* CNVStorageSerialNumber::GetSerialNumString() {
    return Decode() ? m_serial : nullptr;
}

uint32_t CNVStorageSerialNumber::GetModuleID() {
    if (!HasData())
        return 0xFFFFFFFF;
    if (Byte(0) == 1)
        return uint32_t{Byte(21)} | uint32_t{Byte(22)} << 8 | uint32_t{Byte(23)} << 16;
    if (!Decode())
        return 0xFFFFFFFF;
    uint32_t value = 0;
    // Characters 7 to 10 form a base-34 number: "0012" is 1 * 34 + 2 = 36. The largest, 1336335,
    // cannot be mistaken for the error value.
    for (size_t i = 7; i <= 10; i++) {
        const int digit = Base34Value(m_serial[i]);
        if (digit < 0)
            return 0xFFFFFFFF;
        value = value * 34 + static_cast<uint32_t>(digit);
    }
    return value;
}

bool CNVStorageSerialNumber::GetDate(stDate* date) {
    if (!HasData() || date == nullptr)
        return false;
    const uint8_t layout = Byte(0);
    if (layout == 1) {
        *date = {static_cast<uint16_t>(kFirstYear + (Byte(18) & 0x0F)),
                 static_cast<uint16_t>(Byte(19) & 0x3F), static_cast<uint16_t>(Byte(20) & 0x07)};
        return true;
    }
    if (layout < 2 || layout > 4)
        return false;
    *date = {};
    // From here on a failure leaves a zeroed date, whereas the refusals above leave the caller's
    // value untouched.
    if (!Decode())
        return false;
    const int year = Base34Value(m_serial[3]);
    // The week takes two base-34 characters: "13" is 1 * 34 + 3 = 37.
    const int weekHigh = Base34Value(m_serial[4]);
    const int weekLow = Base34Value(m_serial[5]);
    const int day = Base34Value(m_serial[6]);
    if (year < 0 || weekHigh < 0 || weekLow < 0 || day < 0)
        return false;
    *date = {static_cast<uint16_t>(kFirstYear + year),
             static_cast<uint16_t>((weekHigh * 34 + weekLow) & 0xFF), static_cast<uint16_t>(day)};
    return true;
}

bool CNVStorageSerialNumber::GetModuleConfig(stModuleConfig* config) const {
    const uint8_t layout = Byte(0);
    if (!HasData() || config == nullptr || layout == 0)
        return false;
    // In layouts 2 to 4, byte 16 lies inside the packed serial number (bytes 13 to 23), so the
    // build comes from byte 11 there.
    const uint8_t build = Byte(layout == 1 ? 16 : 11);
    *config = {Byte(1),
               Byte(2),
               static_cast<uint8_t>(Byte(3) >> 4),
               static_cast<uint8_t>(Byte(7) >> 4),
               static_cast<uint8_t>(Byte(4) >> 4),
               static_cast<uint8_t>(Byte(6) >> 4),
               build,
               Byte(26),
               Byte(27)};
    return true;
}

bool CNVStorageColorCal::ValidateContents() {
    if (m_format != 1) {
        m_scale = 0;
        return false;
    }
    m_scale = 3;
    // Bits 1 to 3 must be clear, so a low nibble of 0 or 1 passes and 2 is refused; the high
    // nibble is not examined.
    return (Byte(0) & 0x0E) == 0;
}

uint32_t CNVStorageColorCal::GetIndicatorLEDCorrectionFactor() const {
    uint32_t v = HasData() ? U16(9) : 0;
    if (v == 0 || v == 0xFFFF)
        v = 1024;
    v = std::clamp<uint32_t>(v, 512, 1280);
    // Computes 0x4000 * 1024 / v, with the 32 rounding the final shift: 1024 gives 0x4000 and 512
    // gives 0x8000. The clamp bounds the result to 0x3333 through 0x8000.
    return (0x40000000u / v + 32) >> 6;
}

bool CNVStorageDpc::DetermineFormat() {
    const uint8_t format = Byte(0) >> 4;
    m_format = format == 1 || format == 2 ? format : 0;
    return m_format != 0;
}

bool CNVStorageDpc::ValidateContents() {
    if (m_format == 0)
        DetermineFormat();
    // The high nibble picks the format, and the low nibble must be 1.
    return (m_format == 1 && Byte(0) == 0x11) || (m_format == 2 && Byte(0) == 0x21);
}

std::span<const uint8_t> CNVStorageDpc::GetPixelArray() const {
    const std::span<const uint8_t> data = GetDataPointer();
    // Skips the format byte and the 16-bit count. The span still includes the six CRC and ECC
    // bytes at the end.
    return (m_format == 1 || m_format == 2) && data.size() > 3 ? data.subspan(3)
                                                               : std::span<const uint8_t>{};
}

sNVStorageSectionPlace NVStorageSerialPlace(uint8_t) {
    return {0, 30};
}
sNVStorageSectionPlace NVStorageColorPlace(uint8_t) {
    return {31, 18};
}
sNVStorageSectionPlace NVStorageLscPlace(uint8_t) {
    return {49, 477};
}
uint32_t NVStorageAmbientLightLength(uint8_t layout) {
    return layout >= 1 && layout <= 3 ? 32 : layout == 4 ? 128 : 0;
}
sNVStorageSectionPlace NVStorageDpcPlace(uint8_t layout) {
    // Both variants end at byte 1023 of the bank. The gap after the LSC section, which ends at
    // 526, is 128 bytes in layout 4 and 32 otherwise, the same lengths NVStorageAmbientLightLength
    // gives.
    return layout == 4 ? sNVStorageSectionPlace{654, 369} : sNVStorageSectionPlace{558, 465};
}

bool NVStorageLoadBanks(sNVStorageSections* out, std::span<const uint8_t> eeprom) {
    // Only bank 0's first byte decides the layout, even when the sections themselves turn out good
    // only in a later bank.
    const uint8_t layout = DetermineNVMFormat(eeprom.first(std::min<size_t>(eeprom.size(), 64)));
    if (layout == 0 || layout == 0xFF)
        return false;
    out->layout = layout;
    // The order here must match `places` and the indexes of out->valid: serial, color, lsc, dpc.
    CNVStorageSection* sections[4] = {&out->serial, &out->color, &out->lsc, &out->dpc};
    const sNVStorageSectionPlace places[4] = {NVStorageSerialPlace(layout),
                                              NVStorageColorPlace(layout),
                                              NVStorageLscPlace(layout), NVStorageDpcPlace(layout)};
    for (size_t s = 0; s < 4; s++)
        sections[s]->Init(places[s].length);
    // A partial bank at the end is ignored: 3000 bytes count as two banks.
    const size_t banks =
        std::min(eeprom.size() / kNVStorageBankSize, CNVStorageSection::kBankCount);
    for (size_t bank = 0; bank < banks; bank++) {
        const std::span<const uint8_t> bytes =
            eeprom.subspan(bank * kNVStorageBankSize, kNVStorageBankSize);
        for (size_t s = 0; s < 4; s++) {
            // Skipping a validated section keeps SetBank from moving it off its good bank and
            // dropping its verdict.
            if (out->valid[s])
                continue;
            sections[s]->SetBank(bank);
            sections[s]->Write(0, bytes.data() + places[s].position, places[s].length);
            out->valid[s] = sections[s]->Validate();
        }
    }
    // True means the layout was recognised; callers must look at out->valid to learn which
    // sections can answer.
    return true;
}
