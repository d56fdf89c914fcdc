/*
 * Gives a register bank its behaviour from one description of the register space, built once and
 * shared by both banks. For each 32-bit word that description says whether a register exists,
 * which section holds it and whether it is a table's control or data port. An access first passes
 * a check of existence and power; then its kind decides whether it moves a table's port state,
 * goes through a table's entry, or ends at a hook or the stored word. The accessors for the model
 * and for tests go around the check and leave the port state alone.
 */
#include "sim/devices/camera/isp/isp_bank.h"

#include <string>

namespace sim::camera {
namespace {

constexpr uint32_t kWords = kIspRegisterSpaceBytes / 4;
// Fits the byte-wide section map, so section numbers must stay below it; SectionOf turns it into
// kIspNoSection for callers.
constexpr uint8_t kNoSection = 0xFF;

// The real-time front end's blocks, which no section holds: the configuration block, the sensor
// interfaces, the front-end pipes and side band, and the two AFE units.
struct sLiveBlock {
    uint32_t start;
    uint32_t end;  // exclusive
};
constexpr sLiveBlock kLiveBlocks[] = {
    {0x00000, 0x01000}, {0x0C000, 0x0C2A8}, {0x10000, 0x20000},
    {0x28000, 0x2A000}, {0x38000, 0x38490},
};
// The sensor interfaces' block, whose writes reach the write hook too.
constexpr sLiveBlock kInterfaceBlock = kLiveBlocks[1];

// Registers of a section that no segment of the map lists: the NCC unit's table set-up words and
// data ports, which only its operation's own packets write.
struct sSectionBlock {
    uint32_t section;
    uint32_t start;
    uint32_t end;  // exclusive
};
constexpr sSectionBlock kUnlistedRegisters[] = {{49, 0x905A0, 0x90600}};

// The registers of a vision statistics block, from the block's base.
constexpr sLiveBlock kVisionBlockRegisters[] = {
    {0x00000, 0x00410}, {0x0812C, 0x08150}, {0x18494, 0x184B8}, {0x19078, 0x19158}};

// kNone has to be what the kind map is filled with, so that a word no pass of Layout touches
// counts as missing.
enum : uint8_t { kNone, kPlain, kControl, kData };

// Three maps indexed by offset / 4. A table value of 0 is also a valid table number, so it means
// something only where the kind is a port.
struct sLayout {
    std::vector<uint8_t> kind = std::vector<uint8_t>(kWords, kNone);
    std::vector<uint8_t> section = std::vector<uint8_t>(kWords, kNoSection);
    std::vector<uint8_t> table = std::vector<uint8_t>(kWords, 0);
};

// Built on the first call and constant afterwards. The passes run in order and later ones
// overwrite earlier ones: the table pass comes last because a port inside a section's range has
// already been marked plain by then.
const sLayout& Layout() {
    static const sLayout layout = [] {
        sLayout l;
        for (const sLiveBlock& block : kLiveBlocks) {
            for (uint32_t offset = block.start; offset < block.end; offset += 4) {
                l.kind[offset / 4] = kPlain;
            }
        }
        for (const uint32_t base : kVisionStatisticsBlock) {
            for (const sLiveBlock& block : kVisionBlockRegisters) {
                for (uint32_t offset = base + block.start; offset < base + block.end; offset += 4) {
                    l.kind[offset / 4] = kPlain;
                }
            }
        }
        // A section's registers: its segments, merged where their numbers follow each other, so
        // that the reserved words between two merged segments exist too.
        for (uint32_t s = 0; s < kIspSectionCount; s++) {
            const sIspSectionRanges raw = IspSectionRawRanges(s);
            for (uint32_t i = 0; i < raw.count; i++) {
                // The last offset of a range is inclusive, unlike the exclusive ends of the blocks
                // above.
                for (uint32_t offset = raw.ranges[i].start; offset <= raw.ranges[i].last;
                     offset += 4) {
                    l.kind[offset / 4] = kPlain;
                    l.section[offset / 4] = static_cast<uint8_t>(s);
                }
            }
        }
        for (const sSectionBlock& block : kUnlistedRegisters) {
            for (uint32_t offset = block.start; offset < block.end; offset += 4) {
                l.kind[offset / 4] = kPlain;
                // Giving these 24 words a section puts them under that section's power check.
                l.section[offset / 4] = static_cast<uint8_t>(block.section);
            }
        }
        for (uint32_t t = 0; t < kIspTableCount; t++) {
            // Ports are word indexes here, with the data port right after its control port: table
            // 0's control port 0x20084 is word 0x8021, its data port word 0x8022. The section set
            // by the earlier passes stays.
            const uint32_t port = kIspTables[t].controlPort / 4;
            l.kind[port] = kControl;
            l.kind[port + 1] = kData;
            l.table[port] = l.table[port + 1] = static_cast<uint8_t>(t);
        }
        return l;
    }();
    return layout;
}

}  // namespace

IspBank::IspBank(std::string name, std::function<bool(uint32_t)> powered)
    : Device(std::move(name)),
      powered_(std::move(powered)),
      words_(kWords, 0),
      tableOf_(Layout().table) {
    for (uint32_t t = 0; t < kIspTableCount; t++) {
        // The entries of all components lie in one vector, whose size is fixed from here on.
        tables_[t].entries.assign(kIspTables[t].elements, 0);
    }
}

bool IspBank::Exists(uint32_t offset) {
    // The range test must come first, because the map has no element for an offset past the
    // register space.
    return offset < kIspRegisterSpaceBytes && offset % 4 == 0 && Layout().kind[offset / 4] != kNone;
}

bool IspBank::IsTablePort(uint32_t offset) {
    return offset < kIspRegisterSpaceBytes &&
           (Layout().kind[offset / 4] == kControl || Layout().kind[offset / 4] == kData);
}

// Looks the offset up without a range check, so it must lie inside the register space.
uint32_t IspBank::SectionOf(uint32_t offset) {
    const uint8_t section = Layout().section[offset / 4];
    return section == kNoSection ? kIspNoSection : section;
}

// The gate for every bus access. The lines after a Refuse count on it not returning: the section
// lookup needs an offset already known to be in range. Live blocks have no section and skip the
// power check.
uint32_t IspBank::Checked(uint64_t offset, bool write) {
    if (offset >= kSize || offset % 4 != 0 || Layout().kind[offset / 4] == kNone) {
        Refuse(offset, write ? "write to a register that does not exist"
                             : "read of a register that does not exist");
    }
    const uint32_t section = SectionOf(static_cast<uint32_t>(offset));
    if (section != kIspNoSection && !powered_(section)) {
        Refuse(offset, "access to section " + std::to_string(section) + ", which is powered off");
    }
    return static_cast<uint32_t>(offset);
}

uint32_t IspBank::DataIndex(uint32_t table) const {
    const Table& t = tables_[table];
    const sIspTableInfo& info = kIspTables[table];
    // Selects 0 and 1 both mean the first component. Select 3 with index 4 gives 2 * entries + 4.
    const uint32_t component = t.select == 0 ? 0 : t.select - 1;
    return component * info.entries + t.index;
}

void IspBank::Advance(uint32_t table) {
    Table& t = tables_[table];
    if (t.autoIncrement) {
        // Wraps inside the selected component and does not go on to the next one: with 257
        // entries, index 256 is followed by 0.
        t.index = t.index + 1 >= kIspTables[table].entries ? 0 : t.index + 1;
    }
}

uint32_t IspBank::Read(uint64_t offset) {
    const uint32_t o = Checked(offset, false);
    switch (Layout().kind[o / 4]) {
    case kControl: {
        const uint32_t table = tableOf_[o / 4];
        const Table& t = tables_[table];
        if (IspIsPhasePixelTable(table)) {
            // Splits the flat index back into bank and entry: with 289 entries to a bank, index
            // 583 reads as bank 2, entry 5.
            return (t.index / kIspPhasePixelBankEntries) << kIspPhasePixelBankShift |
                   t.index % kIspPhasePixelBankEntries;
        }
        return t.index | (t.autoIncrement ? 0x10000u : 0u) | (t.select << 24);
    }
    case kData: {
        const uint32_t table = tableOf_[o / 4];
        // The entry must be taken before Advance moves the index.
        const uint32_t value = tables_[table].entries[DataIndex(table)];
        Advance(table);
        return value;
    }
    default:
        break;
    }
    uint32_t value = 0;
    // Only the configuration block's reads reach the hook. When it declines, whatever it put in
    // value is dropped and the stored word is returned.
    if (o < 0x1000 && hooks_.read && hooks_.read(o, value)) {
        return value;
    }
    return words_[o / 4];
}

void IspBank::Write(uint64_t offset, uint32_t value) {
    const uint32_t o = Checked(offset, true);
    switch (Layout().kind[o / 4]) {
    case kControl: {
        const uint32_t table = tableOf_[o / 4];
        Table& t = tables_[table];
        if (IspIsPhasePixelTable(table)) {
            // Bits above the bank field are ignored, so a plain 0x10000, which elsewhere sets
            // auto-increment at index 0, lands on bank 0, entry 0 here.
            const uint32_t bank = value >> kIspPhasePixelBankShift & 3;
            const uint32_t entry = value & ((1u << kIspPhasePixelBankShift) - 1);
            if (entry >= kIspPhasePixelBankEntries) {
                Refuse(o, "phase-pixel table " + std::to_string(table) + " has no entry " +
                              std::to_string(entry) + " in bank " + std::to_string(bank));
            }
            t.index = bank * kIspPhasePixelBankEntries + entry;
            t.autoIncrement = true;
            // With no component selected, DataIndex yields the flat index itself, which can run on
            // from one bank into the next.
            t.select = 0;
            return;
        }
        const uint32_t select = value >> 24;
        // The select may equal the component count, since component k is selected as k + 1. Both
        // fields are checked before the port's state changes.
        if ((value & 0xFFFF) >= kIspTables[table].entries ||
            select > kIspTables[table].components) {
            Refuse(o, "table " + std::to_string(table) + " has no entry or component " +
                          std::to_string(value & 0xFFFF) + "/" + std::to_string(select));
        }
        t.index = value & 0xFFFF;
        t.autoIncrement = (value >> 16) & 1;
        t.select = select;
        return;
    }
    case kData: {
        const uint32_t table = tableOf_[o / 4];
        tables_[table].entries[DataIndex(table)] = value;
        Advance(table);
        return;
    }
    default:
        break;
    }
    // A write that the hook takes is not stored here; the hook uses Set if the word should change.
    if ((o < 0x1000 || (o >= kInterfaceBlock.start && o < kInterfaceBlock.end)) && hooks_.write &&
        hooks_.write(o, value)) {
        return;
    }
    words_[o / 4] = value;
}

bool IspBank::IsDataPort(uint64_t offset) const {
    // The division rounds down, so an offset inside a data port's word counts as the port too.
    return offset < kSize && Layout().kind[offset / 4] == kData;
}

// Components count from 0 here, not from 1 as in the control port's select. A phase-pixel table
// takes the flat index as its entry, bank * 289 + entry.
uint32_t IspBank::TableEntry(uint32_t table, uint32_t component, uint32_t entry) const {
    return tables_.at(table).entries.at(component * kIspTables[table].entries + entry);
}

void IspBank::SetTableEntry(uint32_t table, uint32_t component, uint32_t entry, uint32_t value) {
    tables_.at(table).entries.at(component * kIspTables[table].entries + entry) = value;
}

// Works on the stored words directly, so it can run while the section is already without power.
void IspBank::Wipe(uint32_t section) {
    const sIspSectionInfo& info = kIspSections[section];
    for (uint32_t i = 0; i < info.segmentCount; i++) {
        const sIspSegmentInfo& segment = kIspSegments[info.segments[i]];
        for (uint32_t offset = segment.start; offset <= segment.last; offset += 4) {
            words_[offset / 4] = 0;
        }
    }
    for (uint32_t i = 0; i < info.tableCount; i++) {
        Table& t = tables_[info.tables[i]];
        t.entries.assign(t.entries.size(), 0);
        // Keeps the zeroed entries at their size and puts the port's index, auto-increment and
        // select back to their initial values.
        t = Table{std::move(t.entries)};
    }
}

uint64_t LinearDmaLength(const IspBank& bank, uint32_t dmaId) {
    const sIspSegmentInfo& block = IspDmaBlock(dmaId);
    // Widened to 64 bits before the shift so that no high bits are lost. With a shift of 2, a
    // length word of 0x40 gives 0x100 bytes.
    uint64_t length = uint64_t{bank.Get(block.start + 4 * 5) & 0x3FFFFFF}
                      << kIspDmaLengthShift[dmaId];
    for (const sIspComponentDmaInfo& c : kIspComponentDmas) {
        // A nonzero context number replaces the length with the word after the select, which is
        // taken unshifted.
        if (c.dmaId == dmaId && (bank.Get(c.contextSelect) & 7) != 0) {
            length = bank.Get(c.contextSelect + 4);
        }
    }
    return length;
}

}  // namespace sim::camera
