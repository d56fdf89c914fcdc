// Channel 0's statistics filter against the statistics pipe model, frames given by the sensor
// interface model.

#include "camera/statistics/CFEStatFennel.h"
#include "camera/common/util/proc_windows.h"
#include "camera/statistics/StatLinearisation.h"

#include <gtest/gtest.h>

#include "camera/common/util/face_region_source.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/common/util/lens_positions.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CPDPDrv.h"
#include "camera/drivers/FE/Fennel/CDMADrvFennel.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/focus/pdaf/engine/pdaf_isp_fixture.h"
#include "camera/records/sMetaData.h"
#include "camera/records/shading_records.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatLayout.h"
#include "camera/statistics/StatLinearisation.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/memory/native/cache_observer.h"
#include "platform/arithmetic.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "tests/isp/IspBench.h"

namespace {

using kfx::os::kWaitForever;
using sim::camera::SensorInterfaces;
using sim::camera::StatisticsPipes;
// The statistics path's black-level and inverse black-level stages in the pipe block; each one's
// first word's bit 0 bypasses it.
constexpr uint32_t kBlackLevelStage = 0x250;
constexpr uint32_t kInverseBlackLevelStage = 0xC50;

class OnePipe final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t) override { return 1; }
};

// The pipe's driver, with what it was given of the settings that this generation's block has no
// registers for: the fixed-pattern-noise record, region and size, and the focus filters'
// coefficients, whose read-back answers `coefficients`.
class CFEStatsSpy final : public CFEStatsDrvFennel {
public:
    using CFEStatsDrvFennel::CFEStatsDrvFennel;
    std::vector<sCFEStatFPNSConfig> fpnsConfigs;
    std::vector<std::array<uint16_t, 4>> fpnsRegions;
    std::vector<sCFEStatFPNSSize> fpnsSizes;
    std::vector<std::array<int32_t, 11>> coefficientSets;  // space, set, the nine
    int16_t coefficients[9] = {};
    void FPNSConfigSet(const sCFEStatFPNSConfig* c) override { fpnsConfigs.push_back(*c); }
    void FPNSRegionSet(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) override {
        fpnsRegions.push_back({x0, y0, x1, y1});
    }
    void FPNSSizeSet(const sCFEStatFPNSSize* size) override { fpnsSizes.push_back(*size); }
    // The linearisation memory as the writes leave it.
    std::vector<uint32_t> slin = std::vector<uint32_t>(257);
    void SLinMemAccess(eFEStatsChannel channel, uint32_t* buffer, uint32_t start, uint32_t count,
                       bool write) override {
        for (uint32_t i = 0; write && i < count && start + i < slin.size(); i++)
            slin[start + i] = buffer[i];
        CFEStatsDrvFennel::SLinMemAccess(channel, buffer, start, count, write);
    }
    void SetAF2DFilterCoef(uint32_t space, uint16_t set, const int16_t* coef) override {
        std::array<int32_t, 11> got{static_cast<int32_t>(space), set};
        std::copy(coef, coef + 9, got.begin() + 2);
        coefficientSets.push_back(got);
    }
    void GetAF2DFilterCoef(uint32_t space, uint16_t set, int16_t* coef) override {
        for (size_t i = 0; i < 9; i++)
            coef[i] = static_cast<int16_t>(coefficients[i] + 100 * space + 10 * set);
    }
    int regDumps = 0;
    void RegDump() override {
        regDumps++;
        CFEStatsDrvFennel::RegDump();
    }
    // The channels of the host blocks that were given the frame's DMA targets.
    std::vector<unsigned long> dmaInfoChannels;
    void HostMetaDataDMAConfigInfoSet(unsigned long channel, sCIspMetaDataShared* h) override {
        dmaInfoChannels.push_back(channel);
        CFEStatsDrvFennel::HostMetaDataDMAConfigInfoSet(channel, h);
    }
};

// What exposure received: the first tile's red sum and the first window's count of each frame.
class CExposure : public CFilter {
public:
    CExposure() : CFilter("AE", nullptr, 55, 1, 0, 0) {}
    std::vector<uint32_t> tileRed;
    std::vector<uint32_t> windowLuma;  // window 0's green of pixel filter 1: the CSC's luma
    std::vector<uint32_t> windowCount;
    std::vector<uint32_t> focusExtent;  // the header's extent word of focus window 3, 0 when off
    std::vector<uint32_t> floating;     // the header's floating window: index << 16 | width
    std::vector<bool> colourHistogram;
    // The statistics buffer's payload and whether its readers are to take it from memory.
    std::vector<std::pair<uint32_t, bool>> payload;
    sStatColorHistogram lastColourHistogram{};
    // The dense focus grid's columns and rows, and whether any focus region is on.
    std::vector<std::array<uint32_t, 3>> denseGrid;
    // The focus tile region's origin and size, and the focus tiles' size in the buffer.
    std::vector<std::array<uint32_t, 5>> focusTiles;
    // Each frame's header, and where its statistics were.
    std::vector<std::unique_ptr<_FE_3A_Stats_Fennel>> headers;
    std::vector<const void*> at;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        const auto& frame = *static_cast<const _FE_3A_Stats_Fennel*>(buffers[0]->PlaneAddress(0));
        at.push_back(&frame);
        tileRed.push_back(StatTilesGet(frame)[0].red[0]);
        windowLuma.push_back(StatWindowSlotsGet(frame).aeAwb[0].green[1]);
        windowCount.push_back(StatWindowSlotsGet(frame).aeAwb[0].count[0]);
        focusExtent.push_back(frame.afWindowEnabled[3] ? frame.afWindowSize[3].Word() : 0);
        floating.push_back(uint32_t{frame.floatingWindowIndex} << 16 |
                           frame.floatingWindowSize.width);
        colourHistogram.push_back(frame.colorHistogramEnabled != 0);
        payload.emplace_back(buffers[0]->Payload(0), buffers[0]->invalidatePending);
        const uint32_t* on = frame.denseAF.roiEnabled;
        denseGrid.push_back(
            {frame.denseAFColumns, frame.denseAFRows, on[0] | on[1] | on[2] | on[3]});
        const sCIspRect16& t = frame.afTileRegion;
        focusTiles.push_back({t.x, t.y, t.width, t.height, frame.denseAFSize});
        headers.push_back(std::make_unique<_FE_3A_Stats_Fennel>(frame));
        if (const sStatColorHistogram* h = StatColorHistogramGet(frame))
            lastColourHistogram = *h;
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
    }
};

// What focus received: each frame's header, the dense tiles' first, second-row-second and last
// elements, and focus window 3's four filter sums as its slot holds them.
class CFocus : public CFilter {
public:
    CFocus() : CFilter("AF", nullptr, 55, 1, 0, 0) {}
    std::vector<std::unique_ptr<_FE_3A_Stats_Fennel>> headers;
    std::vector<std::array<_AF_Tile_Stat_Elem_Fennel, 3>> tiles;
    std::vector<std::array<int64_t, 4>> window3;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        const auto* bytes = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
        auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
        std::memcpy(hdr.get(), bytes, sizeof(*hdr));
        std::array<_AF_Tile_Stat_Elem_Fennel, 3> t{};
        const size_t columns = hdr->denseAFColumns, rows = hdr->denseAFRows;
        if (columns > 1 && rows > 1 &&
            hdr->denseAFOffset + hdr->denseAFSize <= buffers[0]->PlaneSize(0)) {
            const auto* dense =
                reinterpret_cast<const _AF_Tile_Stat_Elem_Fennel*>(bytes + hdr->denseAFOffset);
            t = {dense[0], dense[columns + 1], dense[columns * rows - 1]};
        }
        const _AF_Stat_Elem_Fennel& w3 =
            StatWindowSlotsGet(*reinterpret_cast<const _FE_3A_Stats_Fennel*>(bytes)).af[3];
        window3.push_back({w3.filterSumB[0], w3.filterSumB[1], w3.filterSumB[2], w3.filterSumB[3]});
        headers.push_back(std::move(hdr));
        tiles.push_back(t);
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
    }
};

// What white balance received: each frame's restart flag.
class CWhiteBalance : public CFilter {
public:
    CWhiteBalance() : CFilter("AWB", nullptr, 55, 1, 0, 0) {}
    std::vector<bool> restart;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        restart.push_back(static_cast<const sMetaData*>(buffers[1]->PlaneAddress(0))->awbRestart);
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
    }
};

// What lens shading or HDR received: the buffers of each message and the first thumbnail point.
class CLocalStats : public CFilter {
public:
    explicit CLocalStats(const char* name) : CFilter(name, nullptr, 55, 1, 0, 0) {}
    std::vector<size_t> counts;
    std::vector<uint16_t> firstPoint;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        counts.push_back(count);
        const auto* bytes = static_cast<const uint8_t*>(buffers[0]->PlaneAddress(0));
        const auto& header = *reinterpret_cast<const _FE_3A_Stats_Fennel*>(bytes);
        uint16_t point = 0;
        std::memcpy(&point, bytes + header.thumbnailOffset, sizeof(point));
        firstPoint.push_back(point);
        for (size_t i = 0; i < count; i++) {
            if (buffers[i])
                buffers[i]->Release();
        }
    }
};

// The filter with the steps a test drives one at a time.
class CFEStatSteps final : public CFEStatFennel {
public:
    using CFEStatAlder::RawReadProgram;
    using CFEStatAlder::sBuffRef;
    using CFEStatFennel::CFEStatFennel;
};

class FEStatPipe : public isp::testing::IspBench {
protected:
    static constexpr size_t kStatBuffers = 2;
    static constexpr size_t kFrameBuffers = 4;
    // Components of the statistics block.
    static constexpr int32_t kInverseBlackLevels = 2;
    static constexpr int32_t kColourHistogram = 3;
    static constexpr int32_t kHistogram = 5;

    void SetUp() override {
        IspBench::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        model = std::make_unique<StatisticsPipes>(bus, *isp, *front);
        model->SetPicture(0, [](double u, double) {
            return std::array<double, 3>{u < 0.5 ? 40.0 : 100.0, 80, 20};
        });
        sif =
            std::make_unique<CSensorInterfaceFennel>("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
        ASSERT_NE(sif->AttachFEP(0), nullptr);
        sif->Enable(true, false);

        // 16 x 12 tiles, the histogram, window 0 for exposure and white balance.
        stats = std::make_unique<CFEStatsSpy>("FEStats", nullptr, 0, 0);
        stats->Config(640, 480, eFEFirstPixelType::GreenRed);
        stats->TileRegisonSet(0, 0, 640, 480);
        stats->TileIntervalSet(40, 40);
        stats->HistogramRegionSet(0, 0, 640, 480);
        // The camera's stream configuration switches the statistics path's black-level stages on;
        // without it they pass the model's codes as they are. The filter sets the inverse stage's
        // gain frame by frame but leaves its switch alone.
        for (unsigned b = 0; b < 2; b++) {
            for (uint32_t stage : {kBlackLevelStage, kInverseBlackLevelStage})
                isp->bank(b).Set(StatisticsPipes::kPipeBlock[0] + stage, 1);
        }
        auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
        // The layout, then the dense focus grid's room at its end.
        const size_t statSize[] = {
            platform::AlignUp<size_t>(festat::StatHdrBufferFill(stats.get(), hdr.get()), 64) +
            CFEStatFennel::kDenseAFAreaBytes};
        const size_t align[] = {64};
        const size_t length = CBufferPoolStatic::PoolSizeGet(kStatBuffers, 1, statSize, align);
        statPool = new CBufferPoolStatic("FEStatsAll", nullptr, TestMemory(length), length,
                                         kStatBuffers, 1, statSize, align, nullptr);
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t metaAlign[] = {0};
        framePool = new CBufferPoolStatic("frames", nullptr, kFrameBuffers, 1, metaSize, metaAlign,
                                          nullptr);
        // The pool's memory may be an earlier test's: no frame's record comes from there.
        std::vector<CBuffer*> records;
        while (CBuffer* b = framePool->Get(0)) {
            std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
            records.push_back(b);
        }
        ASSERT_EQ(records.size(), kFrameBuffers);
        for (CBuffer* b : records)
            b->Release();

        in = new CPipe("IC2Stat", nullptr, 4);
        toAE = new CPipe("Stat2AE", nullptr, 4);
        filter = new CFEStatSteps("FEStat0", nullptr, 50, stats.get(), 0);
        ASSERT_TRUE(filter->Valid());
        ae = new CExposure;
        ASSERT_EQ(ae->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(ae->BindInput(0, toAE), 0);
        ASSERT_EQ(filter->BindInput(0, in), 0);
        ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AE, toAE), 0);
        ASSERT_EQ(filter->BindBufferPool(CFEStatAlder::CFESTAT_POOL_STATS, statPool), 0);
        ASSERT_EQ(ae->Setup(), 0);
        ASSERT_EQ(ae->Start(), 0);
        ASSERT_EQ(filter->Setup(), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kHistogram, {1}), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kColourHistogram, {0}), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {0, 0, 320, 240}), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowEnable, 0, {1}), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdAWBWindowEnable, 0, {1}), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    // A command with its apply flag: s32 index at payload byte 4, then the words from byte 8.
    int Command(int32_t id, int32_t index, std::initializer_list<uint32_t> words) {
        sCIOObjectCmd frame{};
        frame.header = filter->NextHeader(8 + 4 * words.size());
        frame.id = id;
        frame.params[0] = 1;
        std::memcpy(frame.params + 4, &index, 4);
        size_t at = 8;
        for (uint32_t w : words) {
            std::memcpy(frame.params + at, &w, 4);
            at += 4;
        }
        const int rc = filter->Cmd(&frame, kWaitForever);
        return rc != 0 ? rc : frame.status;
    }
    // The colour conversion (command 27) whose luma row takes the green alone.
    int GreenLumaSet() {
        sFEStatCSCConfig csc{};
        csc.lumaWeight[1] = 4096;
        sCIOObjectCmd frame{};
        frame.header = filter->NextHeader(4 + 2 + sizeof(csc));
        frame.id = 27;
        frame.params[0] = 1;
        std::memcpy(frame.params + 2, &csc, sizeof(csc));
        const int rc = filter->Cmd(&frame, kWaitForever);
        return rc != 0 ? rc : frame.status;
    }
    void TearDown() override {
        delete filter;
        delete ae;
        delete awb;
        delete af;
        delete toAF;
        delete in;
        delete toAE;
        delete toAWB;
        delete statPool;
        delete framePool;
        stats.reset();
        sif.reset();
        model.reset();
        front.reset();
        delete config;
        delete machines;
        IspBench::TearDown();
    }
    // The capture filter's message for the next frame, then the frame itself, in register bank
    // `bank`. `record` is the frame's record as capture made it.
    // The record of a camera on its own, whose statistics drive its white balance.
    // A frame of the filter's own camera, at unit statistics and white-balance gains.
    static sMetaData Alone() {
        sMetaData record{};
        record.isMetaMaster = true;
        record.statsGain = kUnitStatsGain;
        record.awb.calGains = {kUnitWhiteGain, kUnitWhiteGain};
        return record;
    }
    static constexpr uint32_t kUnitStatsGain = 8192;
    static constexpr uint16_t kUnitWhiteGain = 16384;
    void Frame(const sMetaData& record = Alone(), uint32_t bank = 0) {
        Announce(record, bank);
        Wait(1);
        Go(bank);
        Wait(7);
        front->Stop(0);
        Wait(2);
    }
    // The frame's companion buffers by their place in the message (2 the host block, 4 the
    // shading record, ...); the message is as long as the last of them.
    using Companions = std::initializer_list<std::pair<size_t, CBuffer*>>;
    void Announce(const sMetaData& record, uint32_t bank, Companions companions = {},
                  sFrameExtraInfo info = {}) {
        kfxMsg message{};
        info.altFrame = bank;
        message.header =
            KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(sFrameExtraInfo));
        message.body.list.count = 2;
        for (const auto& [at, buffer] : companions) {
            message.body.list.buffers[at] = buffer;
            message.body.list.count = std::max<size_t>(message.body.list.count, at + 1);
        }
        std::memcpy(message.body.list.extra, &info, sizeof(info));
        message.body.list.buffers[1] = framePool->Get(0);
        ASSERT_NE(message.body.list.buffers[1], nullptr);
        std::memcpy(message.body.list.buffers[1]->PlaneAddress(0), &record, sizeof(record));
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        message.body.list.buffers[1]->Release();
    }
    void Frame(const sMetaData& record, Companions companions, sFrameExtraInfo info = {}) {
        Announce(record, 0, companions, info);
        Wait(1);
        Go(0);
        Wait(7);
        front->Stop(0);
        Wait(2);
    }
    // The sensor interface takes the next frame, measured by the registers of bank `bank`.
    void Go(uint32_t bank) {
        front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});
        config->DataDestinationConfig(0, 535, bank);
        ASSERT_EQ(config->SourceGo(0, bank, 255), 0);
    }

    // A focus filter on "Stat2AF".
    void BindFocus() {
        toAF = new CPipe("Stat2AF", nullptr, 4);
        af = new CFocus;
        ASSERT_EQ(af->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(af->BindInput(0, toAF), 0);
        ASSERT_EQ(af->Setup(), 0);
        ASSERT_EQ(af->Start(), 0);
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AF, toAF), 0);
        ASSERT_EQ(filter->Start(), 0);
    }
    // A white-balance filter on "Stat2AWB".
    void BindWhiteBalance() {
        toAWB = new CPipe("Stat2AWB", nullptr, 4);
        awb = new CWhiteBalance;
        ASSERT_EQ(awb->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(awb->BindInput(0, toAWB), 0);
        ASSERT_EQ(awb->Setup(), 0);
        ASSERT_EQ(awb->Start(), 0);
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AWB, toAWB), 0);
        ASSERT_EQ(filter->Start(), 0);
    }

    CFSM* machines = nullptr;
    OnePipe pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    std::unique_ptr<StatisticsPipes> model;
    std::unique_ptr<CSensorInterfaceFennel> sif;
    std::unique_ptr<CFEStatsSpy> stats;
    CBufferPoolStatic* statPool = nullptr;
    CBufferPoolStatic* framePool = nullptr;
    CPipe* in = nullptr;
    CPipe* toAE = nullptr;
    CFEStatFennel* filter = nullptr;
    CExposure* ae = nullptr;
    CPipe* toAWB = nullptr;
    CWhiteBalance* awb = nullptr;
    CPipe* toAF = nullptr;
    CFocus* af = nullptr;
    sCIspMetaDataSharedLocalHistogram last{};
    std::vector<sCIspRect> windows, searched;
};

TEST_F(FEStatPipe, OnePostOnStat2AEAFrameWithTheModelsTilesAndWindows) {
    for (size_t n = 1; n <= 3; n++) {
        Frame();
        ASSERT_EQ(ae->tileRed.size(), n) << "frame " << n;
        EXPECT_EQ(ae->tileRed.back(), 40u * 400) << "a 40 x 40 tile has 400 samples";
        EXPECT_EQ(ae->windowCount.back(), 160u * 120);
        EXPECT_FALSE(ae->colourHistogram.back()) << "switched off by its command";
        EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    }
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
    EXPECT_EQ(framePool->BufferInPoolGet(), kFrameBuffers);
}

