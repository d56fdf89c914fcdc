/*
 * Keeps the sequencer's frames from the moment they are handed in until their memory is reused. An
 * added frame takes an entry from a fixed pool, is checked, copied into the sensor's layout and
 * byte order, and waits in a list sorted by frame id. Creating a sequence cuts runs of consecutive
 * ids out of that list and makes them the active sequences the frame-done step plays. Resetting or
 * cleaning up returns entries to their pools. TofFrameSeqInit must run first, since it makes the
 * pools and the two locks.
 */
#include "camera/capture/tof_sequence.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/tof_bytes.h"
#include "kfx/core/log.h"

using tof_bytes::Bytes;
using tof_bytes::Le16;
using tof_bytes::Le32;
using tof_bytes::SetLe16;
using tof_bytes::SetLe32;

namespace {

// Works byte by byte, so the pointer needs no alignment. Swapping twice restores the host order,
// so each image must pass through the conversion just once.
void Swap16(uint8_t* p) {
    std::swap(p[0], p[1]);
}
void Swap32(uint8_t* p) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
}

uint8_t SubFrames(const sCIspTofGlobalConfig& g) {
    return g.subFrames;
}
}  // namespace

// ---- Byte order and the first silicon's layout ------------------------------------------------

void TofGlobalConfigSetHwByteOrder(uint8_t* global, bool native) {
    if (native) {
        using Native = sCIspTofGlobalConfig;
        // The count is a single byte and needs no swap itself. Held to 15, it limits the loop to
        // entries 0 to 15: a count of 3 swaps four entries, 200 would swap sixteen.
        const size_t last = std::min<size_t>(global[offsetof(Native, pri.countLess1)], 15);
        for (size_t i = 0; i <= last; i++) {
            Swap16(global + offsetof(Native, pri.entries) + sizeof(Native::pri.entries[0]) * i +
                   sCIspTofPriModulation::kPulseCount);
        }
        Swap16(global + offsetof(Native, ditheringWord));
        return;
    }
    using ES1 = sCIspTofGlobalConfigES1;
    Swap32(global + offsetof(ES1, spec) + sCIspTofSpecConfigES1::kLongs);
    Swap32(global + offsetof(ES1, spec) + sCIspTofSpecConfigES1::kLongs + 4);
    const size_t last = std::min<size_t>(global[offsetof(ES1, pri.countLess1)], 15);
    for (size_t i = 0; i <= last; i++) {
        Swap16(global + offsetof(ES1, pri.entries) + sizeof(ES1::pri.entries[0]) * i +
               sCIspTofPriModulationES1::kPulseCount);
    }
}

namespace {

// The bank fields both layouts share, up to 0x652.
void SwapBankCommon(uint8_t* frame) {
    Swap16(frame + sCIspTofFrameConfig::kFrameNumber);
    for (size_t i = 0; i < 4 * 144; i++) {
        Swap16(frame + sCIspTofFrameConfig::kTables + 2 * i);
    }
    Swap16(frame + sCIspTofFrameConfig::kBankWord);
    Swap32(frame + sCIspTofFrameConfig::kTotalPulses);
    Swap32(frame + sCIspTofFrameConfig::kExposurePulses);
    for (size_t i = 0; i < 7; i++) {
        Swap16(frame + sCIspTofFrameConfig::kBankWords + 2 * i);
    }
}

// The first silicon's modulation entries drop the byte before the interval.
void PriModulationToES1(const sCIspTofPriModulation& host, sCIspTofPriModulationES1& out) {
    out.countLess1 = host.countLess1;
    // Entries past the count are not copied. They keep what the destination held; both callers
    // hand in a freshly built one.
    const size_t last = std::min<size_t>(host.countLess1, 15);
    for (size_t i = 0; i <= last; i++) {
        std::memcpy(out.entries[i], &host.entries[i][sCIspTofPriModulation::kInterval],
                    sizeof(out.entries[i]));
    }
}

// The laser intensity and the two sensor registers after it, in their order.
void GlobalRegistersToES1(const sCIspTofGlobalConfig& host, sCIspTofGlobalConfigES1& out) {
    std::memcpy(out.laserIntensity, host.laserIntensity, sizeof(out.laserIntensity));
    static_assert(sizeof(out.word) == sizeof(host.sensorWord));
    std::memcpy(out.word, host.sensorWord, sizeof(out.word));
    out.byte = host.sensorByte;
}

}  // namespace

