// A capture channel finds its sensor through the probe list that the board's wiring names.

#include <gtest/gtest.h>

#include <memory>

#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "tests/isp/IspBench.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace {

// The discovery operations, reachable from the test.
class CDiscoveringCapture final : public CImageCaptureCoreFennel {
public:
    CDiscoveringCapture() : CImageCaptureCoreFennel("IC00", nullptr, 50, 0, false) {}
    using CImageCaptureCore::InstallFakeSensor;
    using CImageCaptureCore::m_sensor;
    using CImageCaptureCore::SensorDiscover;
};

class CaptureDiscovery : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        model = std::make_unique<sim::camera::ImageSensor>(clock, sim::camera::kImx403Profile,
                                                           board.Supplies(), &board.Clock());
        bus = std::make_unique<sensor_rig::DirectBus>();
        bus->Attach(0x10, *model);
        channels[0].connectivity.probeList = eProbeList::kGeneric;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 1;
        capture = new CDiscoveringCapture;
        ASSERT_EQ(capture->AttachDevice(kDeviceI2CController,
                                        reinterpret_cast<CDeviceDriver*>(bus.get())),
                  0);
    }
    void TearDown() override {
        delete capture;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        bus.reset();
        model.reset();
        delete config;
        IspBench::TearDown();
    }

    CConfigDrv* config = nullptr;
    sensor_rig::Board board;
    std::unique_ptr<sim::camera::ImageSensor> model;
    std::unique_ptr<sensor_rig::DirectBus> bus;
    sVirtualChannel channels[1] = {{0, -1, {}}};
    CDiscoveringCapture* capture = nullptr;
};

TEST_F(CaptureDiscovery, TheTaskProbesTheWiredListAndKeepsTheDriverThatAnswered) {
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->ImageSensorGet()->IDGet(), CImageSensorIMX403::kChipId);
    // The general list tries the IMX343 first; the IMX403 answered, entry 1.
    EXPECT_EQ(CImageCaptureCore::ProbeHint(0, CImageCaptureCore::kHintSensor), 1u);
    ASSERT_NE(capture->TuningParams(), nullptr);
    EXPECT_EQ(capture->TuningParams()->IDGet(), CImageSensorIMX403::kChipId);
    capture->Stop();
}

// The module's memory is read once, when the channel brings its devices up: the sensor's
// information and calibration hold before a host asks for them.
TEST_F(CaptureDiscovery, TheModulesMemoryIsReadWhenTheChannelComesUp) {
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 0);
    ASSERT_EQ(capture->Run(), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    const std::optional<uint8_t> page = model->LastWrite(0x3202);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, model->Memory().size() / 64 - 1) << "every page, to the last";
    capture->Stop();
}

TEST_F(CaptureDiscovery, AnUnwiredPositionHasNoSensorAndGenericTuning) {
    channels[0].connectivity.probeList = eProbeList::kNone;
    CImageCaptureCore::ProbeHintSet(0, CImageCaptureCore::kHintSensor, 1);
    EXPECT_EQ(capture->SensorDiscover(), 1u);
    EXPECT_EQ(capture->ImageSensorGet(), nullptr);
    ASSERT_NE(capture->TuningParams(), nullptr);
    EXPECT_EQ(capture->TuningParams()->IDGet(), 0u);
}

TEST_F(CaptureDiscovery, FakeSensorsReplaceTheDiscoveredOne) {
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    // Restoring the discovered sensor is refused and changes nothing.
    CImageSensor* discovered = capture->ImageSensorGet();
    EXPECT_EQ(capture->InstallFakeSensor(0), -1);
    EXPECT_EQ(capture->ImageSensorGet(), discovered);
    // The placeholder takes its place with fresh generic tuning.
    EXPECT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    ASSERT_NE(capture->ImageSensorGet(), nullptr);
    EXPECT_EQ(capture->ImageSensorGet()->IDGet(), 0xBEEFu);
    EXPECT_EQ(capture->TuningParams()->IDGet(), 0u);
    // No fake sensor of another id answers: the channel is left without one.
    EXPECT_EQ(capture->InstallFakeSensor(0x1234), -1);
    EXPECT_EQ(capture->ImageSensorGet(), nullptr);
}

// The registry of the image flow, as far as the capture filter reaches it.
class CChannelTunings final : public CTuningParamRegistry {
public:
    CSensorTuningParam* ByChannel(size_t channel) const override {
        return channel < 6 ? tunings[channel] : nullptr;
    }
    int TuningParamRegister(size_t channel, CSensorTuningParam* params) override {
        if (channel >= 6)
            return -1;
        tunings[channel] = params;
        return 0;
    }
    int TuningParamUnregister(size_t channel) override {
        return TuningParamRegister(channel, nullptr);
    }
    CSensorTuningParam* tunings[6] = {};
};

// The blocks that look a frame's sensor up by its id find the tuning the channel's sensor came
// with; a replaced tuning leaves the registry before it is deleted, and so does the filter's last.
TEST_F(CaptureDiscovery, TheFoundSensorsTuningIsRegisteredForTheChannelWhileItLasts) {
    CChannelTunings registry;
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    ASSERT_NE(registry.tunings[0], nullptr);
    EXPECT_EQ(registry.tunings[0], capture->TuningParams());
    EXPECT_EQ(registry.tunings[0]->IDGet(), CImageSensorIMX403::kChipId);
    EXPECT_EQ(capture->InstallFakeSensor(0xBEEF), 0);
    EXPECT_EQ(registry.tunings[0], capture->TuningParams()) << "the placeholder's generic tuning";
    EXPECT_EQ(registry.tunings[0]->IDGet(), 0u);
    delete capture;
    capture = nullptr;
    EXPECT_EQ(registry.tunings[0], nullptr);
}

TEST_F(CaptureDiscovery, AnUnknownDeviceKindChangesNothing) {
    ASSERT_NE(capture->SensorDiscover(), 0xFFFFu);
    CImageSensor* sensor = capture->ImageSensorGet();
    EXPECT_EQ(capture->AttachDevice(static_cast<eDeviceType>(10), nullptr), -1);
    EXPECT_EQ(capture->ImageSensorGet(), sensor);
}

}  // namespace
