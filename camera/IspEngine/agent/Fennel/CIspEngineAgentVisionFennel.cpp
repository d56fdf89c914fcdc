/*
 * Turns vision jobs taken from a filter input into hardware steps on the ISP and posts their
 * buffers to the matching output channel. BufferProcessor copies the job out of its container, has
 * Check test both lists, and calls RunSteps if that succeeds; PassOn then forwards the buffers,
 * and the references are released last. RunSteps relies on Check: it reads offsets, slots and
 * counts without testing them again. Operations are kept in two pools across jobs, and their
 * shared memory is one block that PioFor divides. The interrupt handlers signal the semaphore they
 * are handed, while RunSteps waits on one semaphore per bank.
 */
#include "camera/IspEngine/agent/Fennel/CIspEngineAgentVisionFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"

namespace {

constexpr size_t kStackBytes = 16384;
constexpr uint32_t kKeyPointSource = 18;
constexpr uint32_t kFrontEndDone = 0x1C0000;  // bits 18 to 20
constexpr uint32_t kBackEndDone = 0x40;
// Top bit of a descriptor's io word; the remaining bits are the index into the job's I/O buffers.
constexpr uint32_t kWholeBuffer = 0x80000000;
// One piece of memory for each global slot and one for each local entry, 512 in total. PioFor
// depends on the global half coming first.
constexpr uint32_t kPioCopies = 2 * CIspEngineAgentVisionFennel::kSlots;
// I/O buffers go downstream in messages of this many places; a place without a buffer holds null.
constexpr uint32_t kResultBuffers = 5;

constexpr size_t kEntryTypeAt = offsetof(sCIspProcessOperationHead, type);

// Copies the bytes instead of casting the pointer, because an offset taken from a list need not be
// a multiple of four.
uint32_t Word(const uint8_t* p, size_t at) {
    uint32_t v;
    std::memcpy(&v, p + at, 4);
    return v;
}

struct sList {
    const uint8_t* data;
    uint32_t bytes;
    uint32_t Count() const { return bytes >= 4 ? Word(data, 0) : 0; }
    // The offset of item i, or none when the list does not hold it.
    bool Offset(uint32_t i, uint32_t& offset) const {
        // The stored count alone is not enough, as the offset word must also lie inside the
        // payload. With a count of 5 in 12 bytes, items 0 and 1 are found, but item 2 would need
        // 16 bytes and gives false.
        if (bytes < 4 || i >= Count() || 4ull + 4ull * (i + 1) > bytes) {
            return false;
        }
        offset = Word(data, 4 + 4 * i);
        return true;
    }
};

// Whether a configuration list defines a key-point operation for global slot `slot`.
bool DefinesGlobal(const sList& configs, uint32_t slot) {
    // Check uses this for a slot that is still empty: the step is acceptable if the same job's
    // list creates the operation, since RunSteps handles the global entries before its first step.
    for (uint32_t i = 0; i < configs.Count(); i++) {
        uint32_t at = 0;
        if (configs.Offset(i, at) && Word(configs.data, at) == slot &&
            Word(configs.data, at + kEntryTypeAt) == CIspOperationResKeyFennel::kType) {
            return true;
        }
    }
    return false;
}

// A missing buffer becomes an empty list with a count of 0, so the loops over it do nothing and no
// caller needs its own null test.
sList ListOf(CBuffer* buffer) {
    if (!buffer) {
        return {nullptr, 0};
    }
    return {static_cast<const uint8_t*>(buffer->PlaneAddress(0)), buffer->Payload(0)};
}

}  // namespace

