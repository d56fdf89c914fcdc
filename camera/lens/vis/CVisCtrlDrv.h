// The video-stabilisation control driver of one channel: once per video frame it collects the
// motion samples of the always-on coprocessor, waits a bounded time for samples that cover the
// frame, gathers the lens positions, runs one frame of the stabilisation core and hands the
// band warps to the back-end's warper. The algorithm control makes one per channel and calls
// `Process` from the back-end frame processing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/IspDrivers/Fennel/backend/GdcTypes.h"
#include "camera/lens/vis/gvs_core.h"
#include "kfx/core/CObject.h"

struct sMetaData;

// The frame as the back-end processing sees it.
struct _sVisProcessFrameInfo {
    uint32_t sensorMode;
    float exposureMs;
    float frameStartMs;
    float lineReadoutMs;
    float frameIntervalMs;
    uint64_t frameTimestamp;        // ISP time code
    float widthRatio, heightRatio;  // binned size / crop, per direction
    float zoomRatioX, zoomRatioY;   // binning to crop
    int32_t inWidth, inHeight, outWidth, outHeight;
    int32_t cropX, cropY;
    uint8_t lensPosition;
    uint8_t orientation;  // 1: the mirrored front camera
};

// Where the warps go: the back-end's warper, as the algorithm control drives it. A frame whose
// lens distortion is corrected too takes the warps with the correction's header and table.
class CVisWarper {
public:
    virtual int SetWarper(const float* warps, uint32_t bands, uint32_t bandStep, int32_t outWidth,
                          int32_t inWidth, int32_t inHeight, int32_t cropX, int32_t cropY) = 0;
    virtual int SetGdcWarper(const float* warps, uint32_t bands, uint32_t bandStep,
                             int32_t outWidth, int32_t inWidth, int32_t inHeight, int32_t cropX,
                             int32_t cropY, GDCHeader* header, const GDCTable* table) = 0;

protected:
    ~CVisWarper() = default;
};

// The frame's stabilisation sections that the host reads.
struct sVisHostSections {
    uint32_t statusWord;   // 4 once written
    uint32_t statusFlags;  // bit 0 stabilising, bit 1 debug dump
    uint32_t warpWord;
    uint32_t warpCount;
    float warps[kGvsWarps][9];
};

class CVisCtrlDrv : public CObject {
public:
    static constexpr size_t kRing = 128;

    CVisCtrlDrv(const char* name, CObject* parent, uint32_t channel);
    ~CVisCtrlDrv() override;
    CVisCtrlDrv(const CVisCtrlDrv&) = delete;
    CVisCtrlDrv& operator=(const CVisCtrlDrv&) = delete;

    // One frame; 0, or the warper's answer when the debug dump is on. With the lens
    // correction's header, table and geometry the warps carry the correction too, and the
    // valid input is the 16:9 rectangle of the geometry's input.
    virtual int Process(sVisHostSections* host, const sMetaData& meta, CVisWarper* warper,
                        _sVisProcessFrameInfo& info, GDCHeader* gdcHeader = nullptr,
                        const GDCTable* gdcTable = nullptr, const sGdcMetaInfo* gdcMeta = nullptr);

    void Enable(bool on) { m_enable = on; }
    void DebugDumpEnable(bool on) { m_debug = on; }
    bool Enabled() const { return m_enable; }
    bool DebugDumpEnabled() const { return m_debug; }
    // A new stream: the motion ring empties, the next frame takes the samples that cover it and
    // the lens positions written from now on, and the largest wait starts again.
    void RunTimeReset();
    void HallOverride(int32_t value) { m_hallOverride = value; }
    float LargestWait() const { return m_largestWait; }
    bool Initialised() const { return m_initialised; }
    const _sGVSStorageCore& Core() const { return *m_core; }

    // The first wait for motion that lags the frame by `lagMs`, in kernel ticks (at most 10),
    // and the new samples to wait for.
    static int MotionWaitTicks(double lagMs, uint32_t* samplesWanted);
    // The motion the frame needs, in ms of the sample clock: 0 for the slow sensor modes.
    static double RequiredMotionMs(const _sVisProcessFrameInfo& info, float marginRatio);
    // The 16:9 rectangle centred in a w x h input.
    static _sGvsRect ValidRect(int32_t w, int32_t h);

private:
    struct sRingEntry {
        uint8_t valid;
        double timestamp;  // s
        _sQuaternion q;
        float rates[3];
    };
    void FillRing(const _sVisProcessFrameInfo& info);
    void Initialise(const sMetaData& meta, const _sVisProcessFrameInfo& info);

    sRingEntry m_ring[kRing] = {};
    uint32_t m_write = 0, m_read = 0;
    _sGVSStorageCore* m_core;
    _sGVSPicInData* m_in;
    float m_warps[kGvsWarps][9] = {};
    uint64_t m_lastMotion = 0;
    bool m_motionTaken = false;
    uint64_t m_lastLens = 0;
    float m_largestWait = 0;
    uint32_t m_channel;
    uint32_t m_oisMode = 4;
    int32_t m_hallTimeOffsetMs = 0;
    int32_t m_hallOverride = -1;
    int32_t m_rateStepOverride = -1;
    int32_t m_bandStepOverride = -1;
    float m_marginRatio = -1.0f;
    bool m_initialised = false;
    bool m_enable = true;
    bool m_debug = false;
};
