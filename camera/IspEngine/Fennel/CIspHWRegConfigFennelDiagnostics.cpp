// The register images' diagnostics: walks of a section's or a table's registers, comparisons
// between two images, and the self-test of a hardware bank's table ports.

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"

#include <cstdio>
#include "kfx/core/CLogger.h"
#include "kfx/memory/CBundle.h"

#include "kfx/core/log.h"
#include "kfx/os/kernel.h"

namespace {

// Ticks slept after each register read of the dump walks and after each line the self-test prints.
// Since they sleep, these functions need task context.
constexpr int kDelayTicks = 2;
// One read budget for a whole section, shared by its segments, so a section walk sleeps at most 20
// * 2 = 40 ticks on registers.
constexpr uint32_t kWalkReads = 20;
// Can't be mistaken for a pattern value: the self-test writes squares modulo 128, and a square
// leaves 0, 1 or 4 when divided by 8, while 90 leaves 2.
constexpr uint32_t kWrapMarker = 90;

// Control word that starts a port access at entry 0 with auto-increment (bit 16) set. The top byte
// selects the component counting from 1, so k = 2 gives 0x3010000; a table with a single component
// uses select 0.
uint32_t PortControl(const sIspTableInfo& t, uint32_t k) {
    return t.components == 1 ? 0x10000 : 0x1010000 + k * 0x1000000;
}

}  // namespace

void CIspHWRegConfigFennel::DumpSectionRegister(uint32_t section) {
    KFX_ASSERT(section < kIspSectionCount);
    const sIspSectionInfo& info = kIspSections[section];
    uint32_t reads = 0;
    for (uint32_t i = 0; i < info.segmentCount && reads < kWalkReads; i++) {
        const sIspSegmentInfo& segment = kIspSegments[info.segments[i]];
        for (uint32_t o = segment.start; o <= segment.last && reads < kWalkReads; o += 4) {
            uint32_t value = 0;
            ReadRegValue(o, value);
            kfx::os::TaskDelay(kDelayTicks);
            reads++;
        }
    }
    // Tables are walked only if the registers left some of the budget. A section with exactly 20
    // registers ends with reads == 20 and skips its tables.
    if (reads < kWalkReads) {
        for (uint32_t i = 0; i < info.tableCount; i++) {
            DumpTableRegister(info.tables[i]);
        }
    }
}

// Reads every entry through the data port, 4 bytes above the control port. Writing the control
// port replaces the index and select that were set there, so don't call this in the middle of
// another port access. It sleeps 2 ticks per entry: 514 ticks for a table of 257 entries.
void CIspHWRegConfigFennel::DumpTableRegister(uint32_t table) {
    KFX_ASSERT(table < kIspTableCount);
    const sIspTableInfo& t = kIspTables[table];
    for (uint32_t k = 0; k < t.components; k++) {
        WriteRegValue(t.controlPort, PortControl(t, k));
        for (uint32_t e = 0; e < t.entries; e++) {
            uint32_t value = 0;
            ReadRegValue(t.controlPort + 4, value);
            kfx::os::TaskDelay(kDelayTicks);
        }
    }
}

// Compares contents, not stamps or buffer pointers, so two images with separate buffers and equal
// entries match.
bool CIspHWRegConfigFennel::CmpTableFrom(CIspHWRegConfig* src, uint32_t table) {
    KFX_ASSERT(table < kIspTableCount);
    auto* source = static_cast<CIspHWRegConfigFennel*>(src);
    // Without data on one side there is nothing to compare entry by entry: the tables match only
    // if both pointers are null.
    if (!Table(table).data || !source->Table(table).data) {
        return Table(table).data == source->Table(table).data;
    }
    const sIspTableInfo& t = kIspTables[table];
    for (uint32_t k = 0; k < t.components; k++) {
        for (uint32_t e = 0; e < t.entries; e++) {
            if (TableEntry(table, k, e) != source->TableEntry(table, k, e)) {
                return false;
            }
        }
    }
    return true;
}

bool CIspHWRegConfigFennel::CmpSegmentFrom(CIspHWRegConfig* src, uint32_t segment) {
    KFX_ASSERT(segment < kIspSegmentCount);
    auto* source = static_cast<CIspHWRegConfigFennel*>(src);
    // A bank has no words in memory to compare, so true here doesn't prove equality.
    // CmpSectionFrom rejects banks itself before it calls this.
    if (IsHardware() || source->IsHardware()) {
        return true;
    }
    const sIspSegmentInfo& s = kIspSegments[segment];
    // Offsets are in bytes and `last` is the final register itself, hence <= and the division:
    // offset 0x20250 is word 0x8094.
    for (uint32_t o = s.start; o <= s.last; o += 4) {
        if (Words()[o / 4] != source->Words()[o / 4]) {
            return false;
        }
    }
    return true;
}

bool CIspHWRegConfigFennel::CmpSectionFrom(CIspHWRegConfig* src, uint32_t section,
                                           bool withSkipped) {
    KFX_ASSERT(section < kIspSectionCount);
    if (IsHardware() || src->IsHardware()) {
        return false;
    }
    const sIspSectionInfo& info = kIspSections[section];
    bool same = true;
    for (uint32_t i = 0; i < info.segmentCount; i++) {
        // Without `withSkipped`, segments marked skipOnReset can differ and the section still
        // counts as the same. Tables are compared in either case.
        if ((withSkipped || !kIspSegments[info.segments[i]].skipOnReset) &&
            !CmpSegmentFrom(src, info.segments[i])) {
            same = false;
        }
    }
    for (uint32_t i = 0; i < info.tableCount; i++) {
        if (!CmpTableFrom(src, info.tables[i])) {
            same = false;
        }
    }
    return same;
}

