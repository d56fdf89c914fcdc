// The capture channel's commands and properties for its focus actuator and stabiliser reach the
// device they name, only where the channel has it and, for the position system's commands, only
// where the actuator has that system.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/bases/CAutoFocusDevice/COisDevice.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/Fennel/CImageCaptureCoreFennel.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "tests/isp/IspBench.h"

namespace {

// A focus actuator that is its own stabiliser and notes every setting it is given.
class Actuator final : public COisDevice {
public:
    // The base's state is filled in directly, with a different number in each field, so an answer
    // built from the wrong field fails its comparison in the answers test.
    Actuator() : COisDevice("CH0Focus", nullptr, nullptr, 0x1C) {
        m_minPosition = 96;
        m_maxPosition = 1023;
        m_stepSize = 12;
        m_currentDac = 561;
        m_configWord = 0x0107;
        // The option that must survive a refused set: command 126 with 9 leaves 3 readable until
        // the option is offered.
        m_apsOption = 3;
        m_aps.positionStatus = 0x200;
    }
    // Opens the gate for command 126 partway through a test, so refusal and acceptance are both
    // seen on one object.
    void OptionAvailableSet(bool on) { m_apsOptionAvailable = on; }

    // A move succeeds without a note, so it would not show in the recorded list.
    int MoveToPosition(uint16_t) override { return 0; }
    void ClosedLoopFocusSearchLimitsSet(uint32_t a, uint32_t b) override {
        Note("limits " + std::to_string(a) + " " + std::to_string(b));
    }
    void SetRecalibratedBetaValues(short a, short b) override {
        Note("beta " + std::to_string(a) + " " + std::to_string(b));
    }
    // `std::to_string` promotes the signed chars to int, so the byte 0xFD is noted as the number
    // -3 and not as a character.
    void SetPWM(signed char a, signed char b) override {
        Note("pwm " + std::to_string(a) + " " + std::to_string(b));
    }
    void setEndStopClampFlag(int flag) override { Note("clamp " + std::to_string(flag)); }
    void SetAPSBias(bool on) override { Note("aps bias " + std::to_string(on)); }
    void SetOISBias(bool on) override { Note("ois bias " + std::to_string(on)); }
    int FocusARCControlSet(uint32_t v) override {
        Note("arc " + std::to_string(v));
        return 0;
    }
    int FocusISRCEnableSet(bool on) override {
        Note("isrc " + std::to_string(on));
        return 0;
    }
    int FocusEnable(bool on, uint16_t position) override {
        Note("enable " + std::to_string(on) + " " + std::to_string(position));
        return 0;
    }
    void FocusMacroLimitingMode(uint32_t mode) override { Note("macro " + std::to_string(mode)); }
    // `std::to_string` gives a float six decimals, which is why the expected note reads "offset
    // -0.500000".
    void ApsSetZOffsetEst(float offset) override { Note("offset " + std::to_string(offset)); }

    void OisMoveToPosition(int, int, int*, int*) override {}
    void OisPositionConstrained(int&, int&) override {}
    void OisSetRawActuatorValue(short, short) override {}
    void OisStandby() override {}
    int OisTriggerPositionRead() override { return 0; }
    void OisGetPosition(int*, int*, bool) override {}
    void OisGetLastDriveValue(int*, int*) override {}
    void OisGetRawActuatorValue(short*, short*) override {}
    void OisGetRawSensorMeasurement(short*, short*, bool, short*, short*) override {}
    bool OisGetActuatorIsSaturated() override { return false; }
    uint16_t OisGetMeanTorvexCurrent() override { return 0; }
    void OisTemperatureGet(uint16_t* t) override { *t = 3125; }
    void OisCalibrationDataGet(sOisCalData*) override {}
    void OisCalibrationDataSet(const sOisCalData*) override {}
    // Each set of stops differs, so that the one the channel asks for shows.
    void OisHardStopPositionsGet(int* a, int* b, int* c, int* d, bool video,
                                 bool extended) override {
        // The hundreds name the set and the units the stop: still and extended gives set 1, so
        // 101, -102, 103, -104, while video without extended gives set 2, so 201, -202, 203, -204.
        const int set = (video ? 2 : 0) + (extended ? 1 : 0);
        *a = 100 * set + 1;
        *b = -(100 * set + 2);
        *c = 100 * set + 3;
        *d = -(100 * set + 4);
    }

