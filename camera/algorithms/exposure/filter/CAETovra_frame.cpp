// The exposure filter's frames: taking them in, deciding which are used for control, running the
// engine, the preflash and restore steps, and matching the slaves of a session to their master.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <span>

#include "camera/abi/host_metadata.h"
#include "camera/algorithms/exposure/face_services.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/filter/trace_mark.h"
#include "camera/common/math/fixed_point.h"
#include "camera/common/util/lens_focal_lengths.h"
#include "camera/common/util/system_config.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"

namespace {

// The result record up to its illumination lists.
constexpr size_t kAEResultWithoutIllumination =
    sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);

constexpr size_t kStatsBuffer = 0;
constexpr size_t kMetaBuffer = 1;
constexpr size_t kHostBuffer = 2;
constexpr size_t kSecondHostBuffer = 4;
// Read only when the message carried more than 37 data bytes; otherwise the capture type comes
// from the metadata.
constexpr size_t kCaptureTypeByte = 37;
constexpr size_t kRatioInput = 1;
constexpr uint32_t kFlickerRows = 32;
constexpr uint16_t kRestoreFlags = kAEUpdateAll;

// Whether `a` comes before `b` in the 16-bit update numbering.
bool Before(uint16_t a, uint16_t b) {
    // The difference wraps in 16 bits and is read as signed, so the order survives the wrap of the
    // counter: for 65535 and 2 it is 65533, read as -3, and 65535 comes first. This holds while
    // the two numbers are less than 32768 apart.
    return static_cast<int16_t>(static_cast<uint16_t>(a - b)) < 0;
}

}  // namespace

// Gives typed views into the buffers of the current message and copies nothing. A buffer that is
// absent or too short leaves its pointer null, so callers must test what they use. The views last
// only as long as the message is being handled, because BufferProcessor then sets bufferCount to
// 0.
CAETovra::sFrame CAETovra::FrameOf(const sCAEDesc& d) const {
    sFrame f{};
    const auto buffer = [&d](size_t i) { return i < d.bufferCount ? d.buffers[i] : nullptr; };
    const auto meta = BufferPlane(buffer(kMetaBuffer));
    if (meta.size() >= sizeof(sMetaData))
        f.meta = reinterpret_cast<const sMetaData*>(meta.data());
    const auto host = BufferPlane(buffer(kHostBuffer));
    f.hostAE = HostSectionGet<sCIspMetaDataSharedAE>(host);
    f.hostInput = HostSectionGet<sCIspMetaDataSharedInput>(host);
    f.hostTiles = HostSectionGet<sCIspMetaDataSharedCTMStats>(host);
    f.hostAE2 = HostSectionGet<sCIspMetaDataSharedAE>(BufferPlane(buffer(kSecondHostBuffer)));
    const auto faces = HostSectionBytesGet(host, eCISPMetaDataField::Faces);
    if (faces.size() >= sizeof(sCIspMetaDataSharedFDDCNHeader))
        f.hostFaces = reinterpret_cast<const sCIspMetaDataSharedFDDCNHeader*>(faces.data());
    // Statistics may come in a buffer of their own or, when that is empty, as a section of the
    // host block.
    std::span<uint8_t> stats = BufferPlane(buffer(kStatsBuffer));
    if (stats.empty())
        stats = HostSectionBytesGet(host, eCISPMetaDataField::Statistics);
    if (stats.size() >= sizeof(_FE_3A_Stats_Fennel)) {
        auto* s = reinterpret_cast<_FE_3A_Stats_Fennel*>(stats.data());
        // The areas that the statistics header describes must lie inside the buffer before
        // anything follows them; if they do not, the frame counts as one without statistics and
        // RunProcess keeps it out of control.
        if (StatAreasFit(*s, stats.size())) {
            f.stats = s;
            const auto rows = StatRowSumsGet(*s);
            // The constness is dropped because FlickerUpdate folds the row sums in place.
            f.flickerRows = const_cast<uint32_t*>(rows.data());
            f.flickerRowCount = rows.size();
        }
    }
    return f;
}

bool CAETovra::RequestOutputBuffer(uint64_t channel) {
    sCAERec& r = Rec(channel);
    // A colour camera's pool holds the record without the illumination lists, which only the
    // illuminated use cases fill; a buffer shorter than that is refused.
    void* payload = OutputBufferRequest(channel, r.outBuffer, kAEResultWithoutIllumination,
                                        sizeof(sAEMetaDataExt));
    if (!payload)
        return false;
    r.payload = static_cast<sAEMetaDataExt*>(payload);
    return true;
}

