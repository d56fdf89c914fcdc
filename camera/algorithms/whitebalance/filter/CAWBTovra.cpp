// The white-balance filter: its channels, their life cycle, the commands and the frames.

#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "camera/abi/host_metadata.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "camera/common/util/system_config.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"

namespace {

// By eAWBMultiChUseCase.
constexpr sTovraUseCase kUseCases[kAWBUseCaseCount] = {
    {1, {1, 0, 0, 0, 0, 0}},  // one camera
    {3, {0, 0, 1, 0, 0, 0}},  // front
    {1, {1, 0, 0, 0, 0, 0}},  // one camera, the other form
    {2, {1, 1, 0, 0, 0, 0}},  // two cameras
    {5, {1, 1, 0, 0, 1, 0}},  // several cameras
};

// Positions of the buffers within a message on input 0. A message on input 1 carries statistics at
// position 0 and nothing else that is read here.
constexpr size_t kStatsBuffer = 0;
constexpr size_t kMetaBuffer = 1;
constexpr size_t kHostBuffer = 2;
// Exactly one shared record, because Restore copies the backup over the host's section in one
// piece.
constexpr size_t kHostBackupBytes = sizeof(sCIspMetaDataSharedAWB);

const _FE_3A_Stats_Fennel* StatsIn(std::span<uint8_t> bytes) {
    // The fixed part must fit before the cast may be read at all. Only then can the areas it
    // describes be checked against the true byte count. Either failure gives null, which callers
    // take as no statistics.
    if (bytes.size() < sizeof(_FE_3A_Stats_Fennel))
        return nullptr;
    const auto* s = reinterpret_cast<const _FE_3A_Stats_Fennel*>(bytes.data());
    return StatAreasFit(*s, bytes.size()) ? s : nullptr;
}

// Copies the caller's bytes into the command, so the caller must supply at least sizeof(c.bytes)
// of them. Null gives an all-zero configuration.
sAWBCSC2Config CSC2Of(const void* config) {
    sAWBCSC2Config c{};
    if (config)
        std::memcpy(c.bytes, config, sizeof(c.bytes));
    return c;
}

// Carries the matrix by value, so the command does not refer to the caller's array once it is
// built.
sAWBMixCCM MixCCMOf(const int16_t* ccm) {
    sAWBMixCCM m{};
    if (ccm)
        std::memcpy(m.m, ccm, sizeof(m.m));
    return m;
}

sAWBTrimFilterV TrimVOf(const uint16_t* v) {
    sAWBTrimFilterV t{};
    if (v)
        std::memcpy(t.v, v, sizeof(t.v));
    return t;
}

sAWBTrimScale TrimScaleOf(const uint16_t* v) {
    sAWBTrimScale t{};
    if (v)
        std::memcpy(t.v, v, sizeof(t.v));
    return t;
}

// n is stored as given while the loop stops at the eight points the record holds. The posters
// therefore refuse n above 8 before they call this. Points past n stay zero.
sAWBCurveFields CurveOf(uint32_t n, const uint32_t* x, const uint32_t* y) {
    sAWBCurveFields c{};
    c.n = n;
    for (uint32_t i = 0; i < n && i < 8; i++) {
        c.x[i] = x[i];
        c.y[i] = y[i];
    }
    return c;
}

}  // namespace

// Replaces the whole block. The configuration commands later overwrite single parts of it, so this
// must run before them and not after.
void CAWBTovra::SlaveColorConfigDefault(SensorConfigAWBParams& k) {
    k.block = _slaveCameraColorConfigDefault;
}

// Carries the master's result for one slave camera into that slave's own frame record.
// ProcessMatchingSlaveCameraAWBParam has the entry filled on the master's side, and
// BufferProcessor picks the gains up on the slave's side when matchedGainsValid is set. Returns
// true only when the entry was applied.
bool CAWBTovra::SetStatsSlaveCameraAWBSetting(sMetaData* slave, const sAWBMetaData* master) {
    if (!slave || !master || slave->channel >= kCameraChannelCount)
        return false;
    sAWBMetaData& awb = slave->awb;
    const sSlaveCameraAWBParam& e = master->slaves[slave->channel];
    // Clears the flag so that gains already in the record are not taken for matched ones. The rest
    // of the record stays as it is.
    if (!e.valid) {
        awb.matchedGainsValid = 0;
        return false;
    }
    auto u16 = [](uint32_t v) { return static_cast<uint16_t>(v); };
    awb.calGains = e.calGains;
    awb.cct = e.cct;
    // The master keeps three gains, red, green and blue, while the record has four places, so
    // green fills both green ones. The cast keeps the low 16 bits.
    awb.gains = {u16(e.gains[0]), u16(e.gains[1]), u16(e.gains[1]), u16(e.gains[2])};
    awb.finalGains = {u16(e.finalGains[0]), u16(e.finalGains[1]), u16(e.finalGains[1]),
                      u16(e.finalGains[2])};
    for (size_t i = 0; i < 9; i++)
        awb.ccm[i] = static_cast<int16_t>(e.ccm[i]);
    awb.presetWhitePoint = e.whitePoint;
    // The second gains normalised by their spread.
    const uint32_t r = e.finalGains[0], g = e.finalGains[1], b = e.finalGains[2];
    const uint32_t least = std::min({r, g, b}), most = std::max({r, g, b});
    // The ratio of the largest to the smallest gain with 12 fraction bits; the product is taken in
    // 64 bits so that it cannot overflow. Gains of 2000, 1000 and 1500 give 2000 * 4096 / 1000 =
    // 8192, which is a ratio of 2. A smallest gain of zero gives 0 instead of a division by zero.
    const uint32_t ratio = least ? static_cast<uint32_t>(uint64_t{most} * 4096 / least) : 0;
    awb.normFactor = u16(ratio);
    // Divides a gain by the ratio: with 8192, the gains 2000, 1000 and 1500 become 1000, 500 and
    // 750. The largest thus comes down to about the former smallest. A ratio of zero makes every
    // normalised gain zero.
    auto norm = [ratio](uint32_t v) {
        return static_cast<uint16_t>(ratio ? uint64_t{v} * 4096 / ratio : 0);
    };
    awb.normGains = {norm(r), norm(g), norm(g), norm(b)};
    // Both sets stay in the record; the flag only chooses which one the frame's gain adjustment
    // uses. It needs the normalised gains to be computed already.
    slave->wbGainAdj = awb.normGainsUsed ? awb.normGains : awb.finalGains;
    awb.matchedGainsValid = 1;
    return true;
}

// The constructor calls this for the argument of its base class, before any member exists, so it
// may use nothing but its argument and the constant table.
size_t CAWBTovra::ChannelCountOf(eAWBMultiChUseCase useCase) {
    return CTovraBase::ChannelCountOf(kUseCases, kAWBUseCaseCount, static_cast<size_t>(useCase));
}

// Builds a record, an output record, a host backup and an engine for each channel the use case
// serves. Other channels keep null pointers, which the destructor and the matching loop test for.
CAWBTovra::CAWBTovra(const char* name, CObject* parent, int priority, eAWBMultiChUseCase uc)
    : CAWBBase(name, parent, priority, ChannelCountOf(uc)), useCase(uc) {
    // Zeroed memory matters here: a slot that is never filled must read as null.
    records = static_cast<sCAWBChannel**>(_kfxCalloc(channels, sizeof(sCAWBChannel*)));
    outputs = static_cast<sCAWBOutput**>(_kfxCalloc(channels, sizeof(sCAWBOutput*)));
    const auto u = static_cast<size_t>(useCase);
    for (uint64_t ch = 0; ch < channels && records && outputs; ch++) {
        // The row for several cameras, for instance, has five channels but marks only 0, 1 and 4,
        // so 2 and 3 are passed over.
        if (!Serves(kUseCases, kAWBUseCaseCount, u, ch))
            continue;
        auto* c = static_cast<sCAWBChannel*>(_kfxCalloc(1, sizeof(sCAWBChannel)));
        auto* o = static_cast<sCAWBOutput*>(_kfxCalloc(1, sizeof(sCAWBOutput)));
        auto* backup = static_cast<uint8_t*>(_kfxCalloc(1, kHostBackupBytes));
        // The three allocations stand or fall together. If one fails, all are given back and this
        // channel is left without a record, while the loop goes on with the next.
        if (!c || !o || !backup) {
            _kfxFree(c);
            _kfxFree(o);
            _kfxFree(backup);
            KFX_ERROR_ALWAYS("%s: no memory for channel %llu\n", Name(),
                             static_cast<unsigned long long>(ch));
            continue;
        }
        char child[kNameLength];
        c->owner = this;
        c->channel = ch;
        c->hostBackup = backup;
        c->session = kNoSession;
        c->engine = new CAWBAFEFennel(NameAppend(child, "Dev"), this);
        // The state machine is given the record as its context, so the owner, channel number and
        // engine are filled in first.
        ChannelAdd(ch, m_staAWBFSMDefinition, c, kAWBStateIdle);
        // The colour configuration starts from the engine's own tuning.
        SensorConfigAWBParams& k = c->colour;
        for (uint16_t& v : k.calibrationBias)
            v = 0x4000;
        k.calibrationGain = {{0x4000, 0x4000}, {0x4000, 0x4000}};
        SlaveColorConfigDefault(k);
        // The record is entered in the tables only after it is complete.
        records[ch] = c;
        outputs[ch] = o;
    }
    // The task is started last, so that it finds every channel's record and engine in place.
    Spawn(kStackBytes, 0, nullptr);
    AlgoTraceMark(FWMARK_EVENT_AWB_CREATED, "AWB_CREATED");
}

