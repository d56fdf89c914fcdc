// The speaker amplifier node: start, supply lines, bring-up, amplifier states and clip
// uploads, over the amplifier model, with its timers fired by the test.

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "sensorhub/audio/drivers/CS35L27AmpNode.h"
#include "sensorhub/audio/drivers/CS35L27Platform.h"
#include "sensorhub/audio/drivers/data/SyntheticAmpFirmware.h"
#include "sensorhub/audio/framework/AudioController.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"
#include "sim/devices/sensorhub/audio_chips.h"

namespace {

// Runs the speaker amplifier node against a simulated chip and checks what it leaves in the chip's
// registers and in its own properties. Register accesses go through a port that turns them into
// bus bytes for the model, while timers and supply line requests are only recorded. Nothing moves
// on by itself: a test calls ready, or starts a whole controller, and then Run completes the
// recorded requests and fires the timers until both are used up. The request records are globals
// shared by the tests, so each test builds its own Rig, which clears the list of lines.
class ModelPort final : public CS35L27Port {
public:
    explicit ModelPort(sim::sensorhub::Cs35l27& chip) : chip_(chip) {}
    SNXStatus readRegisters(uint32_t address, uint8_t* bytes, uint32_t count) override {
        Address(address);
        // A second START, now in the read direction, follows the address bytes. The address has to
        // be sent as a write first, because that is how the model learns which register to return.
        chip_.Start(true);
        for (uint32_t i = 0; i < count; i++)
            bytes[i] = chip_.ReadByte();
        return kSNXSuccess;
    }
    SNXStatus writeRegisters(uint32_t address, const uint8_t* bytes, uint32_t count) override {
        Address(address);
        for (uint32_t i = 0; i < count; i++)
            chip_.WriteByte(bytes[i]);
        return kSNXSuccess;
    }
    void sleepMicroseconds(uint32_t) override {}

private:
    // Sends the address most significant byte first: 0x00E08310 goes out as 00, E0, 83, 10. The
    // transfer stays open, so the caller can go on with data bytes or restart it for reading.
    void Address(uint32_t address) {
        chip_.Start(false);
        for (int shift = 24; shift >= 0; shift -= 8)
            chip_.WriteByte(static_cast<uint8_t>(address >> shift));
    }
    sim::sensorhub::Cs35l27& chip_;
};

// Timers fire in the order they were armed, whatever their delays, so the tests need no real time.
// Since cancel leaves the queue alone, a cancelled timer still reaches the node.
class ManualTimers final : public AmpTimers {
public:
    std::deque<std::pair<Timer, uint64_t>> armed;
    void arm(Timer t, uint64_t us) override { armed.push_back({t, us}); }
    void cancel(Timer) override {}
};

struct LineRequest {
    uint32_t line, value;
};
// RecordLine is passed as a plain function and cannot capture a Rig, so its records live at file
// scope. One completion is held at a time: a second request made before Run has delivered the
// first would replace it.
std::vector<LineRequest> gLines;
VGLBmuCompletion gCompletion = nullptr;
void* gArgument = nullptr;
SNXStatus RecordLine(uint32_t line, uint32_t value, VGLBmuCompletion done, void* argument) {
    gLines.push_back({line, value});
    gCompletion = done;
    gArgument = argument;
    return kSNXSuccess;
}

constexpr AmpTransition kArcMap[] = {{1, 1}, {3, 3}, {105, 1}, {107, 0}};
const CS35L27Amp::Firmware kArcFirmware{kSyntheticImonCalibration, 1, kSyntheticArcFirmware, 1};

// Members are built in the order written, and later ones take references or pointers to earlier
// ones: the port needs the chip, the manager its table and memory, and the node nearly all of
// them. Keep the node last, so that it is also destroyed first.
struct Rig {
    sim::sensorhub::Cs35l27 chip;
    ModelPort port{chip};
    ManualTimers timers;
    alignas(8) uint8_t area[2048]{};
    AssetMemoryManager memory;
    ResourceListenerPool listeners;
    TovraVGLAudioFixedPropertyTable<12> managerTable{&listeners};
    TovraVGLAudioResourceManager manager{managerTable, memory, nullptr};
    TovraVGLAudioFixedPropertyTable<48> table;
    CS35L27AmpNode arc{
        platform::FourCC("arc "),
        table,
        &port,
        kArcFirmware,
        AmpBoardDevice{&kArcAmpConfig, &kArcClassGConfig, &kArcVpbrConfig, kArcMap, 4, 0},
        &manager,
        timers,
        RecordLine};
    Rig() {
        memory.init(area, sizeof area);
        gLines.clear();
    }
    // Fires armed timers (and completes line requests) until nothing is left.
    void Run(int failLines = 0) {
        // The bound ends a sequence that keeps rearming itself. Reaching it raises no failure
        // here, so the checks after Run have to notice an unfinished bring-up.
        for (int guard = 0; guard < 200; guard++) {
            if (gCompletion) {
                auto done = gCompletion;
                // Cleared before the call, because the completion may request the next line at
                // once and set gCompletion again; clearing it afterwards would lose that request.
                gCompletion = nullptr;
                // The first failLines completions report an I/O error and later ones succeed. With
                // 6, the seventh completion is the first good one.
                done(gArgument, failLines-- > 0 ? kSNXErrorIO : kSNXSuccess);
                continue;
            }
            if (timers.armed.empty())
                return;
            const auto t = timers.armed.front().first;
            timers.armed.pop_front();
            arc.timerFired(t);
        }
    }
    // The status is dropped, so a property that cannot be read shows up as 0 unless the node wrote
    // something.
    uint32_t Get(uint32_t id) {
        uint32_t v = 0;
        uint32_t size = 4;
        arc.getProperty(id, &v, &size);
        return v;
    }
};

std::vector<uint8_t> Upload(uint16_t id, uint16_t bytes) {
    std::vector<uint8_t> blob(sizeof(TovraVGLAudioPCMResourceV2) + bytes, 0x11);
    const TovraVGLAudioPCMResourceV2 h{
        {platform::FourCC("PCMd"), 2, id}, 16000, 16, 0, 0, 0, bytes};
    std::memcpy(blob.data(), &h, sizeof h);
    // The checksum is the XOR of the whole blob, header included, so it must be taken after the
    // header is copied in. With 64 payload bytes of 0x11 the payload cancels out, and the header
    // bytes alone decide the result.
    uint32_t x = 0;
    for (uint8_t c : blob)
        x ^= c;
    std::vector<uint8_t> record(sizeof(UploadRecord));
    const UploadRecord r{x, 0, blob.size()};
    std::memcpy(record.data(), &r, sizeof r);
    record.insert(record.end(), blob.begin(), blob.end());
    return record;
}

TEST(AmpNode, ArcSequencesItsLinesBringsUpAndLoadsAnUploadedClip) {
    Rig r;
    EXPECT_EQ(r.Get(AmpProperties::kPowerUpProgress), platform::FourCC("Rst "));
    EXPECT_EQ(r.Get(AudioNodeProperties::kState), AudioNodeStates::kInit);
    ASSERT_EQ(r.arc.ready(nullptr), kSNXSuccess);
    r.Run();
    ASSERT_EQ(gLines.size(), 3u);
    EXPECT_EQ(gLines[0].line, 0u);
    EXPECT_EQ(gLines[1].line, 1u);
    EXPECT_EQ(gLines[2].value, 0x101u);
    EXPECT_EQ(r.Get(AmpProperties::kPowerUpProgress), platform::FourCC("Done"));
    ASSERT_TRUE(r.arc.isReady());
    EXPECT_EQ(r.chip.Register(cs35l27::kBrownOutConfig1), 0x070809u);
    EXPECT_EQ(r.chip.Register(cs35l27::kBrownOutConfig2), 0x0F701A74u);

    const auto upload = Upload(0, 64);
    ASSERT_EQ(r.manager.setProperty(ResourceManagerProperties::kUpload, upload.data(),
                                    static_cast<uint32_t>(upload.size())),
              kSNXSuccess);
    // The manager holds the clip by now; this call tells the node about it directly, and the Run
    // that follows drives the load.
    r.arc.propertyChangeNotification(platform::FourCC("pcmM"), 201, upload.data(),
                                     static_cast<uint32_t>(upload.size()));
    r.Run();
    EXPECT_EQ(r.Get(AmpProperties::kPlaybackLoadState), 7u);
    // The clip follows the 196-word program: 196 * 4 = 784 = 0x310 bytes past 0xE08000. The word
    // there is four fill bytes of 0x11.
    EXPECT_EQ(r.chip.Register(cs35l27::kMpbSampleLocation), 0xE08310u);
    EXPECT_EQ(r.chip.Register(0xE08310), 0x11111111u);
    EXPECT_EQ(r.Get(AmpProperties::kPlaybackBytes), 64u);
}

TEST(AmpNode, SupplyLinesGiveUpAfterSevenFailures) {
    // The limit is tested from both sides: after six failures the next completion still brings the
    // node up, while a seventh ends in the error state.
    for (const auto& [failures, progress] :
         {std::pair{6, platform::FourCC("Done")}, std::pair{7, platform::FourCC("Err ")}}) {
        Rig r;
        ASSERT_EQ(r.arc.ready(nullptr), kSNXSuccess);
        r.Run(failures);
        EXPECT_EQ(r.Get(AmpProperties::kPowerUpProgress), progress) << failures;
        EXPECT_EQ(r.arc.isReady(), failures == 6);
    }
}

TEST(AmpNode, TheHighestRequestSwitchesTheDevice) {
    Rig r;
    EXPECT_EQ(r.arc.setAmpState(3, 0), kSNXErrorNotReady);
    ASSERT_EQ(r.arc.ready(nullptr), kSNXSuccess);
    r.Run();
    ASSERT_EQ(r.arc.setAmpState(3, 0), kSNXSuccess);
    ASSERT_EQ(r.arc.setAmpState(1, 1), kSNXSuccess);
    // The second argument tells the requests apart. With 3 from 0 and 1 from 1 the higher wins;
    // once 0 drops to state 0, the 1 still standing takes over and the global enable bit clears.
    EXPECT_EQ(r.arc.currentAmpState(), 3u);
    EXPECT_EQ(r.chip.Register(cs35l27::kGlobalEnable) & 1, 1u);
    ASSERT_EQ(r.arc.setAmpState(0, 0), kSNXSuccess);
    EXPECT_EQ(r.arc.currentAmpState(), 1u);
    EXPECT_EQ(r.chip.Register(cs35l27::kGlobalEnable) & 1, 0u);

    uint8_t stats[29];
    // The size goes in as the buffer's capacity and comes back as the length filled in: 28 is
    // refused, 29 is accepted, and 28 is reported.
    uint32_t size = 28;
    EXPECT_EQ(r.arc.getProperty(AmpProperties::kIOStatistics, stats, &size), kSNXErrorBadArgument);
    size = 29;
    ASSERT_EQ(r.arc.getProperty(AmpProperties::kIOStatistics, stats, &size), kSNXSuccess);
    EXPECT_EQ(size, 28u);
    std::vector<uint8_t> dump(900);
    size = static_cast<uint32_t>(dump.size());
    ASSERT_EQ(r.arc.getProperty(AmpProperties::kRegisterDump, dump.data(), &size), kSNXSuccess);
    EXPECT_EQ(size, 879u);
    // The device id sits at offset 15, which is not a multiple of 4, so it is read through
    // SNX_read and not through a cast pointer.
    EXPECT_EQ(SNX_read<uint32_t>(dump.data(), 7 + 8), cs35l27::kExpectedDeviceId);
}

// The board's bus devices as the board target hands them out: the arc amplifier's number 7 is
// wired or not.
class RecordingBusDevice final : public AudioBusDevice {
public:
    uint32_t transfers = 0;
    SNXStatus readRegisters(uint32_t, void* buffer, uint32_t count) override {
        std::memset(buffer, 0, count);
        transfers++;
        return kSNXSuccess;
    }
    SNXStatus writeRegisters(uint32_t, const void*, uint32_t) override {
        transfers++;
        return kSNXSuccess;
    }
};
RecordingBusDevice gBusDevice;
AudioBusDevice* WiredBoard(uint32_t number) {
    return number == 7 ? &gBusDevice : nullptr;
}
AudioBusDevice* BareBoard(uint32_t) {
    return nullptr;
}

struct LoneNode final : AudioNodeProvider {
    FixedAudioNodeList<1> all, managers;
    AudioNodeList* nodes() override { return &all; }
    AudioNodeList* clientManagers() override { return &managers; }
};

// A second node is built on a real bus device port, because the Rig's own node talks to the model.
// A lookup that finds nothing and a null lookup must both make start fail.
TEST(AmpNode, StartAttachesTheBoardsBusDeviceOrFails) {
    const struct {
        AudioBusDeviceLookup board;
        SNXStatus started;
    } cases[] = {
        {WiredBoard, kSNXSuccess}, {BareBoard, kSNXErrorAbsent}, {nullptr, kSNXErrorAbsent}};
    for (const auto& c : cases) {
        Rig r;
        CS35L27BusDevicePort port(7, c.board);
        TovraVGLAudioFixedPropertyTable<48> table;
        CS35L27AmpNode arc{
            platform::FourCC("arc "),
            table,
            &port,
            kArcFirmware,
            AmpBoardDevice{&kArcAmpConfig, &kArcClassGConfig, &kArcVpbrConfig, kArcMap, 4, 0},
            &r.manager,
            r.timers,
            RecordLine};
        LoneNode graph;
        graph.all.AddNode(&arc);
        ASSERT_EQ(arc.init(&graph, &gMainRunLoop), kSNXSuccess);
        // The device is shared by all cases, so its count restarts here. The single transfer
        // expected at the end is the read after start, which also shows that start itself causes
        // none.
        gBusDevice.transfers = 0;
        // Nothing reaches the bus before the node has started.
        uint8_t word[4];
        EXPECT_EQ(port.readRegisters(0, word, 4), kSNXErrorAbsent);
        EXPECT_EQ(arc.start(), c.started);
        EXPECT_EQ(port.readRegisters(0, word, 4), c.started);
        EXPECT_EQ(gBusDevice.transfers, c.started == kSNXSuccess ? 1u : 0u);
    }
}

// The host's settings of the amplifier arrive through the audio service's device access.
class AmpGraph final : public AudioPlatform {
public:
    explicit AmpGraph(CS35L27AmpNode& amp) : mAmp(amp) {}
    SNXStatus init(AudioNodeList** nodes, AudioNodeList** managers) override {
        all.AddNode(&mAmp);
        *nodes = &all;
        *managers = &none;
        return kSNXSuccess;
    }
    RunLoop* workLoop() override { return &gMainRunLoop; }

private:
    CS35L27AmpNode& mAmp;
    FixedAudioNodeList<2> all, none;
};

TEST(AmpNode, TheHostsSettingsReachTheAmplifier) {
    Rig r;
    AmpGraph graph{r.arc};
    TovraVGLAudioController controller{graph};
    ASSERT_EQ(controller.init(&gMainRunLoop), kSNXSuccess);
    ASSERT_EQ(controller.start(&gMainRunLoop), kSNXSuccess);
    // No test code calls ready on the node here; the controller's start sequence has to get it
    // there before Run can finish the bring-up.
    controller.systemReady(&gMainRunLoop);
    r.Run();
    ASSERT_TRUE(r.arc.isReady());
    const struct {
        uint32_t property, value, address, mask;
    } kCases[] = {
        {AmpProperties::kPlayCount, 5, cs35l27::kMpbCount, 0x3FF},  // the count less one
        {AmpProperties::kBoostCurrentLimit, 0x2A, cs35l27::kBoostCurrentLimit, 0x3F},
        {AmpProperties::kMdsyncDrive, 4, cs35l27::kMdsyncPadControl, 6},
    };
    for (const auto& c : kCases) {
        SubPacket h{};
        h.type = kAudioCommandDeviceSetProperty;
        // Four words follow the header: the node, the property, the value's size in bytes and the
        // value. totalLength counts the header as well as these 16 bytes.
        const uint32_t payload[] = {platform::FourCC("arc "), c.property, 4, c.value};
        h.totalLength = sizeof h + sizeof payload;
        uint8_t in[sizeof h + sizeof payload];
        std::memcpy(in, &h, sizeof h);
        std::memcpy(in + sizeof h, payload, sizeof payload);
        uint8_t reply[16];
        uint32_t replySize = sizeof reply;
        const SNXStatus status =
            controller.processCommand(kAudioHostCommand, in, sizeof in, reply, &replySize);
        // Only a bad argument status counts as a failure at this point; the register check below
        // proves that the setting arrived.
        EXPECT_NE(status, kSNXErrorBadArgument) << c.property;
        const uint32_t expected = c.property == AmpProperties::kPlayCount ? c.value - 1 : c.value;
        EXPECT_EQ(r.chip.Register(c.address) & c.mask, expected) << c.property;
    }
}

}  // namespace
