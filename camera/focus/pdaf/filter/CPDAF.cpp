/*
 * Runs phase-detection autofocus for several camera channels in one filter task. The public
 * methods pack a payload and queue it through post(); RunCommand checks it in the task and updates
 * per-channel state that the next frame picks up. BufferProcessor turns a frame's metadata and
 * planes into a FrameInfo, refreshes the channel's regions in prepareChannel and hands the work to
 * the channel with the shared task pool. Work still pending then comes back through
 * SignalProcessor. Both paths end in postChannelOutput, which sends one channel's result or those
 * of all configured channels, depending on the multi-camera behaviour. Started must have set up
 * the pool before frames are measured, and Stopped deletes the channels.
 */
#include "camera/focus/pdaf/filter/CPDAF.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "camera/common/util/fw_mark_event.h"
#include "camera/common/util/isp_clock.h"
#include "camera/common/util/system_config.h"
#include "camera/flow/services/CProcWindowService.h"
#include "camera/flow/services/CROIService.h"
#include "camera/focus/pdaf/control/pdaf_rect.h"
#include "camera/records/CPDAFResult.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/log.h"

namespace {

// Every channel command's payload starts with the channel and the `immediate` byte in a u64 slot.
struct sChannelHeader {
    // RunCommand reads these first eight bytes as the channel before it looks at the rest of the
    // payload, so the header must stay the first member of each payload that has one.
    uint64_t channel;
    uint64_t immediate;
};

struct sPropertyPayload {
    sChannelHeader head;
    uint32_t property;
    uint32_t value;
};
// 16 header bytes and two 32-bit words. The sizes are pinned because payloads travel as raw bytes
// and RunCommand compares the frame's length with sizeof.
static_assert(sizeof(sPropertyPayload) == 24);

// Command 3 carries no channel: the `immediate` byte, then the behaviour.
struct sBehaviorPayload {
    uint8_t immediate;
    uint32_t behavior;
};
// Three padding bytes follow `immediate`, which puts the behaviour at offset 4.
static_assert(sizeof(sBehaviorPayload) == 8 && offsetof(sBehaviorPayload, behavior) == 4);

// The sensor is copied by value, but its descriptor and unit are pointers, so what they point at
// must still exist when the task handles the command. configure() waits for the reply, which
// covers the trip through the queue.
struct sConfigurePayload {
    sChannelHeader head;
    PDAF::Sensor sensor;
};
static_assert(sizeof(sConfigurePayload) == 56);

struct sRoiPayload {
    sChannelHeader head;
    sPDAFNormalizedRect rect;
    uint8_t roiType;
};
// 16 header bytes, 16 of rectangle and one type byte, padded to the header's 8-byte alignment: 40.
static_assert(sizeof(sRoiPayload) == 40);

struct sRectPayload {
    sChannelHeader head;
    sPDAFNormalizedRect rect;
};
static_assert(sizeof(sRectPayload) == 32);

struct sFocusNowPayload {
    sChannelHeader head;
    sCIspCmdTovraChAFFocusNow record;
};
static_assert(sizeof(sFocusNowPayload) == 64);

// A non-zero `set` turns the bits of `value` on in the channel's debug flags; zero turns those
// same bits off and leaves the others.
struct sDebugPayload {
    sChannelHeader head;
    uint32_t value;
    uint8_t set;
};
static_assert(sizeof(sDebugPayload) == 24);

// prepareChannel sorts these by range, not by equality: up to 15 the user rectangle becomes the
// default region, from 16 to 31 the tap region.
constexpr uint8_t kRoiTypeDefault = 15;
constexpr uint8_t kRoiTypeTap = 31;

// The status number is the index, so 2 prints TRACKING. The bound keeps a number outside the table
// from reading past it.
const char* StatusName(uint32_t status) {
    static constexpr const char* names[] = {"N/A", "NO_DATA", "TRACKING", "PENDING", "LOCKED"};
    return status < 5 ? names[status] : "UNKNOWN";
}

// Any code without a case of its own prints TAP, 31 included. The names have at most five
// characters, which keeps the log's `%-5s` column aligned.
const char* RoiTypeName(uint8_t type) {
    switch (type) {
    case 0:
        return "N/SET";
    case 15:
        return "DEFLT";
    case 32:
        return "HFACE";
    case 33:
        return "HUMAN";
    case 34:
        return "PET";
    case 35:
        return "SALCY";
    default:
        return "TAP";
    }
}

// A semaphore for the task's wait list, with the signal the framework counts for it; the task
// gives both back when it ends.
long TaskSignal() {
    // The signal is counted before the semaphore is taken, and handed back if no semaphore is
    // left, so a failure keeps neither. A return of 0 means none was available.
    if (!CSemaphorePool::instance || !CSignalPool::instance || !CSignalPool::instance->Acquire())
        return 0;
    const long semaphore = CSemaphorePool::instance->ObjectAcquire();
    if (!semaphore) {
        CSignalPool::instance->Return();
        return 0;
    }
    // Clears what the pooled semaphore may still hold, so that the first wake-up on it stands for
    // a task of this filter.
    kfx::os::SemaphoreReset(semaphore);
    return semaphore;
}

// Only the sign counts: 0 leaves the category to the capture's subject mode, positive forces it
// on, negative forces it off.
const char* CategoryStateName(int8_t state) {
    return state == 0 ? "AUTO" : state > 0 ? "FORCED_ON" : "FORCED_OFF";
}

}  // namespace

CPDAF::CPDAF(const char* name, CObject* parent, int priority, unsigned channelCount)
    : CMultiFilter(name, parent, priority, channelCount, channelCount, 1, 1, kInputsPerChannel,
                   kOutputsPerChannel, 1),
      m_taskPool(3, PDAF::PixelEngine::kRemoteNonBlocking),
      m_channelLimit(std::min<size_t>(channelCount, kChannels)) {
    // Without pixel engine support, handleConfigure still creates channels but does not configure
    // them.
    m_pixelEngineSupported = PDAF::PixelEngine::TaskPool::isSupported();
    for (size_t ch = 0; ch < kChannels; ch++) {
        // Bits 0 to 2 switch on object categories 0 to 2; category 3 starts off. The intent of 1
        // matches what a focusNow record with captureIntent 0 gives.
        m_categoryMask[ch] = 0x7;
        m_roiIntent[ch] = 1;
    }
    // One signal for each task of the pool, six at most. The loop ends at the first failure, so
    // the array holds no gaps and m_taskSignalCount entries are valid; the filter then runs with
    // fewer signals.
    const size_t tasks = std::min<size_t>(m_taskPool.count(), 6);
    for (size_t i = 0; i < tasks; i++) {
        const long signal = TaskSignal();
        if (!signal)
            break;
        m_taskSignals[m_taskSignalCount++] = signal;
    }
    m_taskPool.logFlags = m_logging;
    // The task waits on these signals from the start, and Started gives the same array to the
    // pool, which is how a finished pixel task reaches SignalProcessor. If no task could be made,
    // Setup is not run.
    if (Spawn(kStackBytes, m_taskSignalCount, m_taskSignals) != 0) {
        KFX_ERROR_ALWAYS("%s: no task\n", name);
        return;
    }
    TraceEvent(FWMARK_EVENT_PDAF_CREATED);
    Setup();
}

CPDAF::~CPDAF() {
    // After a regular stop the pointers are already null and this loop does nothing; it matters
    // for a filter deleted while its channels still exist.
    for (PDAF::Channel*& c : m_channels) {
        delete c;
        c = nullptr;
    }
    // A filter deleted while started still gives back its tasks' semaphores and update pool.
    if (m_taskPool.initialized())
        m_taskPool.deinit();
}

// ---- Commands, in the caller's task ----

int CPDAF::post(uint32_t id, const void* payload, size_t bytes, int timeout, void* reply,
                size_t replyBytes) {
    // The length is checked before the copy, since a longer payload would run over frame.params.
    // The caller sees the same code as for a full queue.
    if (bytes > kCmdParamBytes)
        return kCmdQueueFull;
    // The framework copies a frame that nobody waits for, so a command posted again before the
    // task took the first never changes the one still queued.
    sCIOObjectCmd frame{};
    frame.id = static_cast<int32_t>(id);
    std::memcpy(frame.params, payload, bytes);
    frame.header = NextHeader(bytes);
    const int rc = Cmd(&frame, timeout);
    // With a timeout of 0 nobody waits for the handler, so the result only tells whether the frame
    // was queued; a refusal inside RunCommand is not seen by the caller. With a wait, the frame
    // comes back carrying the reply bytes and the handler's status.
    if (rc != 0 || timeout == 0)
        return rc;
    if (reply && replyBytes)
        std::memcpy(reply, frame.params, replyBytes);
    return frame.status;
}

int CPDAF::PropertyWrite(uint64_t channel, uint32_t property, uint32_t value, int timeout) {
    const sPropertyPayload p{{channel, 1}, property, value};
    return post(kCmdPropertyWrite, &p, sizeof p, timeout);
}

// `value` is written only when the command succeeded, and then with 0, as the handler replies; on
// failure the caller's variable keeps its content. A null `value` is allowed.
int CPDAF::PropertyRead(uint64_t channel, uint32_t property, uint32_t* value) {
    sPropertyPayload p{{channel, 1}, property, 0};
    const int rc = post(kCmdPropertyRead, &p, sizeof p, kfx::os::kWaitForever);
    if (rc == 0 && value)
        *value = 0;
    return rc;
}

