/*
 * Runs exposure for the infrared camera's one channel on top of the base filter, which still owns
 * the state machine, the records and the ordinary frame path. Commands for authentication flows,
 * bracketing and projector sequences go to m_flows, which acts back on the filter through host
 * methods such as BracketingStart, Message and TimerStart. Those post events to the channel's
 * state machine or send small messages on its output. Per frame, RunProcess decides whether the
 * frame may be used and keeps its metadata, and PostExposureControlProcess then reports the
 * outcome to the flows. Construct with a channel that belongs to the infrared use case; otherwise
 * no engine, flows or task are made.
 */
#include "camera/algorithms/exposure/filter/CAETovraIR.h"

#include <cstring>

#include "camera/common/math/fixed_point.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace c = ae_cmd;

#define IR_ROW(handler, command) kfx::Handle<&CAETovraIR::handler>(command)

constexpr kfx::CommandTable<CAETovraIR, 4> CAETovraIR::kIRCommands{{
    IR_ROW(CmdIRBracketingParamsSet, c::kBracketingParamsSet),
    IR_ROW(CmdZIDStart, c::kZIDStart),
    IR_ROW(CmdZIDStop, c::kZIDStop),
    IR_ROW(CmdProjectorSequenceSet, c::kProjectorRepeatParamsSet),
}};

#undef IR_ROW

CAETovraIR::CAETovraIR(const char* name, CObject* parent, int priority, uint64_t channel)
    : CAETovra(name, parent, priority, eAEMultiChUseCase::Infrared), m_channel(channel) {
    if (!ChannelInMF(channel)) {
        KFX_ERROR_ALWAYS("%s: channel %llu is not the infrared camera's\n", Name(),
                         static_cast<unsigned long long>(channel));
        return;
    }
    char child[kNameLength];
    m_engine = new CAEAFEIR(NameAppend(child, "AEIR"), this);
    m_engine->Initialize();
    m_engine->SetOneFrameAEEnable(false);
    // The base reaches the engine only through the channel's record, so this must be set before
    // the task is spawned and frames arrive.
    Rec(channel).engine = m_engine;
    m_flows = new CAEIRFlows(m_engine, this);
    m_timer = CTimerPool::instance != nullptr ? CTimerPool::instance->Acquire() : nullptr;
    // The task owns its signal once spawned, and gives it back when it ends.
    m_timerSignal =
        CSemaphorePool::instance != nullptr ? CSemaphorePool::instance->ObjectAcquire() : 0;
    if (m_timerSignal != 0 && CSignalPool::instance != nullptr)
        CSignalPool::instance->Acquire();
    // Without a semaphore the task is spawned with a signal count of 0, so the zero in this array
    // is not used. TimerStart then does nothing, and the flows run without timeouts.
    const long signals[1] = {m_timerSignal};
    Spawn(kIRStackBytes, m_timerSignal != 0 ? 1 : 0, signals);
}

// The timer is stopped before it goes back to the pool, so it cannot expire for this filter once
// another owner has it. The flows were given the engine's pointer, so they are deleted here, while
// the engine still exists; the base destructor runs afterwards.
CAETovraIR::~CAETovraIR() {
    if (m_timer != nullptr) {
        kfx::os::TimerStop(m_timer);
        if (CTimerPool::instance != nullptr)
            CTimerPool::instance->Return(m_timer);
    }
    delete m_flows;
    // The base deletes the channel's engine; the task gives back the timer's signal.
}

void CAETovraIR::Info() const {
    CAETovra::Info();
    const InfoOutputter out = InfoOut();
    if (m_flows != nullptr)
        out("  FSMZID state %d, flow %u\n", m_flows->State(), m_flows->Flow());
}

// Commands.

bool CAETovraIR::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    // The infrared table is searched first, here and in CmdRun, so an id found in both tables gets
    // the handler of this class.
    return CmdFindIn(kIRCommands, id, paramBytes) || CAETovra::CmdFind(id, paramBytes);
}

