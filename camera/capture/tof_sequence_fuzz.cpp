// What the host's time-of-flight frame, offset-frame, preload, sequence, built-in and compliance
// commands hand the capture filter's sequencer, in any order and with frame starts and frame ends
// between them: whatever the banks, modulation tables, ids and counts, every pool entry stays in
// exactly one place (its free list, the new frames, the replacements or a sequence), and the entry
// to play next is one of the playing sequence's.

#include <array>
#include <cstdint>
#include <cstring>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CImageSensor/tof_records.h"
#include "camera/capture/tof_sequence.h"
#include "kfx/testing/FuzzBytes.h"

namespace {

// A sensor that takes every bank and setting, and streams when told.
class CTofAccepting final : public CTOFSensor {
public:
    CTofAccepting() : CTOFSensor("TofFuzz", nullptr, nullptr, 0x10, nullptr, true) {}
    void StreamSet(bool on) { m_streaming = on; }
    // Reporting a change on each call makes the sequencer treat each bank write through this
    // overload as new, so repeated identical configurations still take its path for a changed
    // bank.
    int TofBankConfigSet(const sCIspTofBankCommandParams*, bool* changed,
                         const sCIspTofBankConfig*) override {
        *changed = true;
        return 0;
    }
    int TofBankConfigSet(const sCIspTofBankCommandParams*, bool* changed,
                         const sCIspTofBankConfigES1*) override {
        *changed = true;
        return 0;
    }
    int TofBankConfigCopy(uint8_t, uint8_t) override { return 0; }
    int TofGlobalConfigSet(const sCIspTofGlobalConfig*, bool* changed, uint32_t) override {
        *changed = false;
        return 0;
    }
    int TofGlobalConfigSet(const sCIspTofGlobalConfigES1*, bool*, uint32_t) override { return 0; }
    int TofTbcSeqSet(const sCIspTofTransmitterBankContext*) override { return 0; }
    int TofForceI2CCutoff() override { return 0; }
    int TofI2CCutoffDetectionVerify() override { return 0; }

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

// Walks the next links and counts the entries of one kind, since a list may mix frames and offset
// frames. A null list counts 0. A list that looped back on itself would keep the walk from ending.
size_t Count(const sCIspTofFrameSeqHeader* list, uint32_t kind) {
    size_t n = 0;
    for (; list != nullptr; list = list->next) {
        n += list->kind == kind ? 1 : 0;
    }
    return n;
}

// Adds up, for each kind, the entries linked in newFrames, runtimeUpdateFrames and the active
// sequences, then adds the free ones. The sum must equal the pool's size: an entry lost from the
// lists makes it too small, one linked twice makes it too large. With 2 new frames, 1 replacement
// and 3 in a sequence, FreeFrameCount must give kFrames - 6.
void Check(const CTofSequencer& seq) {
    for (const uint32_t kind :
         {sCIspTofFrameSeqHeader::kFrame, sCIspTofFrameSeqHeader::kOffsetFrame}) {
        size_t placed = Count(seq.newFrames, kind) + Count(seq.runtimeUpdateFrames, kind);
        // Sequences at or past activeSequenceCount are not walked, so an entry still linked only
        // there shows up as lost.
        for (uint32_t s = 0; s < seq.activeSequenceCount; s++) {
            placed += Count(seq.activeSequences[s].entries, kind);
        }
        const bool frames = kind == sCIspTofFrameSeqHeader::kFrame;
        const size_t free = frames ? seq.FreeFrameCount() : seq.FreeOffsetFrameCount();
        if (placed + free != (frames ? CTofSequencer::kFrames : CTofSequencer::kOffsetFrames)) {
            // A trap ends the process in each build type, so the fuzzer keeps the input that led
            // here.
            __builtin_trap();
        }
    }
    // A null nextFrame is accepted, as there is then nothing to play. Otherwise the entry is
    // looked for by address, whatever its kind, so one that went back to a free list while still
    // due to play is caught.
    if (seq.nextFrame != nullptr) {
        bool found = false;
        for (uint32_t s = 0; s < seq.activeSequenceCount && !found; s++) {
            for (const auto* e = seq.activeSequences[s].entries; e != nullptr; e = e->next) {
                found |= e == seq.nextFrame;
            }
        }
        if (!found) {
            __builtin_trap();
        }
    }
}

}  // namespace

// Plays one input as a series of commands on a new sequencer. Each pass of the loop takes an op
// byte: its remainder by 11 picks the command and its top bit serves some commands as a flag.
// Check runs after each command, so a trap points at the command that broke the rule and not at a
// later one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kfx::testing::Bytes in{data, size};
    static CTofAccepting sensor;
    // The static sensor outlives the run, so its streaming state is put back first; otherwise the
    // same input could act differently after another one.
    sensor.StreamSet(false);
    CTofSequencer seq;
    // The first byte picks the layout and, by bit 4, the capture family's rules.
    const uint8_t setup = in.Take<uint8_t>();
    // The two choices are independent: 0x10 gives false with kEarly, 0x01 gives true with
    // kCurrent.
    seq.TofFrameSeqInit(&sensor, setup % 4 != 0, nullptr, nullptr, nullptr,
                        (setup & 0x10) != 0 ? TofFamily::kEarly : TofFamily::kCurrent);
    std::array<uint8_t, tof_meta::kHeaderBytes + tof_meta::kBlockBytes> metadata{};
    while (!in.Empty()) {
        const uint8_t op = in.Take<uint8_t>();
        switch (op % 11) {
        case 9: {  // a modulation clock
            uint32_t words[9];
            for (uint32_t& w : words) {
                w = in.Take<uint16_t>();
            }
            // The count is 7, 8 or 9, and the setter takes one exact size, so its refusal is
            // exercised too. Nine words are filled whatever the count, which covers the largest.
            seq.TofCurrAgileFreqArraySet(0, words, 7 + in.Take<uint8_t>() % 3);
            break;
        }
        case 10:  // a frame rate
            // The rate is in 1/256 frames a second, so 7680 is 30 fps, and 0 can come up as well.
            // The mode is kept to 0, 1 or 2, the values that UpdateFrameSyncParams tells apart.
            seq.tofFrameRate = in.Take<uint16_t>();
            seq.internalFSyncMode = in.Take<uint8_t>() % 3;
            seq.UpdateFrameSyncParams();
            break;
        case 0:
        case 1: {  // a frame or a preload
            const sCIspTofBankCommandParams params = in.Take<sCIspTofBankCommandParams>();
            sCIspTofFrameConfig config{};
            config.global.pri = in.Take<sCIspTofPriModulation>();
            config.global.dithering.countLess1 = in.Take<uint8_t>();
            // The remaining fields are written by byte offset into the zeroed configuration;
            // memcpy puts no alignment demand on those offsets.
            auto* bytes = reinterpret_cast<uint8_t*>(&config);
            bytes[sCIspTofFrameConfig::kGlobal + sCIspTofGlobalOffsets::kSubFrames] =
                in.Take<uint8_t>();
            const uint32_t total = in.Take<uint32_t>();
            std::memcpy(bytes + sCIspTofFrameConfig::kTotalPulses, &total, 4);
            const uint32_t exposure = in.Take<uint32_t>();
            std::memcpy(bytes + sCIspTofFrameConfig::kExposurePulses, &exposure, 4);
            // One byte keeps the ids to 256 values, so duplicates turn up often. It is taken for a
            // preload as well, which has no id, so both commands read the same layout from the
            // input.
            const uint32_t id = in.Take<uint8_t>();
            if (op % 11 == 0) {
                seq.TofFrameSeqAddFrame(&params, &config, id, (op & 0x80) != 0);
            } else {
                seq.TofPreloadFrame(&params, &config, (op & 0x80) != 0);
            }
            break;
        }
        case 2: {  // an offset frame
            const sCIspTofBankCommandParams params = in.Take<sCIspTofBankCommandParams>();
            const sCIspTofBankXyShiftParams shift = in.Take<sCIspTofBankXyShiftParams>();
            const uint16_t pair = in.Take<uint16_t>();
            sCIspTofGlobalConfig global{};
            global.pri = in.Take<sCIspTofPriModulation>();
            const uint32_t id = in.Take<uint8_t>();
            seq.TofFrameSeqAddOffsetFrame(&params, &shift, reinterpret_cast<const uint8_t*>(&pair),
                                          &global, id, in.Take<uint32_t>());
            break;
        }
        case 3: {  // a sequence description
            const sCIspTofFrameSequences description = in.Take<sCIspTofFrameSequences>();
            seq.TofFrameSeqCreateSequence(&description);
            break;
        }
        case 4: {  // a built-in sequence
            static constexpr uint32_t kModes[] = {101, 102, 103, 201, 202, 203,       204,
                                                  301, 302, 303, 304, 0,   0xFFFFFFFF};
            // A raw 32-bit mode would seldom hit a listed number, so a byte indexes the table: 14
            // % 13 = 1 gives 102.
            const uint32_t mode = kModes[in.Take<uint8_t>() % std::size(kModes)];
            const uint32_t p1 = in.Take<uint8_t>() % 6;
            seq.TofConfigureBuiltinSequence(mode, p1, in.Take<uint32_t>(), in.Take<uint32_t>(),
                                            in.Take<uint8_t>());
            break;
        }
        case 5:
            seq.TofStartComplianceMode(in.Take<uint8_t>(), (op & 0x80) != 0);
            break;
        case 6:
            // The state set here lasts into later commands, because the overridden StreamingStart
            // and StreamingStop leave m_streaming alone.
            sensor.StreamSet((op & 0x80) != 0);
            seq.TofFrameSeqConfigureHW();
            break;
        case 7:
            // Up to 15 frames, each a start followed by its end; 0 plays none.
            for (int frame = in.Take<uint8_t>() % 16; frame > 0; --frame) {
                seq.applyNextFrameConfig(false);
                // The frame's header in step with the sequence, or a number the input gives;
                // now and then no metadata at all.
                const uint8_t how = in.Take<uint8_t>();
                // Frame ids are wider than the header's number, so the matching case keeps their
                // low 16 bits. Without a lastFrame the number comes from the input even when bit 0
                // is set.
                const uint16_t number = (how & 1) != 0 && seq.lastFrame != nullptr
                                            ? static_cast<uint16_t>(seq.lastFrame->frameId)
                                            : in.Take<uint16_t>();
                metadata.fill(0);
                // The number goes in low byte first: 0x0102 is stored as 02, 01.
                metadata[tof_meta::kFrameNumber] = static_cast<uint8_t>(number);
                metadata[tof_meta::kFrameNumber + 1] = static_cast<uint8_t>(number >> 8);
                metadata[tof_meta::kTemperature] = in.Take<uint8_t>();
                // With bit 1 set the length is 0 but the header size passed along stays the same,
                // so the callee has to test the length before it reads.
                const size_t length = (how & 2) != 0 ? 0 : metadata.size();
                seq.TofFrameSeqOnFrameDone({metadata.data(), length}, tof_meta::kHeaderBytes);
            }
            break;
        default:
            // Remainder 8 is the only one that lands here: 0x08 resets, 0x81 (129) cleans up.
            if ((op & 0x80) != 0) {
                seq.TofFrameSeqCleanup();
            } else {
                seq.TofFrameSeqReset();
            }
            break;
        }
        Check(seq);
    }
    return 0;
}