// Undoes the constructor channel by channel. Buffers still held are released first, and the record
// is freed only after the machine and the engine that belong to it are gone.
CAWBTovra::~CAWBTovra() {
    for (uint64_t ch = 0; ch < channels && records && outputs; ch++) {
        sCAWBChannel* c = records[ch];
        sCAWBOutput* o = outputs[ch];
        if (c) {
            SetRelease(*c, 0);
            SetRelease(*c, 1);
            // The machine was given this record as its context, so it has to go before the record
            // is freed.
            MachineDelete(ch);
            delete c->engine;
            _kfxFree(c->hostBackup);
        }
        if (o) {
            // The buffer being filled and the last one sent are held separately, so each is
            // released on its own.
            if (o->current)
                o->current->Release();
            if (o->lastSent)
                o->lastSent->Release();
        }
        _kfxFree(c);
        _kfxFree(o);
    }
    _kfxFree(records);
    _kfxFree(outputs);
}

// The range test sees the whole channel value, but only its low 31 bits index the table. The
// caller gets null for a channel this filter does not serve, and the record stays the filter's
// property.
const sCAWBChannel* CAWBTovra::Channel(uint64_t channel) const {
    return ChannelInMF(channel) ? records[channel & 0x7fffffff] : nullptr;
}

const sCAWBOutput* CAWBTovra::OutputRecord(uint64_t channel) const {
    return ChannelInMF(channel) ? outputs[channel & 0x7fffffff] : nullptr;
}

// Tells whether the system configuration lists this channel among the multi-camera ones. The limit
// of 32 keeps the shift within the width of the mask. With no configuration source the answer is
// false.
bool CAWBTovra::InSessionMask(uint64_t channel) const {
    CSysConfigSource* config = CSysConfigSource::Provider();
    return config && channel < 32 &&
           (config->SysConfigGet()->multiCameraChannels & (1u << channel)) != 0;
}

// Passes the level on to each served channel's engine and returns the one the base class had
// before.
int CAWBTovra::DbgLevelSet(int level) {
    const int previous = CAWBBase::DbgLevelSet(level);
    for (uint64_t ch = 0; ch < channels; ch++)
        if (ChannelInMF(ch))
            Engine(ch)->DbgLevelSet(level);
    return previous;
}

// The base class prints its part first. Without an output function the channels are skipped.
void CAWBTovra::Info() const {
    CAWBBase::Info();
    InfoOutputter out = InfoOut();
    if (!out)
        return;
    for (uint64_t ch = 0; ch < channels; ch++) {
        if (!ChannelInMF(ch))
            continue;
        out("  driver = %p [%s]\n", static_cast<const void*>(Engine(ch)), Engine(ch)->Name());
        MachineLog(ch, out);
    }
}

// Writes the record directly instead of posting a command as the setters further down do. Process
// reads the switch at each frame.
int CAWBTovra::SuspendUponAEStableSet(uint64_t channel, uint8_t on) {
    if (!ChannelInMF(channel))
        return kAlgoCmdWrongChannel;
    Ch(channel & 0x7fffffff).suspendUponAEStable = on != 0;
    return 0;
}

int CAWBTovra::SuspendUponAEStableGet(uint64_t channel, uint8_t* on) const {
    // A null result pointer is answered with the same status as a wrong channel.
    if (!ChannelInMF(channel) || !on)
        return kAlgoCmdWrongChannel;
    *on = Ch(channel & 0x7fffffff).suspendUponAEStable;
    return 0;
}

// Life cycle.

void CAWBTovra::SetRelease(sCAWBChannel& c, size_t set) {
    // Entries may be null, because BufferProcessor stores what the message held, so each one is
    // tested.
    for (size_t i = 0; i < c.setCount[set]; i++)
        if (c.sets[set][i])
            c.sets[set][i]->Release();
    // With the count at zero, a second call releases nothing twice, and Meta and Host no longer
    // find the released buffers.
    c.setCount[set] = 0;
    c.arrived[set] = false;
}

// Clears what an earlier run may have left in a served channel, then starts its state machine. The
// base class is told about every channel, served or not.
void CAWBTovra::ChannelStarted(size_t channel) {
    if (ChannelInMF(channel)) {
        sCAWBChannel& c = Ch(channel);
        c.engine->Suspend(false);
        // The engine and the output record each hold a suspended state. They are changed together
        // here and in the suspend and resume commands, because Process reads the one in the output
        // record.
        Out(channel).suspended = false;
        c.hrSuspended = false;
        // Any frame number above zero now counts as newer than the last one.
        c.lastFrameNumber = 0;
        SetRelease(c, 0);
        SetRelease(c, 1);
        EventPost(channel, kAWBEventStart);
    }
    CAWBBase::ChannelStarted(channel);
}

// Stops the state machine and drops the buffers the channel still holds from its inputs and its
// last output.
void CAWBTovra::ChannelCleanUp(uint64_t channel) {
    if (!ChannelInMF(channel))
        return;
    sCAWBChannel& c = Ch(channel);
    EventPost(channel, kAWBEventStop);
    // The newest frame id is shared by all channels. Without this, a new stream whose ids start
    // low would look out of date to Process and its frames would not be run.
    if (c.frameFlag)
        lastFrameId = 0;
    if (Out(channel).lastSent)
        Out(channel).lastSent->Release();
    // Restore now has nothing to send again until another result has been kept.
    Out(channel).lastSent = nullptr;
    SetRelease(c, 0);
    SetRelease(c, 1);
}

// Frames.

const sMetaData* CAWBTovra::Meta(const sCAWBChannel& c) const {
    // The frame's record comes with the statistics on input 0; input 1 brings statistics only.
    const auto bytes = BufferPlane(c.setCount[0] > kMetaBuffer ? c.sets[0][kMetaBuffer] : nullptr);
    // The size is checked before the cast, so a short or absent buffer gives null and the frame is
    // not processed.
    return bytes.size() >= sizeof(sMetaData) ? reinterpret_cast<const sMetaData*>(bytes.data())
                                             : nullptr;
}

std::span<uint8_t> CAWBTovra::Host(const sCAWBChannel& c) const {
    return BufferPlane(c.setCount[0] > kHostBuffer ? c.sets[0][kHostBuffer] : nullptr);
}

// Finds the statistics of both inputs. Those in the host's section take precedence over the
// channel's own buffer. The second set is optional and null when input 1 brought nothing. The
// result tells only whether the first set was found.
bool CAWBTovra::StatsOf(const sCAWBChannel& c, bool alwaysInvalidate,
                        const _FE_3A_Stats_Fennel** first,
                        const _FE_3A_Stats_Fennel** second) const {
    CBuffer* own = c.setCount[0] > kStatsBuffer ? c.sets[0][kStatsBuffer] : nullptr;
    const auto hosted = HostSectionBytesGet(Host(c), eCISPMetaDataField::Statistics);
    // The processor's cached copy may be older than what is in memory, so it is discarded before
    // the buffer is read. When the host supplies the statistics, the own buffer is not read and
    // this is skipped unless the caller asks for it.
    if ((hosted.empty() || alwaysInvalidate) && own)
        kfx::memory::CacheInvalidate(own->PlaneAddress(0), own->PlaneSize(0));
    *first = !hosted.empty() ? StatsIn(hosted) : StatsIn(BufferPlane(own));
    *second = nullptr;
    if (c.setCount[1] > 0 && c.sets[1][0]) {
        // As above, the cache has to be invalidated before StatsIn looks at the contents.
        kfx::memory::CacheInvalidate(c.sets[1][0]->PlaneAddress(0), c.sets[1][0]->PlaneSize(0));
        *second = StatsIn(BufferPlane(c.sets[1][0]));
    }
    return *first != nullptr;
}

// Gets the buffer for the frame's result. o.result points into o.current, so the two are valid
// only together. On failure the caller drops the frame.
bool CAWBTovra::RequestOutputBuffer(uint64_t channel) {
    sCAWBOutput& o = Out(channel);
    void* payload =
        OutputBufferRequest(channel, o.current, sizeof(sAWBMetaData), sizeof(sAWBMetaData));
    if (!payload)
        return false;
    o.result = static_cast<sAWBMetaData*>(payload);
    return true;
}

void CAWBTovra::OutputPrepare(CBuffer* buffer) {
    // The message names three buffers, of which the result is the first.
    BufferListPrepare(buffer, 3);
}

