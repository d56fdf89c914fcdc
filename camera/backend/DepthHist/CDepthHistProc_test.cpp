// The depth-histogram stage: one pool buffer downstream per frame while enabled, deferred
// commands at the next frame, and the projector compliance record.

#include "camera/backend/DepthHist/CDepthHistProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "camera/abi/tof_projector_compliance.h"
#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/os/kernel.h"
#include "kfx/testing/FrameworkTest.h"

namespace {

using kfx::os::kWaitForever;

// A depth sensor that reports the readings it is given.
class CTofStandIn final : public CTOFSensor {
public:
    CTofStandIn() : CTOFSensor("TofStandIn", nullptr, nullptr, 0x10, nullptr, true) {}
    bool present = true;
    float length = 3;
    float temperature = 41.5f;

    bool CompliancePresentGet() override { return present; }
    int MiscOutputParamGet(eTofOutputParam which, float* out, uint8_t bytes) override {
        if (which == 0) {
            *out = length;
        } else if (which == 1) {
            const uint32_t word = 0xA1B2C3D4;
            std::memcpy(out, &word, sizeof word);
        } else {
            std::memset(out, 0x5A, bytes);
        }
        return 0;
    }
    float SensorTemperatureReadGet() override { return temperature; }

    void InfoGet(sCImageSensorInfo*) const override {}
    int InitSettingsSet(uint32_t) override { return 0; }
    int ConfigSet(int) override { return 0; }
    const sCImageSensorConfig* ConfigGet(int) const override { return nullptr; }
    int StreamingStart() override { return 0; }
    int StreamingStop() override { return 0; }
    int AnalogGainUpdate(uint16_t) override { return 0; }
    int DigitalGainUpdate(uint16_t) override { return 0; }
    int ExposureUpdate(uint32_t) override { return 0; }
    int ExposureWithTotalVUpdate(uint32_t, uint32_t) override { return 0; }
    int TotalVSizeSet(uint32_t) override { return 0; }
    uint32_t FrameRateSet(uint16_t) override { return 0; }
    uint32_t LatchPointLineCountGet(eImageSensorUpdateType) const override { return 0; }
    int SensorAnalogGainQuery(uint16_t&) const override { return 0; }
    int OutputSizeSet(uint16_t, uint16_t) override { return 0; }
    int StartPositionSet(uint16_t, uint16_t) override { return 0; }
    int ModuleInfoGet() override { return 0; }
};

// A supply that records the rails it switches and gives fixed readings.
class CSupplyStandIn final : public CPowerSupply {
public:
    CSupplyStandIn() : CPowerSupply("SupplyStandIn", nullptr, 0) {
        Run();
        WaitTaskReady();
    }
    std::vector<std::pair<uint32_t, bool>> switched;
    bool MiscOutputParamGet(uint32_t source, uint32_t* value) override {
        const uint32_t values[] = {0xAABBCCDD, 0x1234, 0x5678};
        *value = source < 3 ? values[source] : 0;
        return true;
    }

protected:
    void CmdInit(bool) override {}
    bool CmdTurnOnDevicePower(uint32_t word) override {
        switched.emplace_back(word, true);
        return true;
    }
    bool CmdTurnOffDevicePower(uint32_t word) override {
        switched.emplace_back(word, false);
        return true;
    }
    uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const override {
        return static_cast<uint32_t>(module << 8 | kind);
    }
};

class CCounter : public CFilter {
public:
    CCounter() : CFilter("DhpSink", nullptr, 55, 1, 0, 0) {}
    std::vector<uint32_t> payloads;

protected:
    void BufferProcessor(size_t, size_t count, CBuffer** buffers, size_t, void*) override {
        for (size_t i = 0; i < count; ++i)
            if (buffers[i]) {
                payloads.push_back(buffers[i]->Payload(0));
                buffers[i]->Release();
            }
    }
};

class DepthHistTest : public kfx::testing::FrameworkTest {
protected:
    static constexpr size_t kBuffers = 2;
    void SetUp() override {
        FrameworkTest::SetUp();
        const size_t sizes[] = {256};
        const size_t align[] = {64};
        histograms = new CBufferPoolStatic("dhpOut", nullptr, kBuffers, 1, sizes, align, nullptr);
        frames = new CBufferPoolStatic("tofIn", nullptr, 3 * kBuffers, 1, sizes, align, nullptr);
        dhp = new CDepthHistProc("DepthHist5", nullptr, 60);
        sink = new CCounter();
        in = new CPipe("ToDhp", nullptr, 8);
        out = new CPipe("DhpOut", nullptr, 8);
        ASSERT_TRUE(dhp->Valid());
        ASSERT_EQ(sink->Spawn(2048, 0, nullptr), 0);
        ASSERT_EQ(sink->Setup(), 0);
        ASSERT_EQ(sink->BindInput(0, out), 0);
        ASSERT_EQ(sink->Start(), 0);
        ASSERT_EQ(dhp->BindInput(0, in), 0);
        ASSERT_EQ(dhp->BindOutput(0, out), 0);
        ASSERT_EQ(dhp->BindBufferPool(0, histograms), 0);
        ASSERT_EQ(dhp->Start(), 0);
    }
    void TearDown() override {
        delete dhp;
        delete sink;
        delete in;
        delete out;
        delete frames;
        delete histograms;
        FrameworkTest::TearDown();
    }
    void Frame() {
        kfxMsg msg{};
        msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
        for (int i = 0; i < 3; ++i)
            msg.body.list.buffers[msg.body.list.count++] = frames->Get(kWaitForever);
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        for (uint32_t i = 0; i < msg.body.list.count; ++i)
            msg.body.list.buffers[i]->Release();
        Sleep(1);
    }
    void Trigger() {
        kfxMsg msg{};
        const int64_t trigger[2] = {kCmdTrigger, 0};
        msg.header = KfxHeaderWord(kKfxMsgData, 0, sizeof trigger);
        std::memcpy(msg.body.data, trigger, sizeof trigger);
        ASSERT_EQ(in->Post(&msg, kWaitForever), 0);
        Sleep(1);
    }
    bool PoolsFull() const {
        return frames->BufferInPoolGet() == 3 * kBuffers &&
               histograms->BufferInPoolGet() == kBuffers;
    }