// Turns a whole native image; TofFrameConfigSetHwByteOrder does the same for the first silicon's.
// The four 32-bit bank registers are swapped here alone, since the other layout keeps its two in
// the global part.
void TofBankConfigSetHwByteOrder(uint8_t* frame) {
    SwapBankCommon(frame);
    for (size_t i = 0; i < 4; i++) {
        Swap32(frame + sCIspTofFrameConfig::kBankLongs + 4 * i);
    }
    TofGlobalConfigSetHwByteOrder(frame + sCIspTofFrameConfig::kGlobal, true);
}

void TofFrameConfigSetHwByteOrder(uint8_t* frame) {
    SwapBankCommon(frame);
    uint8_t* global = frame + sCIspTofFrameConfigES1::kGlobal;
    TofGlobalConfigSetHwByteOrder(global, false);
}

void TofGlobalConfigToES1(const sCIspTofGlobalConfig& host, uint8_t* out) {
    // Built in place in the caller's buffer, which must be large enough and aligned for this type.
    // Fields not copied below keep their initial values.
    auto& es1 = *new (out) sCIspTofGlobalConfigES1{};
    PriModulationToES1(host.pri, es1.pri);
    GlobalRegistersToES1(host, es1);
}

void TofFrameConfigToES1(const sCIspTofFrameConfig& host, uint8_t* out) {
    // The conversion reads host order throughout, so the byte swap has to come afterwards, as in
    // HwCopyOf.
    auto& es1 = *new (out) sCIspTofFrameConfigES1{};
    std::memcpy(es1.version, host.version, sizeof(es1.version));
    std::memcpy(es1.mode, host.mode, sizeof(es1.mode));
    // The first silicon's bank image is the beginning of the native one.
    std::memcpy(&es1.bank, &host.bank, sizeof(es1.bank));
    // The native layout keeps these registers in the bank, the first silicon in the global part's
    // spec bytes. Two of the 32-bit registers and the native bytes move over.
    sCIspTofBankRegisters registers;
    std::memcpy(&registers, Bytes(&host) + sCIspTofFrameConfig::kBankWord, sizeof(registers));
    std::memcpy(es1.global.spec.bytes + sCIspTofSpecConfigES1::kLongs, registers.longs,
                2 * sizeof(registers.longs[0]));
    std::memcpy(es1.global.spec.bytes + sCIspTofSpecConfigES1::kBankBytes, registers.nativeBytes,
                sizeof(registers.nativeBytes));
    PriModulationToES1(host.global.pri, es1.global.pri);
    GlobalRegistersToES1(host.global, es1.global);
}

// ---- Pools and lists --------------------------------------------------------------------------

CTofSequencer::CTofSequencer(CObject* parent) : CObject("TofSequencer", parent) {}

CTofSequencer::~CTofSequencer() = default;