// Gathers the messages of a channel's one or two inputs and, once the expected number is there,
// handles the frame: output buffer, faces, matched gains and the flash event for the state
// machine. It takes over the references to the buffers, so every path for a served channel has to
// release them or keep them in a set.
void CAWBTovra::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                void* extra) {
    const uint64_t ch = InputChannel(input);
    if (!ChannelInMF(ch)) {
        // The base class gets the message untouched, and with it the care of the buffers.
        CAWBBase::BufferProcessor(input, count, buffers, extraBytes, extra);
        return;
    }
    sCAWBChannel& c = Ch(ch);
    sCAWBOutput& o = Out(ch);
    // Each channel has two inputs, so the lowest bit of the input number tells which of the two
    // this is.
    const size_t set = input & 1;
    // A second message on the same input replaces the first.
    SetRelease(c, set);
    // Has to follow SetRelease, which clears the same flag.
    c.arrived[set] = true;
    c.setCount[set] = 0;
    // A set holds at most kMaxBuffers. Any further buffer is released at once, as nothing else
    // would do so.
    for (size_t i = 0; i < count; i++) {
        if (i < sCAWBChannel::kMaxBuffers)
            c.sets[set][c.setCount[set]++] = buffers[i];
        else if (buffers[i])
            buffers[i]->Release();
    }
    // Zero means that nothing was configured and counts as one input.
    const uint16_t expected = c.expectedInputs != 0 ? c.expectedInputs : 1;
    // With one input expected, the first message completes the frame. With two, the first waits in
    // its set until the other input delivers. Both sets are emptied after each frame, so the count
    // starts again from zero.
    const bool complete = uint16_t{c.arrived[0]} + uint16_t{c.arrived[1]} == expected;
    if (!complete)
        return;
    const sMetaData* meta = Meta(c);
    // The tests run from left to right, so an output buffer is requested only for a frame that has
    // a record and somewhere to go. If one fails, the frame is dropped but its input buffers are
    // still released below.
    if (meta && Output(OutputIndex(ch, 0, 0)) && RequestOutputBuffer(ch)) {
        // The old pointer led into the previous frame's host buffer, which has been released
        // since.
        c.hostAWB = nullptr;
        const int state = MachineState(ch);
        // In other states, such as bracketing, the engine is given no new faces and goes on with
        // those it has.
        if (state == kAWBStateIdle || state == kAWBStateNormal)
            ProcessFDInput(ch, meta);
        // Points into the buffer held in set 0, so it must not be used once that set is released
        // at the end.
        c.hostAWB = HostSectionGet<sCIspMetaDataSharedAWB>(Host(c));
        sAWBMetaData& r = *o.result;
        // Preset to finished; ProcessPreflash replaces it with its own verdict.
        r.done = 1;
        r.frameNumber = meta->frameNumber;
        r.frameId = meta->syncWord.syncTag;
        // A frame that stands alone never has a valid frame id, whatever its sync word says.
        r.frameIdFlag = meta->processing.standsAlone ? 0 : meta->syncWord.valid;
        r.filterFlag = 0;
        // These are the gains that SetStatsSlaveCameraAWBSetting wrote. It puts the same green in
        // both places, so one of them is enough.
        if (meta->awb.matchedGainsValid)
            c.engine->UpdateMatchedWBGain(meta->awb.gains.r, meta->awb.gains.gr, meta->awb.gains.b);
        if (meta->statsValid) {
            // A negative value means that this flash phase has no event, and the state machine is
            // left alone.
            if (const int event = FlashPhaseEvent(meta->flash.awbPhase); event >= 0)
                EventPost(ch, event);
        }
        if (o.current)
            o.current->Release();
        o.current = nullptr;
        // The result lies inside the buffer just released, so its pointer must go too.
        o.result = nullptr;
    }
    SetRelease(c, 0);
    SetRelease(c, 1);
}

// Turns the face record, whose rectangles are fractions of the output, into pixel rectangles
// relative to the crop. On a 4000 by 3000 output, a face at x 0.5 starts at 2000; with crops at
// 100 and 50 that becomes 1850, or 1900 if there is a single crop. Small faces are left out and
// the largest one kept is noted. The faces array must have room for kAWBMaxFaces entries.
void CAWBTovra::FaceDataMake(const _sROIInfoNode& node, uint32_t width, uint32_t height,
                             const sBTRect& crop0, const sBTRect& crop1, bool singleCrop,
                             sCIspFDProcDescr* descr, sCIspFDProcFaceDescr* faces) {
    // A face smaller than this many pixels of the output says nothing of the skin's colour.
    constexpr double kLeastFacePixels = 50000;
    *descr = {};
    descr->sequence = node.frameNumber;
    descr->timestamp = node.timestamp;
    descr->width = width;
    descr->height = height;
    // Stays at -1 when no face is kept, and also marks that no largest face has been found yet.
    descr->largest = -1;
    const auto place = [&](float v, uint32_t size, int32_t first, int32_t second) {
        // Rounds down in double precision and subtracts in 64 bits, so large offsets cannot wrap.
        // A face that begins before the crop is moved to 0 by the clamp, but its width and height
        // are not shortened.
        int64_t p = static_cast<int64_t>(std::floor(static_cast<double>(v) * size)) - first;
        if (!singleCrop)
            p -= second;
        return static_cast<uint32_t>(std::clamp<int64_t>(p, 0, INT32_MAX));
    };
    // The count comes from the record and may exceed the array, so it is limited here. The loop
    // has a second limit, on the faces kept.
    const uint32_t available = std::min<uint32_t>(node.faceCount, kROIMaxFaces);
    uint32_t kept = 0;
    float largest = 0;
    for (uint32_t i = 0; i < available && kept < kAWBMaxFaces; i++) {
        const _sROIItem& face = node.faces[i];
        const double w = static_cast<double>(face.rect.width) * width;
        const double h = static_cast<double>(face.rect.height) * height;
        // On 4000 by 3000, a face of 0.1 by 0.1 has 120000 pixels and stays, while one of 0.05 by
        // 0.05 has 30000 and goes. Written as a negated comparison, the test also rejects a size
        // that is not a number.
        if (!face.engd || !(w * h > kLeastFacePixels))
            continue;
        const float area = face.rect.width * face.rect.height;
        // Of two equally large faces the first one wins, because the comparison is strict.
        if (descr->largest < 0 || area > largest) {
            largest = area;
            // The index counts the kept faces, not those of the source record, since rejected
            // faces leave no gap.
            descr->largest = static_cast<int32_t>(kept);
        }
        sCIspFDProcFaceDescr& out = faces[kept++];
        out = {};
        out.rect[0] = place(face.rect.x, width, crop0.x, crop1.x);
        out.rect[1] = place(face.rect.y, height, crop0.y, crop1.y);
        out.rect[2] = static_cast<uint32_t>(w);
        out.rect[3] = static_cast<uint32_t>(h);
        out.valid = face.engd;
        // Passes on the bit pattern of the float, not its value rounded to an integer. A reader
        // has to cast it back.
        out.attribute = std::bit_cast<uint32_t>(face.confid);
        out.word = static_cast<uint32_t>(face.Id);
    }
    descr->count = kept;
}

// The newest faces of the frame's camera become the engine's face input; without a face record
// the engine keeps the faces it has.
void CAWBTovra::ProcessFDInput(uint64_t ch, const sMetaData* meta) {
    IAEFaceServices* services = IAEFaceServices::instance;
    CAWBAFE* engine = Ch(ch).engine;
    // Without the service there is nothing to ask, and the engine's faces remain as they are.
    if (!services || !meta || !engine)
        return;
    // This record, the description and the face array belong to the filter and are shared by its
    // channels, so each call overwrites what the last one left.
    _sROIInfoNode& node = m_fdNode;
    if (services->LatestRegions(static_cast<uint32_t>(_eROIIndex::Faces), meta->channel, &node) !=
        0)
        return;
    const uint32_t frame = meta->frameNumber;
    // Starting from zero is harmless: with an output size of zero, every face has no pixels and is
    // rejected by FaceDataMake.
    uint32_t width = 0, height = 0;
    services->OutputSize(meta->channel, 0, frame, &width, &height);
    // Zeroed crops mean no shift of the faces.
    sBTRect crop0{}, crop1{};
    services->AbsoluteCrop(meta->channel, 0, frame, &crop0);
    services->AbsoluteCrop(meta->channel, 1, frame, &crop1);
    FaceDataMake(node, width, height, crop0, crop1, meta->singleCrop != 0, &m_fdDescr, m_fdFaces);
    engine->SetFaceData(&m_fdDescr, m_fdFaces);
}

// Runs the engine on one frame and fills the result. All inputs of the engine (tag, statistics,
// flash state, frame rate) are set before its Process call, and the result is read out after it.
// It needs the buffer from RequestOutputBuffer and only prepares the message; sending it is left
// to the caller.
void CAWBTovra::Process(uint64_t ch) {
    sCAWBChannel& c = Ch(ch);
    sCAWBOutput& o = Out(ch);
    const sMetaData* meta = Meta(c);
    if (!meta || !o.result)
        return;
    CAWBAFE* e = c.engine;
    // Kept in the record because matching and ChannelCleanUp look at it later.
    c.frameFlag = meta->statsValid;
    e->FrameTagSet(meta->statsValid);
    const _FE_3A_Stats_Fennel* first = nullptr;
    const _FE_3A_Stats_Fennel* second = nullptr;
    // The return value is not needed: statistics that were not found reach the engine as null
    // pointers.
    StatsOf(c, false, &first, &second);
    e->SetStats(first, second);
    const sFlashMetaData& flash = meta->flash;
    const bool lit = flash.ledType == static_cast<eFlashLEDType>(6) &&
                     (flash.flashType == 2 || flash.flashType == 4);
    e->SetFlashStateForHistAWB(lit, meta->ae.luxEstimate, meta->ae.flashOffLux, flash.preflashGain);
    uint32_t rate = meta->frameRateQ8;
    // Frames that never arrived lower the effective rate. At 30 frames per second, which is 7680
    // with 8 fraction bits, a step of two frame numbers gives 3840, or 15 per second. The
    // condition also keeps the divisor above zero; a repeated or smaller number leaves the rate
    // alone.
    if (meta->frameNumber > c.lastFrameNumber)
        rate = ((rate * 256) / (meta->frameNumber - c.lastFrameNumber)) / 256;
    c.lastFrameNumber = meta->frameNumber;
    e->SetFrameRateForHistAWB(static_cast<uint16_t>(rate));
    AlgoTraceMark(FWMARK_EVENT_B_AWB, "B_AWB");

    bool skipped = false;
    const uint32_t frameId = meta->syncWord.syncTag;
    // Channels listed in the configuration share one newest frame id, and a frame older than that
    // is not run: after id 120, one with 118 is passed over and the result reports the engine's
    // present state. A channel that is not listed always runs, and it sets the shared id as well.
    if (frameId >= lastFrameId || !InSessionMask(ch)) {
        lastFrameId = frameId;
        bool stable = false;
        e->GetStability(stable);
        // The engine rests only if the switch is on, exposure is stable and white balance itself
        // is stable. If one of them is missing, the frame is processed as usual.
        if (c.suspendUponAEStable && meta->ae.isStable && stable)
            skipped = true;
        else
            e->Process(meta);
    }
    // The flash white point is projected on the one preflash frame where the count still to go
    // equals the length of the first preflash setting. ProcessPreflash counts down only after this
    // method returns. With a count starting at 5 and a setting of 2, this happens on the fourth
    // frame.
    if (flash.ledType == eFlashLEDType::DualLED && c.preflashToGo == c.preflash1Frames)
        e->ProjectFlashWP(flash.fill, flash.warmShare, eFlashLEDType::DualLED,
                          flash.ledCalibration);
    sAWBMetaData& r = *o.result;
    // Frames of this capture type are marked as reprocessed, and the host's own data is applied
    // after the engine and the matching have filled the result.
    if (meta->captureType == 5) {
        const auto host = Host(c);
        if (!o.suspended) {
            e->GetMetaData(&r, c.hostAWB);
            ProcessMatchingSlaveCameraAWBParam(ch, &r, c.hostAWB);
            if (!host.empty())
                CAWBAFE::GetHostMetaData4Reprocess(&r, host);
        } else {
            // While updates are suspended, the host's record is kept out of both calls.
            e->GetMetaData(&r, nullptr);
            ProcessMatchingSlaveCameraAWBParam(ch, &r, nullptr);
        }
        r.reprocessed = 1;
    } else {
        e->GetMetaData(&r, c.hostAWB);
        ProcessMatchingSlaveCameraAWBParam(ch, &r, c.hostAWB);
    }
    r.suspended = o.suspended;
    // Has to come after GetMetaData, which fills the result.
    if (skipped)
        r.updated = 0;
    AlgoTraceMark(FWMARK_EVENT_E_AWB, "E_AWB");
    OutputPrepare(o.current);
}