// The low two bits of the input are its port and the rest selects the channel. Port 0 takes a
// frame and handles it completely before returning: descriptor, output buffer and payload are set
// up, one event is posted, and then all of it is taken down. Handlers may therefore use them
// during EventPost but must not keep pointers to them.
void CAETovra::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                               void* extra) {
    const uint64_t ch = InputChannel(input);
    const size_t port = input & 3;
    if (ch < channels && ChannelInMF(ch) && Engine(ch)) {
        sCAEDesc& d = Desc(ch);
        sCAERec& r = Rec(ch);
        if (port == kRatioInput) {
            // The message's last field may be the last byte it carries.
            constexpr size_t kRatioBytes =
                offsetof(sAEExposureRatioMessage, ratio) + sizeof(sAEExposureRatioMessage::ratio);
            sAEExposureRatioMessage m{};
            if (extraBytes >= kRatioBytes) {
                // Only the bytes up to the end of the ratio are needed, so a message without
                // trailing padding is accepted. A shorter one is ignored, as is one whose enabled
                // field is zero.
                std::memcpy(&m, extra, kRatioBytes);
                if (m.enabled != 0)
                    r.engine->SetExposureRatio(static_cast<HDRexposureAdjustmentMode>(m.mode),
                                               m.ratio);
            }
        } else if (port == 0 && Output(OutputIndex(ch, 0, 0)) && Pool(PoolIndex(ch, 0, 0)) &&
                   count > kMetaBuffer && buffers[kMetaBuffer] &&
                   buffers[kMetaBuffer]->PlaneSize(0) >= sizeof(sMetaData) &&
                   RequestOutputBuffer(ch)) {
            // The request for the output buffer is the last of the conditions, so a frame that
            // fails an earlier one takes nothing from the pool. Buffers beyond kMaxBuffers are
            // left out of the descriptor.
            d.bufferCount = count < sCAEDesc::kMaxBuffers ? count : sCAEDesc::kMaxBuffers;
            for (size_t i = 0; i < d.bufferCount; i++)
                d.buffers[i] = buffers[i];
            d.dataBytes = extraBytes < sCAEDesc::kDataBytes ? extraBytes : sCAEDesc::kDataBytes;
            // Cleared first, so that a short message does not leave data of the previous one
            // behind it.
            std::memset(d.data, 0, sizeof(d.data));
            if (d.dataBytes)
                std::memcpy(d.data, extra, d.dataBytes);
            // Statistics are written to memory outside this processor's cache, so stale lines have
            // to go before the first read.
            if (buffers[kStatsBuffer])
                kfx::memory::CacheInvalidate(buffers[kStatsBuffer]->PlaneAddress(0),
                                             buffers[kStatsBuffer]->PlaneSize(0));
            r.frameCounter++;
            const sMetaData& meta =
                *static_cast<const sMetaData*>(buffers[kMetaBuffer]->PlaneAddress(0));
            d.frameContextConfig = meta.ae.requestedContextConfig;
            d.frameStatsValid = meta.statsValid;
            d.frameHold = meta.flash.sequenceActive != 0;

            // Faces are fetched only in the states from stopped to the second preflash, and before
            // the event, so that the engine already has them when it runs.
            const int state = MachineState(ch);
            if (state >= kAEStateStopped && state <= kAEStatePreflash2)
                ProcessFDInput(ch, &meta);
            r.payload->flashStatus = 0;

            // A frame without statistics or outside a flash is an ordinary frame, and the first
            // frame of the main flash has its own event. The other flash phases count only once
            // the frame carries the last update number; until then the event stays -1, nothing
            // runs and the output buffer goes back unused.
            int event = -1;
            const auto phase = meta.flash.aePhase;
            if (!meta.statsValid || phase == eFlashPhase::Off) {
                event = kAEEventFrame;
            } else if (phase == eFlashPhase::MainFlash && meta.flash.flashFrame == 1) {
                event = kAEEventMainFlashFrame;
            } else if (meta.ae.updateNumber == r.updateNumber) {
                event = FlashPhaseEvent(phase);
            }
            if (event >= 0)
                EventPost(ch, event);

            // The filter's hold on the output buffer ends here whether or not a result was sent.
            // With payload null and bufferCount 0, a handler that runs between frames finds no
            // frame and returns early.
            if (r.outBuffer)
                r.outBuffer->Release();
            r.outBuffer = nullptr;
            r.payload = nullptr;
            d.bufferCount = 0;
        }
    }
    CAEBase::BufferProcessor(input, count, buffers, extraBytes, extra);
}

// Decides whether a frame may drive control, and also moves the wait flags, the synchronisation
// tag and the skip counter along. It is therefore not a plain query: Process must call it exactly
// once per frame, after appliedCounter has been set from the metadata.
bool CAETovra::RunProcess(uint64_t ch, const sMetaData* meta, bool, bool forceSkip,
                          uint8_t captureType) {
    sCAEDesc& d = Desc(ch);
    sCAERec& r = Rec(ch);
    if (autoSuspendMask != 0) {
        // Each frame clears the bits of the channels it names. When the last bit goes, the
        // master's parameters are stored before the master is released, so that the snapshot holds
        // its state as of the release.
        autoSuspendMask = static_cast<uint8_t>(autoSuspendMask & ~meta->syncChannelMask);
        KFX_ERROR("%s:RunProcess: autoSuspendMask 0x%x, startedSlaveChMask 0x%x, AE# %u, %u\n",
                  Name(), autoSuspendMask, meta->syncChannelMask, d.appliedCounter, r.updateNumber);
        if (autoSuspendMask == 0 && ChannelInMF(masterCh)) {
            Rec(masterCh).engine->StoreAEParams(&Rec(masterCh).snapshot);
            MasterRelease();
        }
    }
    bool ready = true;
    // While brackets, a restore or a suspension are pending, the frame must have been exposed with
    // the last update sent, or the engine would react to old settings. The first frame is exempt,
    // as it has no earlier update to wait for.
    if (!r.firstFrame && (d.bracketingWait || d.restoreWait || d.suspendPending))
        ready = d.appliedCounter == r.updateNumber;

    const uint32_t tag = meta->syncWord.syncTag;
    CSysConfigSource* config = CSysConfigSource::Provider();
    if (config && ch < 32 && (config->SysConfigGet()->syncedChannels & (1u << ch)) != 0) {
        // Only the low 24 bits are the tag; the top byte is kept. With 0x01000010 held, a frame
        // tagged 0x12 raises it to 0x01000012 and is ready, while a later frame tagged 0x11 is
        // behind it and is held back. Frames without statistics never raise the tag.
        if (meta->statsValid && tag >= (syncTag & 0xFFFFFF))
            syncTag = (syncTag & 0xFF000000) | tag;
        ready = ready && (syncTag & 0xFFFFFF) <= tag;
    }

    const uint16_t frequency = processFreq;
    const uint32_t number = meta->frameNumber;
    // With a frequency of 3, frames 0, 3 and 6 are used. A frequency of 0 leaves only frame 0, and
    // testing it first avoids a division by zero.
    const bool onFrequency = frequency == 0 ? number == 0 : number % frequency == 0;
    // A frame that brings no statistics at all is not used for control.
    const bool haveStats = FrameOf(d).stats != nullptr;
    const bool process =
        ready && !forceSkip && captureType != 2 && onFrequency && meta->statsValid && haveStats;

    if (autoSuspendMask != 0 && d.lastStatsValid) {
        autoSuspendedFrames++;
        if (autoSuspendedFrames > 100)
            KFX_ERROR("AE ch %llu, autoSuspended cnt %d fcnt %d mask 0x%x\n",
                      static_cast<unsigned long long>(ch), autoSuspendedFrames, number,
                      autoSuspendMask);
    }
    // Counts skipped frames in a row that did have statistics. It serves the log only and does not
    // change the decision. A used frame or one without statistics starts it again.
    if (!process && meta->statsValid) {
        d.skipCount++;
        if (d.skipCount > 100) {
            KFX_ERROR("%s: too many frames (%d) skipped for ch %llu!", Name(), d.skipCount,
                      static_cast<unsigned long long>(ch));
            KFX_ERROR("AE ch %llu m %d sbFirst %d Wait %d %d FSM %d cntrs %d %d\n",
                      static_cast<unsigned long long>(ch), d.lastStatsValid, r.firstFrame,
                      d.bracketingWait, d.restoreWait, MachineState(ch), d.appliedCounter,
                      r.updateNumber);
            KFX_ERROR("forceSkip %d SyncTags %d %d fcnt %d procFreq %d StillCapTp %d\n", forceSkip,
                      syncTag & 0xFFFFFF, tag, number, frequency, captureType);
        }
    } else {
        d.skipCount = 0;
    }
    // The wait ends with the last bracket, or when the countdown runs out in case that frame never
    // arrives. As the decision above is already made, clearing a wait here takes effect from the
    // next frame on.
    if (d.bracketingWait) {
        if (meta->ae.bracketingActive != 0 && meta->ae.isLastBracket != 0) {
            d.bracketingWait = false;
        } else if (d.bracketingWaitCountdown == 0) {
            d.bracketingWait = false;
            KFX_WARN("Waited and never saw bracketingCaptureLast!");
        } else {
            d.bracketingWaitCountdown--;
        }
    }
    if (d.appliedCounter == r.updateNumber)
        d.restoreWait = false;
    return process;
}

