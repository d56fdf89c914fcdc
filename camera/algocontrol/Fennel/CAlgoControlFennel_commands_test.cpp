// The settings that the host and the image flow send the algorithm control, seen where they end:
// in the register image of the next engine request that a frame is programmed into, or in the
// statistics header that goes out with it.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/distortion/CDistDrv.h"
#include "camera/IspDrivers/Fennel/statistics/CISPFEStatsDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/abi/isp_register_map.h"
#include "camera/abi/statistics.h"
#include "camera/algocontrol/CAlgoControlBlockCmd.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "camera/common/AlgoMisc/sGdcCfg.h"
#include "camera/drivers/FE/FEStatsLayout.h"
#include "camera/records/sMetaData.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "sim/devices/camera/isp/isp.h"
#include "tests/isp/EngineBench.h"

namespace {

using namespace algocontrol;
using isp::testing::EngineBench;

constexpr size_t kChannels = 2;
constexpr uint32_t kSet0 = CISPFEStatsDrvFennel::kFirstBase;
constexpr uint32_t kSet1 = CISPFEStatsDrvFennel::kSecondBase;
constexpr uint32_t kBlockWords = (kSet1 - kSet0) / 4;

class CJobFennel : public CAlgoControlFennel {
public:
    CJobFennel() : CAlgoControlFennel("AlgoCtrlJobs", nullptr, 60, 8, kChannels) {}
    void Init(size_t ch) { ChannelInit(ch); }
    void Claim(size_t ch) { GetResource(ch); }
    void Process(size_t ch, sEntry* e) { ChannelProcess(ch, e); }
    void Send(size_t ch, sEntry* e) { SendReqToFlow(ch, e); }
    void Return(size_t ch, uint32_t index) { ReturnIspClientReq(ch, index); }
    void NF(size_t ch, sEntry* e) { NFSetup(ch, FrameOf(e)); }
    sDescr& D(size_t ch) { return *Descr(ch); }
    void DistortionDriverSet(CDistDrv* drv) { pDistDrv = drv; }
    using CAlgoControl::MaxInputTileLines;
    // A lens model without distortion, for the geometric-correction queries.
    bool lensModel = false;
    int GetGDCConfig(size_t ch, void* cfg) const override {
        if (!lensModel)
            return CAlgoControlFennel::GetGDCConfig(ch, cfg);
        sGdcCfg model{};
        model.pixSize_um = 1.0f;
        model.strength = 1.0f;
        *static_cast<sGdcCfg*>(cfg) = model;
        return 1;
    }
    uint32_t OwnWord(size_t ch, uint32_t offset) const {
        return Fennel(ch)->pHWRegConfig->Words()[offset / 4];
    }
    // The channel's own register image, from which every request is finished.
    std::vector<uint32_t> OwnWords(size_t ch) const {
        const uint32_t* w = Fennel(ch)->pHWRegConfig->Words();
        return std::vector<uint32_t>(w, w + kIspRegisterSpaceBytes / 4);
    }
};

// One frame's queue entry: its buffers, then its extra record.
struct sTestEntry {
    alignas(16) uint8_t raw[kEntryBytes] = {};
    CMsgQueue::sEntry* entry() { return reinterpret_cast<CMsgQueue::sEntry*>(raw); }
    void Fill(std::initializer_list<CBuffer*> bufs, const sFrameExtraInfo& extra) {
        auto* e = entry();
        e->kind = CMsgQueue::kBufferRef;
        e->count = bufs.size();
        size_t i = 0;
        for (CBuffer* b : bufs)
            CMsgQueue::Buffers(e)[i++] = b;
        const uint64_t length = sizeof(extra);
        std::memcpy(raw + CMsgQueue::kExtraLengthAt, &length, sizeof(length));
        std::memcpy(raw + CMsgQueue::kExtraAt, &extra, sizeof(extra));
    }
};

// What a job carried: the words of both statistics blocks in its request image. Only the blocks
// of the sets that run are the frame's; the others keep what the request held before.
struct sJob {
    std::vector<uint32_t> words;  // Set 0's block, then set 1's.
    uint32_t Word(uint32_t base, uint32_t offset) const {
        return words[(base - kSet0 + offset) / 4];
    }
    // The header fields that set 0's block configuration gives.
    _FE_3A_Stats_Fennel Decoded() const {
        _FE_3A_Stats_Fennel h{};
        festats::HeaderFill([&](uint32_t offset) { return Word(kSet0, offset); }, &h);
        return h;
    }
};

class AlgoControlCommands : public EngineBench {
protected:
    void SetUp() override {
        EngineBench::SetUp();
        fsm = new CFSM("FSMMan", nullptr);
        filter = new CJobFennel();
        client = new CIspEngineClientFennel("client", nullptr, 0, true);
        requester = std::make_unique<EngineBench::Requester>("Jobs");
        const size_t sizes[1] = {sizeof(sMetaData)}, hostSizes[1] = {8192};
        const size_t alignments[1] = {64}, strides[1] = {0};
        metas = new CBufferPoolStatic("meta", nullptr, 2, 1, sizes, alignments, strides);
        hosts = new CBufferPoolStatic("host", nullptr, 2, 1, hostSizes, alignments, strides);
        meta = metas->Get(kfx::os::kNoWait);
        host = hosts->Get(kfx::os::kNoWait);
        std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
        std::memset(host->PlaneAddress(0), 0, 8192);
        auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
        m.isMaster = true;
        // Unity gains: the statistics path's colour stages are not zero.
        m.ae.digitalGain = 256;
        m.statsGain = 256;
        sFrameExtraInfo extra{};
        extra.srcWidth = 1920;
        extra.srcHeight = 1080;
        frame.Fill({nullptr, meta, host}, extra);
        ASSERT_EQ(filter->Start(), 0);
        // The flow set-up hands the channel its engine client; the drivers come with it.
        filter->DownstreamInit(0, nullptr, nullptr, client);
        filter->Init(0);
        filter->StatEnable(0, 0, true);
        filter->StatInputSizeConfig(0, 0, 1920, 1080);
    }
    void TearDown() override {
        meta->Release();
        host->Release();
        delete filter;
        requester.reset();
        delete client;
        delete metas;
        delete hosts;
        delete fsm;
        EngineBench::TearDown();
    }

