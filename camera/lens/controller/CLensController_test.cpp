// The lens controller as its callers see it: posted commands and their status, the channels'
// drivers, the tick and frame interrupts, and the capture filter's frames.

#include "camera/lens/controller/CLensController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/sExtBaseCalData.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/bases/CAutoFocusDevice/idle_stabiliser_test.h"
#include "camera/bases/CImageSensor/CImageSensorDummy.h"
#include "camera/common/util/chip_id.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "camera/lens/control/CLensCtrlAfDrv.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// A focus actuator that records what reaches it and whom it reports to.
class Focus final : public CAutoFocusDevice {
public:
    explicit Focus(bool gcol = false) : CAutoFocusDevice("Focus", nullptr, nullptr, 0x1'0042) {
        m_gcolAvailable = gcol;
    }
    int MoveToPosition(uint16_t position) override {
        moves.push_back(position);
        if (onMove)
            onMove(position);
        return 0;
    }
    void LensCtrlDrvSet(CLensCtrlDrv* drv) override {
        CAutoFocusDevice::LensCtrlDrvSet(drv);
        owner = drv;
    }
    int EnableAFRingingControlSet(uint8_t on) override {
        ringing = on;
        return 0;
    }
    int Start() override {
        starts++;
        return 0;
    }
    void APSCalibrationDataSet(const sApsCalData*) override { apsCalibrations++; }
    int UpdateZGravity(float g, bool apply) override {
        gravity.push_back({g, apply});
        return CAutoFocusDevice::UpdateZGravity(g, apply);
    }
    std::vector<uint16_t> moves;
    // Runs on the controller's task as each move reaches the actuator.
    std::function<void(uint16_t)> onMove;
    std::vector<std::pair<float, bool>> gravity;
    CLensCtrlDrv* owner = nullptr;
    int apsCalibrations = 0;
    uint8_t ringing = 0;
    int starts = 0;
};

// A module's sensor with or without an extrinsic calibration of its own.
class Module final : public CImageSensorWithoutHardware {
public:
    Module(const char* name, uint32_t version)
        : CImageSensorWithoutHardware(name, nullptr, kConfigs, false) {
        extrinsic.version = version;
    }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }
    int ExtBaseCalDataGet(sExtBaseCalData* out) override {
        *out = extrinsic;
        return extrinsic.version != 0 ? 0 : 1;
    }
    int ExtBaseCalDataSet(sExtBaseCalData* in) override {
        extrinsic = *in;
        return 0;
    }
    int ApsCalDataGet(sApsCalData*) override { return 0; }
    void DacFitSet(float slope, float sag, float intercept) { m_dacFit = {slope, sag, intercept}; }
    sExtBaseCalData extrinsic{};

private:
    static constexpr sCImageSensorConfig kConfigs[kConfigCount] = {};
};

// A focus actuator whose optics put every object at one height, in a closed-loop and a
// gravity-compensated range of 0 to 2550 (so that a logical position is a tenth of the height).
class Optics final : public CAutoFocusDevice {
public:
    explicit Optics(int32_t height) : CAutoFocusDevice("Optics", nullptr, nullptr, 0x1'0044) {
        m_closedLoopRange = m_gcolRange = {2550, 0};
        m_height = height;
    }
    int MoveToPosition(uint16_t) override { return 0; }
    int APSGetPositionFromObjectDistance(int) override { return m_height; }

private:
    int32_t m_height;
};

// A focus actuator that keeps its position calibration and records the APS delta term C0 of
// each calibration it is given.
class Calibrated final : public CAutoFocusDevice {
public:
    explicit Calibrated(float c0) : CAutoFocusDevice("Calibrated", nullptr, nullptr, 0x1'0045) {
        m_cal.cameraModule = 1;
        m_cal.APS_Delta_C0 = c0;
    }
    int MoveToPosition(uint16_t) override { return 0; }
    void APSCalibrationDataSet(const sApsCalData* data) override {
        m_cal = *data;
        c0Given.push_back(data->APS_Delta_C0);
    }
    void APSCalibrationDataGet(sApsCalData* data) override { *data = m_cal; }
    float C0() const { return m_cal.APS_Delta_C0; }
    std::vector<float> c0Given;

private:
    sApsCalData m_cal{};
};

