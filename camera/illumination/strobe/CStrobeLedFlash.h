#pragma once

#include <cstdint>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"

class CStrobeBoard;

// A register pair: the high byte is the cool LED's (LED 1) code, the low byte the warm LED's.
struct sLEDColorRow {
    uint16_t cct;  // K
    uint16_t strColor[2];
    uint16_t strPair;  // 0: the row has no main-flash setting
    uint16_t preColor[2];
    uint16_t prePair;  // 0: the row has no torch setting
};
static_assert(sizeof(sLEDColorRow) == 14);

struct sLEDLumaRow {
    uint16_t current;  // per mille of the driver's largest LED current
    uint16_t luma[2];  // per mille, LED 1 and LED 2
};
static_assert(sizeof(sLEDLumaRow) == 6);

// How a code of one current type turns into mA. Only slope and offset are read.
struct sLEDCurrentScale {
    float slope;
    float offset;
    uint16_t maxCode[2];
    uint32_t maxTotal;  // mA
};
static_assert(sizeof(sLEDCurrentScale) == 16);

// The constants in which the two flash chips' colour and luminance models differ.
struct sLEDFlashChip {
    uint16_t codeMask;
    sLEDCurrentScale scale[2];    // eLEDCurrent order
    uint32_t mainFlashReference;  // the main-flash limit that scales by 1.0
    uint16_t mode3Total;          // mA of the main flash that colour mode 3 keeps
    float warmFloorCap;
    bool codesRounded;          // LM3567: codes round to nearest, LM3566: truncate
    bool currentsPerChipFixed;  // LM3567: currents reported for two outputs per LED
    uint16_t minCCT;
    uint16_t maxCCT;
    uint16_t colorRows;
    const sLEDColorRow* colorTable;
    uint16_t lumaScale2;
    uint16_t lumaRows;
    const sLEDLumaRow* lumaTable;
};

enum eLEDCurrent : int { kLEDMainFlash = 0, kLEDTorch = 1 };

// The colour temperature, luminance and pre-flash to main-flash model that the two LED flash
// drivers carry; only the chip's constants differ. Auto-exposure and the capture filters reach it
// through the CStrobeDriver operations; the host replaces its tables through the capture filter.
class CStrobeLedFlash : public CStrobeDriver {
public:
    static constexpr uint16_t kMaxColorRows = 70;
    static constexpr uint16_t kMaxLumaRows = 50;

    CStrobeLedFlash(const char* name, CObject* parent, CPeripheralBus* bus, uint16_t address,
                    const sLEDFlashChip& chip);

    void SetColorMode(uint8_t mode, uint16_t value) override;
    void SetCCT(uint16_t cct, uint32_t weightX) override;
    void MapCCT(uint16_t cct, uint32_t weightX, uint32_t* prePair, uint32_t* strPair) const;
    uint32_t GetCStrMax() override { return cStrMax; }
    uint32_t GetCPreMax() override { return cPreMax; }
    uint32_t Fp2Cpre(uint8_t, uint32_t a, uint32_t b, uint32_t c, uint16_t d, uint16_t e,
                     uint32_t) override;
    uint32_t gStrLookup(uint32_t prePair, uint32_t strPair) override;
    uint32_t AdjustMainFlash(uint16_t factor, uint32_t strPair) override;
    void RegisterToNormalizedLuminance(int type, uint32_t pair, uint16_t out[2]) const;
    uint32_t NormalizedLuminanceToRegister(int type, const uint16_t in[2]) const;
    // A count beyond the storage, or a table too short to look anything up in, is refused (1)
    // and changes nothing.
    int LEDColorParamsConfig(uint16_t minCCT, uint16_t maxCCT, uint16_t count,
                             const void* rows) override;
    int LEDLumaParamsConfig(uint16_t scale2, uint16_t count, const void* rows) override;
    void GetWhitePointProjector(uint32_t strPair, float* fill, float* warmShare,
                                eFlashLEDType* type, sPerModuleLEDCalibData* cal) const override;
    void LEDConvertStrobeRegisterToCurrents(uint32_t strPair, uint32_t* total,
                                            uint32_t* cool) override;
    void SetLEDPerModuleCalibData(uint8_t* data, unsigned long size) override;
    void SetLEDType(eFlashLEDType type, uint16_t) override { m_ledType = type; }
    eFlashLEDType GetLEDType() const override { return m_ledType; }
    bool TorchOnGet() override { return torchOn; }