unsigned long CAETovraIR::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                 void* params) {
    if (kIRCommands.Find(static_cast<long>(static_cast<int32_t>(id))) != nullptr) {
        // The frame's arguments need not be aligned.
        uint64_t channel = 0;
        if (params != nullptr && bytes >= sizeof(channel))
            std::memcpy(&channel, params, sizeof(channel));
        // Only the low 31 bits of the first parameter word name the channel: 0x80000002 is
        // compared as 2. The null test on m_flows also turns away commands when the constructor
        // gave up early, so the handlers below use m_flows without testing it.
        if (m_flows == nullptr || params == nullptr || (channel & 0x7fffffff) != m_channel) {
            KFX_ERROR_ALWAYS("%s: command (%zu) send to wrong channel %zu\n", Name(),
                             static_cast<size_t>(id), static_cast<size_t>(channel));
            return static_cast<unsigned long>(kAlgoCmdWrongChannel);
        }
        return kIRCommands.Dispatch(*this, id, bytes, capacity, params);
    }
    return CAETovra::CmdRun(id, bytes, capacity, params);
}

// The projector command carries a pointer to the sender's sequence rather than the sequence
// itself, and its handler reads through that pointer.
bool CAETovraIR::CmdReadsCallerMemory(unsigned long id) const {
    return id == static_cast<unsigned long>(c::kProjectorRepeatParamsSet.id) ||
           CAETovra::CmdReadsCallerMemory(id);
}

int CAETovraIR::CmdZIDStart(const Cmd<sAEZIDFields>& cmd) {
    return m_flows->ZIDStart(cmd.p.flow, cmd.p.a, cmd.p.b) ? 0 : kAlgoCmdRefused;
}

int CAETovraIR::CmdZIDStop(const Cmd<sNoFields>&) {
    m_flows->ZIDStop();
    return 0;
}

// Accepts 1 to kAEMaxBrackets brackets. The flows are told whether the machine is bracketing at
// this moment and may still turn the request down, which the sender sees as a refusal.
int CAETovraIR::CmdIRBracketingParamsSet(const Cmd<sAEBracketingFields>& cmd) {
    const sAEBracketingParams* p = cmd.p.params;
    if (p == nullptr || p->count == 0 || p->count > kAEMaxBrackets)
        return kAlgoCmdRefused;
    const bool bracketing = MachineState(m_channel) == kAEStateBracketing;
    return m_flows->BracketingParamsSet(*p, bracketing) ? 0 : kAlgoCmdRefused;
}

// Copies the sequence, so the sender's memory is not needed after the handler returns. The copy
// and its flag are set before the event is posted, because ProcessRepeatSequence looks at both. A
// second command that comes before the first is used replaces it.
int CAETovraIR::CmdProjectorSequenceSet(const Cmd<sAEProjectorSequenceFields>& cmd) {
    if (cmd.p.sequence == nullptr || cmd.p.sequence->count > kAEMaxBrackets)
        return kAlgoCmdRefused;
    m_sequence = *cmd.p.sequence;
    m_sequenceStored = true;
    EventPost(m_channel, kAEEventRepeatRequested);
    return 0;
}

// Only the pointer travels in the command, so the sequence must stay valid until
// CmdProjectorSequenceSet has copied it.
int CAETovraIR::ProjectorRepeatParamsSet(uint64_t channel,
                                         const sAEProjectorRepeatSequenceParams* s) {
    if (s == nullptr)
        return kfx::kCmdBadSize;
    return Post(channel, c::kProjectorRepeatParamsSet, sAEProjectorSequenceFields{s}, true);
}

// The flows' host.

void CAETovraIR::BracketingStart(const sAEBracketingParams& request) {
    // The request and its mode go into the record before the event is posted, since the machine's
    // bracketing actions take them from there.
    sCAERec& rec = Rec(m_channel);
    rec.bracketing = request;
    rec.bracketingMode = request.mode;
    EventPost(m_channel, kAEEventBracketingRequested);
}