    // Programs the next frame into an engine request, finishes it and takes its image.
    sJob Run() {
        auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
        m.frameNumber = ++frameNumber;
        CJobFennel::sDescr& d = filter->D(0);
        filter->Claim(0);
        EXPECT_NE(d.curReq.image, nullptr);
        sJob job;
        if (!d.curReq.image)
            return job;
        filter->Process(0, frame.entry());
        filter->Send(0, frame.entry());
        auto* image = static_cast<CIspHWRegConfigFennel*>(d.curReq.image);
        job.words.resize(2 * kBlockWords);
        for (uint32_t i = 0; i < job.words.size(); i++)
            image->ReadRegValue(kSet0 + 4 * i, job.words[i]);
        filter->Return(0, static_cast<uint32_t>(d.curReq.index));
        return job;
    }
    // Posts command `id` to the filter's task as a caller outside it does: the channel and flag
    // byte, then the argument record; waits until it was handled.
    template <class A>
    void PostById(int32_t id, const A& args, size_t ch = 0) {
        sCIOObjectCmd cmd{};
        cmd.header = filter->NextHeader(sizeof(sCmdHead) + sizeof(A));
        cmd.id = id;
        const sCmdHead head{.channel = ch, .flag = 1, .reserved = {}};
        std::memcpy(cmd.params, &head, sizeof(head));
        std::memcpy(cmd.params + sizeof(head), &args, sizeof(A));
        ASSERT_EQ(filter->Cmd(&cmd, kfx::os::kWaitForever), 0);
    }
    // Programs the next frame and runs its request through the engine from a memory source into
    // the first statistics pipe and the raw, noise, resampler and colour blocks: the bank as the
    // model held it at the job's start.
    std::vector<uint32_t> RunOnTheEngine() {
        static constexpr uint32_t kSource = 22;
        static constexpr uint32_t kDestinations[] = {546, 548, 560, 561, 562,
                                                     565, 566, 567, 570, 571};
        std::vector<uint32_t> bank;
        isp->onStart = [&](const sim::camera::Isp::Job& job) {
            bank.resize(kIspRegisterSpaceBytes / 4);
            for (uint32_t i = 0; i < bank.size(); i++)
                bank[i] = isp->bank(job.bank).Get(4 * i);
        };
        auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
        m.frameNumber = ++frameNumber;
        CJobFennel::sDescr& d = filter->D(0);
        filter->Claim(0);
        EXPECT_NE(d.curReq.image, nullptr);
        if (!d.curReq.image)
            return bank;
        filter->Process(0, frame.entry());
        filter->Send(0, frame.entry());
        const auto index = static_cast<uint32_t>(d.curReq.index);
        requester->client().DataDestinationConfig(kSource, 0, index);
        for (uint32_t destination : kDestinations)
            requester->client().DataDestinationConfig(kSource, destination, index);
        EXPECT_EQ(requester->client().SourceGo(kSource, index, CIspEngineClientFennel::kNoManager,
                                               frameNumber, 0, 0, false),
                  0);
        EXPECT_TRUE(requester->WaitCompletion());
        Wait(1);
        filter->Return(0, index);
        isp->onStart = nullptr;
        return bank;
    }
    const _FE_3A_Stats_Fennel& Header(size_t set = 0) {
        return *reinterpret_cast<const _FE_3A_Stats_Fennel*>(filter->D(0).statSet[set].pStatHeader);
    }

    CFSM* fsm = nullptr;
    CJobFennel* filter = nullptr;
    CIspEngineClientFennel* client = nullptr;
    std::unique_ptr<EngineBench::Requester> requester;
    CBufferPoolStatic* metas = nullptr;
    CBufferPoolStatic* hosts = nullptr;
    CBuffer* meta = nullptr;
    CBuffer* host = nullptr;
    sTestEntry frame;
    uint32_t frameNumber = 0;
};

// The words of a set's block that the command changed between two jobs.
std::vector<uint32_t> Changed(const sJob& before, const sJob& after, uint32_t base) {
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < kBlockWords; i++) {
        const uint32_t at = (base - kSet0) / 4 + i;
        if (before.words[at] != after.words[at])
            offsets.push_back(4 * i);
    }
    return offsets;
}

uint32_t Corner(uint32_t x, uint32_t y) {
    return static_cast<uint32_t>(festats::kX.Put(x) | festats::kY.Put(y));
}

