// A module memory's defect lists are outside input: whatever their counts and records, decoding
// must stay inside the image and the list, and every table built from the list must fit the room
// that its drivers give it. The input is a module image, read as each layout the drivers decode;
// the IMX505's isolated-defect lists come from the image's calibration records.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/sensors/common/defect_map.h"

namespace {

// A heap block of exactly the image's size, so that reading past it is a sanitizer report.
std::unique_ptr<uint8_t[]> Exact(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    return copy;
}

// One output window of each kind: unbinned with a digital crop, 2 x 2 binned, and one whose
// origin lies before the array's corner (the IMX505's first configuration).
constexpr sDefectWindow kWindows[] = {
    {176 - 184, 32 - 32, 8, 0, 2808, 4160, false},
    {416 - 184, 32 - 32, 2, 0, 1168, 2080, true},
    {400, 0, 0, 0, 2376, 4224, false},
};

void Tables(const CDefectList& list) {
    const auto pixels = list.Pixels();
    std::vector<uint32_t> table(pixels.size() + 1);
    std::vector<sCIspStaticDPCData> records(pixels.size() + 1);
    for (const sDefectWindow& w : kWindows) {
        const uint32_t words = StaticDefectTableBuild(pixels, w, table.data(), records.data());
        if (words > table.size())
            __builtin_trap();
        if (StaticDefectTableBuild(pixels, w, nullptr, records.data()) > pixels.size())
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> copy = Exact(data, size);
    const std::span<const uint8_t> image(copy.get(), size);

    CDefectList list(500);
    Imx405DefectsDecode(image, true, 8, 44, &list);
    Tables(list);
    Imx343DefectsDecode(image, 0x300, 0, 0, 0, &list);
    Imx503DefectsDecode(image, 0, 8, 36, &list);

    // The IMX505: the ten listed groups, then the records' D50 and dark lists.
    Imx405DefectsDecode(image, false, 40, 228, &list);
    CNVMParserDualCamera records(image, "CH0SensorNVMV2");
    std::array<uint8_t, kHermitDefectListSize> hermit{};
    if (const uint8_t count = records.GetD50HermitDefectCount();
        count != 0 && records.GetD50HermitDefecList(hermit))
        HermitDefectsAdd(hermit, count, 40, 228, &list);
    if (const uint8_t count = records.GetDarkHermitDefectCount();
        count != 0 && records.GetDarkHermitDefecList(hermit))
        HermitDefectsAdd(hermit, count, 40, 228, &list);
    list.Sort();
    Tables(list);
    // Its 19 x 15 shading grid.
    std::vector<uint8_t> grid(4 * 19 * 15);
    records.GetLSC(grid);
    return 0;
}
