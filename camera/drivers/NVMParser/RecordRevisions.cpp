#include "camera/drivers/NVMParser/RecordRevisions.h"

#include "kfx/core/CLogger.h"

const sRecordRevisionRow* FindRevision(std::span<const sRecordRevisionRow> table,
                                       uint8_t generation, uint8_t revision) {
    for (const sRecordRevisionRow& row : table) {
        if (row.generation == generation && row.revision == revision)
            return &row;
    }
    return nullptr;
}

size_t RevisionLength(std::span<const sRecordRevisionRow> table, uint8_t generation,
                      uint8_t revision) {
    const sRecordRevisionRow* row = FindRevision(table, generation, revision);
    return row != nullptr ? row->length : 0;
}

bool BuildsOn(std::span<const sRecordRevisionRow> table, uint8_t generation, uint8_t revision,
              uint8_t ancestor) {
    // A chain is at most as long as its table, which bounds a table that names itself.
    const sRecordRevisionRow* row = FindRevision(table, generation, revision);
    for (size_t steps = 0; row != nullptr && steps < table.size(); steps++) {
        if (row->revision == ancestor)
            return true;
        row = row->base != 0 ? FindRevision(table, generation, row->base) : nullptr;
    }
    return false;
}

namespace {

void PrintChain(std::span<const sRecordRevisionRow> table, const sRecordRevisionRow& row,
                const char* record, const CalibrationBlock& block, unsigned version, size_t depth) {
    if (row.base != 0 && depth < table.size()) {
        if (const sRecordRevisionRow* base = FindRevision(table, row.generation, row.base))
            PrintChain(table, *base, record, block, version, depth + 1);
    }
    if (row.name == nullptr)
        return;
    const char* note = nullptr;
    switch (row.note) {
    case eRevisionNote::kBasedOn:
        note = "based on";
        break;
    case eRevisionNote::kExtendsOn:
        note = "extends on";
        break;
    case eRevisionNote::kOnlyNameChange:
        note = "only name change from";
        break;
    case eRevisionNote::kOnlyNameChangeTo:
        note = "only name change to";
        break;
    case eRevisionNote::kSameWithSerial:
        CLogger::Print("%s p%s = %p version = 0x%x, NOTE same as version 0x%x with moudle serial\n",
                       row.name, record, block.Address(), version, unsigned{row.base});
        return;
    case eRevisionNote::kNone:
        break;
    }
    if (note == nullptr)
        CLogger::Print("%s p%s = %p version = 0x%x\n", row.name, record, block.Address(), version);
    else
        CLogger::Print("%s p%s = %p version = 0x%x, NOTE %s version 0x%x\n", row.name, record,
                       block.Address(), version, note, unsigned{row.base});
}

}  // namespace

void PrintRevisionChain(std::span<const sRecordRevisionRow> table, const sRecordRevisionRow& row,
                        const char* record, const CalibrationBlock& block, unsigned version) {
    PrintChain(table, row, record, block, version, 0);
}
