// The motion capture's end of the link with the always-on coprocessor: three ring pairs (motion
// data, control, projector state) that the host sets up. Its task drains the motion ring on each
// doorbell, checks every packet, turns each sample into a motion record for the motion service
// and, while a capture runs, posts it to every output (the lens controller's channels among
// them). Other tasks ask it for bus transfers, the motion-data rate and projector commands; their
// replies come back on the rings and are matched to the request by sequence number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/algorithms/exposure/filter/CAEIRFlows.h"
#include "camera/capture/motion_link.h"
#include "camera/flow/services/CMotionService.h"
#include "camera/illumination/projector/CWombat.h"
#include "camera/lens/motion/CMotionCaptureBase.h"
#include "camera/lens/motion/vgl_messages.h"
#include "kfx/channels/CIOPRingBuffer.h"
#include "kfx/os/primitives.h"

enum eVglEndpoint : uint32_t {
    CISP_CMD_VGLISP_ENDPOINT_TYPE_MOTIONDATA = 0,
    CISP_CMD_VGLISP_ENDPOINT_TYPE_CONTROL = 1,
    ENDPOINT_KESTREL = 2,
    kVglEndpoints = 3,
};

enum eKestrelCmd : uint32_t {
    kKestrelSubscribeReport = 0,
    kKestrelUnsubscribeReport = 1,
    kKestrelSubscribeDetection = 2,
    kKestrelUnsubscribeDetection = 3,
};

struct sCMotionCaptureVGLKestrelMsg {
    uint16_t state;
    uint32_t value;
};

// The capture's statistics, by the names its report prints.
struct sMotionCaptureStats {
    float maxInterval = 0;           // µs between consecutive samples
    float minInterval = 1048576.0f;  // µs
    uint32_t frameSkipped = 0;       // samples lost by sequence
    uint32_t detectContinousFrame = 0;
    uint32_t receivedFrames = 0;
    int32_t startReceiving = 0;  // capture starts minus stops
    uint32_t packetErrStat = 0;
    uint32_t receivedReport = 0;  // a first sample was seen since the rings were set
    uint64_t lastTime = 0;
    uint16_t lastSequence = 0;
    uint32_t droppedShort = 0;   // messages shorter than their fields
    uint32_t droppedBadCrc = 0;  // of the packet errors: CRC mismatches
};

// Also the link that the capture filters and the infrared exposure flows use.
class CMotionCaptureVGL final : public CMotionCaptureBase,
                                public CMotionLink,
                                public IAEIRMotionLink,
                                public ProjectorMonitorLink {
public:
    static constexpr int kWatchdogTicks = 3000;
    static constexpr int kI2CReadTicks = 5;
    static constexpr int kI2CWriteTicks = 1000;
    static constexpr int kRateTicks = 1000;
    static constexpr int kKestrelTicks = 5;
    static constexpr size_t kI2CReplyBytes = 264;

    CMotionCaptureVGL(const char* name, CObject* parent, int priority, size_t outputs,
                      bool initWriter);
    ~CMotionCaptureVGL() override;
    void Info() const override;
    bool Constructed() const { return m_constructed; }

    int SendI2CReadMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device, uint16_t reg,
                            uint8_t count, uint8_t* data) override;
    int SendI2CWriteMsgToVGL(uint32_t bus, uint8_t flags, uint8_t device, uint16_t reg,
                             uint8_t count, const uint8_t* data) override;
    int SubscribeTambourReport() override { return SendKestrelCmdToVGL(kKestrelSubscribeReport); }
    int UnsubscribeTambourReport() override {
        return SendKestrelCmdToVGL(kKestrelUnsubscribeReport);
    }
    int SubscribeTambourDetectionMode() override {
        return SendKestrelCmdToVGL(kKestrelSubscribeDetection);
    }
    int UnsubscribeTambourDetectionMode() override {
        return SendKestrelCmdToVGL(kKestrelUnsubscribeDetection);
    }
    int SetMotionDataRate(uint32_t rate) override;
    int GetMotionDataRate(uint32_t* rate) override;
    int SendKestrelCmdToVGL(eKestrelCmd command);
    // 0 when queued; -1 when the projector endpoint has no writer or the ring has no room.
    int SendKestrelMsgToVGL(const sCMotionCaptureVGLKestrelMsg& message);
    int SendKestrelSignalToTambour(uint8_t low, uint8_t high, uint32_t value);

    uint32_t MotionPacketErrors() const override { return m_stats.packetErrStat; }
    int ProjectorStateSend(uint8_t low, uint8_t high, uint32_t value) override {
        return SendKestrelSignalToTambour(low, high, value);
    }
    int ProjectorLinkCommand(uint32_t command) override {
        return SendKestrelCmdToVGL(static_cast<eKestrelCmd>(command));
    }
    int TambourStateGet(uint64_t* timestamp, uint8_t* state) override;
    ProjectorMonitorLink* ProjectorMonitor() override;
    // The projector module's monitor on the coprocessor's open bus (bus 0).
    int MonitorRead(uint8_t device, uint8_t reg, uint8_t* buffer, size_t length) override;
    int MonitorWrite(uint8_t device, uint8_t reg, uint8_t value) override;
    int FlowStarted() override { return SubscribeTambourDetectionMode(); }
    int FlowStopped() override { return UnsubscribeTambourDetectionMode(); }
    bool PresenceDetected() override;

    const sMotionCaptureStats& Stats() const { return m_stats; }
    uint32_t FailedPosts(size_t output) const {
        return output < OutputCount() && m_failedPosts ? m_failedPosts[output] : 0;
    }
    bool RingsConfigured() const { return m_ringsConfigured; }
    bool ReportSubscribed() const { return m_reportSubscribed; }
    bool DetectionSubscribed() const { return m_detectionSubscribed; }
    const _sVector3d& Acceleration() const { return m_acceleration; }

    static inline constinit CMotionCaptureVGL* instance = nullptr;

