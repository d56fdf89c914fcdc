/*
 * Walks the tagged records of a patch bay in place, without copying or owning the memory, so the
 * bytes must outlive the object. The constructor checks the whole chain of lengths once, and the
 * later lookups rely on that and check nothing again.
 */
#include "sim/host/patch_bay.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "sim/core/failure.h"

// The linker's bounds of the section, when any object of the process has one.
extern "C" [[gnu::weak]] uint8_t __start__plx_patchbay[];
extern "C" [[gnu::weak]] uint8_t __stop__plx_patchbay[];

namespace sim::host {
namespace {

// Values of any length make later records unaligned, so the word is copied out instead of read
// through a pointer.
uint32_t Word(std::span<const uint8_t> bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::string TagName(uint32_t tag) {
    std::string name;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(tag >> shift);
        name += c >= 0x20 && c < 0x7F ? c : '?';
    }
    return "'" + name + "'";
}

}  // namespace

PatchBay::PatchBay(std::span<uint8_t> bytes) : bytes_(bytes) {
    size_t at = 0;
    while (at < bytes_.size()) {
        // Subtracting from what is left avoids overflow, and the first test keeps the length word
        // inside the bytes. With 12 bytes left, a length of 4 fits and 5 fails.
        if (bytes_.size() - at < 8 || bytes_.size() - at - 8 < Word(bytes_, at + 4)) {
            char text[96];
            std::snprintf(text, sizeof text, "patch bay: record at offset %zu runs past its end",
                          at);
            Fail(text);
        }
        at += 8 + Word(bytes_, at + 4);
    }
}

std::optional<std::span<uint8_t>> PatchBay::Value(uint32_t tag) const {
    for (size_t at = 0; at < bytes_.size(); at += 8 + Word(bytes_, at + 4)) {
        // With duplicate tags the first record is the one found.
        if (Word(bytes_, at) == tag) {
            return bytes_.subspan(at + 8, Word(bytes_, at + 4));
        }
    }
    return std::nullopt;
}

void PatchBay::Set(uint32_t tag, std::span<const uint8_t> value) {
    auto found = Value(tag);
    if (!found) {
        Fail("patch bay: the image has no record " + TagName(tag));
    }
    if (found->size() != value.size()) {
        Fail("patch bay: record " + TagName(tag) + " holds " + std::to_string(found->size()) +
             " bytes, not " + std::to_string(value.size()));
    }
    std::memcpy(found->data(), value.data(), value.size());
}

std::span<uint8_t> NativePatchBay() {
    // Undefined weak symbols have address 0, which is how a missing section shows.
    if (__start__plx_patchbay == nullptr || __stop__plx_patchbay == nullptr) {
        return {};
    }
    return {__start__plx_patchbay,
            static_cast<size_t>(__stop__plx_patchbay - __start__plx_patchbay)};
}

}  // namespace sim::host