// Makes the locks and pools, puts the state to its defaults and loads the module's calibration.
// The sensor, laser, rail and port are kept as plain pointers, so they must outlive the
// sequencer's use of them. Returns 0 even when no calibration could be read.
int CTofSequencer::TofFrameSeqInit(CTOFSensor* sensor, bool nativeLayout, CStrobeDriver* laser,
                                   TofBiasRail* rail, TofCapturePort* port, TofFamily family) {
    m_family = family;
    m_poolLock = std::make_unique<CMutex>();
    m_runtimeLock = std::make_unique<CMutex>();
    m_frames = std::make_unique<sCIspTofFrameSeqFrame[]>(kFrames);
    m_offsetFrames = std::make_unique<sCIspTofFrameSeqOffsetFrame[]>(kOffsetFrames);
    freeFrames = nullptr;
    freeOffsetFrames = nullptr;
    // Pushed from the last to the first so that the list runs upward: with three entries, 2, 1 and
    // 0 go in and 0 is the first taken.
    for (size_t i = kFrames; i-- > 0;) {
        m_frames[i] = {};
        m_frames[i].header.kind = sCIspTofFrameSeqHeader::kFrame;
        m_frames[i].header.next = freeFrames;
        freeFrames = &m_frames[i].header;
    }
    for (size_t i = kOffsetFrames; i-- > 0;) {
        m_offsetFrames[i] = {};
        m_offsetFrames[i].header.kind = sCIspTofFrameSeqHeader::kOffsetFrame;
        m_offsetFrames[i].header.next = freeOffsetFrames;
        freeOffsetFrames = &m_offsetFrames[i].header;
    }
    // The arrays have just been replaced, so a pointer kept from an earlier call would point into
    // released memory.
    newFrames = runtimeUpdateFrames = nextFrame = lastFrame = nullptr;
    bankFrame.fill(nullptr);
    activeSequences = {};
    activeSequenceCount = 0;
    for (auto& c : metadataCfg) {
        c = {};
    }
    for (auto& c : nextFrameConfigs) {
        c = {};
    }
    bankReprogramCount.fill(0);
    for (auto& slot : preloadSlots) {
        slot = {};
        slot.header.kind = sCIspTofFrameSeqHeader::kFrame;
    }
    preloadMask = 0;
    pendingLaserIntensity = -1;
    frameTimeScale = 1.0f;
    complianceMode = -1;
    if (Early()) {
        // Each frame is triggered from the timer; the use-flags keep what they were given.
        internalFSyncMode = 1;
    } else {
        internalFSyncMode = 2;
        configureNewSequenceState = 0;
        useFrameConfigLaserIntensity = 0;
        useFrameSequenceTbc = 0;
    }
    tofFrameRate = kDefaultFrameRate;
    m_sensor = sensor;
    m_laser = laser;
    m_rail = rail;
    m_port = port;
    nativeConfigLayout = nativeLayout;
    // The module's calibration: the bias loop's coefficients and the laser's scale.
    calibration = {};
    if (m_sensor != nullptr && m_sensor->TofCalDataGet(&calibration) == 0 && m_laser != nullptr) {
        m_laser->TofSetLaserIntensityScale(calibration.scale);
        float supply = 0.0f;
        if (calibration.calFormat > 63) {
            // Here a non-zero result means success, unlike the calibration call, where 0 does.
            useFrameConfigLaserIntensity = 1;
        } else if (m_laser->MiscOutputParamGet(eProjectorOutputParam{0}, &supply) != 0 &&
                   m_rail != nullptr) {
            // The laser's supply as the laser's own memory gives it.
            m_rail->LaserSupplySet(supply);
        }
    }
    return 0;
}

size_t CTofSequencer::FreeFrameCount() const {
    size_t n = 0;
    for (const sCIspTofFrameSeqHeader* e = freeFrames; e != nullptr; e = e->next) {
        n++;
    }
    return n;
}

size_t CTofSequencer::FreeOffsetFrameCount() const {
    size_t n = 0;
    for (const sCIspTofFrameSeqHeader* e = freeOffsetFrames; e != nullptr; e = e->next) {
        n++;
    }
    return n;
}

// Takes the head of the given pool, by reference so that the pool itself moves on, and cuts its
// link. Null means the pool is empty. The entry comes zeroed except for its kind.
sCIspTofFrameSeqHeader* CTofSequencer::PopFree(sCIspTofFrameSeqHeader*& list) {
    CTofLockHold hold(*m_poolLock);
    sCIspTofFrameSeqHeader* entry = list;
    if (entry != nullptr) {
        list = entry->next;
        entry->next = nullptr;
    }
    return entry;
}

// Zeroed over its whole size, its kind restored, and back on its own pool.
void CTofSequencer::FreeEntry(sCIspTofFrameSeqHeader* entry) {
    // The cast relies on the header standing first in both entry types, and kind has to be read
    // before the entry is cleared. No lock is taken here: callers hold the pool lock. The old link
    // is overwritten, so they save next first.
    if (entry->kind == sCIspTofFrameSeqHeader::kFrame) {
        auto* frame = reinterpret_cast<sCIspTofFrameSeqFrame*>(entry);
        *frame = {};
        frame->header.kind = sCIspTofFrameSeqHeader::kFrame;
        frame->header.next = freeFrames;
        freeFrames = &frame->header;
    } else {
        auto* offset = reinterpret_cast<sCIspTofFrameSeqOffsetFrame*>(entry);
        *offset = {};
        offset->header.kind = sCIspTofFrameSeqHeader::kOffsetFrame;
        offset->header.next = freeOffsetFrames;
        freeOffsetFrames = &offset->header;
    }
}

