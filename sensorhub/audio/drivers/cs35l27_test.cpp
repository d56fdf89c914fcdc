// The amplifier's bring-up against the amplifier model, byte for byte on its bus protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/arithmetic.h"
#include "sensorhub/audio/drivers/CS35L27Amp.h"
#include "sensorhub/audio/drivers/CS35L27Platform.h"
#include "sensorhub/audio/drivers/data/SyntheticAmpFirmware.h"
#include "sensorhub/audio/framework/AudioResourceManager.h"
#include "sim/devices/sensorhub/audio_chips.h"

namespace {

// The bus device in front of the model: a START with the 4-byte address, then the values.
class ModelPort final : public CS35L27Port {
public:
    explicit ModelPort(sim::sensorhub::Cs35l27& chip) : chip_(chip) {}
    SNXStatus readRegisters(uint32_t address, uint8_t* bytes, uint32_t count) override {
        if (!SendAddress(address))
            return kSNXErrorIO;
        if (!chip_.Start(true))
            return kSNXErrorIO;
        for (uint32_t i = 0; i < count; i++)
            bytes[i] = chip_.ReadByte();
        chip_.Stop();
        return kSNXSuccess;
    }
    SNXStatus writeRegisters(uint32_t address, const uint8_t* bytes, uint32_t count) override {
        if (!SendAddress(address))
            return kSNXErrorIO;
        for (uint32_t i = 0; i < count; i++)
            chip_.WriteByte(bytes[i]);
        chip_.Stop();
        return kSNXSuccess;
    }
    void sleepMicroseconds(uint32_t us) override { slept += us; }
    uint64_t slept = 0;

private:
    bool SendAddress(uint32_t address) {
        if (!chip_.Start(false))
            return false;
        for (int shift = 24; shift >= 0; shift -= 8)
            chip_.WriteByte(static_cast<uint8_t>(address >> shift));
        return true;
    }
    sim::sensorhub::Cs35l27& chip_;
};

const CS35L27Amp::Firmware kArcFirmware{kSyntheticImonCalibration, 1, kSyntheticArcFirmware, 1};

struct Arc {
    sim::sensorhub::Cs35l27 chip;
    ModelPort port{chip};
    CS35L27Amp amp{platform::FourCC("arc "), &port, kArcFirmware};
    explicit Arc(uint32_t revision = 0xB0, uint32_t otp = 3) : chip(revision, otp) {
        amp.setConfigurations(&kArcAmpConfig, &kArcClassGConfig, &kArcVpbrConfig);
    }
};

TEST(CS35L27, ArcBringsUpWithItsBrownOutAndClassGSettings) {
    Arc a;
    ASSERT_EQ(a.amp.enableHardware(), kSNXSuccess);
    EXPECT_EQ(a.chip.Register(cs35l27::kBrownOutConfig1), 0x070809u);
    EXPECT_EQ(a.chip.Register(cs35l27::kBrownOutConfig2), 0x0F701A74u);
    EXPECT_EQ(a.chip.Register(cs35l27::kClassGConfig), 0xA907u);
    EXPECT_EQ(a.chip.Register(cs35l27::kClassGHeadroomConfig), 0x11070F0Au);
    EXPECT_EQ(a.chip.Register(cs35l27::kGlobalSampleRate), 3u);
    // The PDM control field of configuration byte 16 lands in bit 20.
    EXPECT_EQ(a.chip.Register(cs35l27::kAmpPdmControl) & 0x110000u, 0x100000u);
    // PLL: 0xE45 under 0xFE7, then closed loop (bit 11 clear).
    EXPECT_EQ(a.chip.Register(cs35l27::kRefclkPllConfig), 0xE45u & ~0x800u);
    // Two widths of 16 bits (code 2) for Rx, six for Tx.
    EXPECT_EQ(a.chip.Register(cs35l27::kAspRxWidth), 0x22u);
    EXPECT_EQ(a.chip.Register(cs35l27::kAspTxWidth), 0x222222u);
    EXPECT_EQ(a.chip.Register(cs35l27::kPcmRxSelect), 8u);
    // Rx channel 0 and Tx channels 0 and 1 enabled, Tx 1 at slot 0x10.
    EXPECT_EQ(a.chip.Register(cs35l27::kAspChannelEnables), 0x10003u);
    EXPECT_EQ(a.chip.Register(cs35l27::kTxChannelLocation), 0x100000u);
    EXPECT_EQ(a.chip.Register(cs35l27::kTxChannelSelect + 4), 0x19u);
    // The calibration program, then the node's own: its revision is read back.
    EXPECT_EQ(a.amp.currentFirmware(), kSyntheticPacRevision);
    EXPECT_EQ(a.amp.pacProgramBytes(), 196u * 4);
    // The defaults with class G on and multi-device sync off ('arc ' has no sync enables).
    EXPECT_EQ(a.chip.Register(cs35l27::kBlockEnables), (0x5300090Du | 0x400) & ~0x10000000u);
    EXPECT_EQ(a.chip.strayWrites(), 0u);
    EXPECT_TRUE(a.chip.WritesTo(cs35l27::kA0Eco12Workaround).empty());
}

TEST(CS35L27, AnotherDeviceIdStopsAtThePing) {
    Arc a;
    a.chip.setDeviceId(0x35A271);
    EXPECT_EQ(a.amp.enableHardware(), kSNXErrorAbsent);
    EXPECT_EQ(a.chip.transfers(), 2u);  // the one read of the id: its address, then its value
}

TEST(CS35L27, RevisionA0TakesTheWorkaroundsAndNoFirmware) {
    Arc a(0xA0, 2);
    ASSERT_EQ(a.amp.enableHardware(), kSNXSuccess);
    EXPECT_EQ(a.chip.WritesTo(cs35l27::kTestMode), (std::vector<uint32_t>{0x55, 0xAA, 0xCC, 0x33}));
    EXPECT_EQ(a.chip.Register(cs35l27::kA0Eco12Workaround), 0x34000u);
    EXPECT_TRUE(a.chip.WritesTo(cs35l27::kA0Eco6Workaround).empty());  // OTP revision 2
    EXPECT_EQ(a.chip.Register(cs35l27::kPacProgram), 0u);
    EXPECT_EQ(a.amp.currentFirmware(), 0xFFFFFFFFu);
}

TEST(CS35L27, WritesAreVerifiedAndRetriedWithinTheirBudget) {
    Arc a;
    // Three read-backs lose a bit: three retries, then the write holds.
    a.chip.dropBitsOnReadBack(cs35l27::kNoiseGateConfig, 0x20000, 3);
    const uint32_t on = 0x20000;
    ASSERT_EQ(a.amp._write32Reg(cs35l27::kNoiseGateConfig, on, true), kSNXSuccess);
    EXPECT_EQ(a.amp.statistics().writeMismatches, 3u);
    EXPECT_EQ(a.amp.statistics().writeRetries, 3u);
    // Eleven: the budget of ten is spent.
    a.chip.dropBitsOnReadBack(cs35l27::kNoiseGateConfig, 0x20000, 11);
    EXPECT_EQ(a.amp._write32Reg(cs35l27::kNoiseGateConfig, on, true), kSNXErrorIO);
    EXPECT_EQ(a.amp.statistics().writeFailures, 1u);
    // Reads try eleven times before they give up.
    a.chip.refuseTransfers(11);
    uint32_t v = 0;
    EXPECT_EQ(a.amp._read32Reg(cs35l27::kDeviceId, &v), kSNXErrorIO);
    EXPECT_EQ(a.amp.statistics().readRetries, 11u);
    a.chip.refuseTransfers(10);
    EXPECT_EQ(a.amp._read32Reg(cs35l27::kDeviceId, &v), kSNXSuccess);
    EXPECT_EQ(v, cs35l27::kExpectedDeviceId);
}

TEST(CS35L27, OversizedProgramAndBadWidthsAreRefused) {
    Arc a;
    static uint32_t big[1025];
    const CS35L27FirmwareSection tooBig[1] = {{"PAC_PRAM", cs35l27::kPacProgram, 1025, big}};
    const uint32_t before = a.chip.transfers();
    EXPECT_EQ(a.amp._loadPACFirmware(tooBig, 1), kSNXErrorBadArgument);
    EXPECT_EQ(a.chip.transfers(), before);
    uint32_t mask = 0, value = 0;
    EXPECT_EQ(CS35L27Helper::updateASPChannelWidthRegValue(false, 0, 18, mask, value),
              kSNXErrorBadArgument);
    EXPECT_EQ(CS35L27Helper::updateASPChannelWidthRegValue(false, 6, 16, mask, value),
              kSNXErrorBadArgument);
    EXPECT_EQ(CS35L27Helper::updateASPChannelEnableRegValue(true, 2, true, mask, value),
              kSNXErrorBadArgument);
    // The same block enables twice: one write.
    EXPECT_EQ(a.amp._applyPowerBlockEnables(0x1234), kSNXSuccess);
    EXPECT_EQ(a.amp._applyPowerBlockEnables(0x1234), kSNXSuccess);
    EXPECT_EQ(a.chip.WritesTo(cs35l27::kBlockEnables).size(), 1u);
}

TEST(CS35L27, RepeatedBringUpKeepsReceiveChannelZeroRouted) {
    Arc a;
    ASSERT_EQ(a.amp.enableHardware(), kSNXSuccess);
    ASSERT_EQ(a.amp.enableHardware(), kSNXSuccess);
    EXPECT_EQ(a.amp.speakerInputSource(), cs35l27::kSourceAspRx1);
    EXPECT_EQ(a.chip.Register(cs35l27::kAspChannelEnables) & 0x10000u, 0x10000u);
    EXPECT_EQ(a.chip.Register(cs35l27::kPcmRxSelect), 8u);
}

}  // namespace

