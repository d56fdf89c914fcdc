#pragma once

// "mistral-supervisor": between the host, which asks for ranging sessions with numbered commands,
// and the chip service "mistral", which it reaches only through its service handle. It owns the
// jobs (one per host session) in fixed pools, the scheduler of their chip tasks, the clock
// converters, the host's check-in watchdog and the chip-sleep votes.

#include <cstdint>
#include <new>

#include "kit/kernel/lock.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/SNXService.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/proximity/ranging/BluetoothLink.h"
#include "sensorhub/proximity/ranging/Coex.h"
#include "sensorhub/proximity/ranging/GeneralizedRangingJob.h"
#include "sensorhub/proximity/ranging/MistralJob.h"
#include "sensorhub/proximity/ranging/MultiSessionJob.h"
#include "sensorhub/proximity/ranging/PointToShareJobs.h"
#include "sensorhub/proximity/ranging/Scheduler.h"
#include "sensorhub/proximity/ranging/ServiceHandle.h"
#include "sensorhub/proximity/ranging/TimeConverter.h"

class VGLMistralSupervisor final : public SNXService,
                                   public MistralHandleDelegate,
                                   public MistralJobOwner {
public:
    static constexpr uint32_t kP2PJobs = 3;
    static constexpr uint32_t kGRJobs = 5;
    static constexpr uint64_t kCheckInTimeoutUs = 5000000;
    // The message image that chip messages become: 16 reserved bytes, header word, bytes 4-111.
    static constexpr uint32_t kImageSize = 128;

    VGLMistralSupervisor();
    ~VGLMistralSupervisor();

    SNXStatus init(RunLoop* loop) override;
    SNXStatus start(RunLoop* loop) override;
    void systemReady(RunLoop* loop) override;
    SNXStatus getProperty(uint32_t id, void* out, uint32_t* size, void* client) override;
    SNXStatus setProperty(uint32_t id, const void* value, uint32_t size, void* client) override;
    SNXStatus getReportDescriptor(void* out, uint32_t capacity, uint32_t* size) override;
    SNXStatus processCommand(uint32_t message, const void* data, uint32_t size, void* reply,
                             uint32_t* replySize) override;
    void endpointNotificationCallback(SharedMemoryEndpoint* endpoint, uint32_t event, SNXArg a,
                                      SNXArg b) override;
    void dispatchMessage(SNXArg a, SNXArg b, SNXArg c, SNXArg d, SNXMessageContext* context,
                         SNXArg e) override;

    // A message of the Bluetooth controller: {id, 2 bytes, payload}.
    SNXStatus handleSpmiMessage(const uint8_t* message, uint32_t size);
    void onBluetoothSyncTimeout();
    // Whether a job may range with an advertisement's element: type 15, a whitelisted
    // advertiser that is not blacklisted. 0 accepts, 1 rejects.
    uint32_t filterAdvertisement(const RangingAdvertisementElement& element) override;
    bool isWhitelisted(uint64_t address) override { return lists_.isWhitelisted(address); }
    bool computeResponderTiming(RangingResponderTiming* out,
                                const RangingAdvertisementElement& element) override;
    bool scheduleInitiatorUap(const RangingAdvertisementElement& element,
                              uint16_t session) override;
    bool scheduleGeneralizedUap(uint8_t a, uint16_t session, uint64_t time) override;
    bool addBlacklistStrike(uint64_t address, uint64_t now) override;
    uint32_t grJobCount() const { return grCount_; }
    bool removeFromBlacklist(uint64_t address) override;
    VGLMistralP2SInitiatorJob* initiatorJob() const { return initiator_; }
    VGLMistralP2SResponderJob* responderJob() const { return responder_; }
    VGLMistralAddressLists& lists() { return lists_; }
    VGLMistralTimeConverter& rb() { return rb_; }
    // The company identifier of the manufacturer data that advertisements carry for ranging.
    uint16_t bluetoothCompanyIdentifier = 0xFFFF;

    // The service handle's delegate.
    void handleMistralMessage(uint8_t kind, const uint8_t* data, uint32_t length) override;
    void onCommandQueueDrained() override;
    void sendHostRecord(const RangingHostRecord& record) override;
    // What jobs may ask.
    SNXStatus sendSessionData(uint16_t session, const uint8_t* payload) override;
    bool isLogVerbose() override { return logVerbose_ != 0; }
    bool isCoexAllowed() override { return coexAllowed_ == 1; }
    VGLMistralCoex* getCoex() override { return &coex_; }
    // Data written by another service: the baseband's coexistence packets.
    SNXStatus handleData(uint32_t tag, const void* data, uint32_t size, void* client,
                         SNXReplyDescriptor* reply) override;
    SNXStatus voteChipSleep(uint32_t vote) override;
    bool convertTime(uint32_t from, uint32_t to, uint64_t time, uint64_t* out) override;
    void notifyHost(uint64_t timestamp, const void* data, uint64_t size, uint32_t flag) override;

    void onCheckInTimeout();
    void runPending();

    VGLMistralServiceHandle& handle() { return handle_; }
    VGLMistralScheduler& scheduler() { return scheduler_; }
    VGLMistralTimeConverter& rh() { return rh_; }
    VGLMistralJob* findJobByTicket(uint16_t ticket);
    uint32_t p2pJobCount() const { return p2pCount_; }
    VGLMultiSessionJob* multiSessionJob() const { return multiSession_; }
    uint64_t lastChipSyncTime() const { return lastChipSync_; }
    uint8_t cmdQueueClearAllowed() const { return cmdQueueClearAllowed_; }

private:
    SNXStatus newServiceRequest(const uint8_t* request);
    bool removeJobByTicket(uint16_t ticket);
    void destroyP2P(uint32_t slot);
    void destroyMultiSession();
    void bindWatchdog(SNXEventTimer* timer, bool* pending, void (VGLMistralSupervisor::*handler)());
    void destroyGR(uint32_t slot);
    VGLGeneralizedRangingJob* grJobByTicket(uint16_t ticket);
    void destroyPointToShare(bool initiator);
    VGLMistralJob* triggerTarget(uint16_t ticket);
    void offerAdvertisement(const uint8_t* message, uint8_t id);
    void resetJobs();
    void apGoodbye();
    SNXStatus fail(void* reply, uint32_t* replySize, const RangingHostRecord& record,
                   SNXStatus status);
    void handleResponse(const uint8_t* image, uint32_t id, uint16_t status, uint16_t session);
    void handleChipEvent(const uint8_t* image, uint32_t id, uint32_t length);
    uint64_t chipToVigil(uint64_t chip, bool* converted);

    RunLoop* loop_ = nullptr;
    SNXEventTimer checkIn_{};
    bool checkInPending_ = false;
    PLX_lock jobLock_{};
    uint8_t chipServiceFound = 0;
    VGLMistralScheduler scheduler_{this};
    uint8_t schedulerReady_ = 0;
    VGLMistralTimeConverter rh_{"RH", {115200000, 3000000, 384000000, 10000000}};
    VGLMistralTimeConverter rb_{"RB", {192000000, 5000000, 384000000, 10000000}};
    VGLMistralServiceHandle handle_{this};
    SNXServiceRecord* baseband_ = nullptr;
    uint16_t spmiSettings_ = 1;
    uint64_t macAddress_ = 0;
    uint8_t calDataPushed_ = 0;
    PLX_lock sleepLock_{};
    uint8_t allowSleep_ = 0;
    PLX_lock coexLock_{};
    uint32_t coexAllowed_ = 0;
    uint32_t sleepHolds_ = 0;
    uint8_t cmdQueueClearAllowed_ = 1;
    uint16_t logVerbose_ = 0;
    uint64_t lastChipSync_ = 0;
    SharedMemoryEndpoint* spmiClient_ = nullptr;
    SNXEventTimer bluetoothSync_{};
    bool bluetoothSyncPending_ = false;
    VGLMistralAddressLists lists_;
    VGLMistralCoex coex_{&record};
    RangingClockPairing pairing_;
    struct P2PSlot {
        alignas(VGLMistralP2PJob) uint8_t storage[sizeof(VGLMistralP2PJob)];
        VGLMistralP2PJob* job() {
            return std::launder(reinterpret_cast<VGLMistralP2PJob*>(storage));
        }
    };
    P2PSlot p2p_[kP2PJobs];
    alignas(VGLMultiSessionJob) uint8_t multiSessionStorage_[sizeof(VGLMultiSessionJob)];
    VGLMultiSessionJob* multiSession_ = nullptr;
    alignas(VGLMistralP2SInitiatorJob) uint8_t initiatorStorage_[sizeof(VGLMistralP2SInitiatorJob)];
    VGLMistralP2SInitiatorJob* initiator_ = nullptr;
    alignas(VGLMistralP2SResponderJob) uint8_t responderStorage_[sizeof(VGLMistralP2SResponderJob)];
    VGLMistralP2SResponderJob* responder_ = nullptr;
    VGLMistralAdvertisementSelector selector_;
    struct GRSlot {
        alignas(VGLGeneralizedRangingJob) uint8_t storage[sizeof(VGLGeneralizedRangingJob)];
        VGLGeneralizedRangingJob* job() {
            return std::launder(reinterpret_cast<VGLGeneralizedRangingJob*>(storage));
        }
    };
    GRSlot gr_[kGRJobs];
    uint64_t grMask_ = 0;
    uint32_t grCount_ = 0;
    uint64_t p2pMask_ = 0;
    uint32_t p2pCount_ = 0;
};
