// The focus movement driver on the bench's ISP timers: how a move is cut into steps and timed,
// parking at stop, how long a move holds the request back, and the host's focus fields.

#include "camera/lens/control/CLensCtrlAfDrv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/drivers/TIMER/CISPTimer.h"
#include "camera/flow/services/CLensService.h"
#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "sim/core/device.h"
#include "sim/devices/camera/i2c_bus.h"
#include "sim/devices/camera/i2c_controller.h"
#include "sim/devices/camera/isp_pins.h"
#include "sim/devices/camera/isp_timers.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kTimerBase = 0x2'2BAE'4000;
constexpr unsigned kLine = 60;

// A voice-coil actuator that lands where it is told, fraction included.
class Vcm final : public CAutoFocusDevice {
public:
    Vcm() : CAutoFocusDevice("Vcm", nullptr, nullptr, 0x1'0042) { m_driverState = kDriverActive; }
    int MoveToPosition(uint16_t position) override {
        moves.push_back({position, 0, sim::Time{}});
        if (!stuck)
            m_currentPosition = position;
        return 0;
    }
    void MoveToPosition(uint16_t position, uint16_t fraction) override {
        moves.push_back({position, fraction, sim::Time{}});
        if (!stuck)
            m_currentPosition = position;
    }
    int EnableAFRingingControlGet(uint8_t* on) override {
        *on = 1;
        return 0;
    }
    void SoftwareSlewRateControlConfigGet(CAutoFocusSoftwareSlewRateConfigGet* c,
                                          bool infinity) const override {
        CAutoFocusDevice::SoftwareSlewRateControlConfigGet(c, infinity);
        c->first.interval = infinity ? 4000 : 2000;  // step delays, us
        c->thirdEnable = softLanding;
    }
    int InfinityToStandby(uint32_t* delay) override {
        *delay = 0;
        m_driverState = kDriverStandby;
        standbys++;
        return 1;  // done in one call
    }
    int Standby(bool enter) override {
        m_driverState = enter ? kDriverStandby : kDriverActive;
        return 0;
    }
    // Optics: 3.3 mm nominal, 4.0 mm at temperature; the hyperfocal object at the APS height
    // 30000, half-way up a closed-loop range of 20000..40000.
    int GetNominalEFL() override { return 216268; }
    int ApsGetEFL() override { return 262144; }
    void GetHyperFocalObjectDistance(int focalLength, float* k, int* distance) override {
        hyperfocalAskedFor = focalLength;
        *k = 0.005376f;
        *distance = 1000 << 8;
    }
    int APSGetPositionFromObjectDistance(int) override { return 30000; }
    void OpticsSet() {
        m_minPosition = 0;
        m_maxPosition = 1024;
        m_infinityPosition = 256;
        m_macroPosition = 768;
        m_infinityChartDistance = 1000;
        m_sensitivity = 2;
        m_currentPerDac = 0.125f;
        m_closedLoopRange = {40000, 20000};
    }
    struct Move {
        uint16_t position, fraction;
        sim::Time at;
    };
    std::vector<Move> moves;
    int hyperfocalAskedFor = 0;
    uint8_t softLanding = 1;
    bool stuck = false;  // takes moves without arriving
    int standbys = 0;
};

// A focus and stabiliser chip's focus, as such chips report it: its position in the chip's own
// codes (1024 at rest), and a wake from standby in steps, each of which asks for a wait, the last
// one too.
class ChipCoded final : public CAutoFocusDevice {
public:
    ChipCoded() : CAutoFocusDevice("Chip", nullptr, nullptr, 0x1'0043) {
        m_gcolAvailable = true;  // its focus sits in the lens control driver's loops
        m_driverState = kDriverStandby;
        m_currentPosition = 1024;
    }
    int MoveToPosition(uint16_t position) override {
        moves.push_back(position);
        m_currentPosition = static_cast<uint16_t>(1024 + 4 * position);
        return 0;
    }
    int StandbyToInfinity(uint32_t* delay) override {
        *delay = 2'000'000;
        return ++wakeSteps >= 3 ? 1 : 0;
    }
    int InfinityToStandby(uint32_t* delay) override {
        *delay = 0;
        m_driverState = kDriverStandby;
        m_currentPosition = 1024;
        return 1;
    }
    int Standby(bool enter) override {
        m_driverState = enter ? kDriverStandby : kDriverActive;
        return 0;
    }
    std::vector<uint16_t> moves;
    int wakeSteps = 0;
};

class Configurator final : public CSystemConfigurator {
public:
    Configurator(CObject* parent, CISPTimer* timer)
        : CSystemConfigurator("SysConfig", parent, false, BoardDescribe({kPlatformV93, 0, 0, 0})) {
        m_timers[0] = {timer, true};
    }
};

class AfDrv : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(0x2'2B80'0000, 0x10000, ispConfig);  // what the configurator reads at start
        bus.Map(kTimerBase, sim::camera::IspTimers::kSize, timers);
        bus.Map(kTimerBase + 0x200, sim::camera::IspClockGates::kSize, gates);
        bus.Map(kTimerBase + 0x300, 0x100, ispControl);
        bus.Map(kTimerBase + 0x4000, sim::camera::IspPads::kSize, pads);
        for (unsigned n = 0; n < 4; n++) {
            wires.push_back(std::make_unique<sim::camera::I2cBus>(clock));
            i2c.push_back(std::make_unique<sim::camera::I2cController>("i2c", clock, *wires[n]));
            bus.Map(0x2'2BAF'0000 + n * 0x1000, sim::camera::I2cController::kSize, *i2c[n]);
        }
        timers.interrupt(1).Watch([this](bool high) { lines[kLine].Set(high); });
        timer = new CISPTimerFennel("ISPTimer1", root(), RegisterBlock(kTimerBase + 0x20), kLine,
                                    sim::camera::IspTimers::kClockHz);
        configurator = new Configurator(root(), timer);
        CSystemConfigurator::instance = configurator;
        vcm = new Vcm;
        machines = new CFSM("FSMMan", root());
        step = CSemaphorePool::instance->ObjectAcquire();
        owner = new CLensCtrlDrv("LensDrv0", root(), vcm, nullptr, nullptr, nullptr, {}, 0, 1000,
                                 nullptr);
        drv = new CLensCtrlAfDrv("LensAfDrv0", root(), 0, owner, step);
        const size_t sizes[] = {sizeof(sMetaData)}, align[] = {0};
        records = new CBufferPoolStatic("Meta", root(), 2, 1, sizes, align, nullptr);
    }
    void TearDown() override {
        delete drv;
        delete owner;
        delete vcm;
        delete records;
        CSemaphorePool::instance->Return(step);
        delete machines;
        CSystemConfigurator::instance = nullptr;
        delete configurator;  // and its timers
        BoardBench::TearDown();
    }
    // Runs the step timer's expiries into the machine, as the lens controller's task does, until
    // the driver is idle again.
    void RunSteps() {
        for (int k = 0; k < 32 && drv->State() != CLensCtrlAfDrv::kIdle; k++) {
            ASSERT_EQ(kfx::os::SemaphoreWait(step, 100), 0);
            drv->StepTimerExpired();
            if (!vcm->moves.empty())
                vcm->moves.back().at = clock.now();
        }
        EXPECT_EQ(drv->State(), CLensCtrlAfDrv::kIdle);
    }
    sMetaData* Started(uint16_t at) {
        vcm->CurrentPositionSet(at);
        EXPECT_EQ(drv->Start(), 0);
        CBuffer* meta = records->Get(0);
        std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
        EXPECT_EQ(drv->FocusStart(meta), 0);
        meta->Release();
        return drv->MetaData();
    }

    sim::RegisterFile ispConfig{"isp-config"};
    sim::RegisterFile ispControl{"isp-control"};
    sim::camera::IspClockGates gates;
    sim::camera::IspPads pads;
    sim::camera::IspTimers timers{clock};
    std::vector<std::unique_ptr<sim::camera::I2cBus>> wires;
    std::vector<std::unique_ptr<sim::camera::I2cController>> i2c;
    CISPTimerFennel* timer = nullptr;
    Configurator* configurator = nullptr;
    CFSM* machines = nullptr;
    kfx::os::SemaphoreId step = 0;
    Vcm* vcm = nullptr;
    CLensCtrlDrv* owner = nullptr;
    CLensCtrlAfDrv* drv = nullptr;
    CBufferPoolStatic* records = nullptr;
};