// Answers in the caller's task from the channel object itself, without a command. A channel that
// does not exist counts as disabled.
bool CPDAF::isEnabled(uint64_t channel) const {
    const PDAF::Channel* c = this->channel(channel);
    return c && c->configured();
}

// Sends a single byte, the first in memory of the u64, which is the 1 on a little-endian machine.
// RunCommand asks for just one byte here and reads no channel.
int CPDAF::rpcSetupChanged() {
    const uint64_t immediate = 1;
    return post(kCmdRpcSetupChanged, &immediate, 1, kfx::os::kWaitForever);
}

int CPDAF::setMultiCamBehavior(PDAFMultiCamBehavior behavior) {
    const sBehaviorPayload p{1, behavior};
    return post(kCmdSetMultiCamBehavior, &p, sizeof p, kfx::os::kWaitForever);
}

int CPDAF::configure(uint64_t channel, const PDAF::Sensor& sensor) {
    const sConfigurePayload p{{channel, 1}, sensor};
    return post(kCmdConfigure, &p, sizeof p, kfx::os::kWaitForever);
}

// Reduces sixteen weighted windows to one bounding box and a type. Windows of weight 0 are
// ignored; a weighted window without area is counted but does not stretch the box. Example: 200 x
// 200 at (100, 100) and 100 x 100 at (400, 300) give x from 100 to 500 and y from 100 to 400, so a
// box of 400 x 300 at (100, 100), of the default type because two windows have weight.
int CPDAF::setUserDefinedROI(uint64_t channel, const sPDAFNormalizedRect rects[16],
                             const uint8_t weights[16], bool wait) {
    if (m_logging & 8)
        for (size_t i = 0; i < 16; i++)
            CLogger::Print("PDAF:CH%zu AFWIN%02zu    [ %4d x %4d @ (%+5d, %+5d) ] WEIGHT = %d\n",
                           static_cast<size_t>(channel), i, rects[i].width, rects[i].height,
                           rects[i].x, rects[i].y, weights[i]);
    size_t count = 0;
    // 64-bit edges, because x + width of two 32-bit values can exceed 32 bits. INT64_MAX left in
    // x0 afterwards means that no weighted window had an area.
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    for (size_t i = 0; i < 16; i++) {
        if (weights[i] == 0)
            continue;
        count++;
        const sPDAFNormalizedRect& r = rects[i];
        if (r.width == 0 || r.height == 0)
            continue;
        x0 = std::min<int64_t>(x0, r.x);
        y0 = std::min<int64_t>(y0, r.y);
        x1 = std::max<int64_t>(x1, static_cast<int64_t>(r.x) + r.width);
        y1 = std::max<int64_t>(y1, static_cast<int64_t>(r.y) + r.height);
    }
    sRoiPayload p{{channel, 1}, {}, kRoiTypeDefault};
    if (x0 != INT64_MAX)
        p.rect = {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                  static_cast<int32_t>(y1 - y0)};
    // One weighted window, or all sixteen, is sent as a tap; any other count is the default
    // region. The count includes windows without area, so the rectangle of a tap may be empty, and
    // prepareChannel then sets an empty tap region.
    p.roiType = (count == 1 || count == 16) ? kRoiTypeTap : kRoiTypeDefault;
    return post(kCmdSetUserDefinedRoi, &p, sizeof p, wait ? kfx::os::kWaitForever : 0);
}

int CPDAF::setVisibleRect(uint64_t channel, const sPDAFNormalizedRect& rect, bool wait) {
    const sRectPayload p{{channel, 1}, rect};
    return post(kCmdSetVisibleRect, &p, sizeof p, wait ? kfx::os::kWaitForever : 0);
}

// Queued without waiting, so the return value says nothing about whether the channel exists.
int CPDAF::focusHint(uint64_t channel) {
    const sChannelHeader p{channel, 1};
    return post(kCmdFocusHint, &p, sizeof p, 0);
}

int CPDAF::focusNow(uint64_t channel, const void* record, size_t bytes) {
    // The record comes as plain bytes of unknown alignment. It is refused when missing or short,
    // and otherwise copied into the typed payload; bytes behind the record are ignored.
    if (!record || bytes < kFocusNowBytes)
        return -1;
    sFocusNowPayload p{{channel, 1}, {}};
    std::memcpy(&p.record, record, sizeof p.record);
    return post(kCmdFocusNow, &p, sizeof p, 0);
}

// The last two arguments are not used, and the handler does nothing beyond the length and channel
// checks.
int CPDAF::control(uint64_t channel, uint64_t, const uint8_t*) {
    const sChannelHeader p{channel, 1};
    return post(kCmdControl, &p, sizeof p, 0);
}

int CPDAF::setDebug(uint64_t channel, uint32_t value, bool set) {
    const sDebugPayload p{{channel, 1}, value, static_cast<uint8_t>(set)};
    return post(kCmdSetDebug, &p, sizeof p, kfx::os::kWaitForever);
}

// ---- Handlers, in the filter's task ----

unsigned long CPDAF::CmdProcessor(unsigned long id, unsigned long paramBytes,
                                  unsigned long replyCapacity, void* params) {
    // The payload's own length decides: a waiting sender's frame always has room for a reply.
    (void)replyCapacity;
    return RunCommand(id, paramBytes, params);
}

// Checks a frame, then dispatches it. A refusal returns -1 cast to unsigned; a handled command
// returns 0, even when the handler ignored the value, as for an unknown property. Payloads are
// copied into locals because `params` is a byte buffer that may not be aligned for them.
unsigned long CPDAF::RunCommand(unsigned long id, unsigned long bytes, void* params) {
    const auto refuse = static_cast<unsigned long>(-1L);
    if (id >= kCmdCount || !params)
        return refuse;
    const unsigned long paramBytes = bytes;
    const auto* p = static_cast<const uint8_t*>(params);
    // A frame too short for its payload, or for a channel the filter does not have, is refused.
    constexpr size_t need[kCmdCount] = {
        sizeof(sPropertyPayload), sizeof(sPropertyPayload),  1,
        sizeof(sBehaviorPayload), sizeof(sConfigurePayload), sizeof(sRoiPayload),
        sizeof(sRectPayload),     sizeof(sChannelHeader),    sizeof(sFocusNowPayload),
        sizeof(sChannelHeader),   sizeof(sDebugPayload)};
    // `need` is indexed by the command number, so its entries must stay in the order of the kCmd
    // values. A longer frame than needed is accepted up to kCmdParamBytes, and only the leading
    // payload is read.
    if (paramBytes < need[id] || bytes > kCmdParamBytes)
        return refuse;
    uint64_t ch = 0;
    if (id != kCmdRpcSetupChanged && id != kCmdSetMultiCamBehavior) {
        std::memcpy(&ch, p, sizeof ch);
        // This is the one range check for the channel-indexed arrays that the handlers use:
        // m_channelLimit is at most kChannels. The two commands without a channel skip it and do
        // not use `ch`.
        if (ch >= m_channelLimit)
            return refuse;
    }
    switch (id) {
    case kCmdPropertyWrite: {
        sPropertyPayload q;
        std::memcpy(&q, p, sizeof q);
        propertyWrite(ch, q.property, q.value);
        break;
    }
    case kCmdPropertyRead: {
        // No property is read back: the reply's value is 0.
        const uint32_t zero = 0;
        // The reply goes into the sender's own frame at byte 20, behind the header and the
        // property; the length check above guarantees that those bytes exist.
        std::memcpy(static_cast<uint8_t*>(params) + offsetof(sPropertyPayload, value), &zero,
                    sizeof zero);
        break;
    }
    case kCmdRpcSetupChanged:
        // When the pool gets no remote connection, work already handed over is not waited for: the
        // tasks of all channels are aborted.
        if (!m_taskPool.getRPC(true))
            for (PDAF::Channel* c : m_channels)
                if (c)
                    c->abortTasks();
        break;
    case kCmdSetMultiCamBehavior: {
        sBehaviorPayload q;
        std::memcpy(&q, p, sizeof q);
        // Stored apart from m_multiCamBehaviorOverride, which kPropMultiCamBehavior writes, so
        // that setting one does not erase the other.
        m_multiCamBehavior = q.behavior;
        break;
    }
    case kCmdConfigure: {
        sConfigurePayload q;
        std::memcpy(&q, p, sizeof q);
        handleConfigure(ch, q.sensor);
        break;
    }
    case kCmdSetUserDefinedRoi: {
        sRoiPayload q;
        std::memcpy(&q, p, sizeof q);
        // Only stored here. prepareChannel converts the rectangle into sensor coordinates with the
        // next measured frame, using the sensor configuration of that moment.
        m_userRect[ch] = q.rect;
        m_userRoiType[ch] = q.roiType;
        break;
    }
    case kCmdSetVisibleRect: {
        sRectPayload q;
        std::memcpy(&q, p, sizeof q);
        m_visibleRect[ch] = q.rect;
        break;
    }
    case kCmdFocusHint:
        handleFocusHint(ch);
        break;
    case kCmdFocusNow: {
        sFocusNowPayload q;
        std::memcpy(&q, p, sizeof q);
        handleFocusNow(ch, q.record);
        break;
    }
    case kCmdControl:
        break;
    case kCmdSetDebug: {
        sDebugPayload q;
        std::memcpy(&q, p, sizeof q);
        // With flags 0x5 and value 0x4, setting leaves 0x5 and clearing gives 0x1. The result is
        // kept in the filter even without a channel, so that createChannel can hand it to a later
        // one.
        m_debugFlags[ch] = q.set ? (m_debugFlags[ch] | q.value) : (m_debugFlags[ch] & ~q.value);
        if (m_channels[ch])
            m_channels[ch]->debugFlags = m_debugFlags[ch];
        break;
    }
    }
    return 0;
}

