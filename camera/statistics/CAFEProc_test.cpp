/*
 * Checks the AFE filter at three depths. The free functions (rate limit, time code, lens inputs,
 * interrupt bits) are called directly. The filter is then run between real pipes and pools, with a
 * pipe assignment that gives it unit 1 but no drivers, so frames pass through unprocessed. Last,
 * it runs with two drivers on the ISP model, where the test reads registers and raises the
 * interrupts by hand. Filter tests follow one order: assignment in place, sensor configured where
 * it is needed, Start, frames through Frame(), Stop. The filter works asynchronously, hence the
 * short sleeps before its state is read.
 */
#include "camera/statistics/CAFEProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "camera/common/util/gravity_source.h"
#include "camera/common/util/lens_positions.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CAFEProcDrvFennel.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/isp/IspBench.h"

namespace {

using namespace afeproc;
using kfx::os::kWaitForever;

// The cases at 32812 and 32813 microseconds pin the exact switch. 32812 x 960 + 500000 = 31999520,
// which divides down to 31 periods; one microsecond more gives 32000480, which is 32. A change of
// the grid, the rounding or the threshold moves this edge.
TEST(AFEProcTiming, StreamingFramesAreKeptToAboutThirtyASecond) {
    constexpr struct {
        uint64_t frameUs, lastUs;
        bool due;
    } kCases[] = {
        {1'000'000, 0, true},           // the first since start
        {1'020'000, 1'000'000, false},  // (20000 x 960 + 500000) / 1000000 = 19
        {1'032'812, 1'000'000, false},  // 31.99 after rounding
        {1'032'813, 1'000'000, true},   // 32
        {1'034'000, 1'000'000, true},   // 33
        {900'000, 1'000'000, true},     // the time code went back: the count restarts
    };
    for (const auto& c : kCases)
        EXPECT_EQ(StreamingFrameDue(c.frameUs, c.lastUs), c.due) << c.frameUs - c.lastUs;
    // One second's worth of ticks gives exactly one second. The next case, 36 ticks at 24 MHz, is
    // 1.5 microseconds and comes out as 1, so the fraction is cut off and not rounded.
    EXPECT_EQ(TimeCodeToMicroseconds(24'000'000, 24'000'000), 1'000'000u);
    EXPECT_EQ(TimeCodeToMicroseconds(36, 24'000'000), 1u);
    // Multiplying the largest tick count by 1000000 first would overflow 64 bits. The expected
    // value therefore converts whole seconds and the remaining ticks separately; at 24 MHz the
    // remainder divided by 24 is already in microseconds.
    EXPECT_EQ(TimeCodeToMicroseconds(~0ull, 24'000'000),
              ~0ull / 24'000'000 * 1'000'000 + ~0ull % 24'000'000 / 24);
    // Without a frequency the answer is 0, not a division by zero.
    EXPECT_EQ(TimeCodeToMicroseconds(1000, 0), 0u);
}

// The lens service, the motion service and the noise model as the filter reaches them.
struct FakeLens final : CLensPositions {
    // The has flags are what the fake returns, so a test can hold a position ready and still have
    // the service report that it has none.
    bool hasXY = false, hasZ = false;
    float x = 0, y = 0;
    uint16_t z = 0;
    uint32_t mode = 0;
    uint64_t askedAt = 0;
    bool LatestLensXY(size_t, float* outX, float* outY) const override {
        *outX = x, *outY = y;
        return hasXY;
    }
    float LatestLensZ(size_t) const override { return 0; }
    bool LatestFocusPosition(size_t, uint64_t timeCode, uint16_t* position) const override {
        // The interface's method is const, so the cast is needed to record the time asked for. The
        // test compares it with the frame's timestamp to show that the focus position is looked up
        // for the frame's own time.
        const_cast<FakeLens*>(this)->askedAt = timeCode;
        *position = z;
        return hasZ;
    }
    uint32_t FocusRunMode(size_t) const override { return mode; }
};
// A constant direction that is reported as known. Before one of these exists, LensInputs has no
// gravity and leaves the distance at 0.
struct FakeGravity final : CGravitySource {
    bool LatestGravity(float* x, float* y, float* z) const override {
        *x = 1, *y = 0, *z = 0;
        return true;
    }
};

// The stabiliser's shift is taken in 1/128 pixel and saturated; the focus lens stands where the
// newest record puts it at the frame's time, else where the frame's record says; the object
// distance comes from the run mode's distance model only while gravity is known.
TEST(AFEProcLensInputs, TheLensAndGravityGiveShiftFocusAndDistance) {
    static PDAF::SensorDescr descr{};
    // One slope for each distance model slot, each half the one before, so the resulting distance
    // tells which slot a run mode picked. Both points of a model, 0 and 180, carry the same slope,
    // so the tilt has no influence on the expected numbers.
    const int16_t slopes[3] = {256, 128, 64};
    for (int slot = 0; slot < 3; slot++)
        descr.distanceModel[slot] = {2, {{0, slopes[slot], 0}, {180, slopes[slot], 0}}};
    sMetaData m{};
    m.channel = 1;
    m.timestamp = 123456;
    m.af.lensPos = 400;
    {
        // Nothing is registered yet: the shift and the distance are 0, while the focus position
        // still comes from the frame's record.
        const AFEProcLens none = LensInputs(m, descr);
        EXPECT_EQ(none.oisX, 0);
        EXPECT_EQ(none.distance, 0) << "no lens service, no gravity";
        EXPECT_EQ(none.focusPosition, 400);
    }
    // LensInputs is not handed this object, yet sees it from here on: its existence is enough to
    // make it the lens service. Its place after the first check therefore matters.
    FakeLens lens;
    lens.hasXY = true;
    lens.x = 1.5f;
    lens.y = -300.0f;
    AFEProcLens got = LensInputs(m, descr);
    // 1.5 pixels x 128 = 192. For y, -300 x 128 = -38400 lies below the 16-bit range and is held
    // at -32768 instead of wrapping to a positive shift.
    EXPECT_EQ(got.oisX, 192);
    EXPECT_EQ(got.oisY, -32768) << "saturated";
    EXPECT_EQ(got.distance, 0) << "no gravity";
    lens.hasZ = true;
    lens.z = 200;
    // The service's 200 now wins over the 400 in the frame's record.
    EXPECT_EQ(LensInputs(m, descr).focusPosition, 200);
    EXPECT_EQ(lens.askedAt, m.timestamp);

    FakeGravity gravity;
    // With the focus position at 200, slope 256 gives 16777216 / 51200 = 327, slope 128 gives 655
    // and slope 64 gives 1310, fractions dropped. So modes 0, 2 and 9 use slot 0, mode 1 slot 1,
    // modes 6 and 7 slot 2, and modes 3, 5 and 8 have no model.
    struct {
        uint32_t mode;
        int16_t distance;  // 2^24 / (slope x 200)
    } const cases[] = {{0, 327},  {2, 327}, {9, 327}, {1, 655}, {6, 1310},
                       {7, 1310}, {3, 0},   {5, 0},   {8, 0}};
    for (const auto& c : cases) {
        lens.mode = c.mode;
        EXPECT_EQ(LensInputs(m, descr).distance, c.distance) << "run mode " << c.mode;
    }
    // Channel 6 is the first one past the lens service's range. The fake still offers a shift and
    // a position, but the shift stays 0 and the focus position falls back to the record's 400.
    m.channel = 6;
    lens.mode = 0;
    got = LensInputs(m, descr);
    EXPECT_EQ(got.oisX, 0) << "cameras 0 to 5 only";
    EXPECT_EQ(got.focusPosition, 400);
}

TEST(AFEProcInterrupts, EachUnitTakesOnlyItsOwnPipeBit) {
    EXPECT_TRUE(PipeDone(1u << 9, 0));
    EXPECT_FALSE(PipeDone(1u << 10, 0));
    EXPECT_TRUE(PipeDone(1u << 10, 1));
    EXPECT_FALSE(PipeDone(1u << 9, 1));
    // Index -1 is the filter's value while no unit is bound. Even with both bits set it must match
    // neither, or a late interrupt would count for a stopped filter.
    EXPECT_FALSE(PipeDone(1u << 9 | 1u << 10, -1)) << "no unit in standby";
    EXPECT_EQ(UnitCode(0), 544u);
    EXPECT_EQ(UnitCode(1), 545u);
}

// The resource manager gives the channel AFE unit 1.
class UnitOne final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t) override { return 0; }
    // Index 1 can be told apart from a zeroed field, and it gives the unit code 545. This class
    // supplies no drivers, which is what makes the filter pass frames on unprocessed.
    uint32_t AFEProcIndexGet(uint32_t) override { return 1; }
};