// Soft landing: two units become four steps of half a unit each; the first waits the macro step
// delay, the others 0.2375 of the infinity one.
TEST_F(AfDrv, ASmallMoveLandsInFourQuarterSteps) {
    Started(100);
    vcm->moves.clear();
    ASSERT_EQ(drv->FocusPositionSet(7, 102), 0);
    RunSteps();
    ASSERT_EQ(vcm->moves.size(), 4u);
    const uint16_t expected[][2] = {{100, 0x8000}, {101, 0}, {101, 0x8000}, {102, 0}};
    for (size_t k = 0; k < 4; k++) {
        EXPECT_EQ(vcm->moves[k].position, expected[k][0]) << k;
        EXPECT_EQ(vcm->moves[k].fraction, expected[k][1]) << k;
    }
    EXPECT_EQ(drv->Move().nextStepDelay, 950u);  // 4000 us x 0.95 x 0.25
}

TEST_F(AfDrv, LargeFastOrPlainMovesAreOneStep) {
    struct Case {
        uint16_t from, to;
        uint8_t softLanding;
    } cases[] = {{100, 103, 1}, {200, 40, 1}, {100, 101, 0}};
    for (const Case& c : cases) {
        vcm->softLanding = c.softLanding;
        Started(c.from);
        vcm->moves.clear();
        ASSERT_EQ(drv->FocusPositionSet(1, c.to), 0);
        RunSteps();
        ASSERT_EQ(vcm->moves.size(), 1u) << c.from << "->" << c.to;
        EXPECT_EQ(vcm->moves[0].position, c.to);
        EXPECT_EQ(vcm->moves[0].fraction, 0);
        drv->Stop();
    }
}