// Safe to call again: an existing channel is returned as it is. A new one takes over the logging
// and debug flags that were set before it existed.
PDAF::Channel* CPDAF::createChannel(size_t ch) {
    if (!m_channels[ch]) {
        m_channels[ch] = new PDAF::Channel(ch);
        m_channels[ch]->setLogging(m_logging);
        m_channels[ch]->debugFlags = m_debugFlags[ch];
    }
    return m_channels[ch];
}

// Creates the channel if needed. On a platform without pixel engine support it stays unconfigured,
// and BufferProcessor passes its frames on without measuring them.
void CPDAF::handleConfigure(uint64_t ch, const PDAF::Sensor& sensor) {
    PDAF::Channel* c = createChannel(ch);
    if (m_pixelEngineSupported)
        c->configure(sensor);
    // The channel's output goes out at once, whatever the multi-camera behaviour.
    postSingleOutput(ch);
}

void CPDAF::handleFocusHint(uint64_t ch) {
    if (m_channels[ch])
        m_channels[ch]->focusHint();
    const uint64_t bit = 1ull << ch;
    // Counts hints while the channel's bit is armed, up to 9. A hint that finds the bit clear only
    // arms it and starts at 0: three hints then give 0, 1 and 2, and postOutputMultiCam asks for
    // more than 1 on channel 0. After ChannelStarted the bit is already set, so the first hint
    // counts as 1.
    if (m_hintArmed & bit) {
        m_hintCount[ch] = std::min<uint64_t>(m_hintCount[ch] + 1, 9);
    } else {
        m_hintCount[ch] = 0;
        m_hintArmed |= bit;
    }
}

void CPDAF::handleFocusNow(uint64_t ch, const sCIspCmdTovraChAFFocusNow& record) {
    const uint32_t captureIntent = record.captureIntent;
    const int32_t subjectMode = record.subjectMode;
    // Capture intent 0 selects 1, which setIntent prints as PHOTO; 1 and 2 select 0, VIDEO. Larger
    // values keep the channel's previous intent.
    if (captureIntent <= 2)
        m_roiIntent[ch] = captureIntent == 0 ? 1 : 0;
    // The four category bits are rebuilt from nothing for each record, while the upper bits are
    // kept. Subject modes from 2 on enable categories 0 to 2, and the forced states are then
    // applied on top.
    uint8_t mask = static_cast<uint8_t>(m_categoryMask[ch] & ~0xF);
    if (subjectMode >= 2)
        mask |= 0x7;
    // Forcing category 0 off clears bit 3 as well: a mask of 0x7 becomes 0x6, and 0xF would also
    // become 0x6. Category 3 has its turn last, so forcing it on still sets bit 3.
    for (size_t c = 0; c < 4; c++) {
        const int8_t state = m_objectCategoryState[c];
        if (state > 0)
            mask |= static_cast<uint8_t>(1u << c);
        else if (state < 0)
            mask &= static_cast<uint8_t>(~((1u << c) | (c == 0 ? 8u : 0u)));
    }
    m_categoryMask[ch] = mask;
    // The mask and the intent go into the region manager before focusNow, so that the request runs
    // with the new selection and not with the previous one.
    if (PDAF::Channel* c = m_channels[ch]) {
        c->roiManager.categoryMask = mask;
        c->roiManager.intent = static_cast<int32_t>(m_roiIntent[ch]);
        c->focusNow(record);
    }
    // 255 means no override. A forced intent is written last, after focusNow, so that it is the
    // value left in the channel, whatever the record asked for.
    if (m_intentOverride != 255) {
        m_roiIntent[ch] = m_intentOverride;
        if (PDAF::Channel* c = m_channels[ch]) {
            c->intent = m_intentOverride;
            c->roiManager.intent = static_cast<int32_t>(m_intentOverride);
        }
    }
}

// Applies the forced states to the stored masks of all channels and copies them to the existing
// ones. A category set back to automatic keeps its present bit until the next focusNow record
// rebuilds the mask.
void CPDAF::applyCategories() {
    for (size_t ch = 0; ch < kChannels; ch++)
        for (size_t c = 0; c < 4; c++) {
            if (m_objectCategoryState[c] > 0)
                m_categoryMask[ch] |= static_cast<uint8_t>(1u << c);
            else if (m_objectCategoryState[c] < 0)
                m_categoryMask[ch] &= static_cast<uint8_t>(~(1u << c));
            if (m_channels[ch])
                m_channels[ch]->roiManager.categoryMask = m_categoryMask[ch];
        }
}

void CPDAF::propertyWrite(uint64_t ch, uint32_t property, uint32_t value) {
    using namespace PDAF::PixelEngine;
    // May be null: the command's channel is in range but need not exist yet. Filter-wide
    // properties still take effect then.
    PDAF::Channel* c = m_channels[ch];
    // The same 32 bits read as signed, so that 0xFFFFFFFF arrives as -1, the value that unsets the
    // multi-camera override.
    const auto s = static_cast<int32_t>(value);
    const size_t chz = static_cast<size_t>(ch);
    switch (property) {
    case kPropProtocol: {
        static constexpr const char* names[] = {"LOCAL", "REMOTE_BLOCKING", "REMOTE_NON_BLOCKING"};
        if (value <= 2) {
            m_taskPool.protocol = value;
            CLogger::Print("PDAF: protocol(%s)\n", names[value]);
        } else {
            CLogger::Print("PDAF: protocol(value=0x%08X) ignored\n", value);
        }
        break;
    }
    case kPropEngineImpl:
        if (value <= 1) {
            m_taskPool.engine = value;
            CLogger::Print("PDAF: engineImpl(%s)\n", value ? "NEON64" : "SCALAR");
        } else {
            CLogger::Print("PDAF: engineImpl(value=0x%08X) ignored\n", value);
        }
        break;
    case kPropLogging:
        m_logging = value;
        m_taskPool.logFlags = value;
        for (PDAF::Channel* x : m_channels)
            if (x)
                x->setLogging(value);
        CLogger::Print("PDAF: logging(0x%08X)\n", value);
        break;
    case kPropMultiCamBehavior: {
        static constexpr const char* names[] = {"MASTER_ONLY", "WIDE_ONLY", "TELE_ONLY",
                                                "NONE",        "ANY",       "ALL"};
        // The override is stored one higher than the property value, which leaves 0 free for
        // "unset": MASTER_ONLY (0) is held as 1, ALL (5) as 6, WIDE_MASTER (6) as 7, and -1 gives
        // 0.
        if (s >= 0 && s <= 5) {
            m_multiCamBehaviorOverride = value + 1;
            CLogger::Print("PDAF: multiCamBehavior(%s)\n", names[value]);
        } else if (s == 6) {
            m_multiCamBehaviorOverride = 7;
            CLogger::Print("PDAF.multiCamBehavior(WIDE_MASTER)\n");
        } else if (s == -1) {
            m_multiCamBehaviorOverride = 0;
            CLogger::Print("PDAF: multiCamBehavior(UNSET)\n");
        } else {
            CLogger::Print("PDAF: multiCamBehavior(value=0x%08X) ignored\n", value);
        }
        break;
    }
    // This and the other settings held only in the channel object are printed but not kept when
    // the channel does not exist, so they have to be written after it was created.
    case kPropMaxWorkload:
        CLogger::Print("PDAF: setMaxWorkload(ch=%zu, workload=%d)\n", chz, s);
        if (c)
            c->maxWorkload = s;
        break;
    case kPropRecordedRois:
        m_recordedROIs = value;
        CLogger::Print("PDAF: recordedROIs(0x%08X)\n", value);
        break;
    case kPropCorrEnable:
        CLogger::Print("PDAF: setCorrEnable(ch=%zu, value=%d)\n", chz, s);
        if (c)
            c->corrEnable = s;
        break;
    case kPropHistoIirOverride:
        m_histoIIRoverride = s;
        CLogger::Print("PDAF: histoIIRoverride(%d)\n", s);
        break;
    // printTraces reads these bits: 1 and 2 choose one of two channel traces, 4 prints the focus
    // map.
    case kPropTraces:
        m_traceFlags[ch] = value;
        CLogger::Print("PDAF: traces(ch=%zu, 0x%08X)\n", chz, value);
        break;
    case kPropIgnoreUpdates:
        CLogger::Print("PDAF: setIgnoreUpdates(ch=%zu, %s)\n", chz, value ? "YES" : "NO");
        if (c)
            c->ignoreUpdates = value != 0;
        break;
    // A negative value hands the choice back to verticalModeOf; zero and above force that mode.
    case kPropVerticalMode:
        CLogger::Print("PDAF: setAFEVerticalMode(ch=%zu, verticalMode=%d)\n", chz, s);
        if (c)
            c->verticalMode = s;
        break;
    case kPropFocusMapMaxWorkload:
        CLogger::Print("PDAF: setFocusMapMaxWorkload(ch=%zu, workload=%d)\n", chz, s);
        if (c)
            c->focusMapMaxWorkload = s;
        break;
    case kPropFocusMapCorrEnable:
        CLogger::Print("PDAF: setFocusMapCorrEnable(ch=%zu, value=%d)\n", chz, s);
        if (c)
            c->focusMapCorrEnable = s;
        break;
    case kPropFocusMapMergeMethod:
        CLogger::Print("PDAF: setFocusMapMergeMethod(ch=%zu, value=%d)\n", chz, s);
        if (c)
            c->focusMapMergeMethod = s;
        break;
    case kPropTest:
        m_testTag = s;
        CLogger::Print("PDAF: setTest(value=%d)\n", s);
        break;
    // Bits 8 to 15 hold the category and the low byte its state: 0 automatic, 1 to 127 on, 128 to
    // 255 off. So 0x0201 forces category 2 on. A category byte of 0x80 or more is negative as a
    // signed byte and addresses all four: 0xFF80 forces them all off.
    case kPropObjectCategory: {
        const uint8_t raw = static_cast<uint8_t>(value & 0xFF);
        const int8_t state = raw == 0 ? 0 : raw < 128 ? 1 : -1;
        const auto category = static_cast<int8_t>((value >> 8) & 0xFF);
        if (category < 0) {
            for (int8_t& e : m_objectCategoryState)
                e = state;
            CLogger::Print("PDAF: enableObjectCategory(state=%s)\n", CategoryStateName(state));
        } else if (category <= 3) {
            m_objectCategoryState[category] = state;
            CLogger::Print("PDAF: enableObjectCategory(cat=%d, state=%s)\n", category,
                           CategoryStateName(state));
        } else {
            // Categories 4 to 127 have no slot in the state array; nothing is changed or printed.
            break;
        }
        applyCategories();
        break;
    }
    // The low byte 1 is held as intent 0 and 2 as intent 1. The choice applies to all channels,
    // whatever channel the command named. Other values lift the override but leave the present
    // intents until the next focusNow record.
    case kPropIntent: {
        const uint8_t low = static_cast<uint8_t>(value & 0xFF);
        if (low == 1 || low == 2) {
            m_intentOverride = low == 1 ? 0 : 1;
            CLogger::Print("PDAF: setIntent(%s)\n", low == 1 ? "VIDEO" : "PHOTO");
            for (size_t i = 0; i < kChannels; i++) {
                m_roiIntent[i] = m_intentOverride;
                if (PDAF::Channel* x = m_channels[i]) {
                    x->intent = m_intentOverride;
                    x->roiManager.intent = static_cast<int32_t>(m_intentOverride);
                }
            }
        } else {
            m_intentOverride = 255;
            CLogger::Print("PDAF: setIntent(auto)\n");
        }
        break;
    }
    case kPropWeightMapEnable:
        CLogger::Print("PDAF: setWeightMapEnable(ch=%zu, value=%d)\n", chz, s);
        if (c)
            c->weightMapEnable = s;
        break;
    default:
        break;
    }
}

