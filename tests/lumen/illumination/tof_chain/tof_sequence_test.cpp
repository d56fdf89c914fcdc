// The time-of-flight sequencer: its pools and sequences, the host records it refuses, and the
// programming of the sensor's banks and bank order, checked against the sensor model.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/capture/tof_sequence.h"
#include "camera/illumination/projector/CStrobeTalon.h"
#include "camera/sensors/IMX590/CImageSensorIMX590.h"
#include "kfx/testing/FrameworkTest.h"
#include "sim/devices/camera/calibration/eeprom_device.h"
#include "sim/devices/camera/projector/talon_chip.h"
#include "sim/devices/camera/sensor/tof_sensor.h"
#include "tests/lumen/sensors/sensor_rig.h"

#include "tests/lumen/illumination/tof_chain/tof_frames.h"

namespace {

using tof_frames::FrameDone;

using sim::camera::TofSensor;

// Writes the least significant byte first whatever the host's own order, because the host records
// hold their 32-bit counts that way. For 150000 (0x000249F0) the bytes become F0, 49, 02, 00.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
uint32_t GetLe32(const uint8_t* p) {
    // The top byte is widened to unsigned before its shift. As a promoted int, a value of 0x80 or
    // more would be shifted into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A frame whose spots sit on the grid with the spacing the sensor's engine needs, with one
// modulation entry (interval 48, 25000 pulses) and the pulse counts given.
sCIspTofFrameConfig Frame(uint8_t salt, uint32_t total = 150000, uint32_t exposure = 25000) {
    sCIspTofFrameConfig f{};
    // The 144 spots form twelve columns seven apart and twelve rows nine apart. Spot 5 lands at x
    // 37, y 5 and spot 143 at x 79, y 104, so each coordinate fits its byte.
    for (size_t s = 0; s < 144; s++) {
        f.bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2);
        f.bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5);
    }
    f.bank.spots.refSpx[0] = 10;
    f.bank.spots.refSpx[1] = 139;
    auto* bytes = reinterpret_cast<uint8_t*>(&f);
    // Fills the tables, up to but not including the total pulse count, with a pattern that depends
    // on position and salt. A test can compute the byte it expects anywhere in that range, and two
    // frames with different salts differ in each of these bytes, so a bank shows whose frame it
    // holds.
    for (size_t i = sCIspTofFrameConfig::kTables; i < sCIspTofFrameConfig::kTotalPulses; i++) {
        bytes[i] = static_cast<uint8_t>(i * 5 + salt);
    }
    PutLe32(bytes + sCIspTofFrameConfig::kTotalPulses, total);
    PutLe32(bytes + sCIspTofFrameConfig::kExposurePulses, exposure);
    // The field holds the number of entries less one, so 0 means a single entry. Its pulse count
    // is split low byte first: 25000 is 0x61A8, giving 0xA8 and then 0x61.
    f.global.pri.countLess1 = 0;
    f.global.pri.entries[0][1] = 48;
    f.global.pri.entries[0][2] = 25000 & 0xFF;
    f.global.pri.entries[0][3] = 25000 >> 8;
    f.global.laserIntensity[0] = 141;
    return f;
}

// Builds a sequence description from runs of first id, last id and repeat count. Ids are split
// into two bytes, low byte first, so 10 to 13 is stored as 0A 00 and 0D 00. Only the low byte of
// the repeat is filled, so a test can ask for at most 255. The count follows the list, and a test
// that wants an impossible count overwrites it afterwards.
sCIspTofFrameSequences Sequences(std::initializer_list<std::array<uint16_t, 3>> runs,
                                 uint8_t context = 4) {
    sCIspTofFrameSequences s{};
    s.count = static_cast<uint8_t>(runs.size());
    s.contextCount = context;
    size_t i = 0;
    for (const auto& r : runs) {
        s.sequences[i].first[0] = static_cast<uint8_t>(r[0]);
        s.sequences[i].first[1] = static_cast<uint8_t>(r[0] >> 8);
        s.sequences[i].last[0] = static_cast<uint8_t>(r[1]);
        s.sequences[i].last[1] = static_cast<uint8_t>(r[1] >> 8);
        s.sequences[i].repeat[0] = static_cast<uint8_t>(r[2]);
        i++;
    }
    return s;
}

// Stands in for the bias and laser supplies by recording each level in the order it was set, in
// millivolts. The last element is the level now in force, and an empty list proves that nothing
// was written.
class Rail final : public TofBiasRail {
public:
    void SpadBiasSet(float millivolts) override { levels.push_back(millivolts); }
    void LaserSupplySet(float millivolts) override { supplies.push_back(millivolts); }
    std::vector<float> levels;
    std::vector<float> supplies;
};

// Joins the sequencer to a simulated sensor: the sequencer drives the IMX590 driver, the driver
// talks over a direct bus, and the bus reaches the sensor model and the calibration memory. Tests
// call the sequencer, then compare its public lists and counters with what arrived in the model's
// banks.
class TofSequenceTest : public kfx::testing::FrameworkTest {
protected:
    std::vector<sim::Line*> Supplies() {
        std::vector<sim::Line*> lines = m_board.Supplies();
        // Erasing by position needs at least four lines on the board. The model receives the
        // remaining ones in their old order.
        lines.erase(lines.begin() + 3);
        return lines;
    }

