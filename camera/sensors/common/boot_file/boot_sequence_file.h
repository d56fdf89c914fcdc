#pragma once

// The host's boot-sequence data file of the secure-boot sensors: a 32-byte header that gives the
// lengths of three sections, then the sections' records back to back, each a register (high
// byte, low byte) and the byte to write there. The sections become the certificate, patch and
// extra lists of the sensor's boot.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "kfx/os/heap.h"

struct sBootSequenceFileHeader {
    uint32_t unused;
    uint32_t sectionLength[3];  // bytes: certificate, patch, extra
    uint8_t reserved[16];
};
static_assert(sizeof(sBootSequenceFileHeader) == 32);

// A file's three sections (certificate, patch, extra) as spans of it.
struct sBootSequenceSections {
    std::span<const uint8_t> section[3];
};

// Splits `file` at the lengths its header gives: false when it is shorter than its header or than
// the sections the header names. No record is read.
bool BootSequenceSectionsGet(std::span<const uint8_t> file, sBootSequenceSections* sections);

// The commands that close each list when its section does not end with one.
struct sBootSequenceCommands {
    uint16_t reg;  // the sensor's boot-command register
    uint8_t certificateEnd;
    uint8_t patchEnd;
    uint8_t extraEnd;  // appended only after a non-empty section
};

enum class eBootFileStatus {
    kConverted,
    kTooShort,   // no whole header
    kTruncated,  // the sections run past the end of the file
    kOversized,  // a section holds more records than a list can count
    kNoMemory,
};

// The three lists of one file, in one heap block.
struct sBootSequenceLists {
    HeapArray<sSensorRegister> entries;
    size_t certificateCount = 0;
    size_t patchCount = 0;
    size_t extraCount = 0;

    SensorRegisterList Certificate() const { return {entries.data(), certificateCount}; }
    SensorRegisterList Patch() const { return {entries.data() + certificateCount, patchCount}; }
    SensorRegisterList Extra() const {
        return {entries.data() + certificateCount + patchCount, extraCount};
    }
    size_t Total() const { return certificateCount + patchCount + extraCount; }
};

// A list counts its entries in 16 bits.
constexpr size_t kBootListMaxEntries = 0xFFFF;

// Checks the header's lengths against the file before reading a record. A partial record at the
// end of a section is not read.
eBootFileStatus BootSequenceFileConvert(std::span<const uint8_t> file,
                                        const sBootSequenceCommands& commands,
                                        sBootSequenceLists* lists);
