// Decides frame by frame whether the light flickers at 100 Hz (50 Hz mains) or 120 Hz (60 Hz
// mains). While the integration time is a whole number of the assumed flicker's periods that
// flicker cannot show, so banding that moves from frame to frame belongs to the other frequency.
// The row profile's frame-to-frame difference is searched for evenly spaced zero crossings; enough
// frames in a row with such a band switch the assumed frequency.
#pragma once

#include <cstdint>

#include "camera/records/sAEMetaData.h"
#include "kfx/core/CObject.h"

enum class eCAEAntiFlickeringMode : uint32_t { Mains50Hz = 0, Mains60Hz = 1 };

// The host's tuning (command 97).
struct sAntiFlickerTuningParamters {
    uint32_t consecutiveFrameThreshold;
    int32_t toleranceValidFlickerBandCount;
    uint8_t checkFlickerDataValidForFrameCount;
};
static_assert(sizeof(sAntiFlickerTuningParamters) == 12);

struct stFlickDetectData_t {
    const uint32_t* rows;
    int32_t rowCount;
    uint32_t lineCount;  // Sensor lines that the rows cover.
};

class CFlickerDetection : public CObject {
public:
    static constexpr int kRestScore = 40960;  // 10.0 in Q12

    CFlickerDetection(const char* name, CObject* parent, eCAEAntiFlickeringMode mode,
                      uint32_t consecutiveFrameThreshold);
    ~CFlickerDetection() override;

    // False when the arrays could not be had; the detector then analyses nothing.
    bool Init(int rows);
    void Config(uint32_t pixelClock, uint32_t lineLength);
    void Tune(const sAntiFlickerTuningParamters& p);
    // The mains frequency now assumed, 50 or 60. `rows` is smoothed in place.
    uint32_t Process(uint32_t* rows, int rowCount, uint32_t lineCount, const sAEMetaData* current,
                     uint32_t reportedHz);
    bool DetectFlickering(const stFlickDetectData_t* data);
    bool IsFlickering(const stFlickDetectData_t* data, bool& valid) const;
    void Info() const override;

    eCAEAntiFlickeringMode Mode() const { return m_eAntiFlickerMode; }
    uint32_t Score() const { return m_score; }
    uint32_t ConsecutiveFrames() const { return m_nNumConsecutiveFrames; }

private:
    void Restart();
    void Free();

    int32_t m_divisor = 2;
    int32_t m_countTolerance = 2;
    int32_t m_countSlack = 1;
    uint32_t m_nNumConsecutiveFrames = 0;
    uint32_t m_nConsecutiveFrameThreshold;
    int32_t m_bandBelow = 1;
    int32_t m_bandAbove = 1;
    int32_t m_nToleranceValidFlickerBandCnt = 0;
    bool m_bCheckFlickerDataValidForFrameCount = false;
    int32_t m_intervalCount = 0;
    int32_t* m_intervals = nullptr;
    eCAEAntiFlickeringMode m_eAntiFlickerMode;
    bool m_firstFrame = true;
    int32_t* m_previous = nullptr;
    int32_t* m_difference = nullptr;
    int32_t m_capacity = 0;
    uint32_t m_pixelClock = 0;
    uint32_t m_lineLength = 0;
    uint32_t m_lowHz = 50;
    uint32_t m_highHz = 60;
    uint32_t m_score = kRestScore;
};