    // Brings the chain up from the bottom, since each step uses the one before: the driver can
    // only be found once the devices are on the bus, and the sequencer is given a sensor that is
    // powered, configured, trained and supplied with calibration data. A failed ASSERT here keeps
    // the test body from running, while TearDown still runs and copes with empty pointers.
    void SetUp() override {
        FrameworkTest::SetUp();
        m_model = std::make_unique<TofSensor>(m_clock, Supplies(), &m_board.Clock());
        m_bus = std::make_unique<sensor_rig::DirectBus>();
        m_bus->Attach(CImageSensorIMX590::kAddress, *m_model);
        m_bus->Attach(CImageSensorIMX590::kEepromAddress, m_eeprom);
        CImageSensor* found =
            CImageSensorIMX590::IsAttached(m_bus.get(), "CH0Sensor", nullptr, nullptr, 0, 0);
        ASSERT_NE(found, nullptr);
        m_sensor.reset(static_cast<CImageSensorIMX590*>(found));
        ASSERT_EQ(m_sensor->PowerOn(), 0);
        ASSERT_EQ(m_sensor->ConfigSet(4), 0);
        ASSERT_EQ(m_sensor->FullLinkTraining(), 0);
        // The image is kept as a member so that the laser tests can change its format byte and
        // hand it to the sensor again.
        m_calibration.assign(CImageSensorIMX590::kCalibrationImageSize, 0xFF);
        ASSERT_EQ(m_sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
        m_seq = std::make_unique<CTofSequencer>();
        // No laser is passed here. The tests that need one call this initialisation again with
        // theirs.
        ASSERT_EQ(m_seq->TofFrameSeqInit(m_sensor.get(), true, nullptr, &m_rail), 0);
    }
    void TearDown() override {
        // The sequencer holds a plain pointer to the sensor, and the sensor was found on the bus,
        // so each user goes before what it uses. Resetting the sequencer here also ends its use of
        // the rail, which is declared last in the fixture and would otherwise be destroyed before
        // it.
        m_seq.reset();
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }

    // Queues one host frame for a bank under an id and returns the sequencer's own result: 0 when
    // it was taken, 1 when it was refused. The id, not the bank, identifies the frame afterwards.
    int Add(uint8_t bank, uint32_t id, const sCIspTofFrameConfig& f) {
        const sCIspTofBankCommandParams params{bank, 4, 1, 0, 0};
        return m_seq->TofFrameSeqAddFrame(&params, &f, id, false);
    }
    size_t NewFrameCount() const {
        size_t n = 0;
        for (auto* e = m_seq->newFrames; e != nullptr; e = e->next) {
            n++;
        }
        return n;
    }

    // The clock and the board come first so that they are destroyed after the model, which is
    // built on both of them.
    sim::Clock m_clock;
    sensor_rig::Board m_board;
    sim::calibration::EepromDevice m_eeprom{0x4000, false};
    std::unique_ptr<sensor_rig::DirectBus> m_bus;
    std::unique_ptr<TofSensor> m_model;
    std::unique_ptr<CImageSensorIMX590> m_sensor;
    std::unique_ptr<CTofSequencer> m_seq;
    std::vector<uint8_t> m_calibration;
    Rail m_rail;
};

// Covers the two ways a pool entry changes hands: a new id takes one until none is left, and a
// known id gives the earlier entry back.
TEST_F(TofSequenceTest, PoolsRunOutAndAReusedIdReplacesItsFrame) {
    for (uint32_t id = 0; id < CTofSequencer::kFrames; id++) {
        ASSERT_EQ(Add(id % 4, id, Frame(1)), 0);
    }
    // Id 99 is not in the list, so it cannot replace anything and needs an entry of its own, which
    // the sixteen frames before it have used up.
    EXPECT_EQ(Add(0, 99, Frame(1)), 1) << "the seventeenth frame";
    EXPECT_EQ(NewFrameCount(), 16u);

    m_seq->TofFrameSeqCleanup();
    EXPECT_EQ(m_seq->FreeFrameCount(), 16u);
    ASSERT_EQ(Add(0, 7, Frame(1)), 0);
    // The second frame has the same id but another bank and other contents. One entry stays in the
    // list and 16 - 1 = 15 are free, so the bank plays no part in the match.
    ASSERT_EQ(Add(1, 7, Frame(2)), 0);
    EXPECT_EQ(NewFrameCount(), 1u);
    EXPECT_EQ(m_seq->FreeFrameCount(), 15u) << "the replaced copy is back in its pool";

    // An offset frame with the id of a frame replaces it, and the frame goes back to its pool.
    const sCIspTofBankCommandParams params{0, 4, 1, 0, 0};
    const sCIspTofBankXyShiftParams shift{0, 0};
    const uint8_t pair[2] = {0, 0};
    const sCIspTofGlobalConfig global{};
    // The last argument selects which changes the offset frame applies, and 0 selects none. The
    // replacement crosses pools: the plain frame's entry returns, making 16 free again, while the
    // offset pool gives up one.
    ASSERT_EQ(m_seq->TofFrameSeqAddOffsetFrame(&params, &shift, pair, &global, 7, 0), 0);
    EXPECT_EQ(m_seq->FreeFrameCount(), 16u);
    EXPECT_EQ(m_seq->FreeOffsetFrameCount(), CTofSequencer::kOffsetFrames - 1);
}

TEST_F(TofSequenceTest, HostRecordsOutsideTheirTablesAreRefusedAndChangeNothing) {
    sCIspTofFrameConfig badModulation = Frame(1);
    // Because the field is the count less one, 16 asks for seventeen entries. The dithering count
    // follows the same rule.
    badModulation.global.pri.countLess1 = 16;
    sCIspTofFrameConfig badDithering = Frame(1);
    badDithering.global.dithering.countLess1 = 16;
    // Two sub-frames are the most that their blanking minima time.
    sCIspTofFrameConfig threeSubFrames = Frame(1);
    threeSubFrames.global.subFrames = 3;
    sCIspTofGlobalConfig threeSubFramesGlobal{};
    threeSubFramesGlobal.subFrames = 3;
    const sCIspTofBankCommandParams bank4{4, 4, 1, 0, 0};
    const sCIspTofBankCommandParams bank0{0, 4, 1, 0, 0};
    const sCIspTofBankXyShiftParams shift{};
    const uint8_t pair[2] = {};
    sCIspTofGlobalConfig global{};
    global.pri.countLess1 = 16;
    const sCIspTofGlobalConfig plain{};
    const sCIspTofFrameConfig good = Frame(1);
    const sCIspTofFrameSequences none = Sequences({});
    sCIspTofFrameSequences seventeen = Sequences({{0, 0, 1}});
    // The count is overwritten after a valid description of one run was built, so the helper
    // itself stores just that one run.
    seventeen.count = 17;

    EXPECT_EQ(m_seq->TofFrameSeqAddFrame(&bank4, &good, 1, false), 1);
    EXPECT_EQ(m_seq->TofFrameSeqAddFrame(&bank0, &badModulation, 1, false), 1);
    EXPECT_EQ(m_seq->TofFrameSeqAddFrame(&bank0, &badDithering, 1, false), 1);
    EXPECT_EQ(m_seq->TofFrameSeqAddFrame(&bank0, &threeSubFrames, 1, false), 1);
    EXPECT_EQ(m_seq->TofPreloadFrame(&bank4, &good, false), 1);
    EXPECT_EQ(m_seq->TofPreloadFrame(&bank0, &badModulation, false), 1);
    EXPECT_EQ(m_seq->TofPreloadFrame(&bank0, &threeSubFrames, false), 1);
    EXPECT_EQ(m_seq->TofFrameSeqAddOffsetFrame(&bank4, &shift, pair, &plain, 1, 0), 1);
    // The modulation count is checked although the change flags are 0, so a bad global record is
    // refused even when the frame would apply nothing from it.
    EXPECT_EQ(m_seq->TofFrameSeqAddOffsetFrame(&bank0, &shift, pair, &global, 1, 0), 1);
    EXPECT_EQ(m_seq->TofFrameSeqAddOffsetFrame(&bank0, &shift, pair, &threeSubFramesGlobal, 1, 0),
              1);
    EXPECT_EQ(m_seq->TofFrameSeqCreateSequence(&none), 1);
    EXPECT_EQ(m_seq->TofFrameSeqCreateSequence(&seventeen), 1);

    // After all the refusals the sequencer must look untouched: no queued frame, no preload
    // pending and both pools full. A check made after taking an entry, without giving it back,
    // would show up in these counts.
    EXPECT_EQ(m_seq->newFrames, nullptr);
    EXPECT_EQ(m_seq->preloadMask, 0u);
    EXPECT_EQ(m_seq->FreeFrameCount(), CTofSequencer::kFrames);
    EXPECT_EQ(m_seq->FreeOffsetFrameCount(), CTofSequencer::kOffsetFrames);
    EXPECT_FALSE(m_seq->sequenceConfigured);
}

TEST_F(TofSequenceTest, BrokenOrOverlappingSequencesAreRefused) {
    for (const uint32_t id : {0u, 1u, 2u, 3u}) {
        ASSERT_EQ(Add(id, id, Frame(1)), 0);
    }
    const auto good = Sequences({{0, 3, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&good), 0);
    ASSERT_EQ(m_seq->activeSequenceCount, 1u);

    // Id 7 is left out on purpose, which gives the last description below its gap.
    for (const uint32_t id : {5u, 6u, 8u}) {
        ASSERT_EQ(Add(0, id, Frame(1)), 0);
    }
    // Id 6 belongs to both runs. An entry can be linked into only one run, and the refusal has to
    // come before the playing sequence is disturbed, as the next expectations check.
    const auto overlapping = Sequences({{5, 6, 1}, {6, 8, 1}});
    EXPECT_EQ(m_seq->TofFrameSeqCreateSequence(&overlapping), 1);
    EXPECT_EQ(m_seq->activeSequenceCount, 1u) << "the old sequence still plays";
    EXPECT_EQ(m_seq->activeSequences[0].first, 0u);

    // A run needs a frame for each id from its first to its last. Here 5, 6 and 8 are known but 7
    // is not.
    const auto gap = Sequences({{5, 8, 1}});
    EXPECT_EQ(m_seq->TofFrameSeqCreateSequence(&gap), 1);
    EXPECT_FALSE(m_seq->sequenceConfigured);
}

// A description whose later sequence names frames the host never sent is refused; the runs its
// earlier sequences took go back to the pool, so refusals never use the pool up.
TEST_F(TofSequenceTest, ARefusedDescriptionGivesBackTheFramesItTook) {
    const auto broken = Sequences({{0, 1, 1}, {5, 6, 1}});
    // Each round takes two frames from a pool of sixteen. If a refusal kept them, the pool would
    // be empty after eight rounds and the ninth could not add its first frame, so twelve rounds
    // are enough to show a loss.
    for (int round = 0; round < 12; round++) {
        ASSERT_EQ(Add(0, 0, Frame(1)), 0) << "round " << round;
        ASSERT_EQ(Add(1, 1, Frame(2)), 0) << "round " << round;
        ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&broken), 1);
        EXPECT_EQ(m_seq->activeSequenceCount, 0u);
        EXPECT_EQ(m_seq->FreeFrameCount(), CTofSequencer::kFrames) << "round " << round;
    }
    // The same two ids are accepted once more, so the refusals leave nothing behind that would
    // spoil a later valid description.
    ASSERT_EQ(Add(0, 0, Frame(1)), 0);
    ASSERT_EQ(Add(1, 1, Frame(2)), 0);
    const auto good = Sequences({{0, 1, 1}});
    EXPECT_EQ(m_seq->TofFrameSeqCreateSequence(&good), 0);
    EXPECT_EQ(m_seq->activeSequenceCount, 1u);
}