// Lets this channel's engine work out the colour settings of the other cameras in its session, one
// entry of the result for each. SetStatsSlaveCameraAWBSetting later reads those entries.
void CAWBTovra::ProcessMatchingSlaveCameraAWBParam(uint64_t ch, sAWBMetaData* r,
                                                   sCIspMetaDataSharedAWB* host) {
    const sCAWBChannel& c = Ch(ch);
    // Runs only for a frame with statistics and an updated result. The channel must also belong to
    // a session or be listed in the system configuration.
    if (!c.frameFlag || r->updated == 0 || (c.session == kNoSession && !InSessionMask(ch)))
        return;
    // Each frame starts its list anew, before the engine is handed the record for each slave.
    if (host)
        host->slaveCount = 0;
    for (uint64_t i = 0; i < channels && i < kCameraChannelCount; i++) {
        // Marked invalid before the skip below, so that an entry left out cannot pass for a
        // result.
        r->slaves[i].valid = 0;
        r->slaves[i].channel = i;
        // Leaves out the channel itself, channels without records and other sessions. Two channels
        // without a session compare as equal, so cameras admitted through the configuration mask
        // alone still match each other.
        if (i == ch || !records || !records[i] || !outputs[i] || records[i]->session != c.session)
            continue;
        // The slave's colour configuration is read from its own record. This is why several
        // command handlers keep a copy there besides setting their engine.
        c.engine->ProcessMatchSlaveAWB(static_cast<uint8_t>(i), &records[i]->colour, &r->slaves[i],
                                       host);
    }
}

// One step of the preflash sequence: processes the frame, counts it, decides whether the sequence
// is finished and sends the result either way.
void CAWBTovra::ProcessPreflash(uint64_t ch) {
    sCAWBChannel& c = Ch(ch);
    sCAWBOutput& o = Out(ch);
    Process(ch);
    // Without an output buffer there is nothing to send, and the frame is not counted.
    if (!o.result)
        return;
    if (c.hostAWB)
        c.hostAWB->state = 0;
    // The test stops the unsigned count from wrapping round at zero.
    if (c.preflashToGo != 0)
        c.preflashToGo--;
    bool stable = false;
    c.engine->GetStability(stable);
    // Finished when the engine is stable or the frames are used up. On the last one the count goes
    // from 1 to 0 and the result is final even if the engine has not settled.
    o.result->done = stable || c.preflashToGo == 0;
    OutputData(ch, eCAWBOutput::Capture);
}

// Puts the saved record back into the host's section and sends the last result again.
void CAWBTovra::Restore(uint64_t ch) {
    sCAWBChannel& c = Ch(ch);
    sCAWBOutput& o = Out(ch);
    if (c.hostAWB)
        std::memcpy(c.hostAWB, c.hostBackup, kHostBackupBytes);
    // If no earlier result is held, nothing goes out.
    if (o.lastSent) {
        OutputPrepare(o.lastSent);
        OutputData(ch, eCAWBOutput::Capture);
    }
}

// Commands.

namespace c = awb_cmd;

// Ties a command's constant to the member function that handles it. The macro is needed for the
// table alone and is undefined after it.
#define AWB_ROW(handler, command) kfx::Handle<&CAWBTovra::handler>(command)

// The number is the count of rows, so a new command needs a new row and a higher number.
constexpr kfx::CommandTable<CAWBTovra, 68> CAWBTovra::kCommands{{
    AWB_ROW(CmdReset, amf_cmd::kReset),
    AWB_ROW(CmdUpdateSuspend, amf_cmd::kUpdateSuspend),
    AWB_ROW(CmdUpdateResume, amf_cmd::kUpdateResume),
    AWB_ROW(CmdPropertyWrite, amf_cmd::kPropertyWrite),
    AWB_ROW(CmdPropertyRead, amf_cmd::kPropertyRead),
    AWB_ROW(CmdManualCCTSet, c::kManualCCTSet),
    AWB_ROW(CmdCurrentCCTGet, c::kCurrentCCTGet),
    AWB_ROW(CmdManualCCTRangeGet, c::kManualCCTRangeGet),
    AWB_ROW(CmdManualWBGainSet, c::kManualWBGainSet),
    AWB_ROW(CmdManualColorCalGainSet, c::kManualColorCalGainSet),
    AWB_ROW(CmdPreflashRunCntSet, c::kPreflashRunCntSet),
    AWB_ROW(CmdGainsUnderFlashSet, c::kGainsUnderFlashSet),
    AWB_ROW(CmdAccepted, c::kReserved21),
    AWB_ROW(CmdBracketingParamsSet, c::kBracketingParamsSet),
    AWB_ROW(CmdManual2ndGainSet, c::kManual2ndGainSet),
    AWB_ROW(CmdCurrent2ndGainGet, c::kCurrent2ndGainGet),
    AWB_ROW(CmdHRUpdateSuspend, c::kHRUpdateSuspend),
    AWB_ROW(CmdHRUpdateResume, c::kHRUpdateResume),
    AWB_ROW(CmdPointerAccepted, c::kHRParamSet),
    AWB_ROW(CmdMultiCamSessionSet, c::kMultiCamSessionSet),
    AWB_ROW(CmdSensorCalBiasSet, c::kSensorCalBiasSet),
    AWB_ROW(CmdSchemeSet, c::kSchemeSet),
    AWB_ROW(CmdSchemeGet, c::kSchemeGet),
    AWB_ROW(CmdHistogramWeightSet, c::kHistogramWeightSet),
    AWB_ROW(CmdCSCConfigUpdate, c::kCSCConfigUpdate),
    AWB_ROW(CmdCSC2ConfigUpdate, c::kCSC2ConfigUpdate),
    AWB_ROW(CmdColorHistConfigUpdate, c::kColorHistConfigUpdate),
    AWB_ROW(CmdProjectionPointSet, c::kProjectionPointSet),
    AWB_ROW(CmdDaylightProjectionPointSet, c::kDaylightProjectionPointSet),
    AWB_ROW(CmdHistogramXToCCTLutSet, c::kHistogramXToCCTLutSet),
    AWB_ROW(CmdCCM2DCoefficientSet, c::kCCM2DCoefficientSet),
    AWB_ROW(CmdPreCCMGainGet, c::kPreCCMGainGet),
    AWB_ROW(CmdCCMGet, c::kCCMGet),
    AWB_ROW(CmdTemporalCoherenceFilterSet, c::kTemporalCoherenceFilterSet),
    AWB_ROW(CmdPostTintParamSet, c::kPostTintParamSet),
    AWB_ROW(CmdMixLightingXLocSet, c::kMixLightingXLocSet),
    AWB_ROW(CmdMixLightingCCMSet, c::kMixLightingCCMSet),
    AWB_ROW(CmdTileStatsYThresholdSet, c::kTileStatsYThresholdSet),
    AWB_ROW(CmdRatioSpace2ndGainThresholdSet, c::kRatioSpace2ndGainThresholdSet),
    AWB_ROW(CmdHistogramTrimFilterVSet, c::kHistogramTrimFilterVSet),
    AWB_ROW(CmdHistogramTrimFilterHSet, c::kHistogramTrimFilterHSet),
    AWB_ROW(CmdHistogramTrimScaleProfileSet, c::kHistogramTrimScaleProfileSet),
    AWB_ROW(CmdSensorClockFreqSet, c::kSensorClockFreqSet),
    AWB_ROW(CmdCCMLuxClipSet, c::kCCMLuxClipSet),
    AWB_ROW(CmdCCMDesatThresholdSet, c::kCCMDesatThresholdSet),
    AWB_ROW(CmdPFMixThresholdSet, c::kPFMixThresholdSet),
    AWB_ROW(CmdFDAWBEnableSet, c::kFDAWBEnableSet),
    AWB_ROW(CmdSkinToWhiteLutSet, c::kSkinToWhiteLutSet),
    AWB_ROW(CmdCalibrationMatrixGet, c::kCalibrationMatrixGet),
    AWB_ROW(CmdLowLightWPBlendingSet, c::kLowLightWPBlendingSet),
    AWB_ROW(CmdUnlockWPEnableSet, c::kUnlockWPEnableSet),
    AWB_ROW(CmdFlashProjectionConfigSet, c::kFlashProjectionConfigSet),
    AWB_ROW(CmdRgbColorspaceSet, c::kRgbColorspaceSet),
    AWB_ROW(CmdRgbColorspaceGet, c::kRgbColorspaceGet),
    AWB_ROW(CmdSlaveCameraColorMatchingModelSet, c::kSlaveCameraColorMatchingModelSet),
    AWB_ROW(CmdSlaveCameraListColorMatchingModelSet, c::kSlaveCameraListColorMatchingModelSet),
    AWB_ROW(CmdPointerAccepted, c::kSlaveCameraColorConfigSet),
    AWB_ROW(CmdSensorCalBiasChannelSet, c::kSensorCalBiasChannelSet),
    AWB_ROW(CmdFlickerDetectionResultSet, c::kFlickerDetectionResultSet),
    AWB_ROW(CmdSetFileVersionUpdate, c::kSetFileVersionUpdate),
    AWB_ROW(CmdSpatialCCMEnableSet, c::kSpatialCCMEnableSet),
    AWB_ROW(CmdFlickerAWBEnableSet, c::kFlickerAWBEnableSet),
    AWB_ROW(CmdSnowSceneProjectionPointSet, c::kSnowSceneProjectionPointSet),
    AWB_ROW(CmdMultiSensorColorCalAbsSet, c::kMultiSensorColorCalAbsSet),
    AWB_ROW(CmdStableGet, c::kStableGet),
    AWB_ROW(CmdSensorCalIdealChannelSet, c::kSensorCalIdealChannelSet),
    AWB_ROW(CmdCCMStrengthTuningTableSet, c::kCCMStrengthTuningTableSet),
    AWB_ROW(CmdCCMDesatForSkinEnableSet, c::kCCMDesatForSkinEnableSet),
}};