// The blanking minima cover two sub-frames, so a frame with more could be neither validated nor
// re-timed: such a frame is refused here rather than timed one way and re-timed another.
bool CTofSequencer::GlobalConfigValid(const sCIspTofGlobalConfig& config) {
    constexpr uint8_t kMostSubFrames = 2;
    // Both counts are stored less one, so 15 means sixteen entries. Sub-frame values 0, 1 and 2
    // pass and 3 is refused.
    return config.pri.countLess1 <= 15 && config.dithering.countLess1 <= 15 &&
           SubFrames(config) <= kMostSubFrames;
}

bool CTofSequencer::FrameConfigValid(const sCIspTofFrameConfig& config) {
    return GlobalConfigValid(config.global);
}

// The host member stays in host order for timing and metadata; only hw is turned. It is rebuilt
// from host on each call, so a change to host needs another call.
void CTofSequencer::HwCopyOf(sCIspTofFrameSeqFrame* entry) const {
    if (nativeConfigLayout) {
        std::memcpy(entry->hw, &entry->host, sizeof(entry->hw));
        TofBankConfigSetHwByteOrder(entry->hw);
    } else {
        TofFrameConfigToES1(entry->host, entry->hw);
        TofFrameConfigSetHwByteOrder(entry->hw);
    }
}

// Prepares a bank ahead of any sequence in a slot of its own, with no pool entry used. A refused
// call leaves the slot as it was, and a later call for the same bank replaces it.
int CTofSequencer::TofPreloadFrame(const sCIspTofBankCommandParams* params,
                                   const sCIspTofFrameConfig* config, bool scale) {
    const uint8_t bank = params->destination;
    if (bank >= kBanks || !FrameConfigValid(*config)) {
        KFX_ERROR("TofPreloadFrame: bank %u or its configuration is out of range\n", bank);
        return 1;
    }
    sCIspTofFrameSeqFrame& slot = preloadSlots[bank];
    slot.params = *params;
    slot.host = *config;
    // Validation works on the entry itself, so the hardware copy is made after it to carry
    // whatever it settled.
    ValidateFrameConfig(&slot, scale);
    HwCopyOf(&slot);
    // One bit for each bank, so bank 2 sets 4. Any bit set makes TofFrameSeqConfigureSequence use
    // these slots instead of searching the first run for each bank's frame.
    preloadMask |= 1u << bank;
    return 0;
}

// Returns 1 for a bad configuration or an empty pool, and the lists are then unchanged. Parameters
// and configuration are copied, so the caller's need not last.
int CTofSequencer::TofFrameSeqAddFrame(const sCIspTofBankCommandParams* params,
                                       const sCIspTofFrameConfig* config, uint32_t frameId,
                                       bool scale) {
    if (params->destination >= kBanks || !FrameConfigValid(*config)) {
        KFX_ERROR("Frame %u: bank %u or its configuration is out of range\n", frameId,
                  params->destination);
        return 1;
    }
    sCIspTofFrameSeqHeader* header = PopFree(freeFrames);
    if (header == nullptr) {
        KFX_ERROR("No free frames for sequence\n");
        return 1;
    }
    auto* entry = reinterpret_cast<sCIspTofFrameSeqFrame*>(header);
    entry->header.frameId = frameId;
    entry->params = *params;
    entry->host = *config;
    ValidateFrameConfig(entry, scale);
    HwCopyOf(entry);
    bool runtime = false;
    // A frame whose id belongs to an active run while the sensor streams is an update: with
    // [10,19] active, 12 goes to runtimeUpdateFrames and 25 to newFrames. Only the low 16 bits of
    // the id are compared.
    if (m_sensor != nullptr && m_sensor->IsStreamingGet()) {
        const uint16_t id = static_cast<uint16_t>(frameId);
        for (uint32_t i = 0; i < std::min<uint32_t>(activeSequenceCount, 16); i++) {
            if (id >= activeSequences[i].first && id <= activeSequences[i].last) {
                runtime = true;
                break;
            }
        }
    }
    if (runtime) {
        if (agileClockingEnabled != 0 && !Early()) {
            TofUpdateFrameDuration(entry, agileClockingParams);
        }
        CTofLockHold hold(*m_runtimeLock);
        TofFrameSeqInsertSorted(runtimeUpdateFrames, header);
    } else {
        TofFrameSeqInsertSorted(newFrames, header);
    }
    return 0;
}

