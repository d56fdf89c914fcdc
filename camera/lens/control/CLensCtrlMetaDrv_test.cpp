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
#include "camera/flow/services/CLensService.h"
#include "camera/lens/control/CLensCtrlDrv.h"
#include "camera/lens/control/lens_sample_ring.h"
#include "camera/records/COisMetaDataSample.h"
#include "camera/records/sMetaData.h"
#include "camera/records/sMotionDataMeta.h"
#include "kfx/testing/FrameworkTest.h"
#include "kfx/testing/LoggedLines.h"

namespace {

// Entries of 12 bytes, as the reduced focus ring holds them: their time codes are unaligned.
struct Entry {
    // The first eight bytes hold the time code and byte 8 a tag made from it; the last three stay
    // zero. With a stride of 12 the second entry starts at offset 12, which is not a multiple of
    // 8.
    uint8_t bytes[12];
};

// Builds the ring in the order given, so the callers list the times ascending, as a search for the
// last sample not later than a frame needs.
std::vector<Entry> Ring(std::initializer_list<uint64_t> times) {
    std::vector<Entry> ring;
    for (uint64_t t : times) {
        Entry e{};
        // The time goes in and out by memcpy because a byte array gives no alignment for a
        // uint64_t.
        std::memcpy(e.bytes, &t, sizeof(t));
        // The tag lies beyond the time code, so a move that carried just the eight time bytes
        // would leave a wrong tag behind.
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
        // The bound is inclusive: 20 finds the entry at 20 itself, index 1, and 25 finds the same
        // one. Times past the end, such as 1000, give the last index, 4, while 9 lies before the
        // first entry and finds nothing.
        uint64_t t;
        int index;  // -1: none
    } cases[] = {{25, 1}, {20, 1}, {10, 0}, {50, 4}, {1000, 4}, {9, -1}, {41, 3}};
    for (const auto& c : cases) {
        // The result must be tested before it is dereferenced, since a search can end without an
        // index. The braces in int{*found} compile only if the index type fits an int without
        // narrowing.
        const auto found = lens::FindLastSample(c.t, ring.data(), 5, sizeof(Entry));
        EXPECT_EQ(found ? int{*found} : -1, c.index) << "t " << c.t;
    }
    // An empty ring, a null ring and an entry size of zero each end as "nothing found", even
    // though 30 is a time the ring holds.
    EXPECT_FALSE(lens::FindLastSample(30, ring.data(), 0, sizeof(Entry)));
    EXPECT_FALSE(lens::FindLastSample(30, nullptr, 5, sizeof(Entry)));
    EXPECT_FALSE(lens::FindLastSample(30, ring.data(), 5, 0));
}

TEST(LensSampleRing, AFrameTakesItsSamplesAndLeavesTheLaterOnes) {
    std::vector<Entry> ring = Ring({10, 20, 30});
    uint16_t count = 3;
    std::vector<Entry> out(3);
    // For a frame at 25 this is index 1, the entry at 20. DeliverSamples takes that index, not a
    // count, and so returns one more than it: 2.
    const auto last = lens::FindLastSample(25, ring.data(), count, sizeof(Entry));
    ASSERT_TRUE(last);
    EXPECT_EQ(lens::DeliverSamples(*last, ring.data(), count, sizeof(Entry), out.data()), 2);
    EXPECT_EQ(TimeOf(out[0]), 10u);
    EXPECT_EQ(TimeOf(out[1]), 20u);
    // The call lowers the caller's count from 3 to 1 and moves the remaining entry to the front,
    // so the next search can again start from slot 0.
    ASSERT_EQ(count, 1);
    EXPECT_EQ(TimeOf(ring[0]), 30u);
    EXPECT_EQ(ring[0].bytes[8], 30) << "the kept entry moved whole";
    // Slots past the new count are overwritten with a marker time, so the old 20 and 30 do not
    // linger there as if they were samples.
    EXPECT_EQ(TimeOf(ring[1]), lens::kVacatedSlot);
    EXPECT_EQ(TimeOf(ring[2]), lens::kVacatedSlot);
}

TEST(LensMotionSample, ConvertsToTheHostsFixedPoint) {
    sMotionDataMeta m{};
    m.timestamp = 123456789;
    m.sampleTime = 5000;
    m.kind = sMotionDataMeta::kKindDecoded;
    // The attitude is scaled by 2^30: 0.5 becomes 2^29 and -0.25 becomes -2^28. 4.0 would need
    // 2^32, beyond an int32_t, so it is held at the maximum, and NaN, which has no integer value,
    // becomes 0.
    m.attitude = {0.5, -0.25, std::numeric_limits<double>::quiet_NaN(), 4.0};
    // Gravity and rotation use the smaller scale 2^16, so 0.5 gives 2^15 and a rotation of 0.25
    // gives 2^14. 1e12 overflows at this scale and saturates too.
    m.gravity = {0.5f, -1.0f, 1e12f};
    m.rotation = {0.25f, 0, 0};
    m.accelerationFlag = 3;
    // The host sample starts uninitialised, so each field checked below has to be written by the
    // conversion itself.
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
    // The flag arrives as 1 although 3 went in; the host does not get the number itself.
    EXPECT_EQ(h.flag, 1);

    // A raw sample takes the other path: its bytes are carried over as they are, without scaling,
    // to offset 20 of the host's sample.
    m.kind = sMotionDataMeta::kKindRaw;
    auto* raw = reinterpret_cast<uint8_t*>(&m);
    // Byte k holds k + 1, so a shift by one place or a byte left at zero shows up. The first byte
    // arrives as 1 and the one 63 places on as 64.
    for (size_t k = 0; k < sMotionDataMeta::kRawBytes; k++)
        raw[sMotionDataMeta::kRawOffset + k] = static_cast<uint8_t>(k + 1);
    CLensCtrlDrv::MotionMetaDataUpdate(m, &h);
    const auto* out = reinterpret_cast<const uint8_t*>(&h);
    EXPECT_EQ(out[20], 1);
    EXPECT_EQ(out[20 + 63], 64);
}

// A stabiliser with fixed readings, each different from the others, so that a value landing in the
// wrong field of a record is noticed. One axis of the position and of the drive is negative to
// check that the sign survives.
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
    void OisInternalDataGet(COisMetaDataSample* sample) const override {
        // Fills ten words with 100 to 109; the ring entry's internal words are compared with the
        // first and the last of them.
        for (int k = 0; k < 10; k++)
            sample->words[k] = 100 + k;
    }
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
    // The offsets come to 268, 1028 and 4684. The extra 4 in the last one moves it off 4680, a
    // multiple of 8, so 64-bit values in the Ois section cannot be assumed aligned.
    static constexpr size_t kInput = 268, kAf = kInput + 760, kOis = kAf + 3652 + 4;
    static constexpr size_t kOisStats = kOis + sizeof(sCIspMetaDataSharedOis);
    static constexpr size_t kMotionStats = kOisStats + sizeof(sCIspOisStats);
    // The block ends right after the motion statistics. It is filled with 0xEE rather than zero,
    // so a byte the driver did not write can be told from one it wrote as 0.
    std::vector<uint8_t> bytes =
        std::vector<uint8_t>(kMotionStats + sizeof(sCIspMotionStats), 0xEE);
    HostBlock() {
        // The header is zeroed first, so a section that is not given a place below keeps offset 0.
        sCIspMetaDataShared header{};
        header.sectionCount = kHostSectionCount;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Input)] = kInput;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::AF)] = kAf;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::Ois)] = kOis;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::OisStats)] = kOisStats;
        header.sectionOffset[static_cast<size_t>(eCISPMetaDataField::MotionStats)] = kMotionStats;
        std::memcpy(bytes.data(), &header, sizeof(header));
    }
    template <typename T>
    T At(size_t offset) const {
        // Values are copied out because the offsets need not suit T's alignment. There is no
        // bounds check: the offset plus the size of T has to stay within the block.
        T v;
        std::memcpy(&v, bytes.data() + offset, sizeof(v));
        return v;
    }
    // The Ois section opens with 16-bit words: its type at 0, the count of stabiliser steps at 2
    // and the count of motion samples at 4.
    uint16_t MotionCount() const { return At<uint16_t>(kOis + 4); }
    sCIspMotionDataSample Motion(size_t k) const {
        // The motion samples follow one another from 40808 bytes into the section. The index is
        // not checked against MotionCount, and an entry beyond the count may hold nothing but the
        // fill.
        return At<sCIspMotionDataSample>(kOis + 40808 + k * sizeof(sCIspMotionDataSample));
    }
    uint32_t LensWord(size_t offset) const { return At<uint32_t>(kInput + offset); }
};