#undef AWB_ROW

// Looks in the same table that CmdRun dispatches from, so one row makes a command both known and
// runnable.
bool CAWBTovra::CmdFind(unsigned long id, uint32_t* paramBytes) const {
    return CmdFindIn(kCommands, id, paramBytes);
}

unsigned long CAWBTovra::CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                                void* params) {
    return kCommands.Dispatch(*this, id, bytes, capacity, params);
}

// Lists the commands whose record holds addresses that the handler reads through. Commands that
// copy their data into the record are not here, nor are the two served by CmdPointerAccepted,
// which ignores its address. A new command that reads through a pointer must be added.
bool CAWBTovra::CmdReadsCallerMemory(unsigned long id) const {
    for (const auto& command :
         {c::kHistogramWeightSet.id, c::kProjectionPointSet.id, c::kDaylightProjectionPointSet.id,
          c::kHistogramXToCCTLutSet.id, c::kCCM2DCoefficientSet.id, c::kPostTintParamSet.id,
          c::kSkinToWhiteLutSet.id, c::kSnowSceneProjectionPointSet.id,
          c::kFlashProjectionConfigSet.id, c::kSlaveCameraColorMatchingModelSet.id,
          c::kSlaveCameraListColorMatchingModelSet.id})
        if (id == static_cast<unsigned long>(command))
            return true;
    return false;
}

// Resets the engine only. The channel's session, preflash counts and colour configuration stay.
int CAWBTovra::CmdReset(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->MinimalReset();
    return 0;
}

// Sets both suspended states: the engine's, and the output record's, which Process copies into
// each result.
int CAWBTovra::CmdUpdateSuspend(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->Suspend(true);
    Out(cmd.args.channel).suspended = true;
    return 0;
}

int CAWBTovra::CmdUpdateResume(const Cmd<sNoFields>& cmd) {
    Engine(cmd.args.channel)->Suspend(false);
    Out(cmd.args.channel).suspended = false;
    return 0;
}

int CAWBTovra::CmdPropertyWrite(const Cmd<sAMFPropertyFields>& cmd) {
    Engine(cmd.args.channel)->PropertyWrite(cmd.p.property, cmd.p.value);
    return 0;
}

int CAWBTovra::CmdPropertyRead(const Cmd<sAMFPropertyFields>& cmd, Cmd<sAMFPropertyFields>* reply) {
    // Copies the request first so that the reply names the property; the engine then writes the
    // value over it.
    reply->p = cmd.p;
    Engine(cmd.args.channel)->PropertyRead(cmd.p.property, &reply->p.value);
    return 0;
}

int CAWBTovra::CmdManualCCTSet(const Cmd<sCAWBManualCCT>& cmd) {
    Engine(cmd.args.channel)->SetManualCCT(cmd.p.cct, cmd.p.tag);
    return 0;
}

int CAWBTovra::CmdCurrentCCTGet(const Cmd<sNoFields>& cmd, Cmd<sAWBU32>* reply) {
    reply->p.value = Engine(cmd.args.channel)->Cct();
    return 0;
}

// The range is the same for every channel, so the channel is not looked at.
int CAWBTovra::CmdManualCCTRangeGet(const Cmd<sNoFields>&, Cmd<sAWBU32Pair>* reply) {
    CAWBAFE::GetManualCCTRange(&reply->p.first, &reply->p.second);
    return 0;
}

// The command's fields are wider than the engine's arguments, so only the low 16 bits of each gain
// count.
int CAWBTovra::CmdManualWBGainSet(const Cmd<sCAWBManualWBGain>& cmd) {
    Engine(cmd.args.channel)
        ->SetManualWBGain(static_cast<uint16_t>(cmd.p.r), static_cast<uint16_t>(cmd.p.g),
                          static_cast<uint16_t>(cmd.p.b), cmd.p.tag);
    return 0;
}

int CAWBTovra::CmdManualColorCalGainSet(const Cmd<sCAWBManualColorCalGain>& cmd) {
    Engine(cmd.args.channel)
        ->SetManualColorCalGain(static_cast<uint16_t>(cmd.p.r), static_cast<uint16_t>(cmd.p.b));
    return 0;
}

// Only stores the lengths. Process compares the first one with the frames still to go.
int CAWBTovra::CmdPreflashRunCntSet(const Cmd<sAWBPreflashCounts>& cmd) {
    Ch(cmd.args.channel).preflash1Frames = cmd.p.preflash1;
    Ch(cmd.args.channel).preflash2Frames = cmd.p.preflash2;
    return 0;
}

int CAWBTovra::CmdGainsUnderFlashSet(const Cmd<sBTRGB16>& cmd) {
    Ch(cmd.args.channel).gainsUnderFlash = cmd.p;
    return 0;
}

// Answers success and does nothing, so that the reserved command is not reported as unknown.
int CAWBTovra::CmdAccepted(const Cmd<sNoFields>&) {
    return 0;
}

int CAWBTovra::CmdFlashProjectionConfigSet(
    const Cmd<sAWBEntryFields<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>>& cmd) {
    if (!cmd.p.entry)
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetFlashProjectionConfig(cmd.p.entry);
    return 0;
}

int CAWBTovra::CmdSlaveCameraColorMatchingModelSet(
    const Cmd<sAWBEntryFields<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>>& cmd) {
    // The count is checked against the number of camera places in the entry before the engine gets
    // to see it.
    if (!cmd.p.entry || cmd.p.entry->count > kAWBColorMatchingCameras)
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetSlaveCameraColorMatchingModel(cmd.p.entry);
    return 0;
}