// The ISP's chip-ID register of one generation; every other register reads 0.
struct sChipRegisters : kfx::testing::RegisterSpace {
    explicit sChipRegisters(uint32_t chip) : word((chip - 1) << 16) {}
    uint32_t Read(uint64_t address) override { return address == 0x22B800000 ? word : 0; }
    void Write(uint64_t, uint32_t) override {}
    uint32_t word;
};

class LensController : public kfx::testing::FrameworkTest {
protected:
    void SetUp() override {
        FrameworkTest::SetUp();
        af = new Focus;
        second = new Focus;
        gcol = new Focus(/*gcol=*/true);
        lc = new CLensControllerFennel("FlowFennelLensController", nullptr, 50, 96, 4);
        capture = new CPipe("IC2LC", nullptr, 8);
        ASSERT_EQ(lc->BindInput(0, 0, CLensController::kInputCapture, capture), 0);
        ASSERT_EQ(lc->Setup(), 0);
        ASSERT_EQ(lc->Start(), 0);
        const size_t sizes[] = {sizeof(sMetaData)}, align[] = {0};
        records = new CBufferPoolStatic("ICMeta", nullptr, 2, 1, sizes, align, nullptr);
    }
    void TearDown() override {
        delete lc;
        delete af;
        delete second;
        delete gcol;
        delete capture;
        delete records;
        owned.clear();
        FrameworkTest::TearDown();
    }
    // What the task has done with the signals so far.
    void Settle() { Sleep(1); }
    // Actuators that a test adds; they go after the controller.
    std::vector<std::unique_ptr<CAutoFocusDevice>> owned;
    template <class T, class... A>
    T& Own(A&&... args) {
        owned.push_back(std::make_unique<T>(std::forward<A>(args)...));
        return static_cast<T&>(*owned.back());
    }

    // The capture filter owns the actuators; they outlive the controller.
    Focus* af = nullptr;
    Focus* second = nullptr;
    Focus* gcol = nullptr;
    CLensControllerFennel* lc = nullptr;
    CPipe* capture = nullptr;
    CBufferPoolStatic* records = nullptr;
};

TEST_F(LensController, AHostMoveReachesTheChannelsActuator) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    ASSERT_NE(lc->Driver(0), nullptr);
    EXPECT_EQ(af->owner, lc->Driver(0));
    EXPECT_STREQ(lc->Driver(0)->Name(), "LensDrv0");
    ASSERT_EQ(lc->ChannelStart(0), 0);
    EXPECT_EQ(af->starts, 1);
    EXPECT_EQ(lc->StartedChannels(), 1);
    EXPECT_EQ(lc->MoveToPosition(0, 128), 0);
    EXPECT_EQ(lc->MoveToPosition(0, 250), 0) << "the channel's frame may be posted again";
    Settle();
    EXPECT_EQ(af->moves, (std::vector<uint16_t>{128, 250}));
    EXPECT_FALSE(lc->MoveOwed(0)) << "both moves carried out";
    // A move sent as a plain command by id waits for the task and leaves nothing owed.
    const sLCCmdMoveToPosition move{90, 0, 0};
    EXPECT_EQ(lc->Post(kLcCmdMoveToPosition, 0, &move, sizeof(move), nullptr, 0), 0);
    EXPECT_EQ(af->moves.back(), 90);
    EXPECT_FALSE(lc->MoveOwed(0));
    EXPECT_EQ(lc->EnableAFRingingControlSet(0, 1), 0);
    EXPECT_EQ(af->ringing, 1);
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(lc->StartedChannels(), 0);
}

// A plain move by id, taken while a posted move waits behind it, is not the posted one: the posted
// move stays owed until the task has carried it out, so its poster does not read the actuator
// early. The task is held in a first posted move while the two are queued.
TEST_F(LensController, APlainMoveTakenAheadOfAPostedOneLeavesThePostedOneOwed) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    std::atomic<bool> held{false}, release{false};
    std::atomic<bool> owedAtItsMove{false};
    af->onMove = [&](uint16_t position) {
        if (position == 50) {
            held = true;
            while (!release)
                Sleep(1);
        } else if (position == 128) {
            owedAtItsMove = lc->MoveOwed(0);
        }
    };
    ASSERT_EQ(lc->MoveToPosition(0, 50), 0);
    while (!held)
        Sleep(1);
    sCIOObjectCmd plain{};
    plain.id = kLcCmdMoveToPosition;
    const sLcCmdHeader header{0, 0};
    const sLCCmdMoveToPosition move{90, 0, 0};
    std::memcpy(plain.params, &header, sizeof(header));
    std::memcpy(plain.params + sizeof(header), &move, sizeof(move));
    plain.header = lc->NextHeader(sizeof(header) + sizeof(move));
    ASSERT_EQ(lc->Cmd(&plain, 0), 0);
    ASSERT_EQ(lc->MoveToPosition(0, 128), 0);
    release = true;
    for (int i = 0; i < 100 && af->moves.size() < 3; i++)
        Settle();
    EXPECT_EQ(af->moves, (std::vector<uint16_t>{50, 90, 128}));
    EXPECT_TRUE(owedAtItsMove) << "the plain move was counted as the posted one";
    EXPECT_FALSE(lc->MoveOwed(0)) << "the posted moves, once carried out, are no longer owed";
    af->onMove = nullptr;
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
}