// A channel's AFE filter fed as the capture filter feeds it: one frame record per message, with
// the handshake whose first semaphore the capture waits on.
template <class Base>
class AFEProcFilterOn : public Base {
protected:
    // Builds everything the filter is bound to before its Setup(). The filter is left in standby,
    // so each test can put its pipe assignment and sensor in place before it calls Start().
    void SetUp() override {
        Base::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        const size_t metaSize[] = {sizeof(sMetaData)};
        const size_t outSize[] = {kOutputBytes};
        const size_t align[] = {0};
        records = new CBufferPoolStatic("ICMeta", nullptr, 4, 1, metaSize, align, nullptr);
        outputs[0] = new CBufferPoolStatic("AFEOut", nullptr, 2, 1, outSize, align, nullptr);
        outputs[1] = new CBufferPoolStatic("AFEOther", nullptr, 2, 1, outSize, align, nullptr);
        frames = new CPipe("IC2AFEProc", nullptr, 8);
        pdaf = new CPipe("PDAF2AFEProc", nullptr, 8);
        out = new CPipe("AFEProcOut", nullptr, 8);
        filter = new CAFEProcFennel("AFEProc0", nullptr, 50, 0);
        ASSERT_EQ(filter->BindInput(CAFEProc::kInputFrames, frames), 0);
        ASSERT_EQ(filter->BindInput(CAFEProc::kInputPDAF, pdaf), 0);
        ASSERT_EQ(filter->BindOutput(0, out), 0);
        ASSERT_EQ(filter->BindBufferPool(0, outputs[0]), 0);
        ASSERT_EQ(filter->BindBufferPool(1, outputs[1]), 0);
        ASSERT_EQ(filter->Setup(), 0);
        done = CSemaphorePool::instance->ObjectAcquire();
        ASSERT_NE(done, 0);
    }
    // The filter goes first because it is bound to the pipes and pools deleted after it; the state
    // machine manager, made before the filter, goes after them all. A subclass that has already
    // deleted the filter must set the pointer to null, so that this delete does nothing.
    void TearDown() override {
        delete filter;
        for (CObject* o : {static_cast<CObject*>(frames), static_cast<CObject*>(pdaf),
                           static_cast<CObject*>(out), static_cast<CObject*>(records),
                           static_cast<CObject*>(outputs[0]), static_cast<CObject*>(outputs[1])})
            delete o;
        CSemaphorePool::instance->ObjectReturn(done);
        delete machines;
        Base::TearDown();
    }
    // The description is only a non-null address here, not real sensor data. A test whose frames
    // reach the unit takes a real one from SensorDescr::Get, as StartOnPhasePixels does.
    PDAF::Sensor PhasePixels(int32_t bin) {
        static const int descriptor = 0;
        PDAF::Sensor s{};
        s.descr = reinterpret_cast<const PDAF::SensorDescr*>(&descriptor);
        s.windowX = 8;
        s.windowY = 4;
        s.windowWidth = 4032;
        s.windowHeight = 3024;
        s.binningX = s.binningY = bin;
        return s;
    }
    // Sends one frame's record and waits for the filter to have taken it; the record as the
    // filter left it.
    sMetaData Frame(uint32_t pool, eImageCaptureType kind = eImageCaptureType::Preview,
                    void (*fill)(sMetaData&, sFrameExtraInfo&) = nullptr) {
        CBuffer* record = records->Get(0);
        EXPECT_NE(record, nullptr);
        auto* m = static_cast<sMetaData*>(record->PlaneAddress(0));
        std::memset(m, 0, sizeof(*m));
        m->afe.outputPool = pool;
        // Values the filter must overwrite. As the flags start at 1 and the code at 7, a test that
        // reads 0 and 545 afterwards knows that the filter wrote them and did not just leave a
        // cleared record alone.
        m->afe.unitCode = 7;
        m->afe.processed = m->afe.outputProduced = 1;
        sFrameExtraInfo info{};
        info.altFrame = 0;
        info.flowType = kind;
        // The filter signals this semaphore once it has dealt with the record. It stands for the
        // capture filter's wait before the frame streams.
        info.doneSignal = static_cast<uint64_t>(done);
        if (fill)
            fill(*m, info);
        kfxMsg message{};
        // The extra frame information travels behind the buffer list in the same message, so the
        // length in the header has to cover both.
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize + sizeof(info));
        message.body.list.count = 1;
        message.body.list.buffers[0] = record;
        std::memcpy(message.body.list.extra, &info, sizeof(info));
        EXPECT_EQ(frames->Post(&message, kWaitForever), 0);
        EXPECT_EQ(kfx::os::SemaphoreWait(done, 100), 0) << "the sender is let go";
        // Copied after the signal, when the filter has written its decision, and before the
        // release, after which the pool may hand the record out again. Releasing gives up the
        // test's own reference only: a frame in processing stays held by the filter.
        const sMetaData left = *m;
        record->Release();
        this->Sleep(1);
        return left;
    }

    // A window of phase pixels of the full read-out fits.
    static constexpr size_t kOutputBytes = 256 * 1024;

    CFSM* machines = nullptr;
    CBufferPoolStatic* records = nullptr;
    CBufferPoolStatic* outputs[2] = {};
    CPipe* frames = nullptr;
    CPipe* pdaf = nullptr;
    CPipe* out = nullptr;
    CAFEProcFennel* filter = nullptr;
    kfx::os::SemaphoreId done = 0;
};
using AFEProcFilter = AFEProcFilterOn<kfx::testing::FrameworkTest>;