// Four frames on the four banks: the banks reach the sensor in its byte order with the frame
// number, the bank order follows the sequence, and the sensor plays the banks in that order,
// each frame carrying its number and temperature code, which the bias loop follows.
TEST_F(TofSequenceTest, ASequenceIsProgrammedAndPlayedInItsBankOrder) {
    // The frames arrive in the order 12, 10, 13, 11, while the run goes from 10 to 13. Playing
    // banks 0, 1, 2, 3 therefore shows that the ids set the order and the order of arrival does
    // not.
    for (const uint8_t bank : {2, 0, 3, 1}) {
        ASSERT_EQ(Add(bank, 10u + bank, Frame(bank)), 0);
    }
    const auto sequence = Sequences({{10, 13, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);

    for (uint8_t bank = 0; bank < 4; bank++) {
        // The bank image starts four bytes into the host record, hence the 4 taken off each offset
        // below. Its multi-byte values are stored most significant byte first, so 16-bit values
        // appear swapped and 32-bit ones reversed.
        const auto& image = m_model->Bank(bank);
        EXPECT_EQ(image[0], 0) << "frame number, most significant byte first";
        EXPECT_EQ(image[1], 10 + bank);
        const sCIspTofFrameConfig host = Frame(bank);
        const uint8_t* hostBytes = reinterpret_cast<const uint8_t*>(&host);
        // The first value of the first table, swapped.
        EXPECT_EQ(image[sCIspTofFrameConfig::kTables - 4],
                  hostBytes[sCIspTofFrameConfig::kTables + 1]);
        EXPECT_EQ(image[sCIspTofFrameConfig::kTables - 3], hostBytes[sCIspTofFrameConfig::kTables]);
        const uint8_t* total = &image[sCIspTofFrameConfig::kTotalPulses - 4];
        EXPECT_EQ(total[0] << 24 | total[1] << 16 | total[2] << 8 | total[3], 150000);
    }
    EXPECT_EQ(m_seq->tbcCount, 4) << "120 frames a second plays the four banks";

    // A steady 25 C (code 98) and the default coefficients set the rail at -19.625 V.
    sTofCalData cal{};
    cal.p0 = 19.0f;
    // At 25 C the bias magnitude is 19.0 + 0.025 x 25 = 19.625 V. The rail takes it as a negative
    // level in millivolts, -19625.
    cal.p1 = 0.025f;
    cal.byte = 255;
    // The coefficients must be in place before the loop is initialised, because the bias is worked
    // out from them as the frames come in.
    m_seq->calibration = cal;
    m_seq->TofInitCtrlLoop();
    m_model->TemperatureSet(98);
    m_sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);
    // The model plays all eight periods before the sequencer hears of the first frame. The bank
    // order seen is therefore the one the hardware configuration wrote, not the result of later
    // updates. The recorded frames are then reported one by one with the temperature and number
    // they carried.
    m_clock.AdvanceTo(m_clock.now() + 8 * m_model->TofFramePeriod());
    const auto& frames = m_model->tofFrames();
    ASSERT_GE(frames.size(), 8u);
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_EQ(frames[i].bank, i % 4) << i;
        EXPECT_EQ(frames[i].count, i);
        FrameDone(*m_seq, frames[i].temperatureCode, static_cast<uint16_t>(frames[i].count));
    }
    ASSERT_FALSE(m_rail.levels.empty());
    EXPECT_NEAR(m_rail.levels.back(), -19625.0f, 1.0f);
}

