#include "kfx/core/CIOObject.h"

#include <cstring>

#include "kfx/abi/handshake.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTaskPool.h"

using namespace kfx::os;

namespace {

// A copy of a frame that the framework owns: for asynchronous and timed posts, so that a command
// that runs late never touches the sender's memory. The sender and the object's task each hold a
// reference; the last one frees it.
struct sEnvelope : CHeapAllocated {
    sCIOObjectCmd frame;
    int references;
};
static_assert(offsetof(sEnvelope, frame) == 0);

// The status word of a frame carries this while an envelope is on its way.
constexpr int32_t kEnvelopeMark = 0x454E5650;

void Drop(sEnvelope* envelope) {
    bool last;
    {
        InterruptGuard guard;
        last = --envelope->references == 0;
    }
    if (last)
        delete envelope;
}

SemaphoreId TakeSemaphore() {
    return CSemaphorePool::instance ? CSemaphorePool::instance->ObjectAcquire() : 0;
}

void GiveSemaphore(SemaphoreId semaphore) {
    if (semaphore && CSemaphorePool::instance)
        CSemaphorePool::instance->Return(semaphore);
}

}  // namespace

CIOObject::CIOObject(const char* name, CObject* parent, int priority, size_t inputs, size_t outputs,
                     size_t pools)
    : CObject(name, parent),
      m_priority(priority),
      m_inputCount(inputs),
      m_outputCount(outputs),
      m_poolCount(pools) {
    m_inputEnable = static_cast<uint8_t*>(_kfxCalloc(inputs ? inputs : 1, 1));
    m_inputs = static_cast<CPipe**>(_kfxCalloc(inputs ? inputs : 1, sizeof(CPipe*)));
    m_outputs = static_cast<CPipe**>(_kfxCalloc(outputs ? outputs : 1, sizeof(CPipe*)));
    m_pools = static_cast<CBufferPool**>(_kfxCalloc(pools ? pools : 1, sizeof(CBufferPool*)));
    m_commandLog = static_cast<int32_t*>(_kfxCalloc(kCommandLog, sizeof(int32_t)));
    if (!m_inputEnable || !m_inputs || !m_outputs || !m_pools || !m_commandLog) {
        m_inputCount = m_outputCount = m_poolCount = 0;
        return;
    }
    for (size_t i = 0; i < inputs; i++)
        m_inputEnable[i] = 1;
}

CIOObject::~CIOObject() {
    if (m_task) {
        PostBuiltIn(kCmdTerminate, 0, nullptr, kWaitForever);
        SemaphoreSignal(m_terminationSemaphore);
        while (CTaskPool::instance && CTaskPool::instance->IsAlive(m_task))
            TaskDelay(1);
        m_task = 0;
    }
    _kfxFree(m_commandLog);
    _kfxFree(m_pools);
    _kfxFree(m_outputs);
    _kfxFree(m_inputs);
    _kfxFree(m_inputEnable);
}

