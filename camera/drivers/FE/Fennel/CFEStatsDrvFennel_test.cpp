/*
 * Exercises the statistics driver on a simulated bench, first register by register and then with
 * frames streamed from a simulated sensor. The StatsPipe tests call setters and read registers
 * back, or plant values in result memories and check what the getters build from them. StatsStream
 * adds the configuration driver, front end and pipe model, and TileStream a shared tile set-up. In
 * those tests a frame runs once regions, buffers and the front end are set and SourceGo is called.
 * Log text collects in one global string that the fixture clears before each test.
 */
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "camera/drivers/FE/CDMADrv.h"
#include "camera/drivers/FE/CGOCLSCDrv.h"
#include "camera/drivers/FE/Fennel/CConfigDrvFennel.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/frontend/statistics_pipes.h"
#include "sim/world/camera/camera_sensor.h"
#include "tests/isp/IspBench.h"

namespace {

using isp::testing::IspBench;

// Register offsets within one bank. Pipe 1's main block lies 0x10000 above pipe 0's, and its
// second block, used as 0x90CF4 in the construction test, lies 0x27C above kSecond0.
constexpr uint32_t kPipe0 = 0x20000;
constexpr uint32_t kSecond0 = 0x90A78;

std::string printed;
// Has the printf-like signature of the info outputter and appends to `printed`. Text beyond 511
// characters is cut from the line, yet the return value is still the full length that vsnprintf
// reports.
int Capture(const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    printed += line;
    return n;
}

class StatsPipe : public IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // The outputter is a global of CObject, so the old pointer is kept and put back in
        // TearDown; otherwise later tests would keep printing into `printed`.
        saved = CObject::infoOutputterDefault;
        CObject::infoOutputterDefault = &Capture;
        printed.clear();
    }
    void TearDown() override {
        CObject::infoOutputterDefault = saved;
        IspBench::TearDown();
    }

    // Reg and Put address a register window directly, whichever bank the driver has selected. That
    // lets a test prove both that a write landed in one window and that the other stayed
    // untouched.
    uint32_t Reg(unsigned bank, uint32_t offset) { return isp->bank(bank).Get(offset); }
    void Put(unsigned bank, uint32_t offset, uint32_t value) { isp->bank(bank).Set(offset, value); }

    InfoOutputter saved = nullptr;
};

TEST_F(StatsPipe, ConstructionLoadsTheDefaultsIntoBothBanksInTheGivenOrder) {
    size_t bytes = 0;
    const uint32_t* list = CFEStatsDrvFennel::DefaultRegisters(&bytes);
    // The size is in bytes and the list is made of 32-bit words, so this asks for at least twelve
    // two-word entries before the first one is read.
    ASSERT_GE(bytes, 12 * 8u);
    EXPECT_EQ(list[0], 0x427Cu);
    EXPECT_EQ(list[1], 3u);

    // Bank order 1: the driver's bank 0 is the second window; it is written first, then the
    // first window, and the driver ends on its bank 0.
    CFEStatsDrvFennel stats("FEStats", nullptr, 1, 1);
    constexpr uint32_t kPipe1 = 0x30000;
    // The same values are expected in both windows, because construction loads the defaults twice,
    // once through each bank.
    for (unsigned bank : {0u, 1u}) {
        EXPECT_EQ(Reg(bank, kPipe1 + 0x4380), 0xC350001Eu);
        EXPECT_EQ(Reg(bank, kPipe1 + 0x248), 0xFDE8u);
        EXPECT_EQ(Reg(bank, 0x90320 + 0x28), 0x30402u) << "the table DMA's format word";
        EXPECT_EQ(Reg(bank, kPipe1 + 0x470C) & 1, 1u) << "histogram on";
        // The histogram control word exists twice, in the pipe's main block and in its second
        // block, and the two have to agree.
        EXPECT_EQ(Reg(bank, 0x90CF4 + 0x204), Reg(bank, kPipe1 + 0x470C));
        EXPECT_EQ(Reg(bank, 0x90CF4 + 0x200) & 1, 1u) << "colour histogram copied";
        EXPECT_EQ(Reg(bank, kPipe1 + 0x4484) & 1, 0u);
        EXPECT_EQ(Reg(bank, kPipe1 + 0xA30) & 1, 1u) << "lens shading bypassed";
        // The shift binds tighter than the mask, so this isolates bit 20.
        EXPECT_EQ(Reg(bank, 0x90130 + 0x20) >> 20 & 1, 1u) << "raw DMA's scale flag";
    }
    EXPECT_EQ(Reg(0, kPipe0 + 0x4380), 0u) << "pipe 0 untouched";
    stats.Config(4000, 3000, eFEFirstPixelType::BlueGreen);
    // Width sits in the low half and height in the high half. With bank order 1 the driver's
    // current bank is window 1, so the size appears there and window 0 still reads 0 below.
    EXPECT_EQ(Reg(1, kPipe1 + 0x00), 4000u | 3000u << 16) << "bank 0 of order 1 is 0x22B9xxxxx";
    EXPECT_EQ(Reg(1, kPipe1 + 0x4004) & 3, 2u);
    EXPECT_EQ(Reg(0, kPipe1 + 0x00), 0u);

    EXPECT_EQ(CFEStatsDrv::resumeFunc, &CFEStatsDrvFennel::Resume);
    // Wipes one register in each window, one of them in pipe 0, which this pipe 1 driver did not
    // load. The static resume function has to restore both without being given an instance.
    Put(0, kPipe0 + 0x248, 0);
    Put(1, 0x90250 + 0x28, 0);
    CFEStatsDrv::resumeFunc();
    EXPECT_EQ(Reg(0, kPipe0 + 0x248), 0xFDE8u) << "the resume reloads every pipe";
    EXPECT_EQ(Reg(1, 0x90250 + 0x28), 0x30402u);
}