// The kind argument goes into firstByte, not into m.kind, which is decoded for every sample made
// here. The attitude is the identity and gravity points along minus z.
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
    // Without this switch the motion ring stays empty, so it has to come before the samples.
    drv.EnableOisMetaData(true);
    drv.NewFrame(nullptr);
    EXPECT_EQ(drv.InternalLensWords().frameStatus, sCIspLensWords::kFrameStarted);
    // The kinds 1 and 4 leave both flags in the status, and the last sample's 0 adds none. The
    // status gathers over the frame instead of following the latest sample.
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
    // The frame at 25 takes the samples at 10 and 20 out of the driver's ring as it writes them to
    // the host.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 25), 0);
    ASSERT_EQ(host.MotionCount(), 2);
    EXPECT_EQ(host.At<uint16_t>(HostBlock::kOis), sCIspMetaDataSharedOis::kType);
    EXPECT_EQ(host.Motion(0).timestamp, 10u);
    EXPECT_EQ(host.Motion(1).timestamp, 20u);
    // An attitude of 1 is 2^30 in the host's fixed point, and gravity of -1 is -2^16.
    EXPECT_EQ(host.Motion(1).quaternion[0], 1 << 30);
    EXPECT_EQ(host.Motion(1).gravity[2], -(1 << 16));
    EXPECT_EQ(host.LensWord(420), sCIspLensWords::kMotionKind1Or4 | sCIspLensWords::kMotionKind4);
    EXPECT_EQ(host.LensWord(424), CLensCtrlDrv::kOisStatusManual);
    sMetaData frame{};
    // The driver's own frame record gets the same stabiliser status as the host's block.
    drv.UpdateInternalMetaData(&frame);
    EXPECT_EQ(frame.lens.oisStatus, CLensCtrlDrv::kOisStatusManual);
    EXPECT_EQ(host.bytes[HostBlock::kInput + 419], 0xEE) << "the words before are not the lens's";
    // The sample at 30 was later than the frame, so it stays and moves to the front for the next
    // one.
    ASSERT_EQ(drv.OisRing()->motionCount, 1);
    EXPECT_EQ(drv.OisRing()->motion[0].timestamp, 30u);

    HostBlock copy;
    // The destination comes first, then the source. The copy has its own header, which the
    // constructor filled with the same offsets.
    ASSERT_EQ(drv.CopyHostMetaData(copy.bytes.data(), copy.bytes.size(), host.bytes.data(),
                                   host.bytes.size()),
              0);
    EXPECT_EQ(copy.MotionCount(), 2);
    EXPECT_EQ(copy.Motion(1).timestamp, 20u);
    EXPECT_EQ(copy.LensWord(420), host.LensWord(420));

    HostBlock next;
    {
        // Captures the log within this scope, and the debug level is raised so that the search
        // messages are written. The old level is put back before the scope ends.
        kfx::testing::LoggedLines logged;
        const int level = drv.DbgLevelGet();
        drv.DbgLevelSet(20);
        // At time 5 the sample at 30 is still too late. A search that finds nothing is logged but
        // does not fail the update, which returns 0.
        ASSERT_EQ(drv.UpdateHostMetaData(next.bytes.data(), next.bytes.size(), 5), 0);
        EXPECT_NE(logged.Text().find("find OIS sample by TS"), std::string::npos)
            << "an empty ring is a failed search too: " << logged.Text();
        EXPECT_NE(logged.Text().find("find motion sample by TS"), std::string::npos);
        drv.DbgLevelSet(level);
    }
    EXPECT_EQ(next.MotionCount(), 0) << "a frame older than every sample leaves them";
    // The same block is used again, so the count must be rewritten from 0 to 1. The time equals
    // the sample's, which the inclusive bound accepts.
    ASSERT_EQ(drv.UpdateHostMetaData(next.bytes.data(), next.bytes.size(), 30), 0);
    EXPECT_EQ(next.MotionCount(), 1) << "a frame at a sample's time takes it";
    EXPECT_EQ(drv.OisRing()->motionCount, 0);

    // A null destination is refused with 1, both when updating and when copying.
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
    // This refers to the ring's own slot, so the fields are checked before the update below drains
    // the ring.
    const sCIspOisDataSample& e = drv.OisRing()->ois[0];
    EXPECT_EQ(e.position[0], 300);
    EXPECT_EQ(e.position[1], -200);
    EXPECT_EQ(e.hall[0], 1500);
    EXPECT_EQ(e.hall[1], 1600);
    EXPECT_EQ(e.drive[0], 10);
    // The drive word is read back through int16_t because -20 kept in 16 unsigned bits would read
    // as 65516.
    EXPECT_EQ(static_cast<int16_t>(e.drive[1]), -20);
    EXPECT_EQ(e.internal[0], 100) << "the actuator's own words";
    EXPECT_EQ(e.internal[9], 109);
    EXPECT_EQ(e.supply, 0) << "no supply register named";
    HostBlock host;
    // The frame is given the step's own time, the earliest one that still takes it.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), e.timestamp), 0);
    EXPECT_EQ(host.At<uint16_t>(HostBlock::kOis + 2), 1);
    // The entries start 8 bytes into the section, and the x position lies 24 bytes into an entry.
    EXPECT_EQ(host.At<int32_t>(HostBlock::kOis + 8 + 24), 300);
    EXPECT_EQ(drv.OisRing()->oisCount, 0);
}