// The header goes out of the data cache and the tile area is dropped from it before the block
// writes behind it, and the buffer the readers get is to be taken from memory, whole.
TEST_F(FEStatPipe, TheStatisticsBufferReachesItsReadersWholeAndMarkedForMemory) {
    std::vector<CBuffer*> taken;
    while (CBuffer* b = statPool->Get(0))
        taken.push_back(b);
    ASSERT_EQ(taken.size(), kStatBuffers);
    for (CBuffer* b : taken) {
        b->CachedSet(true);
        b->Release();
    }
    struct sOp {
        kfx::memory::eCacheOp op;
        const uint8_t* address;
        size_t length;
    };
    std::vector<sOp> ops;
    kfx::memory::CacheObserverSet(
        [](void* context, kfx::memory::eCacheOp op, const void* address, size_t length) {
            static_cast<std::vector<sOp>*>(context)->push_back(
                {op, static_cast<const uint8_t*>(address), length});
        },
        &ops);
    Frame();
    kfx::memory::CacheObserverSet(nullptr, nullptr);
    ASSERT_EQ(ae->payload.size(), 1u);
    EXPECT_EQ(ae->payload.back().first, taken[0]->PlaneSize(0));
    EXPECT_TRUE(ae->payload.back().second);
    // The tile area of the buffer the block wrote is dropped from the cache after the header
    // went out.
    const CBuffer* used = nullptr;
    for (const CBuffer* b : taken)
        for (const sOp& o : ops)
            if (o.address == b->PlaneAddress(0) && o.op == kfx::memory::eCacheOp::kClean)
                used = b;
    ASSERT_NE(used, nullptr);
    const auto* base = static_cast<const uint8_t*>(used->PlaneAddress(0));
    const auto* hdr = reinterpret_cast<const _FE_3A_Stats_Fennel*>(base);
    ASSERT_GT(hdr->tileSize, 0u);
    bool cleaned = false, dropped = false;
    for (const sOp& o : ops) {
        if (o.address == base && o.op == kfx::memory::eCacheOp::kClean)
            cleaned = true;
        if (o.op == kfx::memory::eCacheOp::kInvalidate && o.address == base + hdr->tileOffset) {
            EXPECT_TRUE(cleaned) << "after the header";
            EXPECT_EQ(o.length, hdr->tileSize);
            dropped = true;
        }
    }
    EXPECT_TRUE(dropped);
}

// Once the stream configuration has switched the inverse black level on, each frame's digital
// gain, which the filter gives that stage, scales what exposure meters.
TEST_F(FEStatPipe, TheFramesDigitalGainScalesTheStatisticsThroughTheInverseBlackLevel) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kInverseBlackLevels, {1}), 0);
    for (const uint16_t digitalGain : {256, 512, 384}) {
        sMetaData m = Alone();
        m.ae.digitalGain = digitalGain;
        Frame(m);
        const double expected = 40.0 * 400 * digitalGain / 256;
        EXPECT_NEAR(ae->tileRed.back(), expected, expected / 1000) << digitalGain;
    }
}

// Each frame's colour stages follow its gains: the host's colour matrix with its red column
// scaled by the frame's red gain, the second conversion by its base gain times 289/256, and the
// luma weights of the local tone mapping from the columns of the frame's colour matrix. The
// frame's own linearisation curve goes in while its sensor compresses the range.
TEST_F(FEStatPipe, EachFramesColourStagesFollowItsGainsAndItsCurve) {
    ASSERT_EQ(GreenLumaSet(), 0);
    sFEStatCSC2Config csc2{};
    for (int i = 0; i < 9; i++)
        csc2.matrix[i] = static_cast<int16_t>(1000 * (i + 1) - 4000);
    sCIOObjectCmd command{};
    command.header = filter->NextHeader(4 + 2 + sizeof(csc2));
    command.id = 29;
    command.params[0] = 1;
    std::memcpy(command.params + 2, &csc2, sizeof(csc2));
    ASSERT_EQ(filter->Cmd(&command, kWaitForever), 0);
    // At unit gains the path takes the host's matrix as it is.
    Frame(Alone());
    int16_t matrix[9];
    stats->CCMCoefficientsGet(matrix);
    ASSERT_NE(matrix[4], 0);
    const int16_t* second = csc2.matrix;

    constexpr uint32_t kBlock = StatisticsPipes::kPipeBlock[0];
    constexpr uint32_t kLumaWeights = kBlock + 0x6630, kSlinOff = kBlock + 0x50;
    sMetaData m = Alone();
    m.awb.calGains.r = 2 * kUnitWhiteGain;
    const int16_t ccm[9] = {4096, 0, 0, 0, 2048, 0, -1024, 0, 2048};  // columns 3072, 2048, 2048
    std::memcpy(m.awb.ccm, ccm, sizeof ccm);
    m.hdrConfig = true;
    for (uint32_t i = 0; i < festat::kSlinEntries; i++)
        m.slinTable[i] = 200 * i;
    Frame(m);
    int16_t got[9], gotSecond[9];
    stats->CCMCoefficientsGet(got);
    stats->csc2CoefficientsGet(gotSecond);
    for (int i = 0; i < 9; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i], i % 3 == 0 ? 2 * matrix[i] : matrix[i]) << "the red column doubled";
        EXPECT_EQ(gotSecond[i], (second[i] * 289) >> 8);
    }
    int32_t pre[3], post[3];
    stats->CSC2OffsetGet(pre, post);
    EXPECT_EQ(static_cast<int16_t>(pre[0]), -7483) << "a 16-bit field";
    EXPECT_EQ(post[2], 0);
    EXPECT_EQ(isp->bank(0).Get(kLumaWeights), 3072u * 2048 / 7168);
    EXPECT_EQ(isp->bank(0).Get(kLumaWeights + 4), 2048u * 2048 / 7168);
    EXPECT_EQ(isp->bank(0).Get(kSlinOff) & 1, 0u) << "the curve is on";
    uint32_t curve[festat::kSlinEntries] = {};
    stats->SLinMemAccess(static_cast<eFEStatsChannel>(festat::kSlinChannel), curve, 0,
                         festat::kSlinEntries, false);
    EXPECT_EQ(curve[1], 200u);
    EXPECT_EQ(curve[256], 51200u);

    m.hdrConfig = false;
    Frame(m);
    EXPECT_EQ(isp->bank(0).Get(kSlinOff) & 1, 1u) << "no compressed range: the stage is off";
}

// Another camera's frame, not marked cross-camera, takes the curve for this camera and ends its
// processing there: the colour stages and the host block's focus windows stay as they were.
TEST_F(FEStatPipe, AnotherCamerasFrameTakesItsCurveAndEndsThere) {
    constexpr uint32_t kSection = (sizeof(sCIspMetaDataShared) + 63) & ~63u;
    const size_t hostSize[] = {kSection + sizeof(sCIspMetaDataSharedAF)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 1, 1, hostSize, align, nullptr);
    CBuffer* host = hosts.Get(0);
    ASSERT_NE(host, nullptr);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(bytes, 0, kSection);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(sCIspMetaDataSharedAF::kField)] = kSection;
    const auto untouched = [&] {
        return std::all_of(bytes + kSection, bytes + host->PlaneSize(0),
                           [](uint8_t b) { return b == 0xA5; });
    };
    Frame(Alone());
    int16_t before[9], after[9];
    stats->CCMCoefficientsGet(before);

    sMetaData other = Alone();
    other.channel = 1;
    other.awb.calGains.r = 2 * kUnitWhiteGain;
    other.hdrConfig = true;
    for (uint32_t i = 0; i < festat::kSlinEntries; i++)
        other.secondSlinTable[i] = 300 * i;
    std::memset(bytes + kSection, 0xA5, host->PlaneSize(0) - kSection);
    Frame(other, {{kFrameBufferHostMetaData, host}});
    uint32_t curve[festat::kSlinEntries] = {};
    stats->SLinMemAccess(static_cast<eFEStatsChannel>(festat::kSlinChannel), curve, 0,
                         festat::kSlinEntries, false);
    EXPECT_EQ(curve[1], 300u) << "the other camera's curve";
    stats->CCMCoefficientsGet(after);
    EXPECT_TRUE(std::equal(before, before + 9, after)) << "no colour matrix";
    EXPECT_TRUE(untouched()) << "no focus windows";
    // The camera's own frame goes on to both.
    other.channel = 0;
    Frame(other, {{kFrameBufferHostMetaData, host}});
    EXPECT_FALSE(untouched());
    stats->CCMCoefficientsGet(after);
    EXPECT_EQ(after[0], 2 * before[0]);
    host->Release();
}

// Each frame takes the black offsets it measured off the statistics through the path's black
// level, clips the path below full scale, and gives the window and colour-histogram statistics
// their fixed offsets and gains. A frame whose raw the host already processed is measured
// without the path's shading and black level, at unit white balance.
TEST_F(FEStatPipe, EachFramesBlackLevelClipAndStatisticsGainsFollowTheFrame) {
    constexpr uint32_t kBlock = StatisticsPipes::kPipeBlock[0];
    constexpr uint32_t kBlc = kBlock + kBlackLevelStage, kLsc = kBlock + 0xA30;
    constexpr uint32_t kOffsetA = 0x24, kOffsetB = 0x34, kHigh = 0x54;
    ASSERT_EQ(filter->Stop(), 0);
    // Black 64 and second black 32 of 10 bits: 4096 and 2048 on the 16-bit scale.
    ASSERT_EQ(filter->BLCConfig(0, 4096, 64, 32, 0, 0xFFFF, 1023, 10), 0);
    ASSERT_EQ(filter->BLCConfig(1, 4096, 64, 32, 0, 0xFFFF, 1023, 10), 0);
    ASSERT_EQ(filter->Start(), 0);
    const auto word = [](int32_t v) { return static_cast<uint32_t>(-v) & 0x1FFFFu; };

    sMetaData m = Alone();
    m.blackLevelSet[kBlackLevelAveraged][0] = 257;
    m.blackLevelSet[kBlackLevelAveraged][1] = -514;
    m.awb.gainsRgb = {8192, 4096, 2048};
    Frame(m);
    EXPECT_EQ(isp->bank(0).Get(kBlc + kOffsetA), word(4096 + 257)) << "commanded plus measured";
    EXPECT_EQ(isp->bank(0).Get(kBlc + kOffsetA + 4), word(4096 - 514));
    EXPECT_EQ(isp->bank(0).Get(kBlc + kOffsetB + 4), word(2048)) << "the second black as given";
    EXPECT_EQ(isp->bank(0).Get(kBlc + kOffsetA + 8), 0u) << "channels without a black level";
    EXPECT_EQ(isp->bank(0).Get(kBlc + kHigh + 12), 65471u);
    int32_t offsets[6][3], gains[6][3];
    stats->AWBAEStatsDBOffsetGet(offsets);
    stats->AWBAEStatsDBGainGet(gains);
    for (size_t r = 0; r < 6; r++) {
        SCOPED_TRACE(r);
        EXPECT_EQ(static_cast<int16_t>(offsets[r][2]), r < 4 ? -7483 : 0);
        EXPECT_EQ(gains[r][0], r == 0 ? 18496 : 16384) << "289/256 on the first row";
    }
    EXPECT_EQ(static_cast<int16_t>(isp->bank(0).Get(kBlock + 0x4224 + 8) & 0xFFFF), -7483);
    EXPECT_EQ(isp->bank(0).Get(kBlock + 0x4230) & 0xFFFF, 16384u);
    const auto local = model->LocalColourGains(0);
    EXPECT_NEAR(local[0], 2 * 289.0 / 256, 1e-3) << "the frame's own white balance";

    // The host's processed raw, handed in again, with the shading record that came with it.
    constexpr uint32_t kSection = (sizeof(sCIspMetaDataShared) + 63) & ~63u;
    const size_t hostSize[] = {kSection + sizeof(sCIspMetaDataSharedInput)};
    const size_t shadingSize[] = {sizeof(sLensShadingMeta)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 1, 1, hostSize, align, nullptr);
    CBufferPoolStatic shading("shading", nullptr, 1, 1, shadingSize, align, nullptr);
    CBuffer* host = hosts.Get(0);
    CBuffer* record = shading.Get(0);
    ASSERT_TRUE(host && record);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(bytes, 0, host->PlaneSize(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(sCIspMetaDataSharedInput::kField)] = kSection;
    reinterpret_cast<sCIspMetaDataSharedInput*>(bytes + kSection)->rawProcessed = 1;
    auto* meta = static_cast<sLensShadingMeta*>(record->PlaneAddress(0));
    std::memset(meta, 0, sizeof(*meta));
    meta->baseProfile.config.enable = 1;
    meta->baseProfile.config.tableAddress = reinterpret_cast<uintptr_t>(TestMemory(4096));
    meta->baseProfile.config.tablePitch = 256;
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, 1, {1}), 0);
    for (const bool processed : {false, true}) {
        SCOPED_TRACE(processed);
        m.captureType = 5;
        m.reprocessed = true;
        m.frameKindRefresh = processed;  // a replay of the host's processed raw
        auto* input = reinterpret_cast<sCIspMetaDataSharedInput*>(bytes + kSection);
        input->rawProcessed = processed ? 1 : 0;
        Frame(m, {{kFrameBufferHostMetaData, host}, {kFrameBufferLensShading, record}});
        EXPECT_EQ(isp->bank(0).Get(kLsc) & 1, processed ? 1u : 0u) << "shading bypassed";
        EXPECT_EQ(isp->bank(0).Get(kBlc) & 1, processed ? 1u : 0u) << "black level bypassed";
        EXPECT_EQ(isp->bank(0).Get(kBlc + kHigh), processed ? 64030u : 65471u);
        EXPECT_NEAR(model->LocalColourGains(0)[0], (processed ? 1 : 2) * 289.0 / 256, 1e-3);
        EXPECT_NEAR(model->LocalColourGains(0)[2], (processed ? 1 : 0.5) * 289.0 / 256, 1e-3);
        if (!processed)
            ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, 1, {1}), 0);
    }
    record->Release();
    host->Release();
}

// A linearisation that a command switched off stays off, whatever curve the frames bring.
TEST_F(FEStatPipe, ALinearisationSwitchedOffByCommandStaysOff) {
    constexpr uint32_t kSlinOff = StatisticsPipes::kPipeBlock[0] + 0x50;
    constexpr int32_t kLinearisation = 12;
    sMetaData m = Alone();
    m.hdrConfig = true;
    for (uint32_t i = 0; i < festat::kSlinEntries; i++)
        m.slinTable[i] = 256 * i;
    Frame(m);
    ASSERT_EQ(isp->bank(0).Get(kSlinOff) & 1, 0u) << "the frame's curve is on";
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kLinearisation, {0}), 0);
    Frame(m);
    Frame(m);
    EXPECT_EQ(isp->bank(0).Get(kSlinOff) & 1, 1u);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kLinearisation, {1}), 0);
    Frame(m);
    EXPECT_EQ(isp->bank(0).Get(kSlinOff) & 1, 0u) << "switched on again, the frames' curves count";
}

// A sensor's tuning that records the sensor modes its gain cap is asked for.
class CCapTuning final : public CSensorTuningParam {
public:
    CCapTuning() : CSensorTuningParam("CapTuning", nullptr) { m_tables.afStats = &m_af; }
    int MaxGainCap(int config, uint32_t* gain) const override {
        asked.push_back(config);
        return CSensorTuningParam::MaxGainCap(config, gain);
    }
    mutable std::vector<int> asked;

private:
    sAfStatsConfig m_af{};
};
const CSensorTuningParam* gSensorTuning = nullptr;
constexpr uint32_t kTunedSensor = 0x51;

TEST_F(FEStatPipe, EachFramesFocusSetUpFollowsTheTuningOfItsOwnSensor) {
    CCapTuning tuning;
    gSensorTuning = &tuning;
    filter->TuningSourceSet(
        [](uint32_t id) { return id == kTunedSensor ? gSensorTuning : nullptr; });
    sMetaData m = Alone();
    m.tuningId = kTunedSensor;
    m.configIndex = 3;
    m.af.newCBAFStats = 1;
    Frame(m);
    m.tuningId = kTunedSensor + 1;
    Frame(m);
    EXPECT_EQ(tuning.asked, std::vector<int>{3}) << "only the tuned sensor's frame asks";
    filter->TuningSourceSet(nullptr);
    gSensorTuning = nullptr;
}

// A sensor's focus tuning whose band k holds the gains 1000 k to 1000 k + 999 and whose filters
// carry the band in their taps; its clips are its own, and its gain cap is given.
class CFocusTuning final : public CSensorTuningParam {
public:
    CFocusTuning() : CSensorTuningParam("FocusTuning", nullptr) {
        for (uint32_t k = 0; k < sAfStatsConfig::kBandCount; k++) {
            m_af.bandPassA[k] = {1000 * k, 1000 * k + 999, {static_cast<int16_t>(100 + k)}, {}};
            m_af.bandPassB[k] = {1000 * k, 1000 * k + 999, {0, static_cast<int16_t>(200 + k)}, {}};
        }
        m_af.horizontalClip = 1000;
        m_af.cameraYClip = 2000;
        m_af.bayerYClip = 3000;
        m_tables.afStats = &m_af;
    }
    int MaxGainCap(int, uint32_t* gain) const override {
        *gain = cap;
        return 0;
    }
    uint32_t cap = 0;

private:
    sAfStatsConfig m_af{};
};

