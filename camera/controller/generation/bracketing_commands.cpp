// The generation controller's channel commands: exposure bracketing, classic and unified.

#include "camera/algorithms/exposure/filter/CAETovraIR.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/generation/generation_commands.h"
#include "camera/focus/filter/CAFBase.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/records/illumination.h"
#include "kfx/os/kernel.h"

// ---- Exposure bracketing ------------------------------------------------------------------
// A classic request: its brackets go to the exposure of a streaming channel, with the frames
// of the history that it asks for as stills.
int G::BracketingSet(C& c, size_t ch, Frame* f, uint32_t length, uint32_t*) {
    const bracketing::sVariant* v = bracketing::VariantOf(f->hdr.id);
    // The length is tested before CountOf, which already copies a record out of the frame. An
    // unknown id and a short frame are the two cases refused here with -1.
    if (!v || length < v->length)
        return -1;
    const sDSCChannelInfo& info = c.m_info[ch];
    const uint32_t count = bracketing::CountOf(*v, BytesOf(f));
    if (ClassicEvRequest(*v))
        CLogger::Print(
            "[%s: %.6f] Set AF for bracketing. isStreaming %d paramsCount %d TimeCapture %d \n",
            c.Name(), SecondsSinceBoot(), info.started ? 1 : 0, static_cast<int>(count),
            bracketing::HistoryEnabled(*v, BytesOf(f)) ? 1 : 0);
    // A channel that does not stream takes no brackets, and says that none went.
    if (!info.started || count == 0) {
        // The result is still 0, so a caller that must tell "accepted" from "nothing sent" has to
        // look at this word. The focus, the request word and the history are left untouched.
        c.m_channelSpare = kSpareNotSent;
        return 0;
    }
    // Under the infrared master the two-camera request is an RGB and infrared pair.
    constexpr size_t kInfraredMaster = 2;
    // Only this id depends on the master channel. The manual and stabilised two-camera variants go
    // the common way below, and the depth-of-field form is treated as a pair of RGB cameras under
    // any master.
    if (v->id == CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET)
        return CSystemConfigurator::MasterChannelGet(ch) == kInfraredMaster
                   ? BracketingDualRGBIRParamSet(c, ch, f)
                   : BracketingDualRGBParamSet(c, ch, f, *v);
    if (v->id == CISP_CMD_CH_AE_BRACKETING_SDOF_DUAL_PARAMS_SET)
        return BracketingDualRGBParamSet(c, ch, f, *v);
    sBracketSent sent = BracketSend(c, ch, f, *v);
    BracketLog(c, ch, f, *v, sent);
    return sent.Status();
}

// The request's focus windows, placed over the output view, become the statistics' focus
// windows of the brackets: the channel's, and its partner's too where the partner's pipe
// gathers its focus statistics. A raw reprocess word of 2 takes none (the host's enable sets
// only 0 and 1).
inline int G::BracketingCaptureFocusHelper(C& c, size_t ch, const uint8_t* frame,
                                           const bracketing::sVariant& v, bool synchronised) {
    const sDSCChannelInfo& info = c.m_info[ch];
    constexpr uint32_t kReprocessStill = 2;
    // Leaving here also skips the focus wait and the lens mode below, not just the windows.
    if (info.rawReprocessEnable == kReprocessStill)
        return 0;
    // The wait comes first, so the lens mode and the windows are set after the focus has settled
    // or given up. Its outcome does not enter the result, which comes from the windows alone.
    FocusForBrackets(c, ch);
    // The lens devices take the channel's focus-lens mode when it is 1 or 8: those of channels 0
    // and 1 for a synchronised request, else that of the channel (its master's in a group).
    if (const uint32_t mode = info.focusLensMode; mode == 1 || mode == 8) {
        // In a group the master's lens is meant: a member channel 1 under master 0 writes to
        // channel 0. A master number outside the channel count falls back to the channel itself.
        size_t m = ch;
        if (info.multiCamMember) {
            const size_t master = CSystemConfigurator::MasterChannelGet(ch);
            m = master < c.m_channelCount ? master : ch;
        }
        // A synchronised request writes to both of these and ignores the channel worked out above.
        // The mode written is still the one of the requesting channel.
        const size_t pair[] = {0, 1};
        for (const size_t lensCh :
             synchronised ? std::span<const size_t>(pair) : std::span<const size_t>(&m, 1))
            if (CLensController* lens = c.ChannelLensController(lensCh))
                lens->PropertyWrite(lensCh, CLensCtrlDrv::kPropertyOisModeSwitch, mode);
    }
    const size_t count = bracketing::FocusWindowCountOf(v, frame);
    sCIspAFBracketCaptureRect windows[kAEMaxBrackets];
    // The second cut guards the local array, whose size is the exposure's bracket limit and not
    // the window table's size in the request.
    const size_t kept = std::min(count, std::size(windows));
    for (size_t i = 0; i < kept; i++)
        windows[i] = bracketing::FocusWindowOf(v, frame, i);
    return BracketFocusWindowsSet(c, ch, windows, kept);
}

// The focus filter focuses and holds for the brackets: the host's command waits until the lens
// has settled on the channel's frames, and no longer than the filter's own time-out and a
// frame. The partner's focus follows only where its synchronised focus word says so, which no
// command sets: the channel waits for itself.
inline void G::FocusForBrackets(C& c, size_t ch) {
    CAFBase* af = c.ChannelFocus(ch);
    if (!af)
        return;
    // The bound is four seconds in kernel ticks: at 1000 ticks a second it is 4000.
    const int bound = static_cast<int>(kfx::os::TicksPerSecond() * 4);
    // A focus that does not settle is only logged. The brackets then go out with the lens where it
    // is, since a request is not refused for its focus.
    const int status = af->FocusAndSuspendForBracket(ch, false, bound);
    if (status != 0)
        CLogger::Print("[%s] CH = 0x%x Bracketing: the focus did not settle (%d)\n", c.Name(),
                       static_cast<unsigned>(ch), status);
}

inline int G::BracketFocusWindowsSet(C& c, size_t ch, const sCIspAFBracketCaptureRect* windows,
                                     size_t count) {
    // Without windows the units are not told that a set is complete, so neither call below is
    // made.
    if (count == 0)
        return 0;
    const sDSCChannelInfo& info = c.m_info[ch];
    // Either pointer may be null, the second also when the partner's pipe gathers no focus
    // statistics. The loops skip a null unit, and with both missing the result is 0.
    CFEStat* units[2] = {c.ChannelStatistics(ch),
                         info.secondaryStatAF ? c.PartnerStatistics(ch) : nullptr};
    // Both units get rectangles mapped over this one view, that of the requesting channel, so the
    // partner receives the same rectangles and not ones fitted to its own view.
    const sCIspRect view = C::StatViewOf(info);
    // The results of the unit calls are joined with OR. One failing window does not stop the
    // others, and a value other than 0 tells that something failed, not which call it was.
    int bits = 0;
    for (size_t i = 0; i < count; i++) {
        const sBTRect r = BTRectOf(StatWindowMap(windows[i].rect, view));
        for (CFEStat* unit : units)
            if (unit)
                bits |=
                    unit->AFWindow4BracketCaptureSet(static_cast<int>(windows[i].index), r, true);
    }
    // The units are told that the set is complete after all windows are in, once for each unit and
    // not once for each window.
    for (CFEStat* unit : units)
        if (unit)
            bits |= unit->AFWindow4BracketCaptureConfigured(true);
    return bits;
}