TEST_F(StatsPipe, SubDriversFollowTheBank) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // Selecting the bank on the statistics driver has to reach the sub-drivers it hands out, since
    // each writes through its own base address.
    stats.RegisterBankSelect(kRegisterBank1);
    stats.BLCGet()->GainSet(0, 0x1234);
    stats.AFIBLCGet()->GainSet(0, 0x4321);
    stats.LSCGet()->GridIntervalSet(63, 63, 0);
    stats.OutDMAGet()->Enable(true);
    EXPECT_EQ(Reg(1, kPipe0 + 0x250 + 0x14), 0x1234u);
    EXPECT_EQ(Reg(1, kPipe0 + 0x9A8 + 0x14), 0x4321u);
    // The interval is given as the cell size minus one: 2^32 / (63 + 1) = 0x4000000.
    EXPECT_EQ(Reg(1, kPipe0 + 0xA30 + 0x18), 0x4000000u);
    EXPECT_EQ(Reg(1, 0x90BF0) & 1, 1u);
    EXPECT_EQ(Reg(0, kPipe0 + 0x250 + 0x14), 0u);

    // The IBLC and AFIBLC stages share one rectangle: the focus stage's region is the answer.
    stats.IBLCGet()->RegionSet(0, 0, 400, 300);
    stats.AFIBLCGet()->RegionSet(8, 8, 200, 100);
    sBTRect r{};
    stats.RegionGet(kFEStatIBLC, &r);
    // RegionSet takes two corners and RegionGet returns origin and size: 200 - 8 = 192 and 100 - 8
    // = 92. The earlier 400 x 300 region is gone.
    EXPECT_EQ(r, (sBTRect{8, 8, 192, 92}));
    // A recognisable rectangle, so that any write by RegionGet would show.
    r = {1, 2, 3, 4};
    stats.RegionGet(static_cast<eCFEStatComponent>(6), &r);
    EXPECT_EQ(r, (sBTRect{1, 2, 3, 4})) << "an unknown component leaves the rectangle";
}

TEST_F(StatsPipe, HeaderDescribesTheWindowsTilesAndSums) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // Corners are cut down to multiples of 4: x runs from 4 to 100 and y from 4 to 200, giving 96
    // x 196. In the size word that is 0x60 in the high half and 0xC4 in the low half.
    stats.AWBAEWindowCongfig(0, 5, 6, 101, 203);
    stats.AWBAECongfig(0, true);
    stats.AWBAEWindowCongfig(1, 0, 0, 64, 64);  // set, but off
    Put(0, kPipe0 + 0x4414 + 4 * 3, 1u << 30);  // window 3 off but extended
    stats.AFWindowCongfig(2, 11, 13, 111, 63);
    stats.AFCongfig(2, true);
    stats.AFSumEnableSet(true);
    stats.TileRegisonSet(0, 0, 4000, 3000);
    // 4000 pixels at an interval of 250 give 16 columns. The zero vertical interval checks that
    // the row count becomes 0 instead of a division by zero.
    Put(0, kPipe0 + 0x4480, 250 | 0u << 16);  // horizontal 250, vertical 0
    // There is one sum per row and one per column, hence the sizes 480 and 640 below. The row sums
    // stay off, which shows that their size is reported regardless of the enable flag.
    stats.LumaRowSumRegionSet(0, 0, 640, 480);
    stats.LumaColSumEnable(true);

    _FE_3A_Stats_Fennel h{};
    // Filling the header with a non-zero pattern exposes any checked field that StatsHdrGet leaves
    // unwritten; a zeroed header would hide a missing write of 0.
    std::memset(&h, 0xAB, sizeof(h));
    stats.StatsHdrGet(&h);
    EXPECT_EQ(h.aeWindowSize[0].Word(), 0x006000C4u);
    EXPECT_EQ(h.awbWindowSize[0].Word(), 0x006000C4u);
    EXPECT_EQ(h.aeWindowSize[1].Word(), 0u) << "a window that is off has no size";
    EXPECT_EQ(h.aeWindowEnabled[1], 0);
    EXPECT_EQ(h.aeWindowEnabled[0], 1);
    EXPECT_EQ(h.anyAEWindowEnabled, 1);
    EXPECT_EQ(h.anyAWBWindowEnabled, 1);
    // The extended mask is taken from bit 30 of the window's register even though window 3 itself
    // is off.
    EXPECT_EQ(h.aeAwbExtendedMask, 1u << 3);
    // The corners (11, 13) and (111, 63) differ by 100 and 50, with no cut to multiples of 4.
    EXPECT_EQ(h.afWindowSize[2].Word(), 100u << 16 | 50u) << "focus windows are not rounded";
    EXPECT_EQ(h.afWindowX[2], 11u);
    EXPECT_EQ(h.afWindowY[2], 13u);
    EXPECT_EQ(h.afWindowX[0], 0u);
    EXPECT_EQ(h.afSumMask, 0xFFFF);
    EXPECT_EQ(h.countMask, 0) << "AFCongfig cleared the count bits";
    EXPECT_EQ(h.tileRegionWidth, 4000);
    EXPECT_EQ(h.tileColumns, 16);
    EXPECT_EQ(h.tileRows, 0) << "an interval of 0 gives no tiles";
    EXPECT_EQ(h.rowSumsEnabled, 0);
    EXPECT_EQ(h.rowSumsSize, 480);
    EXPECT_EQ(h.columnSumsEnabled, 1);
    EXPECT_EQ(h.columnSumsSize, 640);
    EXPECT_EQ(h.histogramEnabled, 1);
    EXPECT_EQ(h.colorHistogramEnabled, 1);
    EXPECT_EQ(h.histogram1Enabled, 0);

    // The focus update leaves the exposure fields alone.
    stats.AFCongfig(2, false);
    stats.AWBAECongfig(0, false);
    stats.StatsAFHdrUpdate(&h);
    EXPECT_EQ(h.afWindowEnabled[2], 0);
    EXPECT_EQ(h.anyAFWindowEnabled, 0);
    EXPECT_EQ(h.aeWindowEnabled[0], 1);
    EXPECT_EQ(h.aeWindowSize[0].Word(), 0x006000C4u);
}