TEST_F(AlgoControlCommands, EveryStatisticsSettingReachesTheNextJobOrItsHeader) {
    CJobFennel& f = *filter;
    const sCFEStatPixelFilterSelect select{{1, 2, 3, 1}};
    int16_t coef[4][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    uint32_t slin[16];
    for (uint32_t i = 0; i < 16; i++)
        slin[i] = 100 + i;
    uint16_t gamma[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sCFEStatAFWindowsSet windows{};
    for (uint32_t i = 0; i < 16; i++) {
        windows.window[i] = {static_cast<int32_t>(64 + 32 * i), 64, 128, 96};
        windows.enable[i] = i % 2;
    }
    windows.mode = 7;
    sCLSCConfig lsc{};
    lsc.cellWidth = 120;
    lsc.cellHeight = 90;
    lsc.gridOffsetX = 8;
    lsc.spacingX = 64;
    lsc.spacingY = 48;
    sCFEStatPixelFilterConfig pixel{};
    pixel.index = 1;
    pixel.color = 2;
    pixel.enable = 1;
    pixel.lumaMin = 16;
    pixel.lumaMax = 900;
    sCFEStatCSCConfig csc{};
    for (int i = 0; i < 9; i++)
        csc.ccm[i] = static_cast<int16_t>(100 * (i + 1));
    sCFEStatCSC2Config csc2{};
    for (int i = 0; i < 9; i++)
        csc2.csc[i] = static_cast<int16_t>(-50 * (i + 1));
    sCFEStatColorHistConfig colorHist{};
    for (int i = 0; i < 15; i++)
        colorHist.lumaThresholds[i] = static_cast<uint16_t>(64 * (i + 1));

    struct sRow {
        const char* what;
        std::function<void()> post;
        // The job after the command, and the one before it.
        std::function<bool(const sJob& after, const sJob& before)> arrived;
    };
    const sRow rows[] = {
        {"104 AE window, kept inside the input",
         [&] { f.AEWindowSet(0, 0, 1, {1918, 0, 100, 64}, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Word(kSet0, festats::kAeStart + 4) == Corner(1916, 0) &&
                    j.Word(kSet0, festats::kAeEnd + 4) == Corner(1920, 64);
         }},
        {"106 AE window enable", [&] { f.AEWindowEnable(0, 0, 1, true, 1); },
         [&](const sJob& j, const sJob&) {
             // The frame's header describes a window as the registers measure it, once it is on.
             return j.Decoded().aeWindowEnabled[1] == 1 && Header().aeWindowEnabled[1] == 1 &&
                    Header().aeWindowSize[1].width == 4;
         }},
        {"113 AWB window, unclamped", [&] { f.AWBWindowSet(0, 0, 4, {1900, 8, 100, 40}, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Word(kSet0, festats::kAeEnd + 16) == Corner(2000, 48);
         }},
        {"115 AWB window enable", [&] { f.AWBWindowEnable(0, 0, 4, true, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Decoded().awbWindowEnabled[4] == 1 && Header().awbWindowSize[4].width == 100;
         }},
        {"108 AF window, its margins kept", [&] { f.AFWindowSet(0, 0, 1, {0, 0, 400, 300}, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Word(kSet0, festats::kAfStart + 4) == Corner(12, 4);
         }},
        {"110 AF window enable", [&] { f.AFWindowEnable(0, 0, 1, true, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Decoded().afWindowEnabled[1] == 1 && Header().afWindowSize[1].width == 400 &&
                    Header().afWindowX[1] == 12;
         }},
        {"111 AF windows", [&] { f.AFWindowsSet(0, 0, &windows, 1); },
         [&](const sJob& j, const sJob&) {
             const auto h = j.Decoded();
             return h.afWindowEnabled[0] == 0 && h.afWindowEnabled[3] == 1 &&
                    h.afWindowX[3] == 160 && Header().afWindowSize[0].width == 0 &&
                    f.D(0).statSet[0].afWindowsMode == 7;
         }},
        {"117 luma row sums on", [&] { f.StatComponentEnable(0, 0, 4, true, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Decoded().rowSumsEnabled == 1 && Header().rowSumsEnabled == 1;
         }},
        {"118 luma row-sum region",
         [&] { f.StatComponentRegionSet(0, 0, 4, {16, 32, 320, 240}, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Word(kSet0, festats::kLumaStart) == Corner(16, 32) &&
                    Header().rowSumsSize == 240;
         }},
        {"122 tile interval", [&] { f.StatTileIntervalSet(0, 0, 64, 48, 1); },
         [&](const sJob& j, const sJob&) {
             return (j.Word(kSet0, festats::kTileInterval) & 0xFFF) == 64 &&
                    ((j.Word(kSet0, festats::kTileInterval) >> 16) & 0xFFF) == 48;
         }},
        {"176 tiles over a region", [&] { f.StatTileSetup(0, 0, 64, 64, {128, 64, 1024, 512}); },
         [&](const sJob& j, const sJob&) {
             return j.Word(kSet0, festats::kTileStart) == Corner(128, 64) &&
                    Header().tileRegionX == 128 && Header().tileRegionY == 64;
         }},
        {"174 zoom: tiles in whole cells",
         [&] {
             f.StatZoomUpdate(0, 0, 1, 2, {0, 0, 1920, 1080}, 100, 100, {0, 0, 950, 500},
                              {0, 0, 0, 0}, {0, 0, 640, 480}, {0, 0, 1920, 1080}, 32, 16);
         },
         [&](const sJob& j, const sJob&) {
             // The zoom asks for the set to be programmed again, which lays its nine columns of
             // the region's 948 pixels as whole cells of 104: the end at 936.
             return j.Word(kSet0, festats::kTileEnd) == Corner(936, 500) &&
                    Header().tileColumns == 9 && Header().tileRows == 5 &&
                    Header().thumbnailFactorX == 32 && Header().decimatedWidth == 1920;
         }},
        {"117 colour histogram off", [&] { f.StatComponentEnable(0, 0, 3, false, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Decoded().colorHistogramEnabled == 0 && Header().colorHistogramEnabled == 0;
         }},
        {"117 histogram off", [&] { f.StatComponentEnable(0, 0, 5, false, 1); },
         [&](const sJob& j, const sJob&) {
             return j.Decoded().histogramEnabled == 0 && Header().histogramEnabled == 0;
         }},
        {"117 histogram on", [&] { f.StatComponentEnable(0, 0, 5, true, 1); },
         [&](const sJob& j, const sJob&) { return j.Decoded().histogramEnabled == 1; }},
        {"144 crop-scale window",
         [&] { f.StatCropScaleWindowSet(0, 0, 3, 4, {16, 8, 1600, 900}, 1); },
         [&](const sJob&, const sJob&) {
             return Header().decimatedWidth == 1600 && Header().scaleX == 0x10000;
         }},
        {"177 dense focus grid", [&] { f.StatAFTileSetup(0, 0, {480, 270, 960, 540}); },
         [&](const sJob&, const sJob&) {
             return f.D(0).statSet[0].statRegion[15].width == 960 &&
                    Header().denseAF.roiEnabled[0] == 1 && Header().afRoiRegion[0].startX == 720;
         }},
        {"156 fixed-pattern-noise region", [&] { f.FPNSSizeSet(0, 0, {0, 0, 640, 480}, {}, 1); },
         [&](const sJob&, const sJob&) { return Header().fpnsRegionSize.width == 640; }},
        {"120 AE/AWB pixel filters", [&] { f.AWBAEPixelFilterSel(0, 0, 2, select, 1); },
         [&](const sJob& j, const sJob& b) {
             return j.Word(kSet0, festats::kAeControl + 8) !=
                    b.Word(kSet0, festats::kAeControl + 8);
         }},
        {"161 decimation, taken with the frame", [&] { f.StatDecimationConfig(0, 0, 1, 1); },
         [&](const sJob&, const sJob&) {
             return f.D(0).statSet[0].xShift == 1 && f.D(0).statSet[0].yShift == 1;
         }},
    };
    // The rows whose registers lie outside the described layout: set 0's block changes.
    struct sDiffRow {
        const char* what;
        std::function<void()> post;
    };
    const sDiffRow diffRows[] = {
        {"117 local histogram on", [&] { f.StatComponentEnable(0, 0, 10, true, 1); }},
        {"118 histogram region", [&] { f.StatComponentRegionSet(0, 0, 5, {8, 8, 640, 360}, 1); }},
        {"118 thumbnail region", [&] { f.StatComponentRegionSet(0, 0, 9, {0, 0, 960, 540}, 1); }},
        {"121 tile pixel filters", [&] { f.StatTilePixelFilterSel(0, 0, select, 1); }},
        {"126 black level", [&] { f.StatBLCConfig(0, 0, 1, 300, 64, 64, 0, 4095, 4095, 12); }},
        {"127 inverse black level", [&] { f.StatIBLCConfig(0, 0, 2, 500, 7, 9, 1, 4000); }},
        {"128 focus inverse black level", [&] { f.StatAFIBLCConfig(0, 0, 3, 600, 5, 6, 2, 3000); }},
        {"136 histogram scales", [&] { f.StatHist0ConfigSet(0, 0, {{3, 5, 7}, {10, 20, 30}, 2}); }},
        {"147 thumbnail", [&] { f.StatThumbnailConfigSet(0, 0, {2, 1, 1, 3}, 1); }},
        {"148 thumbnail factors", [&] { f.StatThumbnailDownsampleSet(0, 0, 24, 12, 1); }},
        {"149 local histogram blocks", [&] { f.StatLocalhistConfigSet(0, 0, {2, 64, 32}, 1); }},
        {"150 horizontal focus filters", [&] { f.AFHorzFiltCoefSet(0, 0, coef); }},
        {"151 horizontal focus filter enables",
         [&] { f.AFHorzFiltEnableSet(0, 0, true, false, true, false); }},
        {"152 horizontal focus sums",
         [&] { f.AFHorzFiltSumModeSet(0, 0, 3, true, true, false, true); }},
        {"153 horizontal focus thresholds", [&] { f.AFHorzFiltThdSet(0, 0, 11, 22, 33, 44); }},
        {"158 linearisation table", [&] { f.StatSlinMemSet(0, 0, slin, 16, 0); }},
        {"163 clip preserve", [&] { f.StatDecimationClipPreserveSet(0, 0, true); }},
        {"164 Bayer luma sums", [&] { f.AFBayerYSumModeSet(0, 0, 0x8001, 1, 1); }},
        {"165 focus sums", [&] { f.AFSumEnableSet(0, 0, true); }},
        {"166 focus square sums", [&] { f.AFSum2EnableSet(0, 0, true); }},
        {"167 phase pixel counts", [&] { f.AFCountValidPixEnableSet(0, 0, true); }},
        {"141 input size", [&] { f.StatInputSizeConfig(0, 0, 1280, 720); }},
        {"168 camera luma sums", [&] { f.AFCamYSumModeSet(0, 0, 0x0002, 1, 0); }},
        {"169 camera luma output", [&] { f.AFCamYOutputFunctionSet(0, 0, 1, 2, 3, 1); }},
        {"170 Bayer luma output", [&] { f.AFBayerYOutputFunctionSet(0, 0, 1, 1, 2, 2, 3, 3); }},
        {"135 colour-conversion gamma", [&] { f.StatCSCGammaSet(0, 0, gamma, 8); }},
        {"124 lens shading", [&] { f.StatLSCConfig(0, 0, lsc, 1); }},
        {"125 pixel filter", [&] { f.PixelFilterConfig(0, 0, pixel); }},
        {"129 colour conversion", [&] { f.StatCSCConfigSet(0, 0, csc); }},
        // The frame's statistics path scales the set's conversion, so it stays the command's.
        {"131 second colour conversion", [&] { f.StatCSC2ConfigSet(0, 0, csc2); }},
        {"133 colour histogram", [&] { f.StatColorHistConfigSet(0, 0, colorHist); }},
    };

    sJob before = Run();
    for (const sRow& row : rows) {
        row.post();
        const sJob after = Run();
        EXPECT_TRUE(row.arrived(after, before)) << row.what;
        before = after;
    }
    for (const sDiffRow& row : diffRows) {
        row.post();
        const sJob after = Run();
        EXPECT_FALSE(Changed(before, after, kSet0).empty()) << row.what;
        before = after;
    }
}

// Image coordinates into the statistics hardware's: the crop's offset taken off, regions at
// least 8 long, windows kept in the input, read-backs turned back, and indexes past their tables
// refused with nothing changed.
TEST_F(AlgoControlCommands, StatisticsCoordinatesFollowTheCropAndTheDecimation) {
    CJobFennel& f = *filter;
    sAlgoControlStatSet& set = f.D(0).statSet[0];
    auto word = [&](uint32_t offset) { return f.OwnWord(0, kSet0 + offset); };

    // A region shorter than 8 ends at 8; one that starts left of the crop starts at 0.
    f.StatComponentRegionSet(0, 0, 4, {0, 0, 4, 4}, 1);
    EXPECT_EQ(word(festats::kLumaStart), Corner(0, 0));
    EXPECT_EQ(word(festats::kLumaEnd), Corner(8, 8));
    set.statInCrop = {100, 50, 1600, 900};
    f.StatComponentRegionSet(0, 0, 4, {40, 20, 400, 302}, 1);
    EXPECT_EQ(word(festats::kLumaStart), Corner(0, 0));
    EXPECT_EQ(word(festats::kLumaEnd), Corner(340, 272));
    // The region of component 13 goes in image coordinates and is not kept.
    f.StatComponentRegionSet(0, 0, 13, {40, 20, 400, 300}, 1);
    EXPECT_EQ(set.statRegion[13].width, 0u);

    // Through the crop and the decimation and back, a window comes back where it was set.
    set.xShift = 1;
    f.AWBWindowSet(0, 0, 0, {300, 150, 400, 200}, 1);
    EXPECT_EQ(word(festats::kAeStart), Corner(100, 100));
    sBTRect back{};
    f.AWBWindowGet(0, 0, 0, &back);
    EXPECT_EQ(back.x, 300);
    EXPECT_EQ(back.y, 150);
    EXPECT_EQ(back.width, 400u);

    // Window 8, set 2 and thumbnail 6 are past their tables.
    const std::vector<uint32_t> image = f.OwnWords(0);
    f.AEWindowSet(0, 0, 8, {0, 0, 64, 64}, 1);
    f.AEWindowSet(0, 2, 0, {0, 0, 64, 64}, 1);
    f.StatThumbnailConfigSet(0, 0, {6, 1, 0, 0}, 1);
    EXPECT_EQ(f.OwnWords(0), image);

    // A thumbnail enabled twice is counted once.
    f.StatThumbnailConfigSet(0, 0, {2, 1, 0, 0}, 1);
    f.StatThumbnailConfigSet(0, 0, {2, 1, 0, 0}, 1);
    EXPECT_EQ(Header().thumbnailCount, 1);

    // The floating window is the lowest bit of its mask; no bit, no window.
    f.AFWindowSet(0, 0, 1, {500, 300, 200, 100}, 1);
    f.AFFloatingWindowSet(0, 0, 0x0006, 1);
    EXPECT_EQ(set.afFloatingWindowIdx, 1);
    EXPECT_GT(set.afFloatingWindow.width, 0u);
    f.AFFloatingWindowSet(0, 0, 0, 1);
    EXPECT_EQ(set.afFloatingWindowIdx, 0xFFFF);
    // The face window starts from the AF window it follows, read back the same way.
    f.AF4FDWindowSet(0, 0, 1, 4096, 1);
    EXPECT_EQ(set.af4FDWindow.x, set.afFloatingWindow.x);
    EXPECT_EQ(set.af4FDWindowPrev.width, set.afFloatingWindow.width);

    // Sum modes reach the windows of the mask, and only those.
    f.AFBayerYSumModeSet(0, 0, 0x8001, 1, 1);
    EXPECT_EQ(word(festats::kAfControl) >> 12 & 3, 3u);
    EXPECT_EQ(word(festats::kAfControl + 60) >> 12 & 3, 3u);
    EXPECT_EQ(word(festats::kAfControl + 4) >> 12 & 3, 0u);

    // The seventeenth focus window is kept; the block has sixteen, and window 0 keeps its end.
    const uint32_t end0 = word(festats::kAfEnd);
    f.AFWindowSet(0, 0, 16, {200, 200, 300, 300}, 1);
    EXPECT_EQ(word(festats::kAfEnd), end0);
    EXPECT_EQ(set.afWindow[16].width, 300u);

    // A zoom with no tile interval leaves the tile region empty.
    set.statInCrop = {0, 0, 1920, 1080};
    set.xShift = 0;
    f.StatZoomUpdate(0, 0, 1, 1, {0, 0, 1920, 1080}, 0, 0, {64, 32, 800, 600}, {0, 0, 0, 0},
                     {0, 0, 640, 480}, {0, 0, 1920, 1080}, 32, 16);
    EXPECT_EQ(word(festats::kTileStart), word(festats::kTileEnd));

    // The statistics buffer's size as laid out, aligned to 64.
    sCFEStatConfig config{};
    f.StatConfigGet(0, 0, &config);
    EXPECT_EQ(config.bufferSize, set.statBufferSize);
    EXPECT_GT(config.bufferSize, 0u);
    EXPECT_EQ(config.alignment, 64u);

    // Without a board that has the block, face detection stays off.
    f.FDEnable(0, true);
    EXPECT_EQ(f.D(0).FD, 0);
}

// The black level of a 12-bit sensor: the raw scalers' gain and offsets, the second scaler only
// while it is in use.
TEST_F(AlgoControlCommands, TheBlackLevelReachesTheRawScalersInUse) {
    CJobFennel& f = *filter;
    uint16_t gains[2][4] = {};
    f.BLCConfig(0, 0, 4096, 64, 64, 0, 4095, 12);
    f.Fennel(0)->hRawBLCDrv[0]->GainGet(gains[0]);
    f.Fennel(0)->hRawBLCDrv[1]->GainGet(gains[1]);
    EXPECT_EQ(gains[0][0], 4161);
    EXPECT_NE(gains[1][0], 4161);
    EXPECT_EQ(f.D(0).blcGain[0], 66576u);
    f.D(0).dualRsclActive = 1;
    f.BLCConfig(0, 0, 4096, 64, 64, 0, 4095, 12);
    f.Fennel(0)->hRawBLCDrv[1]->GainGet(gains[1]);
    EXPECT_EQ(gains[1][0], 4161);
}

// Without its sizes the fixed debug crop does not apply; with both halves given, it is the crop.
TEST_F(AlgoControlCommands, TheDebugCropPropertiesReachTheDistortionDriver) {
    CDistDrv dist("Dist", nullptr, kLensPairWideSWide, true);
    filter->PropertyWrite(0, 0x1405, (100u << 16) | 50);  // none yet: nothing happens
    filter->DistortionDriverSet(&dist);
    filter->PropertyWrite(0, 0x1405, (100u << 16) | 50);
    filter->PropertyWrite(0, 0x1406, (640u << 16) | 480);
    sBTRect dst{};
    dist.GetCropWindow(&dst, nullptr, 0, 0, nullptr, 0);
    EXPECT_EQ(dst, (sBTRect{100, 50, 640, 480}));
    filter->DistortionDriverSet(nullptr);
}

TEST_F(AlgoControlCommands, TheVisionEffectPropertyReachesTheBackEndDriver) {
    filter->PropertyWrite(0, 0x80B, 5);
    uint32_t value = 0;
    filter->PropertyRead(0, 0x80B, &value);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(static_cast<CISPBESProcDrv*>(filter->Fennel(0)->hBESProcDrv)->VisionEffect(), 5u);
}

// The correction strength the back end allows follows the width and aspect of its input; without a
// lens model the answers are the uncorrected output and 0.6.
TEST_F(AlgoControlCommands, GeometricCorrectionQueriesUseTheLensModelWhenThereIsOne) {
    CJobFennel& f = *filter;
    auto strength = [&](uint32_t width, uint32_t height) {
        sAlgoCtrlMaxGDCStrengthGetConfig g{};
        g.rawWidth = width;
        g.rawHeight = height;
        g.mapped = g.rect = {0, 0, width, height};
        g.outWidth = width;
        g.outHeight = height;
        float value = 0;
        f.MaxGDCStrengthGet(0, g, &value);
        return value;
    };
    sAlgoCtrlBESOutputValidRectGetConfig valid{};
    valid.geometry = {4032, 3024, {0, 0}, {0, 0, 4032, 3024}, {0, 0, 4032, 3024}, 1920, 1440};
    sCIspRect rect{};
    EXPECT_EQ(strength(1920, 1080), 0.6f);
    f.BESOutputValidRectGet(0, valid, &rect);
    EXPECT_EQ(rect, (sCIspRect{0, 0, 1920, 1440}));

    f.lensModel = true;
    EXPECT_EQ(strength(1920, 1080), 0.75f);
    EXPECT_EQ(strength(4000, 2000), 0.6f);
    EXPECT_EQ(strength(3000, 2250), 0.5f);
    f.BESOutputValidRectGet(0, valid, &rect);
    EXPECT_GT(rect.width, 0u);
    EXPECT_LE(rect.x + rect.width, 1920u);
    EXPECT_LE(rect.y + rect.height, 1440u);
}

// The back end's input tiles take the default 3176 lines unless the lens is corrected in one
// pass; then the caller's base and the correction's spread (none for a lens without distortion),
// in whole groups of 8.
TEST_F(AlgoControlCommands, TheInputTileLinesFollowTheLensOnlyWhenItIsCorrectedInOnePass) {
    constexpr uint32_t kDefault = 3176, kWidth = 4224;
    AlgoMiscFennel algo;
    AlgoMisc* const before = AlgoMisc::mpInstance;
    struct sCase {
        bool calculator, lens;
        uint8_t tileStill, tilePreview, ycc;
        uint32_t base, lines;
    };
    const sCase cases[] = {
        {true, true, 0, 0, 0, 100, 104},       {true, true, 0, 0, 0, 96, 96},
        {true, true, 1, 0, 0, 100, kDefault},  {true, true, 0, 1, 0, 100, kDefault},
        {true, true, 0, 0, 1, 100, kDefault},  {true, false, 0, 0, 0, 100, kDefault},
        {false, true, 0, 0, 0, 100, kDefault},
    };
    for (const sCase& c : cases) {
        AlgoMisc::mpInstance = c.calculator ? &algo : nullptr;
        filter->lensModel = c.lens;
        CJobFennel::sDescr& d = filter->D(0);
        d.tileGDC[2] = c.tileStill;
        d.tileGDC[3] = c.tilePreview;
        d.YCCEn = c.ycc;
        EXPECT_EQ(filter->MaxInputTileLines(d, c.base, kDefault, kWidth), c.lines)
            << "base " << c.base << ", tiles " << int{c.tileStill} << int{c.tilePreview}
            << ", colour output " << int{c.ycc} << ", lens " << c.lens;
    }
    AlgoMisc::mpInstance = before;
    filter->lensModel = false;
}

// Block settings that a driver takes at once, and those that the frame's set-ups program from the
// descriptor, are in the channel's image once the next frame has been programmed.
TEST_F(AlgoControlCommands, BlockSettingsAreInTheChannelsImageAfterTheNextFrame) {
    CJobFennel& f = *filter;
    struct sRow {
        const char* what;
        std::function<void()> post;
    };
    const sRow rows[] = {
        {"6 defect-pixel correction off", [&] { f.DPCEnable(0, false, 1); }},
        {"8 black level", [&] { f.BLCConfig(0, 1, 4096, 256, 256, 0, 4095, 12); }},
        // The frame's set-up keeps the filter bypassed while its knob is 0.
        {"11 raw noise filter on with a knob",
         [&] {
             f.RNFKnobSet(0, 64);
             f.RNFEnable(0, true, 1);
         }},
        {"12 optical centre", [&] { f.RNFOptCenterSet(0, 900, 500); }},
        {"13 radius scale", [&] { f.RNFRadiusScaleSet(0, 0x1234); }},
        {"67 thumbnail", [&] { f.ThumbnailConfigSet(0, 2, true, 1, 2, 1); }},
        {"70 tone-mapping grid", [&] { f.LTMGridConfig(0, 3, 5, 120, 68, 1); }},
        {"72 tone-mapping gains", [&] { f.LTMCompGainConfig(0, 300, 400, 1); }},
        {"25 FSCL output size", [&] { f.FSCLOutputSizeSet(0, 1280, 720); }},
        {"49 sharpness knob", [&] { f.SHKnobSet(0, 200, 0); }},
        {"65 colour matrix",
         [&] {
             const int16_t m[9] = {5000, -600, -300, -500, 5200, -600, -200, -900, 5100};
             f.CSCCoefficientsSet(0, m, 0, 1);
         }},
    };
    // The frame's input, which the frame geometry sizes the scalers from.
    static_cast<sMetaData*>(meta->PlaneAddress(0))->zoomCrop = {0, 0, 1920, 1080};
    Run();
    std::vector<uint32_t> before = f.OwnWords(0);
    for (const sRow& row : rows) {
        row.post();
        Run();
        const std::vector<uint32_t> after = f.OwnWords(0);
        EXPECT_NE(before, after) << row.what;
        before = after;
    }
}

// A register field as the hardware reads it: its word in the bank, its lowest bit and its width.
struct sField {
    uint32_t offset;
    uint32_t shift;
    uint32_t bits;
    uint32_t want;
};

// The registers the table reads, as the blocks' register map places them.
namespace reg {
// Raw scaler 0 and its black-level clip unit.
constexpr uint32_t kZeroBias = 0x3C008;
constexpr uint32_t kPdcControl = 0x3C284;
constexpr uint32_t BlcGain(uint32_t c) {
    return 0x3C1FC + 0x14 + 4 * c;
}
constexpr uint32_t BlcOffset(uint32_t c) {
    return 0x3C1FC + 0x24 + 4 * c;
}
constexpr uint32_t BlcPedestal(uint32_t c) {
    return 0x3C1FC + 0x34 + 4 * c;
}
// The raw noise filter and the noise reducer.
constexpr uint32_t kRnfControl = 0x44034;
constexpr uint32_t kRnfCentre = 0x44050;
constexpr uint32_t kRnfBinning = 0x4405C;
constexpr uint32_t kMbnrCentre = 0x4CC10;
// The colour block's tone mapping, statistics units and colour-space converter.
constexpr uint32_t kLtmGrid = 0x68090;       // two words
constexpr uint32_t kLtmGridRecip = 0x68098;  // two words
constexpr uint32_t kLtmCompRecip = 0x68100;  // two words
constexpr uint32_t Thumbnail(uint32_t i) {
    return 0x681C0 + 4 * i;
}
constexpr uint32_t kThumbHalfFactors = 0x681E0;
constexpr uint32_t kThumbFactors = 0x681E4;
constexpr uint32_t kThumbAreaRecip = 0x681E8;
constexpr uint32_t kLocalHistControl = 0x681EC;
constexpr uint32_t kLocalHistBlock = 0x681F8;  // two words
constexpr uint32_t Csc(uint32_t i) {
    return 0x684F8 + 4 * i;
}
// Statistics pipe 0, which set 0 programs.
constexpr uint32_t AeAwbControl(uint32_t w) {
    return 0x24414 + 4 * w;
}
constexpr uint32_t AeAwbStart(uint32_t w) {
    return 0x24434 + 4 * w;
}
constexpr uint32_t AeAwbEnd(uint32_t w) {
    return 0x24454 + 4 * w;
}
constexpr uint32_t kTilePixelFilter = 0x24474;
constexpr uint32_t kTileStart = 0x24478;
constexpr uint32_t kTileEnd = 0x2447C;
constexpr uint32_t kTileInterval = 0x24480;
constexpr uint32_t kLumaSums = 0x24484;
constexpr uint32_t kLumaStart = 0x24488;
constexpr uint32_t kLumaEnd = 0x2448C;
constexpr uint32_t AfControl(uint32_t a) {
    return 0x24490 + 4 * a;
}
constexpr uint32_t AfStart(uint32_t a) {
    return 0x244D0 + 4 * a;
}
constexpr uint32_t AfEnd(uint32_t a) {
    return 0x24510 + 4 * a;
}
}  // namespace reg

uint32_t FieldOf(const std::vector<uint32_t>& bank, const sField& f) {
    const uint32_t word = bank.at(f.offset / 4) >> f.shift;
    return f.bits == 32 ? word : word & ((1u << f.bits) - 1);
}

// Each block-setting and statistics-setting command, sent to the filter's task, arrives in the
// bank of the next frame's job as the fields its handler or the frame's set-up programs. The
// offsets and values are the blocks' own, stated here apart from the drivers.
TEST_F(AlgoControlCommands, EveryBlockAndStatisticsSettingReachesTheBankOfTheNextJob) {
    CJobFennel& f = *filter;
    static constexpr int16_t kCsc[9] = {5000, -600, -300, -500, 5200, -600, -200, -900, 5100};
    struct sRow {
        int32_t id;
        const char* what;
        std::function<void()> post;
        std::vector<sField> fields;
    };
    const sRow rows[] = {
        {6,
         "defect correction off bypasses phase-pixel correction",
         [&] { f.DPCEnable(0, false, 1); },
         {{reg::kPdcControl, 0, 1, 1}}},
        // Host black level 64 of 12 bits on channel 3: the frame's set-up maps the range above
        // it onto 0xDEFF (57087 x 4096 / (65535 - 1024)), and the fourth channel's black gives
        // every channel's first offset; the second offset is the channel's own, -1024.
        {8,
         "black level of channel 3 into raw scaler 0's clip unit",
         [&] { f.BLCConfig(0, 3, 4096, 64, 64, 0, 4095, 12); },
         {{reg::BlcGain(3), 0, 16, 3624},
          {reg::BlcOffset(0), 0, 17, 130048},
          {reg::BlcOffset(3), 0, 17, 130048},
          {reg::BlcPedestal(3), 0, 17, 130048},
          {reg::BlcPedestal(2), 0, 17, 0}}},
        {9,
         "zero bias",
         [&] { PostById(9, blockcmd::sArgsBias{0x123}); },
         {{reg::kZeroBias, 0, 16, 0x123}}},
        {11,
         "raw noise filter on",
         [&] {
             f.RNFKnobSet(0, 64);
             f.RNFEnable(0, true, 1);
         },
         {{reg::kRnfControl, 0, 1, 0}}},
        {12,
         "optical centre of the raw noise filter and the noise reducer",
         [&] { f.RNFOptCenterSet(0, 900, 500); },
         {{reg::kRnfCentre, 0, 14, 900},
          {reg::kRnfCentre, 16, 14, 500},
          {reg::kMbnrCentre, 0, 14, 900},
          {reg::kMbnrCentre, 16, 14, 500}}},
        // The low three bits of the scale; the binning word goes back to its reset value.
        {13,
         "radius scale",
         [&] { f.RNFRadiusScaleSet(0, 0x1234); },
         {{reg::kRnfControl, 8, 3, 4}, {reg::kRnfBinning, 0, 32, 0x3F003F}}},
        // The enable itself follows the tone mapping's statistics, off while no curve reaches it.
        {67,
         "thumbnail 2's generator 1 and input 2",
         [&] { f.ThumbnailConfigSet(0, 2, true, 1, 2, 1); },
         {{reg::Thumbnail(2), 16, 2, 1}, {reg::Thumbnail(2), 8, 3, 2}}},
        {68,
         "thumbnail factors 8 x 8",
         [&] { PostById(68, blockcmd::sArgsPair16{8, 8}); },
         {{reg::kThumbFactors, 0, 32, 0x80008},
          {reg::kThumbHalfFactors, 0, 32, 0x40004},
          {reg::kThumbAreaRecip, 0, 32, 67108864}}},
        {69,
         "local histogram input 3, blocks of 64 x 32",
         [&] { PostById(69, blockcmd::sArgsLocalHist{3, 64, 32}); },
         {{reg::kLocalHistControl, 8, 3, 3},
          {reg::kLocalHistBlock, 0, 13, 64},
          {reg::kLocalHistBlock, 16, 13, 32},
          {reg::kLocalHistBlock + 4, 0, 13, 64},
          {reg::kLocalHistBlock + 4, 16, 13, 32}}},
        // Reciprocals are floor(2^32 / v).
        {70,
         "tone-mapping grid",
         [&] { f.LTMGridConfig(0, 3, 5, 120, 68, 1); },
         {{reg::kLtmGrid, 0, 26, 3},
          {reg::kLtmGrid + 4, 0, 26, 5},
          {reg::kLtmGridRecip, 0, 32, 35791394},
          {reg::kLtmGridRecip + 4, 0, 32, 63161283}}},
        {72,
         "tone-mapping compensation gains",
         [&] { f.LTMCompGainConfig(0, 300, 400, 1); },
         {{reg::kLtmCompRecip, 0, 32, 14316557}, {reg::kLtmCompRecip + 4, 0, 32, 10737418}}},
        // The preview matrix replaces the colour-space converter's; offsets and clips stay.
        {65,
         "preview colour-space matrix",
         [&] { f.CSCCoefficientsSet(0, kCsc, 0, 1); },
         {{reg::Csc(0), 0, 16, 5000}, {reg::Csc(1), 0, 16, 0xFDA8}, {reg::Csc(8), 0, 16, 5100}}},

        // Statistics of set 0, in the first pipe's block: regions are x in bits 0-12 and y in
        // bits 16-28 of a start and an end word, the window ends exclusive.
        {104,
         "exposure window 1",
         [&] { f.AEWindowSet(0, 0, 1, {100, 40, 200, 80}, 1); },
         {{reg::AeAwbStart(1), 0, 13, 100},
          {reg::AeAwbStart(1), 16, 13, 40},
          {reg::AeAwbEnd(1), 0, 13, 300},
          {reg::AeAwbEnd(1), 16, 13, 120}}},
        {106,
         "exposure window 1 on",
         [&] { f.AEWindowEnable(0, 0, 1, true, 1); },
         {{reg::AeAwbControl(1), 31, 1, 1}}},
        {117,
         "luma row sums on",
         [&] { f.StatComponentEnable(0, 0, 4, true, 1); },
         {{reg::kLumaSums, 0, 1, 1}}},
        // Rounded down to multiples of 4.
        {118,
         "luma row-sum region",
         [&] { f.StatComponentRegionSet(0, 0, 4, {18, 33, 320, 240}, 1); },
         {{reg::kLumaStart, 0, 13, 16},
          {reg::kLumaStart, 16, 13, 32},
          {reg::kLumaEnd, 0, 13, 336},
          {reg::kLumaEnd, 16, 13, 272}}},
        {113,
         "white-balance window 4",
         [&] { f.AWBWindowSet(0, 0, 4, {64, 8, 128, 40}, 1); },
         {{reg::AeAwbStart(4), 0, 13, 64},
          {reg::AeAwbStart(4), 16, 13, 8},
          {reg::AeAwbEnd(4), 0, 13, 192},
          {reg::AeAwbEnd(4), 16, 13, 48}}},
        {110,
         "focus window 1 on",
         [&] { f.AFWindowEnable(0, 0, 1, true, 1); },
         {{reg::AfControl(1), 31, 1, 1}}},
        // Selections packed a << 12 | b << 8 | c << 4 | d.
        {120,
         "window 2's pixel filters",
         [&] { f.AWBAEPixelFilterSel(0, 0, 2, sCFEStatPixelFilterSelect{{1, 2, 3, 1}}, 1); },
         {{reg::AeAwbControl(2), 0, 16, 0x1231}}},
        {121,
         "tile pixel filters",
         [&] { f.StatTilePixelFilterSel(0, 0, sCFEStatPixelFilterSelect{{3, 2, 1, 0}}, 1); },
         {{reg::kTilePixelFilter, 0, 16, 0x3210}}},
        // Intervals in units of 4: 64 across (bits 2-11), 48 down (bits 18-27).
        {122,
         "tile interval",
         [&] { f.StatTileIntervalSet(0, 0, 64, 48, 1); },
         {{reg::kTileInterval, 2, 10, 16}, {reg::kTileInterval, 18, 10, 12}}},
        {176,
         "tiles over a region",
         [&] { f.StatTileSetup(0, 0, 32, 32, {128, 64, 1024, 512}); },
         {{reg::kTileStart, 0, 13, 128},
          {reg::kTileStart, 16, 13, 64},
          {reg::kTileEnd, 0, 13, 1152},
          {reg::kTileEnd, 16, 13, 576},
          {reg::kTileInterval, 2, 10, 8},
          {reg::kTileInterval, 18, 10, 8}}},
    };

    RunOnTheEngine();
    for (const sRow& row : rows) {
        row.post();
        const std::vector<uint32_t> bank = RunOnTheEngine();
        ASSERT_FALSE(bank.empty()) << row.id << " " << row.what;
        for (const sField& field : row.fields) {
            EXPECT_EQ(FieldOf(bank, field), field.want)
                << row.id << " " << row.what << ": 0x" << std::hex << field.offset << " bit "
                << std::dec << field.shift;
        }
    }
}

// The chroma-noise knob that the host sets is the lux controller's manual one: it is in force from
// the next frame whose noise filter is computed, and while the table runs automatically the
// frame's light level picks the knob from the curve; a suspended table keeps the knob it had.
TEST_F(AlgoControlCommands, TheChromaNoiseKnobFollowsTheLuxAdaptationFromTheNextFrame) {
    CJobFennel& f = *filter;
    auto& m = *static_cast<sMetaData*>(meta->PlaneAddress(0));
    auto knob = [&] {
        uint8_t k = 0xEE;
        f.CNFKnobGet(0, &k);
        return k;
    };
    // Frame 0: the noise filter is computed whatever the decimation.
    auto frameOfLux = [&](uint16_t lux) {
        m.frameNumber = 0;
        m.ae.luxEstimate = lux;
        f.NF(0, frame.entry());
    };
    const uint8_t before = knob();
    f.CNFKnobSet(0, 7);
    EXPECT_EQ(knob(), before);
    frameOfLux(200);
    EXPECT_EQ(knob(), 7);
    EXPECT_EQ(f.D(0).pLuxCtrl->opModes[kLACNF].appliedLevel, 7);

    // Knob 20 at 100 lux, 60 at 300, on the lux as given: 40 at 200, 60 above 300.
    const sLATable curve{2, {100, 300}, {20, 60}};
    const sLATableBias none{};
    f.LuxAdaptationTableSet(0, kLACNF, &curve, &none);
    f.LuxAdaptationInputModeSet(0, static_cast<uint32_t>(kLuxScaleAsGiven));
    f.LuxAdaptationOpModeSet(0, kLACNF, kLAAuto);
    frameOfLux(200);
    EXPECT_EQ(knob(), 40);
    frameOfLux(1000);
    EXPECT_EQ(knob(), 60);

    f.LuxAdaptationSuspend(0, kLACNF);
    frameOfLux(100);
    EXPECT_EQ(knob(), 60);
    f.LuxAdaptationResume(0, kLACNF);
    frameOfLux(100);
    EXPECT_EQ(knob(), 20);

    // A still the frame history regenerates keeps the knob it was taken with.
    m.history.stillCnfKnob = 3;
    sFrameExtraInfo extra{};
    extra.flowType = eImageCaptureType::Regenerated;
    extra.srcWidth = 1920;
    extra.srcHeight = 1080;
    frame.Fill({nullptr, meta, host}, extra);
    frameOfLux(300);
    EXPECT_EQ(knob(), 3);
}

// Each frame programs the floating AF window over its rectangle and tells the focus filter its
// index and size; without one, the header says there is none.
TEST_F(AlgoControlCommands, TheFloatingFocusWindowIsProgrammedWithEveryFrame) {
    CJobFennel& f = *filter;
    Run();
    EXPECT_EQ(Header().floatingWindowIndex, 0xFFFF);
    EXPECT_EQ(Header().floatingWindowSize.width, 0u);
    f.AFWindowSet(0, 0, 3, {500, 300, 200, 100}, 1);
    f.AFFloatingWindowSet(0, 0, 0x0008, 1);
    Run();
    EXPECT_EQ(Header().floatingWindowIndex, 3);
    EXPECT_EQ(Header().floatingWindowSize.width, 200u);
    EXPECT_EQ(Header().floatingWindowSize.height, 100u);
    EXPECT_EQ(Header().afWindowEnabled[3], 1);
    const std::vector<uint32_t> bank = RunOnTheEngine();
    ASSERT_FALSE(bank.empty());
    EXPECT_EQ(FieldOf(bank, {reg::AfControl(3), 31, 1, 1}), 1u);
    f.AFFloatingWindowSet(0, 0, 0, 1);
    Run();
    EXPECT_EQ(Header().floatingWindowIndex, 0xFFFF);
}

// A new decimation programs the stored windows again in the decimated coordinates: an AE/AWB
// window halves, and a focus window halves inside its margins.
TEST_F(AlgoControlCommands, AChangedDecimationProgramsTheStoredWindowsAgain) {
    CJobFennel& f = *filter;
    f.AWBWindowSet(0, 0, 0, {400, 200, 800, 400}, 1);
    f.AFWindowSet(0, 0, 2, {400, 200, 800, 400}, 1);
    Run();
    f.StatDecimationConfig(0, 0, 1, 1);
    const std::vector<uint32_t> bank = RunOnTheEngine();
    ASSERT_FALSE(bank.empty());
    const sField want[] = {
        {reg::AeAwbStart(0), 0, 13, 200}, {reg::AeAwbStart(0), 16, 13, 100},
        {reg::AeAwbEnd(0), 0, 13, 600},   {reg::AeAwbEnd(0), 16, 13, 300},
        {reg::AeAwbControl(0), 31, 1, 1}, {reg::AfStart(2), 0, 13, 200},
        {reg::AfStart(2), 16, 13, 100},   {reg::AfEnd(2), 0, 13, 600},
        {reg::AfEnd(2), 16, 13, 300},
    };
    for (const sField& field : want)
        EXPECT_EQ(FieldOf(bank, field), field.want)
            << "0x" << std::hex << field.offset << " bit " << std::dec << field.shift;
    EXPECT_EQ(Header().awbWindowSize[0].width, 400u);
    EXPECT_EQ(Header().awbWindowSize[0].height, 200u);
}

}  // namespace
