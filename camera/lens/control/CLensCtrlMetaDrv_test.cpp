// The lens metadata: the sample rings searched and drained by the frame's time, the motion
// samples as the host receives them, and the frame's lens words in the host's record and its copy.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "camera/abi/host_metadata_lens.h"
#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/lens_sample_ring.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// Entries of 12 bytes, as the reduced focus ring holds them: their time codes are unaligned.
struct Entry {
    uint8_t bytes[12];
};

std::vector<Entry> Ring(std::initializer_list<uint64_t> times) {
    std::vector<Entry> ring;
    for (uint64_t t : times) {
        Entry e{};
        std::memcpy(e.bytes, &t, sizeof(t));
        e.bytes[8] = static_cast<uint8_t>(t);
        ring.push_back(e);
    }
    return ring;
}

uint64_t TimeOf(const Entry& e) {
    uint64_t t;
    std::memcpy(&t, e.bytes, sizeof(t));
    return t;
}

TEST(LensSampleRing, TheLastSampleNotLaterThanTheFrame) {
    const std::vector<Entry> ring = Ring({10, 20, 30, 40, 50});
    const struct {
        uint64_t t;
        int index;  // -1: none
    } cases[] = {{25, 1}, {20, 1}, {10, 0}, {50, 4}, {1000, 4}, {9, -1}, {41, 3}};
    for (const auto& c : cases) {
        const auto found = lens::FindLastSample(c.t, ring.data(), 5, sizeof(Entry));
        EXPECT_EQ(found ? int{*found} : -1, c.index) << "t " << c.t;
    }
    EXPECT_FALSE(lens::FindLastSample(30, ring.data(), 0, sizeof(Entry)));
    EXPECT_FALSE(lens::FindLastSample(30, nullptr, 5, sizeof(Entry)));
    EXPECT_FALSE(lens::FindLastSample(30, ring.data(), 5, 0));
}

TEST(LensSampleRing, AFrameTakesItsSamplesAndLeavesTheLaterOnes) {
    std::vector<Entry> ring = Ring({10, 20, 30});
    uint16_t count = 3;
    std::vector<Entry> out(3);
    const auto last = lens::FindLastSample(25, ring.data(), count, sizeof(Entry));
    ASSERT_TRUE(last);
    EXPECT_EQ(lens::DeliverSamples(*last, ring.data(), count, sizeof(Entry), out.data()), 2);
    EXPECT_EQ(TimeOf(out[0]), 10u);
    EXPECT_EQ(TimeOf(out[1]), 20u);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(TimeOf(ring[0]), 30u);
    EXPECT_EQ(ring[0].bytes[8], 30) << "the kept entry moved whole";
    EXPECT_EQ(TimeOf(ring[1]), lens::kVacatedSlot);
    EXPECT_EQ(TimeOf(ring[2]), lens::kVacatedSlot);
}

TEST(LensMotionSample, ConvertsToTheHostsFixedPoint) {
    sMotionDataMeta m{};
    m.timestamp = 123456789;
    m.sampleTime = 5000;
    m.kind = sMotionDataMeta::kKindDecoded;
    m.attitude = {0.5, -0.25, std::numeric_limits<double>::quiet_NaN(), 4.0};
    m.gravity = {0.5f, -1.0f, 1e12f};
    m.rotation = {0.25f, 0, 0};
    m.accelerationFlag = 3;
    sCIspMotionDataSample h;
    CLensCtrlDrv::MotionMetaDataUpdate(m, &h);
    EXPECT_EQ(h.timestamp, 123456789u);
    EXPECT_EQ(h.hostTimestamp, 5000u);
    EXPECT_EQ(h.type, 2);
    EXPECT_EQ(h.quaternion[0], 1 << 29);
    EXPECT_EQ(h.quaternion[1], -(1 << 28));
    EXPECT_EQ(h.quaternion[2], 0) << "NaN";
    EXPECT_EQ(h.quaternion[3], std::numeric_limits<int32_t>::max()) << "saturated";
    EXPECT_EQ(h.gravity[0], 1 << 15);
    EXPECT_EQ(h.gravity[1], -(1 << 16));
    EXPECT_EQ(h.gravity[2], std::numeric_limits<int32_t>::max());
    EXPECT_EQ(h.rotationRate[0], 1 << 14);
    EXPECT_EQ(h.flag, 1);

    m.kind = sMotionDataMeta::kKindRaw;
    auto* raw = reinterpret_cast<uint8_t*>(&m);
    for (size_t k = 0; k < sMotionDataMeta::kRawBytes; k++)
        raw[sMotionDataMeta::kRawOffset + k] = static_cast<uint8_t>(k + 1);
    CLensCtrlDrv::MotionMetaDataUpdate(m, &h);
    const auto* out = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(out[20], 1);
    EXPECT_EQ(out[20 + 63], 64);
}