// While collecting, each call counts in the OIS and APS words what it lacked and what it
// delivered, one byte each, wrapping within the byte; switching collection on starts again at 0.
TEST(LensMetaData, TheLogCountersCountEachCallsConditions) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.EnableOisMetaData(true);
    HostBlock host;
    // A successful call made before collection starts leaves the counters untouched.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 5), 0);
    EXPECT_EQ(drv.MetaLogMark(0), 0u) << "not collecting";
    drv.MetaLogCollectSet(true);
    EXPECT_EQ(drv.UpdateHostMetaData(nullptr, 0, 5), 1);
    // The top byte counts calls without host metadata. In word 2 the same call also counts in the
    // second-lowest byte, because the APS section is off.
    EXPECT_EQ(drv.MetaLogMark(0), 0x0100'0000u) << "no host metadata";
    EXPECT_EQ(drv.MetaLogMark(2), 0x0100'0100u) << "no host metadata, the APS section off";
    // The delivered count runs through 255 back to 0 and must not carry into the byte beside it.
    // In word 2 the APS count is already 1, so 256 more calls bring it to 257, which is 1 within a
    // byte.
    for (int k = 0; k < 256; k++)
        ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 5), 0);
    EXPECT_EQ(drv.MetaLogMark(0), 0x0100'0000u) << "256 OIS sections delivered wrap to 0";
    EXPECT_EQ(drv.MetaLogMark(2), 0x0100'0100u) << "and so do 257 calls with the APS off";
    EXPECT_EQ(drv.MetaLogMark(3), 0u);
    // Collection is already on here; setting it again still clears all four words.
    drv.MetaLogCollectSet(true);
    for (size_t k = 0; k < 4; k++)
        EXPECT_EQ(drv.MetaLogMark(k), 0u);
}

// A full motion ring drops new samples until a frame drains it; with the switch off the ring
// stays empty.
TEST(LensMetaData, TheMotionRingHoldsAtMostItsEntries) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    const sMotionDataMeta m = Sample(10, 0);
    // The switch is still off, so this sample is dropped instead of waiting for the section to be
    // enabled.
    drv.MotionDataProcess(&m, false, false);
    EXPECT_EQ(drv.OisRing()->motionCount, 0);
    drv.EnableOisMetaData(true);
    // The samples carry times 100 to 219, more than the ring can hold.
    for (int k = 0; k < 120; k++) {
        const sMotionDataMeta s = Sample(100 + k, 0);
        drv.MotionDataProcess(&s, false, false);
    }
    EXPECT_EQ(drv.OisRing()->motionCount, sCIspMetaDataSharedOis::kMotionSamples);
    HostBlock host;
    // Time 1000 is later than each of the samples, so the frame takes the whole ring.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 1000), 0);
    EXPECT_EQ(host.MotionCount(), sCIspMetaDataSharedOis::kMotionSamples);
    // 209 is 100 + 109: the ring keeps the earliest arrivals in order and does not overwrite them
    // with newer ones.
    EXPECT_EQ(host.Motion(109).timestamp, 209u) << "the later samples were dropped";
    drv.MotionDataProcess(nullptr, false, false);  // logged and ignored
}