TEST_F(StatsPipe, ElementsComeFromTheResultMemories) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // Start offsets of six result memories, each holding four channel words, or 16 bytes, per
    // window. The planted value 100 * g + k names its origin: 102 can only be memory 1, channel 2.
    const uint32_t groups[6] = {0x4A00, 0x4A80, 0x4B00, 0x4B80, 0x4D80, 0x4E00};
    for (uint32_t g = 0; g < 6; g++) {
        for (uint32_t k = 0; k < 4; k++) {
            Put(0, kPipe0 + groups[g] + 16 * 5 + 4 * k, 100 * g + k);
        }
    }
    _AEAWB_Stat_Elem e{};
    stats.AWBAEStatsGet(&e, 5);
    EXPECT_EQ(e.green[2], 102u);
    EXPECT_EQ(e.count[3], 303u);
    EXPECT_EQ(e.tooBrightCount[0], 500u);

    // For focus window 7 the memories have different strides: 16 bytes for the split sums, 4 for a
    // single word and 32 for eight words per window.
    constexpr uint32_t a = 7;
    Put(0, kPipe0 + 0x5000 + 16 * a + 4, 0x11);  // lo of value 1
    Put(0, kPipe0 + 0x5200 + 16 * a + 4, 0x22);  // hi
    Put(0, kPipe0 + 0x5C40 + 4 * a, 0x33);
    Put(0, kPipe0 + 0x5E00 + 32 * a + 20, 0x44);
    Put(0, kPipe0 + 0x5A00 + 32 * a + 4 * 5, 0x55);
    Put(0, kPipe0 + 0x6400 + 32 * a + 4 * 5, 0x66);
    _AF_Stat_Elem_Fennel f{};
    // Preloads the upper half of a 64-bit word. AFStatsGet fills just the lower half of this
    // field, so the 0x7777 has to survive the call.
    f.auxWord[1] = 0x7777'0000'0000ull;
    stats.AFStatsGet(&f, a);
    // The two 32-bit halves come from separate memories, 0x22 as the high word and 0x11 as the low
    // word.
    EXPECT_EQ(f.filterSumA[1], 0x22'0000'0011ll);
    // Here the single planted word belongs in the upper 32 bits, so it is checked after a shift.
    EXPECT_EQ(f.filterSumB[4] >> 32, 0x33);
    EXPECT_EQ(f.filterSumExtra[1], 0x44);
    EXPECT_EQ(f.auxWord[1] >> 32, 0x7777u) << "the unwritten high words are kept";
    EXPECT_EQ(f.channelSqSum[5], 0x55ull << 32);
    EXPECT_EQ(f.countWord[5], 0x66u);
    _AF_Stat_Elem_8Bit_Fennel g{};
    // The 8-bit element holds narrower sums: filterSumA takes the low word 0x11, and the 0x22
    // planted in the high memory does not appear.
    stats.AFStatsGet_8Bit(&g, a);
    EXPECT_EQ(g.filterSumA[1], 0x11u);
    EXPECT_EQ(g.filterSumExtra[1], 0x44u);
    EXPECT_EQ(g.countWord[5], 0x66u);
}