// Sends four 32-bit words, 16 bytes in all, with the kind first. The message is built in a member,
// so each call overwrites the previous one, and delivery does not wait for the receiver.
void CAETovraIR::Message(uint32_t kind, uint32_t value, uint32_t flow, uint32_t coaching) {
    m_message = {};
    m_message.header = KfxHeaderWord(kKfxMsgData, 0, 16);
    const uint32_t words[4] = {kind, value, flow, coaching};
    std::memcpy(m_message.body.data, words, sizeof(words));
    Deliver(OutputIndex(m_channel, 0, 0), &m_message, kfx::os::kNoWait);
}

namespace {
// Frame rates here have eight fraction bits, so 20 fps is 5120.
constexpr uint32_t kPresenceFrameRateQ8 = 20 << 8;
}  // namespace

// Prepares a capture only for this channel and only while a flow is active; otherwise it returns 0
// and changes nothing.
int CAETovraIR::CaptureStartInit(uint64_t ch, uint32_t us) {
    if (m_flows == nullptr || ch != m_channel || m_flows->State() == 0)
        return 0;
    uint32_t rate = m_engine->VsizeToFrameRate(m_engine->CurrentUpdate().vFrameSize);
    // With someone present by the coprocessor's radar the flow runs at 20 fps.
    if (CAEIRFlows::motionLink && CAEIRFlows::motionLink->PresenceDetected()) {
        rate = kPresenceFrameRateQ8;
        const uint32_t lines = m_engine->FrameRateToVsize(rate);
        m_engine->SetVirtualFrameSize(0, lines, lines, 0);
    }
    const bool coaching = m_flows->Flow() == kZIDAuthenticationCoaching;
    const uint32_t stored = m_flows->StoredExposureUs();
    // Coaching uses a fixed probe exposure. Other flows use the stored exposure or, when that is
    // 0, half the requested time: 8000 us gives 4000.
    const uint32_t exposure = coaching ? kIRProbeExposureUs : (stored != 0 ? stored : us / 2);
    m_engine->SetOperationMode(coaching ? 6 : 3);
    // The rate fills the upper half of the word and the exposure in microseconds the lower: 20 fps
    // and 4000 us give 0x14000FA0. The lower half holds at most 65535 us.
    Message(coaching ? kAEIRCaptureProbeMessage : kAEIRCaptureMessage,
            (rate << 16) | (exposure & 0xFFFF), m_flows->Flow(), coaching ? 1 : 0);
    m_flows->ProjectorInUse();
    // The engine starts from the stored or halved exposure even when coaching, so the probe
    // exposure goes only into the message.
    m_engine->initZIDAEParams(stored != 0 ? stored : us / 2, 256, eStrobeType::ProjectorFlood);
    return 0;
}

void CAETovraIR::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                 void* extra) {
    // The low two bits of the input select the port, so inputs 2 and 6 are both port 2. On port 2
    // the arrival alone is the notification and the contents are not read; port 3 carries the face
    // detector's output.
    const size_t port = input & 3;
    if (InputChannel(input) == m_channel && m_flows != nullptr && (port == 2 || port == 3)) {
        if (port == 3 && count > 0 && buffers[0] != nullptr)
            ProcessFDInput(buffers[0]);
        else if (port == 2)
            m_flows->GMCDoneNotification();
        // This path does not reach the base, so the buffers are released here, whether or not they
        // were used. On other inputs they are passed on unreleased.
        for (size_t i = 0; i < count; i++)
            if (buffers[i] != nullptr)
                buffers[i]->Release();
        return;
    }
    CAETovra::BufferProcessor(input, count, buffers, extraBytes, extra);
}