// The list is judged by the engine, and its refusal becomes the command's status.
int CAWBTovra::CmdSlaveCameraListColorMatchingModelSet(
    const Cmd<sAWBListFields<sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry>>& cmd) {
    return Engine(cmd.args.channel)
                   ->SetSlaveCameraListColorMatchingModel(cmd.p.count, cmd.p.entries)
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdFlickerDetectionResultSet(const Cmd<sAWBFlickerResultFields>& cmd) {
    Engine(cmd.args.channel)
        ->SetFlickerDetectionResult(static_cast<eAWBFlickerDetectionStatus>(cmd.p.status),
                                    cmd.p.frequency, cmd.p.amplitude, cmd.p.b, cmd.p.c, cmd.p.d);
    return 0;
}

// Serves two commands whose pointer is accepted but not used.
int CAWBTovra::CmdPointerAccepted(const Cmd<sAWBPointerFields>&) {
    return 0;
}

int CAWBTovra::CmdBracketingParamsSet(const Cmd<sAWBBracketingParams>& cmd) {
    const uint64_t ch = cmd.args.channel;
    // A running bracket is not replaced, and one without frames is refused.
    if (MachineState(ch) == kAWBStateBracketing || cmd.p.frames == 0)
        return kAlgoCmdRefused;
    // Stored before the event is posted, so that the state machine finds the new parameters.
    Ch(ch).bracketing = cmd.p;
    EventPost(ch, kAWBEventBracketingStart);
    return 0;
}

int CAWBTovra::CmdManual2ndGainSet(const Cmd<sCAWBManual2ndGain>& cmd) {
    const uint32_t g[3] = {cmd.p.r, cmd.p.g, cmd.p.b};
    Engine(cmd.args.channel)->SetManual2ndGain(cmd.p.enable != 0, g);
    return 0;
}

int CAWBTovra::CmdCurrent2ndGainGet(const Cmd<sNoFields>& cmd, Cmd<sAWBRgb32>* reply) {
    Engine(cmd.args.channel)->Get2ndGain(&reply->p.r, &reply->p.g, &reply->p.b);
    return 0;
}

// Sets a flag in the channel's record and leaves the engine alone. A restart of the channel clears
// it.
int CAWBTovra::CmdHRUpdateSuspend(const Cmd<sNoFields>& cmd) {
    Ch(cmd.args.channel).hrSuspended = true;
    return 0;
}

int CAWBTovra::CmdHRUpdateResume(const Cmd<sNoFields>& cmd) {
    Ch(cmd.args.channel).hrSuspended = false;
    return 0;
}

// Applies to the whole filter, not just the channel it was sent to: position n of the list is the
// session of channel n. Channels that the sender did not list lose their session.
int CAWBTovra::CmdMultiCamSessionSet(const Cmd<sAWBSessionFields>& cmd) {
    for (uint64_t ch = 0; ch < channels && ch < sizeof(cmd.p.sessions); ch++)
        if (ChannelInMF(ch))
            Ch(ch).session = cmd.p.sessions[ch];
    return 0;
}

int CAWBTovra::CmdSensorCalBiasSet(const Cmd<sAWBU16Quad>& cmd) {
    const auto& v = cmd.p.v;
    Engine(cmd.args.channel)->SensorCalBiasSet(v[0], v[1], v[2], v[3]);
    // The copy in the colour configuration is what another camera's engine sees when this channel
    // is its slave. It must match what the own engine was given.
    std::memcpy(Ch(cmd.args.channel).colour.calibrationBias, v, sizeof(v));
    return 0;
}

int CAWBTovra::CmdSchemeSet(const Cmd<sAWBU32>& cmd) {
    // Checked as a plain number, before the cast, so that a value outside the enumeration does not
    // reach the engine.
    if (cmd.p.value < static_cast<uint32_t>(eAWBScheme::Auto) ||
        cmd.p.value > static_cast<uint32_t>(eAWBScheme::Manual))
        return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetScheme(static_cast<eAWBScheme>(cmd.p.value));
    return 0;
}

int CAWBTovra::CmdSchemeGet(const Cmd<sNoFields>& cmd, Cmd<sAWBU32>* reply) {
    eAWBScheme scheme = eAWBScheme::Auto;
    Engine(cmd.args.channel)->GetScheme(&scheme);
    reply->p.value = static_cast<uint32_t>(scheme);
    return 0;
}

int CAWBTovra::CmdHistogramWeightSet(const Cmd<sAWBHistogramWeightFields>& cmd) {
    return Engine(cmd.args.channel)->SetHistogramWeight(cmd.p.count, cmd.p.entries)
               ? 0
               : kAlgoCmdRefused;
}

// Updates the engine and the slave colour block together, so that matching works with the same
// conversion as the channel itself.
int CAWBTovra::CmdCSCConfigUpdate(const Cmd<sFEStatCSCConfig>& cmd) {
    Engine(cmd.args.channel)->UpdateCSCConfig(&cmd.p);
    SensorConfigAWBParams& k = Ch(cmd.args.channel).colour;
    // The slave's colour block keeps the record's first words as they are.
    std::memcpy(k.block.colorConfig.csc, &cmd.p, sizeof(k.block.colorConfig.csc));
    k.block.colorConfig.offset[0] = cmd.p.offsetX;
    k.block.colorConfig.offset[1] = cmd.p.offsetY;
    return 0;
}

// Accepted without effect.
int CAWBTovra::CmdCSC2ConfigUpdate(const Cmd<sAWBCSC2Config>&) {
    return 0;
}

int CAWBTovra::CmdColorHistConfigUpdate(const Cmd<sFEStatColorHistConfig>& cmd) {
    Engine(cmd.args.channel)->UpdateColorHistConfig(&cmd.p);
    SensorConfigAWBParams& k = Ch(cmd.args.channel).colour;
    k.block.colorConfig.scale[0] = cmd.p.scaleX;
    k.block.colorConfig.scale[1] = cmd.p.scaleY;
    return 0;
}

int CAWBTovra::CmdProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& cmd) {
    // The engine decides first. The colour block is changed only if it accepts, so a refused
    // command leaves the block as it was.
    if (!cmd.p.entries || !Engine(cmd.args.channel)->SetProjectionPoint(cmd.p.count, cmd.p.entries))
        return kAlgoCmdRefused;
    SensorConfigAWBParams& k = Ch(cmd.args.channel).colour;
    // Thirty points are six lux nodes of five polygon points each; any more are not copied.
    const uint32_t n = cmd.p.count < 30 ? cmd.p.count : 30;
    std::memcpy(k.block.projectionPoints, cmd.p.entries, n * sizeof(sAWBPoint));
    return 0;
}