// Each frame's focus set-up reaches the block: the tuned one when the frame asks for it, with
// the bands at the frame's gain within the larger of the tuning's cap and the frame's own and the
// tuning's clips when the frame asks for them outside a focus scan; else the default one; and
// none while a focus search holds the set-up.
TEST_F(FEStatPipe, EachFramesFocusSetUpReachesTheBlocksRegisters) {
    CFocusTuning tuning;
    gSensorTuning = &tuning;
    filter->TuningSourceSet(
        [](uint32_t id) { return id == kTunedSensor ? gSensorTuning : nullptr; });
    constexpr uint32_t kHorizontalClip = 0x20000 + 0x4810, kCameraYClip = 0x20000 + 0x481C;
    constexpr uint32_t kBayerYClip = 0x20000 + 0x4820;
    // What the block held before the frame.
    constexpr int16_t kTapBefore = 77;
    constexpr uint32_t kClipBefore = 7;
    constexpr uint32_t kDefaultClip = 65436;
    struct Case {
        const char* what;
        uint16_t gain;      // 1/256, the sensor's and the ISP's digital gains at 1x
        uint16_t frameCap;  // the frame's gain cap
        uint32_t tunedCap;
        uint8_t statsMode;  // the frame's focus statistics mode
        uint8_t scan;       // a focus scan runs
        uint8_t held;       // a focus search holds the set-up
        uint8_t override;   // the first two band-pass filters pass the picture
        int16_t taps[2];    // filter 0's first tap (100 + band), filter 2's second (200 + band)
        uint32_t clips[3];  // horizontal, camera-Y, Bayer-Y
    } cases[] = {
        {"within both caps", 2500, 0, 4096, 1, 0, 0, 0, {102, 203}, {1000, 2000, 3000}},
        {"the tuning's cap", 5500, 1200, 3100, 1, 0, 0, 0, {103, 204}, {1000, 2000, 3000}},
        {"the frame's cap, above the tuning's",
         5500,
         4200,
         1200,
         1,
         0,
         0,
         0,
         {104, 205},
         {1000, 2000, 3000}},
        {"no cap at all", 6500, 0, 0, 1, 0, 0, 0, {106, 206}, {1000, 2000, 3000}},
        {"a focus scan keeps the default clips",
         2500,
         0,
         4096,
         1,
         1,
         0,
         0,
         {102, 203},
         {kDefaultClip, kDefaultClip, kDefaultClip}},
        {"mode 2 keeps the default clips",
         2500,
         0,
         4096,
         2,
         0,
         0,
         0,
         {102, 203},
         {kDefaultClip, kDefaultClip, kDefaultClip}},
        {"the override after the tuned set-up",
         2500,
         0,
         4096,
         1,
         0,
         0,
         1,
         {8192, 203},
         {1000, 2000, 3000}},
        {"not asked for: the default set-up",
         2500,
         0,
         4096,
         0,
         0,
         0,
         0,
         {kTapBefore, -8192},
         {kClipBefore, kClipBefore, kDefaultClip}},
        {"held by a search",
         2500,
         0,
         4096,
         1,
         0,
         1,
         1,
         {kTapBefore, kTapBefore},
         {kClipBefore, kClipBefore, kClipBefore}},
    };
    for (const Case& c : cases) {
        const int16_t before[8] = {kTapBefore, kTapBefore};
        stats->SetAFYBPHorizCoeff(1, 0, before);
        stats->SetAFYBPHorizCoeff(1, 2, before);
        stats->AFHorzClipThresSet(kClipBefore, kClipBefore, kClipBefore);
        stats->AFCamYFiltClipThresSet(kClipBefore);
        stats->AFBayerYFiltClipThresSet(kClipBefore);
        tuning.cap = c.tunedCap;
        sMetaData m = Alone();
        m.tuningId = kTunedSensor;
        m.ae.analogGain = c.gain;
        m.ae.sensorDigitalGain = 256;
        m.ae.digitalGain = 256;
        m.ae.maxAnalogGain = c.frameCap;
        m.af.newCBAFStats = c.statsMode;
        m.af.digitalFlashActive = c.scan;
        m.af.multiCamBusy = c.held;
        m.af.kaleidoEnable = c.override;
        Frame(m);
        int16_t taps[8] = {};
        stats->GetAFYBPHorizCoeff(1, 0, taps);
        EXPECT_EQ(taps[0], c.taps[0]) << c.what;
        stats->GetAFYBPHorizCoeff(1, 2, taps);
        EXPECT_EQ(taps[1], c.taps[1]) << c.what;
        EXPECT_EQ(isp->bank(0).Get(kHorizontalClip), c.clips[0]) << c.what;
        EXPECT_EQ(isp->bank(0).Get(kCameraYClip), c.clips[1]) << c.what;
        EXPECT_EQ(isp->bank(0).Get(kBayerYClip), c.clips[2]) << c.what;
    }

    // The noise filter takes the sensor's noise at the frame's gains, a sixteenth of it.
    constexpr uint32_t kNoiseTable = 0x20000 + 0x6710;
    filter->NoiseSourceSet([](const sMetaData& m, uint32_t(&std)[festat::kAFNoiseLevels]) {
        for (size_t i = 0; i < festat::kAFNoiseLevels; i++)
            std[i] = m.ae.analogGain / 256 * 100 + 16 * static_cast<uint32_t>(i) + 15;
        return 0;
    });
    sMetaData m = Alone();
    m.tuningId = kTunedSensor;
    m.ae.analogGain = 512;
    m.af.newCBAFStats = 1;
    Frame(m);
    for (uint32_t i : {0u, 1u, 32u})
        EXPECT_EQ(isp->bank(0).Get(kNoiseTable + 4 * i), (200 + 16 * i + 15) / 16) << "level " << i;
    // A sensor without a tuning still has its noise filtered; its filters stay as they were.
    const int16_t before[8] = {kTapBefore, kTapBefore};
    stats->SetAFYBPHorizCoeff(1, 0, before);
    m.tuningId = kTunedSensor + 1;
    m.ae.analogGain = 768;
    Frame(m);
    for (uint32_t i : {0u, 32u})
        EXPECT_EQ(isp->bank(0).Get(kNoiseTable + 4 * i), (300 + 16 * i + 15) / 16) << "level " << i;
    int16_t taps[8] = {};
    stats->GetAFYBPHorizCoeff(1, 0, taps);
    EXPECT_EQ(taps[0], kTapBefore);
    filter->NoiseSourceSet(nullptr);
    filter->TuningSourceSet(nullptr);
    gSensorTuning = nullptr;
}

// A programmed frame is routed into both inputs of its pipe: the first selects the channel's
// front-end pipe (1 here, selection 10), the second the pipe's own (41); the capture's source
// carries the pipe's two destinations when it starts.
// The header that goes with the statistics names the focus sums that the frame's own focus set-up
// switched: the default set-up sums every window, a tuning without sums sums none.
TEST_F(FEStatPipe, TheHeaderNamesTheFocusSumsOfTheFramesOwnSetUp) {
    CFocusTuning tuning;
    gSensorTuning = &tuning;
    filter->TuningSourceSet(
        [](uint32_t id) { return id == kTunedSensor ? gSensorTuning : nullptr; });
    sMetaData m = Alone();
    m.tuningId = kTunedSensor;
    for (const uint8_t tuned : {0, 1, 0}) {
        m.af.newCBAFStats = tuned;
        Frame(m);
    }
    ASSERT_EQ(ae->headers.size(), 3u);
    constexpr uint16_t kEveryWindow = (1u << kStatAFWindowCount) - 1;
    EXPECT_EQ(ae->headers[0]->afSumMask, kEveryWindow);
    EXPECT_EQ(ae->headers[1]->afSumMask, 0u);
    EXPECT_EQ(ae->headers[2]->afSumMask, kEveryWindow);
    filter->TuningSourceSet(nullptr);
    gSensorTuning = nullptr;
}

// A host block with a DMA section is told of the frame's DMA targets; one without is not.
TEST_F(FEStatPipe, AHostBlockWithADmaSectionIsGivenTheFramesDmaTargets) {
    const size_t size[] = {8192};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("hosts", nullptr, 2, 1, size, align, nullptr);
    for (const bool section : {false, true}) {
        SCOPED_TRACE(section);
        CBuffer* host = hosts.Get(0);
        ASSERT_NE(host, nullptr);
        std::memset(host->PlaneAddress(0), 0, 8192);
        auto* h = static_cast<sCIspMetaDataShared*>(host->PlaneAddress(0));
        h->sectionCount = kHostSectionCount;
        h->sectionOffset[static_cast<size_t>(eCISPMetaDataField::DMAConfig)] = section ? 4096 : 0;
        stats->dmaInfoChannels.clear();
        sMetaData m = Alone();
        m.channel = 0;
        Frame(m, {{2, host}});
        host->Release();
        EXPECT_EQ(stats->dmaInfoChannels,
                  section ? std::vector<unsigned long>{0} : std::vector<unsigned long>{});
    }
}

TEST_F(FEStatPipe, EachFrameIsRoutedIntoBothInputsOfItsPipe) {
    constexpr uint32_t kFirstInput = 0x4E4, kSecondInput = 0x4E8, kSourceGo = 0x2D4;
    constexpr uint32_t kStatDestinations = 1u << (4 + 0x222 - 535) | 1u << (4 + 0x224 - 535);
    isp->bank(0).Set(kFirstInput, 0);
    isp->bank(0).Set(kSecondInput, 0);
    sMetaData m = Alone();
    m.dataSource = 0;
    Frame(m);
    EXPECT_EQ(isp->bank(0).Get(kFirstInput), 10u);
    EXPECT_EQ(isp->bank(0).Get(kSecondInput), 41u);
    EXPECT_EQ(isp->bank(0).Get(kSourceGo) & kStatDestinations, kStatDestinations);
    EXPECT_EQ(ae->tileRed.size(), 1u) << "the frame completed";
}

// In input mode 1 a stop takes the routing off the source again; in mode 2 it stays.
TEST_F(FEStatPipe, AStopInInputModeOneTakesTheRoutingOffItsSource) {
    constexpr uint32_t kSourceGo = 0x2D4;
    constexpr uint32_t kStatDestinations = 1u << (4 + 0x222 - 535) | 1u << (4 + 0x224 - 535);
    for (const uint32_t mode : {1u, 2u}) {
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(Command(CFEStatAlder::kCmdModeSet, static_cast<int32_t>(mode), {}), 0);
        ASSERT_EQ(filter->Start(), 0);
        sMetaData m = Alone();
        m.dataSource = 0;
        Frame(m);
        ASSERT_EQ(isp->bank(0).Get(kSourceGo) & kStatDestinations, kStatDestinations);
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(config->SourceGo(0, 0, 255), 0);  // the source's next start
        EXPECT_EQ(isp->bank(0).Get(kSourceGo) & kStatDestinations,
                  mode == 1 ? 0 : kStatDestinations)
            << "input mode " << mode;
        ASSERT_EQ(filter->Start(), 0);
    }
}

TEST_F(FEStatPipe, AnExposureWindowPastTheInputIsKeptInsideIt) {
    ASSERT_EQ(filter->Stop(), 0);
    const uint32_t size[] = {640, 480};
    sCIOObjectCmd frame{};
    frame.header = filter->NextHeader(12);
    frame.id = CFEStatAlder::kCmdInputSizeConfig;
    frame.params[0] = 1;
    std::memcpy(frame.params + 4, size, sizeof(size));
    ASSERT_EQ(filter->Cmd(&frame, kWaitForever), 0);
    ASSERT_EQ(frame.status, 0);
    EXPECT_EQ(filter->PreISPCrop(), (sBTRect{0, 0, 640, 480})) << "the whole input";
    EXPECT_EQ(filter->DefaultPreISPCrop(), (sBTRect{0, 0, 640, 480}));
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {320, 240, 1000, 1000}), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    ASSERT_EQ(ae->windowCount.size(), 1u);
    EXPECT_EQ(ae->windowCount.back(), 160u * 120) << "the lower right quarter";
}

// The exposure and white-balance windows are placed on the statistics input's crop of the input
// (1148 x 960 from x = 128 here, at half scale): each moves with the crop's origin and ends within
// the crop, 574 block pixels wide, in whole multiples of 4; each reads back in input pixels.
TEST_F(FEStatPipe, ExposureAndWhiteBalanceWindowsLieOnTheStatisticsInputsCrop) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    struct Case {
        bool exposure;
        uint32_t window;
        sBTRect asked, inBlock, readBack;
    };
    const Case cases[] = {
        {true, 1, {200, 0, 400, 200}, {36, 0, 200, 100}, {200, 0, 400, 200}},
        {true, 4, {1200, 40, 200, 200}, {536, 20, 36, 100}, {1200, 40, 72, 200}},
        {false, 5, {600, 80, 200, 120}, {236, 40, 100, 60}, {600, 80, 200, 120}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.exposure ? filter->AEWindowSet(c.window, c.asked, true)
                             : filter->AWBWindowSet(c.window, c.asked, true),
                  0);
        ASSERT_EQ(c.exposure ? filter->AEWindowEnable(c.window, true, true)
                             : filter->AWBWindowEnable(c.window, true, true),
                  0);
    }
    ASSERT_EQ(filter->Start(), 0);
    sMetaData record = Alone();
    record.zoomCrop = {128, 0, 1148, 960};
    Frame(record);
    for (const Case& c : cases) {
        sBTRect inBlock{}, back{};
        stats->AWBAEWindowGet(c.window, &inBlock);
        EXPECT_EQ(inBlock, c.inBlock) << "window " << c.window;
        ASSERT_EQ(c.exposure ? filter->AEWindowGet(c.window, &back)
                             : filter->AWBWindowGet(c.window, &back),
                  0);
        EXPECT_EQ(back, c.readBack) << "window " << c.window;
    }
}

// Windows left past the statistics input come back inside it before the frame runs; a window
// that is off, or inside, stays as it is.
TEST_F(FEStatPipe, WindowsPastTheInputAreKeptInsideItEveryFrame) {
    ASSERT_EQ(filter->Stop(), 0);
    const uint32_t size[] = {640, 480};
    sCIOObjectCmd frame{};
    frame.header = filter->NextHeader(12);
    frame.id = CFEStatAlder::kCmdInputSizeConfig;
    frame.params[0] = 1;
    std::memcpy(frame.params + 4, size, sizeof(size));
    ASSERT_EQ(filter->Cmd(&frame, kWaitForever), 0);
    ASSERT_EQ(filter->Start(), 0);
    stats->AWBAEWindowCongfig(5, 600, 400, 800, 560);
    stats->AWBAECongfig(5, true);
    stats->AWBAEWindowCongfig(6, 600, 400, 800, 560);  // off
    stats->AFWindowCongfig(2, 700, 8, 900, 64);
    stats->AFCongfig(2, true);
    stats->AFWindowCongfig(4, 100, 100, 300, 200);
    stats->AFCongfig(4, true);
    Frame();
    struct Case {
        const char* what;
        sBTRect got, want;
    };
    sBTRect ae5{}, ae6{}, af2{}, af4{};
    stats->AWBAEWindowGet(5, &ae5);
    stats->AWBAEWindowGet(6, &ae6);
    stats->AFWindowGet(2, &af2);
    stats->AFWindowGet(4, &af4);
    for (const Case& c : {Case{"exposure window past the corner", ae5, {600, 400, 40, 80}},
                          Case{"window that is off", ae6, {600, 400, 200, 160}},
                          Case{"focus window past the edge", af2, {636, 8, 4, 56}},
                          Case{"focus window inside", af4, {100, 100, 200, 100}}})
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST_F(FEStatPipe, InBankModeOneTheWindowsComeFromTheirCompactCopy) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    Frame();
    ASSERT_EQ(ae->windowCount.size(), 1u) << "the compact window DMA came too";
    EXPECT_EQ(ae->windowCount.back(), 160u * 120);
}

// In bank mode 1 a setting made while stopped is in both banks at once; one made while running
// reaches the frame's bank, and the other bank with the next frame.
TEST_F(FEStatPipe, InBankModeOneEverySettingReachesBothBanks) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {0, 0, 320, 240}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowEnable, 0, {1}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAWBWindowEnable, 0, {1}), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame(Alone(), 1);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {0, 0, 160, 120}), 0);
    Frame(Alone(), 0);
    EXPECT_EQ(filter->BankReplayQueued(), 1u) << "kept for the other bank";
    Frame(Alone(), 1);
    EXPECT_EQ(filter->BankReplayQueued(), 0u);
    Frame(Alone(), 0);
    EXPECT_EQ(ae->windowCount, (std::vector<uint32_t>{160 * 120, 80 * 60, 80 * 60, 80 * 60}));
}

// A setting made while the filter is stopped reaches both register banks whatever the bank mode:
// the channel's set-up gives its defaults before the stream's bank mode comes, and the frames of a
// stream then alternate between the banks. Here the colour conversion's luma row, which the
// windows measure with pixel filter 1.
TEST_F(FEStatPipe, ASettingMadeWhileStoppedReachesBothBanksBeforeTheBankModeIsGiven) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(GreenLumaSet(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame(Alone(), 0);
    Frame(Alone(), 1);
    EXPECT_EQ(ae->windowLuma, (std::vector<uint32_t>{80u * 160 * 120, 80u * 160 * 120}))
        << "the green of window 0's samples in each bank";
}

// The focus windows (commands 6 to 9) are the filter's own: each is placed on the statistics input
// and reaches the frame's header, and reads back in input pixels. A whole set is taken when it is
// given: its caller may free it before the frame that applies it.
TEST_F(FEStatPipe, TheFocusWindowCommandsPlaceTheWindowsOnTheStatisticsInput) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 3, {100, 40, 200, 120}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowEnable, 3, {1}), 0);
    Frame();
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowGet, 3, {}), 0);
    auto set = std::make_unique<sCFEStatAFWindowsSet>();
    set->window[3] = {0, 0, 64, 32};
    set->enable[3] = 1;
    ASSERT_EQ(filter->AFWindowsSet(set.get(), true), 0);
    set.reset();
    Frame();
    set = std::make_unique<sCFEStatAFWindowsSet>();
    ASSERT_EQ(filter->AFWindowsSet(set.get(), true), 0);
    Frame();
    EXPECT_EQ(ae->focusExtent, (std::vector<uint32_t>{200u << 16 | 120, 64u << 16 | 32, 0}))
        << "the windows' sizes, rounded to 4, then window 3 off";
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 16, {0, 0, 64, 32}), -1) << "16 windows";
}

// The floating window is the lowest window of the mask (0x0006: window 1), enabled over where it
// lies, with its index and width in every frame's header; an empty mask takes it away.
TEST_F(FEStatPipe, TheFloatingWindowIsTheLowestOfItsMask) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 1, {100, 40, 200, 120}), 0);
    ASSERT_EQ(filter->AFFloatingWindowSet(0x0006, true), 0);
    Frame();
    EXPECT_TRUE(stats->IsAFWindowEnable(1));
    ASSERT_EQ(filter->AFFloatingWindowSet(0, true), 0);
    Frame();
    EXPECT_EQ(ae->floating, (std::vector<uint32_t>{1u << 16 | 200, 0xFFFFu << 16}));
}

// A processing window of 2000 x 1000 pixels for every frame.
class OutputWindows final : public IProcWindows {
public:
    int ProcWindowSet(size_t, uint32_t, const sProcWindowRect&, const sProcWindowSize&,
                      const sProcWindowSetArgs&) override {
        return 0;
    }
    const sProcWindowSizeEntry* ProcWindowOutputSizeGet(size_t, size_t n, uint32_t) const override {
        return n == 0 ? &output : nullptr;
    }
    const sBTRect* ProcWindowAbsoluteCropGet(size_t, size_t, uint32_t) const override {
        return nullptr;
    }
    int MapAbsoluteRect(size_t, uint32_t, uint32_t, const sBTRect&, sBTRect*, uint32_t,
                        bool) const override {
        return -1;
    }
    int NormalizeRawRect(size_t, const sBTRect&, sFloatRect*, uint32_t) const override {
        return -1;
    }
    void ISPInputCropSet(size_t, const sBTRect&) override {}
    sProcWindowSizeEntry output{2000, 1000};
};

// With continuous and phase-detection focus on, the floating window is the focus filter's region
// of the frame, in thousandths of the processing window's output (50 of 2000 pixels: 100);
// with either off it is the host's window again.
TEST_F(FEStatPipe, TheFloatingWindowFollowsTheFocusRegionWithPhaseDetectionFocus) {
    OutputWindows windows;
    IProcWindows::instance = &windows;
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 1, {100, 40, 200, 120}), 0);
    ASSERT_EQ(filter->AFFloatingWindowSet(0x0002, true), 0);
    sMetaData record = Alone();
    record.af.cafEnabled = record.af.pdafEnabled = 1;
    record.af.focusRoiPdaf = {.x = 250, .y = 250, .width = 50, .height = 200};
    Frame(record);
    Frame(record);
    record.af.pdafEnabled = 0;
    Frame(record);
    Frame(record);
    IProcWindows::instance = nullptr;
    ASSERT_GE(ae->floating.size(), 4u);
    EXPECT_EQ(ae->floating[1], 1u << 16 | 100) << "the focus region";
    EXPECT_EQ(ae->floating.back(), 1u << 16 | 200) << "the host's window";
}

// The newest face of the frame's channel sets white-balance windows 2 and 3 to its middle 40 and
// 60 per cent, once the crop-scale window is given; without a face both are off.
struct sFaceSource final : CFaceRegionSource {
    _sROIInfoNode node{};
    int NewestRegions(uint32_t, size_t, _sROIInfoNode* out) override {
        *out = node;
        return 0;
    }
};

TEST_F(FEStatPipe, TheNewestFaceSetsTheWhiteBalancesFaceWindows) {
    OutputWindows windows;
    windows.output = {640, 480};
    IProcWindows::instance = &windows;
    const std::unique_ptr<void, void (*)(void*)> installed(
        &windows, [](void*) { IProcWindows::instance = nullptr; });
    sFaceSource faces;
    faces.node.faceCount = 1;
    faces.node.mainFace = 0;
    faces.node.faces[0].rect = {0.25f, 0.5f, 0.5f, 0.25f};
    const auto window = [&](uint32_t i) {
        sBTRect r{};
        stats->AWBAEWindowGet(i, &r);
        return r;
    };
    Frame();
    EXPECT_FALSE(stats->IsAWBAEWindowEnable(2)) << "no crop-scale window yet";
    ASSERT_EQ(filter->CropScaleWindowSet(1, 1, {0, 0, 640, 480}, true), 0);
    Frame();
    // The face is 320 x 120 at (160, 240) of the 640 x 480 output, the statistics' own input.
    EXPECT_EQ(window(2), (sBTRect{256, 276, 128, 48}));
    EXPECT_EQ(window(3), (sBTRect{224, 264, 192, 72}));
    EXPECT_TRUE(stats->IsAWBAEWindowEnable(2));
    EXPECT_TRUE(stats->IsAWBAEWindowEnable(3));
    faces.node.faceCount = 0;
    Frame();
    EXPECT_FALSE(stats->IsAWBAEWindowEnable(2));
    EXPECT_FALSE(stats->IsAWBAEWindowEnable(3));
    EXPECT_EQ(window(3), (sBTRect{0, 0, 100, 100}));
}