// While the sensor streams, a frame for the sequence that plays replaces its entry when that entry
// comes up, and a new description waits for the end of a bank cycle.
TEST_F(TofSequenceTest, WhileStreamingReplacementsSpliceInAndDescriptionsWaitForTheCycle) {
    for (const uint8_t bank : {0, 1, 2, 3}) {
        ASSERT_EQ(Add(bank, bank, Frame(bank)), 0);
    }
    const auto sequence = Sequences({{0, 3, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    m_sensor->SpecialFn(0, 0, 0, 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);

    // Id 2 is part of the playing sequence, so this frame goes to the list of runtime updates. The
    // salt of 40 sets its bytes apart from the frame it replaces.
    ASSERT_EQ(Add(2, 2, Frame(40)), 0);
    EXPECT_NE(m_seq->runtimeUpdateFrames, nullptr) << "a runtime update, not a new frame";
    EXPECT_EQ(m_seq->newFrames, nullptr);
    // Taken while the old entry and its replacement are both out of the pool: 16 - 5 = 11 free.
    // Once the replacement is spliced in, the old entry returns and 12 are free.
    const size_t free = m_seq->FreeFrameCount();
    while (m_seq->nextFrame->frameId != 2) {
        ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    }
    EXPECT_EQ(m_seq->runtimeUpdateFrames, nullptr);
    EXPECT_EQ(m_seq->FreeFrameCount(), free + 1) << "the replaced entry is back in its pool";
    // The splice happens when the entry becomes the next frame, but its bank is written only with
    // the following frame end, so one more is needed before the model can be checked.
    ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    // The first table value's low byte, now second.
    EXPECT_EQ(m_model->Bank(2)[sCIspTofFrameConfig::kTables - 3],
              static_cast<uint8_t>(sCIspTofFrameConfig::kTables * 5 + 40))
        << "the replacement was programmed";

    for (const uint8_t bank : {0, 1}) {
        ASSERT_EQ(Add(bank, 50u + bank, Frame(bank)), 0);
    }
    const auto next = Sequences({{50, 51, 1}});
    // The description is accepted with 0 but does not play yet. State 1 marks it as waiting, and
    // the active sequence stays the old one until the cycle ends.
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&next), 0);
    EXPECT_EQ(m_seq->configureNewSequenceState, 1u);
    EXPECT_EQ(m_seq->activeSequences[0].first, 0u) << "still playing";
    // Eight frame ends are two full cycles of four banks, enough to reach a boundary from
    // anywhere. The limit lets the test fail instead of looping for ever if the switch never
    // comes.
    for (int i = 0; i < 8 && m_seq->configureNewSequenceState != 0; i++) {
        ASSERT_EQ(FrameDone(*m_seq, 98), 0);
    }
    EXPECT_EQ(m_seq->configureNewSequenceState, 0u);
    EXPECT_EQ(m_seq->activeSequences[0].first, 50u);
    // The four old entries have gone back to the pool and only frames 50 and 51 are out of it.
    EXPECT_EQ(m_seq->FreeFrameCount(), CTofSequencer::kFrames - 2);
}

// Bank 3 has a preload but no frame in the sequence, so its contents can only have come from the
// preload. Bank 1 has both, with equal contents. The preloads stay pending until the hardware is
// configured, which clears the mask.
TEST_F(TofSequenceTest, PreloadedBanksAreWrittenOnceAndCopiedOnTheSensor) {
    const sCIspTofBankCommandParams b1{1, 4, 1, 0, 0};
    const sCIspTofBankCommandParams b3{3, 4, 1, 0, 0};
    const sCIspTofFrameConfig f1 = Frame(5);
    const sCIspTofFrameConfig f3 = Frame(9);
    ASSERT_EQ(m_seq->TofPreloadFrame(&b1, &f1, false), 0);
    ASSERT_EQ(m_seq->TofPreloadFrame(&b3, &f3, false), 0);
    ASSERT_EQ(Add(1, 0, Frame(5)), 0);
    const auto sequence = Sequences({{0, 0, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    EXPECT_EQ(m_seq->preloadMask, 0u);
    // This is the first table's offset in the bank image. The image's second byte there is the
    // host's low byte, so position table + 1 is compared with host position table + 4.
    const size_t table = sCIspTofFrameConfig::kTables - 4;
    EXPECT_EQ(m_model->Bank(3)[table + 1], reinterpret_cast<const uint8_t*>(&f3)[table + 4]);
    EXPECT_EQ(m_model->Bank(1)[table + 1], reinterpret_cast<const uint8_t*>(&f1)[table + 4]);
}

TEST_F(TofSequenceTest, AnOffsetFrameShiftsTheBanksCopyAndKeepsAPairWithAnUnsetByte) {
    ASSERT_EQ(Add(0, 0, Frame(1)), 0);
    const sCIspTofBankCommandParams params{0, 4, 1, 0, 0};
    const sCIspTofBankXyShiftParams shift{2, 1};
    // 0xFF marks a byte of the pair as unset. One unset byte keeps the whole pair, so the second
    // reference column stays at 139 although 20 was given for it.
    const uint8_t pair[2] = {0xFF, 20};
    sCIspTofGlobalConfig global = Frame(1).global;
    global.laserIntensity[0] = 77;
    // The flags choose which parts of the arguments count. The offset frame has no tables or spots
    // of its own: it is built from the last configuration of its bank, here frame 0.
    ASSERT_EQ(m_seq->TofFrameSeqAddOffsetFrame(
                  &params, &shift, pair, &global, 1,
                  CTofSequencer::kShift | CTofSequencer::kPair | CTofSequencer::kIntensity),
              0);
    const auto sequence = Sequences({{0, 1, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    // Frame 0 has been programmed by now and the next frame is the offset frame with id 1, which
    // this call turns into a full configuration. Spot 5 moves from (37, 5) to (39, 6).
    m_seq->TofFrameSeqUpdateFWBankConfig(m_seq->nextFrame, true);
    const sCIspTofFrameConfig& shifted = m_seq->nextFrameConfigs[0];
    const sCIspTofFrameConfig base = Frame(1);
    EXPECT_EQ(shifted.bank.spots.spx[5], base.bank.spots.spx[5] + 2);
    EXPECT_EQ(shifted.bank.spots.spy[5], base.bank.spots.spy[5] + 1);
    EXPECT_EQ(shifted.bank.spots.refSpx[1], base.bank.spots.refSpx[1]) << "a pair with 0xff";
    EXPECT_EQ(shifted.global.laserIntensity[0], 77);
    EXPECT_EQ(shifted.bank.header[0], 1) << "frame number, host order";
    // The base moves along with the frame, so several shifts on one bank add up. The built-in spot
    // scan relies on this by giving each step as a distance from the one before.
    EXPECT_EQ(m_seq->currentBankConfig[0].bank.spots.spx[5], base.bank.spots.spx[5] + 2)
        << "without bit 15 the shifted frame becomes the bank's base";
}

TEST_F(TofSequenceTest, DurationsCycleTheModulationAndBlankingIsEnforced) {
    // Two entries: 100 pulses at interval 48, then 50 pulses at interval 24. One cycle is 150
    // pulses and 4800 + 1200 = 6000 clocks.
    sCIspTofPriModulation m{};
    m.countLess1 = 1;
    m.entries[0][1] = 48;
    m.entries[0][2] = 100;
    m.entries[1][1] = 24;
    m.entries[1][2] = 50;
    const double T = CTofSequencer::kClockPeriod;
    // 250 pulses: one full cycle (100 x 48 + 50 x 24) and 100 at interval 48.
    EXPECT_NEAR(m_seq->TofGetFrameDuration(250, m, 0, 255, true), (6000 + 4800) * T, 1e-12);
    // Sub-frames: each counts all the pulses at its own interval.
    EXPECT_NEAR(m_seq->TofGetFrameDuration(10, m, 2, 255, true), 10 * 72 * T, 1e-12);
    // The fourth argument picks one sub-frame, and 255 takes them all. Sub-frame 1 uses the second
    // entry's interval, so ten pulses last 10 x 24 = 240 clocks.
    EXPECT_NEAR(m_seq->TofGetFrameDuration(10, m, 2, 1, true), 10 * 24 * T, 1e-12);

    // Total and exposure equal: no blanking, so the exposure is shortened by 0.4 ms.
    const sCIspTofFrameConfig tight = Frame(1, 150000, 150000);
    ASSERT_EQ(Add(0, 0, tight), 0);
    const auto* entry = reinterpret_cast<const sCIspTofFrameSeqFrame*>(m_seq->newFrames);
    // The stored copy is read, not the caller's record, because the shortening is applied to the
    // entry as the frame is added. Only the exposure gives way: the total duration stays that of
    // 150000 pulses.
    const uint32_t exposure = GetLe32(reinterpret_cast<const uint8_t*>(&entry->host) +
                                      sCIspTofFrameConfig::kExposurePulses);
    EXPECT_NEAR(exposure, 150000 - 0.4e-3 / (48 * T), 1.0);
    EXPECT_NEAR(entry->totalDuration, 150000 * 48 * T, 1e-9);
}

// Built-in sequences: four banks of frames that alternate their id ranges, one template on one
// bank, a spot scan of offset frames, and the DNL-following pattern; an unknown mode or a template
// index past the four changes nothing.
TEST_F(TofSequenceTest, BuiltinSequencesBuildTheirFramesAndPlayThem) {
    ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(101, 0, 0, 0, 4), 0);
    ASSERT_EQ(m_seq->activeSequenceCount, 1u);
    EXPECT_EQ(m_seq->activeSequences[0].first, 10000u);
    EXPECT_EQ(m_seq->activeSequences[0].last, 10003u);
    EXPECT_EQ(m_seq->internalFSyncMode, 1u);
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    for (uint8_t bank = 0; bank < 4; bank++) {
        EXPECT_EQ(m_model->Bank(bank)[0] << 8 | m_model->Bank(bank)[1], 10000 + bank);
    }
    // Each built-in sequence that is accepted switches between the ranges from 10000 and from
    // 20000. Since a known id would replace its frame, the change of range keeps the new frames
    // apart from those of the sequence still in place.
    ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(102, 0, 0, 0, 4), 0);
    EXPECT_EQ(m_seq->activeSequences[0].first, 20000u) << "the ids alternate";
    EXPECT_EQ(m_seq->internalFSyncMode, 0u);
    EXPECT_NEAR(m_seq->frameTimeScale, 1 / 1.02f, 1e-6);

    ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(103, 1, 0, 0, 0), 0);
    EXPECT_EQ(m_seq->activeSequences[0].first, 10000u);
    EXPECT_EQ(m_seq->tbcCount, 4) << "120 frames a second";
    for (const auto* e = m_seq->activeSequences[0].entries; e != nullptr; e = e->next) {
        EXPECT_EQ(reinterpret_cast<const sCIspTofFrameSeqFrame*>(e)->params.destination, 1);
    }

    // Both refusals must come before any frame is taken, so neither the pool nor the playing
    // sequence may change.
    const size_t free = m_seq->FreeFrameCount();
    EXPECT_EQ(m_seq->TofConfigureBuiltinSequence(103, 4, 0, 0, 0), 1) << "four templates";
    EXPECT_EQ(m_seq->TofConfigureBuiltinSequence(105, 0, 0, 0, 0), 1);
    EXPECT_EQ(m_seq->FreeFrameCount(), free);
    EXPECT_EQ(m_seq->activeSequences[0].first, 10000u) << "the sequence that played, plays";

    // The scan: five rows of eight steps of 2 on every bank, each row closed by its change.
    ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(201, 0xFFFFFFFF, 5, 0xFFFFFFFF, 9), 0);
    // Five rows of eight steps and one closing change, on four banks, make 5 x 9 x 4 = 180 offset
    // frames with ids 0 to 179.
    EXPECT_EQ(m_seq->activeSequences[0].last, 179u);
    EXPECT_EQ(m_seq->FreeOffsetFrameCount(), CTofSequencer::kOffsetFrames - 180);
    const auto* e = m_seq->activeSequences[0].entries;
    // The ids go round the four banks before the next step, so the 32 steps of a row are eight on
    // each bank. The loop leaves e at the first closing change.
    for (uint32_t id = 0; id < 32; id++, e = e->next) {
        const auto* offset = reinterpret_cast<const sCIspTofFrameSeqOffsetFrame*>(e);
        EXPECT_EQ(offset->params.destination, id % 4);
        EXPECT_EQ(offset->shift.x, 2);
    }
    const auto* change = reinterpret_cast<const sCIspTofFrameSeqOffsetFrame*>(e);
    // As a signed byte 0xF0 is -16, which takes back the eight steps of 2, while y moves on by 2
    // to the next row.
    EXPECT_EQ(change->shift.x, 0xF0);
    EXPECT_EQ(change->shift.y, 2);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&m_seq->builtinConfigs[0])[0x656], 5);

    // Mode 204 follows the sensor's DNL configuration index (0 here).
    ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(204, 0, 0, 0, 4), 0);
    const auto* d = reinterpret_cast<const uint8_t*>(&m_seq->builtinConfigs[2]);
    EXPECT_EQ(d[0x654], 0xd1);
    EXPECT_EQ(d[0x66a], 44);
    EXPECT_EQ(GetLe32(d + sCIspTofFrameConfig::kTotalPulses), 900360u);
    EXPECT_EQ(d[0x1b8], 1) << "bank 2 of all four";
    // A host record keeps its 16-bit values low byte first, so these bytes are joined the other
    // way round from those read out of a model bank.
    EXPECT_EQ(d[sCIspTofFrameConfig::kTables + 2 * 288] |
                  d[sCIspTofFrameConfig::kTables + 2 * 288 + 1] << 8,
              0x0fff);
    EXPECT_EQ(d[sCIspTofFrameConfig::kTables], 0);
}