// Goes to the engine only; no copy is kept in the slave colour block.
int CAWBTovra::CmdDaylightProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& cmd) {
    return cmd.p.entries &&
                   Engine(cmd.args.channel)->SetDaylightProjectionPoint(cmd.p.count, cmd.p.entries)
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdHistogramXToCCTLutSet(const Cmd<sAWBListFields<sAWBCctEntry>>& cmd) {
    if (!cmd.p.entries ||
        !Engine(cmd.args.channel)->SetHistogramXToCCTLut(cmd.p.count, cmd.p.entries))
        return kAlgoCmdRefused;
    SensorConfigAWBParams& k = Ch(cmd.args.channel).colour;
    std::memcpy(k.block.xToCct, cmd.p.entries, cmd.p.count * sizeof(sAWBCctEntry));
    return 0;
}

int CAWBTovra::CmdCCM2DCoefficientSet(const Cmd<sAWBCCM2DFields>& cmd) {
    // All six sets are checked before the first is used, so a refused command changes nothing.
    for (const int16_t* set : cmd.p.sets)
        if (!set)
            return kAlgoCmdRefused;
    Engine(cmd.args.channel)->SetCCM2DCoefficient(cmd.p.sets);
    SensorConfigAWBParams& k = Ch(cmd.args.channel).colour;
    for (size_t i = 0; i < 6; i++)
        std::memcpy(k.block.ccm2D[i], cmd.p.sets[i], sizeof(k.block.ccm2D[i]));
    return 0;
}

int CAWBTovra::CmdPreCCMGainGet(const Cmd<sNoFields>& cmd, Cmd<sAWBRgb32>* reply) {
    Engine(cmd.args.channel)->GetPreCCMGain(&reply->p.r, &reply->p.g, &reply->p.b);
    return 0;
}

int CAWBTovra::CmdCCMGet(const Cmd<sNoFields>& cmd, Cmd<sAWBCCM>* reply) {
    Engine(cmd.args.channel)->GetCCM(reply->p.m);
    return 0;
}

int CAWBTovra::CmdCalibrationMatrixGet(const Cmd<sNoFields>& cmd,
                                       Cmd<sAWBCalibrationMatrices>* reply) {
    Engine(cmd.args.channel)
        ->GetCalibrationMatrix(&reply->p.cct1, &reply->p.cct2, reply->p.m1, reply->p.m2);
    return 0;
}

int CAWBTovra::CmdTemporalCoherenceFilterSet(const Cmd<sAWBU8>& cmd) {
    Engine(cmd.args.channel)->SetTemporalCoherenceFilter(cmd.p.value != 0);
    return 0;
}

int CAWBTovra::CmdPostTintParamSet(const Cmd<sAWBListFields<sAWBPostTintEntry>>& cmd) {
    return Engine(cmd.args.channel)->SetPostTintParam(cmd.p.count, cmd.p.entries) ? 0
                                                                                  : kAlgoCmdRefused;
}

int CAWBTovra::CmdMixLightingXLocSet(const Cmd<sAWBU16Triple>& cmd) {
    Engine(cmd.args.channel)->SetMixLightingXLoc(cmd.p.v);
    return 0;
}

int CAWBTovra::CmdMixLightingCCMSet(const Cmd<sAWBMixCCM>& cmd) {
    Engine(cmd.args.channel)->SetMixLightingCCM(cmd.p.m);
    return 0;
}

int CAWBTovra::CmdTileStatsYThresholdSet(const Cmd<sAWBU16Pair>& cmd) {
    const uint16_t t[2] = {cmd.p.first, cmd.p.second};
    Engine(cmd.args.channel)->SetTileStatsYThreshold(t);
    return 0;
}

int CAWBTovra::CmdRatioSpace2ndGainThresholdSet(const Cmd<sAWBU16Pair>& cmd) {
    const uint16_t t[2] = {cmd.p.first, cmd.p.second};
    Engine(cmd.args.channel)->SetRatioSpace2ndGainThreshold(t);
    return 0;
}

int CAWBTovra::CmdHistogramTrimFilterVSet(const Cmd<sAWBTrimFilterV>& cmd) {
    Engine(cmd.args.channel)->SetHistogramTrimFilterV(cmd.p.v);
    return 0;
}

int CAWBTovra::CmdHistogramTrimFilterHSet(const Cmd<sAWBU16Triple>& cmd) {
    Engine(cmd.args.channel)->SetHistogramTrimFilterH(cmd.p.v);
    return 0;
}

int CAWBTovra::CmdHistogramTrimScaleProfileSet(const Cmd<sAWBTrimScale>& cmd) {
    Engine(cmd.args.channel)->SetHistogramTrimScaleProfile(cmd.p.v);
    return 0;
}

int CAWBTovra::CmdSensorClockFreqSet(const Cmd<sAWBU32>& cmd) {
    Engine(cmd.args.channel)->SetSensorClockFreq(cmd.p.value);
    return 0;
}

// The limit is also kept in the colour block, for use when this channel is matched as a slave.
int CAWBTovra::CmdCCMLuxClipSet(const Cmd<sAWBU16>& cmd) {
    Engine(cmd.args.channel)->SetCCMLuxClip(cmd.p.value);
    Ch(cmd.args.channel).colour.block.ccmLuxClip = cmd.p.value;
    return 0;
}

int CAWBTovra::CmdCCMDesatThresholdSet(const Cmd<sAWBU16Triple>& cmd) {
    Engine(cmd.args.channel)->SetCCMDesatThreshold(cmd.p.v[0], cmd.p.v[1], cmd.p.v[2]);
    return 0;
}

int CAWBTovra::CmdPFMixThresholdSet(const Cmd<sAWBU16Pair>& cmd) {
    Engine(cmd.args.channel)->SetPFMixThreshold(cmd.p.first, cmd.p.second);
    return 0;
}

int CAWBTovra::CmdFDAWBEnableSet(const Cmd<sAWBU8>& cmd) {
    Engine(cmd.args.channel)->SetFDAWBEnable(cmd.p.value != 0);
    return 0;
}

// The table travels as plain bytes and gets its entry type only here. The count is passed on
// unchanged.
int CAWBTovra::CmdSkinToWhiteLutSet(const Cmd<sAWBListFields<uint8_t>>& cmd) {
    return Engine(cmd.args.channel)
                   ->SetSkinToWhiteLut(
                       cmd.p.count, reinterpret_cast<const sCIspCmdTovraChAWBSkinToWhiteLUTEntry*>(
                                        cmd.p.entries))
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdLowLightWPBlendingSet(const Cmd<sAWBCurveFields>& cmd) {
    return Engine(cmd.args.channel)->SetLowLightWPBlending(cmd.p.n, cmd.p.x, cmd.p.y)
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdUnlockWPEnableSet(const Cmd<sAWBU8>& cmd) {
    Engine(cmd.args.channel)->SetUnlockWPEnable(cmd.p.value != 0);
    return 0;
}

// The number is cast unchecked, and the engine decides whether it accepts the colour space.
int CAWBTovra::CmdRgbColorspaceSet(const Cmd<sAWBU32>& cmd) {
    return Engine(cmd.args.channel)->SetRgbColorspace(static_cast<eAWBColorspace>(cmd.p.value))
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdRgbColorspaceGet(const Cmd<sNoFields>& cmd, Cmd<sAWBU32>* reply) {
    eAWBColorspace space = eAWBColorspace::Srgb;
    Engine(cmd.args.channel)->GetRgbColorspace(&space);
    reply->p.value = static_cast<uint32_t>(space);
    return 0;
}

// Tells every served channel's engine about the calibration of the command's channel, unlike
// CmdSensorCalBiasSet, which sets only that channel's engine. The first refusal ends the loop, and
// engines already reached keep the new values.
int CAWBTovra::CmdSensorCalBiasChannelSet(const Cmd<sAWBU16Quad>& cmd) {
    const auto& v = cmd.p.v;
    for (uint64_t ch = 0; ch < channels; ch++)
        if (ChannelInMF(ch) &&
            !Engine(ch)->SensorCalBiasChannelSet(cmd.args.channel, v[0], v[1], v[2], v[3]))
            return kAlgoCmdRefused;
    return 0;
}

// The version goes into the channel's own record and to every engine, together with the number of
// the channel it belongs to.
int CAWBTovra::CmdSetFileVersionUpdate(const Cmd<sAWBU32Pair>& cmd) {
    Ch(cmd.args.channel).colour.fileVersion[0] = cmd.p.first;
    Ch(cmd.args.channel).colour.fileVersion[1] = cmd.p.second;
    for (uint64_t ch = 0; ch < channels; ch++)
        if (ChannelInMF(ch))
            Engine(ch)->SetFileVersionUpdate(cmd.args.channel, cmd.p.first, cmd.p.second);
    return 0;
}

int CAWBTovra::CmdSpatialCCMEnableSet(const Cmd<sAWBU8>& cmd) {
    Engine(cmd.args.channel)->SetSpatialCCMEnable(cmd.p.value != 0);
    return 0;
}

int CAWBTovra::CmdFlickerAWBEnableSet(const Cmd<sAWBU8>& cmd) {
    Engine(cmd.args.channel)->SetFlickerAWBEnable(cmd.p.value != 0);
    return 0;
}

int CAWBTovra::CmdSnowSceneProjectionPointSet(const Cmd<sAWBListFields<sAWBPoint>>& cmd) {
    return Engine(cmd.args.channel)->SetSnowSceneProjectionPoint(cmd.p.count, cmd.p.entries)
               ? 0
               : kAlgoCmdRefused;
}

// Only the channel's own engine is told, but with the channel number, and the values are kept for
// slave matching.
int CAWBTovra::CmdMultiSensorColorCalAbsSet(const Cmd<sAWBU16Quad>& cmd) {
    Engine(cmd.args.channel)->MultiSensorColorCalAbsSet(cmd.args.channel, cmd.p.v);
    std::memcpy(Ch(cmd.args.channel).colour.absoluteCalibration, cmd.p.v, sizeof(cmd.p.v));
    return 0;
}

int CAWBTovra::CmdStableGet(const Cmd<sNoFields>& cmd, Cmd<sAWBU8>* reply) {
    bool stable = false;
    Engine(cmd.args.channel)->GetStability(stable);
    reply->p.value = stable;
    return 0;
}

// Unlike the absolute calibration, the ideal one goes to the engines of all served channels.
int CAWBTovra::CmdSensorCalIdealChannelSet(const Cmd<sAWBU16Quad>& cmd) {
    std::memcpy(Ch(cmd.args.channel).colour.idealCalibration, cmd.p.v, sizeof(cmd.p.v));
    for (uint64_t ch = 0; ch < channels; ch++)
        if (ChannelInMF(ch))
            Engine(ch)->SensorCalIdealChannelSet(cmd.args.channel, cmd.p.v);
    return 0;
}

int CAWBTovra::CmdCCMStrengthTuningTableSet(const Cmd<sAWBCurveFields>& cmd) {
    return Engine(cmd.args.channel)->SetCCMStrengthTuningTable(cmd.p.n, cmd.p.x, cmd.p.y)
               ? 0
               : kAlgoCmdRefused;
}

int CAWBTovra::CmdCCMDesatForSkinEnableSet(const Cmd<sAWBSkinDesatFields>& cmd) {
    Engine(cmd.args.channel)->SetCCMDesatForSkinEnable(cmd.p.on != 0, cmd.p.strength);
    return 0;
}

// Posters.

int CAWBTovra::SensorCalBiasSet(uint64_t channel, uint16_t rLow, uint16_t bLow, uint16_t rHigh,
                                uint16_t bHigh) {
    return Post(channel, awb_cmd::kSensorCalBiasSet, sAWBU16Quad{{rLow, bLow, rHigh, bHigh}}, true);
}

int CAWBTovra::SchemeSet(uint64_t channel, eAWBScheme scheme) {
    return Post(channel, awb_cmd::kSchemeSet, sAWBU32{static_cast<uint32_t>(scheme)}, true);
}

int CAWBTovra::HistogramWeightSet(uint64_t channel, uint8_t count,
                                  const sAWBHistogramWeight* entries) {
    if (!entries)
        return kfx::kCmdBadSize;
    // Only the address of the entries travels, so they must stay in place until the handler has
    // read them. The call waits for that.
    return Post(channel, awb_cmd::kHistogramWeightSet, sAWBHistogramWeightFields{count, entries},
                true);
}

int CAWBTovra::CSCConfigUpdate(uint64_t channel, const sFEStatCSCConfig* config) {
    if (!config)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kCSCConfigUpdate, *config, true);
}

// Null is allowed here and sends a configuration of zeros.
int CAWBTovra::CSC2ConfigUpdate(uint64_t channel, const void* config) {
    return Post(channel, awb_cmd::kCSC2ConfigUpdate, CSC2Of(config), true);
}

int CAWBTovra::ColorHistConfigUpdate(uint64_t channel, const sFEStatColorHistConfig* config) {
    if (!config)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kColorHistConfigUpdate, *config, true);
}

int CAWBTovra::ProjectionPointSet(uint64_t channel, uint32_t count, const sAWBPoint* points) {
    if (!points)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kProjectionPointSet, sAWBListFields<sAWBPoint>{count, points},
                true);
}

int CAWBTovra::DaylightProjectionPointSet(uint64_t channel, uint32_t count,
                                          const sAWBPoint* points) {
    if (!points)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kDaylightProjectionPointSet,
                sAWBListFields<sAWBPoint>{count, points}, true);
}

int CAWBTovra::HistogramXToCCTLutSet(uint64_t channel, uint32_t count,
                                     const sAWBCctEntry* entries) {
    if (!entries)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kHistogramXToCCTLutSet,
                sAWBListFields<sAWBCctEntry>{count, entries}, true);
}

int CAWBTovra::CCM2DCoefficientSet(uint64_t channel, const int16_t* a, const int16_t* b,
                                   const int16_t* c, const int16_t* d, const int16_t* e,
                                   const int16_t* f) {
    // The handler needs the full group of six, so one missing set refuses the call before anything
    // is posted.
    if (!a || !b || !c || !d || !e || !f)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kCCM2DCoefficientSet, sAWBCCM2DFields{{a, b, c, d, e, f}}, true);
}

int CAWBTovra::TemporalCoherenceFilterSet(uint64_t channel, bool on) {
    return Post(channel, awb_cmd::kTemporalCoherenceFilterSet, sAWBU8{on}, true);
}

int CAWBTovra::PostTintParamSet(uint64_t channel, uint32_t count,
                                const sAWBPostTintEntry* entries) {
    if (!entries)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kPostTintParamSet,
                sAWBListFields<sAWBPostTintEntry>{count, entries}, true);
}

int CAWBTovra::MixLightingXLocSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c) {
    return Post(channel, awb_cmd::kMixLightingXLocSet, sAWBU16Triple{{a, b, c}}, true);
}

int CAWBTovra::MixLightingCCMSet(uint64_t channel, const int16_t* ccm) {
    if (!ccm)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kMixLightingCCMSet, MixCCMOf(ccm), true);
}

int CAWBTovra::TileStatsYThresholdSet(uint64_t channel, uint16_t low, uint16_t high) {
    return Post(channel, awb_cmd::kTileStatsYThresholdSet, sAWBU16Pair{low, high}, true);
}

int CAWBTovra::RatioSpace2ndGainThresholdSet(uint64_t channel, uint16_t low, uint16_t high) {
    return Post(channel, awb_cmd::kRatioSpace2ndGainThresholdSet, sAWBU16Pair{low, high}, true);
}