// In bank mode 1 the block packs the exposure and white-balance windows that are on when the
// frame runs, and the focus windows' records after them. The face windows 2 and 3 are switched by
// the frame's face, whatever the white balance asked: without a face they are off though the
// white balance enabled them, with one they are on though it did not. Either way the header names
// the windows the block packed, so focus window 3's record, across the picture's edge, reaches
// its slot as the block measured it, frame after frame.
TEST_F(FEStatPipe, TheFaceWindowsOfTheFrameLeaveTheFocusRecordsWhereTheBlockPackedThem) {
    OutputWindows windows;
    windows.output = {640, 480};
    IProcWindows::instance = &windows;
    const std::unique_ptr<void, void (*)(void*)> installed(
        &windows, [](void*) { IProcWindows::instance = nullptr; });
    BindFocus();
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 3, {240, 40, 160, 120}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowEnable, 3, {1}), 0);
    ASSERT_EQ(filter->CropScaleWindowSet(1, 1, {0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->Start(), 0);
    struct Case {
        const char* what;
        bool face;
        bool whiteBalanceAsks;
    };
    for (const Case& c :
         {Case{"no face, the white balance's windows 2 and 3", false, true},
          Case{"a face, windows 2 and 3 the white balance never asked", true, false}}) {
        SCOPED_TRACE(c.what);
        for (uint32_t w : {2u, 3u})
            ASSERT_EQ(Command(CFEStatAlder::kCmdAWBWindowEnable, static_cast<int32_t>(w),
                              {c.whiteBalanceAsks ? 1u : 0u}),
                      0);
        std::optional<sFaceSource> faces;
        if (c.face) {
            faces.emplace();
            faces->node.faceCount = 1;
            faces->node.mainFace = 0;
            faces->node.faces[0].rect = {0.25f, 0.5f, 0.5f, 0.25f};
        }
        for (int n = 0; n < 2; n++) {
            af->window3.clear();
            af->headers.clear();
            Frame();
            ASSERT_EQ(af->window3.size(), 1u) << "frame " << n;
            const _FE_3A_Stats_Fennel& h = *af->headers.back();
            EXPECT_EQ(stats->IsAWBAEWindowEnable(2), c.face);
            EXPECT_EQ(h.awbWindowEnabled[2] != 0, c.face) << "frame " << n;
            EXPECT_EQ(h.awbWindowEnabled[3] != 0, c.face) << "frame " << n;
            // The block's combined-channel sums of window 3, low words at 0x5E00 + 32 a + 4 k.
            std::array<int64_t, 4> block{};
            for (uint32_t k = 0; k < 4; k++)
                block[k] =
                    isp->bank(0).Get(StatisticsPipes::kPipeBlock[0] + 0x5E00 + 32 * 3 + 4 * k);
            EXPECT_GT(block[0], 0) << "the edge gives the window a sum";
            EXPECT_EQ(af->window3.back(), block) << "frame " << n;
        }
    }
}

// The focus window of command 41 follows the newest face on the 640 x 480 input once it is
// switched on and a crop-scale window is given, while the face is large enough: at exposure mode 1
// a diagonal of 614 pixels or more switches it on and one of 582 or less off (600 keeps what was
// there); at mode 0 the bounds are 164 and 189. Otherwise the window is the host's again, and
// the header's face is empty. A frame that asks for the face within the focus tiles finds none
// there (no tile region is set).
TEST_F(FEStatPipe, TheFaceFocusWindowFollowsTheNewestLargeFace) {
    BindFocus();
    OutputWindows windows;
    windows.output = {640, 480};
    IProcWindows::instance = &windows;
    const std::unique_ptr<void, void (*)(void*)> installed(
        &windows, [](void*) { IProcWindows::instance = nullptr; });
    sFaceSource faces;
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 5, {100, 40, 200, 120}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowEnable, 5, {1}), 0);
    ASSERT_EQ(filter->AF4FDWindowSet(5, 4096, true), 0);
    ASSERT_EQ(filter->AF4FDEnableSet(true, true), 0);
    ASSERT_EQ(filter->CropScaleWindowSet(1, 1, {0, 0, 640, 480}, true), 0);
    constexpr sFloatRect kLarge{0.1f, 0.1f, 0.8f, 0.8f};        // 512 x 384: 640 across
    constexpr sFloatRect kBetween{0.25f, 0.25f, 0.75f, 0.75f};  // 480 x 360: 600
    constexpr sFloatRect kSmall{0.25f, 0.25f, 0.5f, 0.5f};      // 320 x 240: 400
    constexpr sBTRect kHost{100, 40, 200, 120};
    struct Case {
        const char* what;
        sFloatRect face;
        int32_t selected;
        uint32_t mode;
        bool withinTiles;
        sBTRect window;   // focus window 5 in the block's pixels
        uint32_t rect;    // the header's face extent, in thousandths
        uint32_t follow;  // the header's copy of the face window's extent
    };
    const Case cases[] = {
        {"between the bounds, off before", kBetween, 0, 1, false, kHost, 0, 0},
        {"large", kLarge, 0, 1, false, {64, 36, 512, 384}, 800u << 16 | 800, 512u << 16 | 384},
        {"between the bounds, on before",
         kBetween,
         0,
         1,
         false,
         {160, 68, 456, 352},
         750u << 16 | 750,
         456u << 16 | 352},
        {"small", kSmall, 0, 1, false, kHost, 0, 0},
        {"small at exposure mode 0",
         kSmall,
         0,
         0,
         false,
         {160, 120, 320, 240},
         500u << 16 | 500,
         320u << 16 | 240},
        {"outside the focus tiles", kLarge, 0, 1, true, kHost, 0, 0},
        {"large again",
         kLarge,
         0,
         1,
         false,
         {64, 36, 512, 384},
         800u << 16 | 800,
         512u << 16 | 384},
        {"none selected", kLarge, -1, 1, false, kHost, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        faces.node.faceCount = 1;
        faces.node.mainFace = c.selected;
        faces.node.faces[0].rect = c.face;
        sMetaData m = Alone();
        m.ae.aeModeCopy = c.mode;
        m.af.afTiles = c.withinTiles;
        af->headers.clear();
        Frame(m);
        sBTRect window{};
        stats->AFWindowGet(5, &window);
        EXPECT_EQ(window, c.window);
        ASSERT_EQ(af->headers.size(), 1u);
        const _FE_3A_Stats_Fennel& hdr = *af->headers[0];
        EXPECT_EQ(hdr.fdWindowIndex, 5);
        EXPECT_EQ(hdr.fdRectSize.Word(), c.rect);
        EXPECT_EQ(hdr.fdWindowSize.Word(), c.follow);
        if (c.rect) {
            EXPECT_EQ(hdr.fdWindowX, c.window.x);
            EXPECT_EQ(hdr.fdWindowY, c.window.y);
        }
    }
    // Switched off, or with no face window, the host's window stays whatever the face.
    ASSERT_EQ(filter->AF4FDEnableSet(false, true), 0);
    Frame();
    sBTRect window{};
    stats->AFWindowGet(5, &window);
    EXPECT_EQ(window, kHost);
    ASSERT_EQ(filter->AF4FDEnableSet(true, true), 0);
    ASSERT_EQ(filter->AF4FDWindowSet(0xFFFF, 4096, true), 0);
    af->headers.clear();
    Frame();
    stats->AFWindowGet(5, &window);
    EXPECT_EQ(window, kHost);
    ASSERT_EQ(af->headers.size(), 1u);
    EXPECT_EQ(af->headers[0]->fdWindowIndex, 0xFFFF);
    EXPECT_TRUE(af->headers[0]->fdWindowSize.IsEmpty());
}

// A camera of a group takes the faces of the camera the host names, mapped into its own view by
// the ratio of the two views: camera 0's face in the middle quarter, through a view half as wide,
// is the middle half of camera 1's, 320 x 240 pixels.
TEST_F(FEStatPipe, AGroupedCameraFocusesOnTheNamedCamerasFaceInItsOwnView) {
    BindFocus();
    OutputWindows windows;
    windows.output = {640, 480};
    IProcWindows::instance = &windows;
    CSystemConfigurator::groupedChannelMask = 1u << 1;
    const std::unique_ptr<void, void (*)(void*)> installed(&windows, [](void*) {
        IProcWindows::instance = nullptr;
        CSystemConfigurator::groupedChannelMask = 0;
    });
    struct sCameraZeroFaces final : CFaceRegionSource {
        _sROIInfoNode node{};
        int NewestRegions(uint32_t, size_t camera, _sROIInfoNode* out) override {
            if (camera != 0)
                return -1;
            *out = node;
            return 0;
        }
    } faces;
    faces.node.faceCount = 1;
    faces.node.mainFace = 0;
    faces.node.faces[0].rect = {0.375f, 0.375f, 0.25f, 0.25f};
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowEnable, 5, {1}), 0);
    ASSERT_EQ(filter->AF4FDSourceSet(true, 0, true), 0);
    ASSERT_EQ(filter->AF4FDWindowSet(5, 4096, true), 0);
    ASSERT_EQ(filter->AF4FDEnableSet(true, true), 0);
    ASSERT_EQ(filter->CropScaleWindowSet(1, 1, {0, 0, 640, 480}, true), 0);
    sMetaData m = Alone();
    m.channel = 1;
    m.fovRatio[kFovRatio0To1] = 0.5f;
    Frame(m);
    sBTRect window{};
    stats->AFWindowGet(5, &window);
    EXPECT_EQ(window, (sBTRect{160, 120, 320, 240}));
    ASSERT_EQ(af->headers.size(), 1u);
    EXPECT_EQ(af->headers[0]->fdRectSize.Word(), 500u << 16 | 500);
    EXPECT_EQ(af->headers[0]->fdRectX, 250);
}

// While the face window follows a face the dense grid measures it as its second region, the grid
// reaching down to the face's bottom; once it follows none the grid is the centre half alone.
TEST_F(FEStatPipe, TheDenseGridMeasuresTheFollowedFaceAsItsSecondRegion) {
    BindFocus();
    OutputWindows windows;
    windows.output = {640, 480};
    IProcWindows::instance = &windows;
    const std::unique_ptr<void, void (*)(void*)> installed(
        &windows, [](void*) { IProcWindows::instance = nullptr; });
    sFaceSource faces;
    faces.node.faceCount = 1;
    faces.node.mainFace = 0;
    faces.node.faces[0].rect = {0.1f, 0.1f, 0.8f, 0.8f};
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(filter->AFTileSetup({0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->Start(), 0);
    ASSERT_EQ(filter->AF4FDWindowSet(5, 4096, true), 0);
    ASSERT_EQ(filter->AF4FDEnableSet(true, true), 0);
    ASSERT_EQ(filter->CropScaleWindowSet(1, 1, {0, 0, 640, 480}, true), 0);
    sMetaData m = Alone();
    m.ae.aeModeCopy = 1;
    Frame(m);
    ASSERT_EQ(filter->AF4FDEnableSet(false, true), 0);
    Frame(m);
    ASSERT_EQ(af->headers.size(), 2u);
    const _FE_3A_Stats_Fennel& with = *af->headers[0];
    EXPECT_EQ(with.denseAF.roiEnabled[1], 1u);
    EXPECT_EQ(with.afRoiRegion[1], (sBTRegion{64, 36, 576, 420}));
    EXPECT_EQ(with.afRoiRegion[0], (sBTRegion{160, 120, 480, 360}));
    const _FE_3A_Stats_Fennel& without = *af->headers[1];
    EXPECT_EQ(without.denseAF.roiEnabled[0], 1u);
    EXPECT_EQ(without.denseAF.roiEnabled[1], 0u);
    EXPECT_GT(with.denseAFRows, without.denseAFRows) << "down to the face, then three quarters";
}

// A bracket capture's frames measure on its windows; the first saves the windows in force, and
// the frame after the last brings them back, enables included, in both banks in bank mode 1.
TEST_F(FEStatPipe, ABracketCapturesWindowsGiveWayToThoseBeforeItAfterItsLastFrame) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 3, {100, 40, 200, 120}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowEnable, 3, {1}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 4, {100, 40, 64, 32}), 0);
    Frame();
    ASSERT_EQ(filter->AFWindow4BracketCaptureSet(3, {300, 200, 40, 40}, true), 0);
    ASSERT_EQ(filter->AFWindow4BracketCaptureSet(4, {300, 300, 40, 40}, true), 0);
    ASSERT_EQ(filter->AFWindow4BracketCaptureConfigured(true), 0);
    struct {
        uint8_t active, index, last;
    } const brackets[] = {{1, 0, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}};
    for (const auto& b : brackets) {
        sMetaData m = Alone();
        m.ae.bracketingActive = b.active;
        m.ae.bracketIndex = b.index;
        m.ae.isLastBracket = b.last;
        Frame(m);
    }
    EXPECT_EQ(ae->focusExtent,
              (std::vector<uint32_t>{200u << 16 | 120, 40u << 16 | 40, 40u << 16 | 40,
                                     200u << 16 | 120, 200u << 16 | 120}));
    EXPECT_FALSE(stats->IsAFWindowEnable(4)) << "off before the bracket, off after it";
    for (uint32_t bank : {0u, 1u}) {
        stats->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
        sBTRect r{};
        stats->AFWindowGet(3, &r);
        EXPECT_EQ(r, (sBTRect{100, 40, 200, 120})) << "bank " << bank;
    }
}

TEST_F(FEStatPipe, AFocusWindowReadsBackInInputPixels) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdAFWindowSet, 3, {100, 40, 200, 120}), 0);
    Frame();
    sBTRect r{};
    ASSERT_EQ(filter->AFWindowGet(3, &r), 0);
    EXPECT_EQ(r, (sBTRect{100, 40, 200, 120}));
}

// Back in mode 0 what waited for the other bank is dropped: it is not applied again.
TEST_F(FEStatPipe, LeavingBankModeOneDropsWhatWaitedForTheOtherBank) {
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(GreenLumaSet(), 0);
    Frame(Alone(), 0);
    ASSERT_EQ(filter->BankReplayQueued(), 1u);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 0, {}), 0);
    Frame(Alone(), 1);
    EXPECT_EQ(filter->BankReplayQueued(), 0u);
    // Bank 1 has the conversion from its own frame's colour stages, not from the dropped copy.
    EXPECT_EQ(ae->windowLuma, (std::vector<uint32_t>{80u * 160 * 120, 80u * 160 * 120}));
}

// The next frame is programmed into the other bank while the block still measures the current
// one: each frame's statistics come from its own bank into its own buffer.
TEST_F(FEStatPipe, TheNextFrameIsProgrammedIntoTheOtherBankWhileTheCurrentIsMeasured) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {0, 0, 320, 240}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowEnable, 0, {1}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAWBWindowEnable, 0, {1}), 0);
    ASSERT_EQ(filter->Start(), 0);
    Announce(Alone(), 0);
    Wait(1);
    Go(0);
    Wait(1);
    Announce(Alone(), 1);
    Wait(1);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::ProcessingNext);
    Wait(5);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing) << "the second is collected now";
    ASSERT_EQ(ae->windowCount.size(), 1u);
    front->Stop(0);
    Wait(2);
    Go(1);
    Wait(7);
    front->Stop(0);
    Wait(2);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_EQ(ae->windowCount, (std::vector<uint32_t>{160 * 120, 160 * 120}));
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
    EXPECT_EQ(framePool->BufferInPoolGet(), kFrameBuffers);
}

// A resource manager that gives channel 1 the second statistics pipe.
class TwoPipes final : public CFEPipeAssignment {
public:
    CFEStatsDrv* drivers[2] = {};
    uint32_t GetFEPIndex(uint32_t) override { return 1; }
    uint32_t StatsIndexGet(uint32_t channel) override { return channel == 1 ? 1 : 0; }
    CFEStatsDrv* StatsDrvGet(uint32_t channel) override {
        return channel < 2 ? drivers[channel] : nullptr;
    }
};

// Bound to another channel's pipe, the filter programs that pipe's driver and takes its
// interrupts; a channel without a driver leaves it where it is.
TEST_F(FEStatPipe, AssigningAnotherChannelMovesTheFilterOntoThatChannelsPipe) {
    auto second = std::make_unique<CFEStatsDrvFennel>("FEStats1", nullptr, 1, 0);
    second->Config(640, 480, eFEFirstPixelType::GreenRed);
    second->TileRegisonSet(0, 0, 640, 480);
    second->TileIntervalSet(40, 40);
    TwoPipes manager;
    manager.drivers[0] = stats.get();
    manager.drivers[1] = second.get();
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(filter->AssignStatDrv(4), 0u);
    ASSERT_EQ(filter->AssignStatDrv(1), 1u);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowSet, 0, {0, 0, 160, 120}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowEnable, 0, {1}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAWBWindowEnable, 0, {1}), 0);
    model->Feed(0, 1);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    ASSERT_EQ(ae->windowCount.size(), 1u) << "pipe 1's interrupts came";
    EXPECT_EQ(ae->windowCount.back(), 80u * 60);
    EXPECT_EQ(model->frames(1), 1u);
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(filter->AssignStatDrv(0), 0u);
}

// A decimation asked for while streaming takes effect with the next frame: the block decimates
// and every window and region is programmed again at the new shifts; a frame whose crop of the
// read-out moves has the regions follow it.
TEST_F(FEStatPipe, ADecimationOrACropChangeProgramsEveryWindowAndRegionAgain) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentRegionSet, kHistogram, {128, 0, 256, 128}), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    sCIOObjectCmd decimation{};
    decimation.header = filter->NextHeader(4);
    decimation.id = 62;
    decimation.params[0] = 1;
    decimation.params[1] = decimation.params[2] = 1;
    ASSERT_EQ(filter->Cmd(&decimation, kWaitForever), 0);
    ASSERT_EQ(decimation.status, 0);
    Frame();
    bool x = false, y = false;
    stats->DecimationGet(&x, &y);
    EXPECT_TRUE(x && y);
    EXPECT_EQ(ae->windowCount, (std::vector<uint32_t>{160 * 120, 80 * 60}))
        << "the 320 x 240 window at half the pixels";
    sBTRect histogram{};
    stats->RegionGet(kFEStatHistogram, &histogram);
    EXPECT_EQ(histogram.x, 64);
    EXPECT_EQ(histogram.width, 128u);

    sMetaData record = Alone();
    record.zoomCrop = {64, 0, 576, 480};
    Frame(record);
    stats->RegionGet(kFEStatHistogram, &histogram);
    EXPECT_EQ(histogram.x, 32) << "128 - 64 at half the pixels";
    EXPECT_EQ(histogram.width, 128u);
}