// A stabiliser whose readings the test sets, with 200 um of travel each way.
class Stage final : public COisDevice {
public:
    Stage() : COisDevice("Stage", nullptr, nullptr, 0x1'0043) {}
    int MoveToPosition(uint16_t) override { return 0; }
    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int* x, int* y, bool) override { *x = position[0], *y = position[1]; }
    // Differs from the plain position by 256, which is 1 um, up on x and down on y, so that the
    // two kinds of position cannot be confused in a record.
    void OisGetLastPositionWoFudge(int* x, int* y) override {
        *x = position[0] + 256, *y = position[1] - 256;
    }
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short* x, short* y) override { *x = 30, *y = -40; }
    void OisGetRawSensorMeasurement(short* h1, short* h2, bool, short*, short*) override {
        *h1 = 1500, *h2 = -700;
    }
    bool OisGetActuatorIsSaturated() override { return saturated; }
    uint16_t OisGetMeanTorvexCurrent() override { return 77; }
    void OisTemperatureGet(uint16_t*) override {}
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    void OisHardStopPositionsGet(int* px, int* nx, int* py, int* ny, bool, bool) override {
        *px = *py = 51200, *nx = *ny = -51200;
    }
    // In units of 1/256 um, like the stops: 51200 is 200 um. Tests set it before the event that
    // reads it.
    int32_t position[2] = {};
    bool saturated = false;
};