// An offset frame carries a global configuration and a shift but no bank configuration. It goes to
// newFrames even while the sensor streams. The pair argument must point at two bytes.
int CTofSequencer::TofFrameSeqAddOffsetFrame(const sCIspTofBankCommandParams* params,
                                             const sCIspTofBankXyShiftParams* shift,
                                             const uint8_t* pair,
                                             const sCIspTofGlobalConfig* global, uint32_t frameId,
                                             uint32_t flags) {
    if (params->destination >= kBanks || !GlobalConfigValid(*global)) {
        KFX_ERROR("Offset frame %u: bank %u or its configuration is out of range\n", frameId,
                  params->destination);
        return 1;
    }
    sCIspTofFrameSeqHeader* header = PopFree(freeOffsetFrames);
    if (header == nullptr) {
        KFX_ERROR("No free offset frames for sequence\n");
        return 1;
    }
    auto* entry = reinterpret_cast<sCIspTofFrameSeqOffsetFrame*>(header);
    entry->header.frameId = frameId;
    entry->flags = flags;
    entry->params = *params;
    entry->shift = *shift;
    entry->pair[0] = pair[0];
    entry->pair[1] = pair[1];
    entry->host = *global;
    if (nativeConfigLayout) {
        std::memcpy(entry->hw, global, sizeof(entry->hw));
    } else {
        // Cleared first because the first silicon's image need not fill the whole array.
        std::memset(entry->hw, 0, sizeof(entry->hw));
        TofGlobalConfigToES1(*global, entry->hw);
    }
    TofGlobalConfigSetHwByteOrder(entry->hw, nativeConfigLayout);
    TofFrameSeqInsertSorted(newFrames, header);
    return 0;
}

void CTofSequencer::TofFrameSeqInsertSorted(sCIspTofFrameSeqHeader*& list,
                                            sCIspTofFrameSeqHeader* entry) {
    // Keeps the list rising by id with one entry for each id. Into 10, 12 an 11 goes between them,
    // while another 12 takes the old one's place and the old one is freed. Working through the
    // link, not the node, makes the head no special case.
    sCIspTofFrameSeqHeader** link = &list;
    while (*link != nullptr && (*link)->frameId < entry->frameId) {
        link = &(*link)->next;
    }
    if (*link != nullptr && (*link)->frameId == entry->frameId) {
        sCIspTofFrameSeqHeader* old = *link;
        entry->next = old->next;
        *link = entry;
        // An old entry of either kind goes back to its own pool: one left out of both the
        // list and its pool would be lost until the firmware restarts.
        CTofLockHold hold(*m_poolLock);
        FreeEntry(old);
        return;
    }
    entry->next = *link;
    *link = entry;
}

sCIspTofFrameSeqHeader* CTofSequencer::TofFrameSeqExtractSequence(
    sCIspTofFrameSeqHeader*& list, const sCIspTofActiveSequence& sequence) {
    // Cuts the run out whole or not at all. From 5, 6, 7, 9 the range [5,7] returns three entries
    // and leaves 9; [5,9] stops at the gap after 7, returns null and leaves the list as it was.
    sCIspTofFrameSeqHeader** link = &list;
    while (*link != nullptr && static_cast<uint16_t>((*link)->frameId) != sequence.first) {
        link = &(*link)->next;
    }
    sCIspTofFrameSeqHeader* first = *link;
    if (first != nullptr) {
        sCIspTofFrameSeqHeader* end = first;
        while (static_cast<uint16_t>(end->frameId) < sequence.last && end->next != nullptr &&
               end->next->frameId == end->frameId + 1) {
            end = end->next;
        }
        if (static_cast<uint16_t>(end->frameId) == sequence.last) {
            *link = end->next;
            end->next = nullptr;
            return first;
        }
    }
    KFX_ERROR("Sequence error for [%u,%u]\n", sequence.first, sequence.last);
    return nullptr;
}

