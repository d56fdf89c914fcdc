#include "camera/sensors/IMX414/boot_sequence.h"

#include <cstring>

namespace boot_sequence {

namespace {

uint32_t Word(std::span<const uint8_t> file, size_t at) {
    return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 |
           uint32_t{file[at + 3]} << 24;
}

size_t Records(std::span<const uint8_t> section) {
    return section.size() / kRecordSize;
}

size_t Take(std::span<const uint8_t> section, sSensorRegister* out) {
    const size_t n = Records(section);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* r = &section[i * kRecordSize];
        out[i] = {static_cast<uint16_t>(r[0] << 8 | r[1]), r[2]};
    }
    return n;
}

}  // namespace

eFileCheck SectionsGet(std::span<const uint8_t> file, sSections* sections) {
    if (file.size() > kMaxFileSize) {
        return eFileCheck::kOversized;
    }
    if (file.size() < kHeaderSize) {
        return eFileCheck::kTruncated;
    }
    const uint64_t lengths[] = {Word(file, offsetof(sFileHeader, certificateLength)),
                                Word(file, offsetof(sFileHeader, patchLength)),
                                Word(file, offsetof(sFileHeader, vtPatchLength))};
    uint64_t at = kHeaderSize;
    std::span<const uint8_t> parts[3];
    for (size_t i = 0; i < 3; i++) {
        if (lengths[i] > file.size() - at) {
            return eFileCheck::kTruncated;
        }
        parts[i] = file.subspan(at, lengths[i]);
        at += lengths[i];
    }
    *sections = {parts[0], parts[1], parts[2]};
    return eFileCheck::kOk;
}

size_t EntriesNeeded(const sSections& sections, bool withKey) {
    return Records(sections.certificate) + Records(sections.patch) + Records(sections.vtPatch) +
           (withKey ? kKeyBlockEntries : 0);
}

sLists Convert(const sSections& sections, const uint8_t* hostKey,
               std::span<sSensorRegister> buffer) {
    sSensorRegister* out = buffer.data();
    const size_t certificate = Take(sections.certificate, out);
    sSensorRegister* patch = out + certificate;
    size_t patchCount = Take(sections.patch, patch);
    if (hostKey != nullptr && patchCount >= 2) {
        size_t k = patchCount;
        if (patch[k - 1].address == kBootStart) {
            k--;
        }
        if (patch[k - 1].address == kBootLoad) {
            k--;
        }
        for (size_t i = 0; i < kHostKeySize; i++) {
            patch[k + i] = {static_cast<uint16_t>(kHostKeyRegister + i), hostKey[i]};
        }
        patch[k + kHostKeySize] = {kBootLoad, 1};
        patch[k + kHostKeySize + 1] = {kBootStart, 1};
        patchCount = k + kKeyBlockEntries;
    }
    sSensorRegister* vt = patch + patchCount;
    const size_t vtCount = Take(sections.vtPatch, vt);
    return {{out, certificate}, {patch, patchCount}, {vt, vtCount}};
}

}  // namespace boot_sequence