CIspEngineAgentVisionFennel::CIspEngineAgentVisionFennel(const char* name, CObject* parent,
                                                         int priority, uint32_t, uint32_t channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0) {
    char client[CObject::kNameLength];
    m_client =
        new CIspEngineClientFennel(NameAppend(client, "IspEngVisionClient", 0), this, 2, false);
    m_client->Unmask(67);
    m_keys[0] = m_client->InterruptRegister(67, &ISRVisProcDoneFe, nullptr);
    m_client->Unmask(68);
    m_keys[1] = m_client->InterruptRegister(68, &ISRVisProcDoneBe, nullptr);
    {
        // The request and the three register slots are taken under the client's lock; the
        // destructor gives them back under the same lock.
        CScopedLock lock(m_client->ClientLock());
        m_request = CIspEngineClientFennel::RequestGet();
        m_image =
            m_request == kIspNoRequest ? nullptr : CIspEngineClientFennel::ppReqList[m_request];
        for (uint32_t i = 0; i < 3; i++) {
            m_slots[i] = m_client->SlotGet();
            m_managers[i] = m_client->Manager(m_slots[i]);
            if (m_managers[i]) {
                m_managers[i]->DisableAllDMABySource(kKeyPointSource);
            }
        }
    }
    // Both semaphores must exist before Spawn, which is handed the array. RunSteps later picks one
    // of them by bank.
    m_done[0] = IspTaskSignal();
    m_done[1] = IspTaskSignal();
    KFX_ASSERT(m_done[0] && m_done[1]);
    KFX_ASSERT(Spawn(kStackBytes, 2, m_done) == 0);
    Setup();
    // One operation's memory is the sum of the two sizes reported here. It is the unit in which
    // PioFor counts, so it must not change once operations exist.
    uint32_t values = 0, packets = 0;
    CIspOperationResKeyFennel::GetPIOMemroySize(values, packets);
    m_opBytes = values + packets;
    DbgLevelSet(50);
}

CIspEngineAgentVisionFennel::~CIspEngineAgentVisionFennel() {
    // The operations go first because each was constructed on a piece of m_pio, which is freed
    // right after them.
    for (uint32_t i = 0; i < kSlots; i++) {
        delete m_globals[i];
        delete m_locals[i];
    }
    IspSharedFree(m_pio);
    {
        CScopedLock lock(m_client->ClientLock());
        CIspEngineClientFennel::RequestReturn(m_request);
        for (uint32_t i = 0; i < 3; i++) {
            if (m_managers[i]) {
                m_managers[i]->DisableAll();
            }
            m_client->SlotReturn(m_slots[i]);
        }
    }
    // Unregistering and masking both go through the client, so it is deleted last.
    m_client->InterruptUnregister(m_keys[0]);
    m_client->InterruptUnregister(m_keys[1]);
    m_client->Mask(67);
    m_client->Mask(68);
    delete m_client;
}

int CIspEngineAgentVisionFennel::ISRVisProcDoneFe(void*, uint32_t status, uint32_t, uint32_t,
                                                  uint32_t semaphore) {
    // One of the three bits is enough to signal; a status without them leaves the semaphore alone.
    if (status & kFrontEndDone) {
        kfx::os::SemaphoreSignal(static_cast<long>(semaphore));
    }
    return 1;
}

int CIspEngineAgentVisionFennel::ISRVisProcDoneBe(void*, uint32_t status, uint32_t, uint32_t,
                                                  uint32_t semaphore) {
    if (status & kBackEndDone) {
        kfx::os::SemaphoreSignal(static_cast<long>(semaphore));
    }
    return 1;
}

void CIspEngineAgentVisionFennel::SetDualBank(bool on) {
    CLogger::Print("GPVis: dual bank %s\n", on ? "On" : "Off");
}

// Global pieces fill the first 256 places and local ones the next 256. With m_opBytes at 0x100,
// global slot 3 starts at 0x300 and local entry 3 at (256 + 3) * 0x100 = 0x10300.
void* CIspEngineAgentVisionFennel::PioFor(bool global, uint32_t index) const {
    return m_pio + (global ? 0 : kSlots * m_opBytes) + index * m_opBytes;
}

// An operation that already exists is configured again in place, so it keeps its memory and
// identity between jobs. If two entries name the same slot, the later one wins, and this happens
// before a step runs. The slot is used as an index untested here: Check must have accepted the
// list first.
void CIspEngineAgentVisionFennel::CheckAndUpdateAnGlobalOp(
    const sCIspCmdChGeneralProcessListHeader* header, uint32_t bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(header);
    const sList list{data, bytes};
    for (uint32_t i = 0; i < list.Count(); i++) {
        uint32_t at = 0;
        if (!list.Offset(i, at)) {
            return;
        }
        const uint32_t slot = Word(data, at);
        // Entries marked kNoGlobal are left for UpdateAnLocalOp, which configures them when a step
        // refers to them.
        if (Word(data, at + kEntryTypeAt) != CIspOperationResKeyFennel::kType ||
            slot == kNoGlobal) {
            continue;
        }
        const auto* config = reinterpret_cast<const sCIspGeneralProcessGCPrimConf_SnapperResKey*>(
            data + at + kEntryConfigAt);
        if (CIspOperationResKeyFennel* op = m_globals[slot]) {
            if (op->Type() != CIspOperationResKeyFennel::kType) {
                KFX_WARN("GPVis: Move operation into the right pool");
            } else {
                op->CommonInit(config, nullptr, 0);
            }
            continue;
        }
        // A global operation's memory goes by its slot, so that the slots of different jobs
        // never share it.
        m_globals[slot] =
            new CIspOperationResKeyFennel("KeyOp", this, config, PioFor(true, slot), m_opBytes);
    }
}