// The index is an argument, so this needs neither a start nor a bound unit.
TEST_F(AFEProcFilter, TheGenerationNamesEachUnitsInterruptsAndOutputDma) {
    constexpr struct {
        int32_t index;
        uint32_t pipe, proc, dma;
    } kUnits[] = {{0, 59, 60, 43}, {1, 61, 62, 44}};
    for (const auto& u : kUnits) {
        EXPECT_EQ(filter->AfePipeIrqSourceGet(u.index), u.pipe);
        EXPECT_EQ(filter->AfeProcIrqSourceGet(u.index), u.proc);
        EXPECT_EQ(filter->AfeOutputDmaIdGet(u.index), u.dma);
    }
}

TEST_F(AFEProcFilter, TheStartBindsTheChannelsUnitAndTheStopReleasesIt) {
    UnitOne pipes;
    EXPECT_EQ(filter->AFEIndex(), -1);
    ASSERT_EQ(filter->Start(), 0);
    Sleep(1);
    EXPECT_EQ(filter->State(), CAFEProc::kStateReady);
    EXPECT_EQ(filter->AFEIndex(), 1);

    // The record reaches the filter as plain data on input 1, not as a buffer, and is kept whole.
    // Fields from its middle and its end are checked, so a short or shifted copy would show.
    sPDAFFrameRecord r{};
    r.word0 = 0x1234;
    r.half = 77;
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgData, 0, sizeof(r));
    std::memcpy(message.body.data, &r, sizeof(r));
    ASSERT_EQ(pdaf->Post(&message, kWaitForever), 0);
    Sleep(1);
    EXPECT_EQ(filter->PDAFFrameRecord().word0, 0x1234u);
    EXPECT_EQ(filter->PDAFFrameRecord().half, 77);

    ASSERT_EQ(filter->Stop(), 0);
    Sleep(1);
    EXPECT_EQ(filter->State(), CAFEProc::kStateStandby);
    EXPECT_EQ(filter->AFEIndex(), -1);
    EXPECT_EQ(filter->PDAFFrameRecord().word0, 0u) << "standby forgets the last record";
}

