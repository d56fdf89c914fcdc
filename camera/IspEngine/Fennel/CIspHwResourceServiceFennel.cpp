/*
 * Hands out sections and banks to registered users and passes each finished source on to the user
 * that owns it. A claim is tried under the arbiter's lock and then the state's lock, taken in that
 * order everywhere; a failed one returns, leaves a pending mark or sleeps until a release.
 * Completions take two steps: the interrupt handlers only fill a ring and raise a semaphore, and
 * the arbiter's task then drains the ring, looks up the owner and fills that user's queue.
 */
#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"

#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {
constexpr size_t kStackBytes = 4096;
// The two counts add up to kSources (22 + 14 = 36), so each status bit that Route examines has an
// entry in m_owner.
constexpr uint32_t kFrontEndSources = 22;
constexpr uint32_t kBackEndSources = 14;
}  // namespace

CIspHwResourceServiceFennel::CIspHwResourceServiceFennel(const char* name, CObject* parent,
                                                         int priority, bool twoBanks)
    : CIspHwResourceService(name, parent, priority) {
    m_state = new CIspHWStateFennel("FennelQisp", this, twoBanks ? 2 : 1, 58);
    // Zero is a valid user index, so an unowned source has to be marked with -1.
    for (int32_t& owner : m_owner) {
        owner = kNoOwner;
    }
    for (sUserSlot& slot : m_users) {
        slot.inUse = slot.waiting = slot.pending = 0;
        slot.index = 0;
        slot.tag = 0;
        slot.notify = slot.signal = 0;
        slot.queue = nullptr;
    }
    // The rings and semaphores are used by the interrupt handlers, so they must exist before the
    // handlers are registered and unmasked further down.
    m_backEnd = new CInterruptBuffer("BEQueue", this, kQueueDepth);
    m_frontEnd = new CInterruptBuffer("FEQueue", this, kQueueDepth);
    m_beSignal = IspTaskSignal();
    m_feSignal = IspTaskSignal();
    KFX_ASSERT(m_lock.Valid() && m_beSignal && m_feSignal);
    const long signals[2] = {m_beSignal, m_feSignal};
    KFX_ASSERT(Spawn(kStackBytes, 2, signals) == 0);
    CConfigDrv* config = CConfigDrv::Instance(nullptr);
    m_beHandle = config->InterruptRegister(kQispSourceDoneBackEnd, &SourceDoneISR2Be, this);
    m_feHandle = config->InterruptRegister(kQispSourceDoneFrontEnd, &SourceDoneISR2Fe, this);
    config->Unmask(kQispSourceDoneBackEnd);
    config->Unmask(kQispSourceDoneFrontEnd);
    Setup();
    m_pipe = new CPipe("CIspEngineExeLoopFennelPipe", this, 10);
    BindInput(0, m_pipe);
    Start();
}

CIspHwResourceServiceFennel::~CIspHwResourceServiceFennel() {
    // The handlers receive this object as their argument, so they are unregistered before it goes
    // away. The driver may already be gone at this point, hence the test.
    if (CConfigDrv* config = CConfigDrv::instance) {
        config->InterruptUnregister(m_beHandle);
        config->InterruptUnregister(m_feHandle);
        config->Mask(kQispSourceDoneBackEnd);
        config->Mask(kQispSourceDoneFrontEnd);
    }
    Stop();
    // The input is unbound first so that it does not refer to a deleted pipe.
    BindInput(0, nullptr);
    delete m_pipe;
    m_pipe = nullptr;
}

// The sign is tested before the cast, so kNoOwner gives false and Route can pass in the owner of a
// source that nobody started. Callers hold m_lock.
bool CIspHwResourceServiceFennel::Usable(int user) const {
    return user >= 0 && static_cast<uint32_t>(user) < kUsers && m_users[user].inUse;
}

int CIspHwResourceServiceFennel::RegisterOneUser(const _sUserRegInfo& info) {
    CScopedLock lock(m_lock);
    const size_t index = m_userPool.Get();
    if (index == CIndexPool::kNone) {
        return -1;
    }
    sUserSlot& slot = m_users[index];
    slot.inUse = 1;
    // Slots are reused, and a pending mark left by the previous user would signal the new one for
    // a claim it never made.
    slot.waiting = slot.pending = 0;
    slot.index = index;
    slot.tag = info.tag;
    slot.notify = info.notify;
    slot.signal = info.signal;
    slot.queue = info.queue;
    return static_cast<int>(index);
}

void CIspHwResourceServiceFennel::UnRegisterOneUser(int index) {
    CScopedLock lock(m_lock);
    if (!Usable(index)) {
        return;
    }
    m_users[index].inUse = 0;
    m_userPool.Return(static_cast<size_t>(index));
}

