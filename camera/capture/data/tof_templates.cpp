/*
 * Builds complete time-of-flight frame records in memory: the built-in ones from a table of
 * per-template values, the compliance one from constants in its function. Both builders zero the
 * record first, then fill in spots, tables and timing fields, so a field that neither sets stays
 * 0. Fields are reached either as members or by byte offset from the record's start, and
 * multi-byte numbers go through the little-endian writers. No state is kept between calls.
 */
#include "camera/capture/data/tof_templates.h"

#include <cstring>

namespace tof_templates {
namespace {

// Writing byte by byte fixes the stored order whatever the host's own, and lets p be an unaligned
// position inside the record.
void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

struct sShape {
    uint16_t version;
    uint16_t mode;
    uint32_t total;
    uint32_t exposure;
    // Must be 1 to 10: the intervals array holds ten, and the frame stores this count less one.
    uint8_t entries;
    uint8_t intervals[10];
    uint16_t intensity;
    uint8_t subFrames;
    uint8_t pair[2];
};

// Rows follow the order of eTemplate, which indexes them directly. A one-entry row leaves its
// other nine intervals at 0, and they are not copied.
constexpr sShape kShapes[kCount] = {
    {6, 256, 86206, 79258, 10, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 170, 2, {0x00, 0x8a}},
    {6, 256, 86206, 79258, 10, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 170, 2, {0x00, 0x8a}},
    {6, 256, 86206, 79258, 10, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 170, 2, {0x00, 0x8b}},
    {6, 256, 86206, 79258, 10, {57, 59, 48, 46, 52, 49, 54, 55, 56, 57}, 170, 2, {0x00, 0x8a}},
    {6, 0, 187500, 175000, 1, {51}, 52, 0, {0x00, 0x8a}},
    {6, 0, 187500, 175000, 1, {51}, 170, 0, {0x00, 0x8a}},
    {5, 0, 187500, 175000, 1, {51}, 170, 0, {0x00, 0x46}},
    {5, 0, 761843, 738757, 1, {52}, 0, 0, {0x2e, 0x5d}},
};

// SYNTHETIC: spots on the 12 x 12 grid, moved by `offset` (0 to 3) so that the four per-bank
// templates differ; every spot stays inside its column's and row's range with the spacing the
// sensor needs.
void Spots(sCIspTofFrameConfig& out, uint8_t offset) {
    // Spot s is column s % 12 of row s / 12. The last one, 143, with offset 3 lands at x = 7 * 11
    // + 2 + 3 = 82 and y = 9 * 11 + 5 + 3 = 107.
    for (size_t s = 0; s < 144; s++) {
        out.bank.spots.spx[s] = static_cast<uint8_t>(7 * (s % 12) + 2 + offset);
        out.bank.spots.spy[s] = static_cast<uint8_t>(9 * (s / 12) + 5 + offset);
        out.bank.spots.spotBytes[s] = static_cast<uint8_t>(0x20 + (s % 12));
    }
}

// SYNTHETIC: the bank registers the sequencer does not interpret.
void Registers(uint8_t* frame) {
    // Four runs of 144 words, each counting from 0x0100 to 0x018f.
    for (size_t i = 0; i < 4 * 144; i++) {
        PutLe16(frame + sCIspTofFrameConfig::kTables + 2 * i,
                static_cast<uint16_t>(0x0100 + i % 144));
    }
    for (size_t i = 0; i < 7; i++) {
        PutLe16(frame + sCIspTofFrameConfig::kBankWords + 2 * i,
                static_cast<uint16_t>(0x10 * (i + 1)));
    }
}

}  // namespace

// `which` must be below kCount, as it indexes the table unchecked.
void BuiltinTemplate(eTemplate which, sCIspTofFrameConfig& out) {
    out = {};
    auto* frame = reinterpret_cast<uint8_t*>(&out);
    const sShape& shape = kShapes[which];
    // Only the first four templates shift their spots, by their own index; the others use offset
    // 0.
    Spots(out, which <= kE3 ? static_cast<uint8_t>(which) : 0);
    Registers(frame);
    PutLe16(out.version, shape.version);
    PutLe16(out.mode, shape.mode);
    PutLe32(frame + sCIspTofFrameConfig::kTotalPulses, shape.total);
    PutLe32(frame + sCIspTofFrameConfig::kExposurePulses, shape.exposure);
    // Ten entries are stored as 9, and a single one as 0.
    out.global.pri.countLess1 = static_cast<uint8_t>(shape.entries - 1);
    for (size_t i = 0; i < shape.entries; i++) {
        out.global.pri.entries[i][1] = shape.intervals[i];
        PutLe16(&out.global.pri.entries[i][2], 1);
    }
    PutLe16(out.global.laserIntensity, shape.intensity);
    out.global.subFrames = shape.subFrames;
    out.bank.spots.refSpx[0] = shape.pair[0];
    out.bank.spots.refSpx[1] = shape.pair[1];
    out.bank.tableBytes[0] = out.bank.tableBytes[1] = 1;
}

void ComplianceTemplate(sCIspTofFrameConfig& out) {
    out = {};
    auto* frame = reinterpret_cast<uint8_t*>(&out);
    Spots(out, 0);
    PutLe16(out.version, 1);
    PutLe16(out.mode, 123);
    // Every table word gets the same value here, and the bank words that Registers would fill stay
    // 0.
    for (size_t i = 0; i < 4 * 144; i++) {
        PutLe16(frame + sCIspTofFrameConfig::kTables + 2 * i, 0x0fff);
    }
    PutLe32(frame + sCIspTofFrameConfig::kTotalPulses, 200000);
    PutLe32(frame + sCIspTofFrameConfig::kExposurePulses, 187500);
    out.global.pri.countLess1 = 0;
    out.global.pri.entries[0][1] = 48;
    PutLe16(&out.global.pri.entries[0][2], 1);
    PutLe16(out.global.laserIntensity, 141);
    out.bank.spots.refSpx[0] = 0x00;
    out.bank.spots.refSpx[1] = 0x8a;
    out.bank.tableBytes[0] = out.bank.tableBytes[1] = 3;
}

}  // namespace tof_templates