// The steps run in a fixed order: focus and windows, parameters, request word, exposure, then
// stills. Each step runs even if an earlier one failed, and the separate results are kept in the
// returned record so that the log can show them one by one before Status joins them.
inline G::sBracketSent G::BracketSend(C& c, size_t ch, Frame* f, const bracketing::sVariant& v) {
    sDSCChannelInfo& info = c.m_info[ch];
    const uint8_t* bytes = BytesOf(f);
    sBracketSent sent{};
    sent.history = bracketing::HistoryEnabled(v, bytes);
    sent.focus = BracketingCaptureFocusHelper(c, ch, bytes, v, f->hdrCh.IsMultiChannel());
    // The parameters are built after the focus wait, which can last seconds, so the channel's mode
    // and focus deltas are those in force when the wait ends.
    sent.params = bracketing::ParamsOf(v, bytes, info.bracketingMode, info.focusDeltas,
                                       f->hdrCh.IsMultiChannel());
    // The request word must move on before the stills are asked for, because FrameHistoryCapture
    // tags them with it. From 0x1000F a request with history gives 0x30000: the four-bit count
    // wraps from 15 to 0 and bits 16 and 17 are set.
    info.bracketSequence = bracketing::NextSequence(info.bracketSequence, sent.history);
    if (ClassicEvRequest(v))
        CLogger::Print("[%s: %.6f] Set AF for Bracketing Done\n", c.Name(), SecondsSinceBoot());
    CAEBase* ae = c.ChannelExposure(ch);
    // A channel without an exposure filter gives -1 here, but stills of the history are still
    // asked for below, as they come from frames already taken.
    sent.exposure = ae ? ae->BracketingParamsSet(ch, &sent.params, true) : -1;
    if (sent.history)
        sent.capture = FrameHistoryCapture(c, ch, bracketing::CaptureBlockOf(bytes));
    return sent;
}

// The summary of a request, in the form of its variant.
inline void G::BracketLog(C& c, size_t ch, const Frame* f, const bracketing::sVariant& v,
                          const sBracketSent& sent) {
    // The logged count and mode are those sent to the exposure, after the cut to twelve and the
    // choice of mode, and may differ from what the host wrote.
    const sAEBracketingParams& p = sent.params;
    const unsigned channel = static_cast<unsigned>(ch);
    const int count = p.count, mode = static_cast<int>(p.mode);
    const int maxInt = static_cast<int>(p.maxExposureMs);
    // The EV variants' focus window count and gain bias; the manual ones log neither.
    const sCIspCmdChAeBracketing ev = bracketing::RequestOf<sCIspCmdChAeBracketing>(BytesOf(f));
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureOf(ev.capture);
    const int retain = block.retain;
    const int frames = block.count;
    const unsigned ae = static_cast<unsigned>(sent.exposure);
    const unsigned tm = static_cast<unsigned>(sent.capture);
    const char* outcome = Outcome(sent.Status());
    constexpr int32_t kStabilised = 3, kDualStabilised = 8;
    const size_t brackets = std::min<size_t>(p.count, kAEMaxBrackets);
    // The manual forms are sorted out first, since their two-camera variants also have a mode of
    // their own, 9. The later cases compare the mode of the variant and not the one sent: an EV
    // request on a channel set to mode 3 is logged in the plain form at the end.
    if (v.manual && !v.dual) {
        CLogger::Print(
            "[%s] CH = 0x%x AE Bracketing Set [#%d, mode %d],%s TM [%d retain %d "
            "num %d] AE %u, TM %u\n",
            c.Name(), channel, count, mode, outcome, sent.history ? 1 : 0, retain, frames, ae, tm);
        for (size_t i = 0; i < brackets; i++)
            CLogger::Print(" Bracketing [#%d, Exposure %d, Gain 0x%x]\n", static_cast<int>(i),
                           static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i]);
    } else if (v.manual) {
        CLogger::Print("[%s] CH = 0x%x   AE Dual Manual Bracketing Set [#%d, mode %d], %s\n",
                       c.Name(), channel, count, mode, outcome);
        for (size_t i = 0; i < brackets; i++)
            CLogger::Print(
                " Dual Manual Bracketing [#%d, M Exp %d, M Gain 0x%x, S Exp %d, S "
                "Gain 0x%x]\n",
                static_cast<int>(i), static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i],
                static_cast<int>(p.exposure2Us[i]), p.gain2[i]);
    } else if (v.mode == kStabilised) {
        // Here fall the two one-camera stabilised variants, with and without depth of field. The
        // focus window count is the one that the host wrote, before FocusWindowCountOf cuts it.
        CLogger::Print(
            "[%s] CH = 0x%x   OIS AE Bracketing Set [count #%d, mode %d, MaxInt %d, "
            "maxGain 0x%x], afWin #%d %s TM brackets [en %d retain %d numFrames %d] "
            "AE %u, TM %u\n",
            c.Name(), channel, count, mode, maxInt, p.maxGain,
            static_cast<int>(ev.focusWindowCount), outcome, sent.history ? 1 : 0, retain, frames,
            ae, tm);
    } else if (v.mode == kDualStabilised) {
        const size_t master = CSystemConfigurator::MasterChannelGet(ch);
        // This form prints a whole line for each bracket. The EV steps pass through a 16-bit
        // unsigned type so that a step of -1 prints as 65535 and not as 4294967295.
        for (size_t i = 0; i < brackets; i++)
            CLogger::Print(
                "[%s] CH = %x %x Dual OIS AE Bracketing Set [count #%d, mode %d, "
                "type [%u, %u], MaxInt %d, maxGain 0x%x], afWin #%dTM %d [%d %d] "
                "%s\n",
                c.Name(), channel, static_cast<unsigned>(master), count, mode,
                static_cast<unsigned>(static_cast<uint16_t>(p.ev[i])),
                static_cast<unsigned>(static_cast<uint16_t>(p.ev2[i])), maxInt, p.maxGain,
                static_cast<int>(ev.focusWindowCount), sent.history ? 1 : 0, retain, frames,
                outcome);
    } else if (v.dual) {
        // The two-camera EV variants that take the channel's mode end up here, with or without
        // depth of field.
        CLogger::Print(
            "[%s] CH = 0x%x %zu AE DUAL Bracketing Set [count #%d, mode %d, GB 0x%x, "
            "MaxInt %d, maxGain 0x%x], afWin #%dTM %d [%d %d] %s\n",
            c.Name(), channel, CSystemConfigurator::MasterChannelGet(ch), count, mode,
            ev.gain.halves.bias, maxInt, p.maxGain, static_cast<int>(ev.focusWindowCount),
            sent.history ? 1 : 0, retain, frames, outcome);
    } else {
        // What is left are the one-camera EV variants that take the channel's mode. Their summary
        // is spread over three lines.
        CLogger::Print(
            "[%s] CH = 0x%x AE Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt "
            "%d, maxGain 0x%x]\n",
            c.Name(), channel, count, mode, ev.gain.halves.bias, maxInt, p.maxGain);
        CLogger::Print("\t\t afWin #%d\n", static_cast<int>(ev.focusWindowCount));
        CLogger::Print("\t\t TM brackets [en %d retain %d numFrames %d] AE %u, TM %u, %s\n",
                       sent.history ? 1 : 0, retain, frames, ae, tm, outcome);
    }
}