// Stop parks the lens at infinity inside the call, sends the actuator to standby and gives the
// timer back; the next start moves back to where the lens was.
TEST_F(AfDrv, StopParksAtInfinityAndTheNextStartResumes) {
    vcm->softLanding = 0;
    Started(50);
    ASSERT_EQ(drv->FocusPositionSet(1, 80), 0);
    RunSteps();
    drv->PrepareToStop();
    EXPECT_EQ(vcm->CurrentPositionGet(), 0);
    EXPECT_EQ(vcm->standbys, 1);
    EXPECT_FALSE(drv->HasStepTimer());
    EXPECT_EQ(drv->Stop(), 0);
    EXPECT_FALSE(drv->FocusStarted());

    vcm->moves.clear();
    EXPECT_EQ(drv->Start(), 0);
    EXPECT_TRUE(drv->HasStepTimer());
    CBuffer* meta = records->Get(0);
    std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    ASSERT_EQ(drv->FocusStart(meta), 0);
    meta->Release();
    RunSteps();
    EXPECT_EQ(vcm->CurrentPositionGet(), 80);
}

// Each step arms the one-shot timer to count from the ISP's third trigger source, rising edge.
TEST_F(AfDrv, StepsArmTheTimerOneShotFromTheThirdTriggerSource) {
    Started(100);
    ASSERT_EQ(drv->FocusPositionSet(1, 180), 0);
    ASSERT_TRUE(timer->IsStarted());
    const uint32_t armed = timers.Read(0x20);
    timer->TriggerSelect(TIMER_TRIGGER_SOURCE_3, TIMER_EDGE_0);
    EXPECT_EQ(timers.Read(0x20), armed);
    RunSteps();
}

