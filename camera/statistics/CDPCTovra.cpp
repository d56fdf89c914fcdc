/*
 * Turns the parameters that follow each frame's statistics into defect correction settings and
 * sends them on in a buffer from its own pool. The setters pack a record into a command frame with
 * Post, and CmdProcessor unpacks it into member state. BufferProcessor copies the frame's
 * parameters to m_frame and calls DpcBufferProcessor, which combines them with that state, so a
 * command shows in the settings computed after it. The base class works from stored tables, while
 * CDPCTovraBirch asks a noise callback and the sensor's tuning object. In both, the static defect
 * count must be set before the control word is built.
 */
#include "camera/statistics/CDPCTovra.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/common/util/sensor_model.h"
#include "camera/statistics/dpc_command_records.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

namespace {

// The payload as the sender filled it, the rest zero.
template <typename Record>
Record PayloadGet(const uint8_t* p, size_t bytes) {
    // A record larger than the parameter area would be cut short without notice, so it is refused
    // at compile time.
    static_assert(sizeof(Record) <= kCmdParamBytes);
    Record r{};
    // A sender with a shorter record is accepted: the fields it did not fill stay zero. Copying
    // the bytes also avoids any demand on the alignment of p.
    std::memcpy(&r, p, std::min(bytes, sizeof(Record)));
    return r;
}

// A reply written over the payload.
template <typename Record>
void ReplyPut(uint8_t* p, const Record& r) {
    static_assert(sizeof(Record) <= kCmdParamBytes);
    // Writes the whole record whatever length the sender gave, which is why handlers that reply
    // first read the full parameter area: fields they don't set go back as they came.
    std::memcpy(p, &r, sizeof(Record));
}

// The control word's corrections: bits 1 and 2 use the static defect list, bits 1 to 5 are the
// corrections that the disable property switches off.
constexpr uint32_t kControlWithDefects = 0x2157E;
// These two masks overlap: 0x6 lies inside 0x3E, so switching the corrections off also clears the
// static list bits.
constexpr uint32_t kControlStaticBits = 0x6;
constexpr uint32_t kControlDisableBits = 0x3E;

}  // namespace

// ---- Commands and settings ---------------------------------------------------------------------

CDPCTovra::CDPCTovra(const char* name, CObject* parent, int priority, uint32_t channel)
    : CFilter(name, parent, priority, 1, 1, 1), m_channel(channel) {
    KFX_ASSERT(channel < kChannels);
    // The latest object on a channel takes the slot. It is registered before Spawn, so the slot is
    // already filled when the task starts.
    instances[channel] = this;
    Spawn(kStackBytes, 0, nullptr);
}

// Each destructor of the hierarchy checks Task() for itself, because once a derived destructor has
// finished, virtual calls reach the base versions. The slot is cleared only if it still holds this
// object, so a later object on the same channel keeps its entry.
CDPCTovra::~CDPCTovra() {
    if (Task())
        CIOObject::TearDown();
    if (m_channel < kChannels && instances[m_channel] == this)
        instances[m_channel] = nullptr;
}

// With -1 as the last index, the index written to the settings, last plus one, would start at 0.
void CDPCTovra::Started() {
    m_firstFrame = true;
    m_lastFrameIndex = -1;
}

// Carries one command to CmdProcessor and back. A payload longer than the parameter area is cut to
// fit and the header is built from the cut length. The same area holds the reply, which is copied
// out even when the command failed, so callers must look at the result first. A non-zero result of
// Cmd takes precedence over the handler's status.
int CDPCTovra::Post(int32_t id, const void* payload, size_t bytes, void* reply, size_t replyBytes) {
    sCIOObjectCmd frame{};
    bytes = std::min(bytes, sizeof(frame.params));
    frame.header = NextHeader(bytes);
    frame.id = id;
    if (payload)
        std::memcpy(frame.params, payload, bytes);
    // The frame is on this stack, and table commands pass just an address, so the call has to wait
    // until the command is done.
    const int rc = Cmd(&frame, kfx::os::kWaitForever);
    if (reply)
        std::memcpy(reply, frame.params, std::min(replyBytes, sizeof(frame.params)));
    return rc != 0 ? rc : frame.status;
}

