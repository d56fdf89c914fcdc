// What reaches the focus engine from outside: the statistics header and window records, the
// blur metric's output, the phase-detection result, and the host's positions, weights and
// parameters, and the score curves a selector chooses from. Whatever their bytes, every driver
// and selector must stay free of undefined behaviour and command only lens codes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/engine/CAFAFE.h"
#include "camera/focus/engine/CQMSAFWrapper.h"
#include "camera/records/statistics_areas.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

using kfx::testing::Bytes;

// Aborts the process, so a broken expectation reaches the fuzzer as a crash; unlike assert, it
// still works when NDEBUG is defined.
void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The records that one run hands to the engine. The engine is given pointers into them, so they
// must outlive it.
struct Inputs {
    // Must be declared before stats, because members are initialised in declaration order and
    // stats points into this vector's storage. Resizing the vector would leave that pointer
    // dangling.
    std::vector<uint8_t> statsBytes = std::vector<uint8_t>(64 * 1024, 0);
    _FE_3A_Stats_Fennel* stats = reinterpret_cast<_FE_3A_Stats_Fennel*>(statsBytes.data());
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
    std::unique_ptr<sBlurMOutput> blur = std::make_unique<sBlurMOutput>();
    std::unique_ptr<CPDAFResult> pdaf = std::make_unique<CPDAFResult>();
    std::unique_ptr<sCIspMetaDataSharedAF> host = std::make_unique<sCIspMetaDataSharedAF>();
};

// A statistics header as the statistics filter lays it out, with the fields that the engine reads
// taken from the fuzzer.
void StatsFrom(Bytes& in, Inputs& s) {
    // Clears the header alone, so a header field not set below is zero after this call, whatever
    // the previous input wrote there.
    std::memset(s.statsBytes.data(), 0, sizeof(_FE_3A_Stats_Fennel));
    _FE_3A_Stats_Fennel& h = *s.stats;
    // Sizes and offsets are constants, not fuzzer bytes, because the slots are reached through
    // them below. The window sizes, rectangles and cell counts are what varies.
    h.totalSize = static_cast<uint32_t>(s.statsBytes.size());
    h.miscOffset = kStatTileAreaOffset;
    h.miscSize = 5120;
    h.tileOffset = kStatTileAreaOffset;
    in.Fill(h.afWindowSize, sizeof h.afWindowSize);
    h.fdWindowIndex = in.Take<uint16_t>();
    h.fdRectSize = in.Take<sStatExtent>();
    h.fdRectX = in.Take<uint16_t>();
    h.floatingWindowIndex = in.Take<uint16_t>();
    h.floatingWindowSize = in.Take<sStatExtent>();
    in.Fill(h.denseAF.roiEnabled, sizeof h.denseAF.roiEnabled);
    in.Fill(h.denseAF.cellCount, sizeof h.denseAF.cellCount);
    h.denseAF.tileWidth = in.Take<uint16_t>();
    h.denseAF.tileHeight = in.Take<uint16_t>();
    // Tests the layout built here, not the engine; a failure points to the constants above.
    Check(StatAreasFit(h, s.statsBytes.size()));
    sStatWindowSlots& slots = StatWindowSlotsGet(h);
    // Fills B2 and B3, the pair that CAFAFEFennel::ClassicScore adds up. They span the whole
    // signed range, so negative sums occur too.
    for (auto& w : slots.af) {
        w.filterSumB[2] = in.Take<int64_t>();
        w.filterSumB[3] = in.Take<int64_t>();
    }
}

// Fills the level choice and the geometry but leaves the per-window results alone. useLevel may be
// any byte, so it can lie beyond the last level.
void BlurFrom(Bytes& in, sBlurMOutput& b) {
    b.useLevel = in.Take<uint8_t>();
    b.lensPosition = in.Take<uint16_t>();
    b.frameNumber = in.Take<uint32_t>();
    b.isFD = in.Take<uint16_t>();
    b.isTTF = in.Take<uint16_t>();
    for (auto& level : b.levels) {
        in.Fill(level.enabled, sizeof level.enabled);
        in.Fill(level.tileCountX, sizeof level.tileCountX);
        in.Fill(level.tileCountY, sizeof level.tileCountY);
    }
}

