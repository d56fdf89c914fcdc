#pragma once

#include <array>

#include "camera/focus/pdaf/engine/phase_calibration.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/data/imx503_settings.h"

// The rear wide camera's sensor: the IMX403's kind run from its own row (`imx503::kModel`:
// configurations, readout windows, fine integration, SIFR rows, power order, link rates, sync
// registers, defect layout, no thumbnails, clamp or SIFR clip), with the operations below, each
// of which works otherwise than the IMX403's: its lists, readout bursts, quiet times, flash timing,
// defect map, host overrides and the split phase-detection output, in which the sensor interleaves
// a luminance stream from its phase pixels with the image lines.
class CImageSensorIMX503 : public CImageSensorIMX403 {
public:
    static constexpr uint16_t kChipId = imx503::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx503::kModel.memorySize;
    // SpecialFn's code that installs the host's register overrides; its value is shared with the
    // host tools that send it.
    static constexpr uint64_t kOverrideCommand = 0x0503'0F01;
    static constexpr uint64_t kSplitPDSizesCommand = 2;
    static constexpr size_t kMaxOverrides = 256;
    static constexpr size_t kSplitPDBuffer = 128;

    // Powers the channel's sensor and answers a driver when an IMX503 with readable module memory
    // answers, or a sensor still blank (id 0) whose link power register holds; else null, with
    // the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX503(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    // Adds the host's register overrides (`kOverrideCommand`) and the split-PD size report.
    uint64_t SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) override;

    // The pre-init and patch lists, a software reset and the KJ or KZ lists, then the split-PD
    // region, the link words from the first rate table, the frame length and the host's
    // overrides; the IMX403 sends its lists by silicon and reads its readout rows back.
    int InitSettingsSet(uint32_t list) override;
    // Sends no thumbnail settings and takes no exposure limits (its row's are the same binned or
    // not), where the IMX403 does both.
    int ConfigSet(int config) override;
    // Takes the second agile array for configuration 7, and the split-PD stream's geometry.
    int ConfigUpdate(int config) override;
    void StreamInfoSet(int config) override;

    // 0xFFFF switches the link-rate control off, where the IMX403 takes it as a rate word.
    int MipiFreqConfigSet(uint16_t index) override;
    // Turns the split-PD output off first.
    int StreamingStop() override;
    // Both binning modes also for index 21, one past the table.
    void BinningModeSupportGet(int config, uint32_t* modes) const override;
    // Patterns 10 to 16 drive the IMX503's second pattern generator and its levels.
    int TestPatternSet(uint32_t pattern, bool enable) override;
    // The phase pixels' calibration and the row's crop and binning.
    void PDAFInfoGet(int config, PDAF::Sensor* sensor) const override;
    uint32_t PhasePixelMaxCountGet(bool vertical) const override {
        return m_phasePixels.MaxCount(vertical);
    }
    // The shading grid follows the module information's shading revision, and the table comes
    // from the records alone.
    void PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) const override;
    void PerModuleLSCGet(uint8_t* valid, uint8_t* table, float* x, float* y) override;

    // Readout window and quiet time: the window goes as one burst (both windows at once outside
    // the host's window), and the quiet times as two bursts from the full and the read window.
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    void UpdateSifrQuietTime() override;

    // Split phase detection, which the IMX403 does not have.
    bool ConfigSplitPDSupported(int config) const override;
    uint32_t SplitPDCfgUpdate(int config, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    uint32_t GetSplitPDSize(int config, bool print);
    void SplitPDLineLenSet(int config);
    int SplitPDEnable(bool on) override;
    int SplitPDLumiOutEnable(bool on) override;
    void SplitPDLineTimeUpdate(bool on) override;
    int SplitPDCropSet(uint16_t x, uint16_t y, uint16_t width, uint16_t height) override;
    bool SplitPDOnGet() const override { return m_splitPDOn; }
    uint32_t TotalHSizeSPDGet() const override { return m_splitPDLineLength / 2u; }
    const sSplitPDConfig* GetSplitPDConfig() const override { return &m_splitPD; }
    uint32_t GetCITLossForSPD(int config) const override;

    // Flash strobe timing at the IMX503's registers: the delay at 0x0345, the request's width at
    // 0x034C and the pulse's at 0x034D in steps of four lines; the request also triggers.
    int FlashOutRequest(bool on) override;
    int FlashOutPulseConfig(float delayUs, float widthUs) override;

    // Decodes the module memory's defect map (its own bit stream) and adds the records' isolated
    // defects.
    void LoadDefectTable(uint16_t baseOffset, uint16_t b, uint16_t columnOffset,
                         uint16_t rowOffset) override;
    // Reads `bits` (up to 32) of the module memory, most significant first. A restart at the
    // start of the defect lists moves to (`startByte`, `startBit`); any other restart goes on
    // from the byte boundary after the last read, at `startBit`. Bit positions count 7 down to 0.
    uint32_t GetNBitsFromNVM(uint8_t bits, bool restart, uint16_t startByte, uint8_t startBit,
                             uint16_t baseOffset);

    // The override list installed by the host.
    SensorRegisterList OverridesGet() const { return {m_overrides.data(), m_overrideCount}; }
    // The quiet-time bursts last queued, at 0x03B1/0x03B9 and 0x03C1/0x03C9.
    const std::array<uint8_t, 14>& QuietBurstsGet() const { return m_quietBursts; }

protected:
    // The records alone, with the module's system-configuration image of the boot argument.
    void ModuleCalibrationLoad() override;
    // Through the bus controller's flagged read, with option 1.
    int StreamingTemperatureRead(uint32_t* code) override;

private:
    // The row's height as one frame: SIFR rows hold two.
    uint32_t FrameHeight(int config) const;
    void BurstQueue(uint16_t reg, std::span<const uint8_t> bytes);

    uint16_t m_nvmBitByte = 0;  // where GetNBitsFromNVM goes on
    uint8_t m_nvmBitPosition = 7;
    uint16_t m_moduleBuild = 0;
    uint32_t m_fullWindowRows = 0;  // W
    uint32_t m_windowRows = 0;      // R
    std::array<uint8_t, 14> m_quietBursts{};

    sSplitPDConfig m_splitPD{};
    bool m_splitPDOn = false;
    bool m_lumiOut = false;
    bool m_roiDirty = false;
    uint16_t m_splitPDLineLength = 6656;
    std::array<uint32_t, 4> m_appliedRoi{};

    HeapArray<sSensorRegister> m_overrides;
    size_t m_overrideCount = 0;
    PDAF::PhasePixelCalibration m_phasePixels{PDAF::SENSORID_JX_IMX503_1X1HVD};
};