// Here index is a position in the configuration list, not a slot number. The operation made for
// position 2 is kept and takes on the settings of entry 2 of each later job that uses it.
CIspOperationResKeyFennel* CIspEngineAgentVisionFennel::UpdateAnLocalOp(
    const sCIspCmdChGeneralProcessListHeader* header, uint32_t bytes, uint32_t index) {
    const auto* data = reinterpret_cast<const uint8_t*>(header);
    // Two steps with the reference 0x80000002 share entry 2: the first configures the operation,
    // the second gets it back as it is. RunSteps clears these marks for each job, otherwise a new
    // job would run with the settings of the one before.
    if (m_prepared[index]) {
        return m_locals[index];
    }
    const sList list{data, bytes};
    uint32_t at = 0;
    list.Offset(index, at);
    const auto* config = reinterpret_cast<const sCIspGeneralProcessGCPrimConf_SnapperResKey*>(
        data + at + kEntryConfigAt);
    if (CIspOperationResKeyFennel* op = m_locals[index]) {
        if (op->Type() != CIspOperationResKeyFennel::kType) {
            KFX_WARN("GPVis: Move operation into the right pool");
        } else {
            op->CommonInit(config, nullptr, 0);
        }
    } else {
        m_locals[index] =
            new CIspOperationResKeyFennel("KeyOp", this, config, PioFor(false, index), m_opBytes);
    }
    m_prepared[index] = true;
    return m_locals[index];
}

// Tests the whole job before anything is programmed, so a bad last step also keeps the first from
// running. It changes no operation, which is why global slots are judged by what exists now or
// what the list will define.
bool CIspEngineAgentVisionFennel::Check(const sIspVisionJob& job) const {
    if (job.ioCount > kMaxIo) {
        KFX_ERROR("GPVis: %u I/O buffers", job.ioCount);
        return false;
    }
    const sList configs = ListOf(job.configList);
    const sList steps = ListOf(job.processList);
    if (configs.Count() > kSlots) {
        KFX_ERROR("GPVis: %u configuration entries", configs.Count());
        return false;
    }
    for (uint32_t i = 0; i < configs.Count(); i++) {
        uint32_t at = 0;
        // Sums are made in 64 bits, so that an offset close to 4 GiB cannot wrap round and appear
        // to fit.
        if (!configs.Offset(i, at) ||
            uint64_t{at} + kEntryConfigAt + sizeof(sCIspGeneralProcessGCPrimConf_SnapperResKey) >
                configs.bytes) {
            KFX_ERROR("GPVis: configuration entry %u lies outside its list", i);
            return false;
        }
        const uint32_t slot = Word(configs.data, at);
        if (slot != kNoGlobal && slot >= kSlots) {
            KFX_ERROR("GPVis: global slot %u", slot);
            return false;
        }
    }
    for (uint32_t k = 0; k < steps.Count(); k++) {
        uint32_t at = 0;
        // The fixed head of the step must fit before its descriptor count can be read; the count
        // is then used to test the descriptors behind it.
        if (!steps.Offset(k, at) || uint64_t{at} + kStepDescriptorsAt > steps.bytes) {
            KFX_ERROR("GPVis: step %u lies outside its list", k);
            return false;
        }
        const uint32_t count = Word(steps.data, at + kStepCountAt);
        if (count > kMaxDescriptors ||
            uint64_t{at} + kStepDescriptorsAt + uint64_t{count} * kDescriptorBytes > steps.bytes) {
            KFX_ERROR("GPVis: step %u has %u descriptors outside its list", k, count);
            return false;
        }
        const uint32_t reference = Word(steps.data, at + kStepReferenceAt);
        // With the top bit set, the rest is a position in this job's configuration list; without
        // it, the value is a global slot. 0x80000005 means entry 5, and 5 means slot 5.
        const uint32_t index = reference & ~kLocalReference;
        if (reference & kLocalReference) {
            if (index >= configs.Count()) {
                KFX_ERROR("GPVis: step %u names configuration %u", k, index);
                return false;
            }
        } else if (index >= kSlots || (!m_globals[index] && !DefinesGlobal(configs, index))) {
            KFX_ERROR("GPVis: step %u names global slot %u, which holds no operation", k, index);
            return false;
        }
        for (uint32_t d = 0; d < count; d++) {
            const sCIspProcessBufferDescriptor descriptor = ProcessBufferDescriptorAt(
                steps.data + at + kStepDescriptorsAt + d * kDescriptorBytes);
            const uint32_t io = descriptor.io & ~kWholeBuffer;
            if (io >= job.ioCount || !job.io[io] || (descriptor.io & kWholeBuffer)) {
                continue;  // an empty place, or the whole buffer: nothing to fit
            }
            // A description with offset 4096, stride 640 and height 480 ends at 4096 + 307200 =
            // 311296, which must not exceed the payload.
            const uint64_t end =
                uint64_t{descriptor.offset} + uint64_t{descriptor.stride} * descriptor.height;
            if (end > job.io[io]->Payload(0)) {
                KFX_ERROR("GPVis: step %u descriptor %u runs past I/O buffer %u", k, d, io);
                return false;
            }
        }
    }
    return true;
}