// The poster hears the handler's status: a refused command does not read as done.
TEST_F(LensController, TheHandlersStatusReachesThePoster) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(1, af, nullptr, nullptr, nullptr), 0);
    constexpr struct {
        uint32_t id;
        uint64_t channel;
        int status;
    } kCases[] = {
        {6, 1, -1},                // no handler
        {58, 1, -1}, {72, 1, -1},  // beyond the table
        {4, 1, 0},                 // accepted, nothing done
        {57, 1, 0},  {39, 1, -1},  // the field calibration: not served yet
        {23, 1, 0},  {23, 2, 0},   // a channel without a driver accepts it as doing nothing
        {26, 1, -1},               // a position without its word
        {62, 6, -1},               // a channel beyond the tables
    };
    for (const auto& c : kCases) {
        uint8_t args[16] = {};
        const size_t bytes = c.id == 26 ? 2 : sizeof(args);
        EXPECT_EQ(lc->Post(c.id, c.channel, args, bytes, nullptr, 0), c.status) << c.id;
    }
    int32_t t = 0;
    EXPECT_EQ(lc->LensTemperatureGet(1, &t), 0);
    EXPECT_EQ(t, 2500);
    uint8_t ringing = 0xFF;
    EXPECT_EQ(lc->EnableAFRingingControlGet(2, &ringing), 0) << "no driver: nothing, status 0";
}

// The position loop's rows reach the channel's driver and bring its answers back.
TEST_F(LensController, ThePositionLoopsCommandsReachTheDriver) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    const uint32_t mode = kApsModeGcol;
    EXPECT_EQ(lc->Post(kLcCmdApsRunModeSet, 0, &mode, sizeof(mode), nullptr, 0), 0);
    for (const uint32_t id : {kLcCmdApsRunModeGet, kLcCmdApsRunModeInUseGet}) {
        uint32_t got = 0;
        EXPECT_EQ(lc->Post(id, 0, nullptr, 0, &got, sizeof(got)), 0);
        EXPECT_EQ(got, mode) << id;
    }
    const int32_t far = 300000;
    EXPECT_EQ(lc->Post(kLcCmdApsPositionSet, 0, &far, sizeof(far), nullptr, 0), 0);
    EXPECT_EQ(lc->Driver(0)->ApsTarget(), 256000) << "held to 1000 um";
    const int32_t distance = 100;  // under one unit in 8.8: no position
    EXPECT_EQ(lc->Post(kLcCmdApsDistanceSet, 0, &distance, sizeof(distance), nullptr, 0), 0)
        << "the focus actuator has neither closed nor gravity-compensated loop";
}

