#pragma once

// The lens pairs of a multi-camera module: up to two pair drivers built from up to four cameras,
// one calibration record per camera. It maps cameras to pairs and to their lens inside a pair,
// keeps the records that the pair drivers point into, and hands sizes, calibration and centre
// corrections to every pair that holds the camera. No task: its operations run in the caller's.
//
//     pair 0 "TeleWide":  lens 0 Tele, lens 1 Wide
//     pair 1 "WideSWide": lens 0 Wide, lens 1 Swide

#include <cstdint>

#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"

enum eDistMultiDrvCam : uint32_t {
    kDistCamWide = 0,
    kDistCamTele = 1,
    kDistCamSwide = 2,
    kDistCamDepth = 3,
    kDistCamCount = 4,
};

inline constexpr uint32_t kDistInvalid = 0x7FFFFFFF;

class CDistMultiDrv : public CObject {
public:
    // Pair 0's slot holds a placeholder driver until the first pair is added, so that calibration
    // given before then is kept by a driver too.
    CDistMultiDrv(const char* name, CObject* parent);
    ~CDistMultiDrv() override;

    // (0, 0, 0, 0) prints the help and the report and goes on to pair 0; otherwise the command
    // goes to the driver of the pair in the fourth argument. -1 when that pair has no driver.
    uint64_t SpecialFn(uint64_t a, uint64_t b, uint64_t c, uint64_t pair) override;
    void Info() const override;

    // The camera of a camera channel, or kDistInvalid.
    static uint32_t ChannelToDistCamIdx(uint64_t channel);
    static const char* CamName(uint32_t camera);
    static const char* PairName(uint32_t pair);
    // The pair that holds the camera as lens `lens`, or kDistInvalid; with `mustExist` only a
    // pair that has its driver.
    uint32_t GetFirstPairByCamLensType(uint32_t camera, uint32_t lens, bool mustExist) const;

    // 0; 1 for a pair above 1.
    int AddLensPair(uint32_t pair);
    // Keeps the record and gives it to every pair that holds the camera. 0; 1 for a camera above 3.
    int SetCalibrationData(uint32_t camera, const sDistortionCalData* cal,
                           const sExtBaseCalData* ext);
    // The same for one pair: 0, or 1 when the pair has no driver or does not hold the camera.
    int SetCalibrationData(uint32_t pair, uint32_t camera, const sDistortionCalData* cal,
                           const sExtBaseCalData* ext);
    // 0, or 1 when no pair holds the camera.
    int SetSensorSize(uint32_t camera, uint16_t width, uint16_t height);
    int SetImageSize(uint32_t camera, uint16_t width, uint16_t height);
    // The correction of the camera's lens in every pair that holds it. 0.
    int CenterXYAdjust(uint32_t camera, const sCenterCorrection* corr, const _sVector3d* gravity);
    // 0, or 1 for a null record, a pair above 1 or a pair without its driver.
    int GetDistortionParams(uint32_t pair, uint32_t lens, sDistortionParams* out);
    // The host's parameter record from a lens's model (the pixel size is the caller's).
    static void ParamsOf(const sDistortion& model, sDistortionParams& out);

    // The pair's driver, or null.
    CDistDrv* PairDriver(uint32_t pair) const {
        return pair < kLensPairCount ? m_pairs[pair] : nullptr;
    }
    // The camera's record; a version of 0 means none. Cameras above 3 have none.
    const sDistortionCalData* Calibration(uint32_t camera) const {
        return camera < kDistCamCount ? &m_calibration[camera] : nullptr;
    }

    // The system's multi-camera distortion driver: the first one made, null when none lives.
    static inline constinit CDistMultiDrv* ms_distMultiDrv = nullptr;

private:
    // The lens of `camera` in `pair`, or kDistInvalid.
    static uint32_t LensInPair(uint32_t pair, uint32_t camera);
    void Forward(CDistDrv& driver, uint32_t lens, uint32_t camera, const sExtBaseCalData* ext);
    template <typename Call>
    bool ForEachPairHolding(uint32_t camera, Call call);
    void PrintHelp() const;

    CDistDrv* m_pairs[kLensPairCount] = {};
    bool m_placeholder = false;
    sDistortionCalData m_calibration[kDistCamCount] = {};
    sDistortion m_scratch{};
    uint32_t m_pairCount = 0;
};