TEST_F(StatsPipe, ConfigurationFields) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // The vertical interval is the first argument and lands in the upper field. Both fields count
    // in units of 4, so 64 is stored as 16 and 12 as 3.
    stats.TileIntervalSet(64, 10);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4480) >> 18 & 0x3FF, 16u);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4480) >> 2 & 0x3FF, 2u) << "below 12 the interval is 8";
    stats.TileIntervalSet(64, 12);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4480) >> 2 & 0x3FF, 3u);

    // Sets count bits 26 and 27 and the low four mode bits of window 2. Enabling the window must
    // add bit 31 and clear the count bits but keep the mode bits.
    Put(0, kPipe0 + 0x4490 + 8, 3u << 26 | 0xF);
    stats.AFCongfig(2, true);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4498), 1u << 31 | 0xF);
    // The mask 0x0005 picks windows 0 and 2. The four flags fill bits 0 to 3 in argument order, so
    // true, false, true, true becomes 0xD, while windows 1 and 3 get 0. Window 2 held 0xF before,
    // so its old bits are replaced and not merged.
    stats.AFHorzFiltSumModeSet(0x0005, true, false, true, true);
    for (uint32_t a = 0; a < 4; a++) {
        EXPECT_EQ(Reg(0, kPipe0 + 0x4490 + 4 * a) & 0xF, a == 1 ? 0u : a == 3 ? 0u : 0xDu) << a;
    }

    // A factor of 0 has to leave the reciprocal register at 0 instead of dividing by it.
    stats.ThumbnailDownsampleFactorSet(3, 0);
    EXPECT_EQ(Reg(0, kPipe0 + 0x66D8), 0u);
    // Factors are cut to even numbers, so 5 is stored as 4 beside the 8. The mask in the 0x66D0
    // check drops bit 0 of each half, leaving 2 and 4, half of each factor.
    stats.ThumbnailDownsampleFactorSet(8, 5);
    EXPECT_EQ(Reg(0, kPipe0 + 0x66D4), 4u << 16 | 8u);
    EXPECT_EQ(Reg(0, kPipe0 + 0x66D0), (3u << 16 | 5u) & 0x1FFE1FFE);
    EXPECT_EQ(Reg(0, kPipe0 + 0x66D8), (1u << 31) / 4);

    sFEStatCSCConfig csc{};
    // Chosen to cancel the bias of 7483 that the driver adds, so that the register reads exactly
    // 0.
    csc.offsetX = -7483;
    // The flag is reached by its byte offset in the structure, both here and when it is read back.
    reinterpret_cast<uint8_t*>(&csc)[58] = 1;
    stats.CSCSet(&csc);
    EXPECT_EQ(Reg(0, kPipe0 + 0x40C8) >> 8 & 1, 1u);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4100) & 0xFFFF, 0u) << "the offset takes the block's bias";
    sFEStatCSCConfig back{};
    stats.CSCGet(&back);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&back)[58], 1) << "the flag comes back";

    int16_t coefficients[8] = {1, 2, 3, 4, 5, 6, 7, -8};
    stats.SetAFYBPHorizCoeff(0, 1, coefficients);
    // Filter 1 starts 0x2C after filter 0, and the eighth coefficient is 7 * 4 = 28 bytes in. The
    // -8 is stored as 16 bits, 0xFFF8, without sign extension into the upper half.
    EXPECT_EQ(Reg(0, kPipe0 + 0x467C + 0x2C + 28), 0xFFF8u);
    stats.SetAFYBPHorizCoeff(0, 2, coefficients);  // no such filter
    // 0x58 is 2 * 0x2C, where a third filter's coefficients would start. The out-of-range index
    // must not write there.
    EXPECT_EQ(Reg(0, kPipe0 + 0x467C + 0x58), 0u);

    stats.ThumbnailDMATransfer(reinterpret_cast<void*>(0x4000'0041), 0x1000);
    EXPECT_EQ(Reg(0, kSecond0 + 0x140) & 1, 1u);
    // Bit 0 of the buffer address is dropped, and the length of 0x1000 bytes is written as 0x800,
    // counting two-byte units.
    EXPECT_EQ(Reg(0, kSecond0 + 0x150), 0x4000'0040u);
    EXPECT_EQ(Reg(0, kSecond0 + 0x154), 0x800u);
    stats.StatsDMATransfer(reinterpret_cast<void*>(0x4000'0100),
                           reinterpret_cast<void*>(0x4000'2000), 0x400, 0x800, 480, 640);
    // This transfer counts in units of four: 0x400 becomes 0x100, and 480 and 640 become 120 and
    // 160.
    EXPECT_EQ(Reg(0, kSecond0 + 0x100), 0x100u);
    EXPECT_EQ(Reg(0, kSecond0 + 0x1F4), 120u | 160u << 16);

    // A scale of -1 has all bits set and is cut to 17 of them, so reading it back gives 0x1FFFF
    // and not -1.
    stats.Histogram0BScaleOffsetSet(1, -1, 0x12345);
    EXPECT_EQ(Reg(0, kPipe0 + 0x477C), 0x1FFFFu) << "the scale in 17 bits";
    EXPECT_EQ(Reg(0, kPipe0 + 0x4770), 0x2345u) << "the offset in 16";
    int32_t a = 0, b = 0;
    stats.Histogram0BScaleOffsetGet(1, &a, &b);
    EXPECT_EQ(a, 0x1FFFF);
    stats.Histogram0BConfig(5);
    stats.Histogram0BEnable(true);
    EXPECT_EQ(Reg(0, kSecond0 + 0x208), 1u | 5u << 8) << "the control word copied";

    uint32_t table[3] = {0x1FFFFF, 2, 3};
    stats.ColorHistMemAccess(table, 5, 3, true);
    // The start index is written once and the three words then go to one data register, so the
    // index still reads 5 and the data register holds the last word.
    EXPECT_EQ(Reg(0, kPipe0 + 0x4254), 5u);
    EXPECT_EQ(Reg(0, kPipe0 + 0x4258), 3u) << "the last of three writes";
}

TEST_F(StatsPipe, RegDumpPrintsOnceAfterConstructionAndReset) {
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // Drops whatever construction printed, so that the checks see the dump alone.
    printed.clear();
    stats.RegDump();
    EXPECT_NE(printed.find("RegDump Stats"), std::string::npos);
    EXPECT_NE(printed.find("qisp_IspStatsBeVNF1_FrmState"), std::string::npos);
    printed.clear();
    stats.RegDump();
    EXPECT_EQ(printed, "");
    // The dump falls silent after its first call; a reset arms it again, which is why the next
    // RegDump prints.
    EXPECT_EQ(stats.Reset(), 0);
    stats.RegDump();
    EXPECT_NE(printed.find("BusySrc"), std::string::npos);
}

}  // namespace

namespace {

using sim::camera::SensorInterfaces;
using sim::camera::StatisticsPipes;

class OnePipe final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t) override { return 1; }
};

// Adds a running camera to the register bench. Tests register interrupts through Listen, describe
// the scene with SetPicture, start frames through `config`, and read results from registers or
// from the DMA buffers.
class StatsStream : public StatsPipe {
protected:
    OnePipe pipes;
    void SetUp() override {
        StatsPipe::SetUp();
        config = CConfigDrv::Instance(nullptr);
        // The model is built on a reference to the front end, so the front end is created first
        // and TearDown releases them in the opposite order. Both go before the bench is torn down.
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        model = std::make_unique<StatisticsPipes>(bus, *isp, *front);
        // The camera's stream configuration switches the statistics path's black-level and
        // inverse black-level stages on (bit 0 of each one's first word bypasses it); without it
        // they pass the model's codes as they are.
        for (unsigned b = 0; b < 2; b++) {
            for (uint32_t stage : {0x250u, 0xC50u})
                isp->bank(b).Set(StatisticsPipes::kPipeBlock[0] + stage, 1);
        }
    }
    void TearDown() override {
        model.reset();
        front.reset();
        delete config;
        StatsPipe::TearDown();
    }
    // Static, because the driver takes a plain function pointer; the fixture comes back through
    // `context`. Status bits are OR-ed together, so interrupts from the whole run stay visible. A
    // source that never fired reads as 0, the map's default.
    static int Record(void* context, uint32_t status, eQispInterruptSource source) {
        auto* self = static_cast<StatsStream*>(context);
        self->raised[source] |= status;
        return 0;
    }
    void Listen(eQispInterruptSource source) {
        // The handler is registered before the source is unmasked, so no interrupt can arrive
        // without a receiver.
        config->InterruptRegister(source, &Record, this);
        config->Unmask(source);
    }

    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    std::unique_ptr<StatisticsPipes> model;
    std::map<uint32_t, uint32_t> raised;
};

TEST_F(StatsStream, AFrameOfTheSceneReachesTheWindowTileHistogramAndThumbnailResults) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // A uniform picture makes each expected result a plain product: red 40, green 80 and blue 20
    // times the number of samples.
    model->SetPicture(0, [](double, double) { return std::array<double, 3>{40, 80, 20}; });
    Listen(kQispStatsWindows0);
    Listen(kQispStatsDma0);
    Listen(kQispStatsPipe0);

    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    stats.AWBAEWindowCongfig(0, 5, 6, 101, 203);
    stats.AWBAECongfig(0, true);
    stats.TileRegisonSet(0, 0, 640, 480);
    // Vertical interval first: tiles are 160 wide and 120 high, which makes a 4 x 4 grid over 640
    // x 480 and explains the 16 elements allocated below.
    stats.TileIntervalSet(120, 160);
    stats.TileMiscStatDMAOutputEnable(true);
    stats.HistogramRegionSet(0, 0, 640, 480);
    stats.ColorHistogramEnable(false);  // the histogram then starts the misc area
    stats.ThumbnailEnable(0, true);
    stats.ThumbnailConfig(0, 0, 1);  // green
    stats.ThumbnailRegionSet(0, 0, 640, 480);
    stats.ThumbnailDownsampleFactorSet(64, 48);
    auto* tiles = static_cast<_TILE_Stat_Elem*>(TestMemory(16 * sizeof(_TILE_Stat_Elem)));
    auto* histogram = static_cast<sStatHistogram*>(TestMemory(sizeof(sStatHistogram)));
    // 640 / 64 by 480 / 48 gives 10 x 10 samples of two bytes.
    auto* thumbnail = static_cast<uint16_t*>(TestMemory(100 * 2));
    stats.StatsDMATransfer(tiles, histogram, 16 * sizeof(_TILE_Stat_Elem), sizeof(sStatHistogram),
                           480, 640);
    stats.ThumbnailDMATransfer(thumbnail, 100 * 2);

    ASSERT_NE(sif.AttachFEP(0), nullptr);
    sif.Enable(true, false);
    front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});
    // Setting the destination and calling SourceGo runs a single frame here: the frame count
    // reaches 1 and stays there through the wait. The pair is repeated for each further frame.
    config->DataDestinationConfig(0, 535, 0);
    ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
    Wait(7);
    ASSERT_EQ(model->frames(0), 1u);

    _AEAWB_Stat_Elem e{};
    stats.AWBAEStatsGet(&e, 0);
    // Statistics count 2 x 2 groups of sensor samples, so the 96 x 196 window holds 48 * 98 = 4704
    // of them.
    constexpr uint32_t kQuads = (96 / 2) * (196 / 2);  // the window rounded to (4, 4)-(100, 200)
    EXPECT_EQ(e.count[0], kQuads);
    EXPECT_EQ(e.red[0], 40 * kQuads);
    EXPECT_EQ(e.green[3], 80 * kQuads);
    // A 160 x 120 tile holds 80 * 60 = 4800 groups, so its green sum is 80 * 4800 = 384000.
    EXPECT_EQ(tiles[5].green[0], 80u * (80 * 60)) << "a 160 x 120 tile";
    EXPECT_EQ(tiles[15].count[0], 80u * 60);
    // The luma is (40 + 2 * 80 + 20) / 4 = 55, so all 76800 groups of the picture land in bin 55.
    EXPECT_EQ(histogram->bins[0][(40 + 160 + 20) / 4], 320u * 240) << "every sample at one luma";
    // The last of the 100 samples, which also shows that the whole thumbnail was written. An 8-bit
    // code scales by 65535 / 255 = 257, and 80 * 257 = 20560.
    EXPECT_EQ(thumbnail[99], 20560) << "green 80 of 255 on 65535";
    EXPECT_EQ(raised[kQispStatsWindows0], 1u << 16);
    EXPECT_EQ(raised[kQispStatsDma0] & 1u << 30, 1u << 30);
    EXPECT_NE(raised[kQispStatsPipe0], 0u);

    // The statistics header agrees with what the pipe computed.
    _FE_3A_Stats_Fennel h{};
    stats.StatsHdrGet(&h);
    EXPECT_EQ(h.tileColumns * h.tileRows, 16);
    // The header gives the size in pixels, four to a group: 96 * 196 = 4 * 4704.
    EXPECT_EQ(h.aeWindowSize[0].width * h.aeWindowSize[0].height, 4 * kQuads);

    // A buffer shorter than the tile grid takes only what fits.
    std::memset(tiles, 0, 16 * sizeof(_TILE_Stat_Elem));
    stats.StatsDMATransfer(tiles, histogram, 2 * sizeof(_TILE_Stat_Elem), sizeof(sStatHistogram),
                           480, 640);
    config->DataDestinationConfig(0, 535, 0);
    ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
    Wait(4);
    ASSERT_EQ(model->frames(0), 2u);
    EXPECT_EQ(tiles[1].count[0], 80u * 60);
    EXPECT_EQ(tiles[2].count[0], 0u);
    front->Stop(0);
}