// Refreshes flickerInUse from the frame's row sums. Without row sums the value of earlier frames
// stays in force.
void CAETovra::FlickerUpdate(sCAEDesc& d, const sFrame& f) {
    if (!f.flickerRows || f.stats->rowSumsSize == 0)
        return;
    AlgoTraceMark(FWMARK_EVENT_B_LRS, "B_LRS");
    // The row sums, one for every four lines, folded into 32 rows in place.
    const uint32_t h = f.stats->rowSumsSize;
    const size_t entries = f.flickerRowCount < h / 4 ? f.flickerRowCount : h / 4;
    // For 3072 lines there are 768 sums and per is 24, so each of the 32 rows is the mean of 24
    // sums. Below 128 lines per is 0 and the rows become zero.
    const size_t per = h >> 7;
    // Folding in place works because row never exceeds row * per, the first sum it reads: a slot
    // is overwritten only after its own sums have been used. Running the rows in descending order
    // would destroy sums still needed.
    for (size_t row = 0; row < kFlickerRows; row++) {
        uint64_t sum = 0;
        for (size_t k = 0; k < per && row * per + k < entries; k++)
            sum += f.flickerRows[row * per + k];
        f.flickerRows[row] = per == 0 ? 0 : static_cast<uint32_t>(sum / per);
    }
    if (d.forcedFlicker == 0) {
        // The frequencies are kept in the upper 16 bits, so a detected 60 is stored as 0x3C0000.
        // The reported value is handed to the detector once and then cleared.
        const uint32_t hz =
            d.detector->Process(f.flickerRows, kFlickerRows, static_cast<uint32_t>(per * 128),
                                &f.meta->ae, d.reportedFlicker >> 16);
        d.reportedFlicker = 0;
        d.flickerInUse = hz << 16;
    }
    AlgoTraceMark(FWMARK_EVENT_E_LRS, "E_LRS");
}

// Only the second channel is asked for a pixel clock, so the relation is not symmetric. It also
// holds for a channel paired with itself once its sensor is known, which is why callers that look
// for partners exclude the channel first.
bool CAETovra::SessionPeers(uint64_t a, uint64_t b) const {
    const uint8_t s = Rec(a).session;
    return s != kNoSession && Rec(b).session == s && Rec(b).sensor.pixelClock != 0;
}