int CIspHwResourceServiceFennel::SourceGo(int user, uint32_t source, uint32_t bank) {
    KFX_ASSERT(source < kSources);
    CScopedLock lock(m_lock);
    if (!Usable(user)) {
        return 0;
    }
    // The owner is recorded under the lock that Route takes, so even a completion that comes at
    // once finds it.
    m_owner[source] = user;
    return CConfigDrv::Instance(nullptr)->SourceGo(source, bank, 255);
}

void CIspHwResourceServiceFennel::DataDestinationConfig(int user, uint32_t source,
                                                        uint32_t destination, uint32_t bank) {
    KFX_ASSERT(source < kSources);
    CScopedLock lock(m_lock);
    if (!Usable(user)) {
        return;
    }
    // Setting a destination makes the user the owner just as a start does, so the later of the two
    // calls decides who receives the completion.
    m_owner[source] = user;
    CConfigDrv::Instance(nullptr)->DataDestinationConfig(source, destination, bank);
}

const uint8_t* CIspHwResourceServiceFennel::PowerOffOneDomain(uint8_t domain, uint32_t& count) {
    CScopedLock lock(m_lock);
    CScopedLock state(m_state->Lock());
    return m_state->PowerOffOneDomain(domain, count);
}

// ---- Claims -------------------------------------------------------------------------------------