TEST_F(StatsStream, TheColourHistogramPlacesTheLightWhereItsCalibrationSays) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    sim::world::ColourCalibration calibration = sim::world::CalibrateChroma();
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    stats.CSCSet(&calibration.csc);
    stats.SetColorHistConfig(&calibration.histogram);
    stats.ColorHistogramEnable(true);
    stats.ColorHistogramRegionSet(0, 0, 640, 480);
    stats.HistogramRegionSet(0, 0, 640, 480);
    auto* tiles = static_cast<_TILE_Stat_Elem*>(TestMemory(16 * sizeof(_TILE_Stat_Elem)));
    // With both histograms on, the misc buffer holds the colour histogram first and the luma
    // histogram after it.
    constexpr size_t kMisc = sizeof(sStatColorHistogram) + sizeof(sStatHistogram);
    auto* misc = static_cast<uint8_t*>(TestMemory(kMisc));
    ASSERT_NE(sif.AttachFEP(0), nullptr);
    sif.Enable(true, false);
    front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});

    // A grey under two lights: each lands in the one bin the calibration gives its colour.
    for (const double kelvin : {2800.0, 6500.0}) {
        SCOPED_TRACE(kelvin);
        const sim::world::Rgb grey = sim::world::IlluminantRgb(kelvin);
        model->SetPicture(0, [grey](double, double) {
            return std::array<double, 3>{100 * grey[0], 100 * grey[1], 100 * grey[2]};
        });
        std::memset(misc, 0, kMisc);
        stats.StatsDMATransfer(tiles, misc, 16 * sizeof(_TILE_Stat_Elem), kMisc, 480, 640);
        // The frame counter runs on across the loop, so each pass compares with its own starting
        // value.
        const uint64_t before = model->frames(0);
        config->DataDestinationConfig(0, 535, 0);
        ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
        Wait(7);
        ASSERT_EQ(model->frames(0), before + 1);
        double x = 0, y = 0;
        ASSERT_TRUE(sim::world::ChromaBin(calibration,
                                          {100 * grey[0], 100 * grey[1], 100 * grey[2]}, x, y));
        const auto* h = reinterpret_cast<const sStatColorHistogram*>(misc);
        uint64_t total = 0;
        for (const auto& row : h->chroma)
            for (uint32_t v : row)
                total += v;
        // The chosen bin equals the total over the grid, so no sample fell into a neighbouring
        // bin.
        EXPECT_EQ(h->chroma[static_cast<int>(y)][static_cast<int>(x)], total);
        // 320 * 240 / 1024 = 75 without remainder, so the total is 76800, one count for each 2 x 2
        // group in the picture.
        EXPECT_EQ(total, 32u * 32 * (320 * 240 / (32 * 32)));
    }
    // A buffer that ends inside the histogram's rows takes only what fits.
    std::memset(misc, 0xAB, kMisc);
    stats.StatsDMATransfer(tiles, misc, 16 * sizeof(_TILE_Stat_Elem), 4160 + 64, 480, 640);
    config->DataDestinationConfig(0, 535, 0);
    ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
    Wait(7);
    EXPECT_EQ(misc[4160 + 63], 0) << "the first row's words are written";
    EXPECT_EQ(misc[4160 + 64], 0xAB) << "nothing past the buffer's length";
    front->Stop(0);
    Wait(3);  // past the end of a frame that the stop caught under way
}