// Fills the payload for one frame but does not send it. notProcessed becomes false only when
// control ran; a return for lack of metadata or payload and a skipped frame both leave it true,
// and ProcessPreflash relies on that.
void CAETovra::Process(uint64_t ch, bool& notProcessed, bool preflash, bool forceSkip,
                       bool suppressContextSwitch) {
    sCAEDesc& d = Desc(ch);
    sCAERec& rec = Rec(ch);
    CAEAFE* e = rec.engine;
    const sFrame f = FrameOf(d);
    sAEMetaDataExt* r = rec.payload;
    notProcessed = true;
    if (!f.meta || !r)
        return;
    const sMetaData& meta = *f.meta;

    if (f.hostAE)
        f.hostAE->locked = rec.suspended && !preflash;
    e->SetStats(&meta, f.stats, nullptr, nullptr, 0);
    // What the frame was exposed with is recorded before RunProcess, which compares appliedCounter
    // with the last update number.
    d.appliedRequest = meta.ae.updateFlags;
    d.appliedStatus = meta.ae.pendingFlags;
    d.appliedCounter = meta.ae.updateNumber;
    r->updateFlags = 0;
    // For capture type 5 with a host section, the current exposure and earlier brightness come
    // from the host; otherwise the exposure comes from the frame's metadata.
    if (f.hostAE && meta.captureType == 5) {
        e->SetCurrentEIT(f.hostAE->eit);
        e->SetPreSceneBrightness(f.hostAE->previousSceneBrightness);
    } else {
        e->SetCurrentEITUpdateParam(&meta.ae);
    }
    // The first statistics after a gap count as a restart. The update number is taken over from
    // the frame, so that the comparison in RunProcess matches at once instead of waiting for an
    // update from before the gap.
    if (meta.statsValid && !d.lastStatsValid) {
        rec.firstFrame = true;
        e->ForceUpdate();
        e->FirstFrameAfterReset();
        rec.updateNumber = meta.ae.updateNumber;
    }
    d.lastStatsValid = meta.statsValid;
    e->SetSequenceStartCounter(rec.updateNumber);

    const uint8_t captureType =
        d.dataBytes > kCaptureTypeByte ? d.data[kCaptureTypeByte] : meta.captureType;
    if (!RunProcess(ch, &meta, preflash, forceSkip, captureType)) {
        // A pending suspension need not wait for its update when the frame has no statistics, so
        // it completes here even though the frame is skipped.
        if (d.suspendPending && !meta.statsValid)
            SuspensionComplete(ch);
        PostExposureControlProcess(ch, f.hostFaces, true);
        e->EstimateCurrentBrightness();
        if (meta.flash.flashFrame == 1)
            e->CalculateFlashLTMAdjustment();
        // A skipped frame still yields a full result, but with no update flags and the number of
        // the last update, so it asks for no new exposure.
        r->flickerFrequency = d.flickerInUse;
        e->GetMetaData(&meta, r, f.hostAE, &meta.flash, f.hostTiles);
        r->flashStatus = 0;
        r->updateNumber = rec.updateNumber;
        r->updateFlags = 0;
        r->requestedContextConfig = kAENoContextConfig;
        d.framesSkipped++;
        d.countdown--;
    } else {
        d.countdown = 2;
        d.framesSkipped = 0;
        FlickerUpdate(d, f);
        // The order sets the precedence: a forced value replaces the detected one, and a replayed
        // frame replaces both.
        if (d.forcedFlicker != 0)
            d.flickerInUse = d.forcedFlicker;
        // A replayed frame keeps the flicker it was captured with.
        if (f.hostInput && f.hostInput->frameSource == eHostFrameSource::Replayed)
            d.flickerInUse = meta.ae.flickerFrequency;
        AlgoTraceMark(FWMARK_EVENT_B_AE, "B_AE");
        PostExposureControlProcess(ch, f.hostFaces, false);
        // RunProcess lets a pending suspension through only when the last update has been applied
        // (the first frame aside), so the state that is frozen here belongs to the exposure in
        // force.
        if (d.suspendPending)
            SuspensionComplete(ch);

        // A bias change concerns the whole session. Once one channel has answered it, the mark is
        // cleared for its partners too, so that they do not answer it again.
        const auto clearBiasChanged = [&] {
            for (uint64_t o = 0; o < channels; o++)
                if (ChannelInMF(o) && (o == ch || SessionPeers(ch, o)))
                    Desc(o).biasChanged = false;
        };
        const auto control = [&] {
            if (rec.firstFrame) {
                e->ForceUpdate();
                e->FirstFrameAfterReset();
            }
            const auto thumbnails =
                f.stats ? StatThumbnailsGet(*f.stats) : std::span<const uint16_t>{};
            e->Process(d.flickerInUse, &meta, thumbnails,
                       f.stats ? static_cast<uint32_t>(f.stats->thumbnailCount) : 0,
                       rec.suspended && !preflash, suppressContextSwitch);
            e->GetMetaData(&meta, r, f.hostAE, &meta.flash, f.hostTiles);
            if (r->updateFlags != 0)
                clearBiasChanged();
            if (!rec.firstFrame && d.intermediateGain)
                e->GetIntermediateGain(&meta, r);
            PreExposureControlProcess(ch);
            // A suspended channel still runs the engine, which keeps its measurements current, but
            // its request for a new exposure is withdrawn. A preflash is exempt because it has to
            // set exposures even under a lock.
            if (rec.suspended && !preflash)
                r->updateFlags = 0;
        };
        // Normal control runs when the channel is free or only suspended automatically. Under a
        // lock, a changed bias is applied to the exposure held in suspendEIT and the snapshot is
        // renewed; otherwise a new manual exposure is sent once, and with neither, control runs
        // with its request withdrawn.
        if (!rec.suspended || autoSuspendMask != 0) {
            control();
        } else if (!d.biasChanged) {
            if (rec.manualValid) {
                e->EstimateCurrentBrightness();
                r->requestedContextConfig = meta.ae.requestedContextConfig;
                e->GetMetaDataExpManual(&meta, r, &rec.manual, f.hostAE, f.hostTiles, &rec.sensor);
                rec.manualValid = false;
            } else {
                control();
            }
        } else {
            e->EstimateCurrentBrightness();
            r->requestedContextConfig = meta.ae.requestedContextConfig;
            e->GetMetaDataExpBias(&meta, d.suspendEIT, r, f.hostAE, f.hostTiles, true);
            e->StoreAEParams(&rec.snapshot);
            clearBiasChanged();
        }
        rec.firstFrame = false;
        AlgoTraceMark(FWMARK_EVENT_E_AE, "E_AE");

        // After a restore, one processed frame asks for every kind of update, whether or not the
        // engine changed anything. Under a lock the request is dropped, not postponed.
        if (d.restorePending) {
            d.restorePending = false;
            if (!rec.suspended)
                r->updateFlags |= kRestoreFlags;
        }
        d.lastRequest = r->updateFlags;
        // The result carries the number of its first exposure. From 10, a single update sends and
        // keeps 11; a sequence of 3 sends 11 and keeps 13, the number of its last exposure.
        // Without an update the number does not move, so later frames can still match it.
        if (r->updateFlags != 0) {
            if (r->sequenceType == eAESequenceType::Sequence) {
                r->updateNumber = static_cast<uint16_t>(rec.updateNumber + 1);
                rec.updateNumber = static_cast<uint16_t>(rec.updateNumber + r->bracketCount);
            } else {
                rec.updateNumber++;
                r->updateNumber = rec.updateNumber;
            }
        } else {
            r->updateNumber = rec.updateNumber;
        }
        notProcessed = false;
    }

    // A frame without statistics takes what a session partner measured.
    if (!meta.statsValid) {
        // The first partner that has both statistics and a result supplies the values, and the
        // search stops there.
        for (uint64_t o = 0; o < channels; o++) {
            if (o != ch && ChannelInMF(o) && SessionPeers(ch, o) && Desc(o).lastStatsValid &&
                Rec(o).hasResult && Rec(o).engine) {
                Rec(o).engine->GetCrossChannelMetaData(r, f.hostAE);
                break;
            }
        }
    }
    if (f.hostAE && f.hostAE2)
        CAEAFE::CopyHostMetaData(f.hostAE2, f.hostAE);
    // Remembered only for an exposure update. When this channel is a slave, its master passes the
    // flag on in ProcessMatchingSlave and then clears it.
    if ((r->updateFlags & kAEUpdateExposure) != 0)
        d.slaveFlag = r->splitPDActive;
    // The ratio must be current before the slaves are matched, since their exposures are worked
    // out from the sensor parameters of both sides.
    FocalLengthRatioUpdate(ch);
    ProcessMatchingSlave(ch, &meta);
    // True while the frame's update number still lies before the last one sent.
    d.updateInFlight = Before(d.appliedCounter, rec.updateNumber);
    // The bracket fields are cleared because an ordinary result is no bracket. A sequence keeps
    // its count, which tells the receiver how many entries it has.
    r->bracketingActive = 0;
    r->bracketParamFlag = 0;
    r->isFirstBracket = r->isLastBracket = 0;
    r->sifrOption = 0;
    if (r->sequenceType != eAESequenceType::Sequence)
        r->bracketCount = 0;
}

