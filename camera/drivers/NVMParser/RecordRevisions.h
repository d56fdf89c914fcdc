// The revisions of a calibration record, as rows: each revision's class name, the revision it
// builds on, the bytes it must hold and the bytes its dump shows. The tables are in
// data/record_revisions.h; the readers keep only the fields each revision reads differently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/drivers/NVMParser/CalibrationBlock.h"

// How the creation line of a revision that builds on another says so.
enum class eRevisionNote : uint8_t {
    kNone,  // a line of its own, even where it builds on another
    kBasedOn,
    kExtendsOn,
    kOnlyNameChange,    // "only name change from" the base
    kOnlyNameChangeTo,  // "only name change to" the base
    kSameWithSerial,    // the base's layout with the module serial after it
};

struct sRecordRevisionRow {
    uint8_t generation;
    uint8_t revision;
    const char* name;
    uint8_t base;  // the revision this one builds on; 0: the root of its chain
    eRevisionNote note;
    uint16_t length;      // the bytes the record must hold
    uint16_t dumpLength;  // the bytes its dump shows; 0: no dump
    uint8_t layout = 0;   // which of the record's field layouts it reads, for a record with several
};

const sRecordRevisionRow* FindRevision(std::span<const sRecordRevisionRow> table,
                                       uint8_t generation, uint8_t revision);
// The record length of a revision; 0 for one without a row.
size_t RevisionLength(std::span<const sRecordRevisionRow> table, uint8_t generation,
                      uint8_t revision);
// Whether `revision` is `ancestor` or builds on it, through its chain.
bool BuildsOn(std::span<const sRecordRevisionRow> table, uint8_t generation, uint8_t revision,
              uint8_t ancestor);
// The creation lines of the chain that ends in `row`, its root first: "<name> <record> <address>
// version = 0x<version>", with the row's note; `record` is the record's pointer label
// ("pTorvexCal ="). A row without a name prints nothing.
void PrintRevisionChain(std::span<const sRecordRevisionRow> table, const sRecordRevisionRow& row,
                        const char* record, const CalibrationBlock& block, unsigned version);