TEST_F(AFEProcFilter, TheStartMakesTheModulesCrosstalkTables) {
    UnitOne pipes;
    auto unit = std::make_unique<PDAF::SensorUnit>();
    std::memset(unit.get(), 0, sizeof *unit);
    // The first and the last entry are set. Indices 3, 3 land in table 3 x 4 + 3 = 15 and indices
    // 8, 8 in entry 8 x 9 + 8 = 80, so the two checks cover both ends of the 16 tables of 81
    // entries.
    unit->xtalk[0][0][0][0] = 0x12;
    unit->xtalk[3][3][8][8] = 0x7F;
    PDAF::Sensor s = PhasePixels(1);
    s.unit = unit.get();
    // The sensor has to be known before Start(), because the tables are made during the start from
    // the unit it points to.
    ASSERT_EQ(filter->ConfigSensorSet(s), 0);
    ASSERT_EQ(filter->Start(), 0);
    Sleep(1);
    const sFPXParameterBlock& fpx = filter->FPXTables();
    EXPECT_EQ(fpx.tables[0][0], 0x121212u);  // the value in each of the three low bytes
    EXPECT_EQ(fpx.tables[15][80], 0x7F7F7Fu);
    EXPECT_EQ(fpx.tables[0][1], 0u);
    ASSERT_EQ(filter->Stop(), 0);
    Sleep(1);
}