    // The setter calls in the order they came. Tests compare the whole list, so an extra call or a
    // swapped pair fails as surely as a missing one; they clear it between steps.
    std::vector<std::string> notes;

private:
    void Note(std::string s) { notes.push_back(std::move(s)); }
};

// Brings the command and property handlers and the two device pointers within the tests' reach.
// The tests call the handlers directly, without running the channel's task.
class CActuatorCapture final : public CImageCaptureCoreFennel {
public:
    CActuatorCapture() : CImageCaptureCoreFennel("IC00", nullptr, 50, 0, false) {}
    using CImageCaptureCore::CmdProcessor;
    using CImageCaptureCore::m_focusDevice;
    using CImageCaptureCore::m_oisDevice;
    using CImageCaptureCore::PropertyAccess;
};

// How the channel holds the actuator.
enum class eFit { None, Focus, PositionSystem, Stabiliser };

class CaptureActuatorCommands : public isp::testing::IspBench {
protected:
    // The static channel table is pointed at this fixture's own array, so TearDown has to clear it
    // before the array goes away with the fixture.
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 1;
        capture = std::make_unique<CActuatorCapture>();
        device = std::make_unique<Actuator>();
    }
    void TearDown() override {
        // `device` owns the actuator, while a capture deletes the devices it still holds. Clearing
        // its pointers first keeps the actuator from being deleted twice.
        Fit(eFit::None);
        capture.reset();
        device.reset();
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        delete config;
        IspBench::TearDown();
    }
    // Each fit adds to the one before: Focus sets the focus pointer, PositionSystem also marks the
    // position system available, and Stabiliser also sets the stabiliser pointer to the same
    // object. All three are written on every call, so nothing is left over from an earlier fit.
    void Fit(eFit fit) {
        Actuator& actuator = *device;
        actuator.ApsAvailableSet(fit == eFit::PositionSystem || fit == eFit::Stabiliser);
        capture->m_focusDevice = fit == eFit::None ? nullptr : &actuator;
        capture->m_oisDevice = fit == eFit::Stabiliser ? &actuator : nullptr;
    }
    // Serves command `id` with a record of `T` after the channel's arguments; the record comes
    // back with the answer.
    template <class T>
    long Serve(int32_t id, T& record) {
        // The bytes ahead of the record, where the channel's arguments go, stay zero.
        std::vector<uint8_t> block(kICCmdFieldsOffset + sizeof record);
        std::memcpy(block.data() + kICCmdFieldsOffset, &record, sizeof record);
        // Passing through int keeps a negative 32-bit status negative once it is widened to long.
        const auto status = static_cast<long>(
            static_cast<int>(capture->CmdProcessor(id, block.size(), block.size(), block.data())));
        // The record is copied back whatever the status. For a record that holds a pointer, as
        // command 13's does, the answer arrives through that pointer instead.
        std::memcpy(&record, block.data() + kICCmdFieldsOffset, sizeof record);
        return status;
    }

    CConfigDrv* config = nullptr;
    sVirtualChannel channels[1] = {{0, -1, {}}};
    std::unique_ptr<CActuatorCapture> capture;
    std::unique_ptr<Actuator> device;
};