// A stream's decimation, regions and statistics input end with it: the next stream starts
// undecimated; the regions set in the last stream are not programmed again at the next stream's
// decimation; and a setting made while stopped lies on the first bank's statistics input, not on
// that of the last frame.
TEST_F(FEStatPipe, AStopLeavesTheNextStreamNoneOfTheLastStreamsDecimationOrRegions) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    bool x = false, y = false;
    stats->DecimationGet(&x, &y);
    ASSERT_TRUE(x && y);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    stats->DecimationGet(&x, &y);
    EXPECT_FALSE(x || y) << "the next stream is undecimated";
    ASSERT_FALSE(ae->headers.empty());
    EXPECT_EQ(ae->headers.back()->shiftX, 0);

    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentRegionSet, kHistogram, {128, 0, 256, 128}), 0);
    Frame();
    sBTRect lastStream{};
    stats->RegionGet(kFEStatHistogram, &lastStream);
    ASSERT_EQ(lastStream, (sBTRect{128, 0, 256, 128}));
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    sBTRect region{};
    stats->RegionGet(kFEStatHistogram, &region);
    EXPECT_EQ(region, lastStream) << "not programmed again at the new decimation";

    sMetaData first = Alone(), second = Alone();
    first.zoomCrop = {64, 0, 574, 480};
    second.zoomCrop = {128, 0, 510, 480};
    Frame(first, 0);
    Frame(second, 1);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->AEWindowSet(1, {200, 0, 100, 100}, true), 0);
    sBTRect window{};
    stats->AWBAEWindowGet(1, &window);
    EXPECT_EQ(window.x, 136) << "200 - 64, undecimated";
}

// At a new decimation the tiles (command 79) and the local histogram (command 48) are laid again
// as whole cells of their interval over their region: 640 x 480 input pixels in cells of 50 x 50
// are 12 x 9 tiles of 24 x 24 at half the pixels, ending with the last whole tile (not the whole
// region in tiles of 28), and in blocks of 64 x 64 10 x 7 blocks of 32 x 34 (not the blocks of 64
// given at the full size).
TEST_F(FEStatPipe, ANewDecimationLaysTheTilesAndTheLocalHistogramAsWholeCells) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(filter->TileSetup(50, 50, {0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->ComponentRegionSet(kFEStatLocalHistogram, {0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->LocalhistConfigSet({.input = 0, .blockWidth = 64, .blockHeight = 64}, true),
              0);
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    Frame();
    _FE_3A_Stats_Fennel block{};
    stats->StatsHdrGet(&block);
    EXPECT_EQ(block.tileColumns, 12);
    EXPECT_EQ(block.tileRows, 9);
    sBTRect tiles{}, histogram{};
    stats->RegionGet(kFEStatTiles, &tiles);
    EXPECT_EQ(tiles, (sBTRect{0, 0, 12 * 24, 9 * 24}));
    stats->RegionGet(kFEStatLocalHistogram, &histogram);
    EXPECT_EQ(histogram, (sBTRect{0, 0, 10 * 32, 7 * 34}));
    ASSERT_FALSE(ae->headers.empty());
    const _FE_3A_Stats_Fennel& hdr = *ae->headers.back();
    EXPECT_EQ(hdr.localHistogramBlockWidth, 32);
    EXPECT_EQ(hdr.localHistogramBlockHeight, 34);
    EXPECT_EQ(hdr.localHistogramRegionSize, (sStatExtent{.height = 7 * 34, .width = 10 * 32}));
}

// The block halves its frame by its decimation bits before it measures, so its frame size stays
// the input's (scaled, not decimated) and its back end takes the halved size. Tiles from input
// x 160, on the left half of the picture (red 40), are 20 x 20 at half the pixels from x 80: a
// frame size already halved would put them on the right half (red 100).
TEST_F(FEStatPipe, ADecimatedPipeMeasuresItsTilesWhereTheInputHasThem) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(filter->TileSetup(40, 40, {160, 0, 320, 480}, true), 0);
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    Frame();
    constexpr uint32_t kBlock = StatisticsPipes::kPipeBlock[0];
    EXPECT_EQ(isp->bank(0).Get(kBlock + 0x0000), 640u | 480u << 16);
    EXPECT_EQ(isp->bank(0).Get(kBlock + 0x4000), 320u | 240u << 16);
    sBTRect tiles{};
    stats->RegionGet(kFEStatTiles, &tiles);
    ASSERT_EQ(tiles, (sBTRect{80, 0, 8 * 20, 12 * 20}));
    ASSERT_FALSE(ae->tileRed.empty());
    EXPECT_EQ(ae->tileRed.back(), 40u * 100) << "a 20 x 20 tile of the left half";
}

// Each frame gives the block its own size: the one it came with, its record's while it holds its
// statistics or when it came with none, else the input's; scaled, with the back end decimated,
// when it is measured, as it is when no statistics buffer is left for it.
TEST_F(FEStatPipe, EachFrameGivesTheBlockItsOwnSize) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->InputSizeConfig(640, 480), 0);
    ASSERT_EQ(Command(78, 0x8000, {0x8000}), 0);
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->Start(), 0);
    struct Row {
        const char* what;
        uint16_t cameWith, record;  // widths; the heights are three quarters of them
        bool held, noBuffer;
        uint32_t frame, backEnd;  // widths
    };
    const Row rows[] = {
        {"the size it came with", 1280, 800, false, false, 640, 320},
        {"its record's when it came with none", 0, 800, false, false, 400, 200},
        {"the input's when nothing gives one", 0, 0, false, false, 320, 160},
        {"as it is without a statistics buffer", 1280, 0, false, true, 1280, 160},
        {"its record's while it holds its statistics", 1280, 800, true, false, 400, 200},
    };
    constexpr uint32_t kBlock = StatisticsPipes::kPipeBlock[0];
    const auto word = [](uint32_t width) { return width | (width * 3 / 4) << 16; };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<CBuffer*> taken;
        while (r.noBuffer)
            if (CBuffer* b = statPool->Get(0))
                taken.push_back(b);
            else
                break;
        sMetaData record = Alone();
        record.rawWidth = r.record;
        record.rawHeight = r.record * 3u / 4;
        record.statsHold = r.held;
        sFrameExtraInfo info{};
        info.srcWidth = r.cameWith;
        info.srcHeight = static_cast<uint16_t>(r.cameWith * 3 / 4);
        Frame(record, {}, info);
        EXPECT_EQ(isp->bank(0).Get(kBlock + 0x0000), word(r.frame));
        EXPECT_EQ(isp->bank(0).Get(kBlock + 0x4000), word(r.backEnd));
        for (CBuffer* b : taken)
            b->Release();
    }
}

// A frame that brings a second exposure keeps its own statistics; the other bank, in which that
// exposure is measured, is set to a pass of the block that measures and writes nothing.
TEST_F(FEStatPipe, AFrameWithASecondExposureSetsTheOtherBankToABarePass) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdRegisterBankOpModeSet, 1, {}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdAEWindowEnable, 0, {1}), 0);
    ASSERT_EQ(filter->Start(), 0);
    sMetaData record = Alone();
    record.sifrPresent = true;
    record.zoomCrop = {0, 0, 640, 480};
    Frame(record);
    ASSERT_EQ(ae->windowCount.size(), 1u);
    EXPECT_EQ(ae->windowCount.back(), 160u * 120);
    ASSERT_EQ(filter->Stop(), 0);
    const auto header = [&](eRegisterBankSelection bank) {
        auto hdr = std::make_unique<_FE_3A_Stats_Fennel>();
        stats->RegisterBankSelect(bank);
        stats->StatsHdrGet(hdr.get());
        stats->RegisterBankSelect(kRegisterBank0);
        return hdr;
    };
    const auto bare = header(kRegisterBank1);
    EXPECT_EQ(bare->aeWindowEnabled[0], 0);
    EXPECT_EQ(bare->histogramEnabled, 0);
    const auto own = header(kRegisterBank0);
    EXPECT_EQ(own->aeWindowEnabled[0], 1) << "the frame's own bank is untouched";
    EXPECT_NE(own->histogramEnabled, 0);
}

// The host sees each frame's focus windows in input pixels; the second table keeps those of the
// last frame that held its focus set-up.
TEST_F(FEStatPipe, TheHostSeesTheFocusWindowsAndThoseOfTheLastHeldFrame) {
    constexpr uint32_t kSection = (sizeof(sCIspMetaDataShared) + 63) & ~63u;
    const size_t hostSize[] = {kSection + sizeof(sCIspMetaDataSharedAF)};
    const size_t align[] = {64};
    auto hosts =
        std::make_unique<CBufferPoolStatic>("host", nullptr, 2, 1, hostSize, align, nullptr);
    ASSERT_EQ(filter->Stop(), 0);
    // The statistics input at half scale: block pixels are two input pixels.
    ASSERT_EQ(Command(78, 0x8000, {0x8000}), 0);
    ASSERT_EQ(filter->Start(), 0);
    const auto frame = [&](uint16_t x, bool held) {
        stats->AFWindowCongfig(0, x, 20, static_cast<uint16_t>(x + 100), 70);
        stats->AFCongfig(0, true);
        CBuffer* host = hosts->Get(0);
        ASSERT_NE(host, nullptr);
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(bytes, 0, host->PlaneSize(0));
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = kSection;
        sMetaData record = Alone();
        record.af.multiCamBusy = held;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 3;
        message.body.list.buffers[1] = framePool->Get(0);
        std::memcpy(message.body.list.buffers[1]->PlaneAddress(0), &record, sizeof(record));
        message.body.list.buffers[2] = host;
        ASSERT_EQ(in->Post(&message, kWaitForever), 0);
        message.body.list.buffers[1]->Release();
        Wait(1);
        Go(0);
        Wait(7);
        front->Stop(0);
        Wait(2);
        const auto& af = *reinterpret_cast<const sCIspMetaDataSharedAF*>(bytes + kSection);
        windows.push_back(af.windows[0]);
        searched.push_back(af.searchWindows[0]);
        host->Release();
    };
    frame(10, false);
    frame(30, true);
    frame(50, false);
    const sCIspRect none{}, at10{20, 40, 200, 100}, at30{60, 40, 200, 100}, at50{100, 40, 200, 100};
    EXPECT_EQ(windows, (std::vector<sCIspRect>{at10, at30, at50}));
    EXPECT_EQ(searched, (std::vector<sCIspRect>{none, at30, at30}));
}

TEST_F(FEStatPipe, WithheldStatisticsTimeOutOnStopLoseNoBufferAndRecover) {
    model->Withhold(0, true);
    Frame();
    EXPECT_TRUE(ae->tileRed.empty());
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Processing);
    const uint64_t asked = kfx::os::Ticks();
    const int dumps = stats->regDumps;
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_EQ(stats->regDumps, dumps + 1) << "the time-out dumps the block's registers";
    EXPECT_GE(kfx::os::Ticks() - asked, uint64_t{CFEStatAlder::kStopTimeoutTicks});
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Initialised);
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
    EXPECT_EQ(framePool->BufferInPoolGet(), kFrameBuffers);

    model->Withhold(0, false);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    ASSERT_EQ(ae->tileRed.size(), 1u);
    EXPECT_EQ(ae->tileRed.back(), 40u * 400);
}

struct sColourHistWaiter {
    CFEStatFennel* filter;
    sStatColorHistogram* out;
    bool done = false;
    int status = 1;
};

void AskColourHistogram() {
    auto* w = static_cast<sColourHistWaiter*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    w->status = w->filter->ColorHistCapture(reinterpret_cast<uint32_t*>(w->out));
    w->done = true;
}

// A colour-histogram capture waits for the next frame's histogram, and no longer than the
// stream runs: the stop answers it with a failure, and a stopped filter refuses it at once.
TEST_F(FEStatPipe, AColourHistogramCaptureWaitsForTheNextFrameAndNoLongerThanTheStream) {
    BindWhiteBalance();
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kColourHistogram, {1}), 0);
    auto got = std::make_unique<sStatColorHistogram>();
    std::memset(got.get(), 0xAA, sizeof *got);
    sColourHistWaiter waiter{filter, got.get()};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    const auto ask = [&](const char* name) {
        waiter.done = false;
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {name, 40, stack.data(), stack.size(), AskColourHistogram, &waiter, false}));
        Wait(1);
    };
    ask("HIST");
    EXPECT_FALSE(waiter.done) << "no frame yet";
    Frame();
    ASSERT_TRUE(waiter.done);
    EXPECT_EQ(waiter.status, 0);
    ASSERT_EQ(ae->colourHistogram.back(), true);
    EXPECT_EQ(std::memcmp(got.get(), &ae->lastColourHistogram, sizeof *got), 0)
        << "the frame's histogram";

    ask("HIST2");
    EXPECT_FALSE(waiter.done);
    ASSERT_EQ(filter->Stop(), 0);
    Wait(1);
    ASSERT_TRUE(waiter.done);
    EXPECT_EQ(waiter.status, -1);
    EXPECT_EQ(filter->ColorHistCapture(reinterpret_cast<uint32_t*>(got.get())), -1)
        << "a stopped filter has no frame to give";
}

// A camera that becomes the white-balance master while streaming restarts white balance once,
// on the first frame that has it as the master; a stream that starts as the master does not.
TEST_F(FEStatPipe, WhiteBalanceRestartsOnceWhenTheCameraBecomesTheMaster) {
    BindWhiteBalance();

    sMetaData record = Alone();
    // Stale flags of an earlier frame's record are not taken over.
    record.awbRestart = true;
    for (bool master : {false, false, true, true, false, true}) {
        record.isMetaMaster = master;
        Frame(record);
    }
    EXPECT_EQ(awb->restart, (std::vector<bool>{true, false, true}))
        << "only the master's statistics go to white balance";

    // After a stop the first frame's flag is the stream's own state, not a change.
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame(record);
    ASSERT_EQ(awb->restart.size(), 4u);
    EXPECT_FALSE(awb->restart.back());
}

// A frame that brings phase-pixel parameters has the pipe's unit take them, its windows moved
// from the sensor's read-out onto the statistics input; a frame without has the unit bypassed.
TEST_F(FEStatPipe, PhasePixelParametersOfAFrameReachThePipesUnitShiftedOntoItsInput) {
    constexpr uint32_t kUnit = 0x20000 + 0x90;  // pipe 0's phase-pixel unit
    constexpr uint32_t kControl = kUnit + 0x00, kPositions = kUnit + 0x64, kBlack = kUnit + 0x08;
    auto params = std::make_unique<sPDPParameterBlock>();
    params->control = 0x40;  // bypass clear
    params->positions[0] = 100 | 200u << 16;
    params->positions[1] = 8 | 4u << 16;
    sMetaData record = Alone();
    record.afe.pdpParams = params.get();
    record.afe.pdpOrigin = {.x = 64, .y = 48};
    record.zoomCrop = {16, 8, 640, 480};
    record.readoutStartX = 8;
    record.readoutStartY = 4;
    record.sensorBlackLevel = 1024;
    Frame(record);
    ASSERT_EQ(ae->tileRed.size(), 1u);
    const auto& bank = isp->bank(0);
    EXPECT_EQ(bank.Get(kControl), 0x40u);
    EXPECT_EQ(bank.Get(kPositions), (100u + 40) | (200u + 36) << 16) << "moved by (40, 36)";
    EXPECT_EQ(bank.Get(kPositions + 4), (8u + 40) | (4u + 36) << 16);
    EXPECT_EQ(bank.Get(kBlack) & 0x1FFFF, 1024u);

    record.afe.pdpParams = nullptr;
    Frame(record);
    ASSERT_EQ(ae->tileRed.size(), 2u);
    EXPECT_EQ(bank.Get(kControl) & 1, 1u) << "no parameters: bypassed";
    EXPECT_EQ(bank.Get(kPositions), (100u + 40) | (200u + 36) << 16) << "the rest stays";
}

// Where the lens service holds the stabiliser of camera 0.
struct HeldLens final : CLensPositions {
    bool LatestLensXY(size_t channel, float* x, float* y) const override {
        *x = 1.0f, *y = -300.0f;
        return channel == 0;
    }
    float LatestLensZ(size_t) const override { return 0; }
    bool LatestFocusPosition(size_t, uint64_t, uint16_t*) const override { return false; }
    uint32_t FocusRunMode(size_t) const override { return 0; }
};

// With the sensor's phase-pixel description and no parameters of the frame's own, the unit's
// parameters are made for the frame's crop on the read-out, moved by the read-out's start, with
// the stabiliser's shift; a description without a layout leaves the unit bypassed.
TEST_F(FEStatPipe, TheSensorsPhasePixelsAreProgrammedForTheFramesCropAndStabiliser) {
    constexpr uint32_t kUnit = 0x20000 + 0x90;
    constexpr uint32_t kControl = kUnit + 0x00, kPositions = kUnit + 0x64, kLattice = kUnit + 0xE4;
    const PDAF::testing::WideSensor wide;
    PDAF::Sensor sensor = wide.sensor();
    sensor.windowX = 32;
    ASSERT_EQ(filter->PDPInfoSet(&sensor), 0);
    HeldLens lens;
    sMetaData record = Alone();
    record.zoomCrop = {16, 8, 640, 480};
    record.readoutStartX = 8;
    record.readoutStartY = 4;
    record.sensorBlackLevel = 256;
    Frame(record);
    Frame(record);
    PDAF::ISP::PDP::Input in{};
    in.crop = {32 + 16 + 8, 8 + 4, 640, 480};
    in.binX = in.binY = 1;
    in.blackLevel = 256;
    in.oisX = 128;
    in.oisY = -32768;
    in.enable = in.binnedMode = in.oisEnable = 1;
    auto want = std::make_unique<PDAF::ISP::PDP>();
    std::memset(want.get(), 0, sizeof(PDAF::ISP::PDP));
    want->Gen(sensor, in);
    const auto& bank = isp->bank(0);
    EXPECT_EQ(bank.Get(kControl) & 1, 0u) << "not bypassed";
    EXPECT_EQ(bank.Get(kPositions), want->window[0]);
    EXPECT_EQ(bank.Get(kLattice), want->t[0]);
    // The whole read-out gives other windows: the crop did reach the unit.
    PDAF::ISP::PDP whole{};
    in.crop = {32, 0, 4224, 3176};
    whole.Gen(sensor, in);
    EXPECT_NE(whole.window[0], want->window[0]);

    sensor.descr = nullptr;
    ASSERT_EQ(filter->PDPInfoSet(&sensor), 0);
    Frame(record);
    Frame(record);
    EXPECT_EQ(bank.Get(kControl) & 1, 1u) << "no layout: bypassed";
}

// With a thumbnail on, the block writes it into the frame's statistics buffer, and the frame's
// local statistics go once a frame to lens shading (buffer and record) and to HDR.
TEST_F(FEStatPipe, ThumbnailsReachTheBufferAndGoToLensShadingAndHdrOnceAFrame) {
    std::vector<std::unique_ptr<CPipe>> pipes;
    std::vector<std::unique_ptr<CLocalStats>> takers;
    for (const char* name : {"Stat2LSC", "Stat2HDR"}) {
        pipes.push_back(std::make_unique<CPipe>(name, nullptr, 4));
        takers.push_back(std::make_unique<CLocalStats>(name));
        ASSERT_EQ(takers.back()->Spawn(4096, 0, nullptr), 0);
        ASSERT_EQ(takers.back()->BindInput(0, pipes.back().get()), 0);
        ASSERT_EQ(takers.back()->Setup(), 0);
        ASSERT_EQ(takers.back()->Start(), 0);
    }
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_LSC, pipes[0].get()), 0);
    ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_HDR, pipes[1].get()), 0);
    // One thumbnail of the red samples over the whole input, a point per 40 x 40.
    const sCFEStatThumbnailConfig red{.index = 0, .enable = 1, .generator = 0, .input = 0};
    ASSERT_EQ(FEStatCmdPost<46>(*filter, {.apply = 1, .config = red}), 0);
    const sCFEStatThumbnailConfig seventh{.index = 6, .enable = 1, .generator = 0, .input = 0};
    EXPECT_EQ(FEStatCmdPost<46>(*filter, {.apply = 1, .config = seventh}), -1) << "six thumbnails";
    ASSERT_EQ(FEStatCmdPost<47>(*filter, {.apply = 1, .first = 40, .second = 40}), 0);
    // Without a region the thumbnail has no points: nothing is awaited from its DMA.
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    EXPECT_EQ(ae->tileRed.size(), 1u);
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready);
    EXPECT_TRUE(takers[0]->counts.empty());
    ASSERT_EQ(filter->Stop(), 0);

    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentRegionSet, kFEStatThumbnail, {0, 0, 640, 480}), 0);
    ASSERT_EQ(filter->Start(), 0);
    for (int n = 0; n < 2; n++)
        Frame();
    ASSERT_EQ(filter->Stop(), 0);
    for (const auto& taker : takers) {
        EXPECT_EQ(taker->counts.size(), 2u) << taker->Name();
        for (uint16_t point : taker->firstPoint)
            EXPECT_EQ(point, 10280) << "red 40 of 255 at full scale 65535";
    }
    EXPECT_EQ(takers[0]->counts, (std::vector<size_t>{3, 3}));
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
    for (auto& taker : takers)
        taker->Stop();
    delete filter;  // before its outputs go
    filter = nullptr;
}