    CBufferPoolStatic* histograms = nullptr;
    CBufferPoolStatic* frames = nullptr;
    CDepthHistProc* dhp = nullptr;
    CCounter* sink = nullptr;
    CPipe* in = nullptr;
    CPipe* out = nullptr;
};

TEST_F(DepthHistTest, FramesPassOnlyWhileEnabledAndADeferredDisableWaitsForTheTrigger) {
    Frame();
    EXPECT_TRUE(sink->payloads.empty()) << "disabled at construction";
    ASSERT_EQ(dhp->EnableSet(true, true), 0);
    Frame();
    ASSERT_EQ(sink->payloads.size(), 1u);
    EXPECT_EQ(sink->payloads[0], 256u) << "the whole buffer is the payload";
    ASSERT_EQ(dhp->EnableSet(false, false), 0);
    Frame();
    EXPECT_EQ(sink->payloads.size(), 2u) << "still enabled until the next trigger";
    Trigger();
    Frame();
    EXPECT_EQ(sink->payloads.size(), 2u);
    EXPECT_FALSE(dhp->Enabled());
    EXPECT_TRUE(PoolsFull());
}

TEST_F(DepthHistTest, NoOutputBufferReleasesTheFrame) {
    ASSERT_EQ(dhp->EnableSet(true, true), 0);
    CBuffer* held[kBuffers];
    for (CBuffer*& b : held)
        b = histograms->Get(kWaitForever);
    Frame();
    EXPECT_TRUE(sink->payloads.empty());
    for (CBuffer* b : held)
        b->Release();
    EXPECT_TRUE(PoolsFull());
}

TEST_F(DepthHistTest, ComplianceRecordTakesTheSensorsReadingsBounded) {
    CTofStandIn tof;
    ASSERT_EQ(dhp->SetupDeviceByChannel(5, &tof, nullptr), 0);
    sCIspTofProjectorCompliance r;
    std::memset(&r, 0xEE, sizeof r);
    ASSERT_EQ(dhp->TofProjectorComplianceGet(5, &r), 0);
    EXPECT_EQ(r.sensorParam2Bytes, 3u);
    EXPECT_EQ(r.sensorParam1, 0xA1B2C3D4u);
    EXPECT_EQ(r.sensorParam2[2], 0x5Au);
    EXPECT_EQ(r.sensorParam2[3], 0u) << "no more than the sensor's length";
    EXPECT_EQ(r.sensorTemperature, 41.5f);
    EXPECT_EQ(r.laserSupplyVolts, 0.0f) << "the record is cleared first";
    // A length beyond the record's field is cut to it.
    tof.length = 200;
    ASSERT_EQ(dhp->TofProjectorComplianceGet(5, &r), 0);
    EXPECT_EQ(r.sensorParam2Bytes, sCIspTofProjectorCompliance::kSensorDataBytes);
    EXPECT_EQ(r.sensorTemperature, 41.5f) << "the readings after it stay whole";
    // Without compliance data the sensor gives only its temperature.
    tof.present = false;
    ASSERT_EQ(dhp->TofProjectorComplianceGet(5, &r), 0);
    EXPECT_EQ(r.sensorParam2Bytes, 4u);
    EXPECT_EQ(r.sensorParam1, 0u);
    // A channel whose low byte is 0 would queue the query past its caller.
    EXPECT_NE(dhp->TofProjectorComplianceGet(0x100, &r), 0);
    ASSERT_EQ(dhp->SetupDeviceByChannel(5, nullptr, nullptr), 0);
}

TEST_F(DepthHistTest, ComplianceReadingPowersTheRailsItNeedsAndOnlyThen) {
    CTofStandIn tof;
    auto* supply = new CSupplyStandIn();
    ASSERT_EQ(dhp->SetupDeviceByChannel(5, &tof, nullptr), 0);
    sCIspTofProjectorCompliance r{};
    ASSERT_EQ(dhp->TofProjectorComplianceGet(5, &r), 0);
    // Sensor and projector rails on for the reading, and off again.
    const std::vector<std::pair<uint32_t, bool>> expected = {{5u << 8 | POWER_RAIL_SENSOR, true},
                                                             {5u << 8 | POWER_RAIL_STROBE, true},
                                                             {5u << 8 | POWER_RAIL_SENSOR, false},
                                                             {5u << 8 | POWER_RAIL_STROBE, false}};
    EXPECT_EQ(supply->switched, expected);
    EXPECT_EQ(r.supplyParam0[0], 0xDDu);
    EXPECT_EQ(r.supplyParam0[2], 0xBBu);
    EXPECT_EQ(r.supplyParam1, 0x34u);
    EXPECT_EQ(r.supplyParam2, 0x78u);
    // A rail found on stays on after the reading, whether or not the whole channel is powered:
    // a streaming channel has no focus rail, and its sensor must not lose its supply.
    struct Case {
        std::vector<ePowerRail> on;
        std::vector<std::pair<uint32_t, bool>> switched;
    };
    const Case cases[] = {
        {{POWER_RAIL_SENSOR, POWER_RAIL_SENSOR2, POWER_RAIL_FOCUS, POWER_RAIL_STROBE,
          POWER_RAIL_QUINCE},
         {}},
        {{POWER_RAIL_SENSOR, POWER_RAIL_STROBE}, {}},
        {{POWER_RAIL_SENSOR},
         {{5u << 8 | POWER_RAIL_STROBE, true}, {5u << 8 | POWER_RAIL_STROBE, false}}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(supply->TurnOffPower(5, POWER_RAIL_ALL));
        for (ePowerRail kind : c.on)
            ASSERT_TRUE(supply->TurnOnPower(5, kind));
        supply->switched.clear();
        ASSERT_EQ(dhp->TofProjectorComplianceGet(5, &r), 0);
        EXPECT_EQ(supply->switched, c.switched) << c.on.size() << " rails on";
        for (ePowerRail kind : c.on)
            EXPECT_TRUE(supply->IsPowerOn(5, kind)) << kind;
    }
    ASSERT_EQ(dhp->SetupDeviceByChannel(5, nullptr, nullptr), 0);
    delete supply;
}

TEST_F(DepthHistTest, UnknownAndFrequencyCommandsAreRefused) {
    sCIOObjectCmd frame{};
    for (int32_t id : {5, 11}) {
        frame.header = dhp->NextHeader(8);
        frame.id = id;
        frame.params[0] = 1;
        ASSERT_EQ(dhp->Cmd(&frame, kWaitForever), 0);
        EXPECT_NE(frame.status, 0) << id;
    }
}

}  // namespace
