// The sequencer's built-in sequences and compliance modes.

#include <array>
#include <cmath>
#include <cstring>

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/capture/data/tof_templates.h"
#include "camera/capture/tof_bytes.h"
#include "camera/capture/tof_sequence.h"
#include "kfx/core/log.h"

namespace {

uint8_t* Bytes(sCIspTofFrameConfig& c) {
    return tof_bytes::Bytes(&c);
}
void SetPulses(sCIspTofFrameConfig& c, uint32_t total, uint32_t exposure) {
    tof_bytes::SetLe32(Bytes(c) + sCIspTofFrameConfig::kTotalPulses, total);
    tof_bytes::SetLe32(Bytes(c) + sCIspTofFrameConfig::kExposurePulses, exposure);
}
void SetIntensity(sCIspTofFrameConfig& c, uint16_t intensity) {
    tof_bytes::SetLe16(c.global.laserIntensity, intensity);
}
sCIspTofBankCommandParams ParamsOf(uint8_t bank) {
    return {bank, bank, 0, 0, 0};
}
// Describes one run of consecutive frame ids, `first` to `last` inclusive, played once. The ids
// are cut to 16 bits, so callers must stay below 65536.
void SequenceSet(sCIspTofFrameSequences& d, uint32_t first, uint32_t last, uint8_t context) {
    d = {};
    d.count = 1;
    d.contextCount = context;
    tof_bytes::SetLe16(d.sequences[0].first, static_cast<uint16_t>(first));
    tof_bytes::SetLe16(d.sequences[0].last, static_cast<uint16_t>(last));
    tof_bytes::SetLe16(d.sequences[0].repeat, 1);
}

// Fills every entry of the four per-spot tables, or of table `only`.
void TablesFill(sCIspTofFrameConfig& c, uint16_t value, int only = -1) {
    // Each table takes 288 bytes, 144 entries of two bytes, and the four lie back to back: 1152
    // bytes, the same span that the 30x modes copy from a template below.
    for (size_t t = 0; t < 4; t++) {
        if (only >= 0 && static_cast<size_t>(only) != t) {
            continue;
        }
        for (size_t i = 0; i < 144; i++) {
            tof_bytes::SetLe16(Bytes(c) + sCIspTofFrameConfig::kTables + 288 * t + 2 * i, value);
        }
    }
}

}  // namespace

// Any one of the three signs is enough. The two callers below use the answer just to choose
// whether to warn.
bool CTofSequencer::FramesExist() const {
    return newFrames != nullptr || activeSequenceCount != 0 || preloadMask != 0;
}

// Puts a sequence into effect by one of three routes: the earlier family creates it at once, a
// powered and streaming sensor has it stored as pending, and otherwise it is configured directly.
// The pending route returns 0 before the sequence has been tried. Outside the earlier family
// m_sensor is used without a test, so callers must have one.
int CTofSequencer::DescriptionConfigure(const sCIspTofFrameSequences& description) {
    // Cleared on every route; a compliance caller has to set it again after this returns.
    pendingIsCompliance = false;
    if (Early()) {
        return TofFrameSeqCreateSequence(&description) == 0 ? 0 : 1;
    }
    if (m_sensor->ModulePowered() && m_sensor->IsStreamingGet()) {
        pendingSequences = description;
        configureNewSequenceState = 1;
        return 0;
    }
    return TofFrameSeqConfigureSequence(&description) == 0 ? 0 : 1;
}