// ---- Life cycle ----

void CPDAF::Started() {
    // The pool has to be ready before the base class starts the filter, because frames are handed
    // to it from then on. It signals on the semaphores that this task already waits for.
    m_taskPool.init(this, m_taskSignalCount, m_taskSignals);
    m_taskPool.logFlags = m_logging;
    // The first two channels exist from the start, as far as the filter has them; others are
    // created by their first configure command.
    for (size_t ch = 0; ch < 2 && ch < m_channelLimit; ch++)
        createChannel(ch);
    CMultiFilter::Started();
}

void CPDAF::Stopped() {
    // The tasks in flight finish before their channels and update buffers go.
    for (PDAF::Channel*& c : m_channels) {
        if (!c)
            continue;
        // The channel is deleted, not just halted, so its configuration goes with it. After a
        // restart its frames are passed on unmeasured until configure() is sent again.
        c->stop();
        delete c;
        c = nullptr;
    }
    m_taskPool.deinit();
    // printTraces allocates the record on first use; the null lets it do so again after a restart.
    delete m_traceRecord;
    m_traceRecord = nullptr;
    CMultiFilter::Stopped();
}

void CPDAF::ChannelStarted(size_t channel) {
    if (channel < kChannels) {
        // Arming here makes the very first hint count, unlike one that follows a loss of stable
        // tracking.
        m_hintArmed |= 1ull << channel;
        m_hintCount[channel] = 0;
    }
    CMultiFilter::ChannelStarted(channel);
}

void CPDAF::ChannelStopped(size_t channel) {
    if (channel < kChannels) {
        // A stopped channel forgets its rectangles, so a restart does not focus on an old tap. The
        // object itself stays, and its category mask and debug flags in the filter are kept.
        m_visibleRect[channel] = {};
        m_userRect[channel] = {};
        m_userRoiType[channel] = kRoiTypeDefault;
        if (PDAF::Channel* c = m_channels[channel]) {
            // Stop comes before reset, so that no running task still works on the state being
            // cleared.
            c->stop();
            c->reset();
        }
    }
    CMultiFilter::ChannelStopped(channel);
}

// ---- Frames ----

void CPDAF::prepareChannel(const sMetaData& metadata, PDAF::Channel& channel) {
    const uint64_t ch = channel.index();
    // Called before each process() call. The suspend or resume decision comes first, then the
    // regions, then the objects of the frame.
    applyMultiCamBehavior(ch, metadata);
    PDAF::ROIManager& rois = channel.roiManager;
    const PDAF::Sensor& sensor = channel.sensor();
    const auto toSensor = [&](const sPDAFNormalizedRect& r) {
        return sensor.normalizedConfigToAbsoluteSensor({r.x, r.y, r.width, r.height}, 1000);
    };
    rois.afRect = toSensor(m_visibleRect[ch]);
    PDAF::Rect user = toSensor(m_userRect[ch]);
    const uint8_t type = m_userRoiType[ch];
    if (m_logging & 8)
        CLogger::Print("PDAF:CH%d AFRECT     [ %4d x %4d @ (%+5d, %+5d) ] TYPE = %s\n",
                       static_cast<int>(ch), user.width, user.height, user.x, user.y,
                       type == PDAF::TAP ? "TAP" : "DEFAULT");
    // A rectangle with only one empty side is cleared entirely, so that no position without an
    // area is passed on.
    if (user.width == 0 || user.height == 0)
        user = {};
    // One of the two regions takes the rectangle and the other is emptied, so a former tap does
    // not linger beside a new default region. A type above 31 would leave both as they were;
    // setUserDefinedROI sends only 15 and 31.
    if (type <= 15) {
        rois.defaultRoi = {PDAF::DEFAULT, user, 1.0f, 1};
        rois.tapRoi = {PDAF::TAP, {}, 1.0f, 1};
    } else if (type <= 31) {
        rois.defaultRoi = {PDAF::DEFAULT, {}, 1.0f, 1};
        rois.tapRoi = {PDAF::TAP, user, 1.0f, 1};
    }
    // Where the channel's objects come from: its own row, and with the board's multi-camera
    // object bit the other cameras of its group through their field-of-view ratios.
    int rows[3] = {static_cast<int>(ch)};
    float ratios[3] = {1.0f};
    uint64_t count = 1;
    const sSysConfig* config =
        CSysConfigSource::Provider() ? CSysConfigSource::Provider()->SysConfigGet() : nullptr;
    // The bound on `ch` keeps the shift within 32 bits. Without a configuration, or with the
    // channel's bit clear, only the channel's own row is searched.
    if (config && ch < 32 && ((config->multiCameraObjectChannels >> ch) & 1)) {
        const float* r = metadata.fovRatio;
        if (ch == 0) {
            // The order of the rows is the order of preference: fetchObjects stops at the first
            // one with recent objects, and the channel's own row stays in front.
            rows[1] = 4, rows[2] = 1, count = 3;
            ratios[1] = r[kFovRatio4To0], ratios[2] = r[kFovRatio1To0];
        } else if (ch == 1) {
            rows[1] = 0, rows[2] = 4, count = 3;
            // Camera 4 reaches camera 1 through camera 0, so the two ratios are multiplied: 0.5
            // from 4 to 0 and 3.0 from 0 to 1 make 1.5. The branch for channel 4 chains the
            // opposite way.
            ratios[1] = r[kFovRatio0To1], ratios[2] = r[kFovRatio4To0] * r[kFovRatio0To1];
        } else if (ch == 4) {
            rows[1] = 0, rows[2] = 1, count = 3;
            ratios[1] = r[kFovRatio0To4], ratios[2] = r[kFovRatio1To0] * r[kFovRatio0To4];
        }
    }
    fetchObjects(metadata.frameNumber, static_cast<int>(ch), rows, ratios, count,
                 {sensor.windowX, sensor.windowY, sensor.windowWidth, sensor.windowHeight},
                 {sensor.binningX, sensor.binningY}, rois);
    // Runs after fetchObjects because it works on the objects just set, and needs the descriptor
    // for its tuning values.
    if (sensor.descr)
        rois.applyObjectSizeConstraint(sensor.descr->tuning);
    channel.scene.histoIIRoverride = m_histoIIRoverride;
}

namespace {

// Without a known frequency the time is 0, not a division by zero. At 24 MHz, 24000 ticks give
// 1000 microseconds.
uint64_t TimeCodeUs(uint64_t code) {
    const uint32_t frequency = IspTimestampFrequency();
    return frequency ? code * 1000000ull / frequency : 0;
}

// The half is added in double precision, and the conversion saturates, so an extreme float from an
// object record does not overflow the integer.
int32_t Round(float v) {
    return PDAF::SaturateS32(static_cast<double>(v) + 0.5);
}

}  // namespace