class Stabiliser final : public COisDevice {
public:
    Stabiliser() : COisDevice("Ois", nullptr, nullptr, 0x1'0043) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override { *x = 300, *y = -200; }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override { *x = 10, *y = -20; }
    void OisGetRawSensorMeasurement(short* h1, short* h2, bool, short*, short*) override {
        *h1 = 1500, *h2 = 1600;
    }
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int* px, int* nx, int* py, int* ny, bool, bool) override {
        *px = *py = 25600, *nx = *ny = -25600;
    }
};

// A host metadata block with the Input, AF and Ois sections, at offsets the host might choose
// (multiples of four, the Ois section not on an 8-byte boundary).
struct HostBlock {
    static constexpr size_t kInput = 268, kAf = kInput + 760, kOis = kAf + 3652 + 4;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kOis + sizeof(sCIspMetaDataSharedOis), 0xEE);
    HostBlock() {
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInput;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = kAf;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Ois)] = kOis;
        std::memcpy(bytes.data(), &header, sizeof(header));
    }
    template <typename T>
    T At(size_t offset) const {
        T v;
        std::memcpy(&v, bytes.data() + offset, sizeof(v));
        return v;
    }
    uint16_t MotionCount() const { return At<uint16_t>(kOis + 4); }
    sCIspMotionDataSample Motion(size_t k) const {
        return At<sCIspMotionDataSample>(kOis + 40808 + k * sizeof(sCIspMotionDataSample));
    }
    uint32_t LensWord(size_t offset) const { return At<uint32_t>(kInput + offset); }
};

sMotionDataMeta Sample(uint64_t t, uint16_t kind) {
    sMotionDataMeta m{};
    m.timestamp = t;
    m.kind = sMotionDataMeta::kKindDecoded;
    m.firstByte = kind;
    m.attitude = {1, 0, 0, 0};
    m.gravity = {0, 0, -1};
    return m;
}