// Four steps at 50, 90, 175 and 175.39 um from the centre with the target at the centre: the
// frame's record has their spread, extremes and histogram (90 opens a bin, 175 closes one), the
// nearest approach to a stop and the mean drive, reaches the host once and starts empty again.
TEST(LensMetaData, TheFrameSummarisesTheStabilisersSteps) {
    Stage ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.EnableStatsMetaData(true);
    // Each step lies on one axis, so its radius is just the size of that coordinate over 256:
    // 12800 gives 50 um and -44900 gives 175.39 um.
    const int32_t steps[][2] = {{12800, 0}, {0, 23040}, {44800, 0}, {0, -44900}};
    double sum = 0, squares = 0;
    for (const auto& p : steps) {
        ois.position[0] = p[0], ois.position[1] = p[1];
        drv.I2CEventApsOis(nullptr, 0);
        const double r = std::hypot(p[0], p[1]) / 256;
        sum += r, squares += r * r;
    }
    EXPECT_EQ(drv.OisTickCount(), 4u);
    // Closes the frame: the deviations and means are worked out from what the four steps gathered,
    // and the step count goes back to 0.
    ASSERT_EQ(drv.ProcessFVSync(), 0);
    // This refers to the driver's own record, whose valid mark is cleared on delivery, so these
    // checks come before the update of the host.
    const sCIspOisStats& st = *drv.OisStats();
    // The deviation divides by the number of steps, 4, not by 3: the mean radius is about 122.6 um
    // and the deviation about 54.47 um.
    const double deviation = std::sqrt(squares / 4 - (sum / 4) * (sum / 4));
    EXPECT_EQ(st.valid, 1);
    EXPECT_NEAR(st.radiusDeviation, deviation, 1e-3);
    EXPECT_NEAR(st.errorDeviation, deviation, 1e-3) << "rt - r is -r";
    // The error is -r at each step, yet its maximum is 175.39 and positive, so it is the error's
    // size that is compared.
    EXPECT_NEAR(st.errorMax, 44900 / 256.0, 1e-3);
    EXPECT_NEAR(st.radiusMax, 44900 / 256.0, 1e-3);
    EXPECT_NEAR(st.radiusMin, 50, 1e-3);
    EXPECT_NEAR(st.hardStopDistanceMin, (51200 - 44900) / 256.0, 1e-3);
    // 50 falls in the first bin, 90 in the second, 175 in the fifth and 175.39 in the sixth. Just
    // above 175 a new bin begins, which the last two steps straddle.
    EXPECT_EQ(std::vector<uint32_t>(st.radiusHistogram, st.radiusHistogram + 6),
              (std::vector<uint32_t>{1, 1, 0, 0, 1, 1}));
    EXPECT_FLOAT_EQ(st.driveMean, 50) << "sqrt(30^2 + 40^2)";
    // The frame's means of the stabiliser's position, in the frame's lens words.
    EXPECT_EQ(drv.InternalLensWords().meanOisPosition[0], (12800 + 44800) / 4);
    // Each axis is averaged over all four steps, those at zero included: x gives 57600 / 4 = 14400
    // and y gives -21860 / 4 = -5465, still in 1/256 um.
    EXPECT_EQ(drv.InternalLensWords().meanOisPosition[1], (23040 - 44900) / 4);
    EXPECT_EQ(drv.InternalLensWords().meanTorvexCurrent, 77);
    EXPECT_EQ(drv.OisTickCount(), 0u) << "the next frame starts afresh";

    HostBlock host;
    // The frame's time is 0, earlier than any sample could need, and the summary is delivered all
    // the same: it is not searched for by time as the rings are.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 0), 0);
    const auto delivered = host.At<sCIspOisStats>(HostBlock::kOisStats);
    EXPECT_EQ(delivered.type, sCIspOisStats::kType);
    EXPECT_EQ(delivered.radiusHistogram[5], 1u);
    EXPECT_EQ(host.LensWord(612), static_cast<uint32_t>((12800 + 44800) / 4));
    EXPECT_EQ(static_cast<int32_t>(host.LensWord(616)), (23040 - 44900) / 4);
    EXPECT_EQ(drv.OisStats()->valid, 0) << "taken once";
    sMetaData frame{};
    // The means are still there after the host's record was taken; delivery clears the mark on the
    // statistics, not the lens words.
    drv.UpdateInternalMetaData(&frame);
    EXPECT_EQ(frame.meanOisPosition[0], (12800 + 44800) / 4);
    EXPECT_EQ(frame.lensMeans.oisPosition[0], (12800 + 44800) / 4) << "and in the lens fields";
    EXPECT_EQ(frame.lensMeans.oisPosition[1], (23040 - 44900) / 4);
    EXPECT_EQ(frame.lens.meanTorvexCurrent, 77);

    // Without the switch the frame's record is neither filled nor sent.
    drv.EnableStatsMetaData(false);
    drv.ProcessRVSync();
    drv.I2CEventApsOis(nullptr, 0);
    ASSERT_EQ(drv.ProcessFVSync(), 0);
    HostBlock quiet;
    ASSERT_EQ(drv.UpdateHostMetaData(quiet.bytes.data(), quiet.bytes.size(), 0), 0);
    // Two bytes of the block's fill: not even the section's type was written.
    EXPECT_EQ(quiet.At<uint16_t>(HostBlock::kOisStats), 0xEEEE);
}

