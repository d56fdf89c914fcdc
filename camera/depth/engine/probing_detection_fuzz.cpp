// Probing-pattern detection on whatever spot database the host loads: each spot is read inside
// the database, each pixel inside the image and the maps, and every detection ends in one of
// its results.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/engine/probing_detection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly `size` bytes, so that the sanitizer sees any read past it.
    auto copy = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size != 0)
        std::memcpy(copy.get(), data, size);
    static depth::ProbingPatternDetection* detector = new depth::ProbingPatternDetection();
    if (detector->setSpotDB(copy.get(), size) != 1)
        return 0;
    // Pinhole cameras 25 mm apart, and exact-size image and maps with varied values.
    auto calibration = std::make_unique<sCIspCmdChKestrelCalibration>();
    std::memset(calibration.get(), 0, sizeof *calibration);
    for (sKestrelCameraModel* m : {&calibration->model1, &calibration->model3}) {
        m->pitch = 0.0014;
        m->focalLength = 1.6;
    }
    calibration->refPlaneDistance = 600;
    calibration->refPlaneNormal[2] = 1;
    calibration->rotation3[0] = calibration->rotation3[4] = calibration->rotation3[8] = 1;
    calibration->position3[0] = 25;
    detector->setPceCalib(reinterpret_cast<const uint8_t*>(calibration.get()), sizeof *calibration);
    constexpr uint32_t kW = 160, kH = 120, kMapW = 80, kMapH = 60;
    std::vector<uint16_t> image(kW * kH), map0(kMapW * kMapH), map1(kMapW * kMapH);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint16_t>(900 + (i * 37) % 600);
    for (size_t i = 0; i < map0.size(); ++i) {
        map0[i] = static_cast<uint16_t>(1800 + (i * 13) % 15000);
        map1[i] = static_cast<uint16_t>((i * 29) % 9000);
    }
    const depth::PpdImage picture{reinterpret_cast<const uint8_t*>(image.data()), kW, kH, 2 * kW};
    const depth::PpdImage m0{reinterpret_cast<const uint8_t*>(map0.data()), kMapW, kMapH,
                             2 * kMapW};
    const depth::PpdImage m1{reinterpret_cast<const uint8_t*>(map1.data()), kMapW, kMapH,
                             2 * kMapW};
    depth::FaceRoi face{20, 10, 60, 50, {}, 1};
    for (uint32_t pattern = 0; pattern < 4; ++pattern)
        for (uint32_t probing = 0; probing < 2; ++probing) {
            int result = 12345;
            detector->detect(picture, nullptr, pattern, pattern % 2, probing, m0, m1,
                             probing ? face : depth::FaceRoi{}, &result);
            if (result != 0 && result != 10 && result != 11 && result != -1)
                __builtin_trap();
        }
    // The next input brings its own database: nothing may point into this one.
    detector->setSpotDB(nullptr, 0);
    return 0;
}