// One frame of a 4 x 4 grid of 160 x 120 tiles over a 640 x 480 picture, into `tiles`.
class TileStream : public StatsStream {
protected:
    // Returns the buffer through a reference because gtest's ASSERT macros need a function
    // returning void. A failed assertion leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It starts the front end and expects a frame count of 1, so it suits
    // the first frame of a test.
    void OneTileFrame(CFEStatsDrvFennel& stats, CSensorInterfaceFennel& sif,
                      _TILE_Stat_Elem*& tiles) {
        stats.TileRegisonSet(0, 0, 640, 480);
        stats.TileIntervalSet(120, 160);
        stats.TileMiscStatDMAOutputEnable(true);
        stats.ColorHistogramEnable(false);
        tiles = static_cast<_TILE_Stat_Elem*>(TestMemory(16 * sizeof(_TILE_Stat_Elem)));
        auto* misc = static_cast<uint8_t*>(TestMemory(sizeof(sStatHistogram)));
        stats.StatsDMATransfer(tiles, misc, 16 * sizeof(_TILE_Stat_Elem), sizeof(sStatHistogram),
                               480, 640);
        ASSERT_NE(sif.AttachFEP(0), nullptr);
        sif.Enable(true, false);
        front->Start(0, {sim::Milliseconds(4), sim::Milliseconds(2)});
        config->DataDestinationConfig(0, 535, 0);
        ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
        Wait(7);
        ASSERT_EQ(model->frames(0), 1u);
    }
};

