/*
 * Snapshots a wired host block into the caller's buffer, with its length field derived from
 * `bytes`.
 */
#include "camera/capture/module_data.h"

#include <cstring>

namespace capture_module_data {

const sSensorModuleDeviceData* Copy(const void* wired, size_t bytes, HeapArray<uint8_t>& copy) {
    if (wired == nullptr || bytes < sizeof(sSensorModuleDeviceData))
        return nullptr;
    // An equal size reuses the buffer, so pointers from earlier calls stay valid.
    if (copy.size() != bytes)
        copy = HeapArray<uint8_t>(bytes);
    if (copy.empty())
        return nullptr;
    std::memcpy(copy.data(), wired, bytes);
    auto* header = reinterpret_cast<sSensorModuleDeviceData*>(copy.data());
    // Cannot wrap, given the size check above; 8 bytes past the header give 8, whatever the host
    // wrote.
    header->length = static_cast<uint32_t>(bytes - sizeof(sSensorModuleDeviceData));
    return header;
}

}  // namespace capture_module_data