uint8_t CTofSequencer::BankOf(const sCIspTofFrameSeqHeader* entry) const {
    const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(entry);
    return static_cast<uint8_t>(frame->params.destination & 3);
}

// Unless the sequence's own count is in use, the cycle has four banks at rates 0, 1024, 8192 and
// 30720 and one at others. The countdown starts one lower, so 4 gives 3.
void CTofSequencer::TbcCountSelect(uint8_t contextCount) {
    sequenceTbcCount = contextCount;
    uint8_t count = 1;
    if (useFrameSequenceTbc != 0) {
        count = sequenceTbcCount;
    } else if (tofFrameRate == 0 || tofFrameRate == 1024 || tofFrameRate == 8192 ||
               tofFrameRate == 30720) {
        count = 4;
    }
    tbcCount = count;
    tbcCountdown = static_cast<uint8_t>(count - 1);
}

// While a sensor outside the earlier family streams, the description is just stored, and
// TofFrameSeqOnFrameDone applies it at the start of a bank cycle. A 0 returned then means
// accepted, not running.
int CTofSequencer::TofFrameSeqCreateSequence(const sCIspTofFrameSequences* sequences) {
    if (m_sensor == nullptr) {
        return 0;
    }
    if (sequences->count == 0 || sequences->count > sCIspTofFrameSequences::kMaxSequences) {
        KFX_ERROR("Sequence count %u is out of range\n", sequences->count);
        return 1;
    }
    if (!Early() && m_sensor->ModulePowered() && m_sensor->IsStreamingGet()) {
        pendingIsCompliance = false;
        pendingSequences = *sequences;
        configureNewSequenceState = 1;
        return 0;
    }
    return TofFrameSeqConfigureSequence(sequences);
}

int CTofSequencer::TofFrameSeqConfigureSequence(const sCIspTofFrameSequences* sequences) {
    const uint32_t count = sequences->count;
    if (count == 0 || count > sCIspTofFrameSequences::kMaxSequences) {
        return 1;
    }
    std::array<sCIspTofActiveSequence, 16> described{};
    for (uint32_t i = 0; i < count; i++) {
        const sCIspTofFrameSequence& s = sequences->sequences[i];
        described[i] = {Le16(s.first), Le16(s.last), Le16(s.repeat), nullptr};
    }
    CLogger::Log("TofFrameSeqCreateSequence N=%d TBC=%d 0=%d,%d,%d 1=%d,%d,%d\n", count,
                 sequences->contextCount, described[0].first, described[0].last,
                 described[0].repeat, described[1].first, described[1].last, described[1].repeat);
    // Both ends belong to a range: [1,4] and [4,6] overlap, [1,4] and [5,8] do not. An overlap
    // would ask for one entry in two runs. The check stands before the reset, so a refusal leaves
    // the current sequence in place.
    for (uint32_t i = 0; count > 1 && i < count; i++) {
        for (uint32_t j = i + 1; j < count; j++) {
            if (described[i].last >= described[j].first &&
                described[j].last >= described[i].first) {
                KFX_ERROR("Sequences overlap [%u,%u], [%u,%u]\n", described[i].first,
                          described[i].last, described[j].first, described[j].last);
                return 1;
            }
        }
    }
    // The reset leaves newFrames alone, as the runs are about to be cut from it. From here on a
    // failure leaves no sequence configured.
    TofFrameSeqReset();
    CTofLockHold hold(*m_poolLock);
    for (uint32_t i = 0; i < count; i++) {
        sCIspTofFrameSeqHeader* run = TofFrameSeqExtractSequence(newFrames, described[i]);
        if (run == nullptr) {
            KFX_ERROR("TofFrameSeqExtractSequence failed for sequence: %u\n", i);
            // The runs already cut out belong to no list now: back to their pools, or they
            // would be lost, since the count that a reset frees up to is still 0.
            for (uint32_t j = 0; j < i; j++) {
                for (sCIspTofFrameSeqHeader* e = activeSequences[j].entries; e != nullptr;) {
                    sCIspTofFrameSeqHeader* next = e->next;
                    FreeEntry(e);
                    e = next;
                }
            }
            activeSequences = {};
            bankFrame.fill(nullptr);
            return 1;
        }
        activeSequences[i] = described[i];
        activeSequences[i].entries = run;
        // Without preloaded banks, each bank starts with the first frame of the first run that
        // uses it.
        if (i == 0 && preloadMask == 0) {
            for (sCIspTofFrameSeqHeader* e = run; e != nullptr; e = e->next) {
                if (e->kind == sCIspTofFrameSeqHeader::kFrame && bankFrame[BankOf(e)] == nullptr) {
                    bankFrame[BankOf(e)] = e;
                }
            }
        }
    }
    activeSequenceCount = count;
    sCIspTofFrameSeqHeader* first = activeSequences[0].entries;
    bankFrame[BankOf(first)] = first;
    lastFrame = first;
    nextFrame = first->next;
    if (nextFrame == nullptr) {
        nextFrame =
            activeSequences[0].repeat <= 1 ? activeSequences[count > 1 ? 1 : 0].entries : first;
    }
    TbcCountSelect(sequences->contextCount);
    sequenceConfigured = true;
    for (size_t b = 0; b < kBanks; b++) {
        if ((preloadMask & 1u << b) != 0) {
            currentBankConfig[b] = preloadSlots[b].host;
            bankTotalDuration[b] = preloadSlots[b].totalDuration;
            bankExposureDuration[b] = preloadSlots[b].exposureDuration;
        }
    }
    // Runs after the preloaded slots, so a sequence frame wins where both name the same bank.
    for (size_t b = 0; b < kBanks; b++) {
        if (bankFrame[b] != nullptr && bankFrame[b]->kind == sCIspTofFrameSeqHeader::kFrame) {
            const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(bankFrame[b]);
            currentBankConfig[b] = frame->host;
            bankTotalDuration[b] = frame->totalDuration;
            bankExposureDuration[b] = frame->exposureDuration;
        }
    }
    if (m_sensor != nullptr && m_sensor->IsStreamingGet()) {
        // On failure the runs stay in activeSequences with their count, so the next reset still
        // returns them to the pools. The cleared flag makes the frame-done step ignore them.
        if (const int status = TofFrameSeqConfigureHW(); status != 0) {
            sequenceConfigured = false;
            return status;
        }
    }
    if (!Early()) {
        vbdDebugFlags = 0;
    }
    return 0;
}