int CIOObject::Spawn(size_t stackBytes, size_t signalCount, const long* signals, bool) {
    if (m_task || !CTaskPool::instance || !CMailboxPool::instance || !m_commandLog)
        return -1;
    m_signalCount = signalCount;
    m_waitListLength = signalCount + m_inputCount + 2;
    m_waitList = static_cast<SemaphoreId*>(_kfxCalloc(m_waitListLength, sizeof(SemaphoreId)));
    m_startSemaphore = TakeSemaphore();
    m_replySemaphore = TakeSemaphore();
    m_mailboxSemaphore = TakeSemaphore();
    m_terminationSemaphore = TakeSemaphore();
    m_mailbox = CMailboxPool::instance->ObjectAcquire();
    bool ok = m_waitList && m_startSemaphore && m_replySemaphore && m_mailboxSemaphore &&
              m_terminationSemaphore && m_mailbox;
    if (ok) {
        m_waitList[0] = m_mailboxSemaphore;
        for (size_t i = 0; i < signalCount; i++)
            m_waitList[1 + i] = signals[i];
        for (size_t i = 0; i < m_inputCount && ok; i++) {
            m_waitList[1 + signalCount + i] = TakeSemaphore();
            ok = m_waitList[1 + signalCount + i] != 0;
        }
    }
    if (ok) {
        SemaphoreResetAll(m_waitList);
        SemaphoreReset(m_replySemaphore);
        SemaphoreReset(m_startSemaphore);
        SemaphoreReset(m_terminationSemaphore);
        MailboxSemaphoreTie(m_mailbox, m_mailboxSemaphore);
        m_task = CTaskPool::instance->Spawn(Name(), m_priority, stackBytes, &TaskEntry, this, true);
        ok = m_task != 0;
    }
    if (!ok) {
        if (m_waitList)
            for (size_t i = 0; i < m_inputCount; i++)
                GiveSemaphore(m_waitList[1 + signalCount + i]);
        _kfxFree(m_waitList);
        m_waitList = nullptr;
        if (m_mailbox) {
            MailboxSemaphoreTie(m_mailbox, 0);
            CMailboxPool::instance->Return(m_mailbox);
        }
        GiveSemaphore(m_startSemaphore);
        GiveSemaphore(m_replySemaphore);
        GiveSemaphore(m_mailboxSemaphore);
        GiveSemaphore(m_terminationSemaphore);
        m_mailbox = m_startSemaphore = m_replySemaphore = 0;
        m_mailboxSemaphore = m_terminationSemaphore = 0;
        return -1;
    }
    SemaphoreWait(m_replySemaphore, kWaitForever);
    SemaphoreSignal(m_startSemaphore);
    return 0;
}

void CIOObject::TaskEntry() {
    static_cast<CIOObject*>(CTaskPool::Argument())->Run();
}

void CIOObject::Run() {
    SemaphoreSignal(m_replySemaphore);
    SemaphoreWait(m_startSemaphore, kWaitForever);
    GiveSemaphore(m_startSemaphore);
    m_startSemaphore = 0;
    m_running = true;
    m_deferred = false;
    while (m_running) {
        const SemaphoreId s = SemaphoreWaitAny(m_waitList);
        if (s == m_mailboxSemaphore) {
            ProcessCommand();
            continue;
        }
        const long input = InputIndexOf(s);
        if (m_stopped) {
            if (input >= 0)
                InputPipeDrop(static_cast<int>(input));
            else if (m_stopPending)
                ProcessSignal(s);
            continue;
        }
        if (input < 0)
            ProcessSignal(s);
        else if (!m_inputEnable[input])
            InputPipeDrop(static_cast<int>(input));
        else
            ProcessInput(static_cast<size_t>(input));
    }
    Finish();
    CTaskPool::instance->Terminate(0);
}

long CIOObject::InputIndexOf(SemaphoreId semaphore) const {
    for (size_t i = 0; i < m_inputCount; i++)
        if (m_waitList[1 + m_signalCount + i] == semaphore)
            return static_cast<long>(i);
    return -1;
}

void CIOObject::ProcessSignal(SemaphoreId semaphore) {
    SignalProcessor(semaphore);
    m_counters.signals++;
}

void CIOObject::ProcessInput(size_t input) {
    CPipe* pipe = m_inputs[input];
    kfxMsg message;
    if (!pipe || pipe->Pend(&message, kNoWait) != 0)
        return;
    // One message a wake-up: the input's semaphore is binary, so it is raised again while the
    // pipe holds more.
    if (pipe->InUse() > 0)
        SemaphoreSignal(m_waitList[1 + m_signalCount + input]);
    m_counters.messages++;
    const size_t size = message.Size();
    switch (message.Kind()) {
    case kKfxMsgData:
        DataProcessor(input, size, message.body.data);
        m_counters.data++;
        break;
    case kKfxMsgCommand:
        CmdProcessor(message.body.command.id, size >= 4 ? size - 4 : 0, 0,
                     message.body.command.params);
        m_counters.inlineCommands++;
        break;
    case kKfxMsgBuffers: {
        const size_t count = message.BufferSlots();
        const size_t extra = size > kKfxMsgBufferListSize ? size - kKfxMsgBufferListSize : 0;
        BufferProcessor(input, count, message.body.list.buffers,
                        extra < kKfxMsgMaxExtra ? extra : kKfxMsgMaxExtra, message.body.list.extra);
        m_counters.buffers += count;
        break;
    }
    default:
        break;
    }
}