// A lens that never reaches the park position is still sent to standby, and the stop returns.
TEST_F(AfDrv, AParkThatDoesNotArriveEndsInStandby) {
    vcm->softLanding = 0;
    Started(50);
    vcm->stuck = true;
    vcm->moves.clear();
    EXPECT_EQ(drv->PrepareToStop(), 0);
    EXPECT_EQ(vcm->CurrentPositionGet(), 50);
    EXPECT_GE(vcm->moves.size(), 1u);
    EXPECT_LE(vcm->moves.size(), 9u);
    EXPECT_EQ(vcm->standbys, 1);
    EXPECT_EQ(drv->State(), CLensCtrlAfDrv::kIdle);
    EXPECT_FALSE(drv->HasStepTimer());
    EXPECT_EQ(drv->Stop(), 0);
}

// A chip that reports its own codes is moved and parked in the logical codes the requests use:
// its stepped wake runs to its end, each move ends at its target and the park ends in standby.
TEST_F(AfDrv, AChipWithItsOwnCodesWakesMovesAndParks) {
    ChipCoded chip;
    CLensCtrlDrv chipOwner("LensDrv1", root(), &chip, nullptr, nullptr, nullptr, {}, 1, 1000,
                           nullptr);
    CLensCtrlAfDrv mover("LensAfDrv1", root(), 1, &chipOwner, step);
    const auto run = [&] {
        for (int k = 0; k < 32 && mover.State() != CLensCtrlAfDrv::kIdle; k++) {
            ASSERT_EQ(kfx::os::SemaphoreWait(step, 100), 0);
            mover.StepTimerExpired();
        }
        EXPECT_EQ(mover.State(), CLensCtrlAfDrv::kIdle);
    };
    ASSERT_EQ(mover.Start(), 0);
    CBuffer* meta = records->Get(0);
    std::memset(meta->PlaneAddress(0), 0, sizeof(sMetaData));
    ASSERT_EQ(mover.FocusStart(meta), 0);
    meta->Release();
    run();
    EXPECT_EQ(chip.wakeSteps, 3) << "every step of the wake, the last one's wait not waited";
    ASSERT_EQ(mover.FocusPositionSet(7, 140), 0);
    run();
    ASSERT_FALSE(chip.moves.empty());
    EXPECT_EQ(chip.moves.back(), 140);
    EXPECT_EQ(chipOwner.FocusLogicalPosition(), 140);
    EXPECT_EQ(mover.MetaData()->af.lensPos, 140);
    EXPECT_EQ(mover.PrepareToStop(), 0);
    EXPECT_EQ(chip.moves.back(), 0) << "parked at infinity";
    EXPECT_EQ(chip.DriverStateGet(), kDriverStandby);
    EXPECT_EQ(mover.State(), CLensCtrlAfDrv::kIdle);
    EXPECT_EQ(mover.Stop(), 0);
}

// Focus start leaves no face snapshot of an earlier stream in the frame's focus block.
TEST_F(AfDrv, FocusStartClearsTheFocusBlocksSnapshot) {
    ASSERT_EQ(drv->Start(), 0);
    CBuffer* meta = records->Get(0);
    auto* fresh = static_cast<sMetaData*>(meta->PlaneAddress(0));
    std::memset(fresh, 0x5A, sizeof(sMetaData));
    ASSERT_EQ(drv->FocusStart(meta), 0);
    meta->Release();
    for (const uint16_t v : drv->MetaData()->af.roiSnapshotOut)
        EXPECT_EQ(v, 0);
    EXPECT_EQ(drv->MetaData()->af.reservedAllOnes, 0xFFFFFFFFu);
}