void CIspEngineAgentVisionFennel::RunSteps(const sIspVisionJob& job) {
    const sList configs = ListOf(job.configList);
    const sList steps = ListOf(job.processList);
    const auto* configHeader =
        reinterpret_cast<const sCIspCmdChGeneralProcessListHeader*>(configs.data);
    // Must precede the steps, since a step may refer to a slot that this very job fills.
    CheckAndUpdateAnGlobalOp(configHeader, configs.bytes);
    for (bool& prepared : m_prepared) {
        prepared = false;
    }
    for (uint32_t k = 0; k < steps.Count(); k++) {
        uint32_t at = 0;
        steps.Offset(k, at);
        const uint32_t reference = Word(steps.data, at + kStepReferenceAt);
        const uint32_t index = reference & ~kLocalReference;
        CIspOperationResKeyFennel* op = reference & kLocalReference
                                            ? UpdateAnLocalOp(configHeader, configs.bytes, index)
                                            : m_globals[index];
        const uint32_t count = Word(steps.data, at + kStepCountAt);
        // Zeroed for each step, so a descriptor that names no buffer keeps valid at 0 while the
        // following ones hold their places.
        CIspOperationFennel::_sBufferInfo infos[kMaxDescriptors] = {};
        for (uint32_t d = 0; d < count; d++) {
            const sCIspProcessBufferDescriptor descriptor = ProcessBufferDescriptorAt(
                steps.data + at + kStepDescriptorsAt + d * kDescriptorBytes);
            const uint32_t first = descriptor.io;
            const uint32_t io = first & ~kWholeBuffer;
            if (io >= job.ioCount || !job.io[io]) {
                continue;
            }
            CBuffer* buffer = job.io[io];
            CIspOperationFennel::_sBufferInfo& info = infos[d];
            info.valid = 1;
            if (first & kWholeBuffer) {
                info.stride = buffer->Stride(0);
                info.address = reinterpret_cast<uintptr_t>(buffer->PlaneAddress(0));
                info.format = 4;
                info.width = 0;
                // The height follows from the payload: 307200 bytes at a stride of 640 give 480
                // lines. A stride of 0 gives height 0 instead of a division by zero.
                info.height = info.stride ? buffer->Payload(0) / info.stride : 0;
            } else {
                info.address =
                    reinterpret_cast<uintptr_t>(buffer->PlaneAddress(0)) + descriptor.offset;
                info.stride = descriptor.stride;
                info.height = descriptor.height;
                info.width = descriptor.width;
                info.format = descriptor.format;
            }
        }
        // Declared inside the loop body, so it stays alive until the wait for this step is over.
        sExtra extra{};
        const bool withExtra =
            op->Type() == CIspOperationResKeyFennel::kType && count == kMaxDescriptors;
        if (withExtra) {
            const sCIspProcessBufferDescriptor seventh = ProcessBufferDescriptorAt(
                steps.data + at + kStepDescriptorsAt + 6 * kDescriptorBytes);
            extra.address = infos[6].address;
            extra.words[0] = 1, extra.words[1] = 64, extra.words[2] = 1, extra.words[3] = 64;
            extra.eight = 8;
            // The cut to 16 bits also drops the whole-buffer flag: 0x80000003 is stored as 3.
            extra.first = static_cast<uint16_t>(seventh.io);
        }
        // Steps 0, 1, 2 use register slots 1, 2, 1. Slot 0 is not used for steps, hence the 1 +
        // bank in both arrays.
        const uint32_t bank = k % 2;
        CISPLogicalDMAManagerFennel* manager = m_managers[1 + bank];
        // A step that cannot be programmed or started is skipped and the next one is still tried;
        // m_steps counts just those whose wait returned.
        if (!manager || op->PrepareDMANew(manager, infos, count, true) != 0) {
            KFX_ERROR("GPVis: step %u cannot be programmed", k);
            continue;
        }
        // Clears a signal left from earlier use of this bank; done after the start, it could wipe
        // out the signal of this step.
        kfx::os::SemaphoreReset(m_done[bank]);
        if (m_client->StartAnOperatoin(op, m_slots[1 + bank], static_cast<uint32_t>(m_done[bank]),
                                       withExtra ? &extra : nullptr, 0, 1, false) != 0) {
            continue;
        }
        kfx::os::SemaphoreWait(m_done[bank], kfx::os::kWaitForever);
        m_steps++;
    }
}