// Samples at 10, 20 and 30 and a frame at 25: the frame takes two, the next frame the third; the
// frame's status says what kinds of sample it saw, and the copy of the record carries the same.
TEST(LensMetaData, TheFrameTakesItsMotionSamplesAndLensWords) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.EnableOisMetaData(true);
    drv.NewFrame(nullptr);
    EXPECT_EQ(drv.InternalLensWords().frameStatus, sCIspLensWords::kFrameStarted);
    for (const sMotionDataMeta& m : {Sample(10, 1), Sample(20, 4), Sample(30, 0)})
        drv.MotionDataProcess(&m, false, false);
    EXPECT_EQ(drv.MotionSamplesInFrame(), 3u);
    EXPECT_EQ(drv.InternalLensWords().frameStatus,
              sCIspLensWords::kMotionKind1Or4 | sCIspLensWords::kMotionKind4)
        << "the samples cleared the frame's start";

    // A host that read the stabiliser's position sees it marked manual in the frame's status.
    sLCCmdOisPositionGet position{};
    ASSERT_EQ(drv.OisPositionGet(&position), 0);
    HostBlock host;
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 25), 0);
    ASSERT_EQ(host.MotionCount(), 2);
    EXPECT_EQ(host.At<uint16_t>(HostBlock::kOis), sCIspMetaDataSharedOis::kType);
    EXPECT_EQ(host.Motion(0).timestamp, 10u);
    EXPECT_EQ(host.Motion(1).timestamp, 20u);
    EXPECT_EQ(host.Motion(1).quaternion[0], 1 << 30);
    EXPECT_EQ(host.Motion(1).gravity[2], -(1 << 16));
    EXPECT_EQ(host.LensWord(420), sCIspLensWords::kMotionKind1Or4 | sCIspLensWords::kMotionKind4);
    EXPECT_EQ(host.LensWord(424), CLensCtrlDrv::kOisStatusManual);
    sMetaData frame{};
    drv.UpdateInternalMetaData(&frame);
    EXPECT_EQ(frame.lens.oisStatus, CLensCtrlDrv::kOisStatusManual);
    EXPECT_EQ(host.bytes[HostBlock::kInput + 419], 0xEE) << "the words before are not the lens's";
    ASSERT_EQ(drv.OisRing()->motionCount, 1);
    EXPECT_EQ(drv.OisRing()->motion[0].timestamp, 30u);

    HostBlock copy;
    ASSERT_EQ(drv.CopyHostMetaData(copy.bytes.data(), copy.bytes.size(), host.bytes.data(),
                                   host.bytes.size()),
              0);
    EXPECT_EQ(copy.MotionCount(), 2);
    EXPECT_EQ(copy.Motion(1).timestamp, 20u);
    EXPECT_EQ(copy.LensWord(420), host.LensWord(420));

    HostBlock next;
    {
        kfx::testing::LoggedLines logged;
        const int level = drv.DbgLevelGet();
        drv.DbgLevelSet(20);
        ASSERT_EQ(drv.UpdateHostMetaData(next.bytes.data(), next.bytes.size(), 5), 0);
        EXPECT_NE(logged.Text().find("find OIS sample by TS"), std::string::npos)
            << "an empty ring is a failed search too: " << logged.Text();
        EXPECT_NE(logged.Text().find("find motion sample by TS"), std::string::npos);
        drv.DbgLevelSet(level);
    }
    EXPECT_EQ(next.MotionCount(), 0) << "a frame older than every sample leaves them";
    ASSERT_EQ(drv.UpdateHostMetaData(next.bytes.data(), next.bytes.size(), 30), 0);
    EXPECT_EQ(next.MotionCount(), 1) << "a frame at a sample's time takes it";
    EXPECT_EQ(drv.OisRing()->motionCount, 0);

    EXPECT_EQ(drv.UpdateHostMetaData(nullptr, 0, 30), 1);
    EXPECT_EQ(drv.CopyHostMetaData(nullptr, 0, host.bytes.data(), host.bytes.size()), 1);
}

// Each combined read of the stabiliser adds its step to the ring while the host asks for the
// section; the frame takes the steps up to its time.
TEST(LensMetaData, TheStabilisersStepsReachTheFrame) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.OisRing()->oisCount, 0) << "the section is off";
    drv.EnableOisMetaData(true);
    drv.I2CEventApsOis(nullptr, 0);
    ASSERT_EQ(drv.OisRing()->oisCount, 1);
    const sCIspOisDataSample& e = drv.OisRing()->ois[0];
    EXPECT_EQ(e.position[0], 300);
    EXPECT_EQ(e.position[1], -200);
    EXPECT_EQ(e.hall[0], 1500);
    EXPECT_EQ(e.hall[1], 1600);
    EXPECT_EQ(e.drive[0], 10);
    EXPECT_EQ(static_cast<int16_t>(e.drive[1]), -20);
    HostBlock host;
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), e.timestamp), 0);
    EXPECT_EQ(host.At<uint16_t>(HostBlock::kOis + 2), 1);
    EXPECT_EQ(host.At<int32_t>(HostBlock::kOis + 8 + 24), 300);
    EXPECT_EQ(drv.OisRing()->oisCount, 0);
}

// A full motion ring drops new samples until a frame drains it; with the switch off the ring
// stays empty.
TEST(LensMetaData, TheMotionRingHoldsAtMostItsEntries) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    const sMotionDataMeta m = Sample(10, 0);
    drv.MotionDataProcess(&m, false, false);
    EXPECT_EQ(drv.OisRing()->motionCount, 0);
    drv.EnableOisMetaData(true);
    for (int k = 0; k < 120; k++) {
        const sMotionDataMeta s = Sample(100 + k, 0);
        drv.MotionDataProcess(&s, false, false);
    }
    EXPECT_EQ(drv.OisRing()->motionCount, sCIspMetaDataSharedOis::kMotionSamples);
    HostBlock host;
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 1000), 0);
    EXPECT_EQ(host.MotionCount(), sCIspMetaDataSharedOis::kMotionSamples);
    EXPECT_EQ(host.Motion(109).timestamp, 209u) << "the later samples were dropped";
    drv.MotionDataProcess(nullptr, false, false);  // logged and ignored
}

}  // namespace