protected:
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    long SignalProcessor(long semaphore) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    bool PropertyWriteDirect(uint32_t id, uint32_t value, int* result) override;

private:
    // A ring's place in the host's memory, as the host gave it.
    struct sRingPlace {
        uint64_t address = 0;
        uint64_t bytes = 0;
    };
    struct sEndpoint {
        CIOPRingBuffer* reader = nullptr;
        CIOPRingBuffer* writer = nullptr;
        kfx::os::SemaphoreId signal = 0;
        sRingPlace readerPlace, writerPlace;
    };
    // One kind of request that waits for its reply.
    struct sPending {
        CSemaphore reply;
        uint16_t sequence = 0;  // of the request outstanding
        bool waiting = false;
        int32_t status = -1;
    };

    int CmdVGLRingBufferSet(const sMotionRingSet& rings);
    // Whether the host placed the rings of a set-up where they can be used: see the definition.
    bool RingsPlacedSoundly(const sMotionRingSet& rings) const;
    void CmdVGLRingBufferReset();
    // The reader's and the writer's statistics at `at` (0 before a read batch, 2 after).
    void Snapshot(const sEndpoint& e, size_t at);
    void LostSampleDump(uint16_t sequence, bool nimbus) const;
    // After a reply did not come: the writer's and, with `reader`, the reader's state, under the
    // bus-transfer lines' tag or the others'.
    void TimeoutDump(eVglEndpoint endpoint, bool tagged, bool reader) const;
    void KestrelFailure(uint32_t command, uint32_t status) const;
    void ProcessMotionData();
    void ProcessControlData();
    void ProcessKestrelData();
    void MotionMessage(std::span<uint8_t> message, uint32_t version);
    void Sample(std::span<const uint8_t> sample, uint16_t sequence, bool nimbus, uint64_t time);
    void procOutput(const sMotionDataMeta& record);
    void RateReply(std::span<const uint8_t> message, uint16_t code, uint16_t sequence);
    void Ping(std::span<uint8_t> message, eVglEndpoint endpoint);
    void PacketError() { m_stats.packetErrStat++; }
    void WatchdogRestart();
    // Writes one message on an endpoint's writer under `lock`: 0, or -1 with no writer or room.
    int Write(eVglEndpoint endpoint, const CMutex& lock, const void* message, size_t length);
    // Sends a request and waits for the reply that carries its sequence number. -1 on time-out
    // or when the message could not be written.
    int Request(eVglEndpoint endpoint, const CMutex& writerLock, const CMutex& kindLock,
                sPending& pending, uint16_t& sequence, void* message, size_t length, int ticks);
    // Takes a reply: the kind's reply when it answers the outstanding request.
    bool Answer(sPending& pending, uint16_t sequence, int32_t status);
    int PropertyCommand(const uint64_t* p, uint64_t* reply, bool write);
    size_t ReadNext(sEndpoint& e, size_t* length, uint32_t* version);

    bool m_constructed = false;
    bool m_initWriter;
    bool m_ringsConfigured = false;
    sEndpoint m_endpoints[kVglEndpoints];
    uint8_t m_receive[kVglMaxMessage] = {};
    kfx::os::sTimer* m_watchdog = nullptr;
    kfx::os::SemaphoreId m_watchdogSignal = 0;
    size_t m_signalsTaken = 0;

    CMutex m_kestrelMsgLock, m_kestrelWriterLock, m_kestrelCmdLock, m_i2cReadLock, m_i2cWriteLock,
        m_controlWriterLock, m_rateSetLock, m_rateGetLock, m_motionWriterLock;
    sPending m_i2cRead, m_i2cWrite, m_kestrel, m_rateSet, m_rateGet;
    uint16_t m_kestrelCmdSequence = 0, m_kestrelMsgSequence = 0, m_i2cSequence = 0,
             m_rateSequence = 0;
    uint8_t m_i2cData[kI2CReplyBytes] = {};
    size_t m_i2cLength = 0;
    uint32_t m_rateValue = 0;

    sMotionCaptureStats m_stats;
    uint32_t* m_failedPosts = nullptr;
    uint32_t m_logFlag = 0;
    uint32_t m_mcOutPackType = 2;
    bool m_loopBackTest = false;
    uint64_t m_lastTsOfInputMotion = 0;
    _sQuaternion m_attitude{}, m_previousAttitude{};
    ringbufferInfo m_ringSnapshots[4] = {};
    bool m_postPaused = false;
    _sVector3d m_acceleration{};
    bool m_reportSubscribed = false;
    bool m_detectionSubscribed = false;
    uint16_t m_kestrelLastSequence = 0;
    bool m_kestrelSequenceValid = false;
    uint32_t m_messageSequence = 0;
    int32_t m_lastCode = -1;
    int32_t m_lastLength = -1;
};
