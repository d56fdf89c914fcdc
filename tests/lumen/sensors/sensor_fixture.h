// One sensor model on channel 0 behind the direct bus, and what the tests ask of it: the frames'
// period, the last value written to a register, and the driver a probe answered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "kfx/testing/FrameworkTest.h"
#include "tests/lumen/sensors/sensor_rig.h"

namespace sensor_rig {

class ChannelTest : public kfx::testing::FrameworkTest {
protected:
    using Probe = CImageSensor* (*)(CSMBusController*, const char*, CObject*,
                                    const sSensorModuleDeviceData*, uint8_t, uint64_t);

    void TearDown() override {
        m_sensor.reset();
        m_bus.reset();
        FrameworkTest::TearDown();
    }
    // A fresh model of `profile` at `address` (the profile's own by default), fed by the board's
    // supplies but those in `unfed` (bits by rail entry).
    void Chip(const sim::camera::ImageSensorProfile& profile, int address = -1,
              uint32_t unfed = 0) {
        m_sensor.reset();
        m_chip = profile;
        std::vector<sim::Line*> supplies;
        const std::vector<sim::Line*> all = m_board.Supplies();
        for (size_t i = 0; i < all.size(); i++) {
            if ((unfed >> i & 1) == 0) {
                supplies.push_back(all[i]);
            }
        }
        m_model =
            std::make_unique<sim::camera::ImageSensor>(m_clock, m_chip, supplies, &m_board.Clock());
        m_bus = std::make_unique<DirectBus>();
        m_bus->Attach(address < 0 ? m_chip.address : static_cast<uint8_t>(address), *m_model);
    }
    // A model built by its own hands, at `address`.
    void Chip(std::unique_ptr<sim::camera::ImageSensor> model, uint8_t address) {
        m_sensor.reset();
        m_model = std::move(model);
        m_chip = m_model->profile();
        m_bus = std::make_unique<DirectBus>();
        m_bus->Attach(address, *m_model);
    }
    template <typename Driver>
    Driver* Found(Probe probe, const sSensorModuleDeviceData* data = nullptr) {
        m_sensor.reset(probe(m_bus.get(), "CH0Sensor", nullptr, data, 0, 0));
        return static_cast<Driver*>(m_sensor.get());
    }
    void Frames(int frames) { m_clock.AdvanceTo(m_clock.now() + frames * m_model->FramePeriod()); }
    // The start-to-start time of the last two frames, ns; 0 before two.
    double LastPeriod() const {
        const auto& frames = m_model->frames();
        return frames.size() < 2 ? 0.0
                                 : static_cast<double>(frames[frames.size() - 1].start -
                                                       frames[frames.size() - 2].start);
    }
    // The record's frame period and one line of it, ns.
    static double Period(const sCImageSensorConfig& entry) {
        return Line(entry) * entry.frameLength;
    }
    static double Line(const sCImageSensorConfig& entry) {
        return entry.lineLength * 1e9 / entry.pixelClock;
    }
    // The last value written to `address`, or -1.
    int Written(uint16_t address) const {
        int value = -1;
        for (const sim::camera::ImageSensor::LoggedWrite& w : m_model->log()) {
            if (w.address == address) {
                value = w.value;
            }
        }
        return value;
    }

    sim::Clock m_clock;
    Board m_board;
    sim::camera::ImageSensorProfile m_chip{};
    std::unique_ptr<DirectBus> m_bus;
    std::unique_ptr<sim::camera::ImageSensor> m_model;
    std::unique_ptr<CImageSensor> m_sensor;
};

}  // namespace sensor_rig