TEST_F(AFEProcFilter, TheSensorCommandIsKeptAndOtherCommandsRefused) {
    ASSERT_EQ(filter->ConfigSensorSet(PhasePixels(2)), 0);
    EXPECT_EQ(filter->SensorDescription().windowWidth, 4032);
    EXPECT_EQ(filter->SensorDescription().binningX, 2);
    sCIOObjectCmd frame{};
    frame.header = filter->NextHeader(8);
    frame.id = 5;
    // The return value of 0 only says that the command was delivered and answered; the refusal is
    // in the status.
    EXPECT_EQ(filter->Cmd(&frame, kWaitForever), 0);
    EXPECT_EQ(frame.status, -1);
}

// Without the channel's AFE drivers no frame reaches the unit: each one, whatever the decision,
// comes back at once unprocessed, with the unit's code, and no output buffer is taken.
TEST_F(AFEProcFilter, ARunningFilterLetsEveryFrameGoAtOnceWithTheUnitsCode) {
    UnitOne pipes;
    ASSERT_EQ(filter->ConfigSensorSet(PhasePixels(1)), 0);
    ASSERT_EQ(filter->Start(), 0);
    Sleep(1);
    for (const auto& [pool, kind] : {std::pair{kStreamingPool, eImageCaptureType::Preview},
                                     std::pair{kStreamingPool, eImageCaptureType::Still},
                                     std::pair{kOtherPool, eImageCaptureType::Regenerated}}) {
        const sMetaData m = Frame(pool, kind);
        EXPECT_EQ(m.afe.processed, 0);
        EXPECT_EQ(m.afe.outputProduced, 0);
        EXPECT_EQ(m.afe.unitCode, 545u);
        // The third case sends pool 1, so the 0 shows that the field is rewritten for a frame that
        // goes unprocessed.
        EXPECT_EQ(m.afe.outputPool, 0u) << "no output buffer kept";
        EXPECT_EQ(m.afe.phasePixelRef, 0u) << "no phase pixels in memory";
        EXPECT_EQ(filter->State(), CAFEProc::kStateReady);
    }
    // Full pools show that no reference was left behind: all four records are back and neither
    // output pool has lent a buffer.
    EXPECT_EQ(records->BufferInPoolGet(), 4u);
    EXPECT_EQ(outputs[0]->BufferInPoolGet(), 2u);
    EXPECT_EQ(outputs[1]->BufferInPoolGet(), 2u);
    EXPECT_EQ(out->Posted(), 0u);
    ASSERT_EQ(filter->Stop(), 0);
}