// The settings that the actuator takes, each with the least the channel must have for it.
TEST_F(CaptureActuatorCommands, EachSettingReachesTheActuatorOnlyWhereTheChannelHasWhatItNeeds) {
    Actuator& actuator = *device;
    // `record` holds the raw bytes that follow the channel's arguments, and `note` is the text the
    // actuator writes if they are decoded properly.
    struct Case {
        int32_t id;
        std::vector<uint8_t> record;
        eFit needs;
        const char* note;
    };
    // The bytes are little-endian and chosen to show width and sign: 0xFC 0xFF is the 16-bit value
    // -4, 0xFD is the 8-bit value -3, and 7 and 9 are each the low byte of a 32-bit word.
    const Case cases[] = {
        {59, {7, 0, 0, 0, 9, 0, 0, 0}, eFit::PositionSystem, "limits 7 9"},
        {117, {0xFC, 0xFF, 6, 0, 0, 0, 0, 0}, eFit::PositionSystem, "beta -4 6"},
        {125, {0xFD, 5, 0, 0, 0, 0, 0, 0}, eFit::Focus, "pwm -3 5"},
        {130, {2, 0, 0, 0, 0, 0, 0, 0}, eFit::PositionSystem, "clamp 2"},
        {132, {1, 0, 0, 0, 0, 0, 0, 0}, eFit::Focus, "aps bias 1"},
        {133, {1, 0, 0, 0, 0, 0, 0, 0}, eFit::Stabiliser, "ois bias 1"},
    };
    for (const Case& c : cases) {
        for (eFit fit : {eFit::None, eFit::Focus, eFit::PositionSystem, eFit::Stabiliser}) {
            Fit(fit);
            actuator.notes.clear();
            std::vector<uint8_t> record = c.record;
            std::vector<uint8_t> block(kICCmdFieldsOffset + record.size());
            std::memcpy(block.data() + kICCmdFieldsOffset, record.data(), record.size());
            // The status is 0 for every fit: a setting with no device to take it is dropped
            // without an error, so only the notes tell whether it arrived.
            EXPECT_EQ(static_cast<int>(
                          capture->CmdProcessor(c.id, block.size(), block.size(), block.data())),
                      0)
                << c.id;
            // This relies on the enumerators of `eFit` being declared from least to most equipped.
            // For "clamp 2", which needs PositionSystem, None and Focus fall short and the last
            // two reach. A new fit has to keep that order.
            const bool reaches = fit >= c.needs;
            EXPECT_EQ(actuator.notes,
                      reaches ? std::vector<std::string>{c.note} : std::vector<std::string>{})
                << "command " << c.id << " with fit " << static_cast<int>(fit);
        }
        // A block short of its record is refused before anything reaches the actuator.
        actuator.notes.clear();
        // The fit is still Stabiliser from the loop's last pass, which meets every case's need, so
        // the missing byte alone accounts for the refusal.
        std::vector<uint8_t> shortBlock(kICCmdFieldsOffset + c.record.size() - 1);
        EXPECT_NE(static_cast<int>(capture->CmdProcessor(c.id, shortBlock.size(), shortBlock.size(),
                                                         shortBlock.data())),
                  0)
            << c.id;
        EXPECT_TRUE(actuator.notes.empty()) << c.id;
    }
}

