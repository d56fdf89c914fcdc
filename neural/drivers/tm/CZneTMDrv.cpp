#include "neural/drivers/tm/CZneTMDrv.h"

#include "kit/kernel/cache.h"
#include "kit/kernel/thread.h"
#include "neural/common/CTraceBuffer.h"
#include "neural/common/nxr_assert.h"
#include "neural/drivers/td/CZneTDDrv.h"
#include "platform/memory.h"

namespace {

constexpr Register32 kPushAddress{0x1D000};
constexpr Register32 kPushSize{0x1D004};
constexpr Register32 kPushQueue{0x1D008};
constexpr Register32 kControl{0x1D00C};
constexpr Field kTqEnable{13, 1};
constexpr Register32 kLastCommitted{0x1D03C};
constexpr Register32 kStatus{0x1D054};
constexpr Field kIdle{0, 1};
constexpr Register32 kReset64{0x1D064};
constexpr Register32 kReset6C{0x1D06C};
constexpr Register32 kAbort{0x1D0F0};
constexpr uint32_t kAbortBusy = 1u << 4;

// A queue's registers, at 0x1E000 + 0xC0 × queue.
constexpr uint64_t kQueueBlock = 0x1E000;
constexpr uint64_t kQueueStride = 0xC0;
constexpr uint64_t kQueueControl = 0x00;
constexpr uint64_t kQueueStatus = 0x0C;
constexpr uint64_t kQueuePriority = 0x10;
constexpr Field kPending{0, 16};
constexpr Field kTQPriority{0, 6};
constexpr uint64_t kSlotBars[2] = {0x20, 0x4C};
constexpr uint64_t kSlotNid[2] = {0x40, 0x6C};
constexpr uint64_t kSlotWordA[2] = {0x44, 0x70};
constexpr uint64_t kSlotWordB[2] = {0x48, 0x74};
constexpr Field kNidValid{0, 1};
constexpr Field kNidField{8, 8};

constexpr uint32_t kDrainPolls = 10000;
constexpr uint32_t kWatchdogMicroseconds = 2'000'000;
constexpr int64_t kOneByOnePause = 100'000;
constexpr int64_t kPollPause = 1000;
constexpr uint64_t kTdStride = 512;

Register32 QueueRegister(uint32_t queue, uint64_t field) {
    return Register32{kQueueBlock + kQueueStride * queue + field};
}

}  // namespace

constinit CZneTMDrv* CZneTMDrv::pInstance = nullptr;

CZneTMDrv::CZneTMDrv(const char* name, CObject* parent, uint64_t registerBase)
    : CDeviceDriver(name, parent, registerBase) {
    NXR_ASSERT(pInstance == nullptr);
    pInstance = this;
}

CZneTMDrv::~CZneTMDrv() {
    NXR_ASSERT(nullptr != pInstance);
    pInstance = nullptr;
}

CZneTMDrv* createCZneTMDrv(const char* name, CObject* parent, uint64_t registerBase) {
    auto* driver = new CZneTMDrvEbony(name, parent, registerBase);
    if (driver)
        driver->Reset();
    return driver;
}

void CZneTMDrv::Info() const {
    for (uint32_t q = 0; q < kQueues; q++)
        (void)Registers().Read(QueueRegister(q, kQueueStatus));
}