TEST_F(TofSequenceTest, ComplianceModesPlayTheirFourFramesOnTheirBank) {
    ASSERT_EQ(m_seq->TofStartComplianceMode(14, true), 0);
    EXPECT_EQ(m_seq->complianceMode, 14);
    EXPECT_TRUE(m_seq->IsTofComplianceModeEnabled());
    EXPECT_EQ(m_seq->complianceLastFrameId, 100u);
    ASSERT_EQ(m_seq->activeSequenceCount, 1u);
    const auto* e = m_seq->activeSequences[0].entries;
    // The four frames alternate between two settings: 3000000 pulses with the laser at 141, then
    // 2000000 with it at 0. Index i % 2 picks the pair.
    const uint32_t te[2] = {3000000, 2000000};
    const uint16_t intensity[2] = {141, 0};
    for (uint32_t i = 0; i < 4; i++, e = e->next) {
        ASSERT_NE(e, nullptr);
        const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(e);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&frame->host);
        EXPECT_EQ(frame->params.destination, 0);
        EXPECT_EQ(GetLe32(bytes + sCIspTofFrameConfig::kTotalPulses), te[i % 2]);
        EXPECT_EQ(frame->host.global.laserIntensity[0], intensity[i % 2] & 0xFF);
    }

    ASSERT_EQ(m_seq->TofStartComplianceMode(37, false), 0);
    const auto* frame =
        reinterpret_cast<const sCIspTofFrameSeqFrame*>(m_seq->activeSequences[0].entries);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&frame->host);
    EXPECT_EQ(frame->params.destination, 1);
    EXPECT_EQ(GetLe32(bytes + sCIspTofFrameConfig::kTotalPulses), 434042u);
    EXPECT_EQ(GetLe32(bytes + sCIspTofFrameConfig::kExposurePulses), 178723u);
    EXPECT_EQ(frame->host.global.pri.entries[0][1], 47);
    EXPECT_EQ(frame->host.global.laserIntensity[0], 170);

    // The call succeeds although the mode does not exist, since this is how a compliance mode is
    // ended. Its result alone does not tell whether a mode is in force.
    ASSERT_EQ(m_seq->TofStartComplianceMode(0xFFFFFFFF, false), 0);
    EXPECT_FALSE(m_seq->IsTofComplianceModeEnabled()) << "a mode past the table ends it";
}