// The two-camera EV request of RGB cameras.
inline int G::BracketingDualRGBParamSet(C& c, size_t ch, Frame* f, const bracketing::sVariant& v) {
    // The same send and log steps as at the end of BracketingSet; what makes the request a
    // two-camera one is the variant that is handed through.
    const sBracketSent sent = BracketSend(c, ch, f, v);
    BracketLog(c, ch, f, v, sent);
    return sent.Status();
}

// The two-camera EV request under the infrared master: an RGB and an infrared camera.
inline int G::BracketingDualRGBIRParamSet(C& c, size_t ch, Frame* f) {
    // This path does not go through BracketSend: it waits for no focus and sets no focus windows,
    // and the window count appears in its summary alone. The parameters also differ, as the second
    // table gives projector patterns.
    sDSCChannelInfo& info = c.m_info[ch];
    const uint8_t* bytes = BytesOf(f);
    // The lookup cannot come back null here: BracketingSet calls this method only after it has
    // found a table row with this very id.
    const bracketing::sVariant& v =
        *bracketing::VariantOf(CISP_CMD_CH_AE_BRACKETING_DUAL_PARAMS_SET);
    const bool history = bracketing::HistoryEnabled(v, bytes);
    const sAEBracketingParams p =
        bracketing::RgbIrParamsOf(bytes, info.bracketingMode, f->hdrCh.IsMultiChannel());
    const sCIspCmdChAeBracketing r = bracketing::RequestOf<sCIspCmdChAeBracketing>(bytes);
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureOf(r.capture);
    // The patterns are logged before the request goes out, so they show even if the exposure
    // refuses it. A bracket whose host index lies outside 1 to 4 shows 0.
    for (size_t i = 0; i < p.count; i++)
        CLogger::Print("[%s] CH = 0x%x:RGB+IR BKT mode %d: IR pat[%i] = %d\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<int>(p.mode), static_cast<int>(i),
                       static_cast<int>(p.projectorPattern[i]));
    // As in BracketSend, the word is moved on before FrameHistoryCapture, which reads it as the
    // tag of the stills.
    info.bracketSequence = bracketing::NextSequence(info.bracketSequence, history);
    CAEBase* ae = c.ChannelExposure(ch);
    // A missing exposure filter gives -1, and the OR below keeps it at -1 whatever the history
    // answers.
    int status = ae ? ae->BracketingParamsSet(ch, &p, true) : -1;
    if (history)
        status |= FrameHistoryCapture(c, ch, r.capture);
    CLogger::Print(
        "[%s] CH = 0x%x %zu AE RGB+IR Bracketing Set [count #%d, mode %d, GB 0x%x, MaxInt "
        "%d, maxGain 0x%x], afWin #%dTM %d [%d %d] %s\n",
        c.Name(), static_cast<unsigned>(ch), CSystemConfigurator::MasterChannelGet(ch),
        static_cast<int>(p.count), static_cast<int>(p.mode), r.gain.halves.bias,
        static_cast<int>(p.maxExposureMs), p.maxGain, static_cast<int>(r.focusWindowCount),
        history ? 1 : 0, static_cast<int>(block.retain), static_cast<int>(block.count),
        Outcome(status));
    return status;
}

// Frames of the history sent again as stills, as the request's capture block asks.
inline int G::FrameHistoryCapture(C& c, size_t ch, const sCIspFrameHistoryCaptureBlock& request) {
    const sDSCChannelInfo& info = c.m_info[ch];
    CFrameHistory* history = History(c);
    // Without a history the request for stills fails, so the whole bracketing request reports a
    // failure even where its brackets were taken.
    if (!history)
        return -1;
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureOf(request);
    const uint32_t word = block.channelWord;
    // The frame count is cut to the size of the block's table, which also bounds the logging loop
    // over the snapshot's entries below.
    sFrameHistorySnapShot shot =
        SnapShotOf(block, std::min<size_t>(block.count, sCIspCmdChFrameHistoryCapture::kFrames));
    // Mode and tag are read from the channel at this moment, so callers must store both before
    // they call. A channel without a mode (-1) gives mode 1, and after a unified request this is
    // the mode 15, 16 or 17 that UnifiedFinish has just stored.
    shot.mode = bracketing::ModeOf(info.bracketingMode);
    shot.bktag = info.bracketSequence;
    CLogger::Print(
        "TM Capture: ch:0x%x num:%u retain:%u fstype:%u ts:%u mode:%u bktag:0x%x "
        "rqtype:%u\n",
        word, shot.num, shot.retain, shot.fstype, static_cast<unsigned>(shot.ts), shot.mode,
        shot.bktag, shot.rqtype);
    for (size_t i = 0; i < shot.num; i++)
        CLogger::Print("-- frameIdx[%d]:%u frameType[%d]:%u\n", static_cast<int>(i),
                       shot.frameIdx[i], static_cast<int>(i), shot.frameType[i]);
    // The tag is written before the snapshot is taken, so that it is in place when the frames come
    // out. A channel without a capture skips it, which is no failure.
    if (info.capture)
        info.capture->PropertyWrite(ch, kCaptureRequestTag, block.Tag());
    // Bit 31 of the channel word makes the stills come from the given channel itself; without it
    // they come from its master. The word 0x80030000 therefore keeps the channel, and the word 0
    // goes to the master.
    const size_t target = (word & 0x80000000u) ? ch : CSystemConfigurator::MasterChannelGet(ch);
    // Whatever code the history fails with becomes -1, so the callers can OR the result into a
    // status.
    return history->SnapShot(target, &shot) == 0 ? 0 : -1;
}

// The focus deltas go with the next depth-of-field brackets.
int G::FocusDeltaSet(C& c, size_t ch, const sCIspCmdChAeBracketingFocusDelta& p, uint32_t,
                     uint32_t*) {
    sDSCChannelInfo& info = c.m_info[ch];
    // The request is read-only, so the count is cut in a copy and the copy is stored.
    sCIspCmdChAeBracketingFocusDelta kept = p;
    // The table holds twelve deltas a camera.
    static_assert(sCIspCmdChAeBracketingFocusDelta::kDeltas == kAEMaxBrackets);
    // ParamsOf later uses this count as a bound on both delta tables. A count of 20 is kept as 12,
    // and a count of 0 leaves the focus positions of later brackets at 0.
    kept.count = std::min<uint16_t>(kept.count, kAEMaxBrackets);
    static_assert(sizeof kept == sizeof info.focusDeltas);
    // The whole record is replaced, the second camera's deltas included. ParamsOf reads it back in
    // the same layout and does not clear it, so the deltas serve further requests until the host
    // sends new ones.
    std::memcpy(info.focusDeltas, &kept, sizeof info.focusDeltas);
    for (uint16_t i = 0; i < kept.count; i++)
        CLogger::Print("[%s] CH = 0x%x AE Bracketing focus delta Set #%u [%d, %d]\n", c.Name(),
                       static_cast<unsigned>(ch), static_cast<unsigned>(i),
                       static_cast<int>(kept.master[i]), static_cast<int>(kept.slave[i]));
    return 0;
}

