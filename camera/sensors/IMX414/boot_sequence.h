#pragma once

// The host's boot-sequence file of the front sensors with a boot ROM (IMX414, IMX514), and its
// conversion into the register lists that boot them.
//
// The file is the secure-boot sensors' boot-sequence file (`common/boot_file`): a 32-byte header
// that gives the byte lengths of three sections (certificate, patch, vtPatch) that follow it back
// to back, each a run of 3-byte records {register high byte, register low byte, value}. The file
// comes from the host: its section lengths are checked against its length (by the shared section
// reader) before any record is read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/sensors/common/boot_file/boot_sequence_file.h"

namespace boot_sequence {

inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kRecordSize = 3;
inline constexpr size_t kHostKeySize = 64;
// The largest file taken: the list buffer is sized from the file's length.
inline constexpr size_t kMaxFileSize = 64 * 1024;
// The sensor registers that take the host's public key, one byte each.
inline constexpr uint16_t kHostKeyRegister = 0x1240;
inline constexpr uint16_t kBootLoad = 0x1103;
inline constexpr uint16_t kBootStart = 0x1113;
// Entries the host-key block adds to the patch: the key, then the closing pair.
inline constexpr size_t kKeyBlockEntries = kHostKeySize + 2;

static_assert(sizeof(sBootSequenceFileHeader) == kHeaderSize);

// The three sections of a file, as checked spans of it.
struct sSections {
    std::span<const uint8_t> certificate;
    std::span<const uint8_t> patch;
    std::span<const uint8_t> vtPatch;
};

enum class eFileCheck { kOk, kTruncated, kOversized };

// The sections of `file`: kTruncated when it is shorter than its header or than the sections its
// header names, kOversized when it is longer than kMaxFileSize.
eFileCheck SectionsGet(std::span<const uint8_t> file, sSections* sections);

// How many list entries the converted file needs at most.
size_t EntriesNeeded(const sSections& sections, bool withKey);

// The lists converted into one buffer, back to back.
struct sLists {
    std::span<const sSensorRegister> certificate;
    std::span<const sSensorRegister> patch;
    std::span<const sSensorRegister> vtPatch;
};

// Converts the sections into `buffer`, which holds EntriesNeeded entries. With `hostKey`, the
// patch's closing 0x1103/0x1113 pair (when it ends with one) gives way to the key block: the 64
// key bytes to 0x1240 to 0x127F, then 0x1103 = 1, 0x1113 = 1. A patch of fewer than two records
// takes no key.
sLists Convert(const sSections& sections, const uint8_t* hostKey,
               std::span<sSensorRegister> buffer);

}  // namespace boot_sequence
