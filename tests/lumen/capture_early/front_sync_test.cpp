// The front pair in step: property 0x533 = 3 or 4 makes camera 0's sensor the sync-line master
// and starts camera 1's sensor on it at the master's first frame end; every frame of both
// cameras then carries the sync tag of the master's update.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/host_meta_sections.h"
#include "camera/capture/multicam_routing.h"
#include "camera/capture_early/CImageCaptureFennelDualFront.h"
#include "camera/capture_early/CImageCaptureFennelStub.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/Fennel/CSensorInterfaceFennel.h"
#include "camera/records/sMetaData.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CFilter.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/LoggedLines.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/capture/capture_rig.h"
#include "tests/lumen/capture_early/front_pair.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

using sim::camera::SensorInterfaces;
using Sync = CImageCaptureFennelDualSync;

using capture_rig::kPairConfig;
using capture_rig::kPairHeight;
using capture_rig::kPairMetaBuffers;
using capture_rig::kPairRawBuffers;
using capture_rig::kPairStride;
using front_pair::kBase;

// Each frame's number and sync tag, and the exposure it was taken with.
// The three centres of its distortion block.
struct sFrame {
    uint32_t number;
    uint32_t tag;
    uint8_t bracket, index;
    uint32_t exposure, lines;
    sFloatPoint centres[3];
    uint32_t marks[2];
    eFlashPhase phase;
    uint32_t statsRouting;
};
using CSink = capture_rig::RecordSink<sFrame>;
sFrame Kept(const sMetaData& meta) {
    const sDistortionMetaData& d = meta.distortion;
    return {meta.frameNumber,
            capture_rig::SyncWordOf(meta),
            meta.ae.bracketingActive,
            meta.ae.bracketIndex,
            meta.ae.exposure,
            meta.ae.vFrameSize,
            {d.opticalCentre, d.distortionCentre, d.uncorrectedCentre},
            {meta.flash.frameValues[0], meta.flash.frameValues[1]},
            meta.flash.afPhase,
            meta.statsRouting};
}

// A colour sensor whose module gives its optical centre.
class CCentredImx403 final : public CImageSensorIMX403 {
public:
    using CImageSensorIMX403::CImageSensorIMX403;
    static constexpr int16_t kX = 2101, kY = -37;
    void OpticalCenterGet(int16_t* x, int16_t* y) const override {
        *x = kX;
        *y = kY;
    }
};

// An infrared sensor whose configuration takes as long as a secure boot does, once a case asks
// for it: the task that programs it is held for `configMs`.
class CSlowConfigImx403 final : public CImageSensorIMX403 {
public:
    using CImageSensorIMX403::CImageSensorIMX403;
    int ConfigSet(int config) override {
        if (const int ms = once ? configMs.exchange(0) : configMs.load(); ms > 0)
            kfx::os::TaskDelay(static_cast<int>(int64_t{ms} * kfx::os::TicksPerSecond() / 1000));
        return CImageSensorIMX403::ConfigSet(config);
    }
    std::atomic<int> configMs{0};
    // Only the next configuration takes long.
    std::atomic<bool> once{false};
};

using front_pair::CFrontPair;

class FrontPairSync : public isp::testing::IspBench, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        front = std::make_unique<SensorInterfaces>(clock, bus, *isp);
        for (size_t n = 0; n < 2; n++) {
            rigs[n] = std::make_unique<capture_rig::LinkedSensor>(
                clock, sim::camera::kImx403Profile, board, *front,
                static_cast<unsigned>(kBase + n));
            models[n] = rigs[n]->model.get();
            sensors[n] = capture_rig::AttachImx403(
                rigs[n]->bus.get(), n ? "CH3Sensor" : "CH2Sensor", static_cast<uint32_t>(n));
            ASSERT_NE(sensors[n], nullptr);
            if (n == 0 && centred) {
                // The probe found and powered the chip; the driver that takes it over answers
                // its module's centre.
                delete sensors[n];
                auto* sensor =
                    new CCentredImx403("CH2Sensor", nullptr, rigs[n]->bus.get(), nullptr);
                sensor->ChannelWordSet(0);
                sensors[n] = sensor;
            }
            if (n == 1 && slowInfrared) {
                delete sensors[n];
                auto* sensor =
                    new CSlowConfigImx403("CH3Sensor", nullptr, rigs[n]->bus.get(), nullptr);
                sensor->ChannelWordSet(1);
                sensors[n] = sensor;
            }
            ASSERT_EQ(capture_rig::SensorReady(*sensors[n]), 0);
        }
        // The board's sync trace: the infrared sensor takes its frame starts from the colour one.
        models[1]->SyncInputFrom(*models[0]);
        machines = new CFSM("FSMMan", nullptr);
        pair = new CFrontPair(sensors[0], sensors[1]);
        ASSERT_EQ(pair->Run(false), 0);
        for (size_t n = 0; n < 2; n++) {
            ASSERT_EQ(pair->ChannelStartAsync(n), 0);
            ASSERT_EQ(pair->WaitForAsyncStartDone(kBase + n), 0);
        }
        CHostMetaSections layout;
        layout.Init({});
        for (size_t n = 0; n < 2; n++) {
            const uint64_t channel = kBase + n;
            buffers[n] = std::make_unique<capture_rig::ChannelBuffers>(
                *this, size_t{kPairStride} * kPairHeight, kPairRawBuffers, kPairMetaBuffers,
                layout.TotalSize());
            sinks[n] = new CSink(&Kept);
            ASSERT_EQ(capture_rig::StartSink(*sinks[n], *buffers[n]->out), 0);
            CImageCaptureFennelStub& camera = Camera(n);
            ASSERT_EQ(buffers[n]->Bind(camera, channel), 0);
            ASSERT_EQ(camera.ConfigurationSet(channel, kPairConfig, true), 0);
            ASSERT_EQ(camera.StreamingModeSet(channel, eStreamingMode::SifDma, true), 0);
        }
    }
    void TearDown() override {
        for (size_t n = 0; n < 2; n++)
            if (pair && pair->FrontCamera(n))
                Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever);
        delete pair;  // and the sensors
        for (size_t n = 0; n < 2; n++) {
            if (sinks[n])
                sinks[n]->Stop();
            delete sinks[n];
            buffers[n].reset();
            if (rigs[n])
                rigs[n]->Unlink();
        }
        delete machines;
        front.reset();
        delete config;
        IspBench::TearDown();
    }
    CImageCaptureFennelStub& Camera(size_t n) { return *pair->FrontCamera(n); }
    int Start(size_t n) {
        const int started = Camera(n).CaptureStart(kBase + n);
        return started != 0 ? started : Camera(n).StreamingStart(kBase + n);
    }
    int Write(size_t n, uint32_t property, uint32_t value) {
        return Camera(n).PropertyWrite(kBase + n, property, value);
    }
    void Frames(int frames) {
        Wait(static_cast<int>((models[0]->FramePeriod() * frames + sim::Milliseconds(1) - 1) /
                              sim::Milliseconds(1)));
    }
    bool ExpectAllBuffersBack() {
        for (size_t n = 0; n < 2; n++)
            EXPECT_TRUE(buffers[n]->AllBack()) << n;
        return true;
    }

    // The colour camera's driver answers an optical centre.
    bool centred = false;
    // The infrared camera's driver can be told to take long over a configuration.
    bool slowInfrared = false;
    capture_rig::ChannelPipes pipes;
    CConfigDrv* config = nullptr;
    std::unique_ptr<SensorInterfaces> front;
    sensor_rig::Board board;
    std::unique_ptr<capture_rig::LinkedSensor> rigs[2];
    sim::camera::ImageSensor* models[2] = {};
    CImageSensor* sensors[2] = {};
    CFSM* machines = nullptr;
    CFrontPair* pair = nullptr;
    std::unique_ptr<capture_rig::ChannelBuffers> buffers[2];
    CSink* sinks[2] = {};
};

// Values 3 and 4 of property 0x533: modes 1 and 2.
TEST_P(FrontPairSync, TheSlaveStartsOnTheMastersLineAndBothCarryOneSyncTag) {
    const uint32_t value = static_cast<uint32_t>(GetParam());
    const uint32_t mode = value == 3 ? 1 : 2;
    ASSERT_EQ(Write(0, 0x533, value), 0);
    uint32_t read = 0;
    ASSERT_EQ(Camera(1).PropertyRead(kBase + 1, 0x533, &read), 0);
    EXPECT_EQ(read, mode);
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncMaster);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncSlave);
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_WAIT_FIRST_RISING);
    ASSERT_EQ(Start(0), 0);
    // The infrared camera's channel streams; its sensor waits for the colour camera's frame end.
    ASSERT_EQ(Start(1), 0);
    EXPECT_FALSE(models[1]->Streaming());
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t leading = Camera(0).FrameRate();
    ASSERT_NE(leading, 0u);
    const uint32_t expected = mode == 1 ? leading + leading / 32 : Camera(1).ConfigFrameRate();
    EXPECT_EQ(pair->SlaveStartRate(), expected);
    EXPECT_NE(pair->SlaveStartRate(), 0u);
    const int master = pair->MasterState();
    EXPECT_TRUE(master == Sync::SYNC_STATE_SYNCED || master == Sync::SYNC_STATE_MASTER_DONE)
        << master;
    const int slave = pair->SlaveState(1);
    EXPECT_TRUE(slave == Sync::SYNC_STATE_SYNCED || slave == Sync::SYNC_STATE_SLAVE_PAIRED)
        << slave;

    const auto& colour = sinks[0]->frames;
    const auto& infrared = sinks[1]->frames;
    ASSERT_GE(colour.size(), 20u);
    ASSERT_GE(infrared.size(), 10u);
    // Once the slave runs, each of its frames carries bit 31 and the tag of a colour frame (the
    // colour twin of the newest may still be on its way); each camera's tags rise frame by frame.
    const size_t settled = infrared.size() / 2;
    for (size_t i = settled; i < infrared.size(); i++) {
        const uint32_t tag = infrared[i].tag;
        EXPECT_NE(tag & Sync::kSyncTagMode, 0u) << i;
        if ((tag & Sync::kSyncTagFrameMask) > (colour.back().tag & Sync::kSyncTagFrameMask))
            continue;
        bool paired = false;
        for (const auto& frame : colour)
            paired = paired || frame.tag == tag;
        EXPECT_TRUE(paired) << "infrared frame " << i << " tag " << std::hex << tag;
        if (i > settled)
            EXPECT_EQ(tag & Sync::kSyncTagFrameMask,
                      (infrared[i - 1].tag & Sync::kSyncTagFrameMask) + 1)
                << i;
    }
    for (size_t i = colour.size() / 2; i < colour.size(); i++)
        EXPECT_NE(colour[i].tag & Sync::kSyncTagMode, 0u) << i;
    // The infrared sensor's frames start on the colour sensor's line: one period apart, each
    // within a 16th of a period of a colour frame's start.
    const auto& a = models[0]->frames();
    const auto& b = models[1]->frames();
    ASSERT_GE(b.size(), 4u);
    const sim::Time period = models[0]->FramePeriod();
    EXPECT_EQ(b[b.size() - 1].start - b[b.size() - 2].start, period);
    sim::Time nearest = period;
    for (const auto& frame : a) {
        const sim::Time gap = frame.start > b.back().start ? frame.start - b.back().start
                                                           : b.back().start - frame.start;
        nearest = gap < nearest ? gap : nearest;
    }
    EXPECT_LT(nearest, period / 16);

    // Value 2 ends it: both machines idle, both sensors free, and the stop gives every buffer
    // back.
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncOff);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncOff);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// A stop of both channels while synchronised frees both sensors and keeps the mode; the next
// start puts them back on the line and the infrared sensor follows again.
TEST_F(FrontPairSync, AStopWhileSynchronisedAndAStartAgainFollowAgain) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(12);
    ASSERT_TRUE(models[1]->Streaming());
    for (size_t n = 0; n < 2; n++)
        ASSERT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    EXPECT_EQ(pair->MasterState(), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncOff);
    EXPECT_EQ(pair->SyncMode(), 1u);
    Frames(2);
    ExpectAllBuffersBack();
    const size_t before = sinks[1]->frames.size();
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    EXPECT_EQ(sensors[0]->SyncModeGet(), kSensorSyncMaster);
    EXPECT_EQ(sensors[1]->SyncModeGet(), kSensorSyncSlave);
    Frames(12);
    ASSERT_TRUE(models[1]->Streaming());
    ASSERT_GE(sinks[1]->frames.size(), before + 5);
    EXPECT_NE(sinks[1]->frames.back().tag & Sync::kSyncTagMode, 0u);
}