// Hands the engine at most one face, the first record with flag bit 0 set. When no record
// qualifies, the engine is still called, with a count of 0 and no face. A missing or too short
// plane returns before that call.
void CAETovraIR::ProcessFDInput(const CBuffer* buffer) {
    const auto* bytes = static_cast<const uint8_t*>(buffer->PlaneAddress(0));
    const size_t size = buffer->PlaneSize(0);
    if (bytes == nullptr || size < sizeof(sAEIRFaceOutputHeader))
        return;
    sAEIRFaceOutputHeader h;
    std::memcpy(&h, bytes, sizeof(h));
    // The detector writes the buffer: its offset and count are checked against it.
    const size_t n = h.count < kAEIRMaxFaceRecords ? h.count : kAEIRMaxFaceRecords;
    sCIspFDProcDescr d = {};
    d.largest = -1;
    sCIspFDProcFaceDescr face = {};
    for (size_t i = 0; i < n; i++) {
        const size_t at = size_t{h.offset} + i * sizeof(sAEIRFaceRecord);
        // An offset that points into the header, or a record that would run past the plane, ends
        // the search. Later records lie further on, so they could not fit either.
        if (h.offset < sizeof(h) || at + sizeof(sAEIRFaceRecord) > size)
            break;
        sAEIRFaceRecord r;
        std::memcpy(&r, bytes + at, sizeof(r));
        if ((r.flags & 1) == 0)
            continue;
        for (int k = 0; k < 4; k++)
            face.rect[k] = static_cast<uint32_t>(fixed::Truncate<uint32_t>(r.rect[k]));
        face.attribute = fixed::Truncate<uint32_t>(r.angle);
        d.count = 1;
        d.largest = 0;
        break;
    }
    m_engine->SetFaceData(&d, d.count != 0 ? &face : nullptr, nullptr);
}

void CAETovraIR::StreamingControl(bool on) {
    m_streaming = on;
    Message(kAEIRStreamingMessage, on ? 1 : 0);
}

// The low 16 bits of the state are merged into the message kind, and higher bits are dropped. This
// filter sends state 1 when a flood projector update goes out and state 0 when a session ends at
// stop.
void CAETovraIR::UpdateKestrelSessionState(uint32_t state, uint32_t value) {
    Message(kAEIRSessionMessage | (state & 0xFFFF), value);
}

void CAETovraIR::TimerStart(uint32_t ms) {
    if (m_timer == nullptr || m_timerSignal == 0)
        return;
    // Stopping first makes a new start replace a running timeout. Expiry raises m_timerSignal,
    // which SignalProcessor passes to the flows on the filter's task.
    kfx::os::TimerStop(m_timer);
    // One kernel tick is a millisecond.
    kfx::os::TimerStart(m_timer, static_cast<int>(ms), 0, m_timerSignal);
}

void CAETovraIR::TimerStop() {
    if (m_timer != nullptr)
        kfx::os::TimerStop(m_timer);
}

long CAETovraIR::SignalProcessor(long semaphore) {
    if (semaphore == m_timerSignal && m_flows != nullptr)
        m_flows->TimerExpired();
    return 0;
}

void CAETovraIR::Stopped() {
    if (m_flows != nullptr) {
        if (m_flows->BioPending())
            KFX_WARN("%s: Pending bio capture not finished (prev %f, cur %f) ", Name(),
                     m_flows->BioPendingSince(), static_cast<double>(kfx::os::Ticks()) / 1000.0);
        if (ChannelInMF(m_channel) && Rec(m_channel).frameCounter == 0)
            KFX_WARN("%s: AE-IR[%zu] did not process any frame", Name(),
                     static_cast<size_t>(m_channel));
        // An active session is closed before the base stops the filter. SessionEnded follows the
        // message so that the flows no longer count the session as active.
        if (m_flows->SessionActive()) {
            UpdateKestrelSessionState(0, 0);
            m_flows->SessionEnded();
        }
    }
    CAETovra::Stopped();
}