void CIOObject::InputPipeDrop(int input) {
    if (input < 0 || static_cast<size_t>(input) >= m_inputCount || !m_inputs[input])
        return;
    kfxMsg message;
    while (m_inputs[input]->Pend(&message, kNoWait) == 0) {
        m_counters.droppedMessages++;
        if (message.Kind() != kKfxMsgBuffers)
            continue;
        const size_t count = message.BufferSlots();
        for (size_t i = 0; i < count; i++)
            if (CBuffer* buffer = message.body.list.buffers[i]) {
                buffer->Release();
                m_counters.droppedBuffers++;
            }
    }
}

void CIOObject::BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) {
    for (size_t i = 0; i < count; i++)
        if (buffers[i])
            buffers[i]->Release(false, false);
}

void CIOObject::ProcessCommand() {
    m_processing = true;
    sCIOObjectCmd* frame = reinterpret_cast<sCIOObjectCmd*>(MailboxReceive(m_mailbox, kNoWait));
    if (!frame) {
        m_processing = false;
        return;
    }
    {
        InterruptGuard guard;
        m_queued = m_queued - 1;
    }
    if (MailboxCount(m_mailbox) > 0)
        SemaphoreSignal(m_mailboxSemaphore);
    m_acknowledged = false;
    m_current = frame;
    m_currentInEnvelope = frame->status == kEnvelopeMark;
    m_commandLog[m_processed % kCommandLog] = frame->id;
    const bool synchronous = frame->sender != 0;
    unsigned long result = 0;
    switch (frame->id) {
    case kCmdTerminate:
        for (size_t i = 0; i < m_inputCount; i++)
            Sources(i, nullptr);
        m_running = false;
        break;
    case kCmdTearDown:
        TearDownExecute();
        break;
    case kCmdSetup:
        SetupExecute();
        break;
    case kCmdStart:
        if (m_stopped) {
            m_stopped = false;
            Started();
        }
        break;
    case kCmdStop:
        if (!m_stopped) {
            m_stopped = true;
            Stopped();
            if (m_deferred)
                m_stopPending = true;
        }
        break;
    case kCmdBindInput:
        result = static_cast<unsigned long>(
            Sources(frame->Param(0), reinterpret_cast<CPipe*>(frame->Param(1))));
        break;
    case kCmdBindPool:
        result = static_cast<unsigned long>(
            BufferPool(frame->Param(0), reinterpret_cast<CBufferPool*>(frame->Param(1))));
        break;
    case kCmdBindOutput:
        result = static_cast<unsigned long>(
            Consumers(frame->Param(0), reinterpret_cast<CPipe*>(frame->Param(1))));
        break;
    case kCmdChannelStart:
    case kCmdChannelStop: {
        const uint64_t channel = frame->Param(0);
        const uint64_t first = frame->Param(1);
        const uint64_t count = frame->Param(2);
        const bool start = frame->id == kCmdChannelStart;
        if (first > m_inputCount || count > m_inputCount - first || channel >= m_channelCount) {
            result = static_cast<unsigned long>(-1);
            break;
        }
        if (!start)
            for (uint64_t i = first; i < first + count; i++)
                m_inputEnable[i] = 0;
        if (m_channelFlags)
            m_channelFlags[channel] = start ? 1 : 0;
        if (start) {
            for (uint64_t i = first; i < first + count; i++)
                m_inputEnable[i] = 1;
            ChannelStarted(channel);
        } else {
            ChannelStopped(channel);
        }
        break;
    }
    default: {
        const size_t bytes = KfxHeaderSize(frame->header);
        result = CmdProcessor(static_cast<unsigned long>(static_cast<long>(frame->id)),
                              bytes >= 4 ? bytes - 4 : 0, synchronous ? kCmdParamBytes : 0,
                              frame->params);
        break;
    }
    }
    // A frame already answered or held belongs to its sender again, or to its holder.
    if (m_current == frame)
        frame->status = static_cast<int32_t>(result);
    if (!m_deferred || !synchronous)
        CmdAcknowledge();
    m_processing = false;
    m_processed++;
}