// Out of step the pair tags each camera's frames with its free-running count, which is no frame
// kind: the frames whose tag reads 4, or any other count, still send their statistics.
TEST_F(FrontPairSync, AFrameWhoseTagReadsAsAFrameKindKeepsItsStatisticsRouted) {
    // The count advances four times a frame here; from 1 the frames' tags run 4, 8, 12 ...
    pair->SyncCounterSet(1);
    ASSERT_EQ(Start(0), 0);
    Frames(6);
    ASSERT_EQ(Camera(0).CaptureStop(kBase, kfx::os::kWaitForever), 0);
    Frames(2);
    ExpectAllBuffersBack();
    bool four = false;
    for (const sFrame& frame : sinks[0]->frames) {
        SCOPED_TRACE(testing::Message() << frame.number << " tag " << frame.tag);
        four = four || frame.tag == 4;
        EXPECT_NE(frame.statsRouting, 1u) << "the frame keeps no statistics to itself";
    }
    EXPECT_TRUE(four) << "a frame was tagged 4";
}

INSTANTIATE_TEST_SUITE_P(Modes, FrontPairSync, ::testing::Values(3, 4));

// In step each master frame carries its sensor's optical centre as its three centres; the
// infrared camera's frames keep their own.
class FrontPairCentre : public FrontPairSync {
protected:
    void SetUp() override {
        centred = true;
        FrontPairSync::SetUp();
    }
};
TEST_F(FrontPairCentre, EachMasterFrameInStepCarriesItsSensorsOpticalCentre) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    for (size_t n : {1, 0})
        ASSERT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    const auto& colour = sinks[0]->frames;
    ASSERT_GE(colour.size(), 10u);
    size_t centred = 0;
    for (size_t i = colour.size() / 2; i < colour.size(); i++) {
        if (!(colour[i].tag & Sync::kSyncTagMode))
            continue;
        centred++;
        for (const sFloatPoint& c : colour[i].centres) {
            EXPECT_FLOAT_EQ(c.x, CCentredImx403::kX) << i;
            EXPECT_FLOAT_EQ(c.y, CCentredImx403::kY) << i;
        }
    }
    EXPECT_GE(centred, 5u);
    for (const auto& frame : sinks[1]->frames)
        EXPECT_NE(frame.centres[0].x, CCentredImx403::kX);
    Frames(2);
    ExpectAllBuffersBack();
}