// The focus searches and holds before the brackets, within the request's time.
int G::BracketingWaitForFocus(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdChAeBracketingWaitForFocus p;
    std::memcpy(&p, f, sizeof p);
    // Without the focus filter nothing waits.
    CAFBase* af = c.ChannelFocus(ch);
    // The time is passed on unchanged to the filter call for which UnifiedFocus turns its
    // milliseconds into microseconds, so this request has to give microseconds.
    return af ? af->FocusAndSuspendForBracketParams(ch, p.time) : 0;
}

int G::AeControlBodyDetection(C& c, size_t ch, const sCIspCmdChByte& p, uint32_t, uint32_t*) {
    // On this channel the request is accepted without effect, before the filter is looked up. On
    // other channels a missing exposure filter is a failure.
    if (ch == kNoBodyDetectionChannel)
        return 0;
    CAEBase* ae = c.ChannelExposure(ch);
    if (!ae)
        return -1;
    return ae->AeBodyDetectionSet(ch, p.value);
}

// ---- Unified bracketing ------------------------------------------------------------------
// Each bracket names how its camera finds its exposure and what its frame is for. A channel
// of a multi-camera group brackets through its master; the two- and multi-camera forms
// through the statistics master while there is one.
inline size_t G::UnifiedTarget(const C& c, size_t ch, uint16_t id) {
    // The callers run all their later steps on the channel returned here, so a request sent to a
    // stopped member can still go out through a streaming master.
    size_t target = ch;
    if (c.m_info[ch].multiCamMember) {
        const size_t master = CSystemConfigurator::MasterChannelGet(ch);
        target = master < c.m_channelCount ? master : ch;
    }
    const CSystemConfigurator* s = CSystemConfigurator::instance;
    // For the two- and multi-camera ids the statistics master replaces the group's master. With
    // channel 1 in a group under master 0 and statistics master 2, the one-camera request goes to
    // channel 0 and the others to channel 2. The sign is tested before the cast, as a negative
    // number names no channel.
    if (id != CISP_CMD_CH_UNIFIED_BRACKETING_PARAMS_SET && s &&
        s->StatsMasterModeGet() != CISP_STATS_MASTER_MODE_NONE && s->StatsMasterGet() >= 0 &&
        static_cast<size_t>(s->StatsMasterGet()) < c.m_channelCount)
        target = static_cast<size_t>(s->StatsMasterGet());
    return target;
}

inline double G::SecondsSinceBoot() {
    // A frequency of 0 would divide by zero, so the time is then given as 0. Otherwise 48000000
    // counts at a frequency of 24000000 give 2.0 seconds.
    const uint32_t frequency = IspTimestampFrequency();
    return frequency ? static_cast<double>(IspTimeCodeGet()) / frequency : 0.0;
}

// The lens for the brackets: with a time-out the focus searches and holds, else the lens
// stays at the channel's focus position.
inline int G::UnifiedFocus(C& c, size_t ch, const sCIspUnifiedBracketingHead& head) {
    // A time-out of 0 means that no search is wanted and just the lens mode is written. Any other
    // value is turned into microseconds in 64 bits and cut to 32: 5000000 ms would be 5000000000
    // microseconds, and 4294967295 goes to the filter in its place.
    if (head.focusTimeOutMs < 1) {
        // The lens controller's drive of the channel takes the channel's focus-lens word, those
        // of channels 0 and 1 when the request names the group.
        const size_t pair[] = {0, 1};
        const bool group = head.channelWord < 0;
        // The mode is written whatever its value, while the classic path does so for 1 and 8
        // alone. Both lenses of a group get the mode of the target channel, not one of their own.
        for (const size_t lensCh :
             group ? std::span<const size_t>(pair) : std::span<const size_t>(&ch, 1))
            if (CLensController* lens = c.ChannelLensController(lensCh))
                lens->PropertyWrite(lensCh, CLensCtrlDrv::kPropertyOisModeSwitch,
                                    c.m_info[ch].focusLensMode);
        return 0;
    }
    // The focus searches for the brackets within the time-out (microseconds for the filter),
    // then the bracket's window is set.
    if (CAFBase* af = c.ChannelFocus(ch))
        af->FocusAndSuspendForBracketParams(
            ch, static_cast<uint32_t>(
                    std::min<uint64_t>(uint64_t{head.focusTimeOutMs} * 1000, 0xFFFFFFFFu)));
    // The search above has already run by now; a raw reprocess word of 2 leaves out the second
    // wait and the window.
    if (c.m_info[ch].rawReprocessEnable == 2)
        return 0;
    // This wait has its own bound of four seconds, so the request's time-out does not limit the
    // time that the whole call takes.
    FocusForBrackets(c, ch);
    // A unified request has one focus window for all its brackets, where a classic one brings a
    // list.
    const sCIspAFBracketCaptureRect window{head.focusWindow, head.focusRect};
    return BracketFocusWindowsSet(c, ch, &window, 1);
}

// The capture's frame properties of one camera's brackets.
inline int G::UnifiedFrameProperties(C& c, size_t ch, const uint8_t* types, size_t count) {
    CICBase* capture = c.ChannelCapture(ch);
    // The callers join this into their status: a camera without a capture makes the request report
    // a failure, though its other steps still run.
    if (!capture)
        return -1;
    uint8_t properties[kAEMaxBrackets] = {};
    std::copy_n(types, std::min(count, kAEMaxBrackets), properties);
    // The table is filled up with zeros to its full length. The copy is cut to the table but the
    // count goes on as it came, so callers must pass at most twelve, as UnifiedCountOf ensures.
    return capture->UBCaptureFramePropertySet(ch, properties, nullptr, static_cast<uint8_t>(count));
}

// What a unified request leaves on the channel after its brackets went: the mode, the request
// word, the cameras the stills are for and the history's stills.
inline int G::UnifiedFinish(C& c, size_t ch, const sCIspUnifiedBracketingHead& head,
                            const sCIspFrameHistoryCaptureBlock& capture, uint32_t mode,
                            bool sent) {
    sDSCChannelInfo& info = c.m_info[ch];
    const int32_t word = head.channelWord;
    // A request that names a group, with a negative channel word, asks for stills even when its
    // capture block is not enabled.
    const bool history = capture.enable != 0 || word < 0;
    // Mode and request word must be stored before FrameHistoryCapture is called below, since it
    // puts both into the snapshot.
    info.bracketingMode = static_cast<int32_t>(mode);
    info.bracketSequence = bracketing::NextSequence(info.bracketSequence, history);
    // Bit 16 stands for brackets that went out, so it is taken back when the exposure refused
    // them. The count and the history bit stay: 0x30005 becomes 0x20005.
    if (!sent)
        info.bracketSequence &= ~0x10000u;
    int status = 0;
    // For the word 0x80030000 the mask is 3, channels 0 and 1; for a word that is not negative,
    // channel 2 gives 4. With history the call below writes the same property again, with the tag
    // of the capture block, so this write has to come first.
    if (info.capture)
        status |= info.capture->PropertyWrite(ch, kCaptureRequestTag,
                                              bracketing::UnifiedChannelMask(word, ch));
    if (history)
        status |= FrameHistoryCapture(c, ch, capture);
    return status;
}