// The stabiliser's rows and properties reach the channel's driver on the controller's task: the
// run mode and its query, a host position with its manual-control bit, the capture's mode switch
// (1 and 8 only), and the controller choice that streaming refuses.
TEST_F(LensController, TheStabilisersCommandsReachTheDriver) {
    IdleStabiliser ois;
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, &ois, &ois, nullptr, nullptr), 0);
    CLensCtrlDrv* drv = lc->Driver(0);
    ASSERT_NE(drv, nullptr);
    const uint32_t mode = kOisModeOn;
    EXPECT_EQ(lc->Post(kLcCmdOisRunModeSet, 0, &mode, sizeof(mode), nullptr, 0), 0);
    uint32_t got = 0;
    EXPECT_EQ(lc->Post(kLcCmdOisRunModeGet, 0, nullptr, 0, &got, sizeof(got)), 0);
    EXPECT_EQ(got, kOisModeOn);
    const int32_t position[2] = {30000, -100};
    EXPECT_EQ(lc->Post(kLcCmdOisPositionSet, 0, position, sizeof(position), nullptr, 0), 0);
    EXPECT_EQ(drv->OisTarget()[0], 25600) << "held to the stops";
    EXPECT_EQ(drv->OisHostStatus(), CLensCtrlDrv::kOisStatusManual);
    EXPECT_EQ(lc->PropertyWrite(0, CLensCtrlDrv::kPropertyOisModeSwitch, 5), 0);
    EXPECT_EQ(drv->OisModeGet(), kOisModeOn) << "only 1 and 8 enter the switch";
    EXPECT_EQ(lc->PropertyWrite(0, CLensCtrlDrv::kPropertyOisModeSwitch, 8), 0);
    EXPECT_EQ(drv->OisModeGet(), kOisModeDegraded);
    EXPECT_EQ(lc->PropertyWrite(0, kLcPropertyOisController, 12), 0);
    EXPECT_EQ(drv->OisModel()->SelectedControllerVer(), 12u);
    sLCCmdOisEndstopGet stops{};
    EXPECT_EQ(lc->Post(kLcCmdOisEndstopGet, 0, nullptr, 0, &stops, sizeof(stops)), 0);
    EXPECT_EQ(stops.xPositive, 25600);
    EXPECT_EQ(stops.yNegative, -25600);
    lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr);
}

// A channel set up twice keeps only its second driver; the first is freed (the fixture's heap
// check fails on a leak).
TEST_F(LensController, ASecondSetUpReplacesAndFreesTheDriver) {
    Focus* first = af;
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, first, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, second, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(first->owner, nullptr) << "the first driver let its actuator go";
    EXPECT_EQ(lc->Driver(0)->AfDevice(), second);
    EXPECT_NE(lc->SetupLensDeviceByChannel(0, nullptr, nullptr, nullptr, nullptr), 0)
        << "a channel without a focus actuator gets no driver";
}

// Every module gets the focus movement driver, the focus filter's road to the lens: one moved by
// its logical code, a focus and stabiliser chip, a gravity-compensated loop. Each channel stops
// after a prepare-to-stop, whose park ends, and starts again, its stop answered once.
TEST_F(LensController, EveryFocusActuatorGetsTheFocusMovementDriver) {
    IdleStabiliser ois;
    const struct {
        const char* why;
        CAutoFocusDevice* focus;
        COisDevice* stabiliser;
    } cases[] = {
        {"a voice coil moved by its code", af, nullptr},
        {"a focus and stabiliser chip", &ois, &ois},
        {"a gravity-compensated loop", gcol, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(lc->SetupLensDeviceByChannel(0, c.focus, c.stabiliser, nullptr, nullptr), 0);
        ASSERT_NE(lc->FocusMovementDriver(0), nullptr);
        for (int cycle = 0; cycle < 2; cycle++) {
            ASSERT_EQ(lc->ChannelStart(0), 0);
            Settle();
            ASSERT_EQ(lc->ChannelPrepareToStop(0), 0);
            Settle();
            EXPECT_EQ(lc->FocusMovementDriver(0)->State(), CLensCtrlAfDrv::kIdle)
                << "the park ends";
            ASSERT_EQ(lc->ChannelStop(0, 1000), 0);
            EXPECT_FALSE(lc->IsChannelStarted(0));
        }
    }
}

// The focus movement driver's switches and gravity override reach it through the controller;
// a channel without that driver ignores them.
TEST_F(LensController, TheFocusMovementDriversSwitchesAndGravityOverride) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    CLensCtrlAfDrv* mover = lc->FocusMovementDriver(0);
    ASSERT_NE(mover, nullptr);
    EXPECT_EQ(lc->PropertyWrite(0, kLcPropertyAfEarlyCompletion, 0), 0);
    EXPECT_FALSE(mover->EarlyCompletion());
    EXPECT_EQ(lc->PropertyWrite(0, kLcPropertyAfFractionalSteps, 0), 0);
    EXPECT_FALSE(mover->FractionalStepsEnabled());
    EXPECT_EQ(lc->PropertyWrite(0, kLcPropertyAfReportOlPosition, 7), 0);
    EXPECT_TRUE(mover->ReportOLPosition());
    uint32_t value = 9;
    EXPECT_EQ(lc->PropertyRead(0, kLcPropertyAfFractionalSteps, &value), 0);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(lc->PropertyRead(0, kLcPropertyAfReportOlPosition, &value), 0);
    EXPECT_EQ(value, 1u);

    EXPECT_EQ(lc->FocusGravityZOverride(0, true, 128), 0);
    ASSERT_EQ(af->gravity.size(), 1u);
    EXPECT_EQ(af->gravity[0], std::make_pair(128.0f, true)) << "applied while the lens is idle";
    EXPECT_NE(lc->FocusGravityZOverride(0, true, 300), 0) << "beyond 1 g the actuator refuses";
    EXPECT_EQ(af->gravity.size(), 1u);

    // A capture filter that moves the lens with its own state machine leaves the channel without
    // the driver.
    int captureMachine = 0;
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, &captureMachine), 0);
    ASSERT_EQ(lc->FocusMovementDriver(0), nullptr);
    value = 9;
    EXPECT_EQ(lc->PropertyRead(0, kLcPropertyAfFractionalSteps, &value), 0);
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(lc->FocusGravityZOverride(0, true, 128), 0);
    lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr);
}