// Works in three stages: fill builtinConfigs for the mode, add or preload the frames, then
// configure the sequence and the sync mode. A `p4` of 0 to 3 limits most modes to that bank and a
// larger value takes all four; modes 103 and 101 to 102 still fill every config. The result is 0,
// or 1 for an unknown mode, a bad template number or a step that failed.
int CTofSequencer::TofConfigureBuiltinSequence(uint32_t mode, uint32_t p1, uint32_t p2, uint32_t p3,
                                               uint32_t p4) {
    using tof_templates::eTemplate;
    const bool single = p4 <= 3;
    const uint8_t from = single ? static_cast<uint8_t>(p4) : 0;
    const uint8_t to = single ? static_cast<uint8_t>(p4) : 3;
    // Successive calls alternate between ids from 10000 and from 20000, so two 10x sequences in a
    // row do not share frame ids.
    const uint32_t base = builtinIdToggle ? 20000 : 10000;
    uint32_t first = 0;
    uint8_t context = 4;
    eTemplate scan = tof_templates::kA;
    switch (mode) {
    case 101:
    case 102:
        first = base;
        for (uint8_t b = 0; b < kBanks; b++) {
            tof_templates::BuiltinTemplate(static_cast<eTemplate>(b), builtinConfigs[b]);
        }
        break;
    case 103:
        // Four templates, one a bank.
        if (p1 > 3) {
            return 1;
        }
        first = base;
        context = 1;
        for (auto& c : builtinConfigs) {
            tof_templates::BuiltinTemplate(static_cast<eTemplate>(p1), c);
        }
        break;
    case 201:
    case 202:
    case 203:
    case 301:
    case 302:
    case 303: {
        static constexpr uint32_t kFirst[3] = {0, 0x2c00, 0xc400};
        // Modes 202 and 302 both give kind 1: ids from 0x2c00 and the template after kA.
        const uint32_t kind = mode % 100 - 1;
        first = kFirst[kind];
        scan = static_cast<eTemplate>(tof_templates::kA + kind);
        sCIspTofFrameConfig tmpl{};
        tof_templates::BuiltinTemplate(scan, tmpl);
        for (uint8_t b = 0; b < kBanks; b++) {
            sCIspTofFrameConfig& c = builtinConfigs[b];
            if (mode < 300) {
                c = tmpl;
            } else {
                // The 30x modes start from the bank's own configuration, the preloaded one if its
                // mask bit is set and else the current one, and take over just the template parts
                // copied below. The shift binds before the `&`, so this tests bit b.
                c = (preloadMask & 1u << b) != 0 ? preloadSlots[b].host : currentBankConfig[b];
                uint8_t* out = Bytes(c);
                const uint8_t* in = Bytes(tmpl);
                c.mode[0] = c.mode[1] = 0;
                std::memcpy(out + sCIspTofFrameConfig::kSpx, in + sCIspTofFrameConfig::kSpx, 288);
                // Words 2 to 5 come from the template; words 0 and 1 keep the bank's values.
                std::memcpy(&c.bank.registers.words[2], &tmpl.bank.registers.words[2],
                            4 * sizeof c.bank.registers.words[0]);
                std::memcpy(out + sCIspTofFrameConfig::kGlobal, in + sCIspTofFrameConfig::kGlobal,
                            65);
                c.global.subFrames = tmpl.global.subFrames;
                std::memcpy(out + sCIspTofFrameConfig::kTables, in + sCIspTofFrameConfig::kTables,
                            1152);
                std::memcpy(out + sCIspTofFrameConfig::kBankWord,
                            in + sCIspTofFrameConfig::kBankWord, 10);
            }
            // All ones in p1, p2 or p3 means "leave as it is". Other values are narrowed, p1 to 16
            // bits and the other two to 8. This comes after the template copies, which could
            // otherwise overwrite the caller's choice.
            if (p1 != 0xFFFFFFFF) {
                SetIntensity(c, static_cast<uint16_t>(p1));
            }
            if (p2 != 0xFFFFFFFF) {
                c.bank.registers.nativeBytes[0] = static_cast<uint8_t>(p2);
            }
            if (p3 != 0xFFFFFFFF) {
                c.bank.registers.nativeBytes[1] = static_cast<uint8_t>(p3);
            }
        }
        break;
    }
    case 204:
    case 304:
        first = 0xd000;
        for (uint8_t b = 0; b < kBanks; b++) {
            sCIspTofFrameConfig& c = builtinConfigs[b];
            if (mode == 304) {
                c = (preloadMask & 1u << b) != 0 ? preloadSlots[b].host : currentBankConfig[b];
                // Skips just the template set-up; the tables of the selected banks are still
                // rewritten in the loop after this one.
                continue;
            }
            tof_templates::BuiltinTemplate(tof_templates::kD, c);
            c.bank.spots.refSpx[0] = 0x40;
            c.bank.spots.refSpx[1] = 0x4a;
            // Without a sensor the answer counts as 0 and the last branch applies.
            const uint64_t v = m_sensor != nullptr ? m_sensor->SpecialFn(11, 0, 0, 0) : 0;
            if (v == 1 || v == 2) {
                c.bank.registers.lastBytes[0] = v == 1 ? 0x21 : 0x13;
                c.global.pri.entries[0][sCIspTofPriModulation::kInterval] = 52;
                // Interval and counts belong together: 52 x 761843 and 44 x 900360 both come to
                // about 39.6 million, so the two branches describe frames of nearly equal length.
                // Changing one without the other would alter the timing.
                SetPulses(c, 761843, 738757);
            } else {
                c.bank.registers.lastBytes[0] = 0xd1;
                c.global.pri.entries[0][sCIspTofPriModulation::kInterval] = 44;
                SetPulses(c, 900360, 873077);
            }
        }
        for (uint8_t b = from; b <= to; b++) {
            sCIspTofFrameConfig& c = builtinConfigs[b];
            // A single bank gets all four tables filled. With all banks, bank b fills table b
            // alone, after the others have been zeroed, and the table bytes run 1, 2, 1, 2 over
            // the banks.
            if (single) {
                c.bank.tableBytes[0] = c.bank.tableBytes[1] = 3;
                TablesFill(c, 0x0fff);
            } else {
                TablesFill(c, 0);
                TablesFill(c, 0x0fff, b);
                c.bank.tableBytes[0] = c.bank.tableBytes[1] = static_cast<uint8_t>(b % 2 + 1);
            }
        }
        break;
    default:
        return 1;
    }

    sCIspTofFrameSequences description{};
    uint32_t last = first;
    // Gathers the outcome of every add. A failure does not end the loops; it turns the final
    // result into 1.
    bool added = true;
    if (mode == 103) {
        for (uint8_t i = 0; i < 4; i++) {
            // All four frames name bank p1, though each has its own entry in builtinConfigs.
            const sCIspTofBankCommandParams params = ParamsOf(static_cast<uint8_t>(p1));
            added &= TofFrameSeqAddFrame(&params, &builtinConfigs[i], first + i, false) == 0;
        }
        last = first + 3;
    } else if (mode % 100 >= 1 && mode % 100 <= 3 && mode >= 200) {
        // Each bank is preloaded once with its full configuration; the many frames that follow
        // carry just a shift, a pair and the global part.
        for (uint8_t b = from; b <= to; b++) {
            const sCIspTofBankCommandParams params = ParamsOf(b);
            added &= TofPreloadFrame(&params, &builtinConfigs[b], false) == 0;
        }
        struct sStep {
            uint8_t dx, dy;
        };
        // Room for the longest scan: kind 1 has 5 x 9 = 45 steps, kind 2 has 10 x 18 = 180 and
        // kind 3 has 70.
        std::array<sStep, 256> steps{};
        size_t n = 0;
        const uint32_t kind = mode % 100;
        if (kind == 3) {
            // The shifts stay 0 here; this scan changes the pair instead, from 0 and 70 up to 69
            // and 139.
            n = 70;
        } else {
            const uint8_t across = kind == 1 ? 8 : 17;
            const uint8_t step = kind == 1 ? 2 : 1;
            const uint8_t rows = kind == 1 ? 5 : 10;
            for (uint8_t r = 0; r < rows; r++) {
                for (uint8_t i = 0; i < across; i++) {
                    steps[n++] = {step, 0};
                }
                // Negative moves are kept modulo 256. For kind 1 a row is eight moves of 2 and
                // then -16, stored as 240, with 2 in y. The last row returns -8 in y, stored as
                // 248, so the moves of a full pass add up to zero.
                const auto back = static_cast<uint8_t>(-(across * step));
                steps[n++] = r + 1 < rows ? sStep{back, step}
                                          : sStep{back, static_cast<uint8_t>(-((rows - 1) * step))};
            }
        }
        uint32_t id = first;
        for (size_t i = 0; i < n; i++) {
            // Every selected bank takes step i before any takes the next, and ids run on without
            // gaps. Mode 201 on four banks makes 180 frames, ids 0 to 179.
            for (uint8_t b = from; b <= to; b++) {
                const sCIspTofBankCommandParams params = ParamsOf(b);
                const sCIspTofBankXyShiftParams shift{steps[i].dx, steps[i].dy};
                uint8_t pair[2] = {builtinConfigs[b].bank.spots.refSpx[0],
                                   builtinConfigs[b].bank.spots.refSpx[1]};
                uint32_t flags = kShift;
                if (kind == 3) {
                    pair[0] = static_cast<uint8_t>(i);
                    pair[1] = static_cast<uint8_t>(i + 70);
                    flags = kShift | kPair;
                }
                added &= TofFrameSeqAddOffsetFrame(&params, &shift, pair, &builtinConfigs[b].global,
                                                   id, flags) == 0;
                last = id++;
            }
        }
    } else {
        // The id follows the bank: with a base of 10000 and p4 = 2 the sequence is the single
        // frame 10002.
        first += from;
        for (uint8_t b = from; b <= to; b++) {
            const sCIspTofBankCommandParams params = ParamsOf(b);
            added &=
                TofFrameSeqAddFrame(&params, &builtinConfigs[b], first + (b - from), false) == 0;
            last = first + (b - from);
        }
    }
    SequenceSet(description, first, last, context);
    int result = added ? 0 : 1;
    // Without a sensor the frames are still added, but no sequence is configured and the result
    // reflects the adds alone.
    if (m_sensor != nullptr) {
        if (DescriptionConfigure(description) != 0) {
            result = 1;
        }
        const bool exist = FramesExist();
        if (Early()) {
            // The earlier family keeps its frame sync and time scale; only the sync line follows.
            m_sensor->SetSyncMode(mode == 102 ? kSensorSyncSlaveExternal : kSensorSyncTimer);
        } else if (mode == 102) {
            // The warning is for a change from internal to external sync with frames present; the
            // switch is made either way.
            if (internalFSyncMode != 0 && exist) {
                KFX_WARN("Frames are already set/preloaded");
                KFX_WARN("Skipping exposure time update");
            }
            internalFSyncMode = 0;
            // About 0.98, against 1 under the internal timer.
            frameTimeScale = 1.0f / 1.02f;
            m_sensor->SetSyncMode(kSensorSyncSlaveExternal);
        } else {
            if (internalFSyncMode == 0 && exist) {
                KFX_WARN("Frames are already set/preloaded");
                KFX_WARN("Skipping exposure time update");
            }
            internalFSyncMode = 1;
            frameTimeScale = 1.0f;
            m_sensor->SetSyncMode(kSensorSyncTimer);
        }
    }
    // Flipped after a failed add or configure too; just the early returns above leave it alone.
    builtinIdToggle = !builtinIdToggle;
    return result;
}

