#pragma once

// The program package: the built-in programs that Neuron serves to the camera firmware, as the
// host's tools pack them into one buffer. Every header is packed; fields may be unaligned, and
// offsets are from the start of the header named.

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kPackageMagic = 0x4852584E;  // "NXRH"
inline constexpr uint32_t kProgramMagic = 0x5052584E;  // "NXRP"
inline constexpr uint32_t kSectionMagic = 0x5352584E;  // "NXRS"

struct [[gnu::packed]] sNxrPackageHeader {
    uint32_t magic;
    uint16_t major;
    uint16_t minor;
    uint8_t reserved[24];
    uint32_t program_offset_entry_num;
    // u64 offsets of the program headers from the package's start follow.
};
static_assert(sizeof(sNxrPackageHeader) == 36);

inline constexpr uint32_t kPackageChipListEntries = 64;

struct [[gnu::packed]] sNxrProgramHeader {
    uint32_t magic;
    uint64_t size;
    uint32_t builtin_program_id;
    uint32_t version;
    uint32_t compiler_version;
    uint32_t program_load_version;
    uint32_t chip_list_entry_num;
    uint32_t chip_list[kPackageChipListEntries];
    uint32_t reserved;
    uint32_t section_offset_entry_num;
    // u64 offsets of the section headers from this header's start follow.
};
static_assert(sizeof(sNxrProgramHeader) == 296);
static_assert(offsetof(sNxrProgramHeader, builtin_program_id) == 12 &&
              offsetof(sNxrProgramHeader, chip_list) == 32 &&
              offsetof(sNxrProgramHeader, section_offset_entry_num) == 292);

struct [[gnu::packed]] sNxrSectionHeader {
    uint32_t magic;
    uint64_t size;
    uint32_t section_id;
    uint32_t alignment;
    uint64_t dataOffset;  // from this header's start
    uint64_t dataSize;
};
static_assert(sizeof(sNxrSectionHeader) == 36);
static_assert(offsetof(sNxrSectionHeader, section_id) == 12 &&
              offsetof(sNxrSectionHeader, dataOffset) == 20 &&
              offsetof(sNxrSectionHeader, dataSize) == 28);

enum eNxrPackageSection : uint32_t {
    kPackageGeneric = 0,
    kPackageKernel = 1,
    kPackageOperation = 2,
    kPackageProcedure = 3,
    kPackageLoadRecord = 4,
    kPackageTdProp = 5,
    kPackageTd = 6,
    kPackageProcedureCalls = 7,
    kPackageSectionTypes = 8,
};

// The built-in programs (CNxrBuiltInNetworkId).
namespace CNxrBuiltInNetworkId {
inline constexpr uint32_t NXR_NET_K209_FD2D = 0;
inline constexpr uint32_t NXR_NET_TOT = 16;
}  // namespace CNxrBuiltInNetworkId