int CZneTMDrv::AddTDList(uint32_t address, uint32_t listSize, uint32_t firstTdSize,
                         uint32_t tdCount, uint32_t queue, const uint32_t* bars, uint32_t barCount,
                         uint32_t slot, kfx::os::SemaphoreId semaphore, kfx::os::sTimer* timer,
                         bool oneByOne) {
    NXR_ASSERT(m_registerBase);
    NXR_ASSERT(queue < 8);
    NXR_ASSERT(slot < 2);
    NXR_ASSERT(maxNumOfBar == 8 && barCount == maxNumOfBar);
    NXR_ASSERT(nullptr != CZneTDDrv::pInstance);
    NXR_ASSERT(0 == (address & 0xFF));
    // The first TD must not cross a 16 KB boundary; ending on one is allowed.
    NXR_ASSERT(firstTdSize > 0 && ((address + firstTdSize - 1) >> 14) == (address >> 14));
    NXR_ASSERT(0 == (firstTdSize & 0x3));
    if (CTraceBuffer::instance)
        for (uint32_t i = 0; i < maxNumOfBar; i++)
            CTraceBuffer::instance->addItem(255, "bar %d: 0x%x\n", static_cast<int>(i), bars[i]);
    const RegisterBlock r = Registers();
    for (uint32_t poll = 0; poll < kDrainPolls; poll++)
        if (r.Read(QueueRegister(queue, kQueueStatus), kPending) == 0)
            break;
    if (oneByOne) {
        for (uint32_t i = 0; i < tdCount; i++) {
            AddTDList(static_cast<uint32_t>(address + kTdStride * i), firstTdSize, firstTdSize, 1,
                      queue, bars, barCount, slot, semaphore, timer, false);
            PLX_scheduler_pause(kOneByOnePause);
        }
        return 0;
    }
    (void)r.Read(QueueRegister(queue, kQueueStatus));
    r.Write(QueueRegister(queue, kQueueControl), 1);
    const uint32_t nid = CZneTDDrv::GetNID(platform::BusPointer(address, listSize), listSize);
    const uint32_t nidWord = 1u | nid << 8;
    const int level = DbgLevelGet() | kTraceLevelBit;
    if (slot == 1 && CTraceBuffer::instance)
        CTraceBuffer::instance->addItem(static_cast<uint32_t>(level),
                                        "Pushing a TD List with NID %d slot %d queue %d\n",
                                        static_cast<int>(nid), 1, static_cast<int>(queue));
    else if (slot == 0)
        NXR_TRACE("Pushing a TD List with NID %d slot %d queue %d\n", static_cast<int>(nid), 0,
                  static_cast<int>(queue));
    const uint32_t sizeWord = ((firstTdSize / 4 - 1) & 0xFF) << 24;
    const uint32_t other = slot ^ 1;
    r.Write(QueueRegister(queue, kSlotNid[slot]), nidWord);
    for (uint32_t i = 0; i < maxNumOfBar; i++)
        r.Write(QueueRegister(queue, kSlotBars[slot] + 4 * i), bars[i]);
    r.Write(QueueRegister(queue, kSlotWordA[other]), sizeWord);
    r.Write(QueueRegister(queue, kSlotWordB[other]), address);
    r.Write(QueueRegister(queue, kSlotWordA[slot]), 0);
    r.Write(QueueRegister(queue, kSlotWordB[slot]), 0);
    const uint32_t nid0 = r.Read(QueueRegister(queue, kSlotNid[0]));
    const uint32_t nid1 = r.Read(QueueRegister(queue, kSlotNid[1]));
    if (kNidValid.Get(nid0) && kNidValid.Get(nid1) && kNidField.Get(nid0) == kNidField.Get(nid1)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Invalid BAR config. Duplicate NID\n");
        NXR_ASSERT(false && "a NID in both slots of a queue");
    }
    r.Write(kPushAddress, address);
    r.Write(kPushSize, ((firstTdSize / 4 - 1) & 0xFF) << 16 | (tdCount & 0xFFFF));
    r.Write(kPushQueue, (queuePriority[queue] & 0x3F) | (queue & 7) << 8);
    if (timer)
        kfx::os::TimerStart(timer, kWatchdogMicroseconds / 1000, 0, semaphore);
    return 0;
}

bool CZneTMDrv::ClearNID(uint32_t queue, uint32_t slot, uint32_t nid) {
    NXR_ASSERT(slot == 0 || slot == 1);
    const RegisterBlock r = Registers();
    const uint32_t word = r.Read(QueueRegister(queue, kSlotNid[slot]));
    NXR_ASSERT(kNidField.Get(word) == nid);
    r.Write(QueueRegister(queue, kSlotNid[slot]),
            static_cast<uint32_t>(kNidValid.Replace(word, 0)));
    return true;
}

uint32_t CZneTMDrv::QueuePriorityRead(uint32_t queue) {
    NXR_ASSERT(m_registerBase);
    NXR_ASSERT(queue < 8);
    const uint32_t priority = Registers().Read(QueueRegister(queue, kQueuePriority), kTQPriority);
    NXR_ASSERT(priority == queuePriority[queue] || priority == flushQueuePriority);
    return priority;
}