// The record holds the table's address, not its entries. The table must stay valid until this
// returns; the handler copies it into m_static, so the caller may reuse it afterwards. A count of
// 0 empties the stored list.
int CDPCTovra::StaticDefectsTableSet(const uint32_t* table, uint32_t count) {
    sDpcCmdTable p{};
    p.address = reinterpret_cast<uintptr_t>(table);
    p.count = count;
    return Post(kCmdStaticDefectsTableSet, &p, sizeof(p));
}

int CDPCTovra::LowLightLuxSet(uint16_t lux, bool flag) {
    sDpcCmdLowLightLux p{};
    p.lux = lux;
    p.flag = flag;
    return Post(kCmdLowLightLuxSet, &p, sizeof(p));
}

int CDPCTovra::CorrectionModeSet(uint8_t mode) {
    sDpcCmdCorrectionMode p{};
    p.mode = mode;
    return Post(kCmdCorrectionModeSet, &p, sizeof(p));
}

int CDPCTovra::PropertyWrite(uint32_t property, uint32_t value) {
    sDpcCmdProperty p{};
    p.property = property;
    p.value = value;
    return Post(kCmdPropertyWrite, &p, sizeof(p));
}

int CDPCTovra::PropertyRead(uint32_t property, uint32_t* value) {
    sDpcCmdProperty p{};
    p.property = property;
    const int rc = Post(kCmdPropertyRead, &p, sizeof(p), &p, sizeof(p));
    // The caller's value is written on success alone and keeps its old content on failure.
    if (rc == 0 && value)
        *value = p.value;
    return rc;
}

// Replaces the complete control word that SetConfiguration builds, though the disable property is
// still applied on top. The current generation's ControlWord does not read this override.
int CDPCTovra::CtrlValueOverride(uint32_t value, bool enable) {
    const sDpcCmdValueOverride p{.value = value, .enable = enable};
    return Post(kCmdCtrlValueOverride, &p, sizeof(p));
}

// The value is taken as the final count, without the factor of 16 that the knob's own setting
// gets. Sending enable as false brings back the knob's setting.
int CDPCTovra::MaxDynCountOverride(uint32_t value, bool enable) {
    const sDpcCmdValueOverride p{.value = value, .enable = enable};
    return Post(kCmdMaxDynCountOverride, &p, sizeof(p));
}

// Bit c of channels makes values[c] replace the computed threshold of channel c, so a mask of 0
// removes the override. The array is passed by reference to keep its length in the type, which
// makes sizeof cover all four values rather than a pointer.
int CDPCTovra::ThresholdOverride(int32_t id, const uint16_t (&values)[4], uint8_t channels) {
    sDpcCmdThresholdOverride p{};
    std::memcpy(p.values, values, sizeof values);
    p.channels = channels;
    return Post(id, &p, sizeof(p));
}

// Follows the same channel mask rule as ThresholdOverride, with byte values; the command id
// decides which of the three maxima is replaced.
int CDPCTovra::MaxOverride(int32_t id, const uint8_t (&values)[4], uint8_t channels) {
    sDpcCmdMaxOverride p{};
    std::memcpy(p.values, values, sizeof values);
    p.channels = channels;
    return Post(id, &p, sizeof(p));
}

int CDPCTovra::DynThreshold0Override(const uint16_t (&values)[4], uint8_t channels) {
    return ThresholdOverride(kCmdDynThreshold0Override, values, channels);
}
int CDPCTovra::DynThreshold1Override(const uint16_t (&values)[4], uint8_t channels) {
    return ThresholdOverride(kCmdDynThreshold1Override, values, channels);
}
int CDPCTovra::DespThreshold0Override(const uint16_t (&values)[4], uint8_t channels) {
    return ThresholdOverride(kCmdDespThreshold0Override, values, channels);
}
int CDPCTovra::DespThreshold1Override(const uint16_t (&values)[4], uint8_t channels) {
    return ThresholdOverride(kCmdDespThreshold1Override, values, channels);
}
int CDPCTovra::MaxCornerOverride(const uint8_t (&values)[4], uint8_t channels) {
    return MaxOverride(kCmdMaxCornerOverride, values, channels);
}
int CDPCTovra::MaxEdgeOverride(const uint8_t (&values)[4], uint8_t channels) {
    return MaxOverride(kCmdMaxEdgeOverride, values, channels);
}
int CDPCTovra::MaxCenterOverride(const uint8_t (&values)[4], uint8_t channels) {
    return MaxOverride(kCmdMaxCenterOverride, values, channels);
}

