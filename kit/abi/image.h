/*
 * Lays down the binary contract between a firmware image and the host's loader. A fixed header
 * near the start of the image tells the loader where the patch bay lies, and the loader writes its
 * values straight into the records there. The boot arguments arrive separately, in a page that
 * begins with its own small header. Sizes, order and packing are therefore all part of the format.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "kit/abi/bits.h"

constexpr size_t PLX_IMAGE_HEADER_OFFSET = 0x200;
constexpr uint32_t PLX_IMAGE_HEADER_TAG = 0x64697575;  // The bytes "uuid".
constexpr uint32_t PLX_IMAGE_HEADER_VERSION = 4;

// What the host's loader reads. Offsets count from the image's first byte.
struct [[gnu::packed]] PLX_image_header {
    uint32_t branch;
    uint32_t tag;
    uint32_t version;
    uint32_t kit_version_offset;
    uint32_t client_version_offset;
    uint8_t uuid[16];
    uint32_t patchbay_offset;
    uint32_t patchbay_length;
    uint64_t reserved0;
    uint64_t data_address;  // Where the loader put the data segment; 0 if it follows the text.
    uint64_t reserved1;
};
// Packing matters here: reserved0 falls at 0x2C, where normal alignment would insert four bytes
// and move data_address to 0x38.
static_assert(sizeof(PLX_image_header) == 0x44 && offsetof(PLX_image_header, data_address) == 0x34);

// One loader value. The patch bay is a packed run of these; the loader overwrites `value`.
template <uint32_t Tag, typename T>
struct [[gnu::packed]] PLX_patchbay_record {
    // Tag and length come from the template arguments, so a record always describes its own value.
    // Each takes 8 bytes plus the value, which lets a reader step from one to the next.
    uint32_t tag = Tag;
    uint32_t length = sizeof(T);
    T value;

    // A record declared without an initial value holds zero until the loader writes it. The
    // constructor is implicit so that members can be given plain numbers.
    constexpr PLX_patchbay_record(T initial = {}) : value(initial) {}
};

constexpr uint32_t PLX_CHIP_UNKNOWN = 0xFFFFFFFF;

// The records that every image has.
struct [[gnu::packed]] PLX_patchbay {
    PLX_patchbay_record<platform::FourCC("STKG"), uint64_t> stack_guard{0x5A17C0DE00D15EA5};
    PLX_patchbay_record<platform::FourCC("SOC_"), uint32_t> chip{PLX_CHIP_UNKNOWN};
    PLX_patchbay_record<platform::FourCC("SOCR"), uint32_t> chip_revision{PLX_CHIP_UNKNOWN};
    PLX_patchbay_record<platform::FourCC("CpAd"), uint64_t> core_address;
    PLX_patchbay_record<platform::FourCC("WrAd"), uint64_t> wrapper_address;
    PLX_patchbay_record<platform::FourCC("IOBA"), uint64_t> io_base;
    PLX_patchbay_record<platform::FourCC("IOSZ"), uint32_t> io_size;
    // This one-byte value makes the record 9 bytes long and leaves the following ones unaligned:
    // data_source's record starts at offset 109 and its value at 117. Access them through the
    // packed struct, not through an ordinary uint64_t pointer.
    PLX_patchbay_record<platform::FourCC("DSRL"), uint8_t> copy_data;
    PLX_patchbay_record<platform::FourCC("DSVS"), uint64_t> data_source;
    PLX_patchbay_record<platform::FourCC("DSCL"), uint64_t> data_length;
    PLX_patchbay_record<platform::FourCC("RTSZ"), uint32_t> runtime_size;
    PLX_patchbay_record<platform::FourCC("v8Fq"), uint32_t> timer_frequency;
    PLX_patchbay_record<platform::FourCC("PTPB"), uint64_t> page_tables_physical;
    PLX_patchbay_record<platform::FourCC("PTPS"), uint64_t> page_tables_size;
    PLX_patchbay_record<platform::FourCC("IGNT"), uint8_t> ignore_non_temporal;
    PLX_patchbay_record<platform::FourCC("SNeo"), uint8_t> single_issue_simd;
    PLX_patchbay_record<platform::FourCC("PTVB"), uint64_t> page_tables_virtual;
    PLX_patchbay_record<platform::FourCC("T1Ps"), uint64_t> private_size;
    PLX_patchbay_record<platform::FourCC("GptB"), uint64_t> translator_tables;
    // Stays at 0x4000 if the loader leaves the record alone.
    PLX_patchbay_record<platform::FourCC("GptS"), uint64_t> translator_tables_size{0x4000};
    PLX_patchbay_record<platform::FourCC("QplB"), uint64_t> handoff_page;
    PLX_patchbay_record<platform::FourCC("DSZS"), uint64_t> zerofill_start;
    PLX_patchbay_record<platform::FourCC("DSZL"), uint64_t> zerofill_length;
    PLX_patchbay_record<platform::FourCC("TUNS"), uint64_t> tunables_start;
    PLX_patchbay_record<platform::FourCC("TUNZ"), uint32_t> tunables_size;
    PLX_patchbay_record<platform::FourCC("McRA"), uint32_t> remote_alignment{0x4000};
};
// Counts 26 tag-and-length pairs, 16 eight-byte, 7 four-byte and 3 one-byte values, 367 bytes in
// all. Adding a record means updating the matching terms.
static_assert(sizeof(PLX_patchbay) == 26 * 8 + 16 * 8 + 7 * 4 + 3);

// Starts the page whose physical address the host passes in x0; the arguments follow.
struct PLX_boot_args_header {
    uint32_t tag;
    uint32_t length;
};
constexpr uint32_t PLX_BOOT_ARGS_TAG = platform::FourCC("PLX1");