void CAETovra::FocalLengthRatioUpdate(uint64_t ch) {
    // The lens's latest focal lengths scale the channel's sensitivity by the square of their
    // ratio while it lies within 0.9 to 1.25; otherwise, and without a sample, the nominal holds.
    SensorConfigParams& s = Rec(ch).sensor;
    // Starting from the nominal value each time keeps the factor from building up over frames and
    // makes it the answer for every early return. Focal lengths of 4.0 and 4.4 give 1.1, hence
    // 1.21 times the nominal. A zero efl gives 0, which lies out of range and is logged.
    s.currentRatio = s.nominalRatio;
    const CLensFocalLengths* lens = CLensFocalLengths::Provider();
    float efl = 0, pfl = 0;
    if (!lens || !lens->LatestFocalLengths(ch, &efl, &pfl))
        return;
    const float ratio = efl > 0 ? pfl / efl : 0;
    if (ratio >= 0.9f && ratio <= 1.25f)
        s.currentRatio = ratio * ratio * s.nominalRatio;
    else
        KFX_ERROR("%s: ch %zu, Out of norm focalLengthRatio %f (efl %f, pfl %f)", Name(),
                  static_cast<size_t>(ch), static_cast<double>(ratio), static_cast<double>(efl),
                  static_cast<double>(pfl));
}

// Writes into the master's payload what each partner should expose with. Process and Restore call
// it after they have settled the update flags and number, both of which it reads.
void CAETovra::ProcessMatchingSlave(uint64_t ch, const sMetaData* meta) {
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    if (!r)
        return;
    // Zeroed before the checks, so that each early return leaves a result that names no slaves.
    r->slaveCount = 0;
    if (!meta->statsValid || rec.session == kNoSession)
        return;
    const auto slave = [&](uint64_t o) {
        return o != ch && o != 5 && ChannelInMF(o) && SessionPeers(ch, o) && Rec(o).engine;
    };
    // The frame time is settled against all slaves in a pass of its own. Each call starts from the
    // value the previous one left, and the exposures below are derived from the payload, so they
    // must not see a value that a later slave would still change.
    if (r->updateFlags != 0)
        for (uint64_t o = 0; o < channels; o++)
            if (slave(o))
                r->vFrameSize = CAEAFE::AdjuastMasterFrameTime(r->vFrameSize, r->splitPDActive != 0,
                                                               &rec.sensor, &Rec(o).sensor);
    uint32_t n = 0;
    for (uint64_t o = 0; o < channels && n < kAEMaxSlaves; o++) {
        if (!slave(o))
            continue;
        sAESlaveExposure& entry = r->slaves[n++];
        entry.channel = o;
        // Without an update the entry names the channel only; its exposure fields are not written.
        if (r->updateFlags == 0)
            continue;
        uint32_t maxUs = 0;
        uint32_t cap = 0;
        Rec(o).engine->GetMaxIntegrationTime(&maxUs);
        Rec(o).engine->GetGainCap(&cap);
        rec.engine->SetSlaveExposure(r, &entry, &rec.sensor, &Rec(o).sensor, maxUs, cap,
                                     Desc(o).slaveFlag != 0);
        Desc(o).slaveFlag = 0;
        // The slave's next table split continues from the update the master sends now.
        Rec(o).engine->SetPreviousEITUpdate(r->updateNumber);
    }
    r->slaveCount = n;
}

// Sends the payload as it stands, so every change to it must come first. A failed send is logged
// and not repeated, and hasResult is set all the same, which makes the values available to session
// partners.
void CAETovra::ResultSend(uint64_t ch) {
    sCAERec& rec = Rec(ch);
    if (!rec.outBuffer || !rec.payload)
        return;
    BufferListPrepare(rec.outBuffer, 1);
    rec.hasResult = true;
    rec.resultLux = rec.payload->luxEstimate;
    if (BufferListSend(ch, 0) != 0)
        KFX_ERROR("%s: ch %llu result of update %u dropped\n", Name(),
                  static_cast<unsigned long long>(ch), rec.payload->updateNumber);
}

// A frame that Process did not use sends no result and does not advance the countdowns, so they
// count processed frames and not time.
void CAETovra::ProcessPreflash(uint64_t ch, bool) {
    sCAEDesc& d = Desc(ch);
    sCAERec& rec = Rec(ch);
    bool notProcessed = true;
    Process(ch, notProcessed, true, false, false);
    if (notProcessed)
        return;
    for (uint32_t& c : d.preflashCountdown)
        c = c > 0 ? c - 1 : 0;
    bool stable = false;
    bool second = false;
    bool third = false;
    rec.engine->GetStability(stable, second, third);
    bool settled = rec.manualFlash.enable != 0;
    // The first countdown is the least number of frames to wait, the second the most. Started at 2
    // and 10, the preflash can settle from the second frame on if the engine reports stability,
    // and settles at the tenth in any case. A manual flash needs no measurement and is settled at
    // once.
    if (!settled && (stable || second || third || d.preflashCountdown[1] == 0) &&
        d.preflashCountdown[0] == 0) {
        // The preflash state is stored before the comparison, and the main flash values are read
        // after it. They go into the payload only on this path.
        rec.engine->StoreAEParamsWithPreflash();
        rec.engine->GetBrightnessDiff(d.preflashRef1, d.preflashRef2, d.preflashPhase != 0,
                                      static_cast<uint8_t>(ch), d.brightnessCompare,
                                      d.configurationInfo);
        uint32_t predicted = 0;
        uint32_t added = 0;
        rec.engine->GetMainFlashBrightnessInfo(&predicted, &added);
        rec.payload->flash.frameValues[0] = predicted;
        rec.payload->flash.frameValues[1] = added;
        settled = true;
    }
    rec.payload->flashStatus = settled;
    // Set on every processed preflash frame, even when control itself asked for no change.
    rec.payload->updateFlags |= kAEUpdateFlashExposure;
    ResultSend(ch);
}