// Runs one command against the stored state and answers 0 or -1 as an unsigned value. A null
// parameter area and an unknown id both fail. Replies are written over the payload.
unsigned long CDPCTovra::CmdProcessor(unsigned long id, unsigned long bytes, unsigned long,
                                      void* params) {
    const auto fail = static_cast<unsigned long>(-1L);
    auto* p = static_cast<uint8_t*>(params);
    if (!p)
        return fail;
    // The frame's payload, as the sender filled it.
    const size_t n = std::min<size_t>(bytes, kCmdParamBytes);
    switch (static_cast<int32_t>(id)) {
    case kCmdCaptureInfoSet: {
        // The stored info is replaced as a whole: a short payload clears the part it does not
        // cover.
        const auto c = PayloadGet<sDpcCmdCaptureInfo>(p, n);
        std::memcpy(m_captureInfo, c.info, sizeof(m_captureInfo));
        return 0;
    }
    case kCmdCaptureInfoGet: {
        auto c = PayloadGet<sDpcCmdCaptureInfo>(p, kCmdParamBytes);
        std::memcpy(c.info, m_captureInfo, sizeof(m_captureInfo));
        ReplyPut(p, c);
        return 0;
    }
    case kCmdStaticDefectsTableSet: {
        // The sender's table: more than the frame's output list can carry is refused, and the
        // stored table stays as it was.
        const auto c = PayloadGet<sDpcCmdTable>(p, n);
        const auto* table = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(c.address));
        // An empty list may come with a null address, but entries without an address are refused.
        // The limit is the same as in the loops that copy the list to the output.
        if (c.count > kDpcOutputDefects || (c.count && !table)) {
            KFX_ERROR("%s: static defect table of %u entries refused, %zu at most\n", Name(),
                      c.count, kDpcOutputDefects);
            return fail;
        }
        // memcpy must not be given a null pointer even for zero bytes, so an empty table skips the
        // copy.
        if (c.count)
            std::memcpy(m_static, table, size_t{c.count} * sizeof(m_static[0]));
        m_staticCount = c.count;
        return 0;
    }
    case kCmdLuxToKnobSet:
    case kCmdKnobToSettingsSet: {
        // The record's count is not consulted here: the address must point to at least
        // sizeof(m_luxToKnob) bytes. Both tables have that size, which the assertion checks
        // because one copy serves both.
        const auto c = PayloadGet<sDpcCmdTable>(p, n);
        const auto* table = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(c.address));
        if (!table)
            return fail;
        static_assert(sizeof(m_luxToKnob) == sizeof(m_knobToSettings));
        std::memcpy(id == kCmdLuxToKnobSet ? m_luxToKnob : m_knobToSettings, table,
                    sizeof(m_luxToKnob));
        return 0;
    }
    case kCmdFrameParamsGet: {
        auto c = PayloadGet<sDpcCmdFrameParams>(p, kCmdParamBytes);
        // These come from m_frame, the parameters of the last frame that BufferProcessor accepted.
        // The first and third exposure words are reported; the second is not.
        c.lux = m_frame.lux;
        c.frameRate = m_frame.frameRate;
        c.exposureWord1 = m_frame.exposureWords[0];
        c.exposureWord3 = m_frame.exposureWords[2];
        c.gainA = m_frame.gainA;
        c.gainB = m_frame.gainB;
        c.gainC = m_frame.gainC;
        ReplyPut(p, c);
        return 0;
    }
    case kCmdCtrlValueOverride:
    case kCmdMaxDynCountOverride: {
        sOverride& o = id == kCmdCtrlValueOverride ? m_ctrlOverride : m_maxDynOverride;
        const auto c = PayloadGet<sDpcCmdValueOverride>(p, n);
        // Value and switch are replaced together, so turning an override off also replaces the
        // value it held.
        o = {c.value, c.enable != 0};
        return 0;
    }
    case kCmdDynThreshold0Override:
    case kCmdDynThreshold1Override:
    case kCmdDespThreshold0Override:
    case kCmdDespThreshold1Override: {
        // The id is turned into an index, so the four ids must stay consecutive and in the order
        // in which Gain2Thresholds reads the sets: dynamic 0, dynamic 1, despeckle 0, despeckle 1.
        sThresholdOverride& o = m_thresholdOverrides[id - kCmdDynThreshold0Override];
        const auto c = PayloadGet<sDpcCmdThresholdOverride>(p, n);
        std::memcpy(o.values, c.values, sizeof(o.values));
        o.channels = c.channels;
        return 0;
    }
    case kCmdMaxCornerOverride:
    case kCmdMaxEdgeOverride:
    case kCmdMaxCenterOverride: {
        // Index 0 is corner, 1 edge and 2 centre, matching the order of fromKnob in
        // Gain2Thresholds; the ids must stay consecutive.
        sMaxOverride& o = m_maxOverrides[id - kCmdMaxCornerOverride];
        const auto c = PayloadGet<sDpcCmdMaxOverride>(p, n);
        std::memcpy(o.values, c.values, sizeof(o.values));
        o.channels = c.channels;
        return 0;
    }
    case kCmdNoiseModelSet:
    case kCmdNoiseModelSet + 1:
    case kCmdNoiseModelLast: {
        // The current generation asks the noise model service; the older one keeps its
        // thresholds at the gain nodes.
        const auto c = PayloadGet<sDpcCmdNoiseModel>(p, n);
        static_assert(sizeof(m_noiseModel) == sizeof(c.model));
        // The model is stored before the nodes are computed, as ThresholdNodesCompute reads it
        // from the member. Doing this on the command spares each frame the curve computation.
        std::memcpy(m_noiseModel, c.model, sizeof(m_noiseModel));
        ThresholdNodesCompute();
        return 0;
    }
    case kCmdCorrectionModeSet:
        m_correctionMode = PayloadGet<sDpcCmdCorrectionMode>(p, n).mode;
        return 0;
    case kCmdCoefficientParamsSet: {
        const auto c = PayloadGet<sDpcCmdCoefficients>(p, n);
        // Blocks B and C hold three entries each.
        if (c.kind > 2 || (c.kind < 2 && c.index > 2))
            return c.kind > 2 ? 0 : fail;
        // Kind 2 is block A at 0 and ignores the index, kind 1 is block B at 1 to 3, and kind 0 is
        // block C at 4 to 6. For example, kind 1 with index 2 goes to block 3. Kinds above 2 were
        // answered with success without storing anything. SetCorrectionCoefficients relies on this
        // layout.
        uint8_t* block = c.kind == 2   ? m_coefficientBlocks[0]
                         : c.kind == 1 ? m_coefficientBlocks[1 + c.index]
                                       : m_coefficientBlocks[4 + c.index];
        static_assert(sizeof(m_coefficientBlocks[0]) == sizeof(c.block));
        std::memcpy(block, c.block, sizeof(c.block));
        return 0;
    }
    case kCmdGainCapsSet: {
        const auto c = PayloadGet<sDpcCmdGainCaps>(p, n);
        // Cap 0 ends the blend of weight set 0 and cap 1 that of set 1; a cap of zero keeps its
        // set at the starting block.
        std::memcpy(m_gainCaps, c.caps, sizeof(m_gainCaps));
        return 0;
    }
    case kCmdLowLightLuxSet: {
        const auto c = PayloadGet<sDpcCmdLowLightLux>(p, n);
        m_lowLightLux = c.lux;
        m_lowLightFlag = c.flag != 0;
        return 0;
    }
    case kCmdPropertyWrite: {
        const auto c = PayloadGet<sDpcCmdProperty>(p, n);
        if (c.property == kPropertyDisable)
            m_disabled = c.value != 0;
        return 0;
    }
    case kCmdPropertyRead: {
        auto c = PayloadGet<sDpcCmdProperty>(p, kCmdParamBytes);
        // For another property the payload stays as the sender filled it and the command still
        // succeeds; PropertyRead sends a zero there.
        if (c.property == kPropertyDisable) {
            c.value = m_disabled;
            ReplyPut(p, c);
        }
        return 0;
    }
    default:
        return fail;
    }
}