// fetchObjects converts the present time and the node times through this one pointer, so the ages
// it compares share a unit.
uint64_t (*CPDAF::timeCodeUs)(uint64_t) = TimeCodeUs;

// Translates a coordinate domain into the index of its size entry: 6 gives 2, 11 to 14 give 7 to
// 10, and the rest use entry 0. displayRecordedROIs relies on the same pair, domain 6 with size 2.
size_t CPDAF::domainSizeKind(uint32_t domain) {
    if (domain == 6)
        return 2;
    if (domain >= 11 && domain <= 14)
        return domain - 4;
    return 0;
}

// Carries a rectangle given in fractions of camera `row`'s domain into full sensor coordinates of
// `channelRow`. The fractions become pixels of the domain, then pixels of that camera's raw frame.
// On the channel's own camera, binning and window origin finish the job; otherwise the rectangle
// first crosses over through thousandths and the field-of-view ratio. A mapping that fails gives
// an empty rectangle.
PDAF::Rect CPDAF::mapObjectRect(float ratio, uint32_t domain, uint32_t frameRef, uint32_t row,
                                uint32_t width, uint32_t height, const float rect[4],
                                int channelRow, const uint32_t ownSize[2],
                                const PDAF::Vector2& binning, const PDAF::Rect& window) {
    IProcWindows* windows = IProcWindows::instance;
    if (!windows)
        return {};
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    const int32_t sw = Round(rect[2] * w), sh = Round(rect[3] * h);
    // The sizes are unsigned in sBTRect; a negative one is raised to 0 first, or it would turn
    // into a huge width.
    const sBTRect in{Round(rect[0] * w), Round(rect[1] * h), static_cast<uint32_t>(std::max(sw, 0)),
                     static_cast<uint32_t>(std::max(sh, 0))};
    sBTRect raw{};
    if (windows->MapAbsoluteRect(row, domain, 0, in, &raw, frameRef, false) != 0)
        return {};
    // 64-bit factors, so the products cannot overflow before MakeRect receives them. A raw x of
    // 100 with binning 2 and a window at 16 lands on 216.
    const int64_t bx = binning.x, by = binning.y;
    if (static_cast<int64_t>(row) == channelRow)
        return PDAF::MakeRect(window.x + raw.x * bx, window.y + raw.y * by, raw.width * bx,
                              raw.height * by);
    sFloatRect norm{};
    if (windows->NormalizeRawRect(row, raw, &norm, frameRef) != 0)
        return {};
    // Thousandths of the other camera's raw frame, then of this one's.
    const auto permille = [](float v) {
        // The clamp must precede the cast, as converting a float outside the range of uint16_t is
        // undefined. Values above 1000 remain possible for a rectangle that reaches beyond the
        // frame.
        return static_cast<uint16_t>(std::clamp(v * 1000.0f, 0.0f, 65535.0f));
    };
    const sCIspRectNormalized other{permille(norm.x), permille(norm.y), permille(norm.width),
                                    permille(norm.height)};
    sCIspRectNormalized own{};
    CProcWindowService::MapRawNormalizedRect(ratio, other, &own);
    const auto scale = [](uint64_t size, uint16_t v) {
        // Thousandths back to pixels, rounded to nearest: 500 of 4001 gives (2000500 + 500) / 1000
        // = 2001. An unknown own size is 0 and leads to an empty rectangle.
        return static_cast<int64_t>((size * v + 500) / 1000);
    };
    return PDAF::MakeRect(window.x + scale(ownSize[0], own.x) * bx,
                          window.y + scale(ownSize[1], own.y) * by,
                          scale(ownSize[0], own.width) * bx, scale(ownSize[1], own.height) * by);
}

// Replaces the region manager's objects with those of the first listed camera that has a recent
// entry. Faces come first, then other objects, then salient regions; they share kMaxObjects slots,
// so the later kinds are dropped when the list is full.
void CPDAF::fetchObjects(uint32_t frame, int channelRow, const int* rows, const float* ratios,
                         uint64_t count, const PDAF::Rect& window, const PDAF::Vector2& binning,
                         PDAF::ROIManager& roiManager) {
    CROIService* service = CROIService::instance;
    IProcWindows* windows = IProcWindows::instance;
    constexpr uint32_t kObjects = static_cast<uint32_t>(_eROIIndex::Faces);
    const uint64_t nowUs = timeCodeUs(IspTimeCodeGet());
    // The node is large: it lives with the filter, not on the task's stack.
    _sROIInfoNode& node = m_objectNode;
    int row = -1;
    float ratio = 1.0f;
    uint32_t frameRef = 0;
    for (uint64_t i = 0; service && i < count; i++) {
        if (rows[i] < 0 || static_cast<size_t>(rows[i]) >= kROICameras)
            continue;
        uint64_t index = 0, ref = 0;
        bool extrapolate = false;
        if (service->GetIndexByTs(kObjects, 0, &index, &ref, &extrapolate,
                                  static_cast<size_t>(rows[i])) != 0 ||
            service->GetByIndex(kObjects, index, &node, static_cast<size_t>(rows[i]), false) != 0)
            continue;
        const uint64_t at = timeCodeUs(node.timestamp);
        // Entries more than 500 ms old are passed over, and the next camera is tried. Adding to
        // the entry's time, not subtracting it from the present, keeps an entry slightly ahead of
        // the clock from wrapping around and looking ancient.
        if (at / 1000 + 500 < nowUs / 1000)
            continue;
        row = rows[i];
        ratio = ratios[i];
        // The window queries take a 32-bit frame reference; one that does not fit is replaced by 0
        // instead of being cut.
        frameRef = ref > UINT32_MAX ? 0 : static_cast<uint32_t>(ref);
        break;
    }
    // Without a recent camera, or without the means to map its rectangles, the previous objects
    // and the saliency map are cleared, so that focus does not follow something that has gone.
    if (row < 0 || !windows) {
        roiManager.setObjects(0, nullptr);
        roiManager.miniMap.clear(true);
        return;
    }
    sROISaliencyNode& saliency = m_saliencyNode;
    // No null check is needed on the service: `row` can only have been set inside the loop, which
    // requires it.
    bool salient = service->SaliencyGetNode(static_cast<size_t>(row), &saliency) == 0;
    if (salient) {
        const uint64_t at = timeCodeUs(saliency.timestamp);
        // Accepts regions less than half a second old. The test for a time ahead of the clock has
        // to come first, since the unsigned subtraction would wrap.
        salient = saliency.timestamp != 0 && at <= nowUs && nowUs - at <= 499999;
    }
    if (!salient)
        roiManager.miniMap.clear(true);
    // The channel's own size is taken at the present frame, while sizeOf asks for the frame in
    // which the objects were found, because the windows may have changed in between.
    const sProcWindowSizeEntry* own = windows->ProcWindowOutputSizeGet(channelRow, 0, frame);
    const uint32_t ownSize[2] = {own ? own->width : 0, own ? own->height : 0};
    const auto sizeOf = [&](uint32_t domain, uint32_t ref) {
        const sProcWindowSizeEntry* s =
            windows->ProcWindowOutputSizeGet(static_cast<size_t>(row), domainSizeKind(domain), ref);
        return s ? *s : sProcWindowSizeEntry{};
    };
    const auto place = [&](uint32_t domain, uint32_t ref, const sFloatRect& r) {
        const sProcWindowSizeEntry size = sizeOf(domain, ref);
        const float f[4] = {r.x, r.y, r.width, r.height};
        PDAF::Rect m = mapObjectRect(ratio, domain, ref, static_cast<uint32_t>(row), size.width,
                                     size.height, f, channelRow, ownSize, binning, window);
        // Cut to the sensor window. An object wholly outside it becomes an empty rectangle but
        // still takes its slot in the list.
        m = PDAF::Intersect(m, window);
        return m.width > 0 && m.height > 0 ? m : PDAF::Rect{};
    };
    PDAF::ROIManager::Roi list[PDAF::ROIManager::kMaxObjects] = {};
    int n = 0;
    // The count comes from the shared record and is limited to the array's size before it bounds
    // the loop.
    const uint32_t faces = std::min<uint32_t>(node.faceCount, kROIMaxFaces);
    for (uint32_t i = 0; i < faces && n < PDAF::ROIManager::kMaxObjects; i++) {
        const _sROIItem& f = node.faces[i];
        list[n++] = {PDAF::HUMAN_FACE, place(node.domain, frameRef, f.rect), f.confid,
                     static_cast<uint8_t>(f.frontal != 0)};
    }
    const uint32_t objects = std::min<uint32_t>(node.objectCount, kROIMaxObjects);
    for (uint32_t i = 0; i < objects && n < PDAF::ROIManager::kMaxObjects; i++) {
        const _sROIItemObject& o = node.objects[i];
        // Categories 2 and 4 both count as pets. One without a matching type is skipped before the
        // list grows, so it uses no slot.
        PDAF::RoiType type = PDAF::NOTSET;
        if (o.category == 1)
            type = PDAF::HUMAN;
        else if (o.category == 2 || o.category == 4)
            type = PDAF::PET;
        else if (o.category == 6)
            type = PDAF::SALIENCY;
        else
            continue;
        list[n++] = {type, place(node.domain, frameRef, o.rect), o.confidence, 1};
    }
    if (salient) {
        const uint32_t regions = std::min<uint32_t>(saliency.count, sROISaliencyNode::kRects);
        for (uint32_t i = 0; i < regions && n < PDAF::ROIManager::kMaxObjects; i++)
            list[n++] = {PDAF::SALIENCY,
                         place(saliency.domain, saliency.frameNumber, saliency.rects[i]),
                         saliency.scores[i], 1};
        PDAF::MiniMap& mini = roiManager.miniMap;
        if (saliency.mapPresent) {
            const sProcWindowSizeEntry size = sizeOf(saliency.mapDomain, saliency.frameNumber);
            // The map covers its whole domain, so mapping the unit rectangle tells which sensor
            // area its cells span.
            static constexpr float kWhole[4] = {0.0f, 0.0f, 1.0f, 1.0f};
            const PDAF::Rect area = mapObjectRect(
                ratio, saliency.mapDomain, saliency.frameNumber, static_cast<uint32_t>(row),
                size.width, size.height, kWhole, channelRow, ownSize, binning, window);
            mini.set(static_cast<uint64_t>(row), saliency.frameNumber,
                     {saliency.mapWidth, saliency.mapHeight}, saliency.mapRow, area, 0, 255,
                     saliency.map);
        } else if (mini.sequence > saliency.frameNumber ||
                   (mini.sequence != 0 && mini.sequence + 60 < saliency.frameNumber)) {
            // A record without a map keeps the last one for 60 frames: a map of frame 100 is still
            // used at 160 and cleared at 161. A map numbered ahead of the record, as after a
            // restart of the count, is cleared at once.
            mini.clear(true);
        }
    }
    roiManager.setObjects(n, list);
}