// Overwrites every table that isn't a result table and doesn't put the old contents back. Each
// table gets two rounds: one with exactly its stated number of entries, one with a further write
// that should wrap to entry 0. Mismatches are only printed.
void CIspHWRegConfigFennel::CheckTableInfo() {
    for (uint32_t table = 0; table < kIspTableCount; table++) {
        const sIspTableInfo& t = kIspTables[table];
        if (t.result) {
            continue;
        }
        // Stays below 128 and repeats every 64 entries: entry 11 holds 121, entry 12 holds 144 &
        // 0x7F = 16.
        auto pattern = [](uint32_t i) { return (i * i) & 0x7F; };
        auto write = [&](bool extra) {
            for (uint32_t k = 0; k < t.components; k++) {
                WriteRegValue(t.controlPort, PortControl(t, k));
                for (uint32_t i = 0; i < t.entries; i++) {
                    WriteRegValue(t.controlPort + 4, pattern(i));
                }
                // With 257 entries this is the 258th write; auto-increment has brought the index
                // back to 0, so the marker replaces pattern(0).
                if (extra) {
                    WriteRegValue(t.controlPort + 4, kWrapMarker);
                }
            }
        };
        auto check = [&](bool wrapped) {
            for (uint32_t k = 0; k < t.components; k++) {
                // Sets the index back to 0, since the writes before have moved it.
                WriteRegValue(t.controlPort, PortControl(t, k));
                bool markerAtStart = true;
                for (uint32_t i = 0; i < t.entries; i++) {
                    uint32_t value = 0;
                    ReadRegValue(t.controlPort + 4, value);
                    uint32_t expected = wrapped && i == 0 ? kWrapMarker : pattern(i);
                    if (wrapped && i == 0 && value != kWrapMarker) {
                        markerAtStart = false;
                    }
                    // In the wrapped round the marker is also accepted in the last entry, where it
                    // lands if the index stops at the end. Entry 0 is then still reported, as it
                    // lacks the marker.
                    if (value == expected ||
                        (wrapped && i == t.entries - 1 && value == kWrapMarker)) {
                        continue;
                    }
                    CLogger::Print("table %u comp %u item %u (0x%x 0x%x)\n", table, k, i, value,
                                   expected);
                    kfx::os::TaskDelay(kDelayTicks);
                }
                // Reads once more past the stated entries. Finding the marker here shows that the
                // extra write stayed at the end of the component and did not reach entry 0.
                if (wrapped && !markerAtStart) {
                    uint32_t after = 0;
                    ReadRegValue(t.controlPort + 4, after);
                    if (after == kWrapMarker) {
                        CLogger::Print("Extra : table %u Comp %u item %u (0x%x 0x%x)\n", table, k,
                                       t.entries - 1, kWrapMarker, kWrapMarker);
                        kfx::os::TaskDelay(kDelayTicks);
                    }
                }
            }
        };
        write(false);
        check(false);
        write(true);
        check(true);
    }
}

void CIspHWRegConfigFennel::DumpConfig(CBundle* bundle) {
    if (!bundle) {
        bundle = pDumpBundle;
    }
    if (!bundle || IsHardware() || !Words()) {
        return;
    }
    constexpr uint32_t kBankBytes = 0x10000;
    const int folder = bundle->CreateDir("FennelConfig", 12, 0);
    if (folder < 0) {
        return;
    }
    const auto directory = static_cast<unsigned>(folder);
    const int bank = bundle->CreateFile("Bank", 4, kBankBytes, directory, 0);
    // A failed Bank file doesn't end the dump; the tables are still written.
    if (bank >= 0) {
        bundle->WriteFile(static_cast<unsigned>(bank), kBankBytes,
                          reinterpret_cast<const char*>(Words()), 0, 1);
    }
    for (uint32_t table = 0; table < kIspTableCount; table++) {
        const sIspTableInfo& t = kIspTables[table];
        char name[16];
        const int length = std::snprintf(name, sizeof name, "Table_%u", table);
        // Sized from the entries: two tables state fewer bytes than they hold.
        const uint32_t bytes = t.elements * 4;
        const int file =
            bundle->CreateFile(name, static_cast<unsigned>(length), bytes, directory, 0);
        // The file is created before this test, so a table without data leaves a file with neither
        // contents nor tags.
        if (file < 0 || !Table(table).data) {
            continue;
        }
        const auto id = static_cast<unsigned>(file);
        for (uint32_t k = 0; k < t.components; k++) {
            // In memory the components are 16 reserved bytes apart, in the file they are packed.
            // With 4913 entries, component 1 starts at word 4917 of the buffer but at byte 19652
            // (4913 * 4) of the file.
            const uint32_t* entries = &Table(table).data[k * (t.entries + kComponentHeader / 4)];
            bundle->WriteFile(id, t.entries * 4, reinterpret_cast<const char*>(entries),
                              k * t.entries * 4, 1);
        }
        // The tags carry what a reader needs to split the packed entries into components again.
        bundle->SetTag(id, 0, table);
        bundle->SetTag(id, 1, t.components);
        bundle->SetTag(id, 2, t.entries);
        bundle->SetTag(id, 3, t.controlPort);
        bundle->SetTag(id, 4, t.result);
    }
    bundle->FlushAll();
}
