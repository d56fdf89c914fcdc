#pragma once

#include <array>

#include "camera/focus/pdaf/engine/phase_calibration.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "camera/sensors/data/imx353_settings.h"

// The IMX353 (4224 x 3024, LPDP link) on the XJ and KZ modules, and what its siblings (the
// IMX356, IMX356A) share beyond the family's driver: the second silicon's two pixel clocks, the
// four-entry link-rate table with its override codes, the four quiet times, and frame-rate limits
// that stay the IMX353's own even where a sibling's tables allow lower rates. A sibling hands its
// row to the protected constructor and keeps the operations below.
class CImageSensorIMX353 : public CImageSensorIMX403 {
public:
    static constexpr uint16_t kChipId = imx353::kModel.chipId;
    static constexpr uint32_t kMemorySize = imx353::kModel.memorySize;
    static constexpr uint8_t kAddress = imx353::kModel.busAddress;

    // Answers a driver when an IMX353 with readable module memory answers at 0x20; else null,
    // with the rails as they were.
    static CImageSensor* IsAttached(CSMBusController* bus, const char* name, CObject* parent,
                                    const sSensorModuleDeviceData* moduleData, uint8_t,
                                    uint64_t channel);

    CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData);

    // The common list and the configuration's list of the module's family (XJ or KZ), silicon,
    // fab and pixel-clock choice, an extra list where the module takes one, then the link. A list
    // that the module's table does not hold is refused (1) with nothing sent.
    int InitSettingsSet(uint32_t list) override;
    // The module memory's project byte and project version, sign-extended.
    int GetProjectID() const override { return static_cast<int8_t>(ModuleByte(1, 34)); }
    int GetProjectVer() const override { return static_cast<int8_t>(ModuleByte(2, 35)); }
    // Where the configuration's output lies on the array, in unbinned pixels, with the 2x1
    // layout's phase-pixel descriptor and the module's calibration once it decoded.
    void PDAFInfoGet(int config, PDAF::Sensor* sensor) const override;
    uint32_t PhasePixelMaxCountGet(bool vertical) const override {
        return m_phasePixels.MaxCount(vertical);
    }
    // Keeps the host's extrinsic record and fits the focus line from it.
    int ExtBaseCalDataSet(sExtBaseCalData* record) override;
    // The base's answers, not the IMX403 module's.
    void GetBasicModuleInfo(bool* first, bool* second, eSensorType* type,
                            bool* third) const override {
        CImageSensor::GetBasicModuleInfo(first, second, type, third);
    }
    // The ten 16-bit values that each configuration's lists leave in 0x0174 to 0x0167 (see
    // `imx353::kRegisterSearch`), by configuration.
    const std::array<std::array<uint16_t, 10>, imx353::kConfigCount>& RegisterValuesGet() const {
        return m_registerValues;
    }
    bool IsKzModule() const { return ModuleByte(1, 34) == imx353::kKzProject; }

    // Clamped to the IMX353 record's limits, whatever the member's own tables allow.
    uint32_t FrameRateSet(uint16_t frameRate) override;
    uint32_t GetMinVSizeForBracketing() const override;
    uint32_t coarseIntLinesMinGet(int) const override { return 4; }

    // 0 to 3 take a table rate, 0xFFFF switches ALPM off, 4097 to 32767 are rates given directly
    // (w x 200 kHz); anything else answers 1 with nothing changed.
    int MipiFreqConfigSet(uint16_t index) override;
    uint64_t MipiFreqGet(uint16_t index) const override;
    uint64_t LpdpFreqGet(uint16_t index) const override;

    // The quiet times of the window in force: q0 from the rows read, q2 and q3 from the second
    // frame length while a SIFR configuration skips.
    uint32_t ComputeQuietTime(uint32_t lines, bool flag) override;
    // The IMX403's window, and the quiet times of the rows it now reads.
    int ReadOutSizeSet(bool window, uint16_t firstColumn, uint16_t lastColumn, uint16_t firstRow,
                       uint16_t lastRow, uint16_t rows, bool flag) override;
    void UpdateSifrQuietTime() override;
    void UpdateQuietTime() override;
    const std::array<uint32_t, 4>& QuietTimes353Get() const { return m_quiet; }

    int ThumbnailSet(uint32_t horizontal, uint32_t vertical) override;
    void SensorDigitalCropGet(uint16_t* x, uint16_t* y) const override;
    const imx403::sReadoutPosition& ReadoutPositionGet(int config) const override;
    float SensorTemperatureReadGet() override {
        return CImageSensorIMX343::SensorTemperatureReadGet();
    }

protected:
    CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                       const sSensorModuleDeviceData* moduleData,
                       const imx343_family::sModel& model);

    // The IMX353 record that the parent's operations read: table C on the first silicon, else
    // A or B by the pixel-clock choice.
    const sCImageSensorConfig& Imx353Config(int config) const;
    // The start row that the lists left in the sensor, for the quiet times.
    uint32_t m_readoutStart = 0;
    // The last readout end row programmed.
    uint32_t m_readoutEnd = 0;

    void SetHSOutputReg(uint16_t millivolts) override {
        CImageSensorIMX343::SetHSOutputReg(millivolts);
    }
    // The U47 image's parser, or the records where they carry this sensor and the sixth fixed
    // layout's; the register values that the module's lists leave.
    void ModuleCalibrationLoad() override;
    // The project's places: (0, 0) for projects 24 and 26, (0, 36) for 36, none for others.
    void ModuleDefectsLoad() override;
    // The setting table whose common list the module takes, and the one of its configurations.
    std::span<const SensorRegisterList> CommonTable() const;
    std::span<const SensorRegisterList> ConfigTable() const;
    // Whether the module takes the KZ PSRR PRQ list.
    bool PrqModule() const;
    void GetRegisterValues();

private:
    // Rows of the pixel array.
    static constexpr int32_t kArrayHeight = 3024;
    // q2 and q3 of the configuration in force.
    void SifrQuietTimes();
    // The module's phase-pixel gain map and crosstalk, from the records where they carry them,
    // else from their fixed places in module memory.
    void PhasePixelCalibrationDecode();
    std::array<uint32_t, 4> m_quiet{};
    std::array<std::array<uint16_t, 10>, imx353::kConfigCount> m_registerValues{};
    PDAF::PhasePixelCalibration m_phasePixels{PDAF::SENSORID_XJ_IMX353_2X1HHC};
};