// A step reports in the frame's stabiliser status more than three missed reads, a target on its
// stop and a saturated actuator; the frame's start clears them.
TEST(LensMetaData, TheStabilisersStatusBitsFollowItsSteps) {
    Stage ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    ASSERT_EQ(drv.Kind(), CLensCtrlDrv::kKindOisOnly);
    drv.OisModeSet(0);
    drv.OisBoostModeSet(1);
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.InternalLensWords().oisStatus, 0u);
    EXPECT_EQ(drv.InternalLensWords().boost, 1u);
    // The fourth pending tick takes the misses past three, which is what sets the bit. The ticks
    // only count; the combined step after them reports it.
    for (int k = 0; k < 5; k++)
        drv.TimerEvent(nullptr, 0);  // one read asked, four ticks find it pending
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.InternalLensWords().oisStatus, sCIspLensWords::kOisReadMisses);
    // Clears the status bits but not the count of misses behind them, so the next step sets the
    // read-miss bit again.
    drv.NewFrame(nullptr);
    // 60000 is beyond the stop at 51200, so the target is held at the stop, and that sets the
    // target bit.
    drv.OisPositionSet(60000, 0);  // clamped onto the stop
    ois.saturated = true;
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.InternalLensWords().oisStatus, sCIspLensWords::kOisReadMisses |
                                                     sCIspLensWords::kOisTargetAtStop |
                                                     sCIspLensWords::kOisSaturated)
        << "the misses count until the frame-valid interrupt";
    // Both calls are needed for a zero status: this one resets the count of misses, and NewFrame
    // clears the bits already reported.
    drv.ProcessFVSync();
    drv.NewFrame(nullptr);
    ois.saturated = false;
    drv.OisPositionSet(0, 0);
    drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.InternalLensWords().oisStatus, 0u);
}