// Chooses what to measure from the windows in the metadata and the plane pairs that arrived.
// `firstPlane` is the index at which BufferProcessor starts reading planes: 1 for the first pair
// or for both, 3 when only the second set was written.
CPDAF::PhasePixelFrame CPDAF::phasePixelLayout(const sMetaData& meta, size_t input, bool pairA,
                                               bool pairB) {
    const auto rect = [](const sBTRect& r) { return PDAF::MakeRect(r.x, r.y, r.width, r.height); };
    const auto empty = [](const PDAF::Rect& r) { return r.width < 1 || r.height < 1; };
    PhasePixelFrame f{};
    PDAF::FrameInfo::AFE& afe = f.afe;
    PDAF::FrameInfo::FPC& fpc = f.fpc;
    afe.first = rect(meta.afe.window);
    afe.mode = meta.afe.modeWord;
    f.kind = PDAF::kLayoutAfe;
    f.firstPlane = 1;
    // Stays true when neither window was written, so that the frame still reaches process() and is
    // reported there as empty instead of being taken for one with lost planes.
    f.complete = true;
    if (input != kInputCapture) {
        // The AFE processing hands over one plane: the window of its DMA is no second plane set.
        // Measured as one, an update would be split and its second part read from no plane.
        afe.coverage = afe.first;
        afe.visible = rect(meta.pdafDma.visibleRect[0]);
        return f;
    }
    afe.second = rect(meta.afe.dmaWindow);
    fpc.first = rect(meta.pdafDma.fpcRect[0]);
    fpc.second = rect(meta.pdafDma.fpcRect[1]);
    const PDAF::Rect visible0 = rect(meta.pdafDma.visibleRect[0]);
    const PDAF::Rect visible1 = rect(meta.pdafDma.visibleRect[1]);
    // An empty rectangle is left out of the union, so it adds nothing to the visible area.
    if (!empty(visible1))
        afe.visible = empty(visible0) ? visible1 : PDAF::Union(visible0, visible1);
    else if (!empty(visible0))
        afe.visible = visible0;
    if (!empty(afe.first)) {
        const bool dual = !empty(afe.second);
        afe.coverage = dual ? PDAF::Union(afe.first, afe.second) : afe.first;
        f.kind = dual ? PDAF::kLayoutFpcAfeDual : PDAF::kLayoutFpcAfe;
        // The metadata decides which planes are due. If it describes two windows and only one pair
        // arrived, the frame is incomplete and is not measured by halves.
        f.complete = dual ? pairA && pairB : pairA;
    } else if (!empty(afe.second)) {
        // Only the second plane set was written: it is measured as the first.
        std::swap(afe.first, afe.second);
        std::swap(fpc.first, fpc.second);
        afe.coverage = afe.first;
        f.kind = PDAF::kLayoutFpcAfe;
        // The windows are swapped above and the plane list starts at 3, so the channel sees the
        // second set as an ordinary first one.
        f.firstPlane = 3;
        f.complete = pairB;
    } else {
        // Neither set was written: the channel reports the frame as empty.
        f.kind = PDAF::kLayoutCount;
    }
    return f;
}

void CPDAF::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                            void* extra) {
    // The input number carries both the channel and the role: which of the channel's inputs
    // delivered the buffers.
    const size_t ch = InputChannel(input);
    const size_t which = input % kInputsPerChannel;
    PDAF::Channel* c = ch < kChannels ? m_channels[ch] : nullptr;
    auto present = [&](size_t i) {
        return i < count && buffers[i] && buffers[i]->PlaneAddress(0) != nullptr;
    };
    // Hands the buffers to the base class. Each path has to do this exactly once, and only after
    // the last use of `meta`, which points into one of those buffers.
    auto release = [&] { CMultiFilter::BufferProcessor(input, count, buffers, extraBytes, extra); };
    if (!c || !c->configured()) {
        release();
        return;
    }
    if (which == kInputShiftMap) {
        // The size is checked before the plane is viewed as sMetaData, since a shorter one would
        // be read past its end. On this input the metadata is buffer 2; on the phase-pixel inputs
        // it is buffer 0.
        const bool haveMeta = present(2) && buffers[2]->PlaneSize(0) >= sizeof(sMetaData);
        if (!present(0) || !haveMeta) {
            if (m_logging & 16)
                printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, nullptr);
            release();
            return;
        }
        const auto& meta = *static_cast<const sMetaData*>(buffers[2]->PlaneAddress(0));
        prepareChannel(meta, *c);
        const sSplitPDShiftMap& m = meta.splitPD.shiftMap;
        PDAF::FrameInfo::ShiftMap map{};
        map.rowBytes = m.byteStrideDX;
        map.originX = m.startX;
        map.originY = m.startY;
        // Converted to a signed type before the subtraction, so that an end in front of the start
        // gives a negative size, not a wrapped one.
        map.areaWidth = static_cast<int32_t>(m.endX) - m.startX;
        map.areaHeight = static_cast<int32_t>(m.endY) - m.startY;
        map.columns = m.sizeX;
        map.rows = m.sizeY;
        map.offset = m.offset;
        map.scale = m.scale;
        c->makeFrameInfo(meta, nullptr, nullptr, &map, m_frameInfo);
        const uint32_t result = c->process(m_frameInfo, PDAF::kLayoutShiftMap, buffers, m_taskPool);
        afterProcessing(ch, result, &meta);
        release();
        return;
    }
    // Phase pixels: the capture's FPC and AFE plane pairs, or the AFE processing's one plane.
    const bool capture = which == kInputCapture;
    const bool pairA = present(1) && present(2);
    const bool pairB = present(3) && present(4);
    const bool haveMeta = present(0) && buffers[0]->PlaneSize(0) >= sizeof(sMetaData);
    // A capture needs at least one whole pair, 1 with 2 or 3 with 4; the AFE input needs just
    // plane 1. Otherwise the frame is passed on without sending an output.
    if (!haveMeta || (capture ? !(pairA || pairB) : !present(1))) {
        if (m_logging & 16)
            printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, nullptr);
        release();
        return;
    }
    const auto& meta = *static_cast<const sMetaData*>(buffers[0]->PlaneAddress(0));
    // A recent shift map takes precedence over the phase pixels.
    if (meta.splitPD.on && c->useShiftMap()) {
        release();
        return;
    }
    prepareChannel(meta, *c);
    const PhasePixelFrame f =
        phasePixelLayout(meta, capture ? kInputCapture : kInputAfeProc, pairA, pairB);
    const bool complete = f.complete;
    CBuffer** planes = buffers + f.firstPlane;
    const unsigned kind = f.kind;
    if (!complete) {
        // The frame is not measured, but the last output is sent again, so the receiver still
        // hears from the channel. The log line takes its numbers from this frame's metadata and
        // says DROPPED.
        postChannelOutput(ch);
        if (m_logging & 16)
            printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, &meta);
        release();
        return;
    }
    c->makeFrameInfo(meta, &f.afe, &f.fpc, nullptr, m_frameInfo);
    const uint32_t result = c->process(m_frameInfo, kind, planes, m_taskPool);
    // Uses the same frame information and planes as the call before it, so m_frameInfo must not be
    // refilled in between. Shift map frames have no such step.
    c->processFocusMap(m_frameInfo, kind, planes, m_taskPool);
    afterProcessing(ch, result, &meta);
    release();
}

void CPDAF::afterProcessing(size_t ch, uint32_t result, const sMetaData* metadata) {
    // Sent whatever the result. For a pending frame the output is the one the channel holds so
    // far, and SignalProcessor sends the measured one later. Only a finished frame prints traces;
    // any other result that is not pending is logged as dropped.
    postAfeWindow(ch);
    postChannelOutput(ch);
    PDAF::Channel* c = m_channels[ch];
    if (result == PDAF::kProcessPending)
        return;
    if (result == PDAF::kProcessDone) {
        if (m_logging & 16)
            printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, nullptr);
        printTraces(c, m_traceFlags[ch]);
    } else if (m_logging & 16) {
        printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, metadata);
    }
}