int G::UnifiedBracketingSet(C& c, size_t asked, const sCIspCmdChUnifiedBracketing& request,
                            uint32_t, uint32_t*) {
    // The request is copied because the focus wait can last seconds, and every step after it must
    // see the same values as the checks before it.
    const sCIspCmdChUnifiedBracketing r = request;
    const size_t ch = UnifiedTarget(c, asked, r.head.hdr.id);
    const size_t count = bracketing::UnifiedCountOf(r.head);
    // The tests look at the channel that will do the work, not at the one that was asked. The
    // infrared camera takes no unified request as its target: nothing is sent, and the result is
    // 0.
    if (!c.m_info[ch].started || ch == kInfraredChannel || count == 0) {
        c.m_channelSpare = kSpareNotSent;
        return 0;
    }
    // The focus is dealt with before the brackets are handed over, so that the lens rests while
    // they are taken. A failure goes into the status but does not stop the request.
    int status = UnifiedFocus(c, ch, r.head);
    // The null second table makes this a one-camera record, of mode 15.
    const sAEUnifiedBracketingParams p =
        bracketing::UnifiedParamsOf(r.head, r.brackets, nullptr, false);
    CAEBase* ae = c.ChannelExposure(ch);
    // The exposure's result is kept apart from the status because UnifiedFinish needs it alone: a
    // focus failure must not clear the bit which says that the brackets went out.
    const int exposure = ae ? ae->UnifiedBracketingParamsSet(ch, &p, true) : -1;
    status |= exposure;
    uint8_t types[kCIspUnifiedBrackets];
    CaptureTypes(r.brackets, types);
    // The capture is told what each frame is for after the exposure has its brackets, and also
    // when the exposure refused them.
    status |= UnifiedFrameProperties(c, ch, types, count);
    const int capture = UnifiedFinish(c, ch, r.head, r.capture, p.mode, exposure == 0);
    status |= capture;
    UnifiedSummary(c, ch, r.head, r.capture, p, status);
    // The ratios are narrowed to 16 bits before printing, so that -1 shows as 0xffff and not as
    // 0xffffffff. The loop stays within the cut count, as the tables hold no more than that.
    for (size_t i = 0; i < count; i++) {
        const sCIspUnifiedBracket& b = r.brackets[i];
        CLogger::Print("  -- UB AeParam[%d] = eR 0x%x, sfR 0x%x, eTp %d, cTp %d, sfRM %d\n",
                       static_cast<int>(i), static_cast<unsigned>(static_cast<uint16_t>(b.evRatio)),
                       static_cast<unsigned>(static_cast<uint16_t>(b.secondaryRatio)),
                       b.exposureType, b.captureType, b.secondaryType);
    }
    return status;
}

inline void G::UnifiedSummary(C& c, size_t ch, const sCIspUnifiedBracketingHead& head,
                              const sCIspFrameHistoryCaptureBlock& capture,
                              const sAEUnifiedBracketingParams& p, int status) {
    // When the capture block is not enabled its frame numbers mean nothing, so both are printed as
    // 0.
    const bool history = capture.enable != 0;
    const sCIspCmdChFrameHistoryCapture block = FrameHistoryCaptureOf(capture);
    CLogger::Print(
        "[%s] CH = 0x%x UB Set [count #%d, mode %d] %sTM brackets [retain %d numFrames %d] af "
        "%d\n",
        c.Name(), static_cast<unsigned>(ch), static_cast<int>(p.count), static_cast<int>(p.mode),
        Outcome(status), history ? static_cast<int>(block.retain) : 0,
        history ? static_cast<int>(block.count) : 0, static_cast<int>(head.focusTimeOutMs));
}

int G::DualUnifiedBracketingSet(C& c, size_t asked, const sCIspCmdChDualUnifiedBracketing& request,
                                uint32_t, uint32_t*) {
    const sCIspCmdChDualUnifiedBracketing r = request;
    const size_t ch = UnifiedTarget(c, asked, r.head.hdr.id);
    const size_t count = bracketing::UnifiedCountOf(r.head);
    if (!c.m_info[ch].started || ch == kInfraredChannel || count == 0) {
        c.m_channelSpare = kSpareNotSent;
        return 0;
    }
    // This must be known before the parameters are built, for UnifiedParamsOf copies the projector
    // patterns only for an infrared second camera. One infrared slave among several is enough to
    // set it.
    bool infraredSlave = false;
    ForEachSlave(c, ch, [&](size_t k) { infraredSlave |= k == kInfraredChannel; });
    int status = UnifiedFocus(c, ch, r.head);
    const sAEUnifiedBracketingParams p =
        bracketing::UnifiedParamsOf(r.head, r.master, r.slave, infraredSlave);
    CAEBase* ae = c.ChannelExposure(ch);
    const int exposure = ae ? ae->UnifiedBracketingParamsSet(ch, &p, true) : -1;
    status |= exposure;
    uint8_t types[kCIspUnifiedBrackets];
    // One buffer serves both tables in turn, so the master's types must be sent before the slave's
    // are written over them.
    CaptureTypes(r.master, types);
    status |= UnifiedFrameProperties(c, ch, types, count);
    CaptureTypes(r.slave, types);
    // The request has one table for the second camera, so if the target has several slaves each of
    // them gets the same types.
    ForEachSlave(c, ch, [&](size_t k) { status |= UnifiedFrameProperties(c, k, types, count); });
    // The channel is finished after all the cameras have their frame properties. The mode stored
    // is 16, and the history's snapshot, if there is one, carries it.
    status |= UnifiedFinish(c, ch, r.head, r.capture, p.mode, exposure == 0);
    UnifiedSummary(c, ch, r.head, r.capture, p, status);
    for (size_t i = 0; i < count; i++) {
        const sCIspUnifiedBracket& m = r.master[i];
        const sCIspUnifiedBracket& s = r.slave[i];
        CLogger::Print("  -- DUAL UB AeMaster[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sfevMd %d\n",
                       static_cast<int>(i), m.evRatio, m.secondaryRatio, m.exposureType,
                       m.captureType, m.secondaryType);
        CLogger::Print(
            "  -- DUAL UB Ae Slave[%d] = eR %d, sfeR %d, eTyp %d, cTyp %d, sferMd %d, p %d\n",
            static_cast<int>(i), s.evRatio, s.secondaryRatio, s.exposureType, s.captureType,
            s.secondaryType, s.pattern);
    }
    return status;
}