// Builds four frames, ids 100 to 103, from one template and makes them the sequence to play. The
// mode sets bank, pulse counts and intensity; even frames use index 0 of the small arrays below
// and odd frames index 1.
int CTofSequencer::TofStartComplianceMode(uint32_t mode, bool oneShot) {
    // Modes past the table end the compliance mode and configure nothing.
    if (mode >= 40) {
        complianceMode = -1;
        return 0;
    }
    // Below 36, three neighbouring modes share a bank: mode 16 gives 16 / 3 = 5, so bank 1, and
    // variant 16 % 3 = 1. Modes 36 to 39 take banks 0 to 3 in turn.
    const uint8_t bank =
        mode < 36 ? static_cast<uint8_t>((mode / 3) % 4) : static_cast<uint8_t>(mode % 4);
    complianceRecord = {};
    tof_templates::ComplianceTemplate(complianceRecord.config);
    // Stays -1 until all four frames have been added.
    complianceRecord.mode = -1;
    complianceRecord.params = {bank, bank, 0, 0, 0};
    complianceOneShot = oneShot;
    complianceRecord.oneShot = oneShot ? 1 : 0;
    const uint32_t v = mode % 3;
    sCIspTofFrameConfig& c = complianceRecord.config;
    uint32_t te[2] = {};
    uint32_t tp[2] = {};
    uint16_t intensity[2] = {141, 141};
    uint16_t lastId = 100;
    if (mode < 12) {
        static constexpr uint32_t kTe[3] = {150000, 375000, 1375000};
        static constexpr uint32_t kTp[3] = {25000, 250000, 1250000};
        te[0] = 150000;
        tp[0] = 25000;
        // In this group the total exceeds the exposure count by 125000 in each variant. Mode 4
        // alternates 150000 / 25000 with 375000 / 250000.
        te[1] = kTe[v];
        tp[1] = kTp[v];
        lastId = 101;
    } else if (mode < 24) {
        static constexpr uint32_t kTe[2] = {2525000, 2750000};
        static constexpr uint32_t kTp[2] = {25000, 250000};
        if (v < 2) {
            te[0] = te[1] = kTe[v];
            tp[0] = tp[1] = kTp[v];
        } else {
            te[0] = 3000000;
            tp[0] = 2500000;
            te[1] = 2000000;
            tp[1] = 1750000;
            // Frames 1 and 3 of this variant run at intensity 0.
            intensity[1] = 0;
        }
    } else {
        // Counts stated for interval 48, kept in time at interval 47.
        static constexpr uint32_t kA[3] = {25000, 250000, 2500000};
        const uint32_t a = mode < 36 ? kA[v] : 175000;
        const uint32_t b = 250000;
        // The ratio is 47 / 1,200,000, so a count of 25000 becomes 25531: 25531 x 47 is just under
        // 25000 x 48. Every input is a multiple of 25000, so the integer division before it loses
        // nothing.
        constexpr double kRatio = 3.9166666666666665e-05;
        tp[0] = tp[1] = static_cast<uint32_t>(static_cast<double>(a / 25000) / kRatio);
        te[0] = te[1] = static_cast<uint32_t>(static_cast<double>((a + b) / 25000) / kRatio);
        intensity[0] = intensity[1] = 170;
        c.global.pri.entries[0][1] = 47;
    }
    // The earlier family's totals differ in one frame of the four.
    std::array<uint32_t, 4> total = {te[0], te[1], te[0], te[1]};
    // Mode 4 shortens frame 3 from 375000 to 350000, and mode 12 shortens frame 2 from 2525000 to
    // 2400000. Just the totals change; the exposure counts stay.
    if (Early()) {
        if (mode < 12) {
            total[3] = tp[1] + 100000;
        } else if (mode < 24 && v == 2) {
            total[2] = tp[0] + 250000;
        } else if (mode < 24) {
            total[2] = te[0] - 125000;
        } else {
            const uint32_t a =
                mode < 36 ? std::array<uint32_t, 3>{25000, 250000, 2500000}[v] : 175000;
            constexpr double kRatio = 3.9166666666666665e-05;
            total[2] =
                static_cast<uint32_t>(static_cast<double>((a + 250000 - 125000) / 25000) / kRatio);
        }
    }
    bool added = true;
    for (uint32_t i = 0; i < 4; i++) {
        // One config serves all four frames and is rewritten before each add, so it ends up
        // holding the values of frame 103.
        SetPulses(c, total[i], tp[i % 2]);
        SetIntensity(c, intensity[i % 2]);
        added &= TofFrameSeqAddFrame(&complianceRecord.params, &c, 100 + i, false) == 0;
    }
    SequenceSet(complianceRecord.description, 100, 103, 4);
    complianceLastFrameId = lastId;
    complianceRecord.lastFrameId = lastId;
    if (!added) {
        // A compliance run with a frame missing plays nothing: neither a part of its own
        // sequence nor, under the compliance rules, the sequence that played before it.
        KFX_ERROR("Compliance mode %u: a frame could not be added\n", mode);
        // Also withdraws a sequence left pending by an earlier call, so that it cannot be taken up
        // after the reset.
        configureNewSequenceState = 0;
        pendingIsCompliance = false;
        TofFrameSeqReset();
        return 0;
    }
    if (m_sensor != nullptr) {
        DescriptionConfigure(complianceRecord.description);
        // Must follow DescriptionConfigure, which clears the flag; it is set when a sequence is
        // waiting to be configured.
        pendingIsCompliance = configureNewSequenceState == 1;
    }
    complianceMode = static_cast<int32_t>(mode);
    complianceRecord.mode = complianceMode;
    if (m_sensor != nullptr && Early()) {
        m_sensor->SetSyncMode(kSensorSyncTimer);
    } else if (m_sensor != nullptr) {
        if (internalFSyncMode == 0 && FramesExist()) {
            KFX_WARN("Frames are already set/preloaded");
            KFX_WARN("Skipping exposure time update");
        }
        // A value of 2 here and 1 for the built-in sequences; both are non-zero, so a later mode
        // 102 treats either as internal sync.
        internalFSyncMode = 2;
        frameTimeScale = 1.0f;
        m_sensor->SetSyncMode(kSensorSyncTimer);
    }
    return 0;
}