void CIOObject::CmdDeferringRequest() {
    if (m_current && m_current->sender != 0)
        m_deferred = true;
}

void CIOObject::CmdAcknowledge() {
    sCIOObjectCmd* frame = m_current;
    if (frame && !m_acknowledged) {
        m_acknowledged = true;
        const bool synchronous = frame->sender != 0;
        // An envelope's frame: its owner may have left; the last reference frees it.
        auto* envelope = reinterpret_cast<sEnvelope*>(frame);
        const bool inEnvelope = m_currentInEnvelope;
        if (synchronous)
            MailboxAck(&frame->kernel);
        if (inEnvelope)
            Drop(envelope);
        m_current = nullptr;
    }
    m_deferred = false;
    m_stopPending = false;
}

CIOObject::sHeldCmd CIOObject::CmdHold() {
    sCIOObjectCmd* frame = m_current;
    if (!frame || m_acknowledged || frame->sender == 0)
        return {};
    sHeldCmd held{frame, m_currentInEnvelope};
    // The task's acknowledgement at the end of the command passes it by.
    m_acknowledged = true;
    m_current = nullptr;
    m_deferred = false;
    return held;
}

void CIOObject::CmdRelease(sHeldCmd& held, int status) {
    if (!held.frame)
        return;
    held.frame->status = status;
    MailboxAck(&held.frame->kernel);
    if (held.envelope)
        Drop(reinterpret_cast<sEnvelope*>(held.frame));
    held = {};
}

void CIOObject::Finish() {
    // Every frame still queued is answered, so that no sender waits for a task that has gone.
    while (auto* frame = reinterpret_cast<sCIOObjectCmd*>(MailboxReceive(m_mailbox, kNoWait))) {
        m_current = frame;
        m_currentInEnvelope = frame->status == kEnvelopeMark;
        m_acknowledged = false;
        frame->status = kCmdNoTask;
        CmdAcknowledge();
    }
    for (size_t i = 0; i < m_signalCount; i++) {
        const SemaphoreId s = m_waitList[1 + i];
        SemaphoreWait(s, kNoWait);
        GiveSemaphore(s);
        if (CSignalPool::instance)
            CSignalPool::instance->Return();
    }
    for (size_t i = 0; i < m_inputCount; i++)
        GiveSemaphore(m_waitList[1 + m_signalCount + i]);
    _kfxFree(m_waitList);
    m_waitList = nullptr;
    SemaphoreWait(m_terminationSemaphore, kWaitForever);
    MailboxSemaphoreTie(m_mailbox, 0);
    CMailboxPool::instance->Return(m_mailbox);
    GiveSemaphore(m_mailboxSemaphore);
    GiveSemaphore(m_replySemaphore);
    GiveSemaphore(m_terminationSemaphore);
    m_mailbox = m_mailboxSemaphore = m_replySemaphore = m_terminationSemaphore = 0;
}

uint32_t CIOObject::NextHeader(size_t paramBytes) {
    const uint64_t sequence = ++m_commandCounter;
    return KfxHeaderWord(kKfxMsgCommand, static_cast<uint32_t>(sequence),
                         static_cast<uint32_t>(4 + paramBytes));
}