void CIspEngineAgentVisionFennel::PassOn(size_t channel, const sIspVisionJob& job) {
    CPipe* pipe = Output(OutputIndex(channel, 0, 0));
    if (!pipe) {
        return;
    }
    // The two lists and the third buffer go out ahead of the I/O buffers, and each message takes
    // the next sequence number.
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, m_sequence++, kKfxMsgBufferListSize);
    message.body.list.count = 3;
    message.body.list.buffers[0] = job.configList;
    message.body.list.buffers[1] = job.processList;
    message.body.list.buffers[2] = job.third;
    pipe->Post(&message, kfx::os::kNoWait);
    for (uint32_t start = 0; start < job.ioCount; start += kResultBuffers) {
        kfxMsg part{};
        part.header = KfxHeaderWord(kKfxMsgBuffers, m_sequence++, kKfxMsgBufferListSize);
        part.body.list.count = kResultBuffers;
        for (uint32_t i = 0; i < kResultBuffers; i++) {
            part.body.list.buffers[i] = start + i < job.ioCount ? job.io[start + i] : nullptr;
        }
        pipe->Post(&part, kfx::os::kNoWait);
    }
}

void CIspEngineAgentVisionFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                                  size_t, void*) {
    // Allocated with the first call. If that fails, the job is refused and the next call tries
    // again.
    if (!m_pio) {
        m_pio = static_cast<uint8_t*>(
            IspSharedMalloc(kPioCopies * m_opBytes, IspTag("GLGP"), __FILE_NAME__, __LINE__));
    }
    CBuffer* container = count > 0 ? buffers[0] : nullptr;
    sIspVisionJob job{};
    // A container too small to hold a job is just released: it is not counted as refused and
    // nothing is posted for it.
    if (container && container->Payload(0) >= sizeof job) {
        std::memcpy(&job, container->PlaneAddress(0), sizeof job);
        if (m_pio && Check(job)) {
            RunSteps(job);
        } else {
            m_refused++;
        }
        PassOn(InputChannel(input), job);
        for (CBuffer* b : {job.configList, job.processList, job.third}) {
            if (b) {
                b->Release();
            }
        }
        // A job refused for its ioCount can name more than 16, so the array size limits this loop
        // as well.
        for (uint32_t i = 0; i < job.ioCount && i < kMaxIo; i++) {
            if (job.io[i]) {
                job.io[i]->Release();
            }
        }
    }
    // The containers are released last, including those after the first, whose contents are not
    // read.
    for (size_t i = 0; i < count; i++) {
        if (buffers[i]) {
            buffers[i]->Release();
        }
    }
}
