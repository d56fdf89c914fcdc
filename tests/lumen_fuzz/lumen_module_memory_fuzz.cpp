// A camera module's memory as the sensor drivers read it: the calibration records' parser and
// the defect lists of every module layout (the IMX343 family's, the IMX503's and the IMX356A's
// with its paired groups), with the records' isolated defects joined as the IMX356A and IMX503
// take them, and the second layout's camera-project block that the IMX372's probe reads.
// Whatever the image holds, each must stay within it, keep its list within its limit
// and hand out no pixel outside the array. The same bytes are also the host's factory
// system-configuration block as the IMX405 takes it: its records must be read from inside it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/NVMParser/CNVMParserDualCamera.h"
#include "camera/sensors/IMX405/CImageSensorIMX405.h"
#include "camera/sensors/common/defect_map.h"
#include "camera/sensors/data/imx372_settings.h"
#include "kfx/os/heap.h"

namespace {

constexpr size_t kMaxImage = 8192;
constexpr size_t kListLimit = 500;
// A board whose modules carry the records for every sensor that the parser knows.
constexpr uint32_t kRecordBoard = 0xA4;

void Check(const CDefectList& list) {
    if (list.Pixels().size() > kListLimit) {
        std::abort();
    }
    for (const sDefectPixel& p : list.Pixels()) {
        if (p.row < 0 || p.column < 0) {
            std::abort();
        }
    }
}

void Run(std::span<const uint8_t> image) {
    const std::optional<size_t> project = imx372::CameraProjectAt(
        image.first(std::min(image.size(), imx372::kProjectHeaderLength)), image.size());
    if (project && *project >= image.size()) {
        std::abort();
    }
    const CNVMParserDualCamera records(image, "CH0SensorNVM", kRecordBoard);
    uint8_t revision = 0;
    records.GetLSCRevision(&revision);
    std::vector<uint8_t> shading(std::max<size_t>(records.LSCTableLength(), 884));
    records.GetLSC(shading);

    CDefectList list{kListLimit};
    // The first bytes place the layouts, as the drivers' arguments would.
    const size_t a = image.size() > 0 ? image[0] * 16u : 0;
    const int32_t columnOffset = image.size() > 1 ? image[1] % 32 : 8;
    const int32_t rowOffset = image.size() > 2 ? image[2] % 32 : 12;

    Imx343DefectsDecode(image, a, 36, columnOffset, rowOffset, &list);
    Check(list);
    Imx503DefectsDecode(image, a, columnOffset, rowOffset, &list);
    Check(list);
    Imx356aDefectsDecode(image, a, columnOffset, rowOffset, &list);
    std::array<uint8_t, kHermitDefectListSize> hermits{};
    if (records.GetD50HermitDefecList(hermits)) {
        HermitDefectsAdd(hermits, std::min<uint32_t>(records.GetD50HermitDefectCount(), 6),
                         columnOffset, rowOffset, &list);
    }
    if (records.GetDarkHermitDefecList(hermits)) {
        HermitDefectsAdd(hermits, std::min<uint32_t>(records.GetDarkHermitDefectCount(), 6),
                         columnOffset, rowOffset, &list);
    }
    list.Sort();
    Check(list);

    // And the table of one configuration's window from it.
    std::vector<uint32_t> table(list.Pixels().size() + 1);
    std::vector<sCIspStaticDPCData> dpc(list.Pixels().size() + 1);
    const sDefectWindow window{324, 0, 0, 0, 2376, 4224, image.size() > 3 && (image[3] & 1)};
    StaticDefectTableBuild(list.Pixels(), window, table.data(), dpc.data());
}

void RunFactoryConfiguration(std::span<const uint8_t> block) {
    CSMBusControllerDummy bus("placeholder", nullptr);
    CImageSensorIMX405 sensor("CH0Sensor", nullptr, &bus, nullptr);
    sensor.FaccfgParse(block);
    sExtBaseCalData ext{};
    sensor.ExtBaseCalDataGet(&ext);
    sDistortionCalData distortion{};
    sensor.DistCalDataGet(&distortion);
    sApsCalData aps{};
    sensor.GetAPSCalData(&aps);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static auto* heap = new uint8_t[16u << 20];
    _kfxHeapInit(heap, 16u << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Run({data, std::min(size, kMaxImage)});
    RunFactoryConfiguration({data, std::min(size, kMaxImage)});
    return 0;
}
