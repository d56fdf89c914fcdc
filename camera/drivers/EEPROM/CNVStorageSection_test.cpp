/*
 * Builds EEPROM images with known field values, damages or erases parts of them, and checks which
 * bank each section settles on and what its getters return. SerialSection and Filled make payloads
 * without their check bytes, and GoodImage places one of each section in bank 0. Most of the cases
 * then pass the image through NVStorageLoadBanks, while the last ones also drive single sections
 * directly.
 */
#include "camera/drivers/EEPROM/CNVStorageSection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sim/devices/camera/calibration/eeprom_image.h"

namespace {

using sim::calibration::EepromImage;
using sim::calibration::EepromSection;

std::vector<uint8_t> SerialSection(uint8_t layout) {
    // The serial section is 30 bytes long; the 28 here leave out its CRC and ECC bytes.
    std::vector<uint8_t> s(28, 0);
    s[0] = layout;
    s[1] = 0x42;   // module id
    s[2] = 11;     // plant
    s[3] = 0x30;   // lens 3
    s[4] = 0x20;   // IR-cut filter 2
    s[11] = 0x55;  // camera build
    s[16] = 0x66;  // camera build, layout 1
    // Bytes 18 to 23 are read as date and module number only in layout 1; in layouts 2 to 4 they
    // belong to the packed serial text.
    s[18] = 4;     // 2014
    s[19] = 33;
    s[20] = 5;
    s[21] = 0x56;
    s[22] = 0x34;
    s[23] = 0x12;
    return s;
}

std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // The first byte equals the seed, which lets a test tell by it which bank a section came from.
    for (size_t i = 0; i < n; i++)
        v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

EepromImage GoodImage(uint8_t layout) {
    EepromImage image(layout);
    image.Put(0, EepromSection::kSerial, SerialSection(layout));
    image.Put(0, EepromSection::kColor,
              {0x01, 0x10, 0x02, 0x20, 0x03, 0x30, 0x04, 0x40, 0x05, 0x00, 0x02});  // LED value 512
    image.Put(0, EepromSection::kLsc, Filled(471, 1));
    // The six bytes taken off are the CRC32 and ECC trailer, as with the 471 of the 477 LSC bytes
    // above.
    std::vector<uint8_t> dpc = Filled(image.Length(EepromSection::kDpc) - 6, 9);
    // Without this the first byte would be the seed 9, which is neither 0x11 nor 0x21, and the
    // section would be refused.
    dpc[0] = 0x21;
    dpc[1] = 7;
    dpc[2] = 0;
    image.Put(0, EepromSection::kDpc, dpc);
    return image;
}

TEST(NVStorage, LayoutFromTheFirstByte) {
    const struct {
        std::vector<uint8_t> bytes;
        uint8_t layout;
    } cases[] = {{{}, 0}, {{0x00}, 0}, {{0xFF}, 0}, {{0x01}, 1}, {{0x04}, 4}, {{0x05}, 0xFF}};
    for (const auto& c : cases)
        EXPECT_EQ(DetermineNVMFormat(c.bytes), c.layout);
}

TEST(NVStorage, GoodImageValidatesInBankZero) {
    // Layout 1 reads the build from another byte, and layout 4 has its own position and length for
    // the defect section.
    for (const uint8_t layout : {1, 2, 4}) {
        SCOPED_TRACE(int(layout));
        EepromImage image = GoodImage(layout);
        sNVStorageSections s;
        ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
        for (const bool valid : s.valid)
            EXPECT_TRUE(valid);
        EXPECT_EQ(s.serial.CurrentBank(), 0u);
        EXPECT_EQ(s.serial.GetNVMRevision(), layout);
        stModuleConfig config{};
        ASSERT_TRUE(s.serial.GetModuleConfig(&config));
        EXPECT_EQ(config.moduleId, 0x42);
        EXPECT_EQ(config.lens, 3);
        EXPECT_EQ(config.ircf, 2);
        EXPECT_EQ(config.build, layout == 1 ? 0x66 : 0x55);
        EXPECT_EQ(s.color.GetRgA(), 0x0210);
        EXPECT_EQ(s.color.GetBgD50(), 0x0540);
        EXPECT_EQ(s.color.GetScaleFactor(), 3);
        // The stored 512 is half of the neutral 1024, so the gain doubles from 0x4000.
        EXPECT_EQ(s.color.GetIndicatorLEDCorrectionFactor(), 0x8000u);
        EXPECT_EQ(s.dpc.GetCount(), 7);
        ASSERT_FALSE(s.dpc.GetPixelArray().empty());
        // The pixel array starts after the format byte and the two count bytes, at section offset
        // 3.
        EXPECT_EQ(s.dpc.GetPixelArray()[0], image.At(0, EepromSection::kDpc, 3));
        EXPECT_EQ(s.lsc.GetDataPointer().size(), 477u);
    }
}

TEST(NVStorage, LayoutOneDateAndModuleNumber) {
    EepromImage image = GoodImage(1);
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    stDate date{};
    ASSERT_TRUE(s.serial.GetDate(&date));
    EXPECT_EQ(date.year, 2014);
    EXPECT_EQ(date.week, 33);
    EXPECT_EQ(date.day, 5);
    // Bytes 0x56, 0x34, 0x12 are read low byte first.
    EXPECT_EQ(s.serial.GetModuleID(), 0x123456u);
    EXPECT_EQ(s.serial.GetSerialNumString(), nullptr);
}

TEST(NVStorage, OneFlippedBitIsCorrected) {
    EepromImage image = GoodImage(2);
    const uint8_t original = image.At(0, EepromSection::kLsc, 100);
    image.At(0, EepromSection::kLsc, 100) ^= 0x08;
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    EXPECT_TRUE(s.valid[2]);
    EXPECT_EQ(s.lsc.CurrentBank(), 0u);
    // Validation repairs the section's own copy, so the original byte must be back, not merely
    // tolerated.
    EXPECT_EQ(s.lsc.GetDataPointer()[100], original);
}

TEST(NVStorage, TwoFlippedBitsAreRefusedAndTheNextBankUsed) {
    EepromImage image = GoodImage(2);
    // Seed 50 marks bank 1's copy; bank 0's was filled from seed 1.
    image.Put(1, EepromSection::kLsc, Filled(471, 50));
    image.At(0, EepromSection::kLsc, 100) ^= 0x08;
    image.At(0, EepromSection::kLsc, 200) ^= 0x01;
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    EXPECT_TRUE(s.valid[2]);
    EXPECT_EQ(s.lsc.CurrentBank(), 1u);
    EXPECT_EQ(s.lsc.GetDataPointer()[0], 50);
}

TEST(NVStorage, ErasedBankZeroFallsToBankOne) {
    EepromImage image(2);
    // Bank 0 keeps only the layout byte; its sections are erased.
    image.Put(1, EepromSection::kSerial, SerialSection(2));
    image.Put(1, EepromSection::kColor, {0x00, 1, 0, 2, 0, 3, 0, 4, 0});
    // The serial section starts at byte 0 of the bank, so this is also the layout byte, without
    // which the load would stop before reaching bank 1.
    image.At(0, EepromSection::kSerial, 0) = 2;
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    EXPECT_TRUE(s.valid[0]);
    EXPECT_EQ(s.serial.CurrentBank(), 1u);
    EXPECT_TRUE(s.valid[1]);
    EXPECT_EQ(s.color.CurrentBank(), 1u);
    EXPECT_EQ(s.color.GetRgA(), 1);
    // A section valid in no bank answers nothing.
    EXPECT_FALSE(s.valid[3]);
    // No bank of this section passed its CRC, so its format was never determined and is still 0.
    EXPECT_EQ(s.dpc.GetCount(), -1);
    EXPECT_TRUE(s.dpc.GetPixelArray().empty());
    EXPECT_TRUE(s.lsc.GetDataPointer().empty());
}

TEST(NVStorage, BlankOrUnknownEepromMakesNoSections) {
    for (const uint8_t first : {0x00, 0xFF, 0x05}) {
        EepromImage image = GoodImage(2);
        // The serial CRC no longer fits this byte, but the load is refused before any section is
        // checked.
        image.Bytes()[0] = first;
        sNVStorageSections s;
        EXPECT_FALSE(NVStorageLoadBanks(&s, image.Bytes())) << int(first);
        EXPECT_EQ(s.serial.GetNVMRevision(), -1);
    }
    sNVStorageSections s;
    EXPECT_FALSE(NVStorageLoadBanks(&s, {}));
}

TEST(NVStorage, AllZeroSectionIsNotValid) {
    EepromImage image = GoodImage(2);
    // The loop also clears the CRC and ECC bytes, so the whole section is blank and no repair is
    // tried.
    for (size_t i = 0; i < image.Length(EepromSection::kLsc); i++)
        image.At(0, EepromSection::kLsc, i) = 0;
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    EXPECT_FALSE(s.valid[2]);
}

TEST(NVStorage, ColourModeAndIndicatorFactor) {
    EepromImage image = GoodImage(2);
    // Mode 2 sets one of the bits that must be clear, so the section is refused although its LED
    // value, 0x07D0 or 2000, is readable.
    image.Put(0, EepromSection::kColor, {0x02, 1, 0, 2, 0, 3, 0, 4, 0, 0xD0, 0x07});
    sNVStorageSections s;
    ASSERT_TRUE(NVStorageLoadBanks(&s, image.Bytes()));
    EXPECT_FALSE(s.valid[1]);  // modes other than 0 and 1
    CNVStorageColorCal color;
    ASSERT_TRUE(color.Init(18));
    EXPECT_EQ(color.GetIndicatorLEDCorrectionFactor(), 0x4000u);  // no data: 1024
    const uint8_t led2000[18] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x07};
    color.Write(0, led2000, sizeof led2000);
    // The hand-made bytes carry no CRC. Without protection only the contents check remains, and
    // mode 0 passes it.
    color.SetProtection(CNVStorageSection::kNone);
    ASSERT_TRUE(color.Validate());
    // 2000 is limited to 1280, and 0x4000 * 1024 / 1280 is 13107, or 0x3333.
    EXPECT_EQ(color.GetIndicatorLEDCorrectionFactor(), 0x3333u);  // clamped to 1280
}

TEST(NVStorage, SectionCopiesStayInBounds) {
    CNVStorageDpc dpc;
    EXPECT_FALSE(dpc.Init(CNVStorageSection::kMaxSize + 1));
    ASSERT_TRUE(dpc.Init(10));
    uint8_t buffer[16] = {};
    // Offset 5 plus 6 bytes would end one past the section's 10, though still inside the larger
    // array behind it.
    EXPECT_FALSE(dpc.Write(5, buffer, 6));
    EXPECT_FALSE(dpc.Read(0, buffer, 11));
    EXPECT_FALSE(dpc.Read(0, nullptr, 1));
    EXPECT_FALSE(dpc.SetBank(4));
    // A write that ends exactly at the section's size is accepted, and the refused bank change has
    // left bank 0 current.
    EXPECT_TRUE(dpc.Write(0, buffer, 10));
}

}  // namespace