// Works on the first buffer of input 0, and only if it is large enough to hold the parameters
// behind the statistics. Every non-null buffer in the list is released at the end, on any input
// and also when the frame was dropped.
void CDPCTovra::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t, void*) {
    if (input == 0 && count > 0 && buffers[0] && buffers[0]->PlaneSize(0) >= kDpcInputBytes) {
        CBuffer* in = buffers[0];
        // Discards cached lines first, since the CPU could otherwise read old data instead of what
        // was written to memory.
        if (in->Cached())
            in->Invalidate();
        std::memcpy(&m_frame,
                    static_cast<const uint8_t*>(in->PlaneAddress(0)) + kDpcStatisticsBytes,
                    sizeof(m_frame));
        // Both this index and m_frame must be set before DpcBufferProcessor runs, which takes its
        // input from these members and not from the buffer.
        m_lastFrameIndex = m_frame.frameIndex;
        DpcBufferProcessor(in);
        m_firstFrame = false;
    } else if (input == 0 && count > 0) {
        KFX_ERROR("%s: DPC statistics without their parameters dropped\n", Name());
    }
    // The release comes last because the code above still uses buffers[0].
    for (size_t i = 0; i < count; i++)
        if (buffers[i])
            buffers[i]->Release();
}

// ---- The older generation ----------------------------------------------------------------------