// Motion samples of a frame: the spread and extremes of the acceleration and rotation magnitudes,
// and the way the device lies from the frame's mean gravity.
TEST(LensMetaData, TheFrameSummarisesTheMotion) {
    Stage ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.EnableStatsMetaData(true);
    // The axis with the largest share of gravity decides: 0.8 on y wins over 0.5 on z, and its
    // sign picks plus or minus. With 0.7 and -0.7 neither axis leads, so the way stays undecided.
    const struct {
        _sVector3d gravity;
        uint32_t orientation;
    } cases[] = {
        {{0, 0, -1}, sCIspMotionStats::kMinusZ},
        {{0, 0, 1}, sCIspMotionStats::kPlusZ},
        {{0.9f, 0.1f, 0}, sCIspMotionStats::kPlusX},
        {{-0.9f, 0, 0.1f}, sCIspMotionStats::kMinusX},
        {{0, 0.8f, 0.5f}, sCIspMotionStats::kPlusY},
        {{0.2f, -0.8f, 0}, sCIspMotionStats::kMinusY},
        {{0.7f, -0.7f, 0}, sCIspMotionStats::kUndecided},
    };
    float k = 0;  // each frame's magnitudes lie higher than the last's
    for (const auto& c : cases) {
        drv.ProcessRVSync();
        // Two samples at 1 + k and 3 + k have the mean 2 + k and lie 1 either side of it, so the
        // deviation is 1 in each frame. The rotation is twice as large, which doubles its
        // deviation to 2.
        for (const float a : {1 + k, 3 + k}) {
            sMotionDataMeta m = Sample(10, 0);
            m.gravity = c.gravity;
            m.acceleration = {0, a, 0};
            m.rotation = {0, 0, 2 * a};
            drv.MotionDataProcess(&m, true, false);
        }
        ASSERT_EQ(drv.ProcessFVSync(), 0);
        const sCIspMotionStats& st = *drv.MotionStats();
        EXPECT_EQ(st.orientation, c.orientation)
            << c.gravity.x << " " << c.gravity.y << " " << c.gravity.z;
        EXPECT_FLOAT_EQ(st.accelerationDeviation, 1);
        EXPECT_FLOAT_EQ(st.accelerationMax, 3 + k);
        // The magnitudes rise from frame to frame, so a minimum carried over from the frame before
        // would be too low here and fail.
        EXPECT_FLOAT_EQ(st.accelerationMin, 1 + k) << "each frame's extremes start afresh";
        EXPECT_FLOAT_EQ(st.rotationDeviation, 2);
        EXPECT_FLOAT_EQ(st.rotationMax, 6 + 2 * k);
        EXPECT_FLOAT_EQ(st.rotationMin, 2 + 2 * k);
        k += 1;
    }
    HostBlock host;
    // Seven frames were closed without a delivery; the host gets the summary of the last one,
    // where k was 6 and the largest rotation 6 + 12 = 18.
    ASSERT_EQ(drv.UpdateHostMetaData(host.bytes.data(), host.bytes.size(), 0), 0);
    const auto delivered = host.At<sCIspMotionStats>(HostBlock::kMotionStats);
    EXPECT_EQ(delivered.type, sCIspMotionStats::kType);
    EXPECT_FLOAT_EQ(delivered.rotationMax, 6 + 2 * 6);
    drv.ProcessRVSync();
    ASSERT_EQ(drv.ProcessFVSync(), 0);
    // An empty frame reports 0, not the 9 left by the frame before and not the starting value of a
    // search for extremes.
    EXPECT_FLOAT_EQ(drv.MotionStats()->accelerationMax, 0) << "a frame without samples";
}

class LensMetaDataService : public kfx::testing::FrameworkTest {};

