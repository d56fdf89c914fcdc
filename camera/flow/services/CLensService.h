// The shared store of what the camera firmware knows about the lenses of up to six cameras: the
// focus-lens calibration of each module (from the board's tables or the host's records), the
// timestamped history of focus-lens (Z) movements and of stabilisation-lens (X/Y) positions with
// running integrals for cheap window averages, the absolute-position-system run mode and the
// logical optical-lens position.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/common/util/lens_focal_lengths.h"
#include "camera/common/util/lens_modules.h"
#include "camera/common/util/lens_positions.h"
#include "camera/flow/services/CServiceRingBuffer.h"
#include "kfx/core/CObject.h"
#include "kfx/os/kernel.h"

inline constexpr size_t kLensCameras = 6;

struct sLensCalibrationValue {
    uint8_t reserved8[16];
    uint32_t sensorID;
    uint8_t integratorInfo;
    uint8_t lensCoefficientsValid;
    uint8_t reserved30[2];
    // Break point (focus code), then offset and slope below it, offset and slope above it.
    float lensCoefficients[5];
    uint8_t reserved52[4];
    float gravityFactor;
    uint8_t reserved60[4];
};
static_assert(sizeof(sLensCalibrationValue) == 56);

struct sLensCalibrationEntry {
    uint32_t lensId;
    uint32_t actuatorId;
    sLensCalibrationValue value;
};
static_assert(sizeof(sLensCalibrationEntry) == 64);

// A focus-lens movement record of the lens controller.
struct _sLenPositionZ {
    enum : uint32_t { kStarted = 1, kAtRest = 2, kNextSegment = 3 };
    uint16_t start;
    uint16_t target;
    uint32_t state;
    uint64_t timestamp;  // ISP time code
    uint32_t durationUs;
    uint8_t valid;
    uint8_t reserved21[3];
    uint32_t frameValue0;
    uint8_t frameValue1;
    uint8_t reserved29;
    uint16_t frameValue2;
    uint8_t frameValue3;
    uint8_t reserved33[3];
    float frameValue4;
    uint8_t frameValue5;
    uint8_t frameValue6;
    uint8_t reserved42[2];
    float focalLength;  // mm, of the lens at the record's position; 0 when the writer has none
};
static_assert(sizeof(_sLenPositionZ) == 48);
ASSERT_OFFSET(_sLenPositionZ, timestamp, 8);
ASSERT_OFFSET(_sLenPositionZ, focalLength, 44);

// The lens service's debug record of one camera: the focus movements since the last read, and
// camera 0's calibration when it has one. Fields the service does not fill keep what the caller's
// buffer held.
struct sLensServiceDebugInfo {
    static constexpr size_t kRecords = 32;
    uint16_t marker[2];  // both 1
    uint16_t copied;     // movement records that follow
    uint16_t calibrationValid;
    _sLenPositionZ records[kRecords];
    float lensCoefficients[5];
    float gravityFactor;
    uint8_t reserved1568[24];
};
static_assert(sizeof(sLensServiceDebugInfo) == 1592);
ASSERT_OFFSET(sLensServiceDebugInfo, copied, 4);
ASSERT_OFFSET(sLensServiceDebugInfo, calibrationValid, 6);
ASSERT_OFFSET(sLensServiceDebugInfo, records, 8);
ASSERT_OFFSET(sLensServiceDebugInfo, lensCoefficients, 1544);
ASSERT_OFFSET(sLensServiceDebugInfo, gravityFactor, 1564);

// A stabilisation-lens sample. The lens control driver fills the first 56 bytes with the step that
// took it; the service keeps and returns the positions as floats and the time.
struct _sLenPositionXY {
    int32_t drive[2];  // the stabiliser's drive of the step
    int32_t rawX;      // 1/256 um
    int32_t rawY;
    uint16_t hall[2];
    uint16_t actuatorStatus;
    uint16_t coilDrive[2];  // read back
    uint8_t reserved26[2];
    int32_t gravityOffset[2];  // 1/256 um
    int32_t errorSum[2];       // the frame's target less position so far, 1/256 um
    uint32_t errorCount;
    uint32_t tickCount;  // combined steps since the frame began
    uint8_t boost;
    uint8_t reserved53;
    uint16_t meanTorvexCurrent;
    float x;  // um
    float y;
    float xNoFudge;
    float yNoFudge;
    uint64_t timestamp;
};
static_assert(sizeof(_sLenPositionXY) == 80);
ASSERT_OFFSET(_sLenPositionXY, rawX, 8);
ASSERT_OFFSET(_sLenPositionXY, hall, 16);
ASSERT_OFFSET(_sLenPositionXY, actuatorStatus, 20);
ASSERT_OFFSET(_sLenPositionXY, coilDrive, 22);
ASSERT_OFFSET(_sLenPositionXY, gravityOffset, 28);
ASSERT_OFFSET(_sLenPositionXY, errorSum, 36);
ASSERT_OFFSET(_sLenPositionXY, errorCount, 44);
ASSERT_OFFSET(_sLenPositionXY, tickCount, 48);
ASSERT_OFFSET(_sLenPositionXY, boost, 52);
ASSERT_OFFSET(_sLenPositionXY, meanTorvexCurrent, 54);
ASSERT_OFFSET(_sLenPositionXY, x, 56);
ASSERT_OFFSET(_sLenPositionXY, xNoFudge, 64);
ASSERT_OFFSET(_sLenPositionXY, timestamp, 72);

