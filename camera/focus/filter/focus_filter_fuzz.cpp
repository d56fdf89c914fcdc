// What reaches the focus filter from outside in a frame: the statistics header and window
// records, the host's metadata block with its section directory, the frame's echo of the last
// focus request, and the phase-detection result. Whatever their bytes, the filter must stay free
// of undefined behaviour and command only lens codes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/focus/filter/CAFTovra.h"
#include "camera/records/sMetaData.h"
#include "camera/records/statistics_areas.h"
#include "kfx/os/heap.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

using kfx::testing::Bytes;

struct Frame {
    std::vector<uint8_t> stats = std::vector<uint8_t>(64 * 1024, 0);
    // Room for the phase-detection debug block and the focus map behind the focus block.
    std::vector<uint8_t> host = std::vector<uint8_t>(sizeof(sCIspMetaDataShared) + 40960, 0);
    std::unique_ptr<sMetaData> meta = std::make_unique<sMetaData>();
    std::unique_ptr<CPDAFResult> pdaf = std::make_unique<CPDAFResult>();
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<unsigned char> heap = [] {
        std::vector<unsigned char> memory(32 << 20);
        _kfxHeapInit(memory.data(), memory.size());
        return memory;
    }();
    static Frame* frame = new Frame;
    Bytes in{data, size};
    CAFTovra* filter = new CAFTovra("AFDualPrime", nullptr, 40, 0, 2);
    if (!filter || !filter->Engine(0)) {
        delete filter;
        return 0;
    }
    const uint8_t run = in.Take<uint8_t>();
    if (run & 1)
        filter->CmdOneShot(0);
    else if (run & 2)
        filter->CmdManualPositionSet(0, in.Take<uint32_t>(), in.Take<uint16_t>());
    else if (run & 4)
        filter->CmdPeakTrackingStart(0, in.Take<uint32_t>(), in.Take<uint32_t>());
    filter->CmdContinuousFocusEnable(0, run & 8);
    filter->CmdUpdateSuspend(run & 16);
    // The new statistics, with the tiles and blur objects of a platform whose statistics carry
    // them.
    constexpr uint32_t kTilesAndBlurPlatform = 172;
    filter->CmdNewCBAFStatsParamsSet(run >> 7, kTilesAndBlurPlatform);
    // The host's switches and properties, then a focus-now request.
    for (int k = in.Take<uint8_t>() % 6; k > 0; k--) {
        // The table's ids from the continuous-focus mode (1793) to the Kaleido switch (1888),
        // the bracket's focus-and-suspend (1809) among them.
        const uint32_t id = 1793 + in.Take<uint8_t>() % 96;
        if (id != CAFBase::kPropInfo)
            filter->CmdPropertyWrite(0, id, in.Take<uint32_t>());
    }
    if (run & 32) {
        sFocusNowParams now{};
        in.Fill(&now, sizeof now);
        filter->CmdFocusNow(0, now);
    }
    if (run & 64) {
        filter->CmdFocusHint(0);
        uint8_t advice = 0;
        filter->CmdFocusNowHintPreFlashFWGet(0, in.Take<uint8_t>() & 1, &advice);
    }
    uint8_t weights[kStatAFWindowCount];
    in.Fill(weights, sizeof weights);
    filter->Engine(0)->SetWindowWeight(weights);
    sAFMetaData out{};
    for (int f = 0; f < 24 && !in.Empty(); f++) {
        // The statistics as the statistics filter lays them out; refused when they do not fit.
        std::memset(frame->stats.data(), 0, sizeof(_FE_3A_Stats_Fennel));
        auto& h = *reinterpret_cast<_FE_3A_Stats_Fennel*>(frame->stats.data());
        h.totalSize = static_cast<uint32_t>(frame->stats.size());
        h.miscOffset = kStatTileAreaOffset;
        h.miscSize = 5120;
        h.tileOffset = kStatTileAreaOffset;
        in.Fill(h.afWindowSize, sizeof h.afWindowSize);
        h.fdWindowIndex = in.Take<uint16_t>();
        h.floatingWindowIndex = in.Take<uint16_t>();
        h.floatingWindowSize = in.Take<sStatExtent>();
        const bool statsOk = StatAreasFit(h, frame->stats.size());
        if (statsOk)
            for (auto& w : StatWindowSlotsGet(h).af) {
                w.filterSumB[2] = in.Take<int64_t>();
                w.filterSumB[3] = in.Take<int64_t>();
                w.filterSumA[0] = in.Take<int64_t>();
            }
        // The host's block: its directory is the host's to write.
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(frame->host.data());
        header->sectionCount = in.Take<uint32_t>() % (kHostSectionCount + 4);
        for (size_t k : {size_t{3}, size_t{45}, size_t{61}})
            header->sectionOffset[k] = in.Take<uint16_t>();
        for (size_t k : {size_t{14}, size_t{22}})
            header->sectionOffset[k] = in.Take<uint8_t>() * 64u;
        // The echo of the last request, as the capture returns it, or not.
        sAFMetaData& echo = frame->meta->af;
        const uint8_t mode = in.Take<uint8_t>();
        echo = out;
        if (mode & 1)
            echo.counter = in.Take<uint16_t>();
        echo.status = mode & 2 ? in.Take<uint16_t>() : 0;
        echo.focusMovingOld = mode & 4;
        echo.lensPos = in.Take<uint8_t>();
        echo.initialPosition = mode & 8 ? in.Take<int32_t>() : -1;
        if (mode & 32) {
            // What the hint and its tuning read of the frame.
            in.Fill(echo.windowScoreMain, sizeof echo.windowScoreMain);
            in.Fill(echo.windowScoreF2, sizeof echo.windowScoreF2);
            in.Fill(echo.windowInfoOut[0], sizeof echo.windowInfoOut[0]);
            echo.focusStatus = in.Take<uint8_t>() % 3;
            echo.channelBusy = in.Take<uint16_t>();
            in.Fill(echo.roiSnapshotOut, sizeof echo.roiSnapshotOut);
            echo.afSensitivity = in.Take<float>();
            echo.hyperfocalPosition = in.Take<int32_t>();
            echo.lensRefPosLow = in.Take<float>();
            echo.lensRefPosHigh = in.Take<float>();
            echo.lensRefOffset = in.Take<float>();
            echo.flashScanRequest = in.Take<uint8_t>() & 1;
            sMetaData& m = *frame->meta;
            const uint8_t roles = in.Take<uint8_t>();
            m.isMetaMaster = m.isMaster = roles & 1;
            m.flash.flashFrame = (roles >> 1) & 1;  // The main flash lights the frame.
            m.afHold = (roles >> 2) & 1;            // The frame holds the focus,
            m.hintHold = (roles >> 3) & 1;          // or only its hint.
            m.frameRateQ8 = in.Take<uint16_t>();
            m.rawWidth = in.Take<uint32_t>();
            m.rawHeight = in.Take<uint32_t>();
            m.ae.luxEstimate = in.Take<uint16_t>();
            m.ae.analogGain = in.Take<uint16_t>();
            m.ae.sensorDigitalGain = in.Take<uint16_t>();
            m.ae.digitalGain = in.Take<uint16_t>();
            h.fdRectSize = in.Take<sStatExtent>();
            h.afBandPassIndex = in.Take<uint8_t>();
            // The master camera's lens, as a follower's frames carry it.
            echo.masterObjectDistance = in.Take<int32_t>();
            echo.masterFocusPosition = in.Take<int32_t>();
            echo.masterNearPosition = in.Take<int32_t>();
            echo.masterFarPosition = in.Take<int32_t>();
            echo.masterRangeMax = in.Take<int32_t>();
            echo.masterRangeMin = in.Take<int32_t>();
            // The list a follower would scan round that lens.
            uint8_t list[13];
            int16_t overrideDefault = 0;
            const size_t n = SlaveSearchList(echo.masterFocusPosition, echo.masterNearPosition,
                                             echo.masterFarPosition, echo.masterRangeMin,
                                             echo.masterRangeMax, list, &overrideDefault);
            if (n > sizeof list)
                std::abort();
            // The master's subject in a follower's view, as the frames' scale gives it.
            const sCIspRect subject{in.Take<uint32_t>(), in.Take<uint32_t>(), in.Take<uint32_t>(),
                                    in.Take<uint32_t>()};
            sCIspRect mapped{};
            if (MasterRegionInView(subject, in.Take<float>(), &mapped) &&
                (mapped.x > 1000 || mapped.y > 1000 || mapped.width > 1000 || mapped.height > 1000))
                std::abort();
        }
        sAFFrameInputs inputs{.stats = statsOk ? &h : nullptr,
                              .meta = frame->meta.get(),
                              .hostMeta = frame->host.data(),
                              .hostMetaBytes = frame->host.size()};
        if (mode & 16) {
            CPDAFResult& r = *frame->pdaf;
            r.status = static_cast<PDAF::Status>(in.Take<uint32_t>());
            r.focusPos = in.Take<uint16_t>();
            r.focusPosGoal = in.Take<uint16_t>();
            r.targetPosition = in.Take<float>();
            r.focusStable = in.Take<uint8_t>();
            r.muteFocusHint = in.Take<uint8_t>() & 1;
            r.forcedTrigger = in.Take<uint8_t>() & 1;
            r.marginalTracking = in.Take<uint8_t>() & 1;
            r.searchPosCount = in.Take<int16_t>();
            in.Fill(r.searchPos, 2);
            r.roiType = in.Take<uint8_t>();
            r.roiIndex = in.Take<int32_t>();
            const uint16_t debugEntries = in.Take<uint8_t>() & 1;
            std::memcpy(r.debug, &debugEntries, sizeof debugEntries);
            r.focusMap[0] = in.Take<uint8_t>() & 1;
            for (auto& rect : r.roiRects)
                for (int32_t& v : rect)
                    v = in.Take<int32_t>();
            inputs.pdaf = &r;
        }
        std::memset(&out, 0, sizeof out);
        filter->CAFProcess(0, inputs, &out);
        if (out.lensPos > 255)
            std::abort();
    }
    delete filter;
    return 0;
}
