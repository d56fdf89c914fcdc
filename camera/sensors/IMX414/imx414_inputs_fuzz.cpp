// What reaches the IMX414 and IMX514 drivers from outside: the host's boot-sequence file and the
// sensors' module memories. Whatever their bytes, the file is converted only when its sections fit
// it, into no more entries than it asked for, and the defect decoder reads nothing outside the
// memory. The first byte chooses what the rest of the input is: bit 0 a boot file (bit 1: with a
// key), else a module memory (bit 1: the IMX514's layout).

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/sensors/IMX414/boot_sequence.h"
#include "camera/sensors/common/defect_map.h"

namespace {

// A heap block of exactly the input's size, so that reading past it is a sanitizer report.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

void BootFile(std::span<const uint8_t> file, bool withKey) {
    boot_sequence::sSections sections;
    if (boot_sequence::SectionsGet(file, &sections) != boot_sequence::eFileCheck::kOk)
        return;
    const size_t needed = boot_sequence::EntriesNeeded(sections, withKey);
    std::unique_ptr<sSensorRegister[]> buffer(new sSensorRegister[needed ? needed : 1]);
    uint8_t key[boot_sequence::kHostKeySize] = {};
    const auto lists =
        boot_sequence::Convert(sections, withKey ? key : nullptr, {buffer.get(), needed});
    if (lists.certificate.size() + lists.patch.size() + lists.vtPatch.size() > needed)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t choice = data[0];
    const auto copy = Exact(data + 1, size - 1);
    const std::span<const uint8_t> rest{copy.get(), size - 1};
    if (choice & 1) {
        BootFile(rest, (choice & 2) != 0);
    } else {
        CDefectList list(500);
        if (choice & 2) {
            Imx514DefectsDecode(rest, &list);
        } else {
            Imx414DefectsDecode(rest, &list);
        }
    }
    return 0;
}
