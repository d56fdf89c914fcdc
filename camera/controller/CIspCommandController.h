#pragma once

// The camera's command controller "ISP" on the host's IO channel: its task takes each command
// frame from the channel, serves it through the command table and sends the answer back in the
// same buffer.

#include <cstdint>

#include "camera/controller/CIspController.h"
#include "kfx/core/CController.h"

class CParallelTaskProc;
class CTimeProfiler;
class CPipe;
class CRPCClient;
class CBlurMBackChannel;
class CPDEFittingBackChannel;
class CPixelEngineBackChannel;

// Also `CDualStreamController`, `CDualStreamControllerBase`.
class CIspCommandController : public CController {
public:
    // Null when the IO channel, the machine manager or the task could not be had. `channels` is
    // the generation controller's side, or null while no camera can be set up.
    static CIspCommandController* Create(CObject* parent, IIspChannels* channels,
                                         uint32_t platformId);
    ~CIspCommandController() override;

    static constexpr int kPriority = 56;
    static constexpr size_t kStack = 0x3800;

    // The controller's block of the host's shared memory, which the host knows by its tag; it
    // lives as long as the controller.
    static constexpr size_t kSharedBlockBytes = 2716;
    static constexpr uint32_t kSharedBlockTag = 0x43434D44;  // "CCMD"
    void* SharedBlock() const { return m_sharedBlock; }

    // The profiler of the camera's marks, on the ISP's time code.
    static constexpr int kProfilerEvents = 256;

    static constexpr int kNotificationDepth = 10;
    // The channels' workers run above the controller's filters.
    static constexpr int kWorkerPriority = 110;

    // The worker of a channel, which runs jobs away from the controller's task.
    CParallelTaskProc* Worker(size_t channel) const {
        return channel < kCameraChannelCount ? m_workers[channel] : nullptr;
    }

protected:
    int CmdProcessor(void* buffer, uint32_t length, uint32_t* flagsInReplyLengthOut) override;
    void CmdRefused(void* buffer, uint32_t length, uint32_t* replyLength) override;
    long SignalProcessor(long semaphore) override;

private:
    CIspCommandController(CObject* parent, CChannelManager* io, size_t ioIndex);
    bool NotificationPipesCreate();
    bool WorkersCreate();
    static void Answered(void* context, uCIspCmd* frame, uint32_t replyLength);

    CIspController* m_core = nullptr;
    CTimeProfiler* m_profiler = nullptr;  // Also `timeProfiler`.
    CRPCClient* m_backChannel = nullptr;
    CBlurMBackChannel* m_blurHost = nullptr;               // the blur metrics' way to the host
    CPDEFittingBackChannel* m_fittingHost = nullptr;       // the depth filter's to its fitting
    CPixelEngineBackChannel* m_pixelEngineHost = nullptr;  // phase detection's pixel engine's
    IIspChannels* m_channels = nullptr;                    // which holds that one while we live
    void* m_sharedBlock = nullptr;                         // Also `sharedBlock`.
    CPipe* m_notify[kCameraChannelCount] = {};
    CParallelTaskProc* m_workers[kCameraChannelCount] = {};
    long m_notifySemaphores[kCameraChannelCount] = {};  // Also `notifySemaphores`.
    uint32_t m_replyLength = 0;
    bool m_answered = false;
};