// Each combined step hands the lens service its record: the positions as floats for the other
// channels and the video stabiliser, the rest of the step for the diagnostics. The hall windows
// hold the last 250 readings.
TEST_F(LensMetaDataService, EachCombinedStepReachesTheLensService) {
    // The service is not handed to the driver, yet the driver's steps reach it, so it has to exist
    // before the first event.
    CLensService service("lens", nullptr, 64, 20, 26);
    Stage ois;
    ois.position[0] = 512, ois.position[1] = -1280;
    // The 2 near the end of the arguments is the channel under which the service is asked for the
    // records below.
    CLensCtrlDrv drv("LensDrv2", nullptr, &ois, &ois, nullptr, nullptr, {}, 2, 1000, nullptr);
    EXPECT_EQ(drv.HallWindow(0).sum, 250.0f) << "every element starts at 1";
    drv.I2CEventApsOis(nullptr, 0);
    ASSERT_EQ(service.LenXYWritten(2), 1u);
    _sLenPositionXY out{};
    ASSERT_EQ(service.GetLenXYByIndex(2, 0, &out), 0);
    // The service's positions are in um: 512 / 256 is 2 and -1280 / 256 is -5. Those without fudge
    // are one um further out, 768 / 256 = 3 and -1536 / 256 = -6.
    EXPECT_FLOAT_EQ(out.x, 2.0f);
    EXPECT_FLOAT_EQ(out.y, -5.0f);
    EXPECT_FLOAT_EQ(out.xNoFudge, 3.0f);
    EXPECT_FLOAT_EQ(out.yNoFudge, -6.0f);
    const _sLenPositionXY& r = drv.LenXY();
    // The driver's own record also keeps the integer readings, before the division by 256.
    EXPECT_EQ(r.rawX, 512);
    EXPECT_EQ(r.rawY, -1280);
    EXPECT_EQ(r.hall[0], 1500);
    EXPECT_EQ(static_cast<int16_t>(r.hall[1]), -700);
    EXPECT_EQ(r.coilDrive[0], 30);
    EXPECT_EQ(r.meanTorvexCurrent, 77);
    EXPECT_EQ(r.drive[0], 0x7FFFFFFF) << "no drive yet: the stabiliser is off";
    // With the event above this makes 300 readings, more than the window's 250, so the starting
    // ones have all been pushed out and the sum is exactly 250 times the reading.
    for (int k = 1; k < 300; k++)
        drv.I2CEventApsOis(nullptr, 0);
    EXPECT_EQ(drv.HallWindow(0).sum, 250.0f * 1500);
    EXPECT_EQ(drv.HallWindow(1).sum, 250.0f * -700);
}

// The newest lens temperature of a camera; an older one than the newest is not kept.
// Each motion entry carries the video smoothing's bandwidth on its three axes, x 256: at rest
// their 0.6 Hz minimum.
TEST_F(LensMetaDataService, EachMotionEntryCarriesTheVideoSmoothingsBandwidths) {
    Stabiliser ois;
    CLensCtrlDrv drv("LensDrv0", nullptr, &ois, &ois, nullptr, nullptr, {}, 0, 1000, nullptr);
    drv.EnableOisMetaData(true);
    drv.NewFrame(nullptr);
    const sMotionDataMeta m = Sample(10, 0);
    drv.MotionDataProcess(&m, false, false);
    ASSERT_EQ(drv.OisRing()->motionCount, 1);
    // 0.6 x 256 is 153.6, and the fraction is cut off rather than rounded.
    for (const int32_t bandwidth : drv.OisRing()->extras[0].bandwidth)
        EXPECT_EQ(bandwidth, 153);
}

TEST_F(LensMetaDataService, TheLensTemperatureRingKeepsTheNewest) {
    CLensService service("lens", nullptr, 64, 20, 26);
    sLensTemperatureSample t{};
    EXPECT_FALSE(service.GetLatestLensTemperature(1, &t));
    // The samples arrive newest first: the one at 90 comes after the one at 100 and must not
    // replace it, so both the time and the temperature stay those of the first.
    service.AddLensTemperature(1, {100, 31.5f, {}});
    service.AddLensTemperature(1, {90, 20.0f, {}});
    ASSERT_TRUE(service.GetLatestLensTemperature(1, &t));
    EXPECT_EQ(t.timestamp, 100u);
    EXPECT_FLOAT_EQ(t.temperature, 31.5f);
    // The rings are separate for each camera: camera 0 has no sample although camera 1 has, and
    // asking for camera 6 is answered with false as well.
    EXPECT_FALSE(service.GetLatestLensTemperature(0, &t));
    EXPECT_FALSE(service.GetLatestLensTemperature(6, &t));
}

}  // namespace