// A move that needs longer than the frame keeps the frames' lens-moving mark and the applied
// focus value back until it has settled; the host's AF section carries both.
TEST_F(AfDrv, AMoveMarksItsFramesMovingUntilItSettles) {
    vcm->softLanding = 0;
    sMetaData* meta = Started(10);
    meta->rawFormat.streamingMode = eStreamingMode::Dma;
    drv->EarlyCompletionSet(false);
    drv->VBlankProcessingSet(false, IspTimeCodeGet());
    Sleep(33);
    drv->VBlankProcessingSet(false, IspTimeCodeGet());  // 33 ms frames, now in the rows
    ASSERT_EQ(drv->FocusPositionSet(900, 60), 0);
    RunSteps();
    EXPECT_EQ(meta->af.lensPos, 60);
    EXPECT_EQ(meta->af.moveInProgress, 1);
    EXPECT_NE(meta->af.lensMoving, 0);

    std::vector<uint8_t> host(sizeof(sCIspMetaDataShared) + 3652, 0xAA);
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(host.data());
    header->sectionCount = 4;
    std::memset(header->sectionOffset, 0, sizeof(header->sectionOffset));
    header->sectionOffset[3] = sizeof(sCIspMetaDataShared);
    uint8_t* section = host.data() + sizeof(sCIspMetaDataShared);
    auto u16 = [&](size_t at) {
        uint16_t v;
        std::memcpy(&v, section + at, 2);
        return v;
    };
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, section + at, 4);
        return v;
    };
    ASSERT_EQ(drv->UpdateHostMetaData(host.data(), host.size()), 0);
    EXPECT_EQ(u16(0x1a), 60);
    EXPECT_EQ(u16(0x1a8), 1);
    EXPECT_EQ(u32(0xaa4), CLensCtrlAfDrv::kNoFocusValue);

    CBuffer* frame = records->Get(0);
    std::memcpy(frame->PlaneAddress(0), meta, sizeof(sMetaData));
    for (int k = 0; k < 4 && drv->FramesToSettle() != 0; k++)
        ASSERT_EQ(drv->UpdateInternalMetaData(frame, frame), 0);
    frame->Release();
    EXPECT_EQ(drv->FramesToSettle(), 0);
    EXPECT_EQ(drv->MetaData()->af.moveInProgress, 0);
    ASSERT_EQ(drv->UpdateHostMetaData(host.data(), host.size()), 0);
    EXPECT_EQ(u16(0x1a8), 0);
    EXPECT_EQ(u32(0xaa4), 900u);

    // A record without the section, or a section that does not fit, is left alone.
    header->sectionOffset[3] = static_cast<uint32_t>(host.size() - 16);
    host[host.size() - 1] = 0x55;
    EXPECT_EQ(drv->UpdateHostMetaData(host.data(), host.size()), 0);
    EXPECT_EQ(host[host.size() - 1], 0x55);
    EXPECT_EQ(drv->UpdateHostMetaData(nullptr, 0), 1);
}