// With the local histogram on and asked for, each frame's host block receives the histogram's
// layout; without the request its record is left as the host wrote it.
TEST_F(FEStatPipe, TheLocalHistogramReachesTheHostBlockWhenAskedFor) {
    constexpr uint32_t kSection = (sizeof(sCIspMetaDataShared) + 63) & ~63u;
    const size_t hostSize[] = {kSection + sizeof(sCIspMetaDataSharedLocalHistogram)};
    const size_t align[] = {64};
    auto hosts =
        std::make_unique<CBufferPoolStatic>("host", nullptr, 2, 1, hostSize, align, nullptr);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kFEStatLocalHistogram, {1}), 0);
    ASSERT_EQ(
        Command(CFEStatAlder::kCmdComponentRegionSet, kFEStatLocalHistogram, {0, 0, 640, 480}), 0);
    // Input selector 0, blocks of 80 x 80: 8 x 6 blocks.
    sCIOObjectCmd block{};
    block.header = filter->NextHeader(12);
    block.id = 48;
    block.params[0] = 1;
    const uint16_t size[2] = {80, 80};
    std::memcpy(block.params + 8, size, sizeof(size));
    ASSERT_EQ(filter->Cmd(&block, kWaitForever), 0);
    ASSERT_EQ(block.status, 0);
    ASSERT_EQ(Command(58, 0, {}), 0) << "without the host's request";
    ASSERT_EQ(filter->Start(), 0);

    const auto frame = [&](uint8_t pattern) {
        CBuffer* host = hosts->Get(0);
        ASSERT_NE(host, nullptr);
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(bytes, pattern, host->PlaneSize(0));
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
        std::memset(header, 0, sizeof(*header));
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::LocalHistogram)] = kSection;
        Frame(Alone(), {{2, host}});
        const auto* record =
            reinterpret_cast<const sCIspMetaDataSharedLocalHistogram*>(bytes + kSection);
        last = *record;
        host->Release();
    };
    frame(0xEE);
    EXPECT_EQ(last.valid, 0xEEEE) << "not asked for: the record is left alone";

    ASSERT_EQ(filter->Stop(), 0);
    sCIOObjectCmd ask{};
    ask.header = filter->NextHeader(4);
    ask.id = 58;
    ask.params[0] = 1;
    ask.params[1] = 1;
    ASSERT_EQ(filter->Cmd(&ask, kWaitForever), 0);
    ASSERT_EQ(filter->Start(), 0);
    frame(0xEE);
    EXPECT_EQ(last.valid, 1);
    EXPECT_EQ(last.bins, CFEStatFennel::kLocalHistogramBins);
    EXPECT_EQ(last.blockWidth, 80);
    EXPECT_EQ(last.blockHeight, 80);
    EXPECT_EQ(last.columns, 8);
    EXPECT_EQ(last.rows, 6);
    EXPECT_EQ(ae->tileRed.size(), 2u) << "the frames completed";
}

// A frame through memory that brings its raw buffer and asks to be read from there: the block's
// reading DMA takes the buffer at the frame's size and format, the engine's memory source (5 for
// engine 0) is started in the frame's bank, and when the frame ends the DMA is off and the source
// stopped with no destination. A frame that does not ask leaves both alone.
TEST_F(FEStatPipe, AFrameReadFromMemoryRunsTheReadingDmaOnItsRawBufferUntilItEnds) {
    // The model keeps a go's word less its go bit: a word other than the mark is a go.
    constexpr uint32_t kSourceGo = 0x2D4 + 4 * 5;
    constexpr uint32_t kNoGo = 0xFFFFFFF0;
    constexpr uint32_t kStatDestinations = 1u << (4 + 0x222 - 535) | 1u << (4 + 0x224 - 535);
    auto* dma = static_cast<CDMADrvFennel*>(stats->RawDMAGet());
    ASSERT_NE(dma, nullptr);
    // 640 ten-bit pixels a line, in a row pitch of whole 64-byte units.
    const size_t rawSize[] = {832 * 480}, rawAlign[] = {64}, rawStride[] = {832};
    const size_t rawLength = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, rawAlign);
    CBufferPoolStatic rawPool("raw", nullptr, TestMemory(rawLength), rawLength, 1, 1, rawSize,
                              rawAlign, rawStride);
    CBuffer* raw = rawPool.Get(0);
    ASSERT_NE(raw, nullptr);
    for (const bool asks : {true, false}) {
        SCOPED_TRACE(asks);
        isp->bank(0).Set(kSourceGo, kNoGo);
        sMetaData record = Alone();
        record.rawFormat.streamingMode = eStreamingMode::Dma;
        record.rawFormat.pixelFormat = eFEPixelFormat::Raw10;
        record.memoryRead = asks;
        sFrameExtraInfo info{};
        info.srcWidth = 640;
        info.srcHeight = 480;
        Announce(record, 0, {{0, raw}}, info);
        Wait(1);
        EXPECT_EQ(isp->bank(0).Get(kSourceGo) != kNoGo, asks) << "the memory source's go";
        if (asks)
            EXPECT_EQ(isp->bank(0).Get(kSourceGo) & kStatDestinations, kStatDestinations)
                << "the memory source feeds both inputs of the pipe";
        EXPECT_TRUE(dma->IsEnabled()) << "a frame kind in memory with its buffer is a raw read";
        isp->bank(0).Set(kSourceGo, kNoGo);
        Go(0);
        Wait(7);
        front->Stop(0);
        Wait(2);
        if (asks) {
            EXPECT_FALSE(dma->IsEnabled());
            EXPECT_EQ(isp->bank(0).Get(kSourceGo), 0u) << "stopped, with no destination";
        }
    }
    raw->Release();
}

// A stop while the block measures a frame is answered once the frame's statistics came, well
// before the time-out; what came while stopping only completes the frame and is posted nowhere.
TEST_F(FEStatPipe, AStopMidFrameEndsWithTheFramesStatisticsAndPostsNothing) {
    Announce(Alone(), 0);
    Wait(1);
    Go(0);
    ASSERT_EQ(filter->State(), CFEStatAlder::St::Processing);
    const uint64_t asked = kfx::os::Ticks();
    ASSERT_EQ(filter->Stop(), 0);
    EXPECT_LT(kfx::os::Ticks() - asked, uint64_t{CFEStatAlder::kStopTimeoutTicks});
    EXPECT_EQ(filter->State(), CFEStatAlder::St::Stopped);
    front->Stop(0);
    Wait(2);
    EXPECT_TRUE(ae->tileRed.empty());
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
    EXPECT_EQ(framePool->BufferInPoolGet(), kFrameBuffers);
}

// The reading DMA reads a frame in memory at the size the block measures it at: the one it came
// with, its record's while it holds its statistics.
TEST_F(FEStatPipe, TheReadingDmaTakesTheFramesMeasuredSize) {
    // Pipe 0's reading DMA is at 0x900E8, its size word 0x1C on.
    constexpr uint32_t kReadSize = 0x900E8 + 0x1C;
    const size_t rawSize[] = {832 * 480}, rawAlign[] = {64}, rawStride[] = {832};
    const size_t rawLength = CBufferPoolStatic::PoolSizeGet(1, 1, rawSize, rawAlign);
    CBufferPoolStatic rawPool("raw", nullptr, TestMemory(rawLength), rawLength, 1, 1, rawSize,
                              rawAlign, rawStride);
    CBuffer* raw = rawPool.Get(0);
    CBuffer* meta = framePool->Get(0);
    ASSERT_NE(raw, nullptr);
    ASSERT_NE(meta, nullptr);
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        sMetaData record = Alone();
        record.rawFormat.streamingMode = eStreamingMode::Dma;
        record.rawFormat.pixelFormat = eFEPixelFormat::Raw10;
        record.statsHold = held;
        record.rawWidth = 320;
        record.rawHeight = 240;
        std::memcpy(meta->PlaneAddress(0), &record, sizeof(record));
        CFEStatSteps::sBuffRef frame;
        frame.count = 2;
        frame.buffers[0] = raw;
        frame.buffers[1] = meta;
        frame.info.srcWidth = 640;
        frame.info.srcHeight = 480;
        static_cast<CFEStatSteps*>(filter)->RawReadProgram(frame);
        const uint32_t width = held ? 320 : 640;
        EXPECT_EQ(isp->bank(0).Get(kReadSize) & 0x3FFF3FFF, width | (width * 3 / 4) << 16);
    }
    stats->RawDMAGet()->Enable(false);
    meta->Release();
    raw->Release();
}

std::string g_report;
int Collect(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_report += line;
    return n;
}

// The report names a frame that waits for its statistics, what the block owes, the windows and
// the buffers in hand; between frames it has none.
// The real-time DMAs the pipe's frames take, in the order they are claimed.
class CRecordingTunables : public TunableManager {
public:
    CRecordingTunables() : TunableManager("Tunables", nullptr, 0, 0) {}
    void LoadTunables(uint32_t, eTunableMode) override {}
    void ConfigRTDma(uint64_t channel, bool enabled, uint32_t index, uint32_t bandwidth) override {
        calls.push_back({static_cast<uint32_t>(channel), enabled ? 1u : 0u, index, bandwidth});
    }
    std::vector<std::array<uint32_t, 4>> calls;
};

TEST_F(FEStatPipe, EachFrameClaimsThePipesFiveDmasAsItsCamerasRealTimeTraffic) {
    CRecordingTunables tunables;
    sMetaData record = Alone();
    record.channel = 2;
    Frame(record);
    const std::vector<std::array<uint32_t, 4>> pipe0 = {
        {2, 1, 10, 0}, {2, 1, 22, 0}, {2, 1, 23, 0}, {2, 1, 25, 0}, {2, 1, 24, 0}};
    EXPECT_EQ(tunables.calls, pipe0);
}

TEST_F(FEStatPipe, TheReportShowsTheFrameInHandItsExpectedBitsAndBuffers) {
    model->Withhold(0, true);
    Frame();
    g_report.clear();
    static_cast<CObject*>(filter)->Info(&Collect);
    EXPECT_NE(g_report.find("  completedControl 0x0, control 0x23 \n"), std::string::npos);
    // Window 0 (bit 16), and the statistics DMA (bit 30) with the histogram (24) in the high word.
    EXPECT_NE(g_report.find("  Collected AE: 0000000000000000, expected 0x4100000000010000\n"),
              std::string::npos);
    EXPECT_NE(g_report.find("  Tile window: w(640), h(480), [16 x 12] \n"), std::string::npos);
    EXPECT_NE(g_report.find("    stats: 0x"), std::string::npos);
    EXPECT_NE(g_report.find("BP = FEStatsAll"), std::string::npos);
    EXPECT_NE(g_report.find("    Input buffers: 1\n      [1]: 0x"), std::string::npos);

    ASSERT_EQ(filter->Stop(), 0);
    g_report.clear();
    static_cast<CObject*>(filter)->Info(&Collect);
    EXPECT_NE(g_report.find("    stats: NONE\n    Input buffers: NONE\n"), std::string::npos)
        << g_report;
}

}  // namespace

TEST_F(FEStatPipe, BlockSettingsReachTheRegistersAndReadBack) {
    ASSERT_EQ(filter->Stop(), 0);
    // The block's own records travel byte for byte in the commands' records.
    sFEStatCSCConfig csc{};
    csc.lumaWeight[0] = 1200;
    csc.lumaWeight[1] = 2300;
    csc.lumaWeight[2] = 500;
    csc.cosine = 3000;
    csc.sine = -1000;
    csc.offsetX = 12;
    csc.offsetY = -7;
    FEStatCmdRecord<27> cscSet{.apply = 1};
    FEStatRecordCopy(cscSet.config, csc);
    ASSERT_EQ(FEStatCmdPost<27>(*filter, cscSet), 0);
    FEStatCmdRecord<28> cscGet{.apply = 1};
    ASSERT_EQ(FEStatCmdPost<28>(*filter, cscGet, &cscGet), 0);
    sFEStatCSCConfig cscBack{};
    FEStatRecordCopy(cscBack, cscGet.config);
    EXPECT_EQ(cscBack.cosine, 3000);
    EXPECT_EQ(cscBack.sine, -1000);

    sFEStatColorHistConfig hist{};
    hist.precision = 512;
    hist.scaleX = 0x6000;  // 17-bit signed fields
    hist.scaleY = 0x4000;
    FEStatCmdRecord<31> histSet{.apply = 1};
    FEStatRecordCopy(histSet.config, hist);
    ASSERT_EQ(FEStatCmdPost<31>(*filter, histSet), 0);
    FEStatCmdRecord<32> histGet{.apply = 1};
    ASSERT_EQ(FEStatCmdPost<32>(*filter, histGet, &histGet), 0);
    sFEStatColorHistConfig histBack{};
    FEStatRecordCopy(histBack, histGet.config);
    EXPECT_EQ(histBack.scaleX, 0x6000u);
    EXPECT_EQ(histBack.scaleY, 0x4000u);
}

// The getters read what the block holds: a component's region back in input pixels, at the
// statistics input's scale, and the histogram's scales, offsets and colour.
TEST_F(FEStatPipe, TheRegionAndHistogramGettersReadTheBlockBackInInputPixels) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    const sBTRect asked{320, 240, 640, 480};
    ASSERT_EQ(filter->ComponentRegionSet(kFEStatHistogram, asked, true), 0);
    sBTRect inBlock{};
    stats->RegionGet(kFEStatHistogram, &inBlock);
    ASSERT_EQ(inBlock, (sBTRect{160, 120, 320, 240})) << "the block's own pixels";
    sBTRect back{};
    ASSERT_EQ(filter->ComponentRegionGet(kFEStatHistogram, &back), 0);
    EXPECT_EQ(back, asked);
    EXPECT_EQ(filter->ComponentRegionGet(16, &back), -1) << "no such component";

    sCFEStatHist0Config hist{};
    hist.scale[0] = 0x180;
    hist.scale[2] = 0x40;
    hist.offset[1] = 12;
    hist.color = 2;
    ASSERT_EQ(filter->Hist0ConfigSet(hist), 0);
    sCFEStatHist0Config read{};
    ASSERT_EQ(filter->Hist0ConfigGet(&read), 0);
    EXPECT_EQ(read.scale[0], 0x180u);
    EXPECT_EQ(read.scale[2], 0x40u);
    EXPECT_EQ(read.offset[1], 12u);
    EXPECT_EQ(read.color, 2u);
}

// The fixed-pattern-noise and focus-filter commands reach the driver, which in this generation has
// no registers for them: the record at the statistics input's scale, its horizontal coordinates
// (fields 4 to 7) by the x scale and its vertical ones (8 to 11) by the y scale, kept as given
// and scaled again at a new decimation; the region as every region, its size in the header; the
// coefficients both ways. The pixel thresholds stay refused.
// A linearisation table reaches the memory whole, from the entry it names; one that would not fit
// the curve is refused and leaves the memory as it was.
TEST_F(FEStatPipe, ALinearisationTableReachesTheMemoryFromTheEntryItNames) {
    ASSERT_EQ(filter->Stop(), 0);
    std::vector<uint32_t> curve(257);
    for (uint32_t i = 0; i < curve.size(); i++)
        curve[i] = 3 * i + 1;
    ASSERT_EQ(filter->SlinMemSet(curve.data(), 257, 0), 0);
    EXPECT_EQ(stats->slin, curve);
    std::vector<uint32_t> tail(7, 99);
    ASSERT_EQ(filter->SlinMemSet(tail.data(), 7, 250), 0);
    EXPECT_EQ(stats->slin[249], curve[249]);
    EXPECT_EQ(stats->slin[250], 99u);
    EXPECT_EQ(stats->slin[256], 99u);
    const std::vector<uint32_t> before = stats->slin;
    std::vector<uint32_t> longer(300, 5);
    EXPECT_NE(filter->SlinMemSet(longer.data(), 300, 0), 0) << "more entries than the curve";
    EXPECT_NE(filter->SlinMemSet(tail.data(), 7, 251), 0) << "past the curve's end";
    EXPECT_EQ(stats->slin, before);
}

TEST_F(FEStatPipe, TheFixedPatternNoiseAndFocusFilterCommandsReachTheDriver) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    sCFEStatFPNSConfig record{};
    for (uint32_t i = 0; i < 15; i++)
        record.field[i] = 1000 + 8 * i;
    // The record with fields 4 to 7 divided by `x` and 8 to 11 by `y`.
    const auto scaled = [&](uint32_t x, uint32_t y) {
        std::array<uint32_t, 15> want{};
        for (uint32_t i = 0; i < 15; i++)
            want[i] = record.field[i] / (i >= 4 && i < 8 ? x : i >= 8 && i < 12 ? y : 1);
        return want;
    };
    const auto given = [&] {
        std::array<uint32_t, 15> got{};
        if (!stats->fpnsConfigs.empty())
            std::copy(std::begin(stats->fpnsConfigs.back().field),
                      std::end(stats->fpnsConfigs.back().field), got.begin());
        return got;
    };
    ASSERT_EQ(filter->FPNSConfigSet(record, true), 0);
    EXPECT_EQ(given(), scaled(2, 2));
    ASSERT_EQ(filter->FPNSSizeSet({200, 100, 400, 400}, {{1, 2, 3}}, true), 0);
    ASSERT_EQ(filter->ComponentEnable(kFEStatFPNS, true, true), 0);
    ASSERT_FALSE(stats->fpnsRegions.empty());
    EXPECT_EQ(stats->fpnsRegions.back(), (std::array<uint16_t, 4>{100, 50, 300, 250}));
    ASSERT_FALSE(stats->fpnsSizes.empty());
    EXPECT_EQ(stats->fpnsSizes.back().value[2], 3u);

    const int16_t coef[9] = {1, -2, 3, -4, 5, -6, 7, -8, 9};
    ASSERT_EQ(filter->AF2DFilterCoefSet(1, 2, coef), 0);
    ASSERT_FALSE(stats->coefficientSets.empty());
    EXPECT_EQ(stats->coefficientSets.back(),
              (std::array<int32_t, 11>{1, 2, 1, -2, 3, -4, 5, -6, 7, -8, 9}));
    std::copy(std::begin(coef), std::end(coef), stats->coefficients);
    int16_t back[9] = {};
    ASSERT_EQ(filter->AF2DFilterCoefGet(1, 2, back), 0);
    EXPECT_EQ(back[0], 1 + 120);
    EXPECT_EQ(back[8], 9 + 120);

    for (const int32_t refused : {5, 10})
        EXPECT_EQ(Command(refused, 0, {1, 2}), -1) << "id " << refused;

    // At a horizontal decimation of one half: the record as given, not the one scaled before.
    ASSERT_EQ(filter->DecimationConfig(1, 0), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    EXPECT_EQ(given(), scaled(4, 2));
    EXPECT_EQ(stats->fpnsRegions.back(), (std::array<uint16_t, 4>{50, 50, 150, 250}));
    ASSERT_EQ(ae->headers.size(), 1u);
    EXPECT_EQ(ae->headers.back()->fpnsRegionSize, (sStatExtent{.height = 200, .width = 100}));
    EXPECT_EQ(ae->headers.back()->fpnsEnabled, 1);
}