TEST_F(LensController, TicksAndFrameEventsServeOnlyStartedChannels) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(1, gcol, nullptr, nullptr, nullptr), 0);
    kfx::os::SemaphoreSignal(lc->TickSignal());
    Settle();
    EXPECT_EQ(lc->TickCount(), 0u) << "no channel started: the tick is dropped";
    ASSERT_EQ(lc->ChannelStart(1), 0);
    for (int k = 0; k < 3; k++) {
        CLensControllerDogwood::TimerTick(k, lc);
        Settle();
    }
    EXPECT_EQ(lc->TickCount(), 3u);

    // Source 3 is channel 1's sensor interface; row valid is handled before frame valid.
    CLensControllerDogwood::FrameInterrupt(lc, 0x4 | 0x8, static_cast<eQispInterruptSource>(3));
    EXPECT_EQ(lc->RowValidCount(1), 1u);
    EXPECT_TRUE(lc->Blanking(1));
    CLensControllerDogwood::FrameInterrupt(lc, 0x4, static_cast<eQispInterruptSource>(3));
    EXPECT_FALSE(lc->Blanking(1));
    EXPECT_EQ(lc->RowValidCount(1), 2u);
    CLensControllerDogwood::FrameInterrupt(lc, 0x4, static_cast<eQispInterruptSource>(9));
    EXPECT_EQ(lc->RowValidCount(0), 1u) << "a source of no channel counts as channel 0";
    Settle();
    ASSERT_EQ(lc->ChannelStop(1, kWaitForever), 0);
}

TEST_F(LensController, MotionBytesAndDynamicVoltageSettings) {
    EXPECT_EQ(lc->ApsMotionProcessStart(2, true), 0);
    EXPECT_EQ(lc->OisMotionProcessStart(3, true), 0);
    EXPECT_TRUE(lc->ApsMotionProcessing(2));
    EXPECT_FALSE(lc->OisMotionProcessing(2));
    EXPECT_TRUE(lc->OisMotionProcessing(3));
    EXPECT_FALSE(lc->DynamicVoltageEnabled()) << "the build machine's platform is in no table";
    EXPECT_EQ(lc->DynamicVoltageEnable(true), 0);
    EXPECT_TRUE(lc->DynamicVoltageEnabled());
    EXPECT_EQ(lc->DynamicVoltageMarginSet(-128), 0);
    EXPECT_FLOAT_EQ(lc->DynamicVoltageMargin(), -0.5f);
    EXPECT_EQ(lc->SpecialFn(0, 0, 0, 1), 0u);
    EXPECT_EQ(lc->SpecialFn(0, 0, 1, 1), 0u);
}

TEST_F(LensController, TheWideModuleTakesTheTeleModulesExtrinsicCalibration) {
    auto* wide = new Module("Wide", 0);
    auto* tele = new Module("Tele", 7);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, wide, nullptr), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(1, second, nullptr, tele, nullptr), 0);
    lc->NVMDataExchange();
    EXPECT_EQ(wide->extrinsic.version, 7u);
    EXPECT_EQ(af->apsCalibrations, 1) << "the wide focus actuator takes its module's APS record";
    // A wide module with its own keeps it.
    tele->extrinsic.version = 9;
    lc->NVMDataExchange();
    EXPECT_EQ(wide->extrinsic.version, 7u);
    EXPECT_EQ(af->apsCalibrations, 1);
    delete lc;
    lc = nullptr;
    delete wide;
    delete tele;
}