// Frames.

bool CAETovraIR::RunProcess(uint64_t ch, const sMetaData* meta, bool preflash, bool forceSkip,
                            uint8_t captureType) {
    // Kept because PostExposureControlProcess is not given the metadata. The pointer belongs to
    // the frame being handled and is replaced by the next one.
    m_meta = meta;
    if (!CAETovra::RunProcess(ch, meta, preflash, forceSkip, captureType))
        return false;
    const eStrobeType strobe = meta->ae.strobeType;
    // During a repeat sequence only flood-lit frames count, and neither the statistics flag nor
    // the capture bits are looked at.
    if (MachineState(ch) == kAEStateRepeatSequence)
        return strobe == eStrobeType::ProjectorFlood;
    // Bits 1 to 3 of the capture mode exclude a frame: 0x01 passes, 0x04 does not.
    const bool captureFlag = (meta->captureMode & 0x0E) != 0;
    return meta->statsValid && !captureFlag &&
           (strobe == eStrobeType::None || strobe == eStrobeType::ProjectorFlood);
}

void CAETovraIR::PreExposureControlProcess(uint64_t ch) {
    const sAEMetaDataExt* r = Rec(ch).payload;
    // The strobe type counts only when update flag 0x400 is set in the same payload.
    if (r != nullptr && (r->updateFlags & 0x400) != 0 &&
        r->illumination.strobe.strobeType == eStrobeType::ProjectorFlood)
        UpdateKestrelSessionState(1, 0);
}

void CAETovraIR::PostExposureControlProcess(uint64_t ch,
                                            const sCIspMetaDataSharedFDDCNHeader* faces,
                                            bool skipped) {
    if (m_flows == nullptr || ch != m_channel || m_meta == nullptr)
        return;
    const sAEMetaData& a = m_meta->ae;
    sAEIRFrame f = {};
    f.strobe = a.strobeType;
    f.skipped = skipped;
    f.faceFound = m_engine->State().faceCount > 0;
    // Nonzero only on the last bracket of an active sequence, where it holds that sequence's mode;
    // earlier brackets and ordinary frames give 0.
    f.finishedCapture = a.bracketingActive != 0 && a.isLastBracket != 0
                            ? static_cast<uint32_t>(a.bracketingMode)
                            : 0;
    f.exposureWord = m_engine->ExposureToExpTimeUS(a.exposure);
    f.frameRateQ8 = m_meta->frameRateQ8;
    f.faceLocked = faces != nullptr && FDSectionFaceLocked(*faces);
    m_flows->PostExposureControlProcess(f);
}

void CAETovraIR::ProcessRepeatSequence(uint64_t ch, const sMetaData* meta,
                                       sCIspMetaDataSharedAE* host,
                                       sCIspMetaDataSharedCTMStats* tiles) {
    sCAERec& rec = Rec(ch);
    // The payload is tested after RequestOutputBuffer because it lies in the output buffer. If no
    // buffer is available, a stored sequence keeps its flag and is used by a later frame.
    if (ch != m_channel || meta == nullptr || !RequestOutputBuffer(ch) || rec.payload == nullptr)
        return;
    // The first frame after the command programs the new sequence in operation mode 5 and clears
    // the flag; following frames compute their metadata in mode 2.
    if (m_sequenceStored) {
        m_engine->SetOperationMode(5);
        m_engine->SetProjectorRepeatSequence(m_sequence, rec.payload, host, meta);
        m_sequenceStored = false;
    } else {
        m_engine->SetOperationMode(2);
        m_engine->GetMetaData(meta, rec.payload, host, nullptr, tiles);
    }
    // The number is raised and written into the payload before ResultSend, so the receiver sees
    // this result's own number: after 7 it gets 8.
    rec.updateNumber++;
    rec.payload->updateNumber = rec.updateNumber;
    EventPost(ch, kAEEventRepeatOver);
    ResultSend(ch);
}