long CPDAF::SignalProcessor(long signal) {
    for (size_t ch = 0; ch < kChannels; ch++) {
        PDAF::Channel* c = m_channels[ch];
        bool ready = false;
        // The signal does not say whose task ended, so the channels are asked in turn until one
        // claims it. `ready` tells whether that completed an output; a claimed signal without one
        // is still handled and returns 0.
        if (!c || !c->handleSignal(signal, ready))
            continue;
        if (ready) {
            postChannelOutput(ch);
            if (m_logging & 16)
                printOutputLine("OUT", ch, c->getOutput(), c->ignoreUpdates, nullptr);
            printTraces(c, m_traceFlags[ch]);
        }
        return 0;
    }
    CLogger::Print("PDAF:CH?    %-10s (UNKNOWN)\n", "SIGRECV");
    return -1;
}

// ---- Output ----

uint16_t CPDAF::verticalModeOf(size_t ch) const {
    const PDAF::Channel* c = m_channels[ch];
    if (!c)
        return 0;
    // A mode forced by the property wins, then the descriptor's focus map mode while the focus map
    // is active, and otherwise 0. The receiver of the AFE window and the result record both get
    // this value.
    if (c->verticalMode >= 0)
        return static_cast<uint16_t>(c->verticalMode);
    if (c->focusMapActive && c->sensor().descr)
        return static_cast<uint16_t>(c->sensor().descr->tuning.mapAfeMode);
    return 0;
}

void CPDAF::postSingleOutput(size_t ch) {
    PDAF::ChannelOutput output{};
    if (m_channels[ch]) {
        output = m_channels[ch]->getOutput();
        // postOutputMultiCam may have left the channel forced; sending it alone ends that, so a
        // change of behaviour does not leave it stuck.
        m_channels[ch]->controller.forced = 0;
    }
    postOutputToCAF(ch, false, output);
    if (m_recordedROIs)
        displayRecordedROIs(ch, static_cast<uint32_t>(output.frameInfo.frameNumber), output,
                            m_recordedROIs);
}

void CPDAF::displayRecordedROIs(uint64_t ch, uint32_t frame, const PDAF::ChannelOutput& record,
                                uint32_t flags) {
    CProcWindowService* windows = CProcWindowService::instance;
    CROIService* rois = CROIService::instance;
    if (!windows || !rois)
        return;
    const sProcWindowSizeEntry* own = windows->ProcWindowOutputSizeGet(ch, 0, frame);
    const sProcWindowSizeEntry* display = windows->ProcWindowOutputSizeGet(ch, 2, 0);
    const uint64_t w = own ? own->width : 0, h = own ? own->height : 0;
    const float w2 = display ? static_cast<float>(display->width) : 0.0f;
    const float h2 = display ? static_cast<float>(display->height) : 0.0f;
    sROIDisplayNode node{};
    node.timestamp = IspTimeStampGet();
    node.frameNumber = frame;
    // A display of no size takes no rectangles: their fractions would not be numbers.
    if ((flags & 1) && w2 > 0.0f && h2 > 0.0f) {
        static constexpr int32_t kCodes[3] = {40, 27, 29};
        bool haveLast = false;
        sBTRect last{};
        for (size_t i = 0; i < 3; i++) {
            const PDAF::Rect& r = record.roiRects[i];
            const auto scale = [](int64_t v, uint64_t size) {
                // The regions are in thousandths of the frame: 250 of a width of 4032 gives
                // (1008000 + 500) / 1000 = 1008 pixels.
                return (static_cast<int64_t>(size) * v + 500) / 1000;
            };
            const sBTRect in = {static_cast<int32_t>(scale(r.x, w)),
                                static_cast<int32_t>(scale(r.y, h)),
                                static_cast<uint32_t>(std::max<int64_t>(scale(r.width, w), 0)),
                                static_cast<uint32_t>(std::max<int64_t>(scale(r.height, h), 0))};
            sBTRect out{};
            if (windows->MapAbsoluteRect(ch, 0, 6, in, &out, frame, false) != 0)
                out = {};
            sBTRect entry = out;
            if (out.width == 0 || out.height == 0) {
                // A rectangle that vanished is drawn inside the last one shown.
                if (!haveLast || last.width <= 20 || last.height <= 20)
                    continue;
                // A last rectangle of 100 x 80 at (40, 30) gives 80 x 60 at (50, 40). The check
                // for more than 20 on each side keeps the unsigned sizes from wrapping.
                entry = {last.x + 10, last.y + 10, last.width - 20, last.height - 20};
            } else {
                last = out;
                haveLast = true;
            }
            if (node.count >= 32)
                break;
            // Stored as fractions of the display, which is why a display without a size was ruled
            // out above.
            node.rects[node.count++] = {
                {entry.x / w2, entry.y / h2, entry.width / w2, entry.height / h2}, kCodes[i]};
        }
    }
    // The node is set even when it holds no rectangle.
    rois->DisplaySetNode(ch, 1, node);
}

void CPDAF::postChannelOutput(size_t ch) {
    // The range test covers the behaviours in which each channel speaks for itself, including the
    // one that suspends them all. For the last two, a frame of one channel sends the results of
    // all configured channels, because channel 0 decides for the others. Any other value sends
    // nothing.
    const uint32_t behavior = effectiveBehavior();
    if (behavior >= kPdafMasterOnly && behavior <= kPdafAny) {
        postSingleOutput(ch);
    } else if (behavior == kPdafAll || behavior == kPdafWideMaster) {
        postOutputMultiCam();
    }
}

// The record lives in a reused pool buffer, so each part must be written or marked as absent;
// otherwise content of an earlier frame would go out with this one.
void CPDAF::fillResult(uint64_t ch, bool muteHint, const PDAF::ChannelOutput& o,
                       CPDAFResult& r) const {
    r.channel = ch;
    r.status = static_cast<PDAF::Status>(o.status);
    r.frameNumber = static_cast<uint32_t>(o.frameInfo.frameNumber);
    r.moveFactor = o.moveFactor;
    r.focusPos = o.focusPos;
    r.focusPosGoal = o.focusPosGoal;
    r.targetPosition = o.targetPosition;
    r.minStep = o.minStep;
    r.maxStep = o.maxStep;
    r.focusFilterParam = o.focusFilterParam;
    // The arrays belong to two separately declared types and are copied as bytes, so their sizes
    // have to agree at compile time.
    static_assert(sizeof r.approachCurve == sizeof o.approachCurve);
    std::memcpy(r.approachCurve, o.approachCurve, sizeof r.approachCurve);
    r.validPercent = o.validPercent;
    r.auxPercent = o.auxPercent;
    r.focusStable = o.focusStable;
    r.forcedTrigger = o.forcedTrigger;
    static_assert(sizeof r.searchPos == sizeof o.searchPos);
    std::memcpy(r.searchPos, o.searchPos, sizeof r.searchPos);
    r.searchPosCount = o.searchPosCount;
    r.marginalTracking = o.marginalTracking;
    r.muteFocusHint = (o.muteFocusHint != 0 || muteHint) ? 1 : 0;
    r.roiType = o.roiType;
    r.roiIndex = o.roiIndex;
    for (size_t i = 0; i < 3; i++) {
        r.roiRects[i][0] = o.roiRects[i].x;
        r.roiRects[i][1] = o.roiRects[i].y;
        r.roiRects[i][2] = o.roiRects[i].width;
        r.roiRects[i][3] = o.roiRects[i].height;
    }
    const PDAF::Channel* c = ch < kChannels ? m_channels[ch] : nullptr;
    // The debug record travels when the channel keeps one; else its leading count says none.
    const uint16_t noDebug = 0;
    const PDAF::Debug::Metadata* debug = c ? c->getDebug() : nullptr;
    static_assert(sizeof r.debug >= sizeof(PDAF::Debug::Metadata));
    if (debug)
        std::memcpy(r.debug, debug, sizeof *debug);
    else
        std::memcpy(r.debug, &noDebug, sizeof noDebug);
    static_assert(sizeof r.focusMap == sizeof(PDAF::FocusMap));
    if (c && c->focusMap.valid)
        std::memcpy(r.focusMap, &c->focusMap, sizeof r.focusMap);
    else
        r.focusMap[0] = 0;
    // A missing channel reports an empty window, not the buffer's former content.
    if (c) {
        r.afeWindow[0] = c->afeWindow.x;
        r.afeWindow[1] = c->afeWindow.y;
        r.afeWindow[2] = c->afeWindow.width;
        r.afeWindow[3] = c->afeWindow.height;
    } else {
        std::memset(r.afeWindow, 0, sizeof r.afeWindow);
    }
    r.verticalMode = ch < kChannels ? verticalModeOf(ch) : 0;
}

void CPDAF::postOutputToCAF(uint64_t ch, bool muteHint, const PDAF::ChannelOutput& output) {
    const size_t out = OutputIndex(ch, 0, kOutputCaf);
    CBufferPool* pool = Pool(PoolIndex(0, 0, 0));
    // With no receiver connected, no pool or no buffer, the result is dropped and the task goes
    // on.
    if (!Output(out) || !pool)
        return;
    CBuffer* buffer = pool->Get(0);
    if (!buffer)
        return;
    if (buffer->PlaneSize(0) < sizeof(CPDAFResult)) {
        buffer->Release();
        return;
    }
    auto* record = static_cast<CPDAFResult*>(buffer->PlaneAddress(0));
    fillResult(ch, muteHint, output, *record);
    if (m_logging & 32)
        printOutputLine("CAF", ch, output, m_channels[ch] && m_channels[ch]->ignoreUpdates,
                        nullptr);
    buffer->PayloadSet(buffer->PlaneSize(0));
    // The payload length and the write-back have to come before Deliver, because the receiver may
    // read the buffer as soon as it has the message.
    buffer->WriteBack();
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, static_cast<uint32_t>(m_messageSequence++),
                                   static_cast<uint32_t>(kKfxMsgBufferListSize));
    message.body.list.count = 1;
    message.body.list.buffers[0] = buffer;
    Deliver(out, &message, kfx::os::kNoWait);
    // Gives up the reference taken from the pool, whether or not the message was accepted.
    buffer->Release();
}