// A lens temperature of one channel.
struct sLensTemperatureSample {
    uint64_t timestamp;  // ISP time code
    float temperature;   // degrees Celsius
    uint8_t reserved12[4];
};
static_assert(sizeof(sLensTemperatureSample) == 16 &&
              offsetof(sLensTemperatureSample, temperature) == 8);

// CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET: coefficients signed and gravity unsigned 16.16.
struct sCIspCmdChSensorLensCalibrationDataSet {
    sCIspControllerCmdHdrCh header;
    uint32_t lensId;
    uint32_t actuatorId;
    uint32_t sensorID;
    uint32_t integratorInfo;
    int32_t lensCoefficients[5];
    uint32_t gravityFactor;
};
static_assert(sizeof(sCIspCmdChSensorLensCalibrationDataSet) == 52);

// CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET's answer.
struct sCIspCmdChSensorLensCalibrationDataGet {
    sCIspControllerCmdHdrCh header;
    uint32_t valid;
    uint32_t lensId;
    uint32_t actuatorId;
    uint32_t sensorID;
    uint32_t integratorInfo;
    int32_t lensCoefficients[5];
    uint32_t gravityFactor;
};
static_assert(sizeof(sCIspCmdChSensorLensCalibrationDataGet) == 56);

// A sample of one channel's focus loop that the other channels' loops correct their sensors by:
// its coil current, its stabiliser's coil drives and its actuator's crosstalk value.
struct sLensCrosstalkSample {
    float current;  // mA
    int16_t b1, b2;
    float crosstalk;
    uint8_t reserved12[4];
    uint64_t timestamp;  // ISP time code
    float efl;           // mm
    float opticalFocus;  // image distance, mm
};
static_assert(sizeof(sLensCrosstalkSample) == 32 &&
              offsetof(sLensCrosstalkSample, timestamp) == 16);