int G::MultiUnifiedBracketingSet(C& c, size_t asked,
                                 const sCIspCmdChMultiUnifiedBracketing& request, uint32_t,
                                 uint32_t*) {
    const sCIspCmdChMultiUnifiedBracketing r = request;
    const size_t ch = UnifiedTarget(c, asked, r.head.hdr.id);
    // The parameters are built before the channel is tested because the cut frame count is taken
    // from them. Building them reads the request's copy and sends nothing.
    const sAEMultiChUnifiedBracketingParams p = bracketing::MultiUnifiedParamsOf(r);
    if (!c.m_info[ch].started || ch == kInfraredChannel || p.frameCount == 0) {
        c.m_channelSpare = kSpareNotSent;
        return 0;
    }
    // Each camera's frames are those of the channel of its kind: a camera that is not here
    // refuses the request before anything is sent.
    for (size_t k = 0; k < p.channelCount; k++)
        if (!c.ChannelCapture(r.cameras[k].cameraType))
            return -1;
    // The two time stamps, before and after UnifiedFocus, show how long the request was held up by
    // the lens.
    CLogger::Print("[%s: %.6f] Set AF and LensControler for bracketing. afTimeOutInMillisec %u\n",
                   c.Name(), SecondsSinceBoot(), r.head.focusTimeOutMs);
    int status = UnifiedFocus(c, ch, r.head);
    CLogger::Print("[%s: %.6f] Set AF and LensControler Done\n", c.Name(), SecondsSinceBoot());
    CAEBase* ae = c.ChannelExposure(ch);
    // All the cameras' brackets go in one record to the target channel's filter; the filters of
    // the other cameras are not called here.
    const int exposure = ae ? ae->MultiChUnifiedBracketingParamsSet(ch, &p, true) : -1;
    status |= exposure;
    // The camera type serves as the channel number. The check above has made sure that each of
    // these channels has a capture, so a failure here comes from the capture itself.
    for (size_t k = 0; k < p.channelCount; k++)
        status |= UnifiedFrameProperties(c, r.cameras[k].cameraType, r.cameras[k].captureType,
                                         p.frameCount);
    status |= UnifiedFinish(c, ch, r.head, r.capture, p.mode, exposure == 0);
    CLogger::Print("[%s] CH = 0x%x MUB AEParams Set [ch# %d, count #%d, mode %d] %s af %d\n",
                   c.Name(), static_cast<unsigned>(ch), static_cast<int>(p.channelCount),
                   static_cast<int>(p.frameCount), static_cast<int>(p.mode), Outcome(status),
                   static_cast<int>(r.head.focusTimeOutMs));
    // The loops run over the cut counts, so cameras and brackets beyond the exposure's limits are
    // neither sent nor listed.
    for (size_t k = 0; k < p.channelCount; k++) {
        CLogger::Print("- ch %d:\n", static_cast<int>(r.cameras[k].cameraType));
        for (size_t i = 0; i < p.frameCount; i++) {
            const sCIspMultiUnifiedBracket& b = r.cameras[k].brackets[i];
            // The gain is also shown in stops: a gain of 4 prints as 2. A gain of 0 or less prints
            // as 0 there, since it has no logarithm.
            CLogger::Print(
                "-- ev/pat 0x%x, 0x%x, tp %d,%d,ctp %d,SR %d,g %f,eT %d,f %d,gL %f, rf %u, "
                "sawb %u\n",
                static_cast<unsigned>(static_cast<uint16_t>(b.evRatio)),
                static_cast<unsigned>(static_cast<uint16_t>(b.pattern)), b.targetType,
                b.secondaryType, r.cameras[k].captureType[i], b.secondaryOption,
                static_cast<double>(b.gain), static_cast<int>(b.exposureUs), b.focusWait,
                static_cast<double>(b.gain > 0.0f ? std::log2(b.gain) : 0.0f), b.reflow,
                b.whiteBalance);
        }
    }
    return status;
}

// ---- The infrared camera's projector sequence --------------------------------------------------
// The exposure filter of the infrared camera, which alone runs a projector sequence.
CAETovraIR* G::InfraredExposure(C& c) {
    // At least four channels must exist for this one to be there. The cast is not checked at run
    // time, so channel 3 must hold this kind of filter; callers get null when there is no flow,
    // too few channels or no filter.
    constexpr size_t kInfrared = 3;
    return c.m_flow && kInfrared < c.m_channelCount
               ? static_cast<CAETovraIR*>(c.m_flow->AEGet(kInfrared))
               : nullptr;
}

int G::ProjectorRepeatSequenceSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    constexpr size_t kInfrared = 3;
    sCIspCmdChAeProjectorRepeatSequence p;
    std::memcpy(&p, f, sizeof p);
    const uint32_t count = p.count;
    CAETovraIR* ir = InfraredExposure(c);
    // The count is tested before it indexes the code table. A count of 0 passes: the loops below
    // do nothing, and the empty sequence that is sent clears the one that runs.
    if (ch != kInfrared || count > sCIspCmdChAeProjectorRepeatSequence::kCodes || !ir) {
        c.m_channelSpare = kSpareNotSent;
        return -1;
    }
    sAEProjectorRepeatSequenceParams sequence{};
    sequence.count = static_cast<uint8_t>(count);
    sequence.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    // The flood entries are counted while the codes are translated, as the filter wants their
    // number along with the patterns.
    uint32_t floods = 0;
    for (uint32_t i = 0; i < count; i++) {
        sequence.patterns[i] = StrobePatternOf(p.codes[i]);
        floods += sequence.patterns[i] == kStrobeFlood ? 1 : 0;
    }
    // The sequence repeats: the entry after the last is the first.
    for (uint32_t i = 0; i < count; i++)
        if (sequence.patterns[i] == kStrobeFlood &&
            sequence.patterns[(i + 1) % count] == kStrobeFlood) {
            // Two floods in a row are refused, also across the repeat: in a sequence of four,
            // floods at entries 3 and 0 are neighbours. A sequence of a single flood is its own
            // neighbour and is refused as well.
            c.m_channelSpare = kSpareNotSent;
            return -1;
        }
    // The filter takes the number of floods in this field, whatever its name says.
    sequence.reserved1 = static_cast<uint8_t>(floods);
    const int status = ir->ProjectorRepeatParamsSet(kInfrared, &sequence);
    CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence %s, [#%d] with %u flood, %s\n",
                   c.Name(), static_cast<unsigned>(ch), count != 0 ? "set" : "clear",
                   static_cast<int>(count), floods, Outcome(status));
    // The patterns are listed only for a sequence that the filter took.
    if (status == 0)
        for (uint32_t i = 0; i < count; i++)
            CLogger::Print("\t\t [#%d, strobePattern %u]\n", static_cast<int>(i),
                           sequence.patterns[i]);
    return status;
}

int G::ProjectorRepeatSequenceCancel(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    constexpr size_t kInfrared = 3;
    CAETovraIR* ir = InfraredExposure(c);
    if (ch != kInfrared || !ir)
        return -1;
    // An empty sequence is what stops the projector: the filter gets the same call as for a new
    // sequence, with a count of 0. The flag still tells whether the request was for several
    // channels.
    sAEProjectorRepeatSequenceParams sequence{};
    sequence.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    const int status = ir->ProjectorRepeatParamsSet(kInfrared, &sequence);
    CLogger::Print("[%s] CH = 0x%x  Projector repeat sequence canceled. Projector is off. %s\n",
                   c.Name(), static_cast<unsigned>(ch), Outcome(status));
    return status;
}