void CPDAF::postOutputMultiCam() {
    PDAF::ChannelOutput outputs[kChannels];
    bool configured[kChannels] = {};
    bool stable[kChannels] = {};
    uint64_t keep = 0;
    // All outputs are gathered before any is sent, as channel 0's state changes what the others
    // report. A channel that is not tracking stably loses its hint count here.
    for (size_t i = 0; i < kChannels; i++) {
        if (!m_channels[i] || !m_channels[i]->configured())
            continue;
        configured[i] = true;
        outputs[i] = m_channels[i]->getOutput();
        stable[i] = outputs[i].status == PDAF::kStatusTracking && outputs[i].focusStable;
        if (stable[i])
            keep |= 1ull << i;
        else
            m_hintCount[i] = 0;
    }
    // Disarms the channels that are not stable, unconfigured ones included. With only channel 0
    // stable, `keep` is 1, and the next hint on channel 1 starts again from 0.
    m_hintArmed &= keep;
    // The master's own data decides; its `forced` flag does not, or a master forced once would
    // keep every camera forced.
    const bool masterMissing =
        configured[0] && (outputs[0].available == 0 || outputs[0].dataMissing != 0);
    for (size_t i = 0; i < kChannels; i++) {
        if (!configured[i])
            continue;
        PDAF::ChannelOutput o = outputs[i];
        m_channels[i]->controller.forced = masterMissing ? 1 : 0;
        if (masterMissing) {
            o.status = PDAF::kStatusNoData;
            // The goal is set to the present position, so the record asks for no lens movement
            // while the master has no data.
            o.focusPosGoal = o.focusPos;
            o.validPercent = o.auxPercent = 0;
            o.focusStable = 0;
            o.roiRects[1] = {};
            o.roiRects[2] = {};
        }
        // Channel 1 has its hint muted when it has no data of its own while channel 0 tracks
        // stably and has been hinted more than once since it was armed.
        const bool mute = i == 1 && stable[0] && outputs[1].available == 0 && m_hintCount[0] > 1;
        postOutputToCAF(i, mute, o);
        if (m_recordedROIs)
            displayRecordedROIs(i, static_cast<uint32_t>(o.frameInfo.frameNumber), o,
                                m_recordedROIs);
    }
}

void CPDAF::postAfeWindow(size_t ch) {
    const size_t out = OutputIndex(ch, 0, kOutputAfeProc);
    if (!Output(out) || !m_channels[ch])
        return;
    const PDAF::Rect& w = m_channels[ch]->afeWindow;
    sAfeWindowMessage window;
    std::memset(&window, 0, sizeof window);  // the padding goes out as zeros
    // The window travels inside the message, not in a buffer: four 32-bit values, the 16-bit mode
    // and two bytes of padding, 20 in all.
    window.x = w.x;
    window.y = w.y;
    window.width = w.width;
    window.height = w.height;
    window.verticalMode = verticalModeOf(ch);
    static_assert(sizeof window == 20 && offsetof(sAfeWindowMessage, verticalMode) == 16);
    kfxMsg message{};
    message.header =
        KfxHeaderWord(kKfxMsgData, static_cast<uint32_t>(m_messageSequence++), sizeof window);
    std::memcpy(message.body.data, &window, sizeof window);
    Deliver(out, &message, kfx::os::kNoWait);
}

void CPDAF::applyMultiCamBehavior(uint64_t ch, const sMetaData& metadata) {
    // Only the master's frames update this state, and it applies to all channels until the next
    // one. Phases 0, 2 and 4 give 2, phase 6 gives 3, and the odd ones and anything above 6 give
    // 0.
    if (metadata.isMaster) {
        const auto phase = static_cast<uint32_t>(metadata.flash.afPhase);
        static constexpr uint8_t states[7] = {2, 0, 2, 0, 2, 0, 3};
        m_multiCamState = phase <= 6 ? states[phase] : 0;
    }
    // In states 2 and 3 all channels are suspended, whatever the behaviour. Once the state is
    // over, each channel is resumed or suspended by its own next frame, since the switch below
    // touches only `ch`.
    if (m_multiCamState == 2 || m_multiCamState == 3) {
        for (PDAF::Channel* c : m_channels)
            if (c)
                c->suspend(false);
        return;
    }
    PDAF::Channel* c = m_channels[ch];
    if (!c)
        return;
    switch (effectiveBehavior()) {
    case kPdafMasterOnly:
        if (metadata.isMaster)
            c->resume();
        else
            c->suspend(true);
        break;
    case kPdafWideOnly:
        if (ch == 0)
            c->resume();
        else
            c->suspend(true);
        break;
    case kPdafTeleOnly:
        if (ch == 1)
            c->resume();
        else
            c->suspend(true);
        break;
    case kPdafNone:
        c->suspend(true);
        break;
    case kPdafAny:
    case kPdafAll:
    case kPdafWideMaster:
        c->resume();
        break;
    default:
        break;
    }
}

void CPDAF::printTraces(const PDAF::Channel* c, uint32_t flags) {
    if (!c)
        return;
    if (flags & 3) {
        // Allocated on the first trace and reused until Stopped, so a filter that never traces
        // does not pay for it.
        if (!m_traceRecord)
            m_traceRecord = new PDAF::Trace::Channel{};
        // If bits 1 and 2 are both set, bit 1 wins and only trace 0 is printed.
        c->getTrace((flags & 1) ? 0 : 1, *m_traceRecord);
        PDAF::Trace::Channel::Print(*m_traceRecord);
    }
    if ((flags & 4) && c->focusMap.valid) {
        // Leaves the data string open; the base64 lines follow, and the second format below closes
        // the string and the object on the last line.
        CLogger::Print(":pdaf:{\"ch\":%d,\"index\":%lld,\"type\":\"%s\",\"data\":\"..\n",
                       static_cast<int>(c->index()), static_cast<long long>(c->focusMap.frameIndex),
                       "focusmap");
        PDAF::Trace::PrintBase64Buffer(reinterpret_cast<const char*>(&c->focusMap),
                                       sizeof c->focusMap, ":pdaf:..%s..\n", ":pdaf:..%s\"}\n",
                                       PDAF::Trace::kLineChars);
    }
}

// Prints one line for an output. When metadata is given, frame, time, lens position, light and
// status describe that dropped frame, while the remaining columns still show the channel's last
// output.
void CPDAF::printOutputLine(const char* name, uint64_t ch, const PDAF::ChannelOutput& o,
                            bool ignoreUpdates, const sMetaData* metadata) const {
    long long frame = static_cast<long long>(o.frameInfo.frameNumber);
    unsigned lensPos = o.focusPos;
    bool lensState = o.frameInfo.lensState != 0;
    unsigned lux = o.frameInfo.lux;
    long long time = static_cast<long long>(o.frameInfo.timestampMs);
    const char* status = StatusName(o.status);
    if (metadata) {
        frame = metadata->frameNumber;
        const uint32_t frequency = IspTimestampFrequency();
        // Ticks to milliseconds, with 0 when the frequency is unknown.
        time = frequency ? static_cast<long long>(metadata->timestamp * 1000 / frequency) : 0;
        lensPos = metadata->af.lensPos;
        // The frame's metadata keeps no lens state of its own: a dropped frame shows none.
        lensState = false;
        lux = metadata->ae.luxEstimate;
        status = "DROPPED";
    }
    // The first match wins: S for an output measured from a shift map, then the frame's own flags,
    // and an exclamation mark when none of them is set.
    const char* shiftMark = o.shiftMapMeasured    ? "S"
                            : o.frameInfo.sifr    ? "-"
                            : o.frameInfo.splitPd ? "?"
                                                  : "!";
    // The percentage is capped at 99 to hold its two columns. In the mark columns, X for no data
    // hides the # for ignored updates, and a set lens state hides whether focus is stable.
    CLogger::Print(
        "PDAF:CH%zu %-3s #%07lld %-8s %3d > %3d (%6.2f) %2d%% %s%s%s [%6.2f:%3d:%3d] %-5s %5dlx "
        "%3d:%s%s%s:%03d %7lldms\n",
        static_cast<size_t>(ch), name, frame, status, static_cast<int>(lensPos),
        static_cast<int>(o.focusPosGoal), static_cast<double>(o.targetPosition),
        std::min<int>(o.validPercent, 99), o.forcedTrigger ? "!" : "-",
        lensState ? "/" : (o.focusStable ? "=" : "-"),
        o.available == 0 ? "X" : (ignoreUpdates ? "#" : "-"), static_cast<double>(o.moveFactor),
        o.minStep, o.maxStep, RoiTypeName(o.roiType), static_cast<int>(lux),
        static_cast<int>(o.workload), o.flowMeasured ? "F" : "-", o.correlated ? "C" : "-",
        shiftMark, static_cast<int>(o.meanLoad), time);
}
