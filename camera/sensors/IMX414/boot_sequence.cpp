#include "camera/sensors/IMX414/boot_sequence.h"

namespace boot_sequence {

namespace {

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
    sBootSequenceSections parts;
    if (!BootSequenceSectionsGet(file, &parts)) {
        return eFileCheck::kTruncated;
    }
    *sections = {parts.section[0], parts.section[1], parts.section[2]};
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
