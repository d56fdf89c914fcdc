// The dummy result file comes from the host: whatever its bytes, the reader keeps to the text,
// its line and section limits and the two records.

#include <cstdint>

#include "camera/faces/detect/CDcnZIDMetaManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kZidDummyFileBytes)
        return 0;
    const char* text = reinterpret_cast<const char*>(data);
    sCIspFwDetectorFace face{};
    sCIspFwDetectorADResults ad{};
    if (zidParseDummyResults(text, size, &face, nullptr) && face.valid != 1)
        __builtin_trap();
    zidParseDummyResults(text, size, nullptr, &ad);
    return 0;
}