// Restore and ProcessBracketing do not go through Process, so the engine would otherwise still
// hold the exposure and statistics of an older frame.
void CAETovra::EstimateSceneBrightness(uint64_t ch) {
    const sFrame f = FrameOf(Desc(ch));
    if (!f.meta)
        return;
    CAEAFE* e = Rec(ch).engine;
    e->SetCurrentEITUpdateParam(&f.meta->ae);
    e->SetStats(f.meta, f.stats, nullptr, nullptr, 0);
    e->EstimateCurrentBrightness();
}

// Ends a flash or bracketing phase with one result that takes the channel back to its earlier
// exposure. For a suspended channel that is the snapshot taken under the lock, so the lock
// survives the flash.
void CAETovra::Restore(uint64_t ch, bool flashOff) {
    sCAEDesc& d = Desc(ch);
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    const sFrame f = FrameOf(d);
    if (!r || !f.meta)
        return;
    EstimateSceneBrightness(ch);
    if (f.hostAE)
        f.hostAE->locked = 0;
    if (flashOff) {
        rec.engine->RestoreFlashOffAEParams(
            f.meta, r, f.hostAE, rec.suspended ? &rec.snapshot : nullptr, &f.meta->flash);
        // Makes RunProcess hold frames back until one arrives that was exposed with the restored
        // settings.
        d.restoreWait = true;
    }
    // Only a restore marked for it takes a new update number and asks for everything; otherwise
    // the flags are cleared and the last number is repeated.
    if (d.bumpAtRestore) {
        d.bumpAtRestore = false;
        r->updateFlags |= kRestoreFlags;
        rec.updateNumber++;
    } else {
        r->updateFlags = 0;
        r->evMinusRatio = 256;
    }
    r->updateNumber = rec.updateNumber;
    ProcessMatchingSlave(ch, f.meta);
    ResultSend(ch);
}

// The newest faces of the frame's camera, in pixels of the processing window's output less its
// crops, become the engine's face list.
void CAETovra::ProcessFDInput(uint64_t ch, const sMetaData* meta) {
    IAEFaceServices* services = IAEFaceServices::instance;
    CAEAFE* engine = Rec(ch).engine;
    if (services == nullptr || meta == nullptr || engine == nullptr)
        return;
    _sROIInfoNode& node = m_fdNode;
    // When there is no region list, the engine keeps the faces it had. A list with no faces is
    // different: it is delivered with a count of 0.
    if (services->LatestRegions(static_cast<uint32_t>(_eROIIndex::Faces), meta->channel, &node) !=
        0)
        return;
    const uint32_t frame = meta->frameNumber;
    uint32_t width = 0;
    uint32_t height = 0;
    services->OutputSize(meta->channel, 0, frame, &width, &height);
    sCIspFDProcDescr d = {};
    d.sequence = node.frameNumber;
    d.timestamp = node.timestamp;
    d.width = width;
    d.height = height;
    d.count = node.faceCount;
    d.reserved36[0] = node.cameraOrientation;
    sBTRect crop0 = {};
    sBTRect crop1 = {};
    services->AbsoluteCrop(meta->channel, 0, frame, &crop0);
    services->AbsoluteCrop(meta->channel, 1, frame, &crop1);
    const size_t n = std::min<size_t>(node.faceCount, kFDFacesPerList);
    for (size_t i = 0; i < n; i++) {
        const _sROIItem& f = node.faces[i];
        sCIspFDProcFaceDescr& out = m_fdFaces[i];
        out = {};
        // Turns a relative position into pixels behind the crops. For 0.5 of a width of 1920 with
        // crops at 100 and 60 the result is 960 - 100 - 60 = 800; with singleCrop only the first
        // is taken off, giving 860. The sum is done in 64 bits and a negative result becomes 0.
        const auto place = [&](float v, uint32_t size, int32_t c0, int32_t c1) {
            int64_t p = fixed::Truncate<int32_t>(double(v) * size) - int64_t{c0};
            if (!meta->singleCrop)
                p -= c1;
            return static_cast<uint32_t>(std::clamp<int64_t>(p, 0, INT32_MAX));
        };
        out.rect[0] = place(f.rect.x, width, crop0.x, crop1.x);
        out.rect[1] = place(f.rect.y, height, crop0.y, crop1.y);
        // Width and height are scaled but not shifted, and they are not shortened when the origin
        // was clamped to 0.
        out.rect[2] = fixed::Truncate<uint32_t>(double(f.rect.width) * width);
        out.rect[3] = fixed::Truncate<uint32_t>(double(f.rect.height) * height);
        out.attribute = fixed::Truncate<uint32_t>(f.confid);
        out.valid = f.frontal;
        out.word = f.Id;
    }
    engine->SetFaceData(&d, m_fdFaces, n);
}

// Sends the brackets in batches, one per suitable frame, with bracketIndex and bracketEnd marking
// the batch that is due. A frame that comes too early gets an ordinary result without updates, and
// the batch stays due for a later one.
void CAETovra::ProcessBracketing(uint64_t ch) {
    sCAEDesc& d = Desc(ch);
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    const sFrame f = FrameOf(d);
    if (!r || !f.meta)
        return;
    CAEAFE* e = rec.engine;
    EstimateSceneBrightness(ch);
    PostExposureControlProcess(ch, f.hostFaces, true);
    const sAEMetaData& applied = f.meta->ae;
    // The next brackets go out once the last update has landed and no bracket is being captured.
    const bool idle = applied.bracketingActive == 0 || applied.isLastBracket != 0;
    if (applied.updateNumber == rec.updateNumber && idle) {
        AlgoTraceMark(FWMARK_EVENT_AE_BRACKETING, "AE_BRACKETING");
        if (f.hostAE)
            f.hostAE->locked = 0;
        rec.updateNumber++;
        r->updateNumber = rec.updateNumber;
        bool more = false;
        if (d.bracketIndex < d.bracketEnd && ComputeBrackets(ch, f)) {
            const auto mode = static_cast<eAEBracketingMode>(rec.bracketingMode);
            // Each mode keeps its number of frames in its own parameter block, so reading the
            // wrong one would end the bracketing early or late.
            const uint8_t frames = static_cast<uint8_t>(
                IsUnifiedBracketing(mode) && mode != eAEBracketingMode::MultiChannelUnified
                    ? rec.unified.count
                    : (mode == eAEBracketingMode::MultiChannelUnified ? rec.multiCh.frameCount
                                                                      : rec.bracketing.count));
            rec.updateNumber =
                static_cast<uint16_t>(rec.updateNumber + d.bracketEnd - d.bracketIndex);
            // Moves on to the next batch. If a batch held 4 and 6 frames were asked for, the first
            // covers 0 to 4 and the next 4 to 6. The old end tells whether frames remain, since
            // after the last batch both marks stand at 6.
            const uint8_t oldEnd = d.bracketEnd;
            d.bracketIndex = d.bracketEnd;
            d.bracketEnd = static_cast<uint8_t>(
                frames < d.bracketEnd + kAEMaxBrackets ? frames : d.bracketEnd + kAEMaxBrackets);
            more = oldEnd < frames;
        }
        // Also reached when the brackets could not be computed, so that a failure ends the
        // bracketing instead of leaving the channel waiting in it.
        if (!more)
            EventPost(ch, kAEEventBracketingComplete);
    } else {
        r->flickerFrequency = d.flickerInUse;
        e->GetMetaData(f.meta, r, f.hostAE, nullptr, f.hostTiles);
        r->flashStatus = 0;
        r->updateNumber = rec.updateNumber;
        r->updateFlags = 0;
        r->requestedContextConfig = kAENoContextConfig;
        r->bracketingActive = 0;
        r->bracketCount = 0;
        r->isFirstBracket = r->isLastBracket = 0;
        KFX_WARN("%s: ch %llu defer bktcmd, cntrs %d %d sPat %d\n", Name(),
                 static_cast<unsigned long long>(ch), applied.updateNumber, rec.updateNumber,
                 applied.bracketingActive);
    }
    ResultSend(ch);
}

