#pragma once

// The hardware resource arbiter of this generation. It keeps the users of the data sources (the
// engine server, its execution loop, the depth engine), records which user started each source,
// starts sources and sets destinations on a user's behalf through the configuration driver, and
// routes each source-done interrupt to the user that started that source, once. It owns the
// hardware state and runs the claims of sections and banks.
//
// Claims and releases run under the arbiter's lock and change the state under the state's lock.
// A claimant that waits sleeps with both released; every release wakes every waiting user.

#include <cstddef>
#include <cstdint>

#include "camera/IspEngine/CIspHwResourceService.h"
#include "camera/IspEngine/Fennel/CIspHWStateFennel.h"
#include "camera/IspEngine/Fennel/IspInterruptQueue.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CPipe.h"

class CIspHwResourceServiceFennel : public CIspHwResourceService {
public:
    static constexpr uint32_t kUsers = 16;
    static constexpr uint32_t kSources = 36;
    static constexpr uint32_t kQueueDepth = 100;
    static constexpr int32_t kNoOwner = -1;

    struct _sUserRegInfo {
        uint32_t tag;  // four letters naming the user
        long notify;   // semaphore raised on a release while the user's pending flag is set
        long signal;   // semaphore raised for a routed interrupt
        CInterruptBuffer* queue;  // where the user's interrupts go
    };

    CIspHwResourceServiceFennel(const char* name, CObject* parent, int priority, bool twoBanks);
    ~CIspHwResourceServiceFennel() override;
    void Info() const override;

    // The user's index, or -1 when all 16 are taken.
    int RegisterOneUser(const _sUserRegInfo& info);
    void UnRegisterOneUser(int index);

    // Starts a data source for a user: 0, 1 for a missed start, -1 when the configuration driver
    // refused it; a user that is not registered is ignored (0).
    int SourceGo(int user, uint32_t source, uint32_t bank);
    void DataDestinationConfig(int user, uint32_t source, uint32_t destination, uint32_t bank);
    const uint8_t* PowerOffOneDomain(uint8_t domain, uint32_t& count);

    bool SectionClaim(int user, const uint8_t* sections, uint32_t n, bool wait, bool markPending);
    bool BankClaim(int user, const uint8_t* sections, uint32_t n, uint8_t* banks, bool wait,
                   bool markPending);
    void SectionRelease(int user, const uint8_t* sections, uint32_t n);
    void BankRelease(int user, const uint8_t* sections, uint32_t n, const uint8_t* banks);

    // Serves the done interrupt of a data source's half of the engine as if it had come: a job
    // that finished while its interrupt was lost is then routed to its user like any other.
    void SourceDonePoll(uint32_t source);

    // The source-done handlers, in interrupt context.
    static int SourceDoneISR2Be(void* arbiter, uint32_t status, eQispInterruptSource source);
    static int SourceDoneISR2Fe(void* arbiter, uint32_t status, eQispInterruptSource source);

    CIspHWStateFennel* State() const { return m_state; }
    int32_t Owner(uint32_t source) const { return m_owner[source]; }

protected:
    long SignalProcessor(long semaphore) override;

private:
    struct sUserSlot {
        uint8_t inUse;
        uint8_t waiting;
        uint8_t pending;
        uint64_t index;
        uint32_t tag;
        CSemaphore claim;
        long notify;
        long signal;
        CInterruptBuffer* queue;
    };

    bool Usable(int user) const;
    // Under the state lock: claims what it can; false when something is taken.
    bool TrySections(int user, const uint8_t* sections, uint32_t n);
    bool TryBanks(int user, const uint8_t* sections, uint32_t n, uint8_t* banks);
    template <typename Try>
    bool Claim(int user, bool wait, bool markPending, Try attempt);
    void WakeWaiters();
    void Route(CInterruptBuffer& ring, uint32_t firstSource, uint32_t bits);

    CIspHWStateFennel* m_state = nullptr;
    CInterruptBuffer* m_backEnd = nullptr;
    CInterruptBuffer* m_frontEnd = nullptr;
    CPipe* m_pipe = nullptr;
    int m_feHandle = 0;
    int m_beHandle = 0;
    // Semaphores of the task, raised by the handlers; the framework gives them back with the task.
    long m_beSignal = 0;
    long m_feSignal = 0;
    sUserSlot m_users[kUsers];
    CIndexPool m_userPool{kUsers};
    int32_t m_owner[kSources];
};
