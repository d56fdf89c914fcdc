#include "camera/algorithms/filter/CTovraBase.h"

#include <cstring>

#include "kfx/core/log.h"

namespace {

constexpr int kMachineQueue = 10;

// By eFlashPhase.
constexpr int8_t kFlashPhaseEvents[] = {
    -1,                         // unset
    kTovraEventFrame,           // no flash
    kTovraEventPreflash1Frame,  // the first preflash
    kTovraEventPreflash1Done,   // after it
    kTovraEventPreflash2Frame,  // the second preflash
    kTovraEventPreflash2Done,   // after it
    kTovraEventMainFlashFrame,  // the main flash
};

}  // namespace

CTovraBase::CTovraBase(const char* name, CObject* parent, int priority, size_t channelCount,
                       size_t inputsPerPort, size_t outputsPerOutput, size_t poolsPerOutput)
    : CAMFBase(name, parent, priority, channelCount, channelCount, 1, 1, inputsPerPort,
               outputsPerOutput, poolsPerOutput),
      channels(channelCount) {}

// Each filter deletes its channels' machines with the rest of the channel.
CTovraBase::~CTovraBase() = default;

size_t CTovraBase::ChannelCountOf(const sTovraUseCase* rows, size_t count, size_t useCase) {
    KFX_ASSERT(useCase < count);
    return rows[useCase].channelCount;
}

bool CTovraBase::Serves(const sTovraUseCase* rows, size_t count, size_t useCase, uint64_t channel) {
    return useCase < count && channel < kTovraMaxChannels && rows[useCase].served[channel] != 0;
}

bool CTovraBase::ChannelInMF(uint64_t channel) const {
    const uint64_t c = channel & 0x7fffffff;
    return c < channels && served[c];
}

int CTovraBase::State(uint64_t channel) const {
    return ChannelInMF(channel) ? MachineState(channel & 0x7fffffff) : -1;
}

void CTovraBase::ChannelAdd(uint64_t channel, const sCFSMElem* table, void* context, int initial) {
    char child[kNameLength];
    if (CFSM::instance)
        machines[channel] =
            CFSM::instance->Create(table, NameAppend(child, "FSM", static_cast<int>(channel)),
                                   context, initial, kMachineQueue, kMachineQueue, kDbgLevelError);
    if (!machines[channel])
        KFX_ERROR_ALWAYS("%s: channel %llu has no state machine\n", Name(),
                         static_cast<unsigned long long>(channel));
    served[channel] = true;
}

void CTovraBase::MachineDelete(uint64_t channel) {
    if (machines[channel] && CFSM::instance)
        CFSM::instance->Delete(machines[channel]);
    machines[channel] = nullptr;
}

void CTovraBase::MachineLog(uint64_t channel, InfoOutputter out) const {
    if (machines[channel] && CFSM::instance)
        CFSM::instance->Log(machines[channel], out);
}

int CTovraBase::FlashPhaseEvent(eFlashPhase phase) {
    const auto p = static_cast<size_t>(phase);
    return p < sizeof(kFlashPhaseEvents) ? kFlashPhaseEvents[p] : -1;
}

void CTovraBase::ChannelStopped(size_t channel) {
    ChannelCleanUp(channel);
    CAMFBase::ChannelStopped(channel);
}

void CTovraBase::Stopped() {
    for (uint64_t ch = 0; ch < channels; ch++)
        ChannelCleanUp(ch);
    CAMFBase::Stopped();
}

void* CTovraBase::OutputBufferRequest(uint64_t channel, CBuffer*& slot, size_t least, size_t most) {
    if (CBufferPool* pool = Pool(PoolIndex(channel, 0, 0))) {
        CBuffer* b = pool->Get(kfx::os::kNoWait);
        if (slot)
            slot->Release();
        slot = b;
    }
    if (!slot)
        return nullptr;
    const size_t plane = slot->PlaneSize(0);
    const size_t bytes = plane < most ? plane : most;
    if (bytes < least) {
        slot->Release();
        slot = nullptr;
        return nullptr;
    }
    // The whole payload starts clear every frame.
    slot->PayloadSet(bytes);
    std::memset(slot->PlaneAddress(0), 0, bytes);
    return slot->PlaneAddress(0);
}

void CTovraBase::BufferListPrepare(CBuffer* buffer, size_t count) {
    outputMessage = {};
    outputMessage.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    outputMessage.body.list.count = count;
    outputMessage.body.list.buffers[0] = buffer;
    if (buffer)
        buffer->WriteBack();
}