// The white balance reads filter column 1: the samples that its pixel filter keeps, with the luma
// of the colour conversion's weights in place of green. Here the filter cuts the bright samples;
// the other columns choose no filter and take every sample.
TEST_F(TileStream, TheWhiteBalanceColumnHoldsTheLumaOfTheSamplesItsFilterKeeps) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // The left quarter clips in red: its luma (R + 2G + B) / 4 is 108.75, the rest's 55.
    model->SetPicture(
        0, [](double u, double) { return std::array<double, 3>{u < 0.25 ? 255.0 : 40.0, 80, 20}; });
    sFEStatCSCConfig csc{};
    // The weights add up to 4096, which stands for 1.0, hence the division by 4096 in kLuma.
    csc.lumaWeight[0] = 989;
    csc.lumaWeight[1] = 2994;
    csc.lumaWeight[2] = 113;
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    stats.CSCSet(&csc);
    stats.PixelFilterConfig(2, 4, 0, true);
    // The limit is code 80 on the 16-bit scale, 20560. It falls between the two lumas of the
    // picture, so the clipped quarter is cut and the rest kept.
    stats.PixelFilterLumaMinMaxConfig(2, 0, 80 * 257);
    stats.TilePixelFilterSel(0, 3, 0, 0);  // selector n is filter n - 1
    // The window spans the clipped tile column and the one beside it, 160 pixels of each.
    stats.AWBAEWindowCongfig(0, 0, 0, 320, 240);
    stats.AWBAEPixelFilterSel(0, 0, 3, 0, 0);
    stats.AWBAECongfig(0, true);
    _TILE_Stat_Elem* tiles = nullptr;
    ASSERT_NO_FATAL_FAILURE(OneTileFrame(stats, sif, tiles));

    constexpr uint32_t kTileQuads = 80 * 60;
    // (39560 + 239520 + 2260) / 4096 is about 68.69, clearly different from the plain green of 80
    // that the other columns report.
    constexpr double kLuma = (989 * 40 + 2994 * 80 + 113 * 20) / 4096.0;
    const _TILE_Stat_Elem& clipped = tiles[4];  // row 1, column 0
    EXPECT_EQ(clipped.count[0], kTileQuads);
    EXPECT_EQ(clipped.count[1], 0u) << "every sample above the filter's luma limit";
    const _TILE_Stat_Elem& grey = tiles[5];
    EXPECT_EQ(grey.count[1], kTileQuads);
    EXPECT_EQ(grey.green[0], 80 * kTileQuads);
    // 281340 * 4800 / 4096 = 329695.3, so the sum is 329695. Rounding happens once on the whole
    // sum; rounding per sample would give 69 * 4800.
    EXPECT_EQ(grey.green[1], static_cast<uint32_t>(std::llround(kLuma * kTileQuads)));
    EXPECT_EQ(grey.red[1], 40 * kTileQuads);
    EXPECT_EQ(grey.blue[1], 20 * kTileQuads);
    EXPECT_EQ(grey.green[2], 80 * kTileQuads);
    // A window over the clipped and the kept quarter counts half of it in column 1.
    _AEAWB_Stat_Elem e{};
    stats.AWBAEStatsGet(&e, 0);
    constexpr uint32_t kWindowQuads = 160 * 120;
    EXPECT_EQ(e.count[0], kWindowQuads);
    EXPECT_EQ(e.count[1], kWindowQuads / 2);
    EXPECT_EQ(e.red[1], 40 * kWindowQuads / 2);
    EXPECT_EQ(e.green[1], static_cast<uint32_t>(std::llround(kLuma * kWindowQuads / 2)));
    front->Stop(0);
    Wait(3);
}

