// The ISP model's phase records through the focus engine's own kernel: a plane that the model
// writes for a lens error, measured with the context the engine sets up for the wide module's
// sensor, gives back that error as every tile's flow defocus; a blank scene's plane gives no
// valid tile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/focus/pdaf/control/pdaf_control_fixture.h"
#include "camera/focus/pdaf/engine/pixel_engine.h"
#include "camera/focus/pdaf/engine/pixel_engine_setup.h"
#include "camera/focus/pdaf/engine/sensor_descr.h"
#include "sim/devices/camera/isp/phase_pixels.h"

namespace {

using PDAF::PixelEngine::kLayoutAfe;

struct Measured {
    std::unique_ptr<PDAF::Update> update = PDAF::testing::NewUpdate();
    std::vector<uint8_t> plane;
};

// One chunk of 3 x 2 tiles in the middle of the array, its AFE plane the whole array's sites.
Measured Measure(const PDAF::SensorDescr& descr, double defocus, double contrast) {
    PDAF::Sensor sensor{};
    sensor.descr = &descr;
    sensor.windowWidth = static_cast<uint32_t>(descr.sizeX);
    sensor.windowHeight = static_cast<uint32_t>(descr.sizeY);
    Measured m;
    PDAF::Update& u = *m.update;
    const PDAF::Vector2 tile = descr.tuning.tileSize;
    u.tileSize = tile;
    u.chunk = {0, 0, 3, 2};
    u.tileGrid = {3, 2};
    u.sensorRect = {1600, 1200, 3 * tile.x, 2 * tile.y};
    u.roi = u.sensorRect;
    u.frame.lensPosition = 300;
    u.frame.lensPositionGoal = 300;
    u.frame.noiseCoef[0] = u.frame.noiseCoef[1] = u.frame.noiseCoef[2] = 1;
    u.frame.sensorGain = u.frame.ispGain = 1;
    u.frame.lux = 200;
    u.frame.afe.first = {0, 0, descr.sizeX, descr.sizeY};
    PDAF::UpdateSetup(sensor, kLayoutAfe, 0, false, 0, PDAF::MiniMap{}, u);
    const PDAF::PixelEngine::Geometry::AFE& g = u.context.afe[0];
    // Two phase rows to a geometry row, one record to a site.
    m.plane.resize(size_t{g.planeWidth} * g.planeRows * 2 * sim::camera::kPhaseRecordBytes);
    const double gain = double{descr.shiftGain} * descr.defocusScale * descr.defocusScale2;
    sim::camera::WritePhaseRecords(m.plane, {defocus / gain + descr.shiftOffset, contrast});
    PDAF::PixelEngine::Process_x1({m.plane.data(), m.plane.size()}, u.context);
    return m;
}

TEST(PhaseRecordsThroughTheKernel, EveryTileReadsTheLensError) {
    const PDAF::SensorDescr& descr = PDAF::SENSORDESCR_JX_IMX503_1X1HVD;
    for (double defocus : {-120.0, -30.0, -4.0, 0.0, 6.0, 45.0, 160.0}) {
        Measured m = Measure(descr, defocus, 1.0);
        const PDAF::PixelEngine::Context& c = m.update->context;
        ASSERT_EQ(c.tilesAcross * c.tilesDown, 6);
        for (int t = 0; t < 6; t++) {
            const PDAF::PixelEngine::Estimate& flow = c.output.tiles[t].flow;
            // A large error's smaller gradient leaves each site's energy fewer bits.
            EXPECT_NEAR(flow.defocus, defocus, std::max(0.5, std::fabs(defocus) / 100))
                << defocus << " tile " << t;
            EXPECT_TRUE(flow.flags & 0x20) << defocus << " tile " << t << " flags " << +flow.flags;
            EXPECT_GT(c.tileStats[t].count, 0u);
        }
    }
}

TEST(PhaseRecordsThroughTheKernel, ABlankSceneGivesNoValidTile) {
    Measured m = Measure(PDAF::SENSORDESCR_JX_IMX503_1X1HVD, 60.0, 0.0);
    const PDAF::PixelEngine::Context& c = m.update->context;
    for (int t = 0; t < 6; t++) {
        EXPECT_FALSE(c.output.tiles[t].flow.flags & 0x20) << t;
        EXPECT_EQ(c.output.tiles[t].flow.confidence, 0u) << t;
    }
}

}  // namespace