// The status is cast from any 32-bit value and so may match no enumerator.
void PdafFrom(Bytes& in, CPDAFResult& r) {
    r.status = static_cast<PDAF::Status>(in.Take<uint32_t>());
    r.moveFactor = in.Take<float>();
    r.focusPos = in.Take<uint16_t>();
    r.targetPosition = in.Take<float>();
    r.minStep = in.Take<uint16_t>();
    r.maxStep = in.Take<uint16_t>();
    in.Fill(r.approachCurve, sizeof r.approachCurve);
    r.focusStable = in.Take<uint8_t>();
}

// Configures the engine once, then plays up to 400 frames on it. Engine state carries over from
// frame to frame, so the bytes choose a sequence of commands, including one that arrives while
// another mode is still active.
void Drive(Bytes& in, CAFAFE& engine, Inputs& s) {
    if (in.Take<uint8_t>() & 1)
        engine.AllocateAFHistoryBuffers(in.Take<uint8_t>());
    uint8_t positions[300];
    // Gives 0 to 299, so it always fits the array: 65535 % 300 is 135. Zero is a valid draw, and
    // the positions may repeat or be out of order.
    const uint16_t count = in.Take<uint16_t>() % 300;
    in.Fill(positions, count);
    engine.SetSearchPosition(positions, count);
    uint8_t weights[16];
    in.Fill(weights, sizeof weights);
    engine.SetWindowWeight(weights);
    uint8_t earlyOut[4];
    in.Fill(earlyOut, sizeof earlyOut);
    engine.SetEarlyOutParam(earlyOut);
    engine.PeakPredictionEnable(in.Take<uint8_t>() & 1);
    engine.FocusModeSet(in.Take<uint8_t>() & 1);
    engine.FocusPosOverride(in.Take<uint16_t>());
    engine.SetSlaveWindowID(in.Take<int8_t>());
    uint16_t matrix[5];
    in.Fill(matrix, sizeof matrix);
    engine.MatrixModeConfigSet(matrix[0], matrix[1], matrix[2], matrix[3], matrix[4]);
    engine.MatrixModeOverrideDefaultPosition(in.Take<int16_t>());
    // The selection mode is reduced to 0 to 3 (a byte of 7 gives 3), and the scan positions set
    // above are passed a second time as the tensor mode's own.
    engine.TensorModeConfigSet(in.Take<float>(), in.Take<uint8_t>() & 1, in.Take<float>(),
                               eAFTensorBestPosSelectMode{in.Take<uint8_t>() % 4u},
                               in.Take<uint16_t>(), in.Take<uint8_t>() & 1, 5, positions, count,
                               in.Take<uint16_t>(), false, false, in.Take<uint8_t>());
    engine.SetInitialPosition(in.Take<uint16_t>());

    // Kept across frames, so a getter that writes no position leaves the last checked one, or the
    // initial zero, in place.
    sAFMetaData result{};
    // The frame limit bounds the time one long input can take; a short one ends when its bytes run
    // out.
    for (uint32_t frame = 0; frame < 400 && !in.Empty(); frame++) {
        // Bit 7 refreshes the statistics, bit 6 the blur record, and bits 0 to 2 pick the command.
        // For example, 0xC4 refreshes both and runs phase detection. Without the refresh bits the
        // engine sees the earlier records again.
        const uint8_t op = in.Take<uint8_t>();
        if (op & 0x80)
            StatsFrom(in, s);
        if (op & 0x40)
            BlurFrom(in, *s.blur);
        s.meta->af.lensPos = in.Take<uint16_t>();
        // Counts up by one per frame, while the blur record's frame number comes from the fuzzer,
        // so the two may disagree.
        s.meta->frameNumber = frame;
        // The records are handed over before scoring in every frame, whether or not they were
        // refreshed.
        engine.SetStats(s.stats, nullptr);
        engine.SetBlurMStats(s.blur.get());
        engine.ComputeWeightedAFScore(s.host.get(), s.meta.get(), false, nullptr, false, false);
        // Bit 0 goes to the start commands and the rest to the processing calls. The single-shot
        // getter reuses bits 3 and 4, so it gets the same two values as the processing call before
        // it.
        const uint8_t flags = in.Take<uint8_t>();
        const auto flag = [&](int bit) { return ((flags >> bit) & 1) != 0; };
        switch (op & 7) {
        case 0:
            engine.SingleAF(flag(0), false, false, false);
            break;
        case 1:
            engine.PeakTrackingAFStart(eAFPeakTrackingType{in.Take<uint8_t>()}, false);
            break;
        case 2:
            engine.ManualPositionSet(in.Take<uint32_t>(), in.Take<uint16_t>(), flag(0));
            break;
        case 3:
            engine.FollowPositionSet(in.Take<uint16_t>(), flag(0));
            break;
        // A phase-detection frame has its own process and getter calls, so continue skips the mode
        // dispatch below.
        case 4:
            PdafFrom(in, *s.pdaf);
            engine.UpdatePDAF(*s.pdaf);
            engine.ProcessPDAF(s.pdaf.get(), 0, 0);
            engine.GetPDAFMetaData(&result, s.host.get());
            Check(result.lensPos <= 255);
            continue;
        case 5:
            engine.AbortFocus();
            break;
        // Values 6 and 7 issue no command, which lets a scan from an earlier frame go on.
        default:
            break;
        }
        // The engine's own state picks the branch, not the command, so a mode started above is
        // processed in the same frame and an older one continues. With no mode active, the follow
        // path runs.
        if (engine.IsOneShotFocusInProcess()) {
            engine.ProcessSingleAF(flag(1), flag(2), flag(3), flag(4), flag(5), flag(6), flag(7),
                                   false, s.meta.get(), in.Take<uint8_t>());
            engine.GetMetaData(&result, s.host.get(), flag(3), flag(4));
            Check(result.lensPos <= 255);
        } else if (engine.IsPeakTrackingFocusInProcess()) {
            engine.ProcessPeakTrackingAF(flag(1), in.Take<uint8_t>(), flag(2), flag(3), flag(4),
                                         flag(5), s.meta.get(), in.Take<uint16_t>(),
                                         in.Take<uint8_t>(), in.Take<uint16_t>(), flag(6), flag(7));
            engine.GetPeakTrackingMetaData(&result, s.host.get());
            Check(result.lensPos <= 255);
        } else if (engine.IsManualPositionInProcess()) {
            engine.ProcessManualPosition(flag(1));
            engine.GetManualPositionMetaData(&result, s.host.get());
            Check(result.lensPos <= 255);
        } else {
            engine.ProcessFollowPosition(flag(1));
            engine.GetMetaData(&result, s.host.get(), false, false);
            Check(result.lensPos <= 255);
        }
    }
    uint32_t histCount;
    uint16_t hist[256];
    auto histories = std::make_unique<sCIspAFScoreHistory[]>(kStatAFWindowCount);
    engine.ScanHistoryGet(&histCount, hist, histories.get());
    // The reported count must not exceed the 256 entries of hist.
    Check(histCount <= 256);
}