namespace {

std::vector<uint8_t> ClipUpload(uint16_t id, uint16_t rate, uint16_t bytes, uint16_t post) {
    std::vector<uint8_t> blob(sizeof(TovraVGLAudioPCMResourceV2) + bytes);
    const TovraVGLAudioPCMResourceV2 h{
        {platform::FourCC("PCMd"), 2, id}, rate, 16, 1, 0, post, bytes};
    std::memcpy(blob.data(), &h, sizeof h);
    for (uint16_t i = 0; i < bytes; i++)
        blob[sizeof h + i] = static_cast<uint8_t>(0x40 + i);
    uint32_t x = 0;
    for (uint8_t c : blob)
        x ^= c;
    std::vector<uint8_t> record(sizeof(UploadRecord));
    const UploadRecord r{x, 0, blob.size()};
    std::memcpy(record.data(), &r, sizeof r);
    record.insert(record.end(), blob.begin(), blob.end());
    return record;
}

uint32_t NoMapping(uint32_t id) {
    return id;
}

struct Playback : Arc {
    alignas(8) uint8_t area[4096]{};
    AssetMemoryManager memory;
    ResourceListenerPool listeners;
    TovraVGLAudioFixedPropertyTable<12> table{&listeners};
    TovraVGLAudioResourceManager manager{table, memory, NoMapping};
    Playback() { memory.init(area, sizeof area); }
    // Fires the load timer until the load ends; the delays it asked for.
    std::vector<uint32_t> Load() {
        std::vector<uint32_t> delays;
        amp.startMemoryPlaybackLoad();
        for (bool done = false; !done && delays.size() < 100;) {
            uint32_t delay = 0;
            amp.loadMemoryPlaybackStep(manager, 0, &delay, &done);
            if (!done)
                delays.push_back(delay);
        }
        return delays;
    }
};

TEST(CS35L27Playback, AnUploadedClipLandsAfterTheProgramAndPlays) {
    Playback p;
    ASSERT_EQ(p.amp.enableHardware(), kSNXSuccess);
    const auto upload = ClipUpload(0, 16000, 400, 8);  // 100 whole words, 8 silent frames
    ASSERT_EQ(p.manager.setProperty(ResourceManagerProperties::kUpload, upload.data(),
                                    static_cast<uint32_t>(upload.size())),
              kSNXSuccess);
    const auto delays = p.Load();
    EXPECT_EQ(p.amp.loadState(), 7u);
    // 'arc ' has a program of 196 words: the clip starts at 0xE08310.
    EXPECT_EQ(p.chip.Register(cs35l27::kMpbSampleLocation), 0xE08310u);
    EXPECT_EQ(p.chip.Register(0xE08310), 0x43424140u);
    // Bytes 396 … 399 of the clip (0x40 + 396 % 256 onwards), then the silence.
    EXPECT_EQ(p.chip.Register(0xE08310 + 396), 0xCFCECDCCu);
    // The calibration program wrote there before; the silence overwrites it.
    for (uint32_t at = 400; at < 416; at += 4)
        EXPECT_EQ(p.chip.Register(0xE08310 + at), 0u) << at;
    EXPECT_EQ(p.chip.Register(cs35l27::kMpbSampleRate), 0x48u);
    // Width code 3 (16 bits), 200 + 8 samples.
    EXPECT_EQ(p.chip.Register(cs35l27::kMpbSampleData), 3u | (207u << 8));
    // Five bulk steps of 20 words, 100 µs apart while unfinished.
    EXPECT_EQ(std::count(delays.begin(), delays.end(), 100u), 4);
    EXPECT_TRUE(p.amp.memoryPlaybackEnabled());
    EXPECT_EQ(p.manager.getResourceForID(0)->lockCount(), 0);

    ASSERT_EQ(p.amp.setPlayCount(3), kSNXSuccess);
    EXPECT_EQ(p.chip.Register(cs35l27::kMpbCount) & 0x3FF, 2u);
    EXPECT_EQ(p.chip.WritesTo(cs35l27::kMpbTriggerControl2).size(), 1u);
}

TEST(CS35L27Playback, TriggerBeforeEnableAndOversizedClipsAreRefused) {
    Playback p;
    ASSERT_EQ(p.amp.enableHardware(), kSNXSuccess);
    EXPECT_EQ(p.amp.setPlayCount(0), kSNXErrorUnsupported);
    EXPECT_TRUE(p.chip.WritesTo(cs35l27::kMpbTriggerControl2).empty());

    // 4096 - 784 bytes are left after the program: a clip of 3400 bytes does not fit.
    const auto upload = ClipUpload(0, 44100, 3400, 0);
    ASSERT_EQ(p.manager.setProperty(ResourceManagerProperties::kUpload, upload.data(),
                                    static_cast<uint32_t>(upload.size())),
              kSNXSuccess);
    const size_t before = p.chip.WritesTo(0xE08310).size();
    p.Load();
    EXPECT_EQ(p.amp.loadState(), 2u);
    EXPECT_EQ(p.chip.WritesTo(0xE08310).size(), before);
    EXPECT_EQ(p.manager.getResourceForID(0)->lockCount(), 0);

    // Sent directly, a 44.1 kHz clip that fits takes rate code 0x0C.
    std::vector<uint8_t> direct = ClipUpload(0, 44100, 64, 0);
    direct.erase(direct.begin(), direct.begin() + sizeof(UploadRecord));
    ASSERT_EQ(p.amp.setMemoryPlaybackClip(direct.size(), direct.data()), kSNXSuccess);
    EXPECT_EQ(p.chip.Register(cs35l27::kMpbSampleRate), 0x0Cu);
    EXPECT_EQ(p.amp.loadState(), 7u);
    EXPECT_EQ(p.amp.clipBytes(), 64u);
}

}  // namespace