// The channel's two AFE drivers on the ISP model: unit 1, its own register bank first.
class UnitOneDrivers final : public CFEPipeAssignment {
public:
    uint32_t GetFEPIndex(uint32_t) override { return 0; }
    uint32_t AFEProcIndexGet(uint32_t) override { return 1; }
    // Unlike UnitOne, this assignment hands out drivers, so frames do reach the unit. The drivers
    // are its members and live only as long as it does; the filter keeps pointers to them and must
    // be deleted first.
    void AFEProcDrvGet(uint32_t, CAFEProcDrvFennel* drivers[2]) override {
        drivers[0] = &own;
        drivers[1] = &other;
    }
    CAFEProcDrvFennel own{"AFEProc1", nullptr, 1, kRegisterBank0};
    CAFEProcDrvFennel other{"AFEProc1B", nullptr, 1, kRegisterBank1};
};

class AFEProcOnTheUnit : public AFEProcFilterOn<isp::testing::IspBench> {
protected:
    void SetUp() override {
        AFEProcFilterOn::SetUp();
        config = CConfigDrv::Instance(nullptr);
        pipes = std::make_unique<UnitOneDrivers>();
    }
    void TearDown() override {
        delete filter;  // before its drivers
        // The base's TearDown() deletes the filter too; null makes that a no-op.
        filter = nullptr;
        pipes.reset();
        delete config;
        AFEProcFilterOn::TearDown();
    }
    uint32_t Reg(unsigned bank, uint32_t offset) { return isp->bank(bank).Get(offset); }
    // Starts the filter on an unbinned phase-pixel sensor; the sensor.
    PDAF::Sensor StartOnPhasePixels() {
        const PDAF::SensorDescr* descr = PDAF::SensorDescr::Get(PDAF::SENSORID_QZ_IMX343_1X1HVC);
        EXPECT_NE(descr, nullptr);
        PDAF::Sensor s{};
        s.descr = descr;
        s.windowWidth = descr->sizeX;
        s.windowHeight = descr->sizeY;
        s.binningX = s.binningY = 1;
        EXPECT_EQ(filter->ConfigSensorSet(s), 0);
        EXPECT_EQ(filter->Start(), 0);
        return s;
    }
    std::unique_ptr<UnitOneDrivers> pipes;
    CConfigDrv* config = nullptr;
};

constexpr uint32_t kUnit1 = 0x38000;
constexpr uint32_t kDma1 = 0x90F20;