// The focus DAC fit is the channel's image sensor's, each value as the bits of a float; a
// channel without a sensor answers zeros.
TEST_F(LensController, TheFocusDacFitIsTheChannelsSensors) {
    auto* wide = new Module("Wide", 0);
    wide->DacFitSet(1.5f, -0.25f, 300.0f);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, wide, nullptr), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(1, second, nullptr, nullptr, nullptr), 0);
    uint32_t fit[3] = {};
    ASSERT_EQ(lc->PflDacFitGet(0, fit), 0);
    EXPECT_EQ(fit[0], 0x3FC00000u);
    EXPECT_EQ(fit[1], 0xBE800000u);
    EXPECT_EQ(fit[2], 0x43960000u);
    ASSERT_EQ(lc->PflDacFitGet(1, fit), 0);
    EXPECT_EQ(fit[0] | fit[1] | fit[2], 0u);
    delete lc;
    lc = nullptr;
    delete wide;
}

// The capture filter's frame: the buffers go back and the frame history's wait is answered.
TEST_F(LensController, ACaptureFrameIsReleasedAndItsLensWaitAnswered) {
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    const kfx::os::SemaphoreId done = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(done, 0);
    CBuffer* record = records->Get(0);
    ASSERT_NE(record, nullptr);
    auto* meta = static_cast<sMetaData*>(record->PlaneAddress(0));
    std::memset(meta, 0, sizeof(*meta));
    meta->lensDoneSignal = static_cast<uint64_t>(done);
    const size_t before = records->BufferInPoolGet();
    CTimeProfiler profiler(
        "TimeProfiler", nullptr, 16, [] { return uint64_t{0}; }, [] { return 1u; },
        [](uint32_t counts) { return counts; });
    profiler.ProfilingBegin();
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 6;
    message.body.list.buffers[CLensController::kBufferMeta] = record;
    ASSERT_EQ(capture->Post(&message, kWaitForever), 0);
    EXPECT_EQ(kfx::os::SemaphoreWait(done, 10), 0);
    Settle();
    std::vector<std::string> marks;
    for (int i = profiler.Oldest(); i != profiler.Next(); i = (i + 1) % 16)
        marks.emplace_back(profiler.Event(i).name);
    EXPECT_EQ(std::count(marks.begin(), marks.end(), "CBESBUFFERIN"), 1) << "the input is marked";
    // The pipe held the frame's buffers for the controller; with the sender's own reference
    // given back, the channel's focus movement driver still holds the metadata it reports into,
    // until the channel stops.
    record->Release();
    EXPECT_EQ(records->BufferInPoolGet(), before);
    CSemaphorePool::instance->ObjectReturn(done);
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(records->BufferInPoolGet(), before + 1);
}

// Each frame's next record takes, for the channel's object distance, every lens channel's logical
// focus position in that channel's own mode: 0 for a channel without a lens or in a mode without
// the position system.
TEST_F(LensController, TheNextRecordCarriesEveryChannelsFocusForTheDistance) {
    // The controller's drivers outlive the test's body.
    for (const int32_t height : {1000, 2000, 1500})
        owned.push_back(std::make_unique<Optics>(height));
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, owned[0].get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(1, owned[1].get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(3, owned[2].get(), nullptr, nullptr, nullptr), 0);
    lc->Driver(0)->ApsRunModeSet(kApsModeClosedLoop);
    lc->Driver(1)->ApsRunModeSet(kApsModeGcol);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    CBuffer* record = records->Get(0);
    CBuffer* next = records->Get(0);
    ASSERT_TRUE(record && next);
    std::memset(record->PlaneAddress(0), 0, sizeof(sMetaData));
    auto* slots = static_cast<sMetaData*>(next->PlaneAddress(0))->focusFromObjectDistance;
    std::fill(slots, slots + 6, 0x5A5A);
    kfxMsg message{};
    message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    message.body.list.count = 6;
    message.body.list.buffers[CLensController::kBufferMeta] = record;
    message.body.list.buffers[CLensController::kBufferFocus2] = next;
    ASSERT_EQ(capture->Post(&message, kWaitForever), 0);
    Settle();
    EXPECT_EQ(std::vector<int32_t>(slots, slots + 6), (std::vector<int32_t>{100, 200, 0, 0, 0, 0}));
    record->Release();
    next->Release();
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
}