void CDPCTovra::ThresholdNodesCompute() {
    // Fills one row of noise levels for each gain node, from which Gain2Thresholds later derives
    // the thresholds at a frame's gain. The stored model is raw bytes, hence the copy into a typed
    // structure.
    sSensorNoiseModel model{};
    std::memcpy(&model, m_noiseModel, sizeof(model));
    for (size_t g = 0; g < kDpcOlderGainNodes; g++) {
        uint32_t std[kDpcOlderNoiseLevels] = {};
        // A model without its conversion gain has no noise.
        if (model.conversionGain)
            computeNoiseModelCurve(&model, kGainNodes[g], 0, kNoiseLevels, kDpcOlderNoiseLevels,
                                   std);
        // Saturates instead of wrapping: a level of 70000 is stored as 65535, not 4464.
        for (size_t i = 0; i < kDpcOlderNoiseLevels; i++)
            m_thresholdNodes[g][i] = static_cast<uint16_t>(std::min<uint32_t>(std[i], 0xFFFF));
    }
}

// Fills the thresholds from the gain and the maxima from the light's knob, then lets the overrides
// replace single channels. It has to run before SetCorrectionCoefficients, which reads the knob
// stored here.
void CDPCTovra::Gain2Thresholds(const sDpcInputTrailer& t, sRawProcDPCSettings& s) {
    sDpcLuxToKnob luxToKnob{};
    std::memcpy(&luxToKnob, m_luxToKnob, sizeof(luxToKnob));
    sDpcKnobSettings knobs[kDpcKnobs]{};
    std::memcpy(knobs, m_knobToSettings, sizeof(knobs));
    const uint8_t knob = dpc::LuxToKnob(luxToKnob, t.lux);
    s.knob = knob;
    dpc::ThresholdsAtGain(kGainNodes, m_thresholdNodes, t.gainA, s.noiseThresholds);
    // Dynamic 0 and 1 at the second and third noise level, despeckle 0 and 1 at the last two.
    for (size_t set = 0; set < 4; set++) {
        // With a channels mask of 5, channels 0 and 2 take the override's values while 1 and 3
        // keep the noise threshold. Set 2, for instance, uses noise level 3; level 0 feeds none of
        // the sets.
        const sThresholdOverride& o = m_thresholdOverrides[set];
        for (size_t c = 0; c < kDpcChannels; c++)
            s.thresholds[set][c] = (o.channels >> c) & 1 ? o.values[c] : s.noiseThresholds[1 + set];
    }
    const uint8_t fromKnob[3] = {knobs[knob].corner, knobs[knob].edge, knobs[knob].centre};
    for (size_t k = 0; k < 3; k++) {
        const sMaxOverride& o = m_maxOverrides[k];
        for (size_t c = 0; c < kDpcChannels; c++)
            s.maxima[k][c] = (o.channels >> c) & 1 ? o.values[c] : fromKnob[k];
    }
    // The knob stores the count in units of 16, so 5 means 80. An override is used unscaled.
    s.maxDynamicCount =
        m_maxDynOverride.enable ? m_maxDynOverride.value : uint32_t{knobs[knob].maxDynamic16} * 16;
}