// ---- The identification projector's brackets -------------------------------------------------
// The exposure's infrared engine reads these brackets from the record's projector fields: the
// strobe pattern, the pattern word (the probe) and the extra time of each bracket, the two
// pattern selectors (the power profile) and the order word. They give exposure times, not EV
// steps, or none, so the record is marked explicit as the engine takes them.
int G::ProjectorBracketsSend(C& c, size_t ch, sAEBracketingParams& p) {
    // The marks are set in the caller's own record, so it has them too when it logs its exposure
    // times afterwards.
    p.explicitExposure = 1;
    p.hasPatterns = 1;
    CAEBase* ae = c.ChannelExposure(ch);
    return ae ? ae->BracketingParamsSet(ch, &p, true) : -1;
}

int G::ZidProjectorBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdChZidProjectorBracketing r;
    std::memcpy(&r, f, sizeof r);
    const uint32_t count = r.count;
    // Too many brackets are an error, also on a stopped channel; no brackets or a stopped channel
    // are accepted with nothing sent. In all three cases the spare word says so.
    if (!c.m_info[ch].started || count == 0 ||
        count > sCIspCmdChZidProjectorBracketing::kBrackets) {
        c.m_channelSpare = kSpareNotSent;
        return count > sCIspCmdChZidProjectorBracketing::kBrackets ? -1 : 0;
    }
    constexpr uint32_t kZidManual = 10;
    sAEBracketingParams p{};
    // The mode is fixed by the kind of request, so the channel's own bracketing mode is neither
    // read nor changed. The request word stays as it was too.
    p.mode = kZidManual;
    p.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    p.count = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; i++) {
        // The exposure time of bracket i is written as four bytes at 4 * i, over the room of the
        // EV steps, just as in the manual classic requests. Bracket 3 starts at byte 12.
        std::memcpy(reinterpret_cast<uint8_t*>(p.ev) + 4 * i, &r.exposureUs[i], 4);
        p.gain[i] = r.gain[i];
        // The strobe code is translated into the projector's pattern, whereas the probe and the
        // extra time pass through as the host gave them.
        p.projectorPattern[i] = StrobePatternOf(r.strobeCode[i]);
        p.patternWord[i] = r.probe[i];
        p.irExtraTime[i] = r.projectorWord[i];
    }
    const int status = ProjectorBracketsSend(c, ch, p);
    CLogger::Print("[%s] CH = 0x%x  ZID-Projector Manual Bracketing Set [#%d], %s\n", c.Name(),
                   static_cast<unsigned>(ch), static_cast<int>(count), Outcome(status));
    for (uint32_t i = 0; i < count; i++)
        CLogger::Print("\t\t [#%d, ExpTime %d, Gain 0x%x, strobePattern %u, probe %u]\n",
                       static_cast<int>(i), static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i],
                       p.projectorPattern[i], static_cast<unsigned>(p.patternWord[i]));
    return status;
}

// Projector-manual brackets (mode 14): the host's exposure and gain of each bracket, and the drive
// that the projector gives the bracket's frame. The host sends 68 bytes of each drive; its last
// word, the fifth output's pulse width, is left 0: the frame holds no value for it, and reading on
// would take the next bracket's first word.
int G::ProjectorManualBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    using R = sCIspCmdChAeBracketingProjectorManual;
    // The drive is copied byte for byte into the projector's structure, so the host's part of it
    // must never grow larger than that structure.
    static_assert(R::kModeBytes <= sizeof(ProjectorMode));
    const auto* r = reinterpret_cast<const uint8_t*>(f);
    uint16_t count16 = 0;
    // The fields are copied out by their offsets, not read through a cast pointer, so their
    // alignment within the frame does not matter.
    std::memcpy(&count16, r + offsetof(R, count), sizeof count16);
    const uint32_t count = count16;
    // The count has to be tested before the loop, since it decides how far into the frame and into
    // the parameter tables the copies reach.
    if (!c.m_info[ch].started || count == 0 || count > R::kBrackets) {
        c.m_channelSpare = kSpareNotSent;
        return count > R::kBrackets ? -1 : 0;
    }
    constexpr uint32_t kProjectorManual = 14;
    sAEBracketingParams p{};
    p.mode = kProjectorManual;
    p.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    p.count = static_cast<uint8_t>(count);
    for (uint32_t i = 0; i < count; i++) {
        std::memcpy(reinterpret_cast<uint8_t*>(p.ev) + 4 * i, r + offsetof(R, exposureUs) + 4 * i,
                    4);
        std::memcpy(&p.gain[i], r + offsetof(R, gain) + 2 * i, 2);
        // The host's drives lie 68 bytes apart, not the size of the structure: the drive of
        // bracket 2 starts 136 bytes into the table. The zeroed record supplies the word that is
        // not copied.
        std::memcpy(&p.projectorMode[i], r + offsetof(R, projectorMode) + R::kModeBytes * i,
                    R::kModeBytes);
    }
    const int status = ProjectorBracketsSend(c, ch, p);
    // The drive is shown in short, by its flags, its pulse width and the current of its first
    // group.
    for (uint32_t i = 0; i < count; i++) {
        const ProjectorMode& m = p.projectorMode[i];
        CLogger::Print(" Bracketing [#%d, ExpTime %d, Gain 0x%x, Proj (%u, %u, %u)]\n",
                       static_cast<int>(i), static_cast<int>(ExplicitExposureUs(p, i)), p.gain[i],
                       m.flags, m.pulseWidth, m.group[0].current);
    }
    return status;
}

// Each pair's probe pattern is its pattern word; a pair whose order word is set takes its probe
// frame first (bit 15 of the word, with the record's order word 2: the host gives the order).
int G::ZidDoubletBracketingSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdChZidDoubletBracketing r;
    std::memcpy(&r, f, sizeof r);
    // Here a count of 0 asks for the default number of pairs, where the other projector requests
    // take it as nothing to send.
    const uint32_t pairs =
        r.pairs == 0 ? sCIspCmdChZidDoubletBracketing::kDefaultPairs : uint32_t{r.pairs};
    if (!c.m_info[ch].started || pairs > sCIspCmdChZidDoubletBracketing::kPairs) {
        c.m_channelSpare = kSpareNotSent;
        return pairs > sCIspCmdChZidDoubletBracketing::kPairs ? -1 : 0;
    }
    constexpr uint32_t kZidDoublet = 11;
    constexpr uint32_t kOrderGiven = 2;
    constexpr uint16_t kProbeFirst = 0x8000;
    sAEBracketingParams p{};
    p.mode = kZidDoublet;
    p.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    // A pair is two frames, so three pairs give a count of 6, and pair i fills the entries 2 * i
    // and 2 * i + 1.
    p.count = static_cast<uint8_t>(2 * pairs);
    p.patternSelectA = r.powerProfile;
    p.patternSelectB = r.profileValue;
    // The order word lies in a plain byte field of the record, so it is copied in as bytes and not
    // assigned.
    std::memcpy(p.reserved308, &kOrderGiven, sizeof kOrderGiven);
    for (uint32_t i = 0; i < pairs; i++) {
        // Bit 15 of the host's probe pattern is masked off so that it cannot pass for the order.
        // Probe 0x0012 gives 0x8012 with the order set and 0x0012 without.
        const uint16_t word = static_cast<uint16_t>((r.probePattern[i] & 0x7FFF) |
                                                    (r.order[i] != 0 ? kProbeFirst : 0));
        p.patternWord[2 * i] = p.patternWord[2 * i + 1] = word;
    }
    const int status = ProjectorBracketsSend(c, ch, p);
    // The seed is only logged: the order of the frames comes from the host's order words, and the
    // seed is not part of what is sent.
    CLogger::Print(
        "[%s] CH = 0x%x  ZID-Projector Doublet Bracketing Set #%d, rnd %d, powerProfile %d(%d), "
        "%s\n",
        c.Name(), static_cast<unsigned>(ch), static_cast<int>(p.count), static_cast<int>(r.seed),
        static_cast<int>(r.powerProfile), static_cast<int>(r.profileValue), Outcome(status));
    for (uint32_t i = 0; i < pairs; i++)
        CLogger::Print(" ---- pair[%i] order %d, probePattern %d\n", static_cast<int>(i),
                       static_cast<int>(r.order[i]), static_cast<int>(r.probePattern[i]));
    return status;
}