    uint8_t ColorModeGet() const { return colorMode; }
    uint32_t ColorModePreGet() const { return colorModePre; }
    uint32_t ColorModeStrGet() const { return colorModeStr; }
    uint16_t MaxLEDCurrentGet() const { return maxLEDCurrent; }

    // Rounded mA of a code.
    uint32_t CurrentOf(int type, uint32_t code) const;
    // The board the drivers ask; null on a build without one.
    static CStrobeBoard* Board();
    static uint32_t PlatformId();

protected:
    // Colour modes 2 (LED 2's share in per cent) and 3 (a torch pair) as the chip computes them.
    virtual void ColorModeMixture(uint16_t percent) = 0;
    virtual void ColorModeTorchPair(uint16_t pair) = 0;
    virtual void ColorModeUnknown(uint8_t) {}
    // SetCCT has made new pairs active.
    virtual void ActivePairsChanged() {}
    // A colour table has been loaded and its last pairs made active.
    virtual void ColorTableLoaded() {}
    // Of the currents that LEDConvertStrobeRegisterToCurrents reports.
    virtual uint32_t CurrentMultiplier() const = 0;

    float WarmShare(int type, uint32_t pair) const;
    int RowIndex(uint16_t cct) const;
    // 16.16 fixed point as a number.
    static double Fixed(uint32_t value) { return value / 65536.0; }

    // Queued quick write of one or more bytes at `reg`, sent at once.
    void WriteRegister(CPeripheralBus* bus, uint16_t device, uint8_t reg, uint32_t value,
                       size_t length = 1) const;
    // False when the chip does not answer.
    bool ReadRegisters(CPeripheralBus* bus, uint16_t device, uint8_t reg, uint8_t* out,
                       size_t length) const;

    const sLEDFlashChip& m_chip;
    uint16_t m_address;

    uint8_t colorMode = 0;
    uint32_t colorModePre = 0;
    uint32_t colorModeStr = 0;
    uint32_t cPreMax = 0;
    uint32_t cStrMax = 0;
    uint16_t torchLevel = 0;
    bool torchOn = false;
    bool powerOn = false;
    uint16_t m_lastCCT = 0;
    uint16_t m_lastWeight = 0;

    // The colour table and what it implies.
    uint32_t cctRange = 0;
    int32_t cctStep = 0;
    uint32_t cctLast = 0;
    int32_t strMinIdx = 0;
    int32_t preMinIdx = 0;
    int32_t strMaxIdx = 0;
    int32_t preMaxIdx = 0;
    int32_t colorRowCount = 0;
    const sLEDColorRow* colorRows = nullptr;
    uint16_t lastStrPair = 0;
    uint16_t lastPrePair = 0;
    uint16_t maxLEDCurrent = 0;
    float strWarmFloor = 0;
    float preWarmFloor = 0;
    sLEDColorRow m_colorStorage[kMaxColorRows] = {};

    uint16_t lumaScale2 = 0;
    int32_t lumaRowCount = 0;
    const sLEDLumaRow* lumaRows = nullptr;
    sLEDLumaRow m_lumaStorage[kMaxLumaRows] = {};

    // The NTC-enable flag is the base's enable flag; the NTC and IVFM overrides its overrides 1
    // and 2. The flash-mode mask flag clears the main flash's mode bits above the LED bits.
    bool m_flashModeMask = true;
    uint32_t NtcOverride() const { return m_overrides[0]; }
    uint32_t IvfmOverride() const { return m_overrides[1]; }

private:
    int32_t FloorRow(int32_t from, int32_t to, int column, int32_t fallback) const;
    uint32_t LumaLookup(int searchColumn, uint32_t value, int resultColumn) const;
    uint16_t MapPair(int type, int32_t idx, float weight) const;
};