int CZneTMDrv::RaiseQueuePriorityForFlush(uint32_t queue) {
    if (QueuePriorityRead(queue) != flushQueuePriority) {
        Registers().Write(QueueRegister(queue, kQueuePriority), flushQueuePriority);
        NXR_ASSERT(Registers().Read(QueueRegister(queue, kQueuePriority), kTQPriority) ==
                   flushQueuePriority);
    }
    return 0;
}

bool CZneTMDrv::isQueueFlushing(uint32_t queue) {
    return QueuePriorityRead(queue) == flushQueuePriority;
}

int CZneTMDrv::RestoreQueuePriorityFromFlush(uint32_t queue) {
    if (QueuePriorityRead(queue) != queuePriority[queue]) {
        Registers().Write(QueueRegister(queue, kQueuePriority), queuePriority[queue]);
        NXR_ASSERT(Registers().Read(QueueRegister(queue, kQueuePriority), kTQPriority) ==
                   queuePriority[queue]);
    }
    return 0;
}

uint32_t CZneTMDrv::getTQCount(uint32_t queue) {
    return Registers().Read(QueueRegister(queue, kQueueStatus), kPending);
}

void CZneTMDrv::waitTMIdle() {
    for (;;) {
        const uint32_t status = Registers().Read(kStatus);
        PLX_scheduler_pause(kPollPause);
        if (kIdle.Get(status))
            return;
    }
}

void CZneTMDrv::DisableTQs() {
    Registers().Modify(kControl, kTqEnable, 0);
}

void CZneTMDrv::EnableTQs() {
    Registers().Modify(kControl, kTqEnable, 1);
}

void CZneTMDrv::AbortTQ(uint32_t queue) {
    NXR_ASSERT(queue < 8);
    const RegisterBlock r = Registers();
    r.Write(kAbort, 0x10 | (queue & 7));
    for (uint32_t value = r.Read(kAbort); value & kAbortBusy; value = r.Read(kAbort))
        PLX_scheduler_pause(kPollPause);
    r.Write(QueueRegister(queue, kQueuePriority), queuePriority[queue] & 0x3F);
}

void CZneTMDrv::GetLastCommittedTDInfo(uint32_t* nid, uint32_t* taskId) {
    const uint32_t word = Registers().Read(kLastCommitted);
    *nid = word >> 16 & 0xFF;
    *taskId = word & 0xFFFF;
}

int CZneTMDrvEbony::Reset() {
    NXR_ASSERT(m_registerBase);
    const RegisterBlock r = Registers();
    for (uint32_t q = 0; q < kQueues; q++) {
        const uint64_t offset = kQueueBlock + kQueueStride * q + kQueuePriority;
        NXR_TRACE("Offset 0x%ld with value %d", static_cast<long>(offset),
                  static_cast<int>(queuePriority[q]));
        r.Write(Register32{offset}, queuePriority[q] & 0x3F);
    }
    r.Write(kReset64, 0x4000000);
    r.Write(kReset6C, 6);
    return 0;
}

void CZneTMDrvEbony::StopTqEnable(uint32_t, uint32_t) {
    CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "StopTq not supported\n");
    NXR_ASSERT(false && "StopTq on this generation");
}

bool CZneTMDrvEbony::ParseTD(const void* td, size_t size, NXRRegs_t* image, nxr_TD_HEADER_t* header,
                             bool) {
    NXR_ASSERT(nullptr != header && nullptr != td && nullptr != image);
    return nxr_td::Parse(static_cast<const uint8_t*>(td), size, image, header, false, false) ==
           nxr_td::eParse::kOk;
}

bool CZneTMDrvEbony::GenerateTD(void* out, size_t* size, const NXRRegs_t* image,
                                const nxr_TD_HEADER_t* header, bool) {
    NXR_ASSERT(nullptr != header && nullptr != image);
    size_t written = 0;
    if (!nxr_td::Generate(static_cast<uint8_t*>(out), *size, &written, *image, *header))
        return false;
    *size = written;
    PLX_cache_clean(out, written);
    return true;
}