// Every selector on score matrices, positions and weights taken from the fuzzer.
void Selectors(Bytes& in) {
    // Starts from the engine's own parameters, so fields not overwritten below keep the values it
    // was constructed with.
    CAFAFE engine("CH0AF", nullptr);
    MatrixFocusParameters params = engine.matrixParams;
    // Writes five consecutive uint16_t members beginning at percentile. Reordering or inserting
    // members there changes what is overwritten.
    in.Fill(&params.percentile, 5 * sizeof(uint16_t));
    params.qualityFloor = in.Take<float>();
    params.altQualityFloor = in.Take<float>();
    params.altFloorEnable = in.Take<uint8_t>() & 1;
    params.restrictFilters = in.Take<uint8_t>() & 1;
    params.bestPosSelectMode = eAFTensorBestPosSelectMode{in.Take<uint8_t>() % 4u};
    params.qualityPercentile = in.Take<uint16_t>();
    params.sceneLevel = in.Take<uint16_t>();
    engine.MatrixModeOverrideDefaultPosition(in.Take<int16_t>());
    // The added one makes the full window count reachable as well as zero; nPos is drawn the same
    // way.
    const uint32_t nWin = in.Take<uint8_t>() % (kStatAFWindowCount + 1);
    const uint32_t nPos = in.Take<uint16_t>() % (kFocusScanIndices + 1);
    const uint8_t flags = in.Take<uint8_t>();
    uint8_t weights[kStatAFWindowCount];
    in.Fill(weights, sizeof weights);
    std::vector<uint16_t> positions(kFocusScanIndices);
    in.Fill(positions.data(), nPos * sizeof(uint16_t));
    // The matrices have full size whatever nPos and nWin are, so small counts do not shrink the
    // storage behind the pointers.
    const size_t elements = size_t{kFocusScanIndices} * kFocusTileSlots;
    std::vector<uint64_t> filters[kFocusFilterCount];
    sFilterBankMatrixAFScores bank{};
    sFilterBankAFTileScores tiles{};
    sFilterBankScanPosAFScores scan{};
    sFilterBankHillTrackAFScoresPerFilter track{};
    for (uint32_t f = 0; f < kFocusFilterCount; f++) {
        filters[f].assign(elements, 0);
        // The curves are short runs of fuzzer values repeated over the matrix.
        uint64_t run[8];
        in.Fill(run, sizeof run);
        // The mask yields a shift of 0, 8, up to 56 bits, used directly. With 0x28 the shift is 40
        // and 24-bit values remain; small values make ties and zeros likely, full ones make sums
        // wrap.
        for (size_t i = 0; i < elements; i++)
            filters[f][i] = run[i % 8] >> (flags & 0x38);
        // The four views share one storage per filter, which must be neither resized nor freed
        // before the last selector call.
        bank.filter[f] = tiles.filter[f] = scan.filter[f] = track.filter[f] = filters[f].data();
    }
    std::vector<uint32_t> maxima(size_t{kFocusScanIndices} * kStatAFWindowCount);
    // Takes the low 32 bits of the first filter at the same index, so kStatAFWindowCount must not
    // exceed kFocusTileSlots.
    for (size_t i = 0; i < maxima.size(); i++)
        maxima[i] = static_cast<uint32_t>(filters[0][i]);
    bank.aux[0] = maxima.data();
    MatrixFocusDebug debug{};
    // Selectors must work with and without a debug block, so one flag bit decides between them.
    MatrixFocusDebug* d = flags & 1 ? &debug : nullptr;
    const bool edge = flags & 2, all = flags & 4;
    (void)engine.matrixFocusLensPosition(filters[0].data(), nWin, weights, nWin, positions.data(),
                                         nPos, params, d);
    (void)engine.matrixFocusEarlyOut(filters[0].data(), nWin, weights, nWin, nullptr, nPos, params);
    (void)engine.tensorFocusLensPosition(bank, nWin, weights, nWin, positions.data(), nPos, params,
                                         d, edge, false, all);
    (void)engine.tensorFocusLensPositionAFTiles(
        flags >> 6, tiles, 0, weights, nWin, positions.data(), nPos, params, d, edge, false, all);
    std::vector<double> blurValues[4];
    sBlurMTileScores blur{};
    for (uint32_t a = 0; a < 4; a++) {
        blurValues[a].resize(elements);
        // Uses filters 4 to 7 and negates the third array, so the selectors also meet curves that
        // are nowhere positive.
        for (size_t i = 0; i < elements; i++)
            blurValues[a][i] = static_cast<double>(filters[a + 4][i]) * (a == 2 ? -1 : 1);
        blur.value[a] = blurValues[a].data();
    }
    (void)engine.tensorFocusLensPositionHybrid(flags >> 6, blur, bank, nWin, weights, nWin,
                                               positions.data(), nPos, params, d, all, edge);
    (void)engine.tensorFocusLensPositionHybridAFTiles(flags >> 6, blur, flags >> 4, tiles, 0,
                                                      weights, nWin, positions.data(), nPos, params,
                                                      d, all, edge);
    (void)engine.tensorFocusEarlyOut(bank, nWin, weights, nWin, nullptr, nPos, params, d, edge,
                                     false);
    (void)engine.tensorFocusLensPositionBlurM(flags >> 6, blur, 0, weights, nWin, positions.data(),
                                              nPos, params, d);
    (void)engine.tensorBlurMSharpnessEarlyOut(flags >> 6, blur, 0, weights, nWin, nullptr, nPos,
                                              params, d);
    // From here on the returned position is checked to be a lens code; the calls above discard
    // their results and are run for what they do with the data.
    Check(engine.tensorSingleWinFocusLensPos(scan, positions.data(), nPos, params, d, edge,
                                             false) <= 255);
    // Peak tracking gets at most kFocusGravityEntries positions, even if more were drawn.
    Check(engine.tensorSingleWinFocusLensPosPeakTracking(
              track, positions.data(), std::min<uint32_t>(nPos, kFocusGravityEntries), params, d,
              edge) <= 255);
    Check(engine.kaleidoFocusLensPosition(bank, nWin, weights, nWin, positions.data(), nPos, params,
                                          d) <= 255);
    // After all selections the window ID is either the all-ones value or below 16.
    Check(engine.MatrixModeWindowIDGet() == 0xFFFFFFFF || engine.MatrixModeWindowIDGet() < 16);
}