// A pixel filter's luma range and enable come from the ends of its record, after the window
// and its four offsets, each of which reaches its own register.
TEST_F(FEStatPipe, APixelFilterTakesItsLumaRangeAndEnableFromItsRecord) {
    ASSERT_EQ(filter->Stop(), 0);
    const sCFEStatPixelFilterConfig config{.index = 2,
                                           .color = 4,
                                           .condition = 1,
                                           .window = {10, 20, 30, 40},
                                           .windowOffset = {-3, 5, 7, -9},
                                           .lumaMin = 300,
                                           .lumaMax = 20000,
                                           .enable = 1};
    ASSERT_EQ(filter->PixelFilterConfig(config), 0);
    const auto reg = [&](uint32_t offset) {
        return isp->bank(0).Get(StatisticsPipes::kPipeBlock[0] + offset + 4 * config.index);
    };
    EXPECT_EQ(reg(0x435C), 20000u << 16 | 300u) << "luma max, then min";
    EXPECT_EQ(reg(0x427C), 4u << 8 | 1u << 1 | 1u) << "colour, enable, condition";
    EXPECT_EQ(reg(0x429C), 20u << 16 | 10u);
    EXPECT_EQ(reg(0x42DC), static_cast<uint32_t>(-3) & 0x1FFFF);
    EXPECT_EQ(reg(0x42FC), 5u);
    EXPECT_EQ(reg(0x431C), 7u);
    EXPECT_EQ(reg(0x433C), static_cast<uint32_t>(-9)) << "the fourth offset";
}

// The host's block of each frame says at what decimation and statistics scale the frame's
// statistics were measured.
TEST_F(FEStatPipe, TheHostBlockCarriesTheDecimationAndScaleOfTheFramesStatistics) {
    constexpr uint32_t kSection = (sizeof(sCIspMetaDataShared) + 63) & ~63u;
    const size_t hostSize[] = {kSection + sizeof(sCIspMetaDataSharedInput)};
    const size_t align[] = {64};
    CBufferPoolStatic hosts("host", nullptr, 1, 1, hostSize, align, nullptr);
    CBuffer* host = hosts.Get(0);
    ASSERT_NE(host, nullptr);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(bytes, 0, host->PlaneSize(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    header->sectionOffset[static_cast<size_t>(sCIspMetaDataSharedInput::kField)] = kSection;
    const auto& input = *reinterpret_cast<const sCIspMetaDataSharedInput*>(bytes + kSection);

    Frame(Alone(), {{kFrameBufferHostMetaData, host}});
    EXPECT_EQ(input.statsShiftX, 0u);
    EXPECT_EQ(input.statsScaleX, 0x10000u) << "unit scale";
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->PreScaleSet(0x10000, 0x8000, 0, 0), 0);
    ASSERT_EQ(filter->DecimationConfig(1, 0), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame(Alone(), {{kFrameBufferHostMetaData, host}});
    EXPECT_EQ(input.statsShiftX, 1u);
    EXPECT_EQ(input.statsShiftY, 0u);
    EXPECT_EQ(input.statsScaleX, 0x10000u);
    EXPECT_EQ(input.statsScaleY, 0x8000u);
    host->Release();
}

// A host block with a statistics area that holds the frame's statistics takes them there, from
// the area's next 64-byte line, and its header says where; a block too small for them leaves
// them in the filter's own buffer. Every buffer goes back either way.
TEST_F(FEStatPipe, TheStatisticsGoIntoTheHostsAreaWhenItHoldsThem) {
    constexpr uint32_t kArea = (sizeof(sCIspMetaDataShared) + 63) / 64 * 64 + 20;  // off a line
    constexpr size_t kStatistics = static_cast<size_t>(eCISPMetaDataField::Statistics);
    CBuffer* own = statPool->Get(0);
    ASSERT_NE(own, nullptr);
    const size_t room = own->PlaneSize(0);  // what the filter's own buffers hold
    own->Release();
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits ? "fits" : "too small");
        const size_t hostSize[] = {kArea + (fits ? room + 64 : 256)};
        const size_t align[] = {64};
        // In the board's memory, where the block's DMA reaches.
        const size_t length = CBufferPoolStatic::PoolSizeGet(1, 1, hostSize, align);
        CBufferPoolStatic hosts("host", nullptr, TestMemory(length), length, 1, 1, hostSize, align,
                                nullptr);
        CBuffer* host = hosts.Get(0);
        ASSERT_NE(host, nullptr);
        auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
        std::memset(bytes, 0, host->PlaneSize(0));
        auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
        header->sectionCount = kHostSectionCount;
        header->sectionOffset[kStatistics] = kArea;
        ae->at.clear();
        Frame(Alone(), {{kFrameBufferHostMetaData, host}});
        ASSERT_EQ(ae->at.size(), 1u);
        const auto* where = static_cast<const uint8_t*>(ae->at[0]);
        if (fits) {
            EXPECT_EQ(where, bytes + kArea + 44) << "the area's next line";
            EXPECT_EQ(header->sectionOffset[kStatistics], kArea + 44);
        } else {
            EXPECT_FALSE(where >= bytes && where < bytes + host->PlaneSize(0));
            EXPECT_EQ(header->sectionOffset[kStatistics], kArea);
        }
        host->Release();
        EXPECT_EQ(hosts.BufferInPoolGet(), 1u) << "the view let the block go";
    }
}

// The input size, the tile set-up and a component region arrive in input pixels; with the input
// scaled by one half the block takes them in its own, and the next frame's tiles follow.
TEST_F(FEStatPipe, TileSetUpAndRegionsReachTheBlockScaledIntoItsPixels) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(FEStatCmdPost<78>(*filter, {.apply = 1, .scaleX = kHalf, .scaleY = kHalf}), 0);
    const auto inputSize = [&](uint32_t firstPixel) {
        return FEStatCmdPost<CFEStatAlder::kCmdInputSizeConfig>(
            *filter, {.apply = 1, .width = 1280, .height = 960, .firstPixel = firstPixel});
    };
    ASSERT_EQ(inputSize(static_cast<uint32_t>(eFEFirstPixelType::RedGreen)), 0);
    EXPECT_EQ(stats->FrameWidth(), 640);
    EXPECT_EQ(stats->FrameHeight(), 480);
    EXPECT_EQ(inputSize(4), -1) << "no such Bayer order";

    // 80 x 80 input pixels a tile over the whole input: 16 x 12 tiles of 40 x 40 in the block.
    const uint16_t interval[2] = {80, 80};
    const sBTRect whole{0, 0, 1280, 960};
    sCIOObjectCmd frame{};
    frame.header = filter->NextHeader(8 + sizeof(whole));
    frame.id = CFEStatAlder::kCmdTileSetup;
    frame.params[0] = 1;
    std::memcpy(frame.params + 2, interval, sizeof(interval));
    std::memcpy(frame.params + 8, &whole, sizeof(whole));
    ASSERT_EQ(filter->Cmd(&frame, kWaitForever), 0);
    ASSERT_EQ(frame.status, 0);
    sBTRect tiles{};
    stats->RegionGet(kFEStatTiles, &tiles);
    EXPECT_EQ(tiles, (sBTRect{0, 0, 640, 480}));

    const sBTRect lowerRight{640, 480, 640, 480};
    frame = {};
    frame.header = filter->NextHeader(8 + sizeof(lowerRight));
    frame.id = CFEStatAlder::kCmdComponentRegionSet;
    frame.params[0] = 1;
    const uint32_t histogram = kFEStatHistogram;
    std::memcpy(frame.params + 4, &histogram, sizeof(histogram));
    std::memcpy(frame.params + 8, &lowerRight, sizeof(lowerRight));
    ASSERT_EQ(filter->Cmd(&frame, kWaitForever), 0);
    sBTRect region{};
    stats->RegionGet(kFEStatHistogram, &region);
    EXPECT_EQ(region, (sBTRect{320, 240, 320, 240}));

    ASSERT_EQ(filter->Start(), 0);
    Frame();
    ASSERT_EQ(ae->tileRed.size(), 1u);
    EXPECT_EQ(ae->tileRed.back(), 40u * 400) << "a 40 x 40 tile of the block's pixels";
}

// With a cell size (command 47) the thumbnails are programmed, once the decimation is applied, as
// a grid of whole cells in the block's pixels (the input scaled by one half): at least 16 pixels
// across, moved back to end inside the block's input.
TEST_F(FEStatPipe, ThumbnailsBecomeAGridOfWholeCellsInsideTheBlocksInput) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    // 28 columns of 10 input pixels (5 block pixels, so 16) and 4 rows of 240 (120).
    ASSERT_EQ(filter->ThumbnailDownsampleSet(10, 240, true), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentRegionSet, kFEStatThumbnail, {1000, 0, 280, 960}),
              0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    sBTRect region{};
    stats->RegionGet(kFEStatThumbnail, &region);
    EXPECT_EQ(region, (sBTRect{640 - 28 * 16, 0, 28 * 16, 4 * 120}));
    constexpr uint32_t kPipe0 = 0x20000;
    EXPECT_EQ(isp->bank(0).Get(kPipe0 + 0x66D4), 120u << 16 | 16u) << "thumbnail factors";
}

// A zoom moves the tiles, both histograms and the thumbnail grid onto the zoomed window at once,
// in the block's pixels (the input scaled by one half).
TEST_F(FEStatPipe, AZoomMovesEveryStatisticsWindowOntoTheZoomedWindow) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    const sBTRect zoomed{320, 240, 640, 480};
    // Cells of 40 x 240 input pixels: 16 columns of 20 block pixels and 2 rows of 120.
    ASSERT_EQ(
        filter->StatZoomUpdate(640, 480, zoomed, 80, 40, zoomed, zoomed, zoomed, zoomed, 40, 240),
        0)
        << "the zoom is taken";
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    const sBTRect block{160, 120, 320, 240};
    for (const eCFEStatComponent component : {kFEStatTiles, kFEStatHistogram, kFEStatHistogram0B}) {
        sBTRect region{};
        stats->RegionGet(component, &region);
        EXPECT_EQ(region, block) << "component " << component;
    }
    sBTRect thumbnails{};
    stats->RegionGet(kFEStatThumbnail, &thumbnails);
    EXPECT_EQ(thumbnails, (sBTRect{160, 120, 16 * 20, 2 * 120}));
}

// A zoom's tiles keep the window's grid when the statistics input is scaled unequally: the tile
// width scales with the horizontal factor and the height with the vertical, so that the buffers
// laid out for the grid still hold the zoom's frames.
TEST_F(FEStatPipe, AZoomsTilesKeepTheirGridUnderAnUnequalScale) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kHalf = 0x8000, kThreeQuarters = 0xC000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kThreeQuarters, 0, 0), 0);
    ASSERT_EQ(filter->InputSizeConfig(1280, 960), 0);
    const sBTRect zoomed{320, 240, 640, 384};
    // 8 columns of 80 input pixels (40 in the block) and 12 rows of 32 (24 in the block).
    ASSERT_EQ(
        filter->StatZoomUpdate(640, 480, zoomed, 80, 32, zoomed, zoomed, zoomed, zoomed, 40, 240),
        0);
    // As the zoom leaves the block, and after a frame has applied it.
    _FE_3A_Stats_Fennel hdr{};
    stats->StatsHdrGet(&hdr);
    EXPECT_EQ(hdr.tileColumns, 8);
    EXPECT_EQ(hdr.tileRows, 12);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    stats->StatsHdrGet(&hdr);
    EXPECT_EQ(hdr.tileColumns, 8);
    EXPECT_EQ(hdr.tileRows, 12);
}

// The buffers laid out at the start hold the frames of a later zoom, whose grid of 16 x 16 tiles
// over its window is finer than the 16 x 12 of the start; the zoom's intervals are whole
// multiples of 4, so that the block lays no extra tile.
TEST_F(FEStatPipe, TheStreamsBuffersHoldTheFramesOfALaterZoom) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->InputSizeConfig(2112, 1188), 0);
    sCFEStatConfig config{};
    ASSERT_EQ(filter->ConfigGet(&config), 0);
    // A 2x zoom's window on the 2112 x 1188 input: tiles of 54 x 30 (27 x 15 in the block, at
    // a decimation of one half each way).
    const sBTRect window{96, 54, 16 * 54, 16 * 30};
    ASSERT_EQ(filter->DecimationConfig(1, 1), 0);
    ASSERT_EQ(filter->StatZoomUpdate(1920, 1080, window, 54, 30, window, window, window, window,
                                     window.width / 32, window.height / 24),
              0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    _FE_3A_Stats_Fennel hdr{};
    stats->StatsHdrGet(&hdr);
    EXPECT_LE(hdr.tileColumns, 16);
    EXPECT_LE(hdr.tileRows, 16);
    EXPECT_LE(festat::StatHdrLayoutCompute(&hdr), config.bufferSize);
}

// The black level stretches a 10-bit range to 16 bits, and the lens-shading grid of the
// statistics path is taken at the statistics input's scale; depths past 16 bits and channels past
// 3 are refused.
TEST_F(FEStatPipe, TheBlackLevelAndTheLensShadingGridReachTheStatisticsPath) {
    ASSERT_EQ(filter->Stop(), 0);
    constexpr uint32_t kBlc = 0x20250, kLsc = 0x20A30;
    ASSERT_EQ(filter->BLCConfig(1, 4096, 64, 32, 0, 0xFFFF, 1023, 10), 0);
    EXPECT_EQ(isp->bank(0).Get(kBlc + 0x14 + 4), 4369u) << "2^32 / (65535 - 4096 + 1) x 4096 >> 16";
    EXPECT_EQ(isp->bank(0).Get(kBlc + 0x24 + 4), 0x1F000u) << "-(64 << 6), 17 bits";
    EXPECT_EQ(isp->bank(0).Get(kBlc + 0x34 + 4), 0x1F800u) << "-(32 << 6), 17 bits";
    EXPECT_EQ(filter->BLCConfig(1, 4096, 64, 32, 0, 0xFFFF, 1023, 20), -1);
    EXPECT_EQ(filter->BLCConfig(4, 4096, 64, 32, 0, 0xFFFF, 1023, 10), -1);
    EXPECT_EQ(isp->bank(0).Get(kBlc + 0x14 + 4), 4369u) << "a refused setting changes nothing";

    constexpr uint32_t kHalf = 0x8000;
    ASSERT_EQ(filter->PreScaleSet(kHalf, kHalf, 0, 0), 0);
    sCLSCConfig grid{};
    grid.cellWidth = 128;
    grid.cellHeight = 96;
    grid.gridOffsetX = 64;
    grid.table = TestMemory(4096);
    grid.tableBytes = 4096;
    ASSERT_EQ(filter->LSCConfig(grid, true), 0);
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x18), (uint64_t{1} << 32) / 65) << "64 block pixels a cell";
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x1C), (uint64_t{1} << 32) / 49);
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x24) & 0x1FFFFFFF, 16384u) << "half a cell in";
}

// Exposure, focus and white balance read a frame only on the frames of their decimation slots,
// unless the frame asks for its statistics; white balance reads only the camera whose statistics
// drive it. A frame that a read-out skips still completes.
namespace {
std::vector<uint32_t> slotsAsked;
std::vector<float> ratiosGiven;
bool OddFramesRun(uint32_t slot, size_t, uint32_t frame, float ratio) {
    slotsAsked.push_back(slot);
    ratiosGiven.push_back(ratio);
    return frame % 2 == 1;
}
}  // namespace

TEST_F(FEStatPipe, TheReadOutsFollowTheirDecimationSlotsUnlessTheFrameAsksForThem) {
    BindWhiteBalance();
    CPipe toAF("Stat2AF", nullptr, 4);
    CExposure af;
    ASSERT_EQ(af.Spawn(4096, 0, nullptr), 0);
    ASSERT_EQ(af.BindInput(0, &toAF), 0);
    ASSERT_EQ(af.Setup(), 0);
    ASSERT_EQ(af.Start(), 0);
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->BindOutput(CFEStatAlder::CFESTAT_OUTPUT_AF, &toAF), 0);
    ASSERT_EQ(filter->Start(), 0);
    CFEStatAlder::SlotRunsSet(&OddFramesRun);
    struct sCase {
        const char* what;
        uint32_t frame;
        void (*set)(sMetaData&);
        bool ae, af, awb;
    } cases[] = {
        {"a frame of the slots", 1, [](sMetaData&) {}, true, true, true},
        {"a frame between them", 2, [](sMetaData&) {}, false, false, false},
        {"a frame before a bracket", 2, [](sMetaData& m) { m.ae.preBracket = 1; }, true, false,
         false},
        {"a reprocessed frame", 4, [](sMetaData& m) { m.reprocessed = true; }, true, false, false},
        {"the lens searches", 2, [](sMetaData& m) { m.af.multiCamBusy = 1; }, false, true, false},
        {"a search starts", 2, [](sMetaData& m) { m.af.newCBAFSearch = 1; }, false, true, false},
        {"a flash frame", 2, [](sMetaData& m) { m.af.bInFlash = 1; }, false, true, false},
        {"a still waits for its white balance", 2, [](sMetaData& m) { m.awbReflowPending = true; },
         false, false, true},
        {"another camera drives white balance", 3, [](sMetaData& m) { m.isMetaMaster = false; },
         true, true, false},
    };
    for (const sCase& c : cases) {
        sMetaData record = Alone();
        record.frameNumber = c.frame;
        c.set(record);
        const size_t aeBefore = ae->tileRed.size(), afBefore = af.tileRed.size(),
                     awbBefore = awb->restart.size();
        slotsAsked.clear();
        stats->AFWindowCongfig(0, 0, 0, 320, 240);
        stats->AFCongfig(0, true);
        Frame(record);
        EXPECT_EQ(ae->tileRed.size() - aeBefore, c.ae ? 1u : 0u) << c.what;
        EXPECT_EQ(af.tileRed.size() - afBefore, c.af ? 1u : 0u) << c.what;
        EXPECT_EQ(awb->restart.size() - awbBefore, c.awb ? 1u : 0u) << c.what;
        EXPECT_EQ(filter->State(), CFEStatAlder::St::Ready) << c.what;
    }
    slotsAsked.clear();
    ratiosGiven.clear();
    sMetaData at30 = Alone();
    at30.frameRateQ8 = 30 * 256;
    at30.decimationRate = 8.0f;
    Frame(at30);
    std::sort(slotsAsked.begin(), slotsAsked.end());
    EXPECT_EQ(slotsAsked, (std::vector<uint32_t>{CFEStatAlder::kSlotAE, CFEStatAlder::kSlotAF,
                                                 CFEStatAlder::kSlotAWB}));
    EXPECT_EQ(ratiosGiven, (std::vector<float>(3, 8.0f))) << "the frame's decimation ratio";
    CFEStatAlder::SlotRunsSet(nullptr);
    ASSERT_EQ(filter->Stop(), 0);
    af.Stop();
    EXPECT_EQ(statPool->BufferInPoolGet(), kStatBuffers);
}