// Prefers the first session partner with a known sensor and falls back on channel 0 when that is
// another channel in use. The result may be null, and points into the partner's record.
const SensorConfigParams* CAETovra::BracketingPartner(uint64_t ch) const {
    for (uint64_t o = 0; o < channels; o++)
        if (o != ch && ChannelInMF(o) && SessionPeers(ch, o) && Rec(o).sensor.pixelClock != 0)
            return &Rec(o).sensor;
    if (ch != 0 && ChannelInMF(0))
        return &Rec(0).sensor;
    return nullptr;
}

// Fills the payload's bracket table by one of three ways: unified, multi-channel or single. The
// slaves are matched last, as they are derived from the finished table. False means that there is
// nothing to send for this batch.
bool CAETovra::ComputeBrackets(uint64_t ch, const sFrame& f) {
    sCAEDesc& d = Desc(ch);
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    CAEAFE* e = rec.engine;
    const auto mode = static_cast<eAEBracketingMode>(rec.bracketingMode);
    if (mode == eAEBracketingMode::Unified || mode == eAEBracketingMode::UnifiedSecond) {
        if (!e->GetMetaDataUnifiedBracketing(d.bracketBaseEIT, d.bracketIndex, d.bracketEnd,
                                             rec.unified, r, f.hostAE, f.hostTiles, f.meta,
                                             &rec.sensor, BracketingPartner(ch)))
            return false;
        if (ch != 2)
            ProcessMatchingSlaveBracketing(ch, f.meta, mode);
        return true;
    }
    if (mode == eAEBracketingMode::MultiChannelUnified) {
        const sAEMultiChUnifiedBracketingParams& p = rec.multiCh;
        const uint8_t items = static_cast<uint8_t>(
            p.channelCount < kAEMaxBracketChannels ? p.channelCount : kAEMaxBracketChannels);
        const uint8_t frames = static_cast<uint8_t>(d.bracketEnd - d.bracketIndex);
        uint32_t mask = 0;
        const float own = rec.sensor.currentRatio;
        for (uint8_t i = 0; i < items; i++) {
            const uint32_t other = p.channels[i].cameraType;
            // The base exposure is scaled by the ratio of the two sensitivities: with 1.5 for the
            // other camera, 1.0 for this one and a base of 10000, its list starts from 15000. The
            // factor stays 1 when the other camera is unknown or this one has no ratio.
            double factor = 1.0;
            if (other < channels && ChannelInMF(other) && Rec(other).sensor.pixelClock != 0 &&
                own > 0)
                factor = Rec(other).sensor.currentRatio / own;
            const auto base = static_cast<uint64_t>(static_cast<double>(d.bracketBaseEIT) * factor);
            e->GetMetaDataMultiChUnifiedBracketing(items, i, base, frames, p.channels[i], r,
                                                   f.hostAE, f.hostTiles, f.meta, 0, &rec.sensor);
            r->table.multi.channels[i].channel = other;
            if (other < 32)
                mask |= 1u << other;
        }
        // True only when the request names channels 2 and 3 and no other below 32. The brackets of
        // channel 3 then take over the sifrOption of those of channel 2, wherever the two stand in
        // the request.
        const bool rgbIr = mask == ((1u << 2) | (1u << 3));
        sAEMultiChannelBrackets& t = r->table.multi;
        if (rgbIr) {
            uint8_t rgb = 0, ir = 1;
            for (uint8_t i = 0; i < items; i++) {
                if (p.channels[i].cameraType == 2)
                    rgb = i;
                if (p.channels[i].cameraType == 3)
                    ir = i;
            }
            for (uint8_t k = 0; k < frames; k++)
                t.channels[ir].brackets[k].sifrOption = t.channels[rgb].brackets[k].sifrOption;
        }
        // The other cameras of the session follow the first list.
        uint32_t count = items;
        for (uint64_t o = 0;
             o < channels && rec.session != kNoSession && count < kAEMaxBracketChannels; o++) {
            // Partners that the request already names have their bit in the mask and are passed
            // over, so no channel gets two lists.
            if (o == ch || !ChannelInMF(o) || !SessionPeers(ch, o) || (mask & (1u << o)) != 0 ||
                Rec(o).sensor.pixelClock == 0)
                continue;
            t.channels[count] = t.channels[0];
            t.channels[count].channel = static_cast<uint32_t>(o);
            // The copied list must not bring the low 16 bits of the first camera's gainCapWord
            // along; the high 16 are kept, so 0x00120034 becomes 0x00120000.
            for (uint8_t k = 0; k < frames; k++)
                t.channels[count].brackets[k].gainCapWord &= 0xFFFF0000u;
            count++;
        }
        // The count has to include the lists added above before the frame times and the slaves are
        // worked out, because the matching reads it from the table.
        t.channelCount = count;
        CAEAFE::MultiChBracketingSetFrameTime(r);
        if (ch != 2 && !rgbIr)
            ProcessMatchingSlaveBracketing(ch, f.meta, mode);
        return true;
    }
    const sAEBracketingParams& p = rec.bracketing;
    // The paired computation is used only on channel 2 with channel 3 in its session, for modes 5
    // to 7 without explicit exposures. It sets up the partner itself, so the matching below is
    // left out.
    const bool rgbIrPair = ch == 2 && ChannelInMF(3) && SessionPeers(2, 3) && p.mode >= 5 &&
                           p.mode <= 7 && p.explicitExposure == 0;
    const bool done =
        rgbIrPair ? e->GetMetaDataRGBIRBracketing(d.bracketBaseEIT, d.bracketIndex, d.bracketEnd, p,
                                                  r, f.hostAE, f.hostTiles, f.meta)
                  : e->GetMetaDataBracketing(d.bracketBaseEIT, d.bracketIndex, d.bracketEnd, p, r,
                                             f.hostAE, f.hostTiles, f.meta, &rec.sensor,
                                             BracketingPartner(ch));
    if (!done)
        return false;
    // Works on the brackets just written, and comes before the matching, which adjusts the frame
    // times further and derives the slaves from them.
    e->AdjustBracketingVsizeForFocus(d.bracketIndex, d.bracketEnd, p, r, f.meta);
    if (ch != 2 && !rgbIrPair)
        ProcessMatchingSlaveBracketing(ch, f.meta, mode);
    return true;
}