// The set-up's pass-everything filter (limits 0 to 0xFFFF, switched on), a filter switched off and
// no filter at all keep the clipped and the black samples in the white balance's column: only the
// limits that the registers hold cut samples.
TEST_F(TileStream, APassEverythingFilterKeepsClippedAndBlackSamples) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    // Left half clipped white, right half black.
    model->SetPicture(0, [](double u, double) {
        const double v = u < 0.5 ? 255.0 : 0.0;
        return std::array<double, 3>{v, v, v};
    });
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    struct Case {
        const char* name;
        bool on;
        uint16_t lumaMax;
        uint8_t selector;
    };
    // In the last two cases the limit of 10 would cut the white half if it were applied. The
    // filter is disabled in one, and selector 0 chooses no filter in the other.
    const Case cases[] = {{"pass everything", true, 0xFFFF, 1},
                          {"switched off", false, 10, 1},
                          {"no filter", true, 10, 0}};
    _TILE_Stat_Elem* tiles = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stats.PixelFilterConfig(0, 4, 0, c.on);
        stats.PixelFilterLumaMinMaxConfig(0, 0, c.lumaMax);
        stats.TilePixelFilterSel(0, c.selector, 0, 0);
        // The first case allocates the buffer and starts the stream. Later cases reuse both, so
        // they clear the old tiles and request just one more frame.
        if (tiles == nullptr) {
            ASSERT_NO_FATAL_FAILURE(OneTileFrame(stats, sif, tiles));
        } else {
            std::memset(tiles, 0, 16 * sizeof(_TILE_Stat_Elem));
            const uint64_t before = model->frames(0);
            config->DataDestinationConfig(0, 535, 0);
            ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
            Wait(7);
            ASSERT_EQ(model->frames(0), before + 1);
        }
        // Tile 0 is in the leftmost column, fully white, and tile 3 in the rightmost, fully black.
        // The black tile proves that the lower limit of 0 is inclusive.
        EXPECT_EQ(tiles[0].count[1], 80u * 60) << "clipped";
        EXPECT_EQ(tiles[3].count[1], 80u * 60) << "black";
        EXPECT_EQ(tiles[0].red[1], 255u * 80 * 60);
    }
    // The same filter with a low limit does cut the clipped half.
    stats.PixelFilterConfig(0, 4, 0, true);
    stats.TilePixelFilterSel(0, 1, 0, 0);
    config->DataDestinationConfig(0, 535, 0);
    ASSERT_EQ(config->SourceGo(0, 0, 255), 0);
    Wait(7);
    EXPECT_EQ(tiles[0].count[1], 0u);
    EXPECT_EQ(tiles[3].count[1], 80u * 60);
    front->Stop(0);
    Wait(3);
}

// The per-frame colour matrix carries the statistics gain on every column: the white balance's
// column still holds the luma of the conversion's weights, not that luma times the gain.
TEST_F(TileStream, TheWhiteBalanceColumnIgnoresTheGainOnTheColourMatrix) {
    CSensorInterfaceFennel sif("SIF", nullptr, 0x2'2B80'C000, 0x2'2B90'C000);
    CFEStatsDrvFennel stats("FEStats", nullptr, 0, 0);
    model->SetPicture(0, [](double, double) { return std::array<double, 3>{40.0, 80, 20}; });
    // The middle row is exactly twice 989, 2994 and 113, and the outer diagonal is 2 * 4096. The
    // expected luma is still about 68.69 and red still 40, so the factor of two must not reach the
    // sums.
    const int16_t matrix[9] = {8192, 0, 0, 1978, 5988, 226, 0, 0, 8192};  // twice unity
    stats.Config(640, 480, eFEFirstPixelType::GreenRed);
    stats.CCMCoefficientsSet(matrix);
    _TILE_Stat_Elem* tiles = nullptr;
    ASSERT_NO_FATAL_FAILURE(OneTileFrame(stats, sif, tiles));
    constexpr uint32_t kTileQuads = 80 * 60;
    constexpr double kLuma = (989 * 40 + 2994 * 80 + 113 * 20) / 4096.0;
    EXPECT_EQ(tiles[5].green[1], static_cast<uint32_t>(std::llround(kLuma * kTileQuads)));
    EXPECT_EQ(tiles[5].red[1], 40 * kTileQuads);
    front->Stop(0);
    Wait(3);
}

}  // namespace