// The earlier family's compliance modes differ from the current family's in one total of the
// four frames, and keep the frame sync the family started with.
TEST_F(TofSequenceTest, TheEarlierFamilysComplianceTotalsDifferInOneFrame) {
    const struct {
        uint32_t mode;
        std::array<uint32_t, 4> current;
        std::array<uint32_t, 4> early;
    } rows[] = {
        {1, {150000, 375000, 150000, 375000}, {150000, 375000, 150000, 350000}},
        {13, {2750000, 2750000, 2750000, 2750000}, {2750000, 2750000, 2625000, 2750000}},
        {14, {3000000, 2000000, 3000000, 2000000}, {3000000, 2000000, 2750000, 2000000}},
        {37, {434042, 434042, 434042, 434042}, {434042, 434042, 306382, 434042}},
    };
    for (const TofFamily family : {TofFamily::kCurrent, TofFamily::kEarly}) {
        const bool early = family == TofFamily::kEarly;
        // The family is given at initialisation, so each one gets a new sequencer. Sensor and rail
        // are shared between them.
        m_seq = std::make_unique<CTofSequencer>();
        ASSERT_EQ(m_seq->TofFrameSeqInit(m_sensor.get(), true, nullptr, &m_rail, nullptr, family),
                  0);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(row.mode) + (early ? " earlier" : " current"));
            ASSERT_EQ(m_seq->TofStartComplianceMode(row.mode, false), 0);
            EXPECT_EQ(m_seq->complianceMode, static_cast<int32_t>(row.mode));
            // The internal frame sync differs by family, 1 for the earlier and 2 for the current,
            // while the sensor's own sync line is on its timer in both cases.
            EXPECT_EQ(m_seq->internalFSyncMode, early ? 1u : 2u);
            EXPECT_EQ(m_sensor->SyncModeGet(), kSensorSyncTimer);
            const auto* e = m_seq->activeSequences[0].entries;
            for (uint32_t i = 0; i < 4; i++, e = e->next) {
                ASSERT_NE(e, nullptr);
                const auto* frame = reinterpret_cast<const sCIspTofFrameSeqFrame*>(e);
                EXPECT_EQ(e->frameId, 100 + i);
                EXPECT_EQ(GetLe32(reinterpret_cast<const uint8_t*>(&frame->host) +
                                  sCIspTofFrameConfig::kTotalPulses),
                          early ? row.early[i] : row.current[i])
                    << "frame " << 100 + i;
            }
        }
    }
}

// The earlier family's built-in sequences are configured at once, even while the sensor streams,
// and leave its frame sync and time scale: only the sensor's sync line follows the mode.
TEST_F(TofSequenceTest, TheEarlierFamilysBuiltinSequencesKeepItsFrameSync) {
    m_seq = std::make_unique<CTofSequencer>();
    ASSERT_EQ(
        m_seq->TofFrameSeqInit(m_sensor.get(), true, nullptr, &m_rail, nullptr, TofFamily::kEarly),
        0);
    m_sensor->SpecialFn(0, 1, 0, 0);
    ASSERT_EQ(m_sensor->StreamingStart(), 0);
    // At 32 frames a second the hardware configuration reselects the timer's own trigger (1).
    m_seq->tofFrameRate = 8192;
    // The expected ids depend on the order of the rows, not on the mode: the first sequence starts
    // at 10000, the second at 20000 and the third at 10000 again. Only mode 102 hands the sync
    // line to an external source.
    const struct {
        uint32_t mode;
        uint32_t first;
        eImageSensorMultiSync sync;
    } rows[] = {
        {102, 10000, kSensorSyncSlaveExternal},
        {101, 20000, kSensorSyncTimer},
        {103, 10000, kSensorSyncTimer},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(m_seq->TofConfigureBuiltinSequence(row.mode, 0, 0, 0, 4), 0);
        EXPECT_TRUE(m_seq->sequenceConfigured) << "not deferred to a bank cycle";
        EXPECT_EQ(m_seq->configureNewSequenceState, 0u);
        EXPECT_EQ(m_seq->activeSequences[0].first, row.first);
        EXPECT_EQ(m_sensor->SyncModeGet(), row.sync);
        EXPECT_EQ(m_seq->internalFSyncMode, 1u);
        EXPECT_FLOAT_EQ(m_seq->frameTimeScale, 1.0f);
    }
}

