#pragma once

// Board 172 around the Lumen chip: its rear wide camera on the chip's blocks, and the host booting
// the image with the board's platform number and SPMI description.

#include <memory>

#include "sim/host/lumen/camera_board.h"
#include "tests/lumen/lumen_fixture.h"

namespace lumen_tests {

class Board172 : public Lumen {
protected:
    void StartBoard() {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        Start(config);
        camera = std::make_unique<sim::host::WideCamera172>(clock(), bus(), *isp, *spmi, ispGates,
                                                            ispPads);
    }
    sim::camera::ImageSensor& sensor() { return camera->sensor(); }

    std::unique_ptr<sim::host::WideCamera172> camera;
};

}  // namespace lumen_tests
