// The command side of the motion capture: the operations that the command controller and the
// capture filters call, each posted to the capture's task (or, for the bus transfers and the rate
// requests of some property ids, run in the caller's task), and the coprocessor operations that
// the always-on coprocessor's capture implements. The base's own versions of those answer 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "camera/flow/services/motion_capture_watch.h"
#include "kfx/core/CFilter.h"

enum eMotionCaptureCmd : int32_t {
    kMcStartCapture = 0,
    kMcStopCapture = 1,
    kMcPropertyWrite = 2,
    kMcPropertyRead = 3,
    kMcAccelerateSet = 4,
    kMcRingBufferSet = 5,
    kMcRingBufferReset = 6,
    kMcDataRateSet = 7,
    kMcDataRateGet = 8,
    kMcPostPause = 9,
};

// The host's motion-capture property ids.
enum eMotionCaptureProperty : uint32_t {
    kMcPropFirst = 2304,
    kMcPropLogFlag = 2305,
    kMcPropOutPackType = 2306,
    kMcPropLoopBack = 2307,
    kMcPropProjectorState = 2308,
    kMcPropI2CRead = 2309,
    kMcPropI2CWrite = 2310,
    kMcPropTambourReport = 2311,
    kMcPropTambourDetection = 2312,
    kMcPropI2CReadWrite = 2313,
    kMcPropRateSet = 2314,
    kMcPropRateGet = 2315,
    kMcPropLast = 2315,
};

// One endpoint's rings as the host gives them. Addresses are the firmware's own.
struct sMotionRingSet {
    uint64_t reader;
    uint32_t readerSize;
    uint64_t writer;
    uint32_t writerSize;
    uint64_t notifyRegister;
    uint32_t notifyValue;
    uint32_t endpoint;
};

class CMotionCaptureBase : public CFilter {
public:
    static constexpr int kVglIspInterrupt = 103;
    // Each doorbell is acknowledged by clearing its line's software-raised bit: 103 is bit 7 of
    // the controller's fourth software-clear word.
    static constexpr uint64_t kVglIspAcknowledgeRegister = 0x2'2B40'098C;
    static constexpr uint32_t kVglIspAcknowledgeValue = 0x80;

    CMotionCaptureBase(const char* name, CObject* parent, int priority, size_t outputs);
    ~CMotionCaptureBase() override;

    int StartCapture();
    int StopCapture();
    // Bus transfers, projector commands and the rate run here in the caller's task for 2309 to
    // 2315: their result is returned. Others are posted: the post's result.
    int PropertyWrite(uint32_t id, uint32_t value);
    int PropertyRead(uint32_t id, uint32_t* value);
    // x, y, z in 16.16 fixed point.
    int AccelerateSet(uint64_t timestamp, int32_t x, int32_t y, int32_t z);
    int VGLRingBufferSet(const sMotionRingSet& rings);
    int VGLRingBufferReset();
    int motionDataRateSet(uint32_t rate);
    int motionDataRateGet(uint32_t* rate);
    int MotionDataPostPause();
    int MotionDataPostUnpause();
    static int GetVglIspInt() { return kVglIspInterrupt; }

    virtual void Unnamed() {}
    virtual int SendI2CReadMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device, uint16_t reg,
                                    uint8_t count, uint8_t* data) {
        return 0;
    }
    virtual int SendI2CWriteMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device, uint16_t reg,
                                     uint8_t count, const uint8_t* data) {
        return 0;
    }
    virtual int SubscribeTambourReport() { return 0; }
    virtual int UnsubscribeTambourReport() { return 0; }
    virtual int SubscribeTambourDetectionMode() { return 0; }
    virtual int UnsubscribeTambourDetectionMode() { return 0; }
    virtual int SetMotionDataRate(uint32_t rate) { return 0; }
    virtual int GetMotionDataRate(uint32_t* rate) { return 0; }

    static inline constinit CMotionCaptureBase* pInstance = nullptr;
    // Counted by the lens control drivers' stabiliser steps (the watch lives below them).
    static inline std::atomic<uint32_t>& noInstanceDuringChecking =
        gMotionCaptureWatch.noInstanceDuringChecking;
    static inline std::atomic<uint32_t>& noMotionData = gMotionCaptureWatch.noMotionData;
    static inline std::atomic<uint32_t>& noMcStarted = gMotionCaptureWatch.noMcStarted;

protected:
    // The parameters start at the frame's third 64-bit word; `out` takes the first reply word.
    int Post(int32_t id, std::initializer_list<uint64_t> params, uint64_t* out = nullptr);
    // Runs a property id that does not travel to the task; false for the others.
    virtual bool PropertyWriteDirect(uint32_t id, uint32_t value, int* result) { return false; }
};