int CIOObject::Cmd(sCIOObjectCmd* frame, int timeout) {
    if (!m_task || !m_mailbox)
        return kCmdNoTask;
    const TaskId self = TaskSelf();
    if (!m_firstSender) {
        m_firstSender = self;
    } else if (self != m_firstSender && m_warnSecondSender) {
        m_warnSecondSender = false;
        const char* first = CTaskPool::instance->AbsoluteLabelGet(m_firstSender);
        const char* second = CTaskPool::instance->AbsoluteLabelGet(self);
        CLogger::Print(
            "\"\x1b[31m>>>>>>> Tasks sending cmd to CIOObject %s task1 name %s task2 "
            "name %s\x1b[39m\"\n",
            Name(), first ? first : "?", second ? second : "?");
    }
    {
        InterruptGuard guard;
        if (m_queued >= kMailboxDepth)
            return kCmdQueueFull;
        m_queued = m_queued + 1;
    }
    if (timeout < 0) {
        // The sender waits until the task is done with its frame: no copy is needed.
        frame->sender = static_cast<uint64_t>(self ? self : -1);
        frame->status = 0;
        MailboxSend(m_mailbox, &frame->kernel, kFramePriority, kWaitForever);
        return 0;
    }
    auto* envelope = new sEnvelope;
    if (!envelope) {
        InterruptGuard guard;
        m_queued = m_queued - 1;
        return kCmdQueueFull;
    }
    envelope->frame = *frame;
    envelope->frame.status = kEnvelopeMark;
    if (timeout == 0) {
        envelope->references = 1;
        envelope->frame.sender = 0;
        MailboxSend(m_mailbox, &envelope->frame.kernel, kFramePriority, kNoWait);
        return 0;
    }
    envelope->references = 2;
    envelope->frame.sender = static_cast<uint64_t>(self ? self : -1);
    const int rc = MailboxSend(m_mailbox, &envelope->frame.kernel, kFramePriority, timeout);
    if (rc == kOk) {
        std::memcpy(frame->params, envelope->frame.params, sizeof(frame->params));
        frame->status = envelope->frame.status;
    }
    Drop(envelope);
    return rc == kOk ? 0 : kCmdTimedOut;
}

int CIOObject::Cmd(sCIOObjectCmd* frame, long semaphore) {
    if (!m_task || !m_mailbox)
        return kCmdNoTask;
    {
        InterruptGuard guard;
        if (m_queued >= kMailboxDepth)
            return kCmdQueueFull;
        m_queued = m_queued + 1;
    }
    const TaskId self = TaskSelf();
    frame->sender = static_cast<uint64_t>(self ? self : -1);
    frame->status = 0;
    MailboxSendSignal(m_mailbox, &frame->kernel, kFramePriority, semaphore);
    return 0;
}

int CIOObject::PostBuiltIn(int32_t id, size_t params, const uint64_t* values, int timeout) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(params * 8);
    frame.id = id;
    for (size_t i = 0; i < params; i++)
        frame.ParamSet(i, values[i]);
    return Cmd(&frame, timeout);
}

int CIOObject::Setup() {
    return PostBuiltIn(kCmdSetup, 0, nullptr, kWaitForever);
}

int CIOObject::TearDown() {
    return PostBuiltIn(kCmdTearDown, 0, nullptr, kWaitForever);
}

int CIOObject::Start() {
    return PostBuiltIn(kCmdStart, 0, nullptr, kWaitForever);
}

int CIOObject::Stop() {
    return PostBuiltIn(kCmdStop, 0, nullptr, kWaitForever);
}

int CIOObject::Sources(size_t index, CPipe* pipe) {
    if (index >= m_inputCount)
        return -1;
    const SemaphoreId semaphore = m_waitList ? m_waitList[1 + m_signalCount + index] : 0;
    if (CPipe* old = m_inputs[index]) {
        m_attachedInputs--;
        old->AttachFilter(nullptr);
        old->AttachSemaphore(0);
        if (semaphore)
            SemaphoreReset(semaphore);
        InputPipeDrop(static_cast<int>(index));
        m_inputs[index] = nullptr;
    }
    m_inputs[index] = pipe;
    if (pipe) {
        pipe->AttachSemaphore(semaphore);
        pipe->AttachFilter(this);
        m_attachedInputs++;
        // Messages that came before the binding are seen at once.
        if (semaphore && pipe->InUse() > 0)
            SemaphoreSignal(semaphore);
    }
    return 0;
}

int CIOObject::Consumers(size_t index, CPipe* pipe) {
    if (index >= m_outputCount)
        return -1;
    if (m_outputs[index] && !pipe)
        m_attachedOutputs--;
    else if (!m_outputs[index] && pipe)
        m_attachedOutputs++;
    m_outputs[index] = pipe;
    return 0;
}

int CIOObject::BufferPool(size_t index, CBufferPool* pool) {
    if (index >= m_poolCount)
        return -1;
    if (m_pools[index] && !pool)
        m_attachedPools--;
    else if (!m_pools[index] && pool)
        m_attachedPools++;
    m_pools[index] = pool;
    return 0;
}