// Each frame's record takes the module's default focus at the run mode's focal length; the held
// focus block replaces the frame's own only when the frame's record carries data.
TEST_F(AfDrv, EachFrameTakesTheDefaultFocusAndTheHeldBlockOnlyIntoARecordWithData) {
    vcm->OpticsSet();
    sMetaData* held = Started(40);
    struct Row {
        eLCAbsolutePositionSystemMode mode;
        int focalLength;
        float sensitivity;
        int32_t hyperfocal;
    } const rows[] = {
        {kApsModeOpenLoop, 216268, 2 * 0.125f * 4, 0},  // no range on the logical scale
        {kApsModeClosedLoop, 262144, 20000 / 65536.0f, 127},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        owner->ApsRunModeSet(row.mode);
        held->af.status = 0x10;  // a request still pending, but no move
        held->af.lensPos = 77;
        CBuffer* frame = records->Get(0);
        auto* fresh = static_cast<sMetaData*>(frame->PlaneAddress(0));
        std::memset(fresh, 0, sizeof(sMetaData));
        fresh->af.blockValid = 1;
        ASSERT_EQ(drv->UpdateInternalMetaData(frame, frame), 0);
        frame->Release();
        ASSERT_EQ(drv->MetaData(), fresh);
        EXPECT_EQ(fresh->af.lensPos, 0) << "a record without data keeps its own block";

        const sAFMetaData& af = fresh->af;
        EXPECT_EQ(vcm->hyperfocalAskedFor, row.focalLength);
        EXPECT_FLOAT_EQ(af.hyperfocalDistance, 0.005376f);
        EXPECT_EQ(af.hyperfocalPosition, row.hyperfocal);
        float distance = 0;
        vcm->GetDefaultFocusPositionInfo(row.focalLength, 0.005376f, row.sensitivity, &distance,
                                         nullptr, nullptr);
        EXPECT_NE(distance, 0);
        EXPECT_FLOAT_EQ(af.lensRefPosLow, distance);
        EXPECT_FLOAT_EQ(af.lensRefPosHigh, 64) << "infinity on the logical scale";
        EXPECT_FLOAT_EQ(af.lensRefOffset, 192) << "macro";

        held = fresh;
        held->af.status = 0x10;
        held->af.lensPos = 77;
        frame = records->Get(0);
        fresh = static_cast<sMetaData*>(frame->PlaneAddress(0));
        std::memset(fresh, 0, sizeof(sMetaData));
        fresh->initialised = 1;
        fresh->af.searchDone = 3;
        ASSERT_EQ(drv->UpdateInternalMetaData(frame, frame), 0);
        frame->Release();
        EXPECT_EQ(fresh->af.lensPos, 77) << "a record with data takes the held block";
        EXPECT_EQ(fresh->af.status, 0x10);
        EXPECT_EQ(fresh->af.searchDone, 3) << "but keeps the two bytes after the request flags";
        EXPECT_EQ(fresh->af.hyperfocalPosition, row.hyperfocal);
        held = fresh;
    }
}

// A request the lens already satisfies adds its request flags to the frames' and reports itself to
// the lens service with the frames' focus phase, lens state and default infinity position.
TEST_F(AfDrv, ASatisfiedRequestReachesTheLensServiceWithTheFramesFocusFields) {
    CLensService service("lens", nullptr, 64, 20, 26);
    sMetaData* meta = Started(40);
    meta->rawFormat.streamingMode = eStreamingMode::Dma;
    sAFMetaData& af = meta->af;
    af.blockValid = 1;
    af.valid = 0x01;
    af.lensMoving = 1;
    af.lensRefPosHigh = 64.5f;
    af.lensPosWord = 0x0302;
    sAFMetaData r{};
    r.request = 3;
    r.lensPos = af.lensPos;
    r.valid = 0x04;
    r.focusStatus = 8;
    r.bAFDonePreflash = 7;
    ASSERT_EQ(drv->AfControl(0, &r), 0);
    EXPECT_EQ(af.valid, 0x05) << "the request flags are added";

    _sLenPositionZ z{};
    uint64_t n = 0;
    while (service.GetLenZByIndex(n + 1, &z, 0) == 0)
        n++;
    ASSERT_EQ(service.GetLenZByIndex(n, &z, 0), 0);
    EXPECT_EQ(z.state, 4u) << "already satisfied";
    EXPECT_EQ(z.start, 40);
    EXPECT_EQ(z.target, 40);
    EXPECT_EQ(z.frameValue0, 8u) << "the focus phase";
    EXPECT_EQ(z.frameValue1, 7) << "the second byte after the request flags";
    EXPECT_EQ(z.frameValue2, 0);
    EXPECT_EQ(z.frameValue3, 1) << "the lens is moving";
    EXPECT_FLOAT_EQ(z.frameValue4, 64.5f);
    EXPECT_EQ(z.frameValue5, 0x02);
    EXPECT_EQ(z.frameValue6, 0x03);
}