// With the pool spent a compliance mode cannot add its frames: nothing plays, neither its
// frames nor the host's sequence of before, and no compliance mode is in force.
TEST_F(TofSequenceTest, AComplianceModeWithoutItsFramesPlaysNothing) {
    for (const uint32_t id : {0u, 1u, 2u, 3u}) {
        ASSERT_EQ(Add(static_cast<uint8_t>(id), id, Frame(1)), 0);
    }
    const auto sequence = Sequences({{0, 3, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    // The sequence holds four of the sixteen entries, and unused ids take eleven more. The one
    // left is fewer than the four frames a compliance mode needs.
    for (uint32_t id = 10; m_seq->FreeFrameCount() > 1; id++) {
        ASSERT_EQ(Add(0, id, Frame(2)), 0);
    }
    // The return value is 0 even though the mode could not start, so a caller has to ask whether
    // compliance is enabled to learn the outcome.
    ASSERT_EQ(m_seq->TofStartComplianceMode(14, false), 0);
    EXPECT_FALSE(m_seq->IsTofComplianceModeEnabled());
    EXPECT_EQ(m_seq->activeSequenceCount, 0u);
    EXPECT_FALSE(m_seq->sequenceConfigured);
    EXPECT_EQ(m_seq->nextFrame, nullptr);
}

// A new modulation clock re-times the frames and keeps their durations; the frame sync then
// spaces the triggers so that a bank cycle lasts what the frame rate gives it.
TEST_F(TofSequenceTest, AgileClockingKeepsDurationsAndTheFrameSyncFillsTheFrameRate) {
    for (const uint8_t bank : {0, 1, 2, 3}) {
        ASSERT_EQ(Add(bank, bank, Frame(bank)), 0);
    }
    const auto sequence = Sequences({{0, 3, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    const auto* first =
        reinterpret_cast<const sCIspTofFrameSeqFrame*>(m_seq->activeSequences[0].entries);
    // Saved before the new clock is applied, because the update rewrites this same entry in place.
    const float total = first->totalDuration;

    // The first word is the PLL multiplier and the other eight are four pairs of intervals. The
    // mean of 40 and 56 is 48, the interval the frames had, so the new pulse count can be compared
    // with the old duration at 48. Exactly nine words are accepted, and a null array is refused.
    uint32_t words[9] = {800, 40, 56, 40, 56, 40, 56, 40, 56};
    EXPECT_EQ(m_seq->TofCurrAgileFreqArraySet(0, words, 8), 1);
    EXPECT_EQ(m_seq->TofCurrAgileFreqArraySet(0, nullptr, 9), 1);
    ASSERT_EQ(m_seq->TofCurrAgileFreqArraySet(0, words, 9), 0);
    EXPECT_EQ(m_seq->agileUpdateState, 1u) << "a new PLL multiplier";
    m_seq->TofFrameSeqUpdateFramesDuration(m_seq->agileClockingParams);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&first->host);
    EXPECT_EQ(first->host.global.pri.countLess1, 1);
    EXPECT_EQ(first->host.global.pri.entries[1][1], 56);
    const uint32_t te = GetLe32(bytes + sCIspTofFrameConfig::kTotalPulses);
    EXPECT_NEAR(te * 48 * CTofSequencer::kClockPeriod, total, 1e-6)
        << "the same time at the mean interval";

    // At 30 frames a second a cycle is one bank: each trigger comes a thirtieth of a second after
    // the frame start before it.
    m_seq->tofFrameRate = 30 * 256;
    m_seq->internalFSyncMode = 1;
    m_seq->pllMultiplier = 800;
    ASSERT_EQ(m_seq->TofFrameSeqConfigureHW(), 0);
    // Configuring the hardware may choose a frame sync mode itself, so the mode is set again
    // before the delay is worked out for it.
    m_seq->internalFSyncMode = 1;
    m_seq->UpdateFrameSyncParams();
    EXPECT_EQ(m_seq->tbcCount, 1);
    // The delay from one frame start to the next trigger is the whole frame period: the frame's
    // exposure, its blanking and the rate's delay.
    const double expected = 1e9 / 30.0;
    // The delay is in nanoseconds: a thirtieth of a second is about 33333333, checked to within
    // one part in ten thousand.
    EXPECT_NEAR(m_seq->fakeFSyncDelay, expected, expected * 1e-4);
}

// Frames with sub-frames are programmed at their own start; at the end of each bank cycle a
// sequencer without a frame rate of its own chooses its frame sync again, and the cycle that
// starts keeps its four frames.
TEST_F(TofSequenceTest, WithoutAFrameRateEachCycleChoosesTheFrameSyncAgain) {
    for (const uint32_t rate : {0u, CTofSequencer::kDefaultFrameRate}) {
        for (const uint8_t bank : {0, 1, 2, 3}) {
            sCIspTofFrameConfig f = Frame(bank);
            // The sub-frame count is written at its byte offset in the global settings, which also
            // ties that offset to the record the sequencer reads.
            reinterpret_cast<uint8_t*>(&f.global)[sCIspTofGlobalOffsets::kSubFrames] = 1;
            ASSERT_EQ(Add(bank, bank, f), 0);
        }
        const auto sequence = Sequences({{0, 3, 1}});
        ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
        m_seq->tofFrameRate = rate;
        m_seq->internalFSyncMode = 2;
        // A countdown of 0 marks the end of a bank cycle. The next call starts a cycle of four and
        // programs its first frame, which leaves 3. The mode set to 2 above then shows whether the
        // choice was made again: a rate of 0 turns it to 1, a given rate leaves it.
        m_seq->tbcCountdown = 0;
        m_seq->applyNextFrameConfig(false);
        EXPECT_EQ(m_seq->internalFSyncMode, rate == 0 ? 1u : 2u) << rate;
        EXPECT_EQ(m_seq->tbcCount, 4) << rate;
        EXPECT_EQ(m_seq->tbcCountdown, 3) << rate;
    }
}

// With the laser attached the module's calibration gives the laser its scale; a calibration of
// the older coefficient format also sets the laser's supply from the laser's own memory, while
// the newer takes each frame's intensity instead.
TEST_F(TofSequenceTest, TheLaserTakesItsSupplyFromItsMemoryUnderTheOlderCalibration) {
    // The chip, its neighbours and the bus are declared before the laser so that they outlive the
    // driver that talks to them.
    sim::camera::TalonChip chip;
    sim::camera::TofLaserNeighbours neighbours;
    sensor_rig::DirectBus laserBus;
    laserBus.Attach(sim::camera::TalonChip::kAddress, chip);
    laserBus.Attach(0x34, neighbours.ovp);
    laserBus.Attach(0x10, neighbours.power);
    laserBus.Attach(0x51, neighbours.memory);
    std::unique_ptr<CStrobeTalon> laser(CStrobeTalon::IsAttached(&laserBus, "Talon", nullptr, 0));
    ASSERT_NE(laser, nullptr);
    for (const uint8_t format : {10, 100}) {
        // Byte 4 of the image is the calibration format: 10 is the older one and 100 the newer.
        // The sensor has to receive the image again before the sequencer is initialised, because
        // that is when the format takes effect.
        m_calibration[4] = format;
        ASSERT_EQ(m_sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
        // Emptied for each format, so that the newer one is not judged by the supply level the
        // older one set.
        m_rail.supplies.clear();
        ASSERT_EQ(m_seq->TofFrameSeqInit(m_sensor.get(), true, laser.get(), &m_rail), 0);
        if (format < 64) {
            EXPECT_EQ(m_rail.supplies, std::vector<float>{5000.0f});
            EXPECT_EQ(m_seq->useFrameConfigLaserIntensity, 0);
        } else {
            EXPECT_TRUE(m_rail.supplies.empty());
            EXPECT_EQ(m_seq->useFrameConfigLaserIntensity, 1);
        }
    }
    // The laser is local and is destroyed before TearDown resets the sequencer. Initialising
    // without a laser first makes the sequencer let go of its pointer.
    m_seq->TofFrameSeqInit(m_sensor.get(), true, nullptr, &m_rail);
}

// Frame by frame the laser takes the intensity of the bank that comes next, 0 for a bank the
// host darkened; a one-shot compliance run puts it in standby after its last frame, a continuous
// one plays on.
TEST_F(TofSequenceTest, TheLaserFollowsTheBanksAndAOneShotComplianceRunEndsIt) {
    sim::camera::TalonChip chip;
    sim::camera::TofLaserNeighbours neighbours;
    sensor_rig::DirectBus laserBus;
    laserBus.Attach(sim::camera::TalonChip::kAddress, chip);
    laserBus.Attach(0x34, neighbours.ovp);
    laserBus.Attach(0x10, neighbours.power);
    laserBus.Attach(0x51, neighbours.memory);
    std::unique_ptr<CStrobeTalon> laser(CStrobeTalon::IsAttached(&laserBus, "Talon", nullptr, 0));
    ASSERT_NE(laser, nullptr);
    laser->AllowOn();
    chip.SetNtcDegrees(30.0);
    m_calibration[4] = 10;  // the older coefficients: each bank's own intensity
    ASSERT_EQ(m_sensor->TofSetExternalNVM(m_calibration.data(), m_calibration.size()), 0);
    ASSERT_EQ(m_seq->TofFrameSeqInit(m_sensor.get(), true, laser.get(), &m_rail), 0);

    for (const uint8_t bank : {0, 1, 2, 3}) {
        ASSERT_EQ(Add(bank, bank, Frame(bank)), 0);
    }
    const auto sequence = Sequences({{0, 3, 1}});
    ASSERT_EQ(m_seq->TofFrameSeqCreateSequence(&sequence), 0);
    // Each bit of the mask stands for a bank: 0b0101 leaves banks 0 and 2 lit and darkens 1 and 3,
    // which is why the loop expects 0 on the odd banks.
    m_seq->SetTofBankOverride(0, 0b0101);
    for (int frame = 0; frame < 8; frame++) {
        // Read before the frame end is reported, since that call moves on to the following frame.
        // The laser must then have the intensity of the bank noted here.
        const uint8_t next =
            reinterpret_cast<const sCIspTofFrameSeqFrame*>(m_seq->nextFrame)->params.destination;
        FrameDone(*m_seq, 98);
        EXPECT_EQ(chip.Intensity(), next % 2 == 0 ? laser->BankIntensity(next) : 0)
            << "frame " << frame << ", bank " << int(next);
    }
    // All four banks are lit again so that the mask does not darken the compliance frames.
    m_seq->SetTofBankOverride(0, 0b1111);

    for (const bool oneShot : {true, false}) {
        ASSERT_EQ(m_seq->TofStartComplianceMode(14, oneShot), 0);
        // The laser is switched on for each run, because the one-shot run before leaves it in
        // standby.
        laser->LEDTorchControl(0);
        ASSERT_TRUE(chip.Emitting());
        // Six frame ends go past the run's four frames. The one-shot run has reached its end by
        // then, while the continuous one has started over.
        for (int frame = 0; frame < 6; frame++) {
            FrameDone(*m_seq, 98);
        }
        EXPECT_EQ(chip.Emitting(), !oneShot) << (oneShot ? "one-shot" : "continuous");
    }
    m_seq->TofFrameSeqInit(m_sensor.get(), true, nullptr, &m_rail);
}

TEST(TofVbdLoop, TemperatureCodesFollowTheBreakpoints) {
    // The cases sit on breakpoints and one code beside them. Twelve codes cover the 5 degrees from
    // -15 to -10, so one code is 5/12 of a degree: code 13 gives -10 + 0.416667, and code 244,
    // eleven below the top, gives 90 - 4.583333.
    const struct {
        uint8_t code;
        float celsius;
    } kCases[] = {{0, -15.0f}, {12, -10.0f}, {13, -9.583333f},
                  {98, 25.0f}, {255, 90.0f}, {244, 85.416667f}};
    for (const auto& c : kCases) {
        EXPECT_NEAR(CTofVbdCtrlLoop::CodeToCelsius(c.code), c.celsius, 1e-4) << int(c.code);
    }
}

TEST(TofVbdLoop, ManualBiasClampsAndTheMeanCoversThirtyFrames) {
    CTofVbdCtrlLoop loop;
    Rail rail;
    EXPECT_EQ(loop.ProcessNewFrameTemp(0, 0, 98, 0, &rail), 1) << "not initialised";
    EXPECT_TRUE(rail.levels.empty());

    // A bias set by hand is held between -24.574 V and -17.074 V, and works before the loop has
    // any calibration. These values are in volts, while the rail is written in millivolts.
    loop.SetVSPAD(-30.0f, &rail);
    EXPECT_NEAR(loop.vspad, -24.574f, 1e-4);
    loop.SetVSPAD(0.0f, &rail);
    EXPECT_NEAR(loop.vspad, -17.074f, 1e-4);

    sTofCalData cal{};
    cal.p1 = 1.0f;  // the bias is the mean temperature
    cal.byte = 255;
    loop.InitFromCalibration(cal, &rail);
    // This one hot frame checks the length of the history. If it were still among the last thirty,
    // the mean would be 90 / 30 = 3 degrees; thirty frames at 0 C must push it out and leave 0.
    // The result of 0 also shows that the loop's own bias is not held to the limits of the manual
    // one.
    loop.ProcessNewFrameTemp(0, 0, 255, 0, &rail);  // 90 C, pushed out after 30 more
    for (uint32_t i = 1; i <= 30; i++) {
        loop.ProcessNewFrameTemp(i, 0, 37, 0, &rail);  // 0 C
    }
    EXPECT_NEAR(loop.vspad, 0.0f, 1e-5);
    const size_t writes = rail.levels.size();
    // The fourth argument's lowest bit keeps the new bias from the rail. The frame is still
    // processed, and the history stays at its full length of thirty.
    loop.ProcessNewFrameTemp(31, 0, 255, 1, &rail);
    EXPECT_EQ(rail.levels.size(), writes) << "debug bit 0: no rail write";
    EXPECT_EQ(loop.historyCount, 30u);
}

TEST(TofRecords, FirstSiliconLayoutMovesTheGlobalSettings) {
    sCIspTofFrameConfig host = Frame(3);
    auto* in = reinterpret_cast<uint8_t*>(&host);
    // The four bytes all differ, so a field copied to the wrong place or in the wrong order cannot
    // pass by chance. This value moves from 0x658 down to 0x656, and the byte that was at 0x656
    // moves to 0x65e.
    PutLe32(in + 0x658, 0x11223344);
    in[0x656] = 0xAB;
    in[0x657] = 0xCD;
    uint8_t out[2048];
    TofFrameConfigToES1(host, out);
    EXPECT_EQ(GetLe32(out + 0x656), 0x11223344u);
    EXPECT_EQ(out[0x65e], 0xAB);
    EXPECT_EQ(out[0x662], 0) << "last modulation index";
    EXPECT_EQ(out[0x663], 48) << "interval of entry 0";
    EXPECT_EQ(out[0x664] | out[0x665] << 8, 25000);
    EXPECT_EQ(out[0x693], 141) << "laser intensity";
    // Works in place on the converted record, so it has to follow the move to the new layout.
    // Fields are reversed by their own width: the 32-bit value then starts with 0x11, and the
    // 16-bit pulse count reads as 25000 with its high byte first.
    TofFrameConfigSetHwByteOrder(out);
    EXPECT_EQ(out[0x656], 0x11) << "most significant byte first";
    EXPECT_EQ(out[0x664] << 8 | out[0x665], 25000);
}

}  // namespace