// The shading record that comes with a frame sets the statistics path's grid and table for that
// frame; a frame without one, or whose record has the shading off, is measured without shading.
TEST_F(FEStatPipe, EachFramesShadingRecordSetsThePathsShadingForThatFrame) {
    constexpr uint32_t kLsc = 0x20A30;
    const size_t size[] = {sizeof(sLensShadingMeta)};
    const size_t align[] = {64};
    CBufferPoolStatic shading("shading", nullptr, 1, 1, size, align, nullptr);
    CBuffer* record = shading.Get(0);
    ASSERT_NE(record, nullptr);
    auto* meta = static_cast<sLensShadingMeta*>(record->PlaneAddress(0));
    std::memset(meta, 0, sizeof(*meta));
    uLensShadingConfiguration& config = meta->baseProfile.config;
    config.enable = 1;
    config.cellWidthMinus1 = 63;
    config.cellHeightMinus1 = 47;
    config.startX = 32;
    config.tableAddress = reinterpret_cast<uintptr_t>(TestMemory(4096));
    config.tablePitch = 256;
    const auto shadingOn = [&] { return (isp->bank(0).Get(kLsc) & 1) == 0; };

    Frame(Alone(), {{kFrameBufferLensShading, record}});
    EXPECT_TRUE(shadingOn());
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x18), (uint64_t{1} << 32) / 64) << "cells of 64 pixels";
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x1C), (uint64_t{1} << 32) / 48);
    EXPECT_EQ(isp->bank(0).Get(kLsc + 0x24) & 0x1FFFFFFF,
              (((0x10000u * 32 << 1) / 63 >> 1) + 1) >> 1)
        << "the grid starts half a cell in";
    EXPECT_EQ(ae->tileRed.size(), 1u);

    Frame(Alone());
    EXPECT_FALSE(shadingOn()) << "no record: no shading";
    Frame(Alone(), {{kFrameBufferLensShading, record}});
    EXPECT_TRUE(shadingOn());
    config.enable = 0;
    Frame(Alone(), {{kFrameBufferLensShading, record}});
    EXPECT_FALSE(shadingOn()) << "the record's own switch";
    EXPECT_EQ(ae->tileRed.size(), 4u);
    record->Release();
    EXPECT_EQ(shading.BufferInPoolGet(), 1u) << "the frames gave the record back";
}

// The block's pixel output (command 38) writes the frame's own pixel buffer, or one of pool 1, at
// the stage's size and format; a reprocessed frame writes pixels only where its host block asks,
// into the host's raw-request buffer.
TEST_F(FEStatPipe, ThePixelOutputWritesTheStagesPixelsAtItsSizeIntoTheFramesBuffer) {
    constexpr uint32_t kOut = 0x90BF0;
    const size_t size[] = {640 * 8 * 480};
    const size_t align[] = {64};
    CBufferPoolStatic pixels("pixels", nullptr, 2, 1, size, align, nullptr);
    sFrameExtraInfo info{};
    info.srcWidth = 640;
    info.srcHeight = 480;
    struct sCase {
        uint32_t source;
        uint32_t width, height, format;
    } cases[] = {
        {5, 320, 240, 0x25}, {6, 320, 240, 0x26}, {2, 160, 120, 0x22},
        {8, 160, 120, 0x28}, {9, 640, 480, 0x25},
    };
    for (const sCase& c : cases) {
        ASSERT_EQ(filter->StatPixelOutputConfig(0, c.source), 0);
        CBuffer* out = pixels.Get(0);
        ASSERT_NE(out, nullptr);
        isp->bank(0).Set(kOut + 0x20, 0);
        Frame(Alone(), {{kFrameBufferStatsSide0, out}}, info);
        const uint32_t extent = isp->bank(0).Get(kOut + 0x20);
        EXPECT_EQ(extent & 0x3FFF, c.width) << c.source;
        EXPECT_EQ(extent >> 16 & 0x3FFF, c.height) << c.source;
        EXPECT_EQ(isp->bank(0).Get(kOut + 0x10) >> 8 & 0xFF, c.format) << c.source;
        EXPECT_EQ(isp->bank(0).Get(kOut + 0x14),
                  static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out->PlaneAddress(0))));
        EXPECT_EQ(isp->bank(0).Get(kOut) & 1, 0u) << "off once the frame ended";
        out->Release();
    }
    // No pixel output; and a reprocessed frame whose host block does not ask for one.
    ASSERT_EQ(filter->StatPixelOutputConfig(0, 0xFFFFFFFF), 0);
    CBuffer* out = pixels.Get(0);
    isp->bank(0).Set(kOut + 0x20, 0);
    Frame(Alone(), {{kFrameBufferStatsSide0, out}}, info);
    EXPECT_EQ(isp->bank(0).Get(kOut + 0x20), 0u);
    ASSERT_EQ(filter->StatPixelOutputConfig(0, 5), 0);
    sMetaData reprocessed = Alone();
    reprocessed.captureType = 5;
    Frame(reprocessed, {{kFrameBufferStatsSide0, out}}, info);
    EXPECT_EQ(isp->bank(0).Get(kOut + 0x20), 0u);

    // The host asks a reprocessed frame for stage 3 (request kind 7) into its raw-request buffer.
    const size_t hostSize[] = {4096};
    CBufferPoolStatic hosts("host", nullptr, 1, 1, hostSize, align, nullptr);
    CBuffer* host = hosts.Get(0);
    auto* bytes = static_cast<uint8_t*>(host->PlaneAddress(0));
    std::memset(bytes, 0, host->PlaneSize(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->sectionCount = kHostSectionCount;
    constexpr uint32_t kSection = 1024;
    header->sectionOffset[static_cast<size_t>(eCISPMetaDataField::RawOutputRequest)] = kSection;
    auto* request = reinterpret_cast<sCIspMetaDataSharedRawOutputRequest*>(bytes + kSection);
    request->kind = 7;
    request->enable = 1;
    Frame(reprocessed, {{kFrameBufferHostMetaData, host}, {kFrameBufferRawReference, out}}, info);
    EXPECT_EQ(isp->bank(0).Get(kOut + 0x20), 120u << 16 | 160u);
    EXPECT_EQ(isp->bank(0).Get(kOut + 0x10) >> 8 & 0xFF, 0x23u);
    // Another camera's frame has no buffer of this camera's to write into.
    isp->bank(0).Set(kOut + 0x20, 0);
    reprocessed.channel = 1;
    Frame(reprocessed, {{kFrameBufferHostMetaData, host}, {kFrameBufferRawReference, out}}, info);
    EXPECT_EQ(isp->bank(0).Get(kOut + 0x20), 0u);
    out->Release();
    host->Release();
    EXPECT_EQ(pixels.BufferInPoolGet(), 2u) << "the frames gave the pixel buffers back";
    EXPECT_EQ(ae->tileRed.size(), 9u) << "every frame completed";
}

// The gamma table of command 33 is copied when it is given: the caller does not wait for the frame
// that applies it, and may free it at once.
TEST_F(FEStatPipe, AGammaTableIsTakenWhenItIsGivenNotWhenItIsApplied) {
    constexpr uint32_t kGammaPort = 0x20000 + 0x40AC;  // the last entry written stays
    auto table = std::make_unique<uint16_t[]>(257);
    for (uint16_t i = 0; i < 257; i++)
        table[i] = static_cast<uint16_t>(i * 4);
    ASSERT_EQ(filter->CSCGammaSet(table.get(), 257), 0);
    table.reset();
    Frame();
    EXPECT_EQ(isp->bank(0).Get(kGammaPort), 256u * 4);
    EXPECT_EQ(filter->CSCGammaSet(nullptr, 257), -1);
    uint16_t longer[258] = {};
    EXPECT_EQ(filter->CSCGammaSet(longer, 258), -1) << "longer than the block's table";
}

// The focus tile region (command 80) bears the dense grid: on the 640 x 480 input, tiles of 12 x 8
// (640 / 64 = 10, to the nearest 4) in 53 columns and, down to three quarters of the region, 45
// rows. The block writes them into the room kept at the buffer's end, summed over the tiles above
// and to the left; after the first frame's focus statistics, the centre half is mapped onto the
// grid as 5 x 3 cells and the next frames carry the cells.
TEST_F(FEStatPipe, TheFocusTileRegionBearsTheDenseGridAndItsCentreRegion) {
    BindFocus();
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->AFTileSetup({0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    Frame();
    ASSERT_EQ(af->headers.size(), 2u);
    const _FE_3A_Stats_Fennel& first = *af->headers[0];
    EXPECT_EQ(first.denseAFColumns, 53);
    EXPECT_EQ(first.denseAFRows, 45);
    EXPECT_EQ(first.denseAF.tileWidth, 12u);
    EXPECT_EQ(first.denseAF.tileHeight, 8u);
    EXPECT_EQ(first.denseAFSize, 53u * 45 * sizeof(_AF_Tile_Stat_Elem_Fennel));
    EXPECT_GE(first.denseAFOffset, first.localHistogramOffset + first.localHistogramSize);
    EXPECT_EQ(first.denseAFOffset % 64, 0u);
    EXPECT_EQ(first.totalSize, first.denseAFOffset + CFEStatFennel::kDenseAFAreaBytes);
    EXPECT_EQ(first.afRoiRegion[0], (sBTRegion{160, 120, 480, 360})) << "the centre half";
    EXPECT_EQ(first.denseAF.roiEnabled[0], 1u);
    EXPECT_EQ(first.afRoiMapped[0], 0u) << "mapped with this frame's focus statistics";

    // 6 x 4 quads a tile: red 40 on the left, green 80 everywhere.
    const uint32_t quads = 6 * 4;
    const auto& t = af->tiles[0];
    EXPECT_EQ(t[0].channelSum[0], 40 * quads);
    EXPECT_EQ(t[0].channelSqSum[1], 80 * 80 * quads);
    EXPECT_EQ(t[1].channelSum[1], 4 * 80 * quads) << "two by two tiles";
    EXPECT_EQ(t[2].channelSum[1], int64_t{53} * 45 * 80 * quads) << "the whole grid";

    const _FE_3A_Stats_Fennel& second = *af->headers[1];
    const sStatDenseAFGrid& d = second.denseAF;
    EXPECT_EQ(second.afRoiMapped[0], 1u);
    EXPECT_EQ(d.roiEnabled[0], 1u);
    // Columns 14 to 40 grow to 13 to 42 (30, five cells of 6); rows 16 to 45 are three of 10.
    EXPECT_EQ(d.firstColumn[0], 13u);
    EXPECT_EQ(d.lastColumn[0], 42u);
    EXPECT_EQ(d.firstRow[0], 16u);
    EXPECT_EQ(d.lastRow[0], 45u);
    EXPECT_EQ(d.cellCount[0], 15u);
    EXPECT_EQ(d.cellSize.x[0][0], 6u * 12);
    EXPECT_EQ(d.cellSize.y[0][0], 10u * 8);
    EXPECT_EQ(d.bottomRight.x[0][14], 42u);
    EXPECT_EQ(d.bottomRight.y[0][14], 45u);
}

// The regular focus tile grid over a region: its corners on multiples of 4, one tile per 8
// pixels up to 64 x 128 tiles of whole multiples of 4, programmed into the block as that many
// tiles from the region's corner, and laid into the header with the tiles' room.
TEST_F(FEStatPipe, TheRegularFocusTileGridReachesTheBlockAndTheHeader) {
    constexpr uint32_t kBlock = StatisticsPipes::kPipeBlock[0];
    const auto reg = [&](uint32_t offset) { return isp->bank(0).Get(kBlock + offset); };
    struct {
        sBTRegion region;
        bool integral;
        uint32_t x0, y0, x1, y1, columns, rows, tileW, tileH;
    } const cases[] = {
        // 600 x 1200: 64 x 128 tiles of 9 pixels, cut to 8.
        {{100, 200, 700, 1400}, true, 100, 200, 612, 1224, 64, 128, 8, 8},
        // 1000 x 2000: tiles of 15, cut to 12; the block covers 64 x 12 by 128 x 12.
        {{16, 8, 1016, 2008}, false, 16, 8, 784, 1544, 64, 128, 12, 12},
        // 82 x 42 snapped out to 84 x 44 from (0, 4): 10 x 5 tiles of 8.
        {{2, 6, 82, 46}, true, 0, 4, 80, 44, 10, 5, 8, 8},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(filter->Stop(), 0);
        filter->ConfigAFTile(&c.region, c.integral);
        const uint32_t start = reg(0x4858), end = reg(0x485C), interval = reg(0x4860);
        EXPECT_EQ(start & 0x1FFF, c.x0) << c.region.endX;
        EXPECT_EQ(start >> 16 & 0x1FFF, c.y0) << c.region.endX;
        EXPECT_EQ(end & 0x1FFF, c.x1) << c.region.endX;
        EXPECT_EQ(end >> 16 & 0x1FFF, c.y1) << c.region.endX;
        EXPECT_EQ((interval >> 18 & 0x3FF) << 2, c.tileH) << c.region.endX;
        EXPECT_EQ((interval >> 2 & 0x3FF) << 2, c.tileW) << c.region.endX;
        EXPECT_EQ(reg(0x4864), 0xFFFFFu) << "output selection 0";
        EXPECT_EQ(reg(0x4868), c.integral ? 0xFFFFFu : 0u) << "the integral mode as asked";
        ASSERT_EQ(filter->Start(), 0);
        Frame();
        ASSERT_FALSE(ae->denseGrid.empty());
        EXPECT_EQ(ae->denseGrid.back()[0], c.columns) << c.region.endX;
        EXPECT_EQ(ae->denseGrid.back()[1], c.rows) << c.region.endX;
        const std::array<uint32_t, 5> tiles{c.x0, c.y0, (c.region.endX + 3) / 4 * 4 - c.x0,
                                            (c.region.endY + 3) / 4 * 4 - c.y0,
                                            c.columns * c.rows * 144};
        EXPECT_EQ(ae->focusTiles.back(), tiles) << c.region.endX;
    }
}

// No dense grid at 60 frames a second under the exposure's mode 1: a region change of such a
// frame clears the grid's words and its regions, and, with no focus window on either, the frame
// waits for no focus statistics.
TEST_F(FEStatPipe, AtSixtyFramesASecondTheDenseGridIsOff) {
    BindFocus();
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->AFTileSetup({0, 0, 640, 480}, true), 0);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    sMetaData fast = Alone();
    fast.ae.aeModeCopy = 1;
    fast.frameRateQ8 = 60 * 256;
    fast.zoomCrop = {0, 0, 640, 480};  // a crop change lays every region again
    Frame(fast);
    ASSERT_EQ(ae->denseGrid.size(), 2u);
    EXPECT_EQ(ae->denseGrid[0], (std::array<uint32_t, 3>{53, 45, 1}));
    EXPECT_EQ(ae->denseGrid[1], (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(af->headers.size(), 1u) << "no focus statistics for the fast frame";
}

// In the grid mode (120) of a window set, window 15 marks the touch region, from window 0's top
// left to its own bottom right, which the next frames carry mapped as 4 x 4 cells. A touch
// region that falls outside the focus tile region turns every focus region off.
TEST_F(FEStatPipe, WindowFifteenOfTheGridModeMarksTheTouchRegion) {
    struct Case {
        const char* what;
        sBTRect tileRegion;
        sBTRect first, last;  // windows 0 and 15
        sBTRegion touch;
        uint32_t enabled[4];
        uint32_t mapped;
    };
    const Case cases[] = {
        {"inside",
         {0, 0, 640, 480},
         {100, 100, 100, 100},
         {300, 200, 100, 100},
         {100, 100, 400, 300},
         {1, 0, 1, 0},
         1},
        {"outside",
         {0, 0, 320, 240},
         {400, 300, 100, 100},
         {500, 380, 100, 100},
         {400, 300, 600, 480},
         {0, 0, 0, 0},
         0},
    };
    BindFocus();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(filter->Stop(), 0);
        ASSERT_EQ(filter->AFTileSetup(c.tileRegion, true), 0);
        ASSERT_EQ(filter->Start(), 0);
        // The start's first frame lays every region again, the default one alone on; the set
        // comes with the next frame, whose focus statistics map the regions for the third.
        Frame();
        sCFEStatAFWindowsSet set{};
        set.window[0] = c.first;
        set.window[15] = c.last;
        set.enable[0] = set.enable[15] = 1;
        set.mode = 120;
        ASSERT_EQ(filter->AFWindowsSet(&set, true), 0);
        af->headers.clear();
        Frame();
        Frame();
        ASSERT_EQ(af->headers.size(), 2u);
        const _FE_3A_Stats_Fennel& h = *af->headers[1];
        EXPECT_EQ(h.afRoiRegion[2], c.touch);
        for (size_t r = 0; r < 4; r++)
            EXPECT_EQ(h.denseAF.roiEnabled[r], c.enabled[r]) << "region " << r;
        EXPECT_EQ(h.afRoiMapped[2], c.mapped);
        if (c.mapped) {
            // Columns 9 to 33 and rows 13 to 37 of the 12 x 8 tiles grow to 28 each.
            EXPECT_EQ(h.denseAF.firstColumn[2], 8u);
            EXPECT_EQ(h.denseAF.lastColumn[2], 35u);
            EXPECT_EQ(h.denseAF.firstRow[2], 12u);
            EXPECT_EQ(h.denseAF.lastRow[2], 39u);
            EXPECT_EQ(h.denseAF.cellCount[2], 16u);
        }
    }
}

// The stream's buffers may lack the dense grid's room when memory is short: the least size the
// filter gives holds every other area, and a frame in such a buffer is measured as before, its
// header announcing no dense grid.
TEST_F(FEStatPipe, ABufferWithoutTheDenseGridsRoomMeasuresTheFrameWithoutItsFocusTiles) {
    BindFocus();
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(filter->AFTileSetup({0, 0, 640, 480}, true), 0);
    sCFEStatConfig config{};
    ASSERT_EQ(filter->ConfigGet(&config), 0);
    EXPECT_EQ(config.bufferSize - config.leastSize, CFEStatFennel::kDenseAFAreaBytes);
    const size_t sizes[] = {config.leastSize}, align[] = {64}, strides[] = {0};
    const size_t length = CBufferPoolStatic::PoolSizeGet(kStatBuffers, 1, sizes, align);
    statPool->Configure(TestMemory(length), length, kStatBuffers, 1, sizes, align, strides);
    ASSERT_EQ(filter->Start(), 0);
    Frame();
    Frame();
    ASSERT_EQ(ae->tileRed.size(), 2u) << "both frames measured";
    EXPECT_EQ(ae->denseGrid[1][0], 0u);
    EXPECT_EQ(ae->denseGrid[1][1], 0u);
    EXPECT_TRUE(af->headers.empty()) << "no focus statistics without windows or tiles";
}

// The luma row sums add their length, rounded as the block writes them, to the buffers past the
// header's areas, with or without the dense grid's room.
TEST_F(FEStatPipe, TheLumaSumsAddTheirOwnRoomToTheBuffers) {
    ASSERT_EQ(filter->Stop(), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentRegionSet, kFEStatLumaSums, {0, 0, 640, 480}), 0);
    ASSERT_EQ(Command(CFEStatAlder::kCmdComponentEnable, kFEStatLumaSums, {1}), 0);
    sCFEStatConfig config{};
    ASSERT_EQ(filter->ConfigGet(&config), 0);
    // The buffers are sized for a zoom's tiles.
    _FE_3A_Stats_Fennel hdr{};
    stats->StatsHdrGet(&hdr);
    ASSERT_EQ(hdr.rowSumsSize, 480);
    ASSERT_EQ(hdr.columnSumsEnabled, 0) << "the component's enable switches the row sums";
    hdr.tileColumns = std::max<uint16_t>(hdr.tileColumns, kZoomStatTileColumns + 1);
    hdr.tileRows = std::max<uint16_t>(hdr.tileRows, kZoomStatTileRows + 1);
    const uint32_t areas = festat::StatHdrLayoutCompute(&hdr);
    const uint32_t sums = (480 + 126) & 0x1FFC0;
    EXPECT_EQ(config.leastSize, areas + sums);
    EXPECT_EQ(config.bufferSize,
              platform::AlignUp<uint32_t>(areas, 64) + CFEStatFennel::kDenseAFAreaBytes + sums);
}
