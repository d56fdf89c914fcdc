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
    const void* at = block.Address();
    const unsigned base = row.base;
    switch (row.note) {
    case eRevisionNote::kNone:
        CLogger::Print("%s %s %p version = 0x%x\n", row.name, record, at, version);
        break;
    case eRevisionNote::kBasedOn:
        CLogger::Print("%s %s %p version = 0x%x, NOTE based on version 0x%x\n", row.name, record,
                       at, version, base);
        break;
    case eRevisionNote::kExtendsOn:
        CLogger::Print("%s %s %p version = 0x%x, NOTE extends on version 0x%x\n", row.name, record,
                       at, version, base);
        break;
    case eRevisionNote::kOnlyNameChange:
        CLogger::Print("%s %s %p version = 0x%x, NOTE only name change from version 0x%x\n",
                       row.name, record, at, version, base);
        break;
    case eRevisionNote::kOnlyNameChangeTo:
        CLogger::Print("%s %s %p version = 0x%x, NOTE only name change to version 0x%x\n", row.name,
                       record, at, version, base);
        break;
    case eRevisionNote::kSameWithSerial:
        CLogger::Print("%s %s %p version = 0x%x, NOTE same as version 0x%x with moudle serial\n",
                       row.name, record, at, version, base);
        break;
    }
}

}  // namespace

void PrintRevisionChain(std::span<const sRecordRevisionRow> table, const sRecordRevisionRow& row,
                        const char* record, const CalibrationBlock& block, unsigned version) {
    PrintChain(table, row, record, block, version, 0);
}