// The focus movement driver starts on the frame's record and then takes its frame fields from the
// frame's two focus-movement inputs; decoded motion samples move its actuator's gravity window.
TEST_F(LensController, TheFocusMovementDriverFollowsItsInputs) {
    CFSM machines("FSMMan", nullptr);
    CPipe motion("Motion2LensController0", nullptr, 4);
    ASSERT_EQ(lc->BindInput(0, 0, CLensController::kInputMotion, &motion), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    CLensCtrlAfDrv* mover = lc->FocusMovementDriver(0);
    ASSERT_NE(mover, nullptr);
    const size_t sizes[] = {sizeof(sMetaData)}, align[] = {0};
    CBufferPoolStatic frames("Frames", nullptr, 4, 1, sizes, align, nullptr);
    auto post = [&](std::initializer_list<size_t> positions) {
        std::vector<CBuffer*> held;
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 6;
        for (const size_t k : positions) {
            CBuffer* b = frames.Get(0);
            ASSERT_NE(b, nullptr);
            std::memset(b->PlaneAddress(0), 0, sizeof(sMetaData));
            auto* record = static_cast<sMetaData*>(b->PlaneAddress(0));
            record->rawFormat.streamingMode = eStreamingMode::Dma;
            record->frameNumber = static_cast<uint32_t>(k);  // marks the position
            message.body.list.buffers[k] = b;
            held.push_back(b);
        }
        ASSERT_EQ(capture->Post(&message, kWaitForever), 0);
        Settle();
        for (CBuffer* b : held)
            b->Release();
    };
    post({CLensController::kBufferMeta});
    ASSERT_TRUE(mover->FocusStarted());
    post({CLensController::kBufferMeta, CLensController::kBufferFocus1,
          CLensController::kBufferFocus2});
    ASSERT_NE(mover->MetaData(), nullptr);
    EXPECT_EQ(mover->MetaData()->frameNumber, CLensController::kBufferFocus2);
    // The driver now holds the second input's record; the others, the first record too, went back.
    EXPECT_EQ(frames.BufferInPoolGet(), 3u);

    const size_t motionSizes[] = {sizeof(sMotionDataMeta)}, motionAlign[] = {8};
    CBufferPoolStatic pool("MotionOut", nullptr, 1, 1, motionSizes, motionAlign, nullptr);
    for (const uint32_t kind : {sMotionDataMeta::kKindRaw, sMotionDataMeta::kKindDecoded}) {
        CBuffer* b = pool.Get(0);
        ASSERT_NE(b, nullptr);
        auto* m = static_cast<sMotionDataMeta*>(b->PlaneAddress(0));
        *m = {};
        m->kind = kind;
        m->gravity.z = -0.5f;
        b->PayloadSet(0, sizeof(sMotionDataMeta));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = b;
        ASSERT_EQ(motion.Post(&message, kWaitForever), 0);
        Settle();
        b->Release();
    }
    ASSERT_EQ(af->gravity.size(), 1u) << "only the decoded sample carries gravity";
    EXPECT_EQ(af->gravity[0], std::make_pair(-0.5f, true));
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
    EXPECT_EQ(frames.BufferInPoolGet(), 4u);
    lc->BindInput(0, 0, CLensController::kInputMotion, nullptr);
    lc->SetupLensDeviceByChannel(0, gcol, nullptr, nullptr, nullptr);  // frees the state machine
}

// Motion samples on the channel's motion input become the stabiliser's targets.
TEST_F(LensController, MotionSamplesReachTheChannelsStabiliser) {
    IdleStabiliser ois;
    CPipe motion("Motion2LensController0", nullptr, 4);
    ASSERT_EQ(lc->BindInput(0, 0, CLensController::kInputMotion, &motion), 0);
    ASSERT_EQ(lc->SetupLensDeviceByChannel(0, af, &ois, nullptr, nullptr), 0);
    ASSERT_EQ(lc->ChannelStart(0), 0);
    CLensCtrlDrv* drv = lc->Driver(0);
    ASSERT_NE(drv, nullptr);
    const size_t sizes[] = {sizeof(sMotionDataMeta)}, align[] = {8};
    CBufferPoolStatic pool("MotionOut", nullptr, 2, 1, sizes, align, nullptr);
    auto send = [&](const _sQuaternion& q) {
        CBuffer* b = pool.Get(0);
        ASSERT_NE(b, nullptr);
        auto* m = static_cast<sMotionDataMeta*>(b->PlaneAddress(0));
        *m = {};
        m->kind = 1;
        m->attitude = q;
        b->PayloadSet(0, sizeof(sMotionDataMeta));
        kfxMsg message{};
        message.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        message.body.list.count = 1;
        message.body.list.buffers[0] = b;
        ASSERT_EQ(motion.Post(&message, kWaitForever), 0);
        Settle();
        b->Release();
    };
    const uint8_t on = 1;
    ASSERT_EQ(lc->Post(kLcCmdOisMotionProcessStart, 0, &on, sizeof(on), nullptr, 0), 0);
    send({1, 0, 0, 0});  // the reference, while the stabiliser is off
    drv->OisModeSet(kOisModeOn);
    send({std::cos(0.0005), std::sin(0.0005), 0, 0});  // 1 mrad about x
    EXPECT_NEAR(drv->OisTarget()[0], -1689, 1);
    // With the stream's stabiliser processing switched off the samples no longer steer it.
    const uint8_t off = 0;
    ASSERT_EQ(lc->Post(kLcCmdOisMotionProcessStart, 0, &off, sizeof(off), nullptr, 0), 0);
    send({std::cos(0.001), std::sin(0.001), 0, 0});
    EXPECT_NEAR(drv->OisTarget()[0], -1689, 1);
    EXPECT_EQ(drv->MotionSamplesInFrame(), 3u) << "every sample still counts for the frame";
    EXPECT_EQ(pool.BufferInPoolGet(), 2u) << "the samples go back to their pool";
    ASSERT_EQ(lc->ChannelStop(0, kWaitForever), 0);
    lc->BindInput(0, 0, CLensController::kInputMotion, nullptr);
}

// Channel 1's field calibration beside a stabilised channel 0 on the generation-9 and -10 chips
// runs with channel 0's APS delta term C0 and gets its own back after the run; other chips, and
// a channel 0 without a stabiliser, leave it alone.
// A supply that records the device power words it is given, switched on as positive, off as
// negative.
class SupplyStandIn final : public CPowerSupply {
public:
    SupplyStandIn() : CPowerSupply("SupplyStandIn", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    std::vector<int> words;

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override {
        words.push_back(static_cast<int>(word));
        return true;
    }
    bool CmdTurnOffDevicePower(uint32_t word) override {
        words.push_back(-static_cast<int>(word));
        return true;
    }
    uint32_t ConvertPowerRailBitfields(size_t, ePowerRail kind) const override { return kind; }
};

TEST_F(LensController, TheAdjacentFieldCalibrationBorrowsChannel0sC0ForTheRun) {
    const struct {
        uint32_t chip;
        bool stabilised;
        std::vector<float> given;
        std::vector<int> power;
    } cases[] = {
        {kChipId9, true, {1.5f, -0.25f}, {3, -3}},
        {kChipId10, true, {1.5f, -0.25f}, {}},
        {kChipId11, true, {}, {}},
        {kChipId10, false, {}, {}},
    };
    SupplyStandIn supply;
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.chip << " " << k.stabilised);
        auto& near = Own<Calibrated>(1.5f);
        auto& far = Own<Calibrated>(-0.25f);
        auto& ois = Own<IdleStabiliser>();
        sChipRegisters chip(k.chip);
        SetRegisters(&chip);
        ASSERT_EQ(
            lc->SetupLensDeviceByChannel(0, &near, k.stabilised ? &ois : nullptr, nullptr, nullptr),
            0);
        ASSERT_EQ(lc->SetupLensDeviceByChannel(1, &far, nullptr, nullptr, nullptr), 0);
        supply.words.clear();
        sLCApsFieldCalibration r{};
        EXPECT_EQ(lc->Post(kLcCmdApsFieldCalibration, 1, nullptr, 0, &r, sizeof(r)), 0);
        SetRegisters(nullptr);
        supply.WaitHWReady();
        EXPECT_EQ(supply.words, k.power) << "the generation-9 chip's devices, for the run only";
        EXPECT_EQ(far.c0Given, k.given);
        EXPECT_EQ(far.C0(), -0.25f) << "channel 1's own term is back";
        EXPECT_EQ(near.C0(), 1.5f);
        EXPECT_TRUE(near.c0Given.empty());
    }
}

}  // namespace