// Frees the runtime updates and the active runs and puts the play state back. Frames not yet cut
// into a run and the preloaded slots are kept.
void CTofSequencer::TofFrameSeqReset() {
    CTofLockHold hold(*m_poolLock);
    {
        CTofLockHold runtime(*m_runtimeLock);
        while (runtimeUpdateFrames != nullptr) {
            sCIspTofFrameSeqHeader* e = runtimeUpdateFrames;
            runtimeUpdateFrames = e->next;
            CLogger::Log("TofFrameSeqReset free runtime update frame id=%d\n", e->frameId);
            FreeEntry(e);
        }
    }
    for (uint32_t i = 0; i < activeSequenceCount && i < 16; i++) {
        sCIspTofFrameSeqHeader* e = activeSequences[i].entries;
        while (e != nullptr) {
            // Read before the entry is freed, since FreeEntry makes next point into the pool.
            sCIspTofFrameSeqHeader* next = e->next;
            FreeEntry(e);
            e = next;
        }
    }
    activeSequences = {};
    activeSequenceCount = 0;
    metadataCfg = currentBankConfig;
    nextFrameConfigs = currentBankConfig;
    bankFrame.fill(nullptr);
    bankReprogramCount.fill(0);
    currentSequenceIndex = 0;
    repeatCounter = 0;
    tbcCount = 0;
    tbcCountdown = 0;
    sequenceTbcCount = 0;
    sequenceConfigured = false;
    nextFrame = nullptr;
    lastFrame = nullptr;
    firstFrameFlag = true;
    pendingLaserIntensity = -1;
    complianceMode = -1;
}

// Frees just the frames added but not yet made part of a sequence; the active runs need
// TofFrameSeqReset.
void CTofSequencer::TofFrameSeqCleanup() {
    CTofLockHold hold(*m_poolLock);
    while (newFrames != nullptr) {
        sCIspTofFrameSeqHeader* e = newFrames;
        newFrames = e->next;
        CLogger::Log("TofFrameSeqReset free new frame id=%d\n", e->frameId);
        FreeEntry(e);
    }
}