class CLensService : public CObject,
                     public CLensFocalLengths,
                     public CLensPositions,
                     public CLensModuleRegistry {
public:
    static constexpr size_t kHostEntries = 10;
    static constexpr size_t kDebugBytes = sizeof(sLensServiceDebugInfo);
    static constexpr size_t kDebugRecords = sLensServiceDebugInfo::kRecords;

    // The board picks the built-in calibration table; by default the environment's.
    CLensService(const char* name, CObject* parent, uint32_t capacity, uint32_t guard,
                 uint32_t boardId = EnvironmentBoardId());
    ~CLensService() override;
    void Info() const override;

    void SetSensorModuleInfo(size_t camera, uint32_t sensorId, uint32_t lensId, uint32_t actuatorId,
                             uint32_t integratorId) override;
    void SetLensCalibrationInfo(size_t camera, const sCIspCmdChSensorLensCalibrationDataSet& set);
    void GetLensCalibrationInfo(size_t camera, sCIspCmdChSensorLensCalibrationDataGet* get);
    int GetLenPosition(float* position, size_t camera, uint32_t code, float correction) const;
    const sLensCalibrationValue* GetLenCharacterizationData(size_t camera) const;

    int AddLenZPos(const _sLenPositionZ& record, size_t camera);
    int GetLenZByIndex(uint64_t number, _sLenPositionZ* out, size_t camera);
    int GetLenZIndexByTs(uint64_t ts, uint64_t* before, uint64_t* after, bool* extrapolate,
                         size_t camera);
    int AddLenXYPos(size_t camera, const _sLenPositionXY& sample);
    int GetLenXYByIndex(size_t camera, uint64_t number, _sLenPositionXY* out);
    // How many stabiliser samples the camera's ring has taken: the newest is one less.
    uint64_t LenXYWritten(size_t camera) const {
        return camera < kLensCameras ? m_xyState[camera].written : 0;
    }
    int GetLenXYIndexByTs(size_t camera, uint64_t ts, uint64_t* before, uint64_t* after,
                          bool* extrapolate);
    // 0, -1, or -8 for a window of no length.
    int GetAvgZPos(uint64_t start, uint64_t end, size_t camera, float* position);
    int GetAvgXYPos(size_t camera, uint64_t start, uint64_t end, float* x, float* y);
    void ResetLenXY();

    void SetApsRunMode(size_t camera, eLCAbsolutePositionSystemMode mode);
    eLCAbsolutePositionSystemMode GetApsRunMode(size_t camera) const;
    uint32_t GetApsType(size_t camera) const;
    void SetLogicalOLPosFromDAC(size_t camera, uint16_t position);
    // The crosstalk ring of each camera: a sample is kept only when it is newer than the last.
    static constexpr size_t kCrosstalkEntries = 16;
    void AddCrosstalkSample(size_t camera, const sLensCrosstalkSample& sample);
    bool GetLatestCrosstalkSample(size_t camera, sLensCrosstalkSample* out) const;
    // The newest crosstalk sample's focal length and image distance.
    bool LatestFocalLengths(size_t camera, float* first, float* second) const override;
    // The newest stabiliser sample's position and the newest focus-lens record's focal length.
    bool LatestLensXY(size_t camera, float* x, float* y) const override;
    float LatestLensZ(size_t camera) const override;
    // The lens position that the newest valid Z record describes at `timeCode`: its start
    // position at rest, else on its way from the start to the target over the record's duration.
    bool LatestFocusPosition(size_t camera, uint64_t timeCode, uint16_t* position) const override;
    uint32_t FocusRunMode(size_t camera) const override {
        return static_cast<uint32_t>(GetApsRunMode(camera));
    }
    // The averages over a span of the two rings (the lock is taken inside).
    bool AverageLensXY(size_t camera, uint64_t start, uint64_t end, float* x,
                       float* y) const override {
        return const_cast<CLensService*>(this)->GetAvgXYPos(camera, start, end, x, y) == 0;
    }
    bool AverageFocusPosition(size_t camera, uint64_t start, uint64_t end,
                              float* position) const override {
        return const_cast<CLensService*>(this)->GetAvgZPos(start, end, camera, position) == 0;
    }
    uint16_t GetLogicalOLPosFromDAC(size_t camera) const;
    // The lens temperature ring of each camera, kept like the crosstalk ring.
    void AddLensTemperature(size_t camera, const sLensTemperatureSample& sample);
    bool GetLatestLensTemperature(size_t camera, sLensTemperatureSample* out) const;
    // The stabiliser's rest position of each camera, as its actuator's calibration gives it.
    void NeutralOisPositionSet(size_t camera, float x, float y) {
        if (camera < kLensCameras)
            m_neutralOis[camera][0] = x, m_neutralOis[camera][1] = y;
    }
    const float* NeutralOisPosition(size_t camera) const {
        return camera < kLensCameras ? m_neutralOis[camera] : nullptr;
    }
    void GetLenServiceDebugInfo(void* buffer, size_t size, size_t camera);

    size_t HostEntries() const { return m_hostCount; }
    bool CalibrationValid(size_t camera) const {
        return camera < kLensCameras && m_calibrationValid[camera] != 0;
    }

    static uint32_t EnvironmentBoardId();
    static inline constinit CLensService* instance = nullptr;

private:
    struct sModule {
        uint32_t known;
        uint32_t lensId, actuatorId, sensorId, integratorId;
    };
    struct sXYEntry {
        float x, y;
        uint32_t xNoFudge, yNoFudge;
        uint64_t timestamp;
        uint64_t sumPosX, sumNegX, sumPosY, sumNegY;
    };
    static_assert(sizeof(sXYEntry) == 56);
    using ZRing = CServiceRingBuffer<_sLenPositionZ, 8>;

    int XYIndexByTs(size_t camera, uint64_t ts, uint64_t* before, uint64_t* after,
                    bool* extrapolate) const;
    // The Z record at or immediately before `ts` (0: the newest).
    int ZAtOrBefore(size_t camera, uint64_t ts, uint64_t* index) const;

    sLensCalibrationEntry m_calibration[kLensCameras] = {};
    float m_neutralOis[kLensCameras][2] = {};
    uint32_t m_calibrationValid[kLensCameras] = {};
    sModule m_module[kLensCameras] = {};
    kfx::os::ResourceId m_lock = 0;
    sXYEntry* m_xy[kLensCameras] = {};
    sServiceRingState m_xyState[kLensCameras];
    ZRing* m_z[kLensCameras] = {};
    uint64_t m_debugRead[kLensCameras] = {};
    eLCAbsolutePositionSystemMode m_aps[kLensCameras] = {};
    uint16_t m_logicalPosition[kLensCameras] = {};
    // A ring that keeps a sample only when it is newer than the newest; the caller holds the lock.
    template <typename Sample>
    struct sNewestRing {
        Sample entries[kCrosstalkEntries];
        uint32_t write, count;
        void Add(const Sample& sample) {
            if (count != 0 && entries[Newest()].timestamp >= sample.timestamp)
                return;
            entries[write] = sample;
            write = (write + 1) % kCrosstalkEntries;
            // Two slots stay clear of the reader's window: the newest entry is always whole.
            count = count + 1 < kCrosstalkEntries - 2 ? count + 1 : kCrosstalkEntries - 2;
        }
        bool Latest(Sample* out) const {
            if (count == 0)
                return false;
            *out = entries[Newest()];
            return true;
        }
        uint32_t Newest() const { return (write + kCrosstalkEntries - 1) % kCrosstalkEntries; }
    };
    sNewestRing<sLensCrosstalkSample> m_crosstalk[kLensCameras] = {};
    sNewestRing<sLensTemperatureSample> m_temperature[kLensCameras] = {};
    sLensCalibrationEntry m_host[kHostEntries] = {};
    uint32_t m_hostCount = 0;
    uint32_t m_board;
};
