// The wide sensor's phase-pixel layout with flat gains, for the drivers that program the
// phase-pixel units: its first region is V1 at (22, 13), 524 x 394 cells of 8 x 8, and its lattice
// steps are 2^27 / 264 and 2^27 / 199.
#pragma once

#include <cstring>
#include <memory>

#include "camera/focus/pdaf/engine/pdaf_isp.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "camera/focus/pdaf/engine/sensor_unit.h"

namespace PDAF::testing {

struct WideSensor {
    std::unique_ptr<SensorDescr> descr =
        std::make_unique<SensorDescr>(SENSORDESCR_ZK_IMX403_1X1HVD);
    std::unique_ptr<SensorUnit> unit = std::make_unique<SensorUnit>();
    WideSensor() {
        std::memset(unit.get(), 0, sizeof(SensorUnit));
        for (auto& type : unit->gain)
            for (auto& row : type)
                for (int16_t& g : row)
                    g = 1024;
        std::memset(descr->focusModel, 0, sizeof(descr->focusModel));
    }
    Sensor sensor() const { return {descr.get(), unit.get(), 0, 0, 4224, 3176, 1, 1}; }
    static ISP::PDP::Input Input() {
        ISP::PDP::Input in{};
        in.crop = {0, 0, 4224, 3176};
        in.binX = in.binY = 1;
        in.blackLevel = 256;
        in.enable = 1;
        return in;
    }
    // The block as generated from nothing, for the tables.
    std::unique_ptr<ISP::PDP> Expected() const {
        auto pdp = std::make_unique<ISP::PDP>();
        std::memset(pdp.get(), 0, sizeof(ISP::PDP));
        pdp->Gen(sensor(), Input());
        return pdp;
    }
};

}  // namespace PDAF::testing