// The answers: the focus settings, the stabiliser's temperature and stops, the position system's
// option and status; a channel without the device leaves the answer as it was.
TEST_F(CaptureActuatorCommands, TheAnswersComeFromTheActuator) {
    Actuator& actuator = *device;
    Fit(eFit::Stabiliser);
    sCICFocusConfig config{};
    // The record carries only the address of `config`; the handler writes the settings there.
    sICCmdFocusConfigGet get{&config};
    ASSERT_EQ(Serve(13, get), 0);
    EXPECT_EQ(config.minimum, 96);
    EXPECT_EQ(config.maximum, 1023);
    EXPECT_EQ(config.step, 12);
    EXPECT_EQ(config.configWord, 0x0107);
    EXPECT_EQ(config.dac, 561);
    for (int32_t id : {101, 105}) {
        sICCmdOisTemperatureGet t{};
        ASSERT_EQ(Serve(id, t), 0);
        EXPECT_EQ(t.temperature, 3125) << id;
    }
    sICCmdOisPositionGet stops{};
    ASSERT_EQ(Serve(110, stops), 0);
    // The still stops of the extended set.
    EXPECT_EQ(static_cast<int32_t>(stops.stops[0]), 101);
    EXPECT_EQ(static_cast<int32_t>(stops.stops[1]), -102);
    EXPECT_EQ(static_cast<int32_t>(stops.stops[2]), 103);
    EXPECT_EQ(static_cast<int32_t>(stops.stops[3]), -104);
    sICCmdApsWord status{};
    ASSERT_EQ(Serve(131, status), 0);
    EXPECT_EQ(status.value, 0x200u);

    // The option is the host's only where the actuator offers it.
    sICCmdApsOption option{9, {}};
    // The refused option is still answered with 0, so the read that follows is what shows that 9
    // was not taken.
    ASSERT_EQ(Serve(126, option), 0);
    sICCmdApsOption read{};
    ASSERT_EQ(Serve(127, read), 0);
    EXPECT_EQ(read.option, 3) << "the option is not offered";
    actuator.OptionAvailableSet(true);
    ASSERT_EQ(Serve(126, option), 0);
    ASSERT_EQ(Serve(127, read), 0);
    EXPECT_EQ(read.option, 9);

    // Dropping to Focus removes both the position system and the stabiliser, which the next two
    // queries depend on.
    Fit(eFit::Focus);
    // A recognisable starting value tells an untouched record from one cleared to zero.
    sICCmdApsWord none{0xABCD, {}};
    ASSERT_EQ(Serve(131, none), 0);
    EXPECT_EQ(none.value, 0xABCDu) << "no position system, no status";
    sICCmdOisTemperatureGet cold{77, {}};
    ASSERT_EQ(Serve(101, cold), 0);
    EXPECT_EQ(cold.temperature, 77) << "no stabiliser, no temperature";
    Fit(eFit::None);
    sCICFocusConfig untouched{1, 2, 3, 4, 5};
    sICCmdFocusConfigGet nothing{&untouched};
    ASSERT_EQ(Serve(13, nothing), 0);
    EXPECT_EQ(untouched.dac, 5);
}

// The actuator's properties: the two gains and the manual offset in signed 8.8, the clamp flag,
// and the controls that pass their value on; a read changes nothing.
TEST_F(CaptureActuatorCommands, TheActuatorsPropertiesSetItsGainsAndControls) {
    Actuator& actuator = *device;
    Fit(eFit::Focus);
    // The value is divided by 256: -384 gives -1.5 and 640 gives 2.5. The cast carries the
    // negative number through the unsigned parameter as two's complement.
    capture->PropertyAccess(0x0552, static_cast<uint32_t>(-384), true);
    capture->PropertyAccess(0x0553, 640, true);
    EXPECT_FLOAT_EQ(actuator.VelocityDampingGainGet(), -1.5f);
    EXPECT_FLOAT_EQ(actuator.MoveGainGet(), 2.5f);
    // 7 shows that a value other than 1 also switches the flag on.
    capture->PropertyAccess(0x0558, 7, true);
    EXPECT_TRUE(actuator.BzClampEnableGet());
    capture->PropertyAccess(0x0558, 0, true);
    EXPECT_FALSE(actuator.BzClampEnableGet());
    capture->PropertyAccess(0x0559, static_cast<uint32_t>(-128), true);
    capture->PropertyAccess(0x071A, 5, true);
    capture->PropertyAccess(0x071C, 1, true);
    // The upper half-word is the position and the low one the switch, so this arrives as "enable 1
    // 300".
    capture->PropertyAccess(0x071D, (300u << 16) | 1u, true);
    capture->PropertyAccess(0x0735, 2, true);
    // The gains and the clamp flag are kept in the actuator's state and leave no note, so the list
    // starts with the offset, -128 / 256 = -0.5.
    EXPECT_EQ(actuator.notes, (std::vector<std::string>{"offset -0.500000", "arc 5", "isrc 1",
                                                        "enable 1 300", "macro 2"}));
    actuator.notes.clear();
    // Taken as a write, 256 would make the gain 1.0; the gain staying at 2.5 shows that the last
    // argument decides.
    capture->PropertyAccess(0x0553, 256, false);
    EXPECT_FLOAT_EQ(actuator.MoveGainGet(), 2.5f) << "a read sets nothing";
    Fit(eFit::None);
    // With no actuator even a write is answered with 0, and there is no device to touch.
    EXPECT_EQ(capture->PropertyAccess(0x0553, 256, true), 0u);
}

}  // namespace