// The session's slaves follow the brackets: those of a multi-channel request by its lists, the
// others bracket by bracket.
void CAETovra::ProcessMatchingSlaveBracketing(uint64_t ch, const sMetaData* meta,
                                              eAEBracketingMode mode) {
    if (mode == eAEBracketingMode::MultiChannelUnified)
        ProcessMatchingMultiChBracketing(ch, meta);
    else
        ProcessMatchingLegacyBracketing(ch, meta);
}

// Takes the slaves from the lists of the table, in their order there, and not from the session's
// channels as the single-list variant does.
void CAETovra::ProcessMatchingMultiChBracketing(uint64_t ch, const sMetaData* meta) {
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    r->slaveCount = 0;
    sAEMultiChannelBrackets& t = r->table.multi;
    const uint32_t items =
        t.channelCount < kAEMaxBracketChannels ? t.channelCount : kAEMaxBracketChannels;
    const uint8_t slots = r->bracketCount < kAEMaxBrackets ? r->bracketCount : kAEMaxBrackets;
    if (!meta->statsValid || rec.session == kNoSession || slots == 0 || items == 0)
        return;
    // If no list names this channel, the first one serves as the master's.
    uint32_t own = 0;
    for (uint32_t i = 0; i < items; i++)
        if (t.channels[i].channel == ch)
            own = i;
    EITUpdateParams* table = t.channels[own].brackets;
    // All frame times are settled over all partners first, for the same reason as in
    // ProcessMatchingSlave: the slaves' brackets are derived from the master's final ones.
    for (uint64_t o = 0; o < channels; o++)
        if (o != ch && ChannelInMF(o) && SessionPeers(ch, o) && Rec(o).engine)
            for (uint8_t k = 0; k < slots; k++)
                table[k].vFrameSize = CAEAFE::AdjuastMasterFrameTime(
                    table[k].vFrameSize, table[k].splitPDActive != 0, &rec.sensor, &Rec(o).sensor);
    uint32_t n = 0;
    for (uint32_t i = 0; i < items && n < kAEMaxSlaves; i++) {
        if (i == own)
            continue;
        const uint32_t other = t.channels[i].channel;
        // A listed channel that is not in use still gets its entry, but with no sensor parameters.
        const SensorConfigParams* sc =
            other < channels && ChannelInMF(other) ? &Rec(other).sensor : nullptr;
        for (uint8_t k = 0; k < slots; k++) {
            sAESlaveExposure& out = r->slaveBrackets[n][k];
            out.channel = other;
            rec.engine->SetSlaveExposureBKT(&table[k], &t.channels[i].brackets[k], &out,
                                            &rec.sensor, sc);
            // Cleared only after the call above has had the bracket with the flag in it.
            t.channels[i].brackets[k].splitPDActive = 0;
        }
        n++;
    }
    r->slaveCount = items - 1;
}

void CAETovra::ProcessMatchingLegacyBracketing(uint64_t ch, const sMetaData* meta) {
    sCAERec& rec = Rec(ch);
    sAEMetaDataExt* r = rec.payload;
    r->slaveCount = 0;
    const uint8_t slots = r->bracketCount < kAEMaxBrackets ? r->bracketCount : kAEMaxBrackets;
    if (!meta->statsValid || rec.session == kNoSession || slots == 0)
        return;
    EITUpdateParams* table = r->table.single.brackets;
    EITUpdateParams* second = r->table.single.bracketsSecondary;
    // This test does not leave out channel 5, unlike the one in ProcessMatchingSlave.
    const auto slave = [&](uint64_t o) {
        return o != ch && ChannelInMF(o) && SessionPeers(ch, o) && Rec(o).engine;
    };
    // Each bracket keeps its own frame time, raised partner by partner before any slave entry is
    // written.
    for (uint64_t o = 0; o < channels; o++)
        if (slave(o))
            for (uint8_t k = 0; k < slots; k++)
                table[k].vFrameSize = CAEAFE::AdjuastMasterFrameTime(
                    table[k].vFrameSize, table[k].splitPDActive != 0, &rec.sensor, &Rec(o).sensor);
    uint32_t n = 0;
    for (uint64_t o = 0; o < channels && n < kAEMaxSlaves; o++) {
        if (!slave(o))
            continue;
        for (uint8_t k = 0; k < slots; k++) {
            sAESlaveExposure& out = r->slaveBrackets[n][k];
            out.channel = o;
            rec.engine->SetSlaveExposureBKT(&table[k], &second[k], &out, &rec.sensor,
                                            &Rec(o).sensor);
            second[k].splitPDActive = 0;
        }
        n++;
    }
    // Equals the number of rows filled in slaveBrackets, which the loop limits to kAEMaxSlaves.
    r->slaveCount = n;
}