// Feeds the estimator triples of floats until the input is used up, reading the offset after each
// update.
void Estimator(Bytes& in) {
    CQMSAFWrapper wrapper("MSAF", nullptr);
    MasterSlaveAFEstimatorConfigParams config{};
    const bool configured = in.Take<uint8_t>() & 1;
    // Drawn even when null is passed instead, so flipping the first bit leaves the later updates
    // on the same bytes.
    in.Fill(&config, sizeof config);
    wrapper.Initialize(configured ? &config : nullptr);
    while (!in.Empty()) {
        const float master = in.Take<float>();
        const float slave = in.Take<float>();
        wrapper.Update(master, slave, in.Take<float>());
        (void)wrapper.GetOffset();
    }
}

}  // namespace

// The first byte picks the target: 0xEE the estimator, 0xED the selectors, anything else the frame
// driver. The remaining bytes belong to that target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Runs once per process, before the first engine is built, and stays alive for all later
    // inputs.
    static std::vector<unsigned char> heap = [] {
        std::vector<unsigned char> memory(32 << 20);
        _kfxHeapInit(memory.data(), memory.size());
        // The Kaleido selection's trace lines would drown the fuzzer's own output.
        CLogger::debugEnabled = false;
        // The allocator already holds the address of this buffer. Returning the local by name
        // elides or moves the vector, which keeps its storage; a copy would leave the allocator
        // with freed memory.
        return memory;
    }();
    static Inputs* inputs = new Inputs;
    Bytes in{data, size};
    const uint8_t kind = in.Take<uint8_t>();
    if (kind == 0xEE) {
        Estimator(in);
        return 0;
    }
    if (kind == 0xED) {
        Selectors(in);
        return 0;
    }
    // A new engine for each input, so scan state does not leak from one input to the next.
    CAFAFE* engine = new CAFAFE("CH0AF", nullptr);
    if (!engine)
        return 0;
    // Gives the first frame a complete header even if its command byte does not ask for new
    // statistics.
    StatsFrom(in, *inputs);
    Drive(in, *engine, *inputs);
    delete engine;
    return 0;
}