bool CIspHwResourceServiceFennel::TrySections(int user, const uint8_t* sections, uint32_t n) {
    // The first pass only checks and the second only marks, so a refusal leaves no section half
    // claimed. An empty list succeeds, and a list that names a section twice is not refused by its
    // own first entry.
    for (uint32_t i = 0; i < n; i++) {
        if (m_state->Section(sections[i]).state != CIspHWState::kFree) {
            return false;
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        m_state->Section(sections[i]) = {CIspHWState::kClaimed, static_cast<uint32_t>(user)};
    }
    return true;
}

bool CIspHwResourceServiceFennel::TryBanks(int user, const uint8_t* sections, uint32_t n,
                                           uint8_t* banks) {
    // Tested before the empty list, so a state without banks refuses even a claim of nothing.
    if (m_state->Banks() == 0) {
        return false;
    }
    if (n == 0) {
        return true;
    }
    // All sections of a job must get the same bank, and the lowest one that suits them all wins.
    // With section 20 taken in bank 0, a claim of 18 and 20 fails there at section 20, moves on to
    // bank 1 and returns banks {1, 1}.
    for (uint32_t b = 0; b < m_state->Banks(); b++) {
        bool free = true;
        for (uint32_t i = 0; i < n && free; i++) {
            free = m_state->Bank(sections[i], b).state == CIspHWState::kFree;
        }
        if (!free) {
            continue;
        }
        for (uint32_t i = 0; i < n; i++) {
            // The section gets its power before it is marked as claimed. Powering one section
            // turns on the whole domain, so later sections of the list that belong to it are found
            // on.
            if (m_state->Power(sections[i]).state == CIspHWState::kOff) {
                m_state->PowerOnSection(sections[i]);
            }
            m_state->Bank(sections[i], b) = {CIspHWState::kClaimed, static_cast<uint32_t>(user)};
            banks[i] = static_cast<uint8_t>(b);
        }
        return true;
    }
    return false;
}

// Runs the attempt under both locks until it succeeds or the caller does not want to wait. A user
// that is already waiting is refused, because its slot has a single semaphore and a single waiting
// flag.
template <typename Try>
bool CIspHwResourceServiceFennel::Claim(int user, bool wait, bool markPending, Try attempt) {
    m_lock.Lock();
    if (!Usable(user) || m_users[user].waiting) {
        m_lock.Unlock();
        return false;
    }
    for (;;) {
        bool done;
        {
            CScopedLock state(m_state->Lock());
            done = attempt();
        }
        if (done) {
            m_lock.Unlock();
            return true;
        }
        if (!wait) {
            // The mark makes the next release raise the user's notify semaphore, after which the
            // user has to claim again itself.
            if (markPending) {
                m_users[user].pending = 1;
            }
            m_lock.Unlock();
            return false;
        }
        // The flag is set before the lock is dropped. A release that slips in before the wait then
        // sees it, and the semaphore keeps the signal; set later, that wake-up would be lost.
        m_users[user].waiting = 1;
        m_lock.Unlock();
        m_users[user].claim.Wait();
        // Being woken grants nothing: the release may have freed something else, or another user
        // may have been quicker, so the loop tries again.
        m_lock.Lock();
        m_users[user].waiting = 0;
    }
}

bool CIspHwResourceServiceFennel::SectionClaim(int user, const uint8_t* sections, uint32_t n,
                                               bool wait, bool markPending) {
    return Claim(user, wait, markPending, [&] { return TrySections(user, sections, n); });
}

bool CIspHwResourceServiceFennel::BankClaim(int user, const uint8_t* sections, uint32_t n,
                                            uint8_t* banks, bool wait, bool markPending) {
    return Claim(user, wait, markPending, [&] { return TryBanks(user, sections, n, banks); });
}

// Called with m_lock held. The flags are cleared with the signal, so one wait or one pending mark
// gets one signal however many releases follow.
void CIspHwResourceServiceFennel::WakeWaiters() {
    for (sUserSlot& slot : m_users) {
        if (!slot.inUse) {
            continue;
        }
        if (slot.waiting) {
            slot.claim.Signal();
            slot.waiting = 0;
        }
        if (slot.notify && slot.pending) {
            kfx::os::SemaphoreSignal(slot.notify);
            slot.pending = 0;
        }
    }
}

void CIspHwResourceServiceFennel::SectionRelease(int user, const uint8_t* sections, uint32_t n) {
    CScopedLock lock(m_lock);
    if (!Usable(user)) {
        return;
    }
    {
        CScopedLock state(m_state->Lock());
        for (uint32_t i = 0; i < n; i++) {
            m_state->Section(sections[i]) = {CIspHWState::kFree, CIspHWState::kNoOwner};
        }
    }
    // The state is already updated here, and a woken claimant still needs m_lock, so it retries
    // only after this release has returned.
    WakeWaiters();
}

void CIspHwResourceServiceFennel::BankRelease(int user, const uint8_t* sections, uint32_t n,
                                              const uint8_t* banks) {
    CScopedLock lock(m_lock);
    if (!Usable(user)) {
        return;
    }
    {
        CScopedLock state(m_state->Lock());
        for (uint32_t i = 0; i < n; i++) {
            m_state->Bank(sections[i], banks[i]) = {CIspHWState::kFree, CIspHWState::kNoOwner};
        }
    }
    WakeWaiters();
}

// ---- Completions --------------------------------------------------------------------------------

int CIspHwResourceServiceFennel::SourceDoneISR2Be(void* arbiter, uint32_t status,
                                                  eQispInterruptSource source) {
    auto* self = static_cast<CIspHwResourceServiceFennel*>(arbiter);
    // The entry goes in before the signal so that the woken task finds it. Looking up the owner
    // needs m_lock, which an interrupt handler must not wait for, and is left to the task.
    IspInterruptPut(*self->m_backEnd, {source, status, 0, 0});
    kfx::os::SemaphoreSignal(self->m_beSignal);
    return 0;
}

int CIspHwResourceServiceFennel::SourceDoneISR2Fe(void* arbiter, uint32_t status,
                                                  eQispInterruptSource source) {
    auto* self = static_cast<CIspHwResourceServiceFennel*>(arbiter);
    IspInterruptPut(*self->m_frontEnd, {source, status, 0, 0});
    kfx::os::SemaphoreSignal(self->m_feSignal);
    return 0;
}

void CIspHwResourceServiceFennel::Route(CInterruptBuffer& ring, uint32_t firstSource,
                                        uint32_t bits) {
    sInterruptBufferNode entry;
    // Empties the ring on each call, since several interrupts can be queued by the time the task
    // runs. Bit i stands for source firstSource + i: back-end status 0x8 has bit 3 set and means
    // source 22 + 3 = 25.
    while (IspInterruptGet(ring, entry)) {
        CScopedLock lock(m_lock);
        for (uint32_t i = 0; i < bits; i++) {
            if (!(entry.status & (1u << i))) {
                continue;
            }
            int32_t& owner = m_owner[firstSource + i];
            if (Usable(owner) && m_users[owner].queue && m_users[owner].signal) {
                // The user gets one entry for each finished source, with just that source's bit in
                // the status, even when one interrupt reported several.
                IspInterruptPut(*m_users[owner].queue, {entry.source, 1u << i, entry.payload, 0});
                kfx::os::SemaphoreSignal(m_users[owner].signal);
            }
            owner = kNoOwner;  // a start is routed to its owner once
        }
    }
}

void CIspHwResourceServiceFennel::SourceDonePoll(uint32_t source) {
    KFX_ASSERT(source < kSources);
    // The boundary is the first back-end source: 21 is served by the front-end interrupt, 22 by
    // the back-end one.
    CConfigDrv::Instance(nullptr)->ServiceSource(
        source < kFrontEndSources ? kQispSourceDoneFrontEnd : kQispSourceDoneBackEnd);
}

long CIspHwResourceServiceFennel::SignalProcessor(long semaphore) {
    if (semaphore == m_beSignal) {
        Route(*m_backEnd, kFrontEndSources, kBackEndSources);
    } else if (semaphore == m_feSignal) {
        Route(*m_frontEnd, 0, kFrontEndSources);
    }
    return 0;
}

void CIspHwResourceServiceFennel::Info() const {
    CFilter::Info();
    const InfoOutputter out = InfoOut();
    for (uint32_t u = 0; u < kUsers; u++) {
        if (m_users[u].inUse) {
            out("  user %u: tag %08x waiting %u pending %u\n", u, m_users[u].tag,
                m_users[u].waiting, m_users[u].pending);
        }
    }
}