// Set 0 goes from block B to block C as the gain rises to the first cap, set 1 from block A to
// block C up to the second; the light picks B's and C's entry (knob 0 to 2, 3 to 5, 6 to 8).
// Each channel's weights then follow its colour gain against green.
void CDPCTovra::SetCorrectionCoefficients(const sDpcInputTrailer& t, sRawProcDPCSettings& s) {
    // Knob 4 gives entry 1; a knob above 8 stays at the last entry instead of running past the
    // blocks.
    const size_t entry = std::min<size_t>(s.knob / 3, 2);
    // Reads the i-th signed 16-bit value of a block kept as bytes. Widening it to 32 bits leaves
    // room for the multiplication by up to 256.
    const auto block = [this](size_t index, size_t i) {
        int16_t v = 0;
        std::memcpy(&v, m_coefficientBlocks[index] + 2 * i, sizeof(v));
        return int32_t{v};
    };
    // Block numbers where each set starts: B's entry for set 0, A for set 1. Both end at C's
    // entry, block 4 + entry.
    const size_t from[2] = {1 + entry, 0};
    for (size_t set = 0; set < 2; set++) {
        // The blend runs from 0 to 256 and stops at the cap. With a cap of 1000 and a gain of 250,
        // w is 64, so values 100 and 200 blend to (100 * 192 + 200 * 64) / 256 = 125. A zero cap
        // gives w = 0 and avoids the division.
        const uint32_t cap = m_gainCaps[set];
        const int32_t w =
            cap ? static_cast<int32_t>(std::min<uint32_t>(t.gainA, cap) * 256 / cap) : 0;
        for (size_t i = 0; i < kDpcOlderWeights; i++) {
            // The weights lie in equal consecutive runs, one per channel, so the division yields
            // the channel whose colour gain applies. A blended 125 with a channel gain of 512
            // against 256 becomes 250; if the reference gain is zero, the scaling is left out.
            const size_t c = i / (kDpcOlderWeights / kDpcChannels);
            int64_t v = (block(from[set], i) * (256 - w) + block(4 + entry, i) * w) / 256;
            if (t.colourGains[1])
                v = v * t.colourGains[c] / t.colourGains[1];
            // The colour ratio can push a weight outside 16 bits, so it is limited here; a plain
            // cast could flip its sign.
            s.weights[set][i] = static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX));
        }
    }
}

// The two starting values differ by the static list bits: 62 is 0x3E and 56 is 0x38. Without
// defects, mode 1 gives 0x38 | 0x200 | 0xC00 = 0xE38. The disable mask comes after the override,
// so disabling wins over an overridden word.
void CDPCTovra::SetConfiguration(sRawProcDPCSettings& s) {
    uint32_t word = s.staticDefectCount ? 62 : 56;
    word |= uint32_t{m_correctionMode} << 9 | 0xC00;
    if (m_ctrlOverride.enable)
        word = m_ctrlOverride.value;
    if (m_disabled)
        word &= ~kControlDisableBits;
    s.control = word;
}

// Waits for a free buffer and hands the caller a reference that OutputPost later releases. Without
// a pool, or with a buffer that is too small, it returns null and the frame gets no settings.
CBuffer* CDPCTovra::OutputGet(size_t bytes) {
    CBufferPool* pool = Pool(0);
    CBuffer* out = pool ? pool->Get(kfx::os::kWaitForever) : nullptr;
    if (!out || out->PlaneSize(0) < bytes) {
        if (out)
            out->Release();
        KFX_ERROR("%s: no DPC settings buffer\n", Name());
        return nullptr;
    }
    // Pool buffers are reused, so old content must go: the callers count static defects up from
    // zero in this memory, and unused defect entries are sent as zero.
    std::memset(out->PlaneAddress(0), 0, bytes);
    return out;
}

// The write-back must come before delivery so that a reader of the memory sees the finished
// settings. Delivery does not wait; settings that are not taken are logged and dropped. This
// function's reference is released in either case, so the caller must not touch the buffer
// afterwards.
void CDPCTovra::OutputPost(CBuffer* out, size_t bytes) {
    out->PayloadSet(0, bytes);
    out->WriteBack();
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 1;
    message.body.list.buffers[0] = out;
    if (Deliver(0, &message, kfx::os::kNoWait) != 0)
        KFX_ERROR("%s: DPC settings not taken\n", Name());
    out->Release();
}