// Every focus field of the request goes into the frames' record (the blur metric's request, its
// windows on the pyramid, the busy word the focus hint reads, the search's state); the frame's
// own fields (the lens's state, the module's default focus, the master's lens) stay.
TEST_F(AfDrv, ARequestCarriesTheBlurMetricsRequestIntoTheFrames) {
    sMetaData* meta = Started(40);
    meta->rawFormat.streamingMode = eStreamingMode::Dma;
    sAFMetaData r{};
    r.request = 3;
    r.counter = 5;
    r.lensPos = meta->af.lensPos;
    r.blurMRealTime = 1;
    for (size_t i = 0; i < kStatAFWindowCount; i++) {
        r.pyrWindowX[i] = static_cast<int16_t>(10 + i);
        r.pyrWindowY[i] = static_cast<int16_t>(20 + i);
        r.pyrWindowW[i] = static_cast<int16_t>(300 + i);
        r.pyrWindowH[i] = static_cast<int16_t>(400 + i);
    }
    r.layoutFifteen = 1;
    r.layoutFace = 2;
    r.layoutSixteen = 3;
    r.channelBusy = 0x0101;
    r.searchDone = 1;
    r.captureIntent = 2;
    r.cafEnabled = 1;
    r.stepSizeB = 16;
    r.lensPosWord = 0x5555;
    r.masterRangeMax = 99;
    meta->af.lensPosWord = 0x0302;
    meta->af.lensRefPosHigh = 64.5f;
    meta->af.masterRangeMax = 7;
    ASSERT_EQ(drv->AfControl(0, &r), 0);
    const sAFMetaData& af = drv->MetaData()->af;
    EXPECT_EQ(af.channelBusy, 0x0101);
    EXPECT_EQ(af.searchDone, 1);
    EXPECT_EQ(af.captureIntent, 2u);
    EXPECT_EQ(af.cafEnabled, 1);
    EXPECT_EQ(af.stepSizeB, 16);
    EXPECT_EQ(af.lensPosWord, 0x0302) << "the frame's own";
    EXPECT_FLOAT_EQ(af.lensRefPosHigh, 64.5f);
    EXPECT_EQ(af.masterRangeMax, 7);
    EXPECT_EQ(af.counter, 5) << "the request is carried out at once";
    EXPECT_EQ(af.blurMRealTime, 1);
    EXPECT_EQ(af.pyrWindowX[15], 25);
    EXPECT_EQ(af.pyrWindowY[0], 20);
    EXPECT_EQ(af.pyrWindowW[7], 307);
    EXPECT_EQ(af.pyrWindowH[15], 415);
    EXPECT_EQ(af.layoutFifteen, 1);
    EXPECT_EQ(af.layoutFace, 2);
    EXPECT_EQ(af.layoutSixteen, 3);
    r.request = 0;
    r.blurMRealTime = 0;
    ASSERT_EQ(drv->AfControl(0, &r), 0);
    EXPECT_EQ(drv->MetaData()->af.blurMRealTime, 0) << "and ends with the next";
}

}  // namespace

namespace {

// The debug interface reaches the set its even or odd parameter names; the limit form packs two
// delays into its last argument.
TEST_F(AfDrv, TheDebugInterfaceSetsEachDirectionsSettings) {
    EXPECT_EQ(drv->SpecialFn(0, 300, 4, 1234), 0u);
    EXPECT_EQ(drv->SpecialFn(0, 307, 9, 0), 0u);
    EXPECT_EQ(drv->SpecialFn(0, 40, 2, uint64_t{7000} << 32 | 800), 0u);
    EXPECT_EQ(drv->SpecialFn(2, 0, 0, 0), 1u);
    const sLCAfMoveState& m = drv->Move();
    EXPECT_EQ(m.infinity.vcmSoftLandingStepDelay, 800u);
    EXPECT_EQ(m.infinity.vcmSoftLandingDelay, 7000u);
    EXPECT_EQ(m.infinity.vcmSoftLandingLimit, 40);
    EXPECT_EQ(m.infinity.vcmSoftLandingStepSize, 2);
    EXPECT_EQ(m.macro.maxStep, 9);
    EXPECT_EQ(m.macro.vcmSoftLandingStepDelay, 1000u);  // untouched
}

}  // namespace
