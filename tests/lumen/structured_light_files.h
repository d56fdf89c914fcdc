#pragma once

// The structured-light files a host loads, made up for the tests: a calibration of three
// distortion-free cameras and reference images of the dot pattern in their LZ4 container.

#include <lz4.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/abi/depth_engine.h"

namespace structured_light {

// Three distortion-free cameras 25 mm apart and a reference plane at 60 cm.
inline void Pinholes(sCIspCmdChKestrelCalibration& c) {
    for (sKestrelCameraModel* m : {&c.model1, &c.model2, &c.model3}) {
        m->pitch = 0.0014;
        m->focalLength = 1.6;
        m->cx = 0.9;
        m->cy = 0.7;
        for (int i = 0; i < 256; ++i)
            m->undistorted[i] = m->distorted[i] = 0.01 * i;
    }
    c.width2 = c.width3 = 1280;
    c.height2 = c.height3 = 960;
    for (double* r : {c.rotation2, c.rotation3})
        r[0] = r[4] = r[8] = 1;
    c.position3[0] = 25;
    c.refPlaneDistance = 600;
    c.refPlaneNormal[2] = 1;
}

template <typename T>
void Put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// A compressed reference of row `row`, entry `index`, taken at `temperature`: the container's
// 64-byte header, the LZ4 block, then the trailer (entry, row, temperature, a spare word).
inline std::vector<uint8_t> Reference(uint32_t row, uint32_t index, double temperature) {
    std::vector<uint8_t> image(4096);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7 + index);
    std::vector<uint8_t> block(LZ4_compressBound(static_cast<int>(image.size())));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char*>(image.data()), reinterpret_cast<char*>(block.data()),
        static_cast<int>(image.size()), static_cast<int>(block.size()));
    std::vector<uint8_t> file(64);
    std::memcpy(file.data(), "IrZv", 4);
    const uint32_t header[3] = {1, static_cast<uint32_t>(image.size()), static_cast<uint32_t>(n)};
    std::memcpy(file.data() + 4, header, sizeof header);
    file.insert(file.end(), block.begin(), block.begin() + (n > 0 ? n : 0));
    Put(file, index);
    Put(file, row);
    Put(file, temperature);
    Put(file, uint32_t{0});
    return file;
}

}  // namespace structured_light
