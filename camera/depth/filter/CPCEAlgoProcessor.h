#pragma once

// The fitting filter ("PCEAlgoT"): the epipolar fitting of the rear wide/super-wide pairs, away
// from the depth filter's task. For each fitting request from the depth filter (the request
// record and the pair's matched points) it turns the rear calibration into two camera models,
// fits the matches, folds the result into running corrections of the wide camera's principal
// point and focal length, and answers the depth filter (always) and the capture filter (when the
// fit produced a result). Everything runs on channel 4.

#include <cstddef>
#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/config/cam_params.h"
#include "camera/depth/engine/gms_fitting.h"
#include "camera/depth/filter/pde_platform_isp.h"
#include "camera/records/depth_fitting.h"
#include "kfx/core/CFilter.h"

class CBuffer;

enum eCPCEAlgoProcOutput : size_t {
    CPCEALGOPROC_OUTPUT_IC = 0,
    CPCEALGOPROC_OUTPUT_PDEPROC = 1,
};

// The depth filter's fitting request, by byte offset in its buffer.
struct sGmsRequestLayout {
    static constexpr size_t kSyncTag = 0;       // u32
    static constexpr size_t kSensorScale = 8;   // f64
    static constexpr size_t kHeight = 16;       // u32: 480 or 360
    static constexpr size_t kShift = 20;        // i16: the disparity bias
    static constexpr size_t kCalibration = 24;  // the rear calibration record
    static constexpr size_t kDumpBits = 13152;  // u32
    static constexpr size_t kBytes = kDumpBits + 4;
    static constexpr size_t kPointsAt = 64;  // the matches, 64 bytes into the point buffer
};
static_assert(sGmsRequestLayout::kCalibration + sizeof(sCIspCmdChKestrelCalibration) <=
              sGmsRequestLayout::kDumpBits);

class CPCEAlgoProcessor : public CMultiFilter {
public:
    static constexpr size_t kChannels = 6;
    static constexpr size_t kChannel = 4;
    static constexpr size_t kStackBytes = 4608;
    static constexpr size_t kResultTextBytes = 400;
    static constexpr uint32_t kAnswerTag = 32;

    // `device`: the platform, which decides how the rear cameras' models are laid out.
    CPCEAlgoProcessor(const char* name, CObject* parent, int priority, uint32_t device);
    ~CPCEAlgoProcessor() override;

    double TotalPpx() const { return totalPpx; }
    double TotalPpy() const { return totalPpy; }
    double TotalEfl() const { return totalEfl; }
    uint16_t CalibId() const { return calibId; }
    const CamParams* Cameras() const { return camPair; }
    // The working set of the epipolar fit that runs in this filter's task.
    const depth::sGmsLoopBuffers& GmsLoopBuffers() const { return m_gms; }

protected:
    void ChannelStopped(size_t channel) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;

    void CPCEAlgoRunGMSLoop();
    void CPCEAlgoCalcRearCamCalib();
    void CPCEAlgoCalcRearCamCalibQ352();
    void CPCEAlgoGMSLoopEpipolarConstraintFitting();

    // The models of the request's calibration on devices 172 and 173 (turned a quarter) and 175.
    static void CalcRearCamCalib(const sCIspCmdChKestrelCalibration& cal, uint32_t height,
                                 CamParams* cams);
    static void CalcRearCamCalibQ352(const sCIspCmdChKestrelCalibration& cal, double scale,
                                     CamParams* cams);

private:
    void ReleaseHeld();
    void PostAnswer(size_t output, uint32_t syncTag);
    template <typename T>
    T RequestAt(size_t offset) const;

    uint32_t m_device;
    const uint8_t* request = nullptr;
    const sCIspGMSPoint* points = nullptr;
    uint16_t pointCount = 0;
    CamParams* camPair = nullptr;  // camera 0 (wide), camera 1 (super-wide)
    double totalPpx = 0;
    double totalPpy = 0;
    double totalEfl = 1.0;
    uint16_t calibId = 0;
    uint64_t heldCount = 0;
    CBuffer* heldBuffers[2] = {};
    char* resultText = nullptr;
    // The epipolar fit's working set: this filter's own, apart from the depth filter's.
    CPDEPlatformIsp m_memory;
    depth::sGmsLoopBuffers m_gms;
};
