/*
 * Turns the capture operations into command frames that the capture's own task executes, and keeps
 * the instance pointer and the watch flags in step with construction and destruction. Post builds
 * the frame, waits without limit for the task and hands back its status and, if asked, one reply
 * word. The rate requests and the property ids that PropertyWriteDirect takes bypass Post and run
 * in the caller's task.
 */
#include "camera/lens/motion/CMotionCaptureBase.h"

#include <cstring>

#include "kfx/core/CLogger.h"

namespace {
constexpr size_t kFirstParam = 2;  // the frame's first two words carry no channel here
}

CMotionCaptureBase::CMotionCaptureBase(const char* name, CObject* parent, int priority,
                                       size_t outputs)
    : CFilter(name, parent, priority, 1, outputs, 1) {
    pInstance = this;
    gMotionCaptureWatch.started = false;
    gMotionCaptureWatch.present = true;
}

CMotionCaptureBase::~CMotionCaptureBase() {
    // A later instance may have taken over the pointer; the watch flags then describe that one and
    // stay as they are.
    if (pInstance == this) {
        pInstance = nullptr;
        gMotionCaptureWatch.present = false;
        gMotionCaptureWatch.started = false;
    }
}

int CMotionCaptureBase::Post(int32_t id, std::initializer_list<uint64_t> params, uint64_t* out) {
    sCIOObjectCmd frame{};
    // The two leading words count as well: PropertyWrite's two parameters make (2 + 2) * 8 = 32
    // bytes.
    const size_t bytes = (kFirstParam + params.size()) * sizeof(uint64_t);
    frame.header = NextHeader(bytes);
    frame.id = id;
    size_t i = kFirstParam;
    for (uint64_t p : params)
        frame.ParamSet(i++, p);
    // A failed post returns before the reply is read, so the caller's output keeps its value.
    const int posted = Cmd(&frame, kfx::os::kWaitForever);
    if (posted != 0)
        return posted;
    if (out)
        *out = frame.Param(kFirstParam);
    return frame.status;
}

int CMotionCaptureBase::StartCapture() {
    return Post(kMcStartCapture, {});
}

int CMotionCaptureBase::StopCapture() {
    return Post(kMcStopCapture, {});
}

int CMotionCaptureBase::PropertyWrite(uint32_t id, uint32_t value) {
    int result = 0;
    if (PropertyWriteDirect(id, value, &result))
        return result;
    return Post(kMcPropertyWrite, {id, value});
}

int CMotionCaptureBase::PropertyRead(uint32_t id, uint32_t* value) {
    // Preset and also sent, so a failed post or an id without a read value leaves the caller's
    // value unchanged.
    uint64_t reply = *value;
    const int posted = Post(kMcPropertyRead, {id, *value}, &reply);
    *value = static_cast<uint32_t>(reply);
    return posted;
}

int CMotionCaptureBase::AccelerateSet(uint64_t timestamp, int32_t x, int32_t y, int32_t z) {
    // Going through uint32_t avoids sign extension: -65536 travels as 0xFFFF0000, and the task
    // casts it back.
    return Post(kMcAccelerateSet, {timestamp, static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                   static_cast<uint32_t>(z)});
}

int CMotionCaptureBase::VGLRingBufferSet(const sMotionRingSet& r) {
    return Post(kMcRingBufferSet, {r.reader, r.readerSize, r.writer, r.writerSize, r.notifyRegister,
                                   r.notifyValue, r.endpoint});
}

int CMotionCaptureBase::VGLRingBufferReset() {
    return Post(kMcRingBufferReset, {});
}

// The rate requests wait for a reply that the capture's own task reads from the motion ring, so
// they run in the caller's task: posted, the task would wait for itself until the time-out.
int CMotionCaptureBase::motionDataRateSet(uint32_t rate) {
    const int result = SetMotionDataRate(rate);
    CLogger::Print("Send MotionData Rate to VGL. ReturnCode: %d, Send Value: %u\n", result, rate);
    return result;
}

int CMotionCaptureBase::motionDataRateGet(uint32_t* rate) {
    const int result = GetMotionDataRate(rate);
    CLogger::Print("Get MotionData Rate from VGL. ReturnCode: %d, Get Value: %u\n", result, *rate);
    return result;
}

int CMotionCaptureBase::MotionDataPostPause() {
    return Post(kMcPostPause, {1});
}

int CMotionCaptureBase::MotionDataPostUnpause() {
    return Post(kMcPostPause, {0});
}