// In step, outside the flash's first frame both first marks are cleared, the infrared frame
// takes the colour frame's second mark and its flash phase is cleared.
TEST_F(FrontPairSync, TheInfraredFrameTakesTheColourFramesSecondFlashMark) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
    sMetaData* colour = Camera(0).CurrentMeta();
    sMetaData* infrared = Camera(1).CurrentMeta();
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(infrared, nullptr);
    colour->flash.frameCount = 5;
    colour->flash.frameValues[0] = 11;
    colour->flash.frameValues[1] = 22;
    colour->flash.afPhase = eFlashPhase::MainFlash;
    infrared->flash.frameValues[0] = 33;
    infrared->flash.frameValues[1] = 44;
    infrared->flash.afPhase = eFlashPhase::Preflash1;
    Frames(4);
    const auto has = [](const std::vector<sFrame>& frames, size_t first,
                        std::optional<eFlashPhase> phase) {
        for (size_t i = first; i < frames.size(); i++)
            if (frames[i].marks[0] == 0 && frames[i].marks[1] == 22 &&
                (!phase || frames[i].phase == *phase))
                return true;
        return false;
    };
    EXPECT_TRUE(has(sinks[0]->frames, from[0], std::nullopt));
    EXPECT_TRUE(has(sinks[1]->frames, from[1], eFlashPhase::Unset));
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// The flash's first frame in step: both frames carry the colour camera's two marks and the
// infrared frame its flash phase. The colour camera's frame path marks the record it has just
// written as a flash's first frame, once.
TEST_F(FrontPairSync, OnTheFlashsFirstFrameBothFramesCarryTheColourFramesMarks) {
    std::atomic<int> arm{0};
    pair->Seen(0).afterFrameEnd = [&arm](CImageCaptureFennelStub& camera) {
        sMetaData* meta = camera.CurrentMeta();
        if (!meta || arm.exchange(0) == 0)
            return;
        meta->flash.frameCount = 1;
        meta->flash.frameValues[0] = 11;
        meta->flash.frameValues[1] = 22;
        meta->flash.afPhase = eFlashPhase::MainFlash;
    };
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    const size_t from[] = {sinks[0]->frames.size(), sinks[1]->frames.size()};
    arm = 1;
    Frames(4);
    EXPECT_EQ(arm.load(), 0);
    const auto marked = [](const std::vector<sFrame>& frames, size_t first) {
        size_t n = 0;
        for (size_t i = first; i < frames.size(); i++)
            if (frames[i].marks[0] == 11 && frames[i].marks[1] == 22)
                n++;
        return n;
    };
    EXPECT_EQ(marked(sinks[0]->frames, from[0]), 1u);
    EXPECT_EQ(marked(sinks[1]->frames, from[1]), 1u);
    for (size_t i = from[1]; i < sinks[1]->frames.size(); i++)
        if (sinks[1]->frames[i].marks[0] == 11)
            EXPECT_EQ(sinks[1]->frames[i].phase, eFlashPhase::MainFlash);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// In step, the machines take each frame start before the camera it belongs to: by the infrared
// camera's first frame start the pair is in step and its own machine has left the wait for its
// first frame, so that frame's set-up already counts as synchronised.
TEST_F(FrontPairSync, InStepTheMachinesTakeAFrameStartBeforeTheCameraHandlesIt) {
    pair->Seen(1).noteStarts = true;
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    const std::vector<front_pair::sStartSeen> starts = pair->Seen(1).Starts();
    ASSERT_GE(starts.size(), 5u);
    EXPECT_EQ(starts.front().master, Sync::SYNC_STATE_SYNCED);
    for (size_t i = 0; i < starts.size(); i++)
        EXPECT_NE(starts[i].slave, Sync::SYNC_STATE_WAIT_FIRST_RISING) << "start " << i;
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// An infrared sensor that drops out of streaming behind its driver's back leaves the pair without
// slave frame ends: three of its periods later the re-synchronisation timer ends the wait, both
// sensors are set on the line again, both cameras start their capture path over, and the pair
// runs in step again. While the slave's frames come, nothing restarts.
TEST_F(FrontPairSync, ASlaveThatStopsFollowingIsStartedOnTheLineAgainByTheTimer) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    EXPECT_EQ(pair->Restarts(), 0u);
    // The chip leaves streaming on its own: no driver write says so.
    const uint8_t standby[] = {0x01, 0x00, 0x00};
    ASSERT_TRUE(models[1]->Write(standby));
    ASSERT_FALSE(models[1]->Streaming());
    const size_t before = sinks[1]->frames.size();
    Frames(20);
    EXPECT_GE(pair->Restarts(), 1u);
    for (size_t n = 0; n < 2; n++)
        EXPECT_GE(Camera(n).OutOfSyncRecoveries(), 1u) << n;
    ASSERT_TRUE(models[1]->Streaming()) << "the slave's sensor was not started again";
    const uint32_t restarts = pair->Restarts();
    Frames(20);
    EXPECT_EQ(pair->Restarts(), restarts) << "restarted while in step";
    const int master = pair->MasterState();
    EXPECT_TRUE(master == Sync::SYNC_STATE_SYNCED || master == Sync::SYNC_STATE_MASTER_DONE)
        << master;
    const auto& infrared = sinks[1]->frames;
    ASSERT_GE(infrared.size(), before + 10);
    for (size_t i = infrared.size() - 5; i < infrared.size(); i++) {
        EXPECT_NE(infrared[i].tag & Sync::kSyncTagMode, 0u) << i;
        EXPECT_EQ(infrared[i].tag & Sync::kSyncTagFrameMask,
                  (infrared[i - 1].tag & Sync::kSyncTagFrameMask) + 1)
            << i;
    }
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// An infrared sensor that stopped is started on the line again at the master's frame end, and
// the re-synchronisation watch waits for its first frame end. When that and every later end come
// early (its frames reach the interface ahead of the colour frames), the first of them starts
// the watch, which restarts the pair, and the pair runs in step again once the frames come in
// step (before, no watch ran and the pair stayed out of step, holding any capture asked of it).
TEST_F(FrontPairSync, ASlaveStartedAgainWhoseFramesAllEndEarlyIsRestartedByTheTimer) {
    std::atomic<int> phase{0};
    // Behind one of its frame ends the infrared sensor is stopped, with no frame of it under way,
    // and the next colour frame end starts it on the line again, its frames reaching its
    // interface a quarter period ahead of the colour frames.
    pair->Seen(1).afterFrameEnd = [&](CImageCaptureFennelStub&) {
        if (phase == 1) {
            rigs[1]->link->Lead(models[0]->FramePeriod() / 4);
            sensors[1]->StreamingStop();
            phase = 2;
        }
    };
    // At the colour frame end after that, the one that starts it again, the machines are put out
    // of step before they hear it, each in the state that an early slave end leaves: from then on
    // each master frame end pairs the slave again and each slave end comes unpaired.
    pair->Seen(0).afterFrameEnd = [&](CImageCaptureFennelStub&) {
        if (phase == 2 && !models[1]->Streaming()) {
            if (pair->MasterState() == Sync::SYNC_STATE_MASTER_DONE)
                pair->PostMaster(Sync::SYNC_EVENT_SLAVE_FRAME_DONE);
            pair->PostMaster(Sync::SYNC_EVENT_SLAVE_OUT_OF_STEP);
            for (int k = 0; k < 3 && pair->SlaveState(1) != Sync::SYNC_STATE_SLAVE_EARLY; k++)
                pair->PostSlave(1, pair->SlaveState(1) == Sync::SYNC_STATE_WAIT_FIRST_RISING
                                       ? Sync::SYNC_EVENT_SLAVE_FRAME_START
                                       : Sync::SYNC_EVENT_SLAVE_FRAME_END);
            phase = 3;
        }
    };
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    ASSERT_TRUE(models[1]->Streaming());
    phase = 1;
    Frames(4);
    ASSERT_EQ(phase, 3);
    ASSERT_TRUE(models[1]->Streaming()) << "the slave's sensor was not started again";
    Frames(20);
    EXPECT_GE(pair->Restarts(), 1u);
    // Once the infrared frames reach their interface in step again, nothing restarts.
    rigs[1]->link->Lead(0);
    Frames(8);
    const uint32_t restarts = pair->Restarts();
    Frames(10);
    EXPECT_EQ(pair->Restarts(), restarts) << "restarted while in step";
    const int master = pair->MasterState();
    EXPECT_TRUE(master == Sync::SYNC_STATE_SYNCED || master == Sync::SYNC_STATE_MASTER_DONE)
        << master;
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// The pair's two cameras share one task. When the timer restarts the pair after the infrared
// sensor dropped out of streaming, the colour camera's frames keep coming within a few of its
// periods, even when the infrared sensor takes 120 ms (some 29 colour periods) over its
// configuration: the restarted capture path programs its sensor beside the task, as a start does,
// and streams when that is done. An infrared sensor stopped and started on the line again by the
// slave's machine restarts no capture path and programs no configuration: its rows show that the
// colour frames keep coming through that restart too.
class FrontPairRestart : public FrontPairSync {
protected:
    void SetUp() override {
        slowInfrared = true;
        FrontPairSync::SetUp();
    }
    // Sets the infrared camera recovering while it streams in step: a receiver error (the fake
    // error of 0x501), or its sensor put in standby, which the pair's timer restarts.
    void RecoveryBegin(bool receiverError) {
        if (receiverError) {
            const uint32_t recoveries = Camera(1).MipiRecoveries();
            ASSERT_EQ(Write(1, 0x501, 1), 0);
            for (int k = 0; k < 10 && Camera(1).MipiRecoveries() == recoveries; k++)
                Frames(1);
            ASSERT_GT(Camera(1).MipiRecoveries(), recoveries);
        } else {
            const uint32_t recoveries = Camera(1).OutOfSyncRecoveries();
            const uint8_t standby[] = {0x01, 0x00, 0x00};
            ASSERT_TRUE(models[1]->Write(standby));
            for (int k = 0; k < 40 && Camera(1).OutOfSyncRecoveries() == recoveries; k++)
                Frames(1);
            ASSERT_GT(Camera(1).OutOfSyncRecoveries(), recoveries);
        }
    }
};
TEST_F(FrontPairRestart, TheColourFramesKeepComingAfterTheInfraredCameraIsRestarted) {
    struct sCase {
        uint32_t value;  // of property 0x533
        bool timer;      // the timer's restart, else the slave's sensor started on the line again
    };
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    for (const sCase c : {sCase{3, true}, sCase{4, true}, sCase{3, false}, sCase{4, false}}) {
        SCOPED_TRACE(testing::Message() << "0x533 = " << c.value << (c.timer ? ", timer" : ""));
        std::atomic<bool> stopDue{false};
        pair->Seen(1).afterFrameEnd = [&](CImageCaptureFennelStub&) {
            if (stopDue.exchange(false))
                sensors[1]->StreamingStop();
        };
        ASSERT_EQ(Write(0, 0x533, c.value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        slow.configMs = 120;
        const uint32_t restarts = pair->Restarts();
        const uint32_t recoveries = Camera(1).OutOfSyncRecoveries();
        if (c.timer) {
            // The chip leaves streaming on its own: no driver write says so.
            const uint8_t standby[] = {0x01, 0x00, 0x00};
            ASSERT_TRUE(models[1]->Write(standby));
            for (int k = 0; k < 40 && pair->Restarts() == restarts; k++)
                Frames(1);
            ASSERT_GT(pair->Restarts(), restarts);
        } else {
            stopDue = true;
            for (int k = 0; k < 40 && stopDue; k++)
                Frames(1);
            ASSERT_FALSE(stopDue);
        }
        // From here on, every stretch of five colour periods has colour frames in it.
        const size_t infraredBefore = sinks[1]->frames.size();
        for (int stretch = 0; stretch < 8; stretch++) {
            const size_t before = sinks[0]->frames.size();
            Frames(5);
            EXPECT_GE(sinks[0]->frames.size(), before + 2) << "stretch " << stretch;
        }
        EXPECT_TRUE(models[1]->Streaming()) << "the infrared sensor streams again";
        // The restarted camera's frames come again once its sensor is programmed.
        Frames(10);
        EXPECT_GE(sinks[1]->frames.size(), infraredBefore + 3);
        if (c.timer)
            EXPECT_GT(Camera(1).OutOfSyncRecoveries(), recoveries);
        slow.configMs = 0;
        pair->Seen(1).afterFrameEnd = nullptr;
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// A stop that comes while the restarted infrared camera still programs its sensor, after the
// pair's restart or a receiver error, is held until it is done and then takes the stream down,
// while the shared task goes on serving the colour camera: both stops are answered, every buffer
// comes back, and the pair streams in step again from the next start.
TEST_F(FrontPairRestart, AStopWhileTheRestartedCameraProgramsItsSensorIsAnswered) {
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    for (const bool receiverError : {false, true}) {
        SCOPED_TRACE(receiverError ? "receiver error" : "the pair's restart");
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Write(1, 0x500, receiverError ? 1 : 0), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        slow.configMs = 120;
        ASSERT_NO_FATAL_FAILURE(RecoveryBegin(receiverError));
        Frames(5);
        // While its sensor is programmed the restarted camera's capture machine waits for the
        // recovery's end, taking none of the frame signals that still come.
        EXPECT_EQ(Camera(1).CaptureState(),
                  receiverError ? IC_STATE_MIPI_RECOVERY : IC_STATE_RECOVERY_WAIT);
        // The colour frames keep coming through the rest of the 120 ms.
        const size_t colourBefore = sinks[0]->frames.size();
        EXPECT_EQ(Camera(1).CaptureStop(kBase + 1, kfx::os::kWaitForever), 0);
        EXPECT_GE(sinks[0]->frames.size(), colourBefore + 10) << "the colour frames stalled";
        EXPECT_EQ(Camera(0).CaptureStop(kBase, kfx::os::kWaitForever), 0);
        Frames(2);
        EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_STOPPED);
        ExpectAllBuffersBack();
        slow.configMs = 0;
        const size_t before = sinks[1]->frames.size();
        ASSERT_EQ(Write(1, 0x500, 0), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(20);
        ASSERT_TRUE(models[1]->Streaming());
        ASSERT_GE(sinks[1]->frames.size(), before + 5);
        EXPECT_NE(sinks[1]->frames.back().tag & Sync::kSyncTagMode, 0u);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// A stop held for the restarted camera's sensor programming is answered by a tear-down that comes
// meanwhile: the tear-down takes the stream down itself.
struct sHostStop {
    CICBase* camera;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostStopAndWait() {
    auto* held = static_cast<sHostStop*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->camera->CaptureStop(kBase + 1, kfx::os::kWaitForever);
    held->done = true;
}
TEST_F(FrontPairRestart, ATearDownAnswersAStopHeldForTheRestart) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    static_cast<CSlowConfigImx403&>(*sensors[1]).configMs = 120;
    const uint8_t standby[] = {0x01, 0x00, 0x00};
    ASSERT_TRUE(models[1]->Write(standby));
    for (int k = 0; k < 40 && Camera(1).OutOfSyncRecoveries() == 0; k++)
        Frames(1);
    ASSERT_GT(Camera(1).OutOfSyncRecoveries(), 0u);
    Frames(2);
    ASSERT_EQ(Camera(1).CaptureState(), IC_STATE_RECOVERY_WAIT);
    sHostStop held{&Camera(1)};
    std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
    kfx::os::TaskStart(kfx::os::TaskCreate(
        {"HostStop", 40, stack.data(), stack.size(), PostStopAndWait, &held, false}));
    Frames(2);
    ASSERT_FALSE(held.done) << "the stop is held for the sensor's programming";
    EXPECT_EQ(pair->ChannelStop(1, kfx::os::kWaitForever), 0);
    Frames(2);
    EXPECT_TRUE(held.done) << "the held stop was not answered";
    EXPECT_EQ(held.answer, 0);
    static_cast<CSlowConfigImx403&>(*sensors[1]).configMs = 0;
}

// Commands for the camera while a stop is held for its restart's sensor programming serve the held
// stop once the programming is done. Every further stop is answered with it once the stream is
// down; a start is answered on its own, at once, while the stream goes down, also when the held
// stop was sent without waiting (it has no sender to answer). The channel then streams again.
// The stops are posted from tasks more urgent than the camera's, so each notes the sensor as its
// answer finds it, before the camera's task goes on.
struct sTimedHostStop {
    CImageCaptureFennelStub* camera;
    sim::camera::ImageSensor* model;
    std::atomic<int> answer{1};
    std::atomic<bool> sensorAtAnswer{true};
    std::atomic<int> streamAtAnswer{-1};
    std::atomic<int> machineAtAnswer{-1};
    std::atomic<bool> done{false};
};
void PostStopAndNoteTheStream() {
    auto* held = static_cast<sTimedHostStop*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->camera->CaptureStop(kBase + 1, kfx::os::kWaitForever);
    held->sensorAtAnswer = held->model->Streaming();
    held->streamAtAnswer = static_cast<int>(held->camera->StreamingState());
    held->machineAtAnswer = held->camera->CaptureState();
    held->done = true;
}
struct sHeldStart {
    CImageCaptureFennelStub* camera;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostHeldStart() {
    auto* held = static_cast<sHeldStart*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->camera->CaptureStart(kBase + 1);
    held->done = true;
}
TEST_F(FrontPairRestart, ACommandWhileAStopIsHeldForTheRestartLeavesEachAnsweredOnce) {
    struct sCase {
        const char* what;
        bool heldStopWaits;           // the held stop's sender waits for its answer
        size_t stops;                 // stops posted from tasks, the held one first
        bool start;                   // then a start, else a stop, from here
        bool stopAfterStart = false;  // the start from a task, then a stop from here
    };
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    for (const sCase c :
         {sCase{"a second stop", true, 1, false},
          sCase{"a second and a third stop", true, 2, false}, sCase{"a start", true, 1, true},
          sCase{"a start after a stop sent without waiting", false, 0, true},
          sCase{"a stop after a held start", true, 1, false, true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        slow.configMs = 120;
        const uint32_t recoveries = Camera(1).OutOfSyncRecoveries();
        const uint8_t standby[] = {0x01, 0x00, 0x00};
        ASSERT_TRUE(models[1]->Write(standby));
        for (int k = 0; k < 40 && Camera(1).OutOfSyncRecoveries() == recoveries; k++)
            Frames(1);
        ASSERT_GT(Camera(1).OutOfSyncRecoveries(), recoveries);
        Frames(2);
        ASSERT_EQ(Camera(1).CaptureState(), IC_STATE_RECOVERY_WAIT);
        std::vector<std::unique_ptr<sTimedHostStop>> held;
        std::vector<std::vector<uint8_t>> stacks;
        if (!c.heldStopWaits)
            EXPECT_EQ(Camera(1).CaptureStop(kBase + 1, 0), 0);
        for (size_t k = 0; k < c.stops; k++) {
            held.push_back(std::make_unique<sTimedHostStop>(&Camera(1), models[1]));
            stacks.emplace_back(kfx::os::TaskStackBytes(16384), 0);
            kfx::os::TaskStart(
                kfx::os::TaskCreate({"HostStop", 40, stacks.back().data(), stacks.back().size(),
                                     PostStopAndNoteTheStream, held.back().get(), false}));
            Frames(1);
        }
        for (const auto& h : held)
            ASSERT_FALSE(h->done) << "the stop is held for the sensor's programming";
        sHeldStart start{&Camera(1)};
        std::vector<uint8_t> startStack;
        if (c.stopAfterStart) {
            startStack.resize(kfx::os::TaskStackBytes(16384));
            kfx::os::TaskStart(
                kfx::os::TaskCreate({"HostStart", 40, startStack.data(), startStack.size(),
                                     PostHeldStart, &start, false}));
            Frames(1);
            ASSERT_FALSE(start.done) << "the start is held for the stop before it";
        }
        if (c.start) {
            // After a stop the channel is the host's to start again: the start is held until the
            // stream is down, then runs, and its sender hears that it started.
            EXPECT_EQ(Camera(1).CaptureStart(kBase + 1), 0);
            EXPECT_FALSE(models[1]->Streaming()) << "the start was answered while streaming";
            for (const auto& h : held)
                EXPECT_TRUE(h->done) << "the start ran before the stop before it was answered";
            EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_IDLE) << "the start did not run";
        } else {
            EXPECT_EQ(Camera(1).CaptureStop(kBase + 1, kfx::os::kWaitForever), 0);
            EXPECT_FALSE(models[1]->Streaming()) << "the last stop was answered while streaming";
        }
        Frames(4);
        for (size_t k = 0; k < held.size(); k++) {
            SCOPED_TRACE(testing::Message() << "stop " << k);
            ASSERT_TRUE(held[k]->done) << "the stop was not answered";
            EXPECT_EQ(held[k]->answer, 0);
            EXPECT_FALSE(held[k]->sensorAtAnswer)
                << "answered while the sensor streamed, stream " << held[k]->streamAtAnswer
                << " machine " << held[k]->machineAtAnswer;
        }
        EXPECT_EQ(Camera(1).CaptureState(), c.start ? IC_STATE_IDLE : IC_STATE_STOPPED);
        if (c.stopAfterStart) {
            // The host's last word was the stop: the start before it is refused, not run after it.
            ASSERT_TRUE(start.done) << "the held start was not answered";
            EXPECT_EQ(start.answer, -1);
        }
        slow.configMs = 0;
        // Nothing of either command is left over: the channel streams again, from the start just
        // made or a new one.
        const size_t before = sinks[1]->frames.size();
        ASSERT_EQ(c.start ? Camera(1).StreamingStart(kBase + 1) : Start(1), 0)
            << "state " << Camera(1).CaptureState();
        Frames(20);
        EXPECT_GE(sinks[1]->frames.size(), before + 5) << "the infrared frames come again";
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// A receiver error on the infrared camera restarts its capture path beside the shared task too:
// while its sensor is programmed again the colour frames keep coming, and the infrared frames come
// again, in order, once it is done.
TEST_F(FrontPairRestart, AReceiverErrorOnTheInfraredCameraLeavesTheColourFramesComing) {
    constexpr uint32_t kErrorHandling = 0x500;
    constexpr uint32_t kFakeReceiverError = 0x501;
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Write(1, kErrorHandling, 1), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    static_cast<CSlowConfigImx403&>(*sensors[1]).configMs = 120;
    const uint32_t recoveries = Camera(1).MipiRecoveries();
    const size_t infraredBefore = sinks[1]->frames.size();
    ASSERT_EQ(Write(1, kFakeReceiverError, 1), 0);
    for (int k = 0; k < 10 && Camera(1).MipiRecoveries() == recoveries; k++)
        Frames(1);
    ASSERT_EQ(Camera(1).MipiRecoveries(), recoveries + 1);
    // The frames that end while the sensor is programmed again leave the machine recovering: it
    // counts its frame ends from the restarted stream's start.
    Frames(2);
    EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_MIPI_RECOVERY);
    for (int stretch = 0; stretch < 8; stretch++) {
        const size_t before = sinks[0]->frames.size();
        Frames(5);
        EXPECT_GE(sinks[0]->frames.size(), before + 2) << "stretch " << stretch;
    }
    EXPECT_EQ(Camera(1).MipiRecoveries(), recoveries + 1);
    Frames(10);
    ASSERT_GE(sinks[1]->frames.size(), infraredBefore + 3) << "infrared frames come again";
    for (size_t i = infraredBefore + 1; i < sinks[1]->frames.size(); i++)
        EXPECT_GT(sinks[1]->frames[i].number, sinks[1]->frames[i - 1].number);
    static_cast<CSlowConfigImx403&>(*sensors[1]).configMs = 0;
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// The infrared camera (camera 3) takes its stop's frame end as the last one: a stop that finds its
// capture path already stopped there ends the stream. A stop during the receiver recovery's
// two-frame count, once the restarted sensor streams again, is answered, the machine stops, and
// the channel starts again.
TEST_F(FrontPairRestart, AStopInTheReceiverRecoverysCountEndsOnTheInfraredCamerasLastFrameEnd) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Write(1, 0x500, 1), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t recoveries = Camera(1).MipiRecoveries();
    ASSERT_EQ(Write(1, 0x501, 1), 0);
    for (int k = 0; k < 400 && Camera(1).MipiRecoveries() == recoveries; k++)
        Wait(1);
    ASSERT_GT(Camera(1).MipiRecoveries(), recoveries);
    // The restarted sensor's first frame has begun: its end is the first of the two counted.
    const size_t restartedFrom = models[1]->frames().size();
    for (int k = 0; k < 400 && models[1]->frames().size() == restartedFrom; k++)
        Wait(1);
    ASSERT_GT(models[1]->frames().size(), restartedFrom);
    ASSERT_EQ(Camera(1).CaptureState(), IC_STATE_MIPI_RECOVERY);
    EXPECT_EQ(Camera(1).CaptureStop(kBase + 1, kfx::os::kWaitForever), 0);
    Frames(4);
    EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_STOPPED);
    ASSERT_EQ(Write(1, 0x500, 0), 0);
    const size_t before = sinks[1]->frames.size();
    ASSERT_EQ(Start(1), 0) << "state " << Camera(1).CaptureState();
    Frames(20);
    EXPECT_GE(sinks[1]->frames.size(), before + 5) << "the infrared frames come again";
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// A start for the infrared camera while its recovery (the pair's restart or a receiver error)
// programs its sensor again on the capture-prep task leaves the shared task serving the colour
// camera. The channel streams, so the start is refused as a start while streaming is, at once;
// after a stop held for that programming the channel is the host's to start again, so the start is
// served once the stop is done and the infrared frames come again. Each is answered once.
struct sHostStart {
    CImageCaptureFennelStub* camera;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostStartAndWait() {
    auto* held = static_cast<sHostStart*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    const int started = held->camera->CaptureStart(kBase + 1);
    held->answer = started != 0 ? started : held->camera->StreamingStart(kBase + 1);
    held->done = true;
}
TEST_F(FrontPairRestart, AStartWhileTheRecoveryProgramsTheSensorLeavesTheColourFramesComing) {
    struct sCase {
        bool receiverError;  // else the pair's restart
        bool stopFirst;      // a stop held for the programming comes before the start
    };
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    // The recovery's programming takes long, the start's after it does not: a start that took
    // long would keep the slave off the line and have the pair restart the colour camera too.
    slow.once = true;
    struct sEnds {
        std::mutex lock;
        std::vector<sim::Time> at;
    };
    auto colour = std::make_shared<sEnds>();
    pair->Seen(0).afterFrameEnd = [colour, this](CImageCaptureFennelStub&) {
        std::lock_guard<std::mutex> hold(colour->lock);
        colour->at.push_back(clock.now());
    };
    const sim::Time period = models[0]->FramePeriod();
    for (const sCase c :
         {sCase{false, false}, sCase{true, false}, sCase{false, true}, sCase{true, true}}) {
        SCOPED_TRACE(testing::Message() << (c.receiverError ? "receiver error" : "restart")
                                        << (c.stopFirst ? ", stop first" : ""));
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Write(1, 0x500, c.receiverError ? 1 : 0), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        // What a start while streaming is answered: a start during the recovery gets the same.
        const int whileStreaming = Start(1);
        slow.configMs = 120;
        ASSERT_NO_FATAL_FAILURE(RecoveryBegin(c.receiverError));
        Frames(2);
        ASSERT_EQ(Camera(1).CaptureState(),
                  c.receiverError ? IC_STATE_MIPI_RECOVERY : IC_STATE_RECOVERY_WAIT);
        std::vector<uint8_t> stopStack(kfx::os::TaskStackBytes(16384), 0);
        sHostStop stop{&Camera(1)};
        if (c.stopFirst) {
            kfx::os::TaskStart(
                kfx::os::TaskCreate({"HostStop", 40, stopStack.data(), stopStack.size(),
                                     PostStopAndWait, &stop, false}));
            Frames(1);
            ASSERT_FALSE(stop.done) << "the stop is held for the sensor's programming";
        }
        {
            std::lock_guard<std::mutex> hold(colour->lock);
            colour->at.clear();
        }
        std::vector<uint8_t> startStack(kfx::os::TaskStackBytes(16384), 0);
        sHostStart start{&Camera(1)};
        const sim::Time sent = clock.now();
        kfx::os::TaskStart(
            kfx::os::TaskCreate({"HostStart", 40, startStack.data(), startStack.size(),
                                 PostStartAndWait, &start, false}));
        Frames(2);
        if (!c.stopFirst) {
            EXPECT_TRUE(start.done) << "the start waited for the sensor's programming";
            EXPECT_EQ(start.answer, whileStreaming);
        } else {
            EXPECT_FALSE(start.done) << "the start was answered before the stop";
        }
        const size_t infraredBefore = sinks[1]->frames.size();
        Frames(40);
        {
            std::lock_guard<std::mutex> hold(colour->lock);
            std::vector<sim::Time> ends{sent};
            ends.insert(ends.end(), colour->at.begin(), colour->at.end());
            ends.push_back(clock.now());
            sim::Time longest = 0;
            for (size_t i = 1; i < ends.size(); i++)
                longest = std::max(longest, ends[i] - ends[i - 1]);
            std::printf("longest colour gap %.2f ms, period %.2f ms\n",
                        static_cast<double>(longest) / 1e6, static_cast<double>(period) / 1e6);
            EXPECT_LE(longest, period + period / 4) << "the colour frames stalled";
            EXPECT_GE(colour->at.size(), 38u);
        }
        ASSERT_TRUE(start.done) << "the start was not answered";
        if (c.stopFirst) {
            EXPECT_EQ(start.answer, 0);
            EXPECT_TRUE(stop.done);
            EXPECT_EQ(stop.answer, 0);
        }
        EXPECT_GE(sinks[1]->frames.size(), infraredBefore + 5) << "the infrared frames come";
        EXPECT_TRUE(models[1]->Streaming());
        slow.configMs = 0;
        ASSERT_EQ(Write(1, 0x500, 0), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_STOPPED);
        ExpectAllBuffersBack();
    }
    pair->Seen(0).afterFrameEnd = nullptr;
}

// A second stop while a camera's stream stops waits for the same frame end as the first, on
// either front camera (the infrared camera takes its last frame end in a state of its own): both
// are answered once the stream is down, and the channel starts and streams again.
struct sPlainHostStop {
    CImageCaptureFennelStub* camera;
    uint64_t channel;
    std::atomic<int> answer{1};
    std::atomic<bool> done{false};
};
void PostPlainStop() {
    auto* held = static_cast<sPlainHostStop*>(kfx::os::TaskArgument(kfx::os::TaskSelf()));
    held->answer = held->camera->CaptureStop(held->channel, kfx::os::kWaitForever);
    held->done = true;
}
TEST_F(FrontPairSync, ASecondStopWhileTheStreamStopsIsAnsweredOnceItIsDown) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    for (const size_t n : {size_t{1}, size_t{0}}) {
        SCOPED_TRACE(testing::Message() << "camera " << kBase + n);
        const uint64_t channel = kBase + n;
        // The link is lost for a few frame periods (the frame under way still ends): the stop
        // waits for its frame end.
        const auto source = static_cast<unsigned>(channel);
        front->SetLink(source, [] { return false; });
        Frames(2);
        sPlainHostStop first{&Camera(n), channel};
        std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
        kfx::os::TaskStart(kfx::os::TaskCreate(
            {"HostStop", 40, stack.data(), stack.size(), PostPlainStop, &first, false}));
        Frames(2);
        ASSERT_FALSE(first.done) << "the stop waits for its frame end";
        EXPECT_EQ(Camera(n).CaptureState(), IC_STATE_STOPPING);
        clock.After(sim::Milliseconds(20), [this, source] { front->SetLink(source, nullptr); });
        EXPECT_EQ(Camera(n).CaptureStop(channel, kfx::os::kWaitForever), 0);
        EXPECT_FALSE(models[n]->Streaming()) << "the second stop was answered while streaming";
        Frames(1);
        EXPECT_TRUE(first.done);
        EXPECT_EQ(first.answer, 0);
        EXPECT_EQ(Camera(n).CaptureState(), IC_STATE_STOPPED);
    }
    ExpectAllBuffersBack();
    for (const size_t n : {size_t{0}, size_t{1}})
        ASSERT_EQ(Start(n), 0) << n << ": state " << Camera(n).CaptureState();
    const size_t before = sinks[1]->frames.size();
    Frames(20);
    EXPECT_GE(sinks[1]->frames.size(), before + 5) << "the infrared frames come again";
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// A stop ends at its first frame end even while the source stays busy: the stream's end gives the
// source a 10 ms poll, logs "sif busysrc timeout" and goes on, with no frame-done timeout. A source
// that falls silent, so that no frame end comes, is ended by the frame-done watch the stop
// started. Either way the machine reaches STOPPED, the sensor is off, the host's stop is answered
// once, and the channel streams again.
TEST_F(FrontPairSync, AStopWithABusySourceEndsAtItsFrameEndAndASilentOneAtTheFrameDoneTimeout) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(testing::Message() << "source silent " << silent);
        ASSERT_EQ(Start(0), 0) << "state " << Camera(0).CaptureState();
        ASSERT_EQ(Start(1), 0) << "state " << Camera(1).CaptureState();
        Frames(30);
        for (const size_t n : {size_t{1}, size_t{0}}) {
            SCOPED_TRACE(testing::Message() << "camera " << kBase + n);
            const uint64_t channel = kBase + n;
            const auto source = static_cast<unsigned>(channel);
            const uint32_t timeouts = Camera(n).FrameDoneTimeouts();
            kfx::testing::LoggedLines logged;
            front->HoldBusy(source, true);
            // A silent source's frame under way still ends before the stop.
            if (silent) {
                front->SetLink(source, [] { return false; });
                Frames(2);
            }
            sPlainHostStop stop{&Camera(n), channel};
            std::vector<uint8_t> stack(kfx::os::TaskStackBytes(16384), 0);
            kfx::os::TaskStart(kfx::os::TaskCreate(
                {"HostStop", 40, stack.data(), stack.size(), PostPlainStop, &stop, false}));
            // A busy source's stop ends within the frame under way and the next; the stop's
            // watch is twice the frame-done timeout's four frames.
            const int frames = silent ? 16 : 4;
            for (int k = 0; k < frames && !stop.done; k++)
                Frames(1);
            front->HoldBusy(source, false);
            if (silent)
                front->SetLink(source, nullptr);
            ASSERT_TRUE(stop.done) << "the stop never ended; state " << Camera(n).CaptureState();
            EXPECT_EQ(stop.answer, 0);
            EXPECT_EQ(Camera(n).FrameDoneTimeouts(), timeouts + (silent ? 1u : 0u));
            EXPECT_EQ(Camera(n).CaptureState(), IC_STATE_STOPPED);
            EXPECT_FALSE(models[n]->Streaming());
            const std::string text = logged.Text();
            EXPECT_NE(text.find("sif busysrc timeout"), std::string::npos) << text;
            EXPECT_EQ(text.find("Frame done timeout!") != std::string::npos, silent) << text;
        }
        Frames(2);
        ExpectAllBuffersBack();
    }
    for (const size_t n : {size_t{0}, size_t{1}})
        ASSERT_EQ(Start(n), 0) << n << ": state " << Camera(n).CaptureState();
    const size_t before = sinks[1]->frames.size();
    Frames(20);
    EXPECT_GE(sinks[1]->frames.size(), before + 5) << "the infrared frames come again";
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// The host may take the infrared channel down in whatever state its capture machine is in:
// streaming, recovering from a receiver error while its sensor is programmed again, or waiting out
// the pair's restart. The tear-down leaves the machine off, and after a new set-up the channel
// starts and streams again.
TEST_F(FrontPairRestart, ATearDownInAnyStateLeavesTheChannelAbleToStreamAgain) {
    enum class eAt { Streaming, ReceiverRecovery, RestartWait };
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    for (const eAt at : {eAt::Streaming, eAt::ReceiverRecovery, eAt::RestartWait}) {
        SCOPED_TRACE(testing::Message() << "case " << static_cast<int>(at));
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Write(1, 0x500, at == eAt::ReceiverRecovery ? 1 : 0), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        slow.configMs = 120;
        int due = IC_STATE_OFF;
        if (at == eAt::ReceiverRecovery) {
            const uint32_t recoveries = Camera(1).MipiRecoveries();
            ASSERT_EQ(Write(1, 0x501, 1), 0);
            for (int k = 0; k < 10 && Camera(1).MipiRecoveries() == recoveries; k++)
                Frames(1);
            due = IC_STATE_MIPI_RECOVERY;
        } else if (at == eAt::RestartWait) {
            const uint8_t standby[] = {0x01, 0x00, 0x00};
            ASSERT_TRUE(models[1]->Write(standby));
            for (int k = 0; k < 40 && Camera(1).OutOfSyncRecoveries() == 0; k++)
                Frames(1);
            due = IC_STATE_RECOVERY_WAIT;
        }
        Frames(2);
        if (due != IC_STATE_OFF)
            ASSERT_EQ(Camera(1).CaptureState(), due);
        ASSERT_EQ(pair->ChannelStop(1, kfx::os::kWaitForever), 0);
        EXPECT_EQ(Camera(1).CaptureState(), IC_STATE_OFF);
        slow.configMs = 0;
        ASSERT_EQ(pair->ChannelStartAsync(1), 0);
        ASSERT_EQ(pair->WaitForAsyncStartDone(kBase + 1), 0);
        ASSERT_EQ(Camera(1).ConfigurationSet(kBase + 1, kPairConfig, true), 0);
        ASSERT_EQ(Camera(1).StreamingModeSet(kBase + 1, eStreamingMode::SifDma, true), 0);
        const size_t before = sinks[1]->frames.size();
        ASSERT_EQ(Start(1), 0) << "state " << Camera(1).CaptureState();
        Frames(20);
        EXPECT_GE(sinks[1]->frames.size(), before + 5) << "the infrared frames come again";
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// The host selects the infrared camera's configuration and starts it while the colour camera
// streams, as every start of the pair goes: the infrared sensor is programmed by its start, beside
// the task both cameras share, so no colour frame end waits longer than a frame period, the
// selection and the start are answered, and the infrared camera streams in step.
TEST_F(FrontPairRestart, SelectingAndStartingTheInfraredCameraLeavesTheColourFramesComing) {
    auto& slow = static_cast<CSlowConfigImx403&>(*sensors[1]);
    std::mutex lock;
    std::vector<sim::Time> colourEnds;
    pair->Seen(0).afterFrameEnd = [&](CImageCaptureFennelStub&) {
        std::lock_guard<std::mutex> hold(lock);
        colourEnds.push_back(clock.now());
    };
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    Frames(20);
    slow.configMs = 120;
    const size_t colourBefore = sinks[0]->frames.size();
    const sim::Time from = clock.now();
    EXPECT_EQ(Camera(1).ConfigurationSet(kBase + 1, kPairConfig, true), 0);
    EXPECT_EQ(Start(1), 0);
    Frames(40);
    slow.configMs = 0;
    pair->Seen(0).afterFrameEnd = nullptr;
    const sim::Time period = models[0]->FramePeriod();
    {
        std::lock_guard<std::mutex> hold(lock);
        size_t ends = 0;
        for (size_t i = 1; i < colourEnds.size(); i++) {
            if (colourEnds[i] < from)
                continue;
            ends++;
            EXPECT_LE(colourEnds[i] - colourEnds[i - 1], period + period / 4)
                << "colour frame end " << i;
        }
        EXPECT_GE(ends, 38u);
    }
    EXPECT_GE(sinks[0]->frames.size(), colourBefore + 38);
    EXPECT_EQ(Camera(0).MipiRecoveries(), 0u);
    ASSERT_TRUE(models[1]->Streaming());
    ASSERT_GE(sinks[1]->frames.size(), 20u) << "the infrared frames come";
    EXPECT_NE(sinks[1]->frames.back().tag & Sync::kSyncTagMode, 0u);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// Only the re-synchronisation timer restarts the pair: a frame end of the slave while its machine
// is idle (here taken out of the synchronisation while the pair runs) is handled by the slave
// camera and posts the master a time-out, which leaves a master in step as it was, and it starts
// no watch of its own.
TEST_F(FrontPairSync, AnIdleSlavesFrameEndTimeoutRestartsNothing) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(20);
    const int master = pair->MasterState();
    ASSERT_TRUE(master == Sync::SYNC_STATE_SYNCED || master == Sync::SYNC_STATE_MASTER_DONE)
        << master;
    pair->PostSlave(1, Sync::SYNC_EVENT_SLAVE_EXIT);
    ASSERT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_IDLE);
    const size_t before = sinks[1]->frames.size();
    // One and a half of the slave's periods: at least one frame end of the idle slave, and less
    // than the three periods the watch started at the last frame end in step runs for.
    Wait(static_cast<int>(models[1]->FramePeriod() * 3 / 2 / sim::Milliseconds(1)));
    EXPECT_GT(sinks[1]->frames.size(), before) << "the idle slave's frame ends are handled";
    EXPECT_EQ(pair->SlaveState(1), Sync::SYNC_STATE_IDLE);
    EXPECT_EQ(pair->Restarts(), 0u);
    EXPECT_NE(pair->MasterState(), Sync::SYNC_STATE_IDLE);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// Each camera's 28-byte entry of the session status: its slot, the mode, the every-frame and the
// clock-master cameras (0xff each when not synchronised), its configuration, the master's frame
// count at its first frame (0 when not synchronised) and its own frame count.
TEST_F(FrontPairSync, TheSessionStatusNamesThePairsCamerasOnlyWhenSynchronised) {
    for (const bool synchronised : {false, true}) {
        SCOPED_TRACE(synchronised);
        ASSERT_EQ(Write(0, 0x533, synchronised ? 3 : 2), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        sCIspCmdMultiCamSessionStatus record{};
        ASSERT_EQ(pair->CmdSessionStatusGet(&record), 0);
        ASSERT_EQ(record.count, 2);
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            const uint8_t* entry = record.entries[n];
            uint32_t camera = 0xFF, masterAtFirst = 0xFF;
            int64_t frames = 0;
            std::memcpy(&camera, entry, 4);
            std::memcpy(&masterAtFirst, entry + 8, 4);
            std::memcpy(&frames, entry + 12, 8);
            EXPECT_EQ(camera, n);
            EXPECT_EQ(entry[4], synchronised ? 1 : 0) << "the mode";
            EXPECT_EQ(entry[5], synchronised ? 0 : 0xFF) << "the every-frame camera";
            EXPECT_EQ(entry[6], synchronised ? 0 : 0xFF) << "the clock master";
            EXPECT_EQ(entry[7], kPairConfig);
            if (!synchronised)
                EXPECT_EQ(masterAtFirst, 0u);
            else if (n == 1)
                EXPECT_GE(masterAtFirst, 1u) << "the infrared camera starts behind the colour";
            EXPECT_GE(frames, 5);
        }
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
    }
    ExpectAllBuffersBack();
}

// In mode 1 the slave's frames follow the leader's: a leader slowed to half its rate makes the
// slave's frames the leader's less three lines; in mode 2 the slave keeps its own frame length.
TEST_F(FrontPairSync, InModeOneTheSlavesFramesFollowTheLeadersFrameLength) {
    constexpr auto kFixedRate = static_cast<eCICManualFrameRateMode>(1);
    for (const uint32_t value : {3u, 4u}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Write(0, 0x533, value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        const uint32_t own = sensors[1]->TotalVGet();
        const uint32_t before = sensors[0]->TotalVGet();
        ASSERT_EQ(Camera(0).ManualFrameRateSet(
                      kBase, static_cast<uint16_t>(Camera(0).FrameRate() / 2), kFixedRate, true),
                  0);
        Frames(20);
        const uint32_t slowed = sensors[0]->TotalVGet();
        ASSERT_GT(slowed, before + 3);
        EXPECT_FLOAT_EQ(sensors[0]->LineTimeGet(), sensors[1]->LineTimeGet());
        EXPECT_EQ(sensors[1]->TotalVGet(), value == 3 ? slowed - 3 : own);
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}
// The leader's own update of its frame length reaches the slave with it: in mode 1 the slave's
// frames change the frame after the leader's, lengthened or shortened, where the leader's sensor
// alone would tell it a frame later still; in mode 2 the slave keeps its own.
TEST_F(FrontPairSync, InModeOneTheLeadersUpdateOfItsFrameLengthReachesTheSlaveOnTheNextFrame) {
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    CBufferPoolStatic results("AE", nullptr, 1, 1, resultSize, align, nullptr);
    const auto send = [&](uint32_t lines) {
        CBuffer* result = results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
        std::memset(&e, 0, sizeof(e));
        e.requestedContextConfig = kAENoContextConfig;
        e.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
        e.exposure = 20000;
        e.vFrameSize = lines;
        e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), result);
    };
    const int quarter = static_cast<int>(models[0]->FramePeriod() / 4 / sim::Milliseconds(1));
    for (const uint32_t value : {3u, 4u}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Write(0, 0x533, value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        const uint32_t base = sensors[0]->TotalVGet(), own = sensors[1]->TotalVGet();
        for (const uint32_t lines : {base * 3 / 2, base}) {
            SCOPED_TRACE(lines);
            const uint32_t before = sensors[0]->TotalVGet();
            // The leader's frame less three lines, never shorter than the slave's own shortest.
            const uint32_t follows = value == 3 ? std::max(lines - 3, own) : own;
            const size_t from = sinks[0]->frames.size();
            send(lines);
            // The master's frames seen when each sensor first runs its new length.
            std::optional<size_t> leader, slave;
            for (int i = 0; i < 6 * 4 && !(leader && slave); i++) {
                Wait(quarter);
                const size_t frame = sinks[0]->frames.size() - from;
                if (!leader && sensors[0]->TotalVGet() != before)
                    leader = frame;
                if (!slave && sensors[1]->TotalVGet() == follows)
                    slave = frame;
            }
            ASSERT_TRUE(leader.has_value());
            EXPECT_EQ(sensors[0]->TotalVGet(), lines);
            ASSERT_TRUE(slave.has_value());
            if (value == 3)
                EXPECT_LE(*slave, *leader + 1) << "the slave follows the frame after";
            Frames(2);
            EXPECT_EQ(sensors[1]->TotalVGet(), follows);
        }
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// In mode 1 every update of the colour camera gives the infrared camera the leader's frame length
// and leaves its exposure alone: an exposure of its own queued in the same frame, before or after
// the leader's update, reaches its sensor and its frames' records and is not set back to the one
// of the frame then under way.
TEST_F(FrontPairSync, AnInfraredExposureBesideTheLeadersUpdateIsNotSetBack) {
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    CBufferPoolStatic results("AE", nullptr, 2, 1, resultSize, align, nullptr);
    const auto send = [&](size_t slot, uint16_t flags, uint32_t exposure, uint32_t lines) {
        CBuffer* result = results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
        std::memset(&e, 0, sizeof(e));
        e.requestedContextConfig = kAENoContextConfig;
        e.updateFlags = flags;
        e.exposure = exposure;
        e.vFrameSize = lines;
        e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
        pair->Deliver(MultiCamInputJoin(slot, Sync::kExposureInput), result);
    };
    const int eighth = static_cast<int>(models[0]->FramePeriod() / 8 / sim::Milliseconds(1));
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t base = sensors[0]->TotalVGet();
    uint32_t exposure = 1000000;
    for (const bool leaderFirst : {false, true}) {
        for (const int gap : {0, 3, 6}) {
            SCOPED_TRACE(testing::Message() << (leaderFirst ? "leader first" : "infrared first")
                                            << ", " << gap << "/8 of a frame apart");
            const uint32_t before = models[1]->frames().back().coarseLines;
            exposure = exposure == 1000000 ? 2000000 : 1000000;
            const auto infrared = [&] { send(1, kAEUpdateExposure, exposure, 0); };
            const auto leader = [&] {
                send(0, kAEUpdateExposure | kAEUpdateFrameLength, 20000, base * 5 / 4);
            };
            const size_t from = models[1]->frames().size();
            leaderFirst ? leader() : infrared();
            Wait(eighth * gap + 1);
            leaderFirst ? infrared() : leader();
            Frames(8);
            // From the first frame that runs the new exposure on, none runs the old one again.
            const auto& frames = models[1]->frames();
            size_t at = from;
            while (at < frames.size() && frames[at].coarseLines == before)
                at++;
            ASSERT_LT(at + 4, frames.size()) << "the infrared exposure never reached its sensor";
            for (size_t i = at; i < frames.size(); i++)
                EXPECT_EQ(frames[i].coarseLines, frames[at].coarseLines) << "frame " << i - at;
            const uint32_t recorded = sinks[1]->frames.back().exposure;
            EXPECT_NEAR(recorded, exposure, exposure / 100) << "the frames' records";
            send(0, kAEUpdateExposure | kAEUpdateFrameLength, 20000, base);
            Frames(3);
        }
    }
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// The exposure updates the host sends a camera of the pair, each with a frame length.
class FrameLengths {
public:
    explicit FrameLengths(CFrontPair& pair) : m_pair(pair) {}
    void Send(size_t slot, uint32_t lines) {
        CBuffer* result = m_results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
        std::memset(&e, 0, sizeof(e));
        e.requestedContextConfig = kAENoContextConfig;
        e.updateFlags = kAEUpdateExposure | kAEUpdateFrameLength;
        e.exposure = 2000;
        e.vFrameSize = lines;
        e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
        m_pair.Deliver(MultiCamInputJoin(slot, Sync::kExposureInput), result);
    }

private:
    static constexpr size_t kAlign[] = {0};
    static constexpr size_t kSize[] = {sizeof(sAEMetaData)};
    CFrontPair& m_pair;
    CBufferPoolStatic m_results{"AE", nullptr, 2, 1, kSize, kAlign, nullptr};
};

// A leader whose frames the host lengthened past three of the slave's own periods paces the
// slave on the line, in mode 1 once the slave's own update has put it back on its short frames
// and in mode 2, where the slave keeps its own: the re-synchronisation watch waits for the
// slave's frames at the leader's period, each slave frame end that comes after the leader's in
// the same long period is paired with it, no restart comes and the leader keeps the host's
// length with every frame delivered (before, the watch ran out between the slave's frames in
// mode 1, and in mode 2 every such slave end was taken as early until the watch restarted the
// pair; either restart put the leader back on its configuration's length). The host's longest,
// four of the leader's own frames, is then put back: the frames the leader's sensor latched
// before the short length runs still pace the slave, and the watch waits for them too (before,
// it took the short length at once and ran out in the last long frame).
TEST_F(FrontPairSync, ASlaveOnALeaderLengthenedPastTheWatchIsNotRestarted) {
    constexpr uint32_t kFold = 4;
    FrameLengths results(*pair);
    uint32_t lines = 0;
    for (const uint32_t value : {3u, 4u}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Write(0, 0x533, value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        const uint32_t own = sensors[1]->TotalVGet();
        const uint32_t leader = sensors[0]->TotalVGet();
        if (lines == 0)
            lines = sensors[0]->TotalVGet() * kFold;
        results.Send(0, lines);
        Frames(4 * kFold);
        ASSERT_EQ(sensors[0]->TotalVGet(), lines);
        if (value == 3) {
            // Mode 1 cuts the slave's frames to the leader's; its own update puts it back.
            ASSERT_EQ(sensors[1]->TotalVGet(), lines - 3);
            results.Send(1, own);
            Frames(4 * kFold);
        }
        ASSERT_EQ(sensors[1]->TotalVGet(), own);
        const uint32_t restarts = pair->Restarts();
        const size_t colour = sinks[0]->frames.size(), infrared = sinks[1]->frames.size();
        // Twelve of the long frames.
        Frames(12 * kFold);
        EXPECT_EQ(pair->Restarts(), restarts) << "restarted while in step";
        EXPECT_EQ(sensors[0]->TotalVGet(), lines);
        EXPECT_GE(sinks[0]->frames.size(), colour + 11);
        EXPECT_GE(sinks[1]->frames.size(), infrared + 11);
        // Put back on its own frames, the leader still runs the long ones its sensor latched
        // before the short length takes: the watch waits for those too.
        results.Send(0, leader);
        Frames(4 * kFold + 20);
        EXPECT_EQ(pair->Restarts(), restarts) << "restarted on the way back";
        EXPECT_EQ(sensors[0]->TotalVGet(), leader);
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// Behind the same long leader in mode 2, an infrared camera whose frames reach their interface
// half of their active time after the colour frames' start is not on the leader's line. Put out
// of step at a colour frame end, its every frame end comes early and none is paired: the watch
// runs out and restarts the pair, and the pair then runs in step again.
TEST_F(FrontPairSync, AModeTwoSlaveOffTheLeadersLineBehindALongLeaderIsRestarted) {
    FrameLengths results(*pair);
    std::atomic<int> phase{0};
    pair->Seen(0).afterFrameEnd = [&](CImageCaptureFennelStub&) {
        if (phase == 1 && pair->SlaveState(1) == Sync::SYNC_STATE_SYNCED) {
            pair->PostMaster(Sync::SYNC_EVENT_SLAVE_OUT_OF_STEP);
            pair->PostSlave(1, Sync::SYNC_EVENT_SLAVE_FRAME_END);
            pair->PostSlave(1, Sync::SYNC_EVENT_SLAVE_FRAME_START);
            phase = 2;
        }
    };
    ASSERT_EQ(Write(0, 0x533, 4), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const sim::Time period = models[0]->FramePeriod();
    results.Send(0, sensors[0]->TotalVGet() * 4);
    Frames(16);
    rigs[1]->link->Lag(period * 9 / 20);
    Frames(16);
    ASSERT_EQ(pair->Restarts(), 0u);
    phase = 1;
    Frames(4 * 12);
    ASSERT_EQ(phase, 2);
    EXPECT_GE(pair->Restarts(), 1u) << "a slave off the leader's line was paired";
    const uint32_t restarts = pair->Restarts();
    Frames(20);
    EXPECT_EQ(pair->Restarts(), restarts) << "restarted while in step";
    rigs[1]->link->Lead(0);
    Frames(8);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// What the pair refuses: a synchronisation value it does not know, a clock master other than
// camera 0, a channel of no camera; 0x536 names the every-frame camera by the infrared
// camera's value only.
// The tag's update count is the number of cameras whose next frame is a whole one: with the
// colour camera running every frame and the infrared one thinned to one frame in three, the tags
// carry 2 once in three frames and 1 otherwise; unthinned, 2 on every frame. From the lock on,
// an update that counted no camera is tagged 1.
TEST_F(FrontPairSync, TheUpdateCountsTheCamerasWhoseNextFrameIsWhole) {
    for (const uint32_t period : {1u, 3u}) {
        SCOPED_TRACE(period);
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        ASSERT_EQ(Write(1, 0x509, period), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        ASSERT_EQ(Camera(1).ThinningPeriod(), period);
        for (const sFrame& f : sinks[0]->frames)
            if (f.tag & Sync::kSyncTagMode)
                EXPECT_NE(f.tag >> Sync::kSyncTagCountShift & Sync::kSyncTagCountMask, 0u);
        // A start that locks out of step is restarted within the frames above; the tags are
        // read from a pair in step.
        const size_t from = sinks[0]->frames.size();
        Frames(20);
        std::vector<uint32_t> counts;
        for (size_t i = from; i < sinks[0]->frames.size(); i++)
            if (const sFrame& f = sinks[0]->frames[i]; f.tag & Sync::kSyncTagMode)
                counts.push_back(f.tag >> Sync::kSyncTagCountShift & Sync::kSyncTagCountMask);
        ASSERT_GE(counts.size(), 12u);
        // From the infrared camera's first whole frame on.
        const auto first = std::find(counts.begin(), counts.end(), 2u);
        ASSERT_NE(first, counts.end());
        for (auto it = first; it != counts.end(); ++it)
            EXPECT_EQ(*it, (it - first) % period == 0 ? 2u : 1u)
                << "frame " << (it - counts.begin());
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
    }
    ExpectAllBuffersBack();
}

TEST_F(FrontPairSync, ThePairRefusesWhatItCannotDo) {
    EXPECT_EQ(Write(0, 0x533, 7), -1);
    EXPECT_EQ(pair->SyncMode(), 0u);
    EXPECT_EQ(Write(0, 0x535, 1), -1);
    EXPECT_EQ(Write(0, 0x535, 0x7FFFFFFF), -1);
    EXPECT_EQ(Write(0, 0x535, 2), 0);
    EXPECT_EQ(pair->MasterCamera(), 0u);
    for (const auto& [value, camera] : {std::pair{3u, 1u}, {0u, 0u}, {0xFFFFu, 0u}}) {
        EXPECT_EQ(Write(1, 0x536, value), 0) << value;
        EXPECT_EQ(pair->EveryFrameCamera(), camera) << value;
    }
    EXPECT_EQ(Camera(0).PropertyWrite(5, 0x533, 3), -1);
    EXPECT_EQ(pair->SyncMode(), 0u);
    ASSERT_EQ(Write(0, 0x534, 3 * 256), 0);
    EXPECT_FLOAT_EQ(pair->ExposureRatio(), 3.0f);
    EXPECT_FALSE(pair->SyncFrameGet(7));
}

// A read-out window past the configuration is refused through the wrapper, by the camera's own
// zoom command and by the multi-camera zoom, applied at once or held for the master's frame: the
// host hears -1 and the camera keeps its zoom. The other camera's record in the same command
// still goes in.
TEST_F(FrontPairSync, AZoomWhoseWindowTheCameraRefusesIsAnsweredWithItsRefusal) {
    const sCImageSensorConfig* config = sensors[0]->ConfigGet(kPairConfig);
    ASSERT_NE(config, nullptr);
    const uint32_t w = config->width, h = config->height;
    struct Case {
        const char* name;
        sBTRect window;
        int answer;
    };
    const Case cases[] = {
        {"the whole configuration", {0, 0, w, h}, 0},
        {"wider than the configuration", {0, 0, w + 256, h}, -1},
        {"from a negative column", {-16, 0, w / 2, h / 2}, -1},
    };
    const auto zoomFor = [](uint8_t channel, sBTRect window) {
        sChannelZoomParam entry{};
        entry.channel = channel;
        entry.zoom.sensorRegionValid = true;
        entry.zoom.sensorRegion = window;
        return entry;
    };
    const sBTRect fitting{0, 0, w / 2, h / 2};
    for (const bool held : {false, true}) {
        ASSERT_EQ(Write(0, 0x533, held ? 3 : 2), 0);
        ASSERT_EQ(pair->SyncMode() != 0, held);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << (held ? ", held" : ", at once"));
            if (!held) {
                const uint32_t before = Camera(0).ZoomUpdates();
                sZoomParam zoom = zoomFor(kBase, c.window).zoom;
                EXPECT_EQ(Camera(0).ZoomUpdate(kBase, &zoom), c.answer) << "the camera's own";
                EXPECT_EQ(Camera(0).ZoomUpdates(), before + (c.answer == 0));
            }
            sChannelZoomParam entries[2] = {zoomFor(kBase, c.window), zoomFor(kBase + 1, fitting)};
            const uint32_t now[2] = {Camera(0).ZoomUpdates(), Camera(1).ZoomUpdates()};
            EXPECT_EQ(
                Camera(0).MultiCamZoomUpdate(2, reinterpret_cast<sMultiCamZoomCmdParam*>(entries)),
                c.answer);
            if (held) {
                EXPECT_EQ(pair->ZoomPending(0), c.answer == 0);
                EXPECT_TRUE(pair->ZoomPending(1));
                EXPECT_EQ(Camera(0).ZoomUpdates(), now[0]);
            } else {
                EXPECT_EQ(Camera(0).ZoomUpdates(), now[0] + (c.answer == 0));
                EXPECT_EQ(Camera(1).ZoomUpdates(), now[1] + 1);
                if (c.answer != 0)
                    EXPECT_EQ(Camera(0).Zoom().sensorRegion.width, w) << "the zoom it had";
            }
            pair->ApplySynchronizedZoom();
        }
    }
    ASSERT_EQ(Write(0, 0x533, 2), 0);
}

// A bracketed request on the colour camera's exposure input while the pair is in step is a
// capture of both: it waits for the master's next update, which gives both cameras the
// bracket's frames and one more and hands the buffer back. The colour camera brackets its own
// exposure; the infrared camera's frames are the bracket's, with its own exposure for an
// exposure bracket, with the bracket's for an infrared one (its own entries in a multi-camera
// bracket), and in mode 1 each ends three lines within the leader's.
TEST_F(FrontPairSync, ABracketedRequestInStepIsACaptureOfBothCameras) {
    constexpr auto kExposureBracket = static_cast<eAEBracketingMode>(1);
    // A colour camera's result ends before the illumination lists.
    constexpr size_t kColourResult = sizeof(sAEMetaData) + offsetof(sAEResultLists, illumination);
    struct Case {
        uint32_t value;
        eAEBracketingMode mode;
        bool slaveTakesBracket;
        size_t bytes;
        // A multi-camera bracket's count of camera records; past the table's, neither camera
        // takes it.
        uint32_t channels = 2;
    };
    const Case cases[] = {
        {3, kExposureBracket, false, kColourResult},
        {4, kExposureBracket, false, sizeof(sAEMetaDataExt)},
        {3, eAEBracketingMode::UnifiedSecond, true, sizeof(sAEMetaDataExt)},
        {4, eAEBracketingMode::MultiChannelUnified, true, kColourResult},
        {3, eAEBracketingMode::MultiChannelUnified, true, sizeof(sAEMetaDataExt),
         kAEMaxBracketChannels + 1},
    };
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    CBufferPoolStatic results("AE", nullptr, 2, 1, resultSize, align, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " mode " << static_cast<int>(c.mode));
        const size_t size[] = {c.bytes};
        CBufferPoolStatic requests("AEFull", nullptr, 1, 1, size, align, nullptr);
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        ASSERT_EQ(Write(0, 0x533, c.value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        const uint32_t lines = sensors[0]->TotalVGet();
        // An exposure for each camera before the capture.
        constexpr uint32_t kBefore = 2000000;
        for (size_t n = 0; n < 2; n++) {
            CBuffer* result = results.Get(kfx::os::kNoWait);
            ASSERT_NE(result, nullptr);
            auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
            std::memset(&e, 0, sizeof(e));
            e.requestedContextConfig = kAENoContextConfig;
            e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            e.exposure = kBefore;
            e.vFrameSize = lines;
            e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
            pair->Deliver(MultiCamInputJoin(n, Sync::kExposureInput), result);
        }
        Frames(6);
        const uint32_t own = Camera(1).CurrentExposure();
        ASSERT_NE(own, 0u);
        const uint32_t times[3] = {own / 2, own * 3 / 4, own / 3};
        const uint32_t slaveTimes[3] = {own / 4, own / 5, own / 6};
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto& r = *static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(&r, 0, c.bytes);
        r.requestedContextConfig = kAENoContextConfig;
        r.digitalGain = r.sensorDigitalGain = 256;
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.bracketingActive = 1;
        r.bracketingMode = c.mode;
        r.bracketCount = 3;
        const auto fill = [&](EITUpdateParams* list, const uint32_t* at) {
            for (uint8_t i = 0; i < 3; i++) {
                EITUpdateParams& e = list[i];
                e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                e.vFrameSize = 2 * lines;
                e.exposure = at[i];
                e.analogGain = e.digitalGain = 256;
                e.bracketMode = c.mode;
                e.bracketIndex = i;
                e.isFirstBracket = i == 0;
                e.isLastBracket = i == 2;
            }
        };
        if (c.mode == eAEBracketingMode::MultiChannelUnified) {
            r.table.multi.channelCount = c.channels;
            r.table.multi.channels[0].channel = kBase + 1;
            fill(r.table.multi.channels[0].brackets, slaveTimes);
            r.table.multi.channels[1].channel = kBase;
            fill(r.table.multi.channels[1].brackets, times);
        } else {
            fill(r.table.single.brackets, times);
        }
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
        EXPECT_TRUE(pair->CaptureRequestHeld());
        Frames(14);
        EXPECT_FALSE(pair->CaptureRequestHeld());
        EXPECT_EQ(requests.BufferInPoolGet(), 1u) << "the request is handed back";
        EXPECT_EQ(pair->SyncRecord(0).remaining, 0u) << "the capture's frames have run";
        EXPECT_EQ(pair->SyncRecord(1).remaining, 0u);
        // Each camera's bracket frames, in their order.
        const auto bracket = [](const std::vector<sFrame>& frames) {
            std::vector<sFrame> taken;
            for (const sFrame& f : frames)
                if (f.bracket && (taken.empty() || f.index == taken.size()))
                    taken.push_back(f);
            return taken;
        };
        const auto colour = bracket(sinks[0]->frames);
        const auto infrared = bracket(sinks[1]->frames);
        const size_t frames = c.channels <= kAEMaxBracketChannels ? 3 : 0;
        ASSERT_EQ(colour.size(), frames);
        ASSERT_EQ(infrared.size(), frames);
        const uint32_t* slaveWants =
            c.mode == eAEBracketingMode::MultiChannelUnified ? slaveTimes : times;
        for (size_t i = 0; i < frames; i++) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(double(colour[i].exposure), double(times[i]), double(times[i]) * 0.02);
            const uint32_t wanted = c.slaveTakesBracket ? slaveWants[i] : own;
            EXPECT_NEAR(double(infrared[i].exposure), double(wanted), double(wanted) * 0.02);
            EXPECT_EQ(infrared[i].lines, 2 * lines - 3);
        }
        // Then both are out of the bracket, each at its exposure before it.
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            const sFrame& last = sinks[n]->frames.back();
            EXPECT_EQ(last.bracket, 0u);
            EXPECT_NEAR(double(last.exposure), double(own), double(own) * 0.02);
        }
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        ExpectAllBuffersBack();
    }
}

// An update of the colour camera's exposure that comes in the frame the pair takes a capture in
// is not lost: the capture runs, and after it the colour camera goes on at the update, not at the
// exposure in force before the capture; the infrared camera keeps its own exposure and, in mode 1,
// follows the update's frame length.
TEST_F(FrontPairSync, AnUpdateThatComesWithACaptureIsAppliedAfterIt) {
    constexpr auto kExposureBracket = static_cast<eAEBracketingMode>(1);
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    const size_t requestSize[] = {sizeof(sAEMetaDataExt)};
    for (const uint32_t value : {3u, 4u}) {
        SCOPED_TRACE(value);
        CBufferPoolStatic results("AE", nullptr, 3, 1, resultSize, align, nullptr);
        CBufferPoolStatic requests("AEFull", nullptr, 1, 1, requestSize, align, nullptr);
        for (size_t n = 0; n < 2; n++)
            sinks[n]->frames.clear();
        ASSERT_EQ(Write(0, 0x533, value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        const uint32_t lines = sensors[0]->TotalVGet();
        const auto result = [&](size_t n, uint32_t exposure, uint32_t frameLines) {
            CBuffer* buffer = results.Get(kfx::os::kNoWait);
            ASSERT_NE(buffer, nullptr);
            auto& e = *static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
            std::memset(&e, 0, sizeof(e));
            e.requestedContextConfig = kAENoContextConfig;
            e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
            e.exposure = exposure;
            e.vFrameSize = frameLines;
            e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
            pair->Deliver(MultiCamInputJoin(n, Sync::kExposureInput), buffer);
        };
        constexpr uint32_t kBefore = 2000000;
        for (size_t n = 0; n < 2; n++)
            ASSERT_NO_FATAL_FAILURE(result(n, kBefore, lines));
        Frames(6);
        const uint32_t own = Camera(1).CurrentExposure();
        ASSERT_NE(own, 0u);
        const uint32_t times[3] = {kBefore / 3, kBefore * 3 / 4, kBefore / 4};
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto& r = *static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(&r, 0, sizeof(r));
        r.requestedContextConfig = kAENoContextConfig;
        r.digitalGain = r.sensorDigitalGain = 256;
        r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        r.bracketingActive = 1;
        r.bracketingMode = kExposureBracket;
        r.bracketCount = 3;
        for (uint8_t i = 0; i < 3; i++) {
            EITUpdateParams& e = r.table.single.brackets[i];
            e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
            e.vFrameSize = lines;
            e.exposure = times[i];
            e.analogGain = e.digitalGain = 256;
            e.bracketMode = kExposureBracket;
            e.bracketIndex = i;
            e.isFirstBracket = i == 0;
            e.isLastBracket = i == 2;
        }
        // The update, half the exposure in a longer frame, and the capture, both before the
        // master's next frame end.
        constexpr uint32_t kUpdate = kBefore / 2;
        const uint32_t longer = lines + lines / 2;
        const size_t from = sinks[0]->frames.size();
        ASSERT_NO_FATAL_FAILURE(result(0, kUpdate, longer));
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
        Frames(24);
        EXPECT_EQ(requests.BufferInPoolGet(), 1u) << "the request is handed back";
        size_t found = 0;
        for (size_t i = from; i < sinks[0]->frames.size() && found < 3; i++)
            if (sinks[0]->frames[i].bracket && sinks[0]->frames[i].index == found) {
                EXPECT_NEAR(double(sinks[0]->frames[i].exposure), double(times[found]),
                            times[found] * 0.02);
                found++;
            }
        EXPECT_EQ(found, 3u) << "the capture ran";
        ASSERT_FALSE(sinks[0]->frames.empty());
        ASSERT_FALSE(sinks[1]->frames.empty());
        const sFrame& colour = sinks[0]->frames.back();
        const sFrame& infrared = sinks[1]->frames.back();
        EXPECT_EQ(colour.bracket, 0u);
        EXPECT_NEAR(double(colour.exposure), double(kUpdate), kUpdate * 0.02) << "the update ran";
        EXPECT_EQ(colour.lines, longer);
        EXPECT_NEAR(double(infrared.exposure), double(own), own * 0.02) << "its own exposure";
        if (value == 3)
            EXPECT_EQ(infrared.lines, longer - 3);
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
        EXPECT_EQ(results.BufferInPoolGet(), 3u);
        ExpectAllBuffersBack();
    }
}

// In step the every-frame camera's sensor updates wait for its blanking margin and the colour
// camera leads the timing; out of step both cameras are on their own again.
TEST_F(FrontPairSync, InStepOnlyTheEveryFrameCameraKeepsItsBlankingMargin) {
    constexpr uint32_t kNoLimit = 0xFFFFFFFF;
    for (const uint32_t everyFrame : {0u, 1u}) {
        SCOPED_TRACE(everyFrame);
        ASSERT_EQ(Write(1, 0x536, everyFrame == 1 ? 3 : 0), 0);
        ASSERT_EQ(Write(0, 0x533, 3), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(30);
        ASSERT_TRUE(models[1]->Streaming());
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            EXPECT_EQ(Camera(n).VBlankMarginOn(), n == everyFrame);
            EXPECT_EQ(Camera(n).TimingMaster(), n == 0);
            const uint32_t margin = rigs[n]->bus->MarginNow(I2C_UPDATE_EXPOSURE);
            EXPECT_TRUE(n == everyFrame ? margin != kNoLimit : margin == kNoLimit) << margin;
        }
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        Frames(3);
        for (size_t n = 0; n < 2; n++) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(Camera(n).VBlankMarginOn());
            EXPECT_TRUE(Camera(n).TimingMaster());
            EXPECT_NE(rigs[n]->bus->MarginNow(I2C_UPDATE_EXPOSURE), kNoLimit);
        }
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
    }
    ExpectAllBuffersBack();
}

// In step the colour camera's exposure results wait, whole, for the master's frame end, which
// writes the newest to its sensor; a result without flags changes neither the held record nor
// the sensor.
TEST_F(FrontPairSync, InStepTheColourCamerasExposureWaitsForTheMastersFrameEnd) {
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    CBufferPoolStatic results("AE", nullptr, 1, 1, resultSize, align, nullptr);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t lines = sensors[0]->TotalVGet();
    const auto send = [&](uint16_t flags, uint32_t exposure) {
        CBuffer* result = results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
        std::memset(&e, 0, sizeof(e));
        e.requestedContextConfig = kAENoContextConfig;
        e.updateFlags = flags;
        e.exposure = exposure;
        e.vFrameSize = lines;
        e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), result);
    };
    constexpr uint32_t wanted = 1000000;
    send(kAEUpdateExposure | kAEUpdateAnalogGain, wanted);
    EXPECT_NEAR(double(Camera(0).HeldExposure().exposure), double(wanted), wanted * 0.02)
        << "held for the frame end";
    EXPECT_NE(Camera(0).HeldExposure().updateFlags, 0u);
    Frames(6);
    EXPECT_EQ(Camera(0).HeldExposure().updateFlags, 0u) << "applied";
    ASSERT_FALSE(sinks[0]->frames.empty());
    EXPECT_NEAR(double(sinks[0]->frames.back().exposure), double(wanted), wanted * 0.02);

    send(0, 2 * wanted);
    EXPECT_NEAR(double(Camera(0).HeldExposure().exposure), double(wanted), wanted * 0.02)
        << "no flags, nothing held";
    Frames(6);
    EXPECT_NEAR(double(sinks[0]->frames.back().exposure), double(wanted), wanted * 0.02);
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// An update the colour camera holds when the pair leaves step goes to its sensor then, once: an
// update sent out of step stands when the pair steps in again.
TEST_F(FrontPairSync, AnUpdateHeldWhenThePairLeavesStepIsAppliedThenAndNotAgain) {
    const size_t align[] = {0};
    const size_t resultSize[] = {sizeof(sAEMetaData)};
    CBufferPoolStatic results("AE", nullptr, 1, 1, resultSize, align, nullptr);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t lines = sensors[0]->TotalVGet();
    const auto send = [&](uint32_t exposure) {
        CBuffer* result = results.Get(kfx::os::kNoWait);
        ASSERT_NE(result, nullptr);
        auto& e = *static_cast<sAEMetaData*>(result->PlaneAddress(0));
        std::memset(&e, 0, sizeof(e));
        e.requestedContextConfig = kAENoContextConfig;
        e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
        e.exposure = exposure;
        e.vFrameSize = lines;
        e.analogGain = e.digitalGain = e.sensorDigitalGain = 256;
        pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), result);
    };
    const auto last = [&] {
        return sinks[0]->frames.empty() ? 0.0 : double(sinks[0]->frames.back().exposure);
    };
    constexpr uint32_t kHeld = 1000000, kOutOfStep = 500000;
    send(kHeld);
    ASSERT_NE(Camera(0).HeldExposure().updateFlags, 0u) << "held for the master's frame end";
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    EXPECT_EQ(Camera(0).HeldExposure().updateFlags, 0u) << "applied on leaving";
    Frames(6);
    EXPECT_NEAR(last(), double(kHeld), kHeld * 0.02);
    send(kOutOfStep);
    EXPECT_EQ(Camera(0).HeldExposure().updateFlags, 0u) << "out of step nothing is held";
    Frames(6);
    EXPECT_NEAR(last(), double(kOutOfStep), kOutOfStep * 0.02);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    Frames(30);
    EXPECT_NEAR(last(), double(kOutOfStep), kOutOfStep * 0.02) << "the held update came back";
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
}

// What is no capture goes to its camera as before and is not held: a request without a bracket,
// one on the infrared camera's input, one too short for its bracket's lists, any request with
// the pair running free, an infrared pattern's; a stop lets go of a capture not yet begun.
TEST_F(FrontPairSync, OnlyABracketedRequestOnTheMastersInputInStepIsHeldForACapture) {
    struct Case {
        const char* what;
        uint32_t value;  // property 0x533
        size_t slot, bytes;
        uint8_t bracket;
        eAESequenceType kind = eAESequenceType::Regular;
    };
    const Case cases[] = {
        {"no bracket", 3, 0, sizeof(sAEMetaDataExt), 0},
        {"the infrared camera's", 3, 1, sizeof(sAEMetaDataExt), 1},
        {"too short", 3, 0, sizeof(sAEMetaData), 1},
        {"running free", 2, 0, sizeof(sAEMetaDataExt), 1},
        {"an infrared pattern's", 3, 0, sizeof(sAEMetaDataExt), 1,
         eAESequenceType::InfraredPatternCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t size[] = {c.bytes};
        const size_t align[] = {0};
        CBufferPoolStatic requests("AE", nullptr, 1, 1, size, align, nullptr);
        ASSERT_EQ(Write(0, 0x533, c.value), 0);
        ASSERT_EQ(Start(0), 0);
        ASSERT_EQ(Start(1), 0);
        Frames(4);
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        ASSERT_NE(buffer, nullptr);
        auto& r = *static_cast<sAEMetaData*>(buffer->PlaneAddress(0));
        std::memset(&r, 0, c.bytes);
        r.requestedContextConfig = kAENoContextConfig;
        r.bracketingActive = c.bracket;
        r.sequenceType = c.kind;
        pair->Deliver(MultiCamInputJoin(c.slot, Sync::kExposureInput), buffer);
        EXPECT_FALSE(pair->CaptureRequestHeld());
        EXPECT_EQ(requests.BufferInPoolGet(), 1u);
        ASSERT_EQ(Write(0, 0x533, 2), 0);
        for (size_t n = 0; n < 2; n++)
            EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
        Frames(2);
    }
    // Held, then let go by the stop.
    const size_t size[] = {sizeof(sAEMetaDataExt)};
    const size_t align[] = {0};
    CBufferPoolStatic requests("AEFull", nullptr, 1, 1, size, align, nullptr);
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    CBuffer* buffer = requests.Get(kfx::os::kNoWait);
    ASSERT_NE(buffer, nullptr);
    std::memset(buffer->PlaneAddress(0), 0, sizeof(sAEMetaDataExt));
    static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0))->bracketingActive = 1;
    pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), buffer);
    EXPECT_TRUE(pair->CaptureRequestHeld()) << "the master machine locks on";
    ASSERT_EQ(Start(0), 0);
    EXPECT_EQ(Camera(0).CaptureStop(kBase, kfx::os::kWaitForever), 0);
    EXPECT_FALSE(pair->CaptureRequestHeld());
    EXPECT_EQ(requests.BufferInPoolGet(), 1u);
}

// A capture leaves the infrared camera's running cycle its own frame lengths: the capture's first
// update of the follower's timing does not reach a cycle that runs.
TEST_F(FrontPairSync, ACaptureLeavesTheInfraredCyclesFrameLengthsAsTheyAre) {
    ASSERT_EQ(Write(0, 0x533, 3), 0);
    ASSERT_EQ(Start(0), 0);
    ASSERT_EQ(Start(1), 0);
    Frames(30);
    ASSERT_TRUE(models[1]->Streaming());
    const uint32_t lines = sensors[0]->TotalVGet();
    const uint32_t cycle[2] = {lines + 300, lines + 500};
    const size_t size[] = {sizeof(sAEMetaDataExt)};
    const size_t align[] = {0};
    CBufferPoolStatic requests("AEFull", nullptr, 2, 1, size, align, nullptr);
    const auto request = [&](const std::function<void(sAEMetaDataExt&)>& fill) {
        CBuffer* buffer = requests.Get(kfx::os::kNoWait);
        EXPECT_NE(buffer, nullptr);
        auto& r = *static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(&r, 0, sizeof(r));
        r.requestedContextConfig = kAENoContextConfig;
        r.digitalGain = r.sensorDigitalGain = 256;
        fill(r);
        return buffer;
    };
    // The infrared camera's cycle of two frames, each of its own length.
    pair->Deliver(MultiCamInputJoin(1, Sync::kExposureInput), request([&](sAEMetaDataExt& r) {
                      r.sequenceType = eAESequenceType::InfraredPatternStart;
                      r.updateFlags =
                          kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateFrameLength;
                      r.bracketCount = 2;
                      for (size_t i = 0; i < 2; i++) {
                          EITUpdateParams& e = r.table.single.brackets[i];
                          e.vFrameSize = cycle[i];
                          e.exposure = 1000000;
                          e.analogGain = e.digitalGain = 256;
                      }
                  }));
    Frames(8);
    const auto cycleLines = [&](size_t from) {
        for (size_t i = from; i < sinks[1]->frames.size(); i++) {
            const uint32_t l = sinks[1]->frames[i].lines;
            if (l != cycle[0] && l != cycle[1])
                return false;
        }
        return true;
    };
    ASSERT_TRUE(cycleLines(sinks[1]->frames.size() - 3)) << "the cycle runs";
    // An exposure bracket of the colour camera at its own frame length.
    const size_t before = sinks[1]->frames.size();
    constexpr auto kExposureBracket = static_cast<eAEBracketingMode>(1);
    pair->Deliver(MultiCamInputJoin(0, Sync::kExposureInput), request([&](sAEMetaDataExt& r) {
                      r.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                      r.bracketingActive = 1;
                      r.bracketingMode = kExposureBracket;
                      r.bracketCount = 2;
                      for (uint8_t i = 0; i < 2; i++) {
                          EITUpdateParams& e = r.table.single.brackets[i];
                          e.updateFlags = kAEUpdateExposure | kAEUpdateAnalogGain;
                          e.vFrameSize = lines;
                          e.exposure = 500000 * (i + 1);
                          e.analogGain = e.digitalGain = 256;
                          e.bracketMode = kExposureBracket;
                          e.bracketIndex = i;
                          e.isFirstBracket = i == 0;
                          e.isLastBracket = i == 1;
                      }
                  }));
    Frames(10);
    EXPECT_FALSE(pair->CaptureRequestHeld());
    ASSERT_GT(sinks[1]->frames.size(), before + 5);
    EXPECT_TRUE(cycleLines(before + 3)) << "the cycle keeps its lengths";
    ASSERT_EQ(Write(0, 0x533, 2), 0);
    for (size_t n = 0; n < 2; n++)
        EXPECT_EQ(Camera(n).CaptureStop(kBase + n, kfx::os::kWaitForever), 0) << n;
    Frames(2);
    ExpectAllBuffersBack();
    EXPECT_EQ(requests.BufferInPoolGet(), 2u);
}

// The infrared camera's frames of a capture its leader brackets in infrared take each entry's lens
// offset from its own lens target and the entry's own illumination: its projector mode, its
// strobe words, or, with both flags, both (the words lie over the mode's first ones, and are
// what the split takes). An earlier entry's mode does not change a later entry's strobe type.
TEST_F(FrontPairSync, TheInfraredFramesOfABracketTakeTheLensTargetAndEachEntrysIllumination) {
    // No frames come, so the infrared camera's sets stay queued: its sensor's frames have no way
    // to the interface, while its bus still takes the configuration (a sensor that cannot be
    // programmed refuses the start).
    rigs[1]->link.reset();
    ASSERT_EQ(Start(1), 0);
    sMetaData* meta = Camera(1).CurrentMeta();
    ASSERT_NE(meta, nullptr);
    constexpr uint16_t kLensTarget = 100;
    meta->af.lensPos = kLensTarget;
    const uint32_t lines = sensors[1]->TotalVGet();
    constexpr uint16_t kLens = kAEUpdateExposure | kAEUpdateFocusPosition;
    constexpr uint16_t kMode = kLens | kAEUpdateProjectorMode;
    constexpr uint16_t kWords = kLens | kAEUpdateStrobe;
    constexpr uint16_t kBoth = kMode | kAEUpdateStrobe;
    struct {
        const char* what;
        uint16_t flags[2];
        std::vector<uint32_t> pulseWidths;  // the records' projector modes, when they have one
        std::vector<uint32_t> strobes;      // and each strobe's type, value, second value
    } const cases[] = {
        {"projector mode", {kMode, kMode}, {111, 222}, {}},
        {"strobe words", {kWords, kWords}, {}, {2, 0x1000, 0x2000, 2, 0x1001, 0x2001}},
        {"both", {kBoth, kBoth}, {}, {2, 0x1000, 0x2000, 2, 0x1001, 0x2001}},
        {"mode, then words", {kMode, kWords}, {111}, {2, 0x1001, 0x2001}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = std::make_unique<sAEMetaDataExt>();
        r->requestedContextConfig = kAENoContextConfig;
        r->updateFlags = kAEUpdateExposure;
        r->updateNumber = 20;
        r->bracketingActive = 1;
        r->bracketingMode = eAEBracketingMode::UnifiedSecond;
        r->bracketCount = 2;
        for (uint8_t i = 0; i < 2; i++) {
            EITUpdateParams& e = r->table.single.brackets[i];
            e.updateFlags = c.flags[i];
            e.vFrameSize = lines;
            e.exposure = sensors[1]->SensorShutterValueQuery(1000 * uint32_t(i + 2));
            e.analogGain = e.digitalGain = 256;
            e.focusPosition = static_cast<int16_t>(5 * (i + 1));
            e.focusMove = 1;
            e.bracketMode = r->bracketingMode;
            e.bracketIndex = i;
        }
        if ((c.flags[0] | c.flags[1]) & kAEUpdateProjectorMode) {
            r->illumination.projector.frame.pulseWidth = 1;
            r->illumination.projector.brackets[0].pulseWidth = 111;
            r->illumination.projector.brackets[1].pulseWidth = 222;
        }
        if ((c.flags[0] | c.flags[1]) & kAEUpdateStrobe) {
            sAEStrobeWords& w = r->illumination.strobe;
            w.strobeValue = 1;
            for (size_t i = 0; i < 2; i++) {
                w.projectorPattern[i] = static_cast<eStrobeType>(2);
                w.projectorAux[i] = 0x1000 + uint32_t(i);
                w.projectorAux2[i] = static_cast<eStrobeType>(3);
                w.projectorRepeat[i] = 0x2000 + uint32_t(i);
            }
        }
        pair->ProcessBracketingRequest(Camera(0), Camera(1), *r);
        CImageCaptureMultiQ* queue = Camera(1).ExposureUpdates();
        std::vector<uint16_t> focus;
        std::vector<uint32_t> widths, strobes;
        sUpdateSet set{};
        while (queue->UpdateQueueSize() != 0 && queue->UpdateGet(set)) {
            if (const sUpdateUnit* u = set[UPDATE_UNIT_FOCUS]; u && u->id == UPDATE_UNIT_FOCUS)
                focus.push_back(u->focusPosition);
            if (const sUpdateUnit* u = set[UPDATE_UNIT_FRAME_META];
                u && u->id == UPDATE_UNIT_FRAME_META) {
                const sUpdateFrameMeta& m = u->frameMeta;
                if (m.flags & kAEUpdateStrobe) {
                    strobes.insert(strobes.end(),
                                   {m.illumination.strobe.type, m.illumination.strobe.value,
                                    m.illumination.strobe.secondValue});
                } else if (m.flags & kAEUpdateProjectorMode) {
                    widths.push_back(m.illumination.projector.pulseWidth);
                }
            }
            queue->UpdateReturn(set);
        }
        EXPECT_EQ(focus, (std::vector<uint16_t>{kLensTarget + 5, kLensTarget + 10}));
        EXPECT_EQ(widths, c.pulseWidths);
        EXPECT_EQ(strobes, c.strobes);
    }
    EXPECT_EQ(Camera(1).CaptureStop(kBase + 1, kfx::os::kWaitForever), 0);
}

}  // namespace