void CDPCTovra::DpcBufferProcessor(const CBuffer*) {
    CBuffer* out = OutputGet(sizeof(sDpcOutputOlder));
    if (!out)
        return;
    auto* o = static_cast<sDpcOutputOlder*>(out->PlaneAddress(0));
    sRawProcDPCSettings& s = o->settings;
    // Raises the count in the output itself, which SetConfiguration then uses to decide on the
    // static list bits.
    for (uint32_t i = 0; i < m_staticCount && i < kDpcOutputDefects; i++)
        o->defects[s.staticDefectCount++] = m_static[i];
    Gain2Thresholds(m_frame, s);
    SetCorrectionCoefficients(m_frame, s);
    SetConfiguration(s);
    // The settings are numbered for the frame after the one measured: index 41 gives 42. A last
    // index of -2 would become 0xFFFFFFFF and is mapped to 0.
    o->frameIndex = m_lastFrameIndex == -2 ? 0 : static_cast<uint32_t>(m_lastFrameIndex + 1);
    OutputPost(out, sizeof(*o));
}

// ---- The current generation
// ----------------------------------------------------------------------

CDPCTovraBirch::CDPCTovraBirch(const char* name, CObject* parent, int priority, uint32_t channel)
    : CDPCTovra(name, parent, priority, channel) {
    // A second table besides the base class's instances, so one object is registered in both, each
    // under the same channel.
    inst[channel] = this;
}

CDPCTovraBirch::~CDPCTovraBirch() {
    if (Task())
        CIOObject::TearDown();
    if (inst[m_channel] == this)
        inst[m_channel] = nullptr;
}

CDPCTovraCedar::CDPCTovraCedar(const char* name, CObject* parent, int priority, uint32_t channel)
    : CDPCTovraBirch(name, parent, priority, channel) {
    // This object now stands in three tables, as both base constructors have entered it in theirs;
    // each destructor clears its own.
    instCedar[channel] = this;
}

CDPCTovraCedar::~CDPCTovraCedar() {
    if (Task())
        CIOObject::TearDown();
    if (instCedar[m_channel] == this)
        instCedar[m_channel] = nullptr;
}

// With static defects the word is 0x2157E, without them 0x21578. Disabling gives 0x21540 in both
// cases, because the disable mask includes the static list bits.
uint32_t CDPCTovraBirch::ControlWord(uint32_t staticDefects, bool disabled) {
    uint32_t word = staticDefects ? kControlWithDefects : kControlWithDefects & ~kControlStaticBits;
    if (disabled)
        word &= ~kControlDisableBits;
    return word;
}

// Asks the sensor's tuning for the mode at the given gains, light and exposure. Mode 1 is the
// default that remains when there is no tuning source or it has nothing for this sensor.
uint8_t CDPCTovraBirch::DpcMode(const sDpcInputTrailer& t, uint32_t ispGain) const {
    uint8_t mode = 1;
    // The gain arrives in 32 bits because a caller may double it. It is limited to 16 bits, so
    // 80000 becomes 65535 rather than wrapping to a small gain.
    const auto gain = static_cast<uint16_t>(std::min<uint32_t>(ispGain, 0xFFFF));
    if (const CSensorTuningParam* tuning = m_tuningSource ? m_tuningSource(t.sensorId) : nullptr)
        tuning->DPCSettings(t.gainA, t.gainB, gain, t.lux, t.exposureWords[1], &mode);
    return mode;
}