int CAWBTovra::HistogramTrimFilterVSet(uint64_t channel, const uint16_t* v) {
    if (!v)
        return kfx::kCmdBadSize;
    // Copies a fixed number of values whatever the caller has, so the array must be as long as the
    // command's field.
    return Post(channel, awb_cmd::kHistogramTrimFilterVSet, TrimVOf(v), true);
}

int CAWBTovra::HistogramTrimFilterHSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c) {
    return Post(channel, awb_cmd::kHistogramTrimFilterHSet, sAWBU16Triple{{a, b, c}}, true);
}

int CAWBTovra::HistogramTrimScaleProfileSet(uint64_t channel, const uint16_t* profile) {
    if (!profile)
        return kfx::kCmdBadSize;
    // Here too the length is fixed by the command and not given by the caller.
    return Post(channel, awb_cmd::kHistogramTrimScaleProfileSet, TrimScaleOf(profile), true);
}

int CAWBTovra::SensorClockFreqSet(uint64_t channel, uint32_t clock) {
    return Post(channel, awb_cmd::kSensorClockFreqSet, sAWBU32{clock}, true);
}

int CAWBTovra::CCMLuxClipSet(uint64_t channel, uint16_t lux) {
    return Post(channel, awb_cmd::kCCMLuxClipSet, sAWBU16{lux}, true);
}

int CAWBTovra::CCMDesatThresholdSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c) {
    return Post(channel, awb_cmd::kCCMDesatThresholdSet, sAWBU16Triple{{a, b, c}}, true);
}

int CAWBTovra::PFMixThresholdSet(uint64_t channel, uint16_t a, uint16_t b) {
    return Post(channel, awb_cmd::kPFMixThresholdSet, sAWBU16Pair{a, b}, true);
}

int CAWBTovra::FDAWBEnableSet(uint64_t channel, bool on) {
    return Post(channel, awb_cmd::kFDAWBEnableSet, sAWBU8{on}, true);
}

int CAWBTovra::SkinToWhiteLutSet(uint64_t channel, uint32_t count, const uint8_t* lut) {
    if (!lut)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kSkinToWhiteLutSet, sAWBListFields<uint8_t>{count, lut}, true);
}

int CAWBTovra::LowLightWPBlendingSet(uint64_t channel, uint32_t n, const uint32_t* x,
                                     const uint32_t* y) {
    // The record has room for eight points, and CurveOf does not report any it leaves out. An
    // empty curve with n of 0 passes this test.
    if (!x || !y || n > 8)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kLowLightWPBlendingSet, CurveOf(n, x, y), true);
}

int CAWBTovra::UnlockWPEnableSet(uint64_t channel, bool on) {
    return Post(channel, awb_cmd::kUnlockWPEnableSet, sAWBU8{on}, true);
}

int CAWBTovra::RgbColorspaceSet(uint64_t channel, eAWBColorspace space) {
    return Post(channel, awb_cmd::kRgbColorspaceSet, sAWBU32{static_cast<uint32_t>(space)}, true);
}

int CAWBTovra::FlashProjectionConfigSet(
    uint64_t channel, const sCIspCmdTovraChAWBFlashProjectionConfigSetEntry* entry) {
    if (!entry)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kFlashProjectionConfigSet,
                sAWBEntryFields<sCIspCmdTovraChAWBFlashProjectionConfigSetEntry>{entry}, true);
}

int CAWBTovra::SlaveCameraColorMatchingModelSet(
    uint64_t channel, const sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry* entry) {
    if (!entry)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kSlaveCameraColorMatchingModelSet,
                sAWBEntryFields<sCIspCmdTovraChAWBSlaveCameraColorMatchingModelSetEntry>{entry},
                true);
}

int CAWBTovra::SlaveCameraListColorMatchingModelSet(
    uint64_t channel, uint32_t count,
    const sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry* entries) {
    // An empty list may come without an address; a count without entries is refused.
    if (!entries && count != 0)
        return kfx::kCmdBadSize;
    return Post(
        channel, awb_cmd::kSlaveCameraListColorMatchingModelSet,
        sAWBListFields<sCIspCmdTovraChAWBSlaveCameraListColorMatchingModelSetEntry>{count, entries},
        true);
}

int CAWBTovra::FlickerDetectionResultSet(uint64_t channel, eAWBFlickerDetectionStatus status,
                                         const int32_t* pair, int32_t a, uint32_t b, uint32_t c,
                                         uint32_t d) {
    // Two values are read through the pointer here and sent by value, so it must lead to at least
    // two.
    if (!pair)
        return kfx::kCmdBadSize;
    return Post(
        channel, awb_cmd::kFlickerDetectionResultSet,
        sAWBFlickerResultFields{static_cast<uint32_t>(status), {pair[0], pair[1]}, a, b, c, d},
        true);
}

// The address may be null, since the handler does not use it.
int CAWBTovra::SlaveCameraColorConfigSet(uint64_t channel, const void* entry) {
    return Post(channel, awb_cmd::kSlaveCameraColorConfigSet, sAWBPointerFields{entry}, true);
}

int CAWBTovra::SensorCalBiasChannelSet(uint64_t channel, uint16_t rLow, uint16_t bLow,
                                       uint16_t rHigh, uint16_t bHigh) {
    return Post(channel, awb_cmd::kSensorCalBiasChannelSet, sAWBU16Quad{{rLow, bLow, rHigh, bHigh}},
                true);
}

int CAWBTovra::SetFileVersionUpdate(uint64_t channel, uint32_t a, uint32_t b) {
    return Post(channel, awb_cmd::kSetFileVersionUpdate, sAWBU32Pair{a, b}, true);
}

int CAWBTovra::SpatialCCMEnableSet(uint64_t channel, bool on) {
    return Post(channel, awb_cmd::kSpatialCCMEnableSet, sAWBU8{on}, true);
}

int CAWBTovra::FlickerAWBEnableSet(uint64_t channel, bool on) {
    return Post(channel, awb_cmd::kFlickerAWBEnableSet, sAWBU8{on}, true);
}

int CAWBTovra::SnowSceneProjectionPointSet(uint64_t channel, uint32_t count,
                                           const sAWBPoint* points) {
    if (!points)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kSnowSceneProjectionPointSet,
                sAWBListFields<sAWBPoint>{count, points}, true);
}

int CAWBTovra::MultiSensorColorCalAbsSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c,
                                         uint16_t d) {
    return Post(channel, awb_cmd::kMultiSensorColorCalAbsSet, sAWBU16Quad{{a, b, c, d}}, true);
}

int CAWBTovra::SensorCalIdealChannelSet(uint64_t channel, uint16_t a, uint16_t b, uint16_t c,
                                        uint16_t d) {
    return Post(channel, awb_cmd::kSensorCalIdealChannelSet, sAWBU16Quad{{a, b, c, d}}, true);
}

int CAWBTovra::CCMStrengthTuningTableSet(uint64_t channel, uint32_t n, const uint32_t* x,
                                         const uint32_t* y) {
    // The same limit of eight points as in LowLightWPBlendingSet, for the same record.
    if (!x || !y || n > 8)
        return kfx::kCmdBadSize;
    return Post(channel, awb_cmd::kCCMStrengthTuningTableSet, CurveOf(n, x, y), true);
}

int CAWBTovra::CCMDesatForSkinEnableSet(uint64_t channel, bool on, uint16_t strength) {
    return Post(channel, awb_cmd::kCCMDesatForSkinEnableSet, sAWBSkinDesatFields{on, strength},
                true);
}

int CAWBTovra::SchemeGet(uint64_t channel, eAWBScheme* scheme) {
    if (!scheme)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kSchemeGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kSchemeGet, sNoFields{}, &r);
    // A negative status means no valid reply, and the caller's variable keeps its old value.
    if (status >= 0) {
        *scheme = static_cast<eAWBScheme>(r.value);
    }
    return status;
}

int CAWBTovra::PreCCMGainGet(uint64_t channel, uint32_t* red, uint32_t* green, uint32_t* blue) {
    if (!red || !green || !blue)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kPreCCMGainGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kPreCCMGainGet, sNoFields{}, &r);
    if (status >= 0) {
        *red = r.r;
        *green = r.g;
        *blue = r.b;
    }
    return status;
}

int CAWBTovra::CCMGet(uint64_t channel, int32_t* ccm) {
    if (!ccm)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kCCMGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kCCMGet, sNoFields{}, &r);
    if (status >= 0) {
        // Copies the whole matrix of the reply, so the caller's array must be at least that large.
        std::memcpy(ccm, r.m, sizeof(r.m));
    }
    return status;
}

int CAWBTovra::CalibrationMatrixGet(uint64_t channel, sAWBCalibrationMatrices* matrices) {
    if (!matrices)
        return kfx::kCmdBadSize;
    // The reply is written straight into the caller's record, without the local copy the other
    // getters use.
    return Ask(channel, awb_cmd::kCalibrationMatrixGet, sNoFields{}, matrices);
}

int CAWBTovra::RgbColorspaceGet(uint64_t channel, eAWBColorspace* space) {
    if (!space)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kRgbColorspaceGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kRgbColorspaceGet, sNoFields{}, &r);
    if (status >= 0) {
        *space = static_cast<eAWBColorspace>(r.value);
    }
    return status;
}

// Asks the engine at the time of the call, and the answer is 0 or 1. It does not depend on the
// frame result's done field, which a preflash may also set by running out of frames.
int CAWBTovra::StableGet(uint64_t channel, uint8_t* stable) {
    if (!stable)
        return kfx::kCmdBadSize;
    decltype(awb_cmd::kStableGet)::ReplyType::FieldType r{};
    const int status = Ask(channel, awb_cmd::kStableGet, sNoFields{}, &r);
    if (status >= 0) {
        *stable = r.value;
    }
    return status;
}