int CIOObject::Deliver(size_t output, kfxMsg* message, int timeout) {
    CPipe* pipe = Output(output);
    if (!pipe)
        return -1;
    const uint64_t sequence = ++m_messageCounter;
    message->header =
        KfxHeaderWord(message->Kind(), static_cast<uint32_t>(sequence), message->Size());
    return pipe->Post(message, timeout);
}

bool CIOObject::IsTrigger(size_t size, void* data) {
    if (size != 16 || !data)
        return false;
    int64_t first;
    std::memcpy(&first, data, 8);
    if (first != kCmdTrigger)
        return false;
    const uint32_t marker = kHandshakeWord;
    std::memcpy(static_cast<uint8_t*>(data) + 8, &marker, 4);
    return true;
}

void CIOObject::Info() const {
    CObject::Info();
    const InfoOutputter out = InfoOut();
    if (m_task) {
        out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(m_task), m_priority);
        out("  Command Mailbox semaphore = %#04x [%s]\n", static_cast<unsigned>(m_mailboxSemaphore),
            CSemaphorePool::SemaStatus(m_mailboxSemaphore, nullptr));
        out("  Command reply semaphore = %#04x [%s]\n", static_cast<unsigned>(m_replySemaphore),
            CSemaphorePool::SemaStatus(m_replySemaphore, nullptr));
        out("  Semaphores\n");
        for (size_t i = 1; m_waitList && m_waitList[i]; i++)
            out("    %#04x [%s]\n", static_cast<unsigned>(m_waitList[i]),
                CSemaphorePool::SemaStatus(m_waitList[i], nullptr));
        out("  Started = %s\n", m_stopped ? "NO" : "YES");
        out("  Commands issued = %zu, processed = %zu %s\n", static_cast<size_t>(m_commandCounter),
            m_processed, m_processing ? "[currently processing one]" : "");
        out("  Command log [Last issued first]:\n");
        if (m_processed == 0) {
            out("    No commands issued so far.\n");
        } else {
            const size_t shown = m_processed < kCommandLog ? m_processed : kCommandLog;
            for (size_t i = 0; i < shown; i++) {
                const size_t number = m_processed - 1 - i;
                out("    [%08u] -> %#08x\n", static_cast<unsigned>(number),
                    static_cast<unsigned>(m_commandLog[number % kCommandLog]));
            }
        }
    }
    if (m_inputCount) {
        out("  Processed signals = %zu\n", m_counters.signals);
        if (m_counters.messages) {
            out("  Processed messages = %zu\n", m_counters.messages);
            out("  Processed buffers = %zu\n", m_counters.buffers);
            out("  Processed data messages = %zu\n", m_counters.data);
            out("  Processed in-line commands = %zu\n", m_counters.inlineCommands);
        }
        if (m_counters.droppedMessages) {
            out("  Dropped messages = %zu\n", m_counters.droppedMessages);
            out("  Dropped buffers = %zu\n", m_counters.droppedBuffers);
        }
    }
    if (m_outputCount)
        out("  Delivered Messages = %zu\n", static_cast<size_t>(m_messageCounter));
    if (m_inputCount) {
        out("  inputs = %zu, max = %zu\n", m_attachedInputs, m_inputCount);
        for (size_t i = 0; i < m_inputCount; i++)
            if (m_inputs[i])
                out("    pin [%02d] - pipe = %p (%s)\n", static_cast<int>(i),
                    static_cast<void*>(m_inputs[i]), m_inputs[i]->Name());
    }
    if (m_outputCount) {
        out("  outputs = %zu, max = %zu\n", m_attachedOutputs, m_outputCount);
        for (size_t i = 0; i < m_outputCount; i++)
            if (m_outputs[i])
                out("    pin [%02d] - pipe = %p (%s)\n", static_cast<int>(i),
                    static_cast<void*>(m_outputs[i]), m_outputs[i]->Name());
    }
    if (m_poolCount) {
        out("  buffer pools = %zu, max = %zu\n", m_attachedPools, m_poolCount);
        for (size_t i = 0; i < m_poolCount; i++)
            if (m_pools[i])
                out("    pin [%02d] - pool = %p (%s)\n", static_cast<int>(i),
                    static_cast<void*>(m_pools[i]),
                    static_cast<const CObject*>(m_pools[i])->Name());
    }
}