// An unbinned frame of a phase-pixel sensor: the unit reads the whole read-out, extracts the
// phase pixels into the pool's buffer, and once it has raised both its interrupts the frame
// goes and the buffer is posted with the frame's record behind it.
TEST_F(AFEProcOnTheUnit, AFrameOfPhasePixelsIsExtractedIntoTheOutputAndPosted) {
    const kfx::os::SemaphoreId reader = CSemaphorePool::instance->ObjectAcquire();
    CObject phaseDetection("PDAF", nullptr);
    out->AttachFilter(&phaseDetection);
    out->AttachSemaphore(reader);
    const PDAF::SensorDescr* descr = PDAF::SensorDescr::Get(PDAF::SENSORID_QZ_IMX343_1X1HVC);
    ASSERT_NE(descr, nullptr);
    PDAF::Sensor s{};
    s.descr = descr;
    s.windowWidth = descr->sizeX;
    s.windowHeight = descr->sizeY;
    s.binningX = s.binningY = 1;
    ASSERT_EQ(filter->ConfigSensorSet(s), 0);
    ASSERT_EQ(filter->Start(), 0);
    // Phase detection's window for the frame: a region in the middle.
    sPDAFFrameRecord window{};
    // The record's 8 bytes carry the window's x and y, word0 its width and word1 its height. Half
    // of 1000 x 800 is taken off the sensor's centre, so the window sits in the middle.
    const int32_t origin[2] = {s.windowWidth / 2 - 500, s.windowHeight / 2 - 400};
    std::memcpy(window.bytes, origin, sizeof origin);
    window.word0 = 1000;
    window.word1 = 800;
    kfxMsg record{};
    record.header = KfxHeaderWord(kKfxMsgData, 0, sizeof(window));
    std::memcpy(record.body.data, &window, sizeof(window));
    ASSERT_EQ(pdaf->Post(&record, kWaitForever), 0);
    Sleep(1);
    // Frame() takes a plain function pointer, and only a lambda without captures converts to one.
    // The sizes are therefore static, which the lambda can use without capturing them.
    static int32_t width, height;
    width = s.windowWidth;
    height = s.windowHeight;
    const sMetaData m =
        Frame(kStreamingPool, eImageCaptureType::Preview, [](sMetaData& r, sFrameExtraInfo& x) {
            x.srcWidth = static_cast<uint16_t>(width);
            x.srcHeight = static_cast<uint16_t>(height);
            r.ispCrop = {0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
            r.sensorBlackLevel = 1024;
            r.ae.sensorDigitalGain = 256;
        });
    EXPECT_EQ(m.afe.processed, 1);
    ASSERT_EQ(m.afe.outputProduced, 1);
    EXPECT_EQ(m.afe.unitCode, 545u);
    EXPECT_EQ(m.afe.modeWord & 3, 3u) << "both directions extracted";
    EXPECT_GT(m.afe.window.width, 0u);
    EXPECT_LE(m.afe.window.x + static_cast<int32_t>(m.afe.window.width), s.windowWidth);
    EXPECT_GT(m.afe.dmaWindow.width, 0u) << "the full window";
    // Phase detection measures within the frame's crop, on the sensor.
    const sBTRect& visible = m.pdafDma.visibleRect[0];
    // The crop starts at 0, 0 and spans the whole read-out, so the visible rectangle must equal
    // the sensor's window.
    EXPECT_EQ(visible.x, s.windowX);
    EXPECT_EQ(visible.y, s.windowY);
    EXPECT_EQ(visible.width, static_cast<uint32_t>(s.windowWidth));
    EXPECT_EQ(visible.height, static_cast<uint32_t>(s.windowHeight));
    EXPECT_EQ(Reg(0, kUnit1 + 0x04),
              static_cast<uint32_t>(s.windowWidth) | static_cast<uint32_t>(s.windowHeight) << 16);
    EXPECT_EQ(Reg(0, kDma1) & 1, 1u);
    // The register counts 4-byte words. The byte count is kept to compare with the payload of the
    // posted plane further down.
    const uint32_t bytes = Reg(0, kDma1 + 0x14) * 4;
    EXPECT_GT(bytes, 0u);
    EXPECT_LE(bytes, kOutputBytes);
    // The frame says where its phase pixels went, and which regions they hold.
    EXPECT_NE(m.afe.phasePixelRef, 0u);
    // The register holds the low half of the address as a multiple of 64, so the low six bits of
    // the frame's reference are masked before comparing.
    EXPECT_EQ(Reg(0, kDma1 + 0x10), static_cast<uint32_t>(m.afe.phasePixelRef) & ~63u);
    EXPECT_GT(m.afe.dma.regions[0].countX, 0);
    EXPECT_GT(m.afe.dma.regions[0].countY, 0);
    // Frame() has already returned, so the sender was let go as soon as the unit was set up. The
    // filter itself stays busy and keeps the record and one output buffer until both interrupts
    // have come.
    EXPECT_EQ(filter->State(), CAFEProc::kStateBusy) << "it waits for the unit";
    EXPECT_EQ(outputs[0]->BufferInPoolGet(), 1u);

    isp->RaiseStatus(0x6FC, 1);        // the extraction's DMA is done
    isp->RaiseStatus(0x6C, 1u << 10);  // the unit's frame is done
    Sleep(2);
    EXPECT_EQ(filter->State(), CAFEProc::kStateReady);
    ASSERT_EQ(out->Posted(), 1u);
    kfxMsg posted{};
    ASSERT_EQ(out->Pend(&posted, 0), 0);
    ASSERT_EQ(posted.body.list.count, 2u);
    // Phase detection takes the frame's record first and the plane second.
    CBuffer* plane = posted.body.list.buffers[1];
    EXPECT_EQ(posted.body.list.buffers[0]->Pool(), records);
    EXPECT_EQ(plane->Pool(), outputs[0]);
    EXPECT_EQ(plane->Payload(0), bytes);
    // The reader of the pipe owns the references in the message. Only when it releases them does
    // the plane return to its pool, which the next check counts.
    for (size_t i = 0; i < 2; i++)
        posted.body.list.buffers[i]->Release();
    EXPECT_EQ(outputs[0]->BufferInPoolGet(), 2u);
    ASSERT_EQ(filter->Stop(), 0);
    Sleep(1);
    CSemaphorePool::instance->ObjectReturn(reader);
}

// The frame's colour order reaches the unit, and a frame that arrives while the unit is busy
// and is not to be processed goes back at once: its sender is let go and its record returns.
TEST_F(AFEProcOnTheUnit, TheUnitReadsInTheFramesColourOrderAndAFrameLeftBehindLetsItsSenderGo) {
    const PDAF::Sensor s = StartOnPhasePixels();
    static int32_t width, height;
    width = s.windowWidth;
    height = s.windowHeight;
    const sMetaData m =
        Frame(kStreamingPool, eImageCaptureType::Preview, [](sMetaData& r, sFrameExtraInfo& x) {
            x.srcWidth = static_cast<uint16_t>(width);
            x.srcHeight = static_cast<uint16_t>(height);
            r.ispCrop = {0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
            // The colour order is checked twice below: in the image the filter prepared and in the
            // unit's register, so an image that is built correctly but never written would be
            // caught.
            r.rawFormat.firstPixel = eFEFirstPixelType::BlueGreen;
        });
    ASSERT_EQ(m.afe.processed, 1);
    EXPECT_EQ(filter->RegisterImage().header[0] & 3, 2u);
    EXPECT_EQ(Reg(0, kUnit1) & 3, 2u);
    ASSERT_EQ(filter->State(), CAFEProc::kStateBusy);

    // A still never goes to the streaming pool: it is not processed behind the first frame.
    const sMetaData behind = Frame(kStreamingPool, eImageCaptureType::Still);
    EXPECT_EQ(behind.afe.processed, 0);
    EXPECT_EQ(filter->State(), CAFEProc::kStateBusy);
    EXPECT_EQ(records->BufferInPoolGet(), 3u) << "only the first frame's record is held";

    isp->RaiseStatus(0x6FC, 1);
    isp->RaiseStatus(0x6C, 1u << 10);
    Sleep(2);
    EXPECT_EQ(filter->State(), CAFEProc::kStateReady);
    kfxMsg posted{};
    // No reader is attached to the pipe in this test, and whether anything was posted is not
    // asserted. Whatever is there is drained and released, so that the count of four proves that
    // the filter itself holds no record.
    while (out->Pend(&posted, 0) == 0)
        for (size_t i = 0; i < posted.body.list.count; i++)
            posted.body.list.buffers[i]->Release();
    EXPECT_EQ(records->BufferInPoolGet(), 4u);
    ASSERT_EQ(filter->Stop(), 0);
    Sleep(1);
}

}  // namespace