int G::ZidSecretValidation(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdChZidSecretValidation r;
    std::memcpy(&r, f, sizeof r);
    uint32_t profile = r.profile;
    // An unknown profile does not refuse the request: it is logged and profile 0 is used. The log
    // below then shows the 0, so this line is the one place where the host's number appears.
    if (profile >= sCIspCmdChZidSecretValidation::kProfiles) {
        CLogger::Print("[%s] CH = 0x%x  ZID-Projector secret validation Set: invalid profile %u\n",
                       c.Name(), static_cast<unsigned>(ch), profile);
        profile = 0;
    }
    if (!c.m_info[ch].started) {
        c.m_channelSpare = kSpareNotSent;
        return 0;
    }
    constexpr uint32_t kZidSecret = 12;
    sAEBracketingParams p{};
    p.mode = kZidSecret;
    p.flag = f->hdrCh.IsMultiChannel() ? 1 : 0;
    // One frame, or two for a doublet. The probe pattern is written to both entries in either
    // case, and the count says how many of them are used.
    p.count = r.useDoublet != 0 ? 2 : 1;
    p.patternSelectA = profile;
    p.patternWord[0] = p.patternWord[1] = r.probePattern;
    const int status = ProjectorBracketsSend(c, ch, p);
    CLogger::Print(
        "[%s] CH = 0x%x  ZID-Projector secret validation Set: useDoublet %u, profile %u, "
        "probePattern %u %s\n",
        c.Name(), static_cast<unsigned>(ch), static_cast<unsigned>(r.useDoublet), profile,
        static_cast<unsigned>(r.probePattern), Outcome(status));
    return status;
}

// ---- Manual exposure with the projector ------------------------------------------------------
int G::ExposureGainProjectorSet(C& c, size_t ch, Frame* f, uint32_t, uint32_t*) {
    sCIspCmdChAeIntegrationGainProjector r;
    std::memcpy(&r, f, sizeof r);
    sDSCChannelInfo& info = c.m_info[ch];
    const unsigned channel = static_cast<unsigned>(ch);
    // All refusals go through here, so that each one leaves the same line in the log and returns
    // the same -1.
    const auto refuse = [&] {
        CLogger::Print("[%s] CH = 0x%x   Manual AE-Projector set %s\n", c.Name(), channel,
                       Outcome(-1));
        return -1;
    };
    if (info.aeWindowProjector[0] != 0 && info.aeWindowProjector[1] == 0)
        return refuse();
    // The gains have eight fraction bits, so each product is shifted back by eight. With 0x200,
    // 0x180 and 0x100 the first step gives 0x300, and the last gain of 0x100 leaves it at that.
    const uint32_t total = ((uint32_t{r.analogGain} * r.ispGain) >> 8) * r.digitalGain >> 8;
    CLogger::Print(
        "[%s] CH = 0x%x   Manual AE Projector  [EXP %d, GAIN 0x%x (AG: 0x%x, ISP: 0x%x DG: "
        "0x%x), FRAMERATE %d, tag %u]\n",
        c.Name(), channel, static_cast<int>(r.exposureUs), total, r.analogGain, r.ispGain,
        r.digitalGain, static_cast<int>(r.frameRate), r.tag);
    // The rates of the selected configuration bound the request; without one nothing bounds it,
    // and nothing is sent.
    sCICConfigurationGet config{};
    // The order of the tests matters: the configuration is asked for only when there is a capture
    // and a configuration has been selected.
    if (!info.capture || !info.configSelected ||
        info.capture->ConfigurationGet(ch, info.configNum, &config,
                                       eContextSwitchConfiguration{}) != 0)
        return refuse();
    // One second in microseconds, times 256, because the frame rates also have eight fraction
    // bits. Divided by a rate of 7680, which is 30 frames a second, it gives a frame time of 33333
    // microseconds.
    constexpr uint64_t kQ8Microseconds = 256'000'000;
    // The highest rate is rounded to a whole number of frames a second, so that a configuration
    // just under it does not refuse the round number: 7670 counts as 7680.
    const uint32_t maxRate = (uint32_t{config.maxFrameRate} + 128) >> 8 << 8;
    uint32_t exposure = r.exposureUs;
    // A rate of 0 means that the host names none; it skips the tests and the division. At 30
    // frames a second an exposure of 40000 microseconds is refused, as it is longer than the
    // frame.
    if (r.frameRate != 0 && (r.frameRate > maxRate || r.frameRate < config.minFrameRate ||
                             kQ8Microseconds / r.frameRate < exposure))
        return refuse();
    // The exposure is cut to the longest frame of the configuration: at a lowest rate of 3840, 15
    // frames a second, 100000 microseconds become 66666. This takes effect for requests without a
    // rate, since the test above already holds the others to a shorter time.
    if (config.minFrameRate != 0)
        exposure = static_cast<uint32_t>(
            std::min<uint64_t>(exposure, kQ8Microseconds / config.minFrameRate));
    ProjectorMode mode;
    static_assert(sizeof mode == sizeof r.projectorMode);
    // The host's bytes are copied into the projector's structure as they are; the sizes must
    // match, or the copy would leave the frame's field.
    std::memcpy(&mode, r.projectorMode, sizeof mode);
    constexpr uint32_t kHostTag = 1u << 31;
    // The capture is asked first, and if it refuses, the exposure filter is left as it was. Bit 31
    // is added to the host's tag on the way, so tag 5 goes out as 0x80000005 while the log above
    // shows 5.
    int status = info.capture->ManualExposureGainProjectorSet(ch, exposure, r.analogGain, r.ispGain,
                                                              r.digitalGain, r.frameRate, &mode,
                                                              r.tag | kHostTag, true);
    if (status != 0)
        return refuse();
    if (CAEBase* ae = c.ChannelExposure(ch)) {
        // The filter gets the cut exposure, the same value as the capture, so that the two agree.
        // A channel without an exposure filter skips this, which is no failure.
        status |= ae->IntegrationTimeSet(ch, exposure, true);
        status |= ae->GainSet(ch, static_cast<uint16_t>(total >> 8), true);
    }
    return status != 0 ? refuse() : 0;
}