void CDPCTovraBirch::Gain2ThresholdsBirch(const sDpcInputTrailer& t,
                                          sRawProcDPCBirchSettings& settings) {
    // All zeros stand for no noise, which is what the curves are built from when no noise callback
    // is set.
    uint32_t std[5] = {};
    if (m_noise) {
        // The seventh entry is gain B times the scale in 1/256 steps, rounded to nearest: a scale
        // of 384 and a gain of 301 give 451.5, hence 452.
        const sDpcNoiseQuery query{
            false,
            t.pixelModeFlag != 0,
            t.noiseFlag != 0,
            false,
            t.sensorMode,
            t.gainA,
            static_cast<uint16_t>((uint32_t{t.gainScale} * t.gainB + 128) / 256),
            t.gainScale,
            t.noiseWord};
        // A failing callback may already have written some of the levels, so all five are reset
        // rather than mixing valid and partial results.
        if (m_noise(m_noiseContext, t.sensorId, query, std) != 0)
            std::fill(std::begin(std), std::end(std), 0u);
    }
    // The thresholds' mode is asked at the plain gain C, unlike the coefficients' mode, which may
    // use twice that gain. The two modes can therefore differ within one frame.
    dpc::ThresholdCurves(std, DpcMode(t, t.gainC), settings);
}

void CDPCTovraBirch::SetCorrectionCoefficientsBirch(const sDpcInputTrailer& t,
                                                    sRawProcDPCBirchSettings& settings) {
    dpc::sCoefficientInputs in{};
    in.sensorId = t.sensorId;
    in.gainA = t.gainA;
    in.gainB = t.gainB;
    in.gainC = t.gainC;
    in.lux = t.lux;
    // This limit comes from the low light command, not from the frame.
    in.lowLightLux = m_lowLightLux;
    std::copy(std::begin(t.colourGains), std::end(t.colourGains), in.colourGains);
    in.pixelMode = t.pixelModeFlag != 0;
    in.firstPixel = t.firstPixel;
    // The coefficients' mode is asked at their own ISP gain: twice over in the special pixel mode
    // of the sensor that halves it.
    const bool doubled = t.sensorId == dpc::kPixelModeSensor && t.pixelModeFlag != 0;
    // Doubling affects the mode query alone: with gain C at 300 the mode is asked at 600, while
    // the inputs still carry 300.
    dpc::CorrectionCoefficients(in, DpcMode(t, doubled ? uint32_t{t.gainC} * 2 : t.gainC),
                                settings);
}

// Takes the same path as the base version with the other output layout. The defects are copied
// first because SetConfigurationBirch needs their count; without an output buffer the frame is
// skipped.
void CDPCTovraBirch::DpcBufferProcessor(const CBuffer*) {
    CBuffer* out = OutputGet(sizeof(sDpcOutput));
    if (!out)
        return;
    auto* o = static_cast<sDpcOutput*>(out->PlaneAddress(0));
    sRawProcDPCBirchSettings& s = o->settings;
    for (uint32_t i = 0; i < m_staticCount && i < kDpcOutputDefects; i++)
        o->defects[s.staticDefectCount++] = m_static[i];
    Gain2ThresholdsBirch(m_frame, s);
    SetCorrectionCoefficientsBirch(m_frame, s);
    SetConfigurationBirch(s);
    // Numbered for the following frame as in the base class, but the index is part of the settings
    // here.
    s.frameIndex = m_lastFrameIndex == -2 ? 0 : static_cast<uint32_t>(m_lastFrameIndex + 1);
    OutputPost(out, sizeof(*o));
}

// The channel limits are the same constants for every channel and do not depend on the frame. The
// count of static defects must already be in s, since the control word is chosen by it.
void CDPCTovraBirch::SetConfigurationBirch(sRawProcDPCBirchSettings& s) const {
    s.reserved8 = 0;
    for (size_t c = 0; c < kDpcChannels; c++) {
        s.channelLimitA[c] = 5;
        s.channelLimitB[c] = 7;
        s.channelMax[c] = 0xFFFF;
    }
    s.control = ControlWord(s.staticDefectCount, m_disabled);
}

// Computes the settings for given parameters without a buffer or delivery, using the object's
// current noise callback, tuning source, low light limit and disable state. The caller supplies
// the defect count, but no defect list is written.
void CDPCTovraBirch::SettingsCompute(const sDpcInputTrailer& t, uint32_t staticDefects,
                                     sRawProcDPCBirchSettings& s) {
    // Clearing comes first, or it would wipe the count that the control word depends on. The frame
    // index is not computed here.
    s = {};
    s.staticDefectCount = staticDefects;
    Gain2ThresholdsBirch(t, s);
    SetCorrectionCoefficientsBirch(t, s);
    SetConfigurationBirch(s);
}
