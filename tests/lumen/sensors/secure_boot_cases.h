// The secure-boot sensors' boot cases, one table for the sensor rig and the sensor table's
// program: what the host gives a found sensor (its key, boot files, a configuration, a start),
// in order, the driver's answer to each, and how each case leaves the sensor.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "sim/core/clock.h"
#include "sim/core/line.h"
#include "sim/devices/camera/sensor/image_sensor.h"
#include "tests/lumen/sensors/program/sensor_table_report.h"
#include "tests/lumen/sensors/sensor_members.h"

namespace sensor_rig {

enum class eBootKey : uint32_t { kHost, kWrong };
enum class eBootFile : uint32_t { kHost, kTruncated, kOversized, kSecond };

// A secure-boot sensor as the host meets it.
struct sSecureSensor {
    const char* row;  // the timing table's row that finds it
    int address;
    uint32_t unfed;  // the rail entries that feed the part nothing
    size_t keyBytes;
    std::vector<uint8_t> (*hostKey)();  // the key a provisioned part takes
    std::vector<uint8_t> (*file)(eBootFile);
    uint64_t nonce;
    // Its model on `pins`, provisioned with the host's key or not.
    std::unique_ptr<sim::camera::ImageSensor> (*model)(sim::Clock&, const sPins&, bool);
    bool (*booted)(const sim::camera::ImageSensor&);  // the model says it has booted
};

struct sBootStep {
    eSensorTableOperation kind;
    uint32_t arg;  // eBootKey, eBootFile, the configuration, or the bytes a key read offers
    int status;    // the driver's answer
};

struct sBootCase {
    const char* name;
    const sSecureSensor* sensor;
    bool provisioned;
    std::vector<sBootStep> steps;
    // Booted and powered at the end; otherwise not booted, the model unpowered and every line that
    // feeds it low.
    bool boots;
};
void PrintTo(const sBootCase& c, std::ostream* out);

std::span<const sBootCase> BootCases();
// The secure-boot sensor of the timing table's row `row`; null when it is none.
const sSecureSensor* SecureSensorFind(std::string_view row);

// What the host hands over for a case: each step's operation, the key they give and the files,
// one after another.
struct sBootPlan {
    std::vector<sSensorTableOperation> operations;
    std::vector<uint8_t> key;  // 64 bytes
    uint64_t nonce = 0;
    std::vector<uint8_t> files;
};
sBootPlan BootPlan(const sSecureSensor& sensor, std::span<const sBootStep> steps);
// The host's key and boot file, which every provisioned part boots with.
sBootPlan HostBootPlan(const sSecureSensor& sensor);

// The lines of `pins` that feed the part: its supplies, its shutdown line and its clock.
std::vector<sim::Line*> FedLines(const sSecureSensor& sensor, const sPins& pins);
// How the case left `model`, fed by `lines`.
testing::AssertionResult BootEnd(const sBootCase& c, const sim::camera::ImageSensor& model,
                                 std::span<sim::Line* const> lines);

// The VD56G0's host key of `salt` and a boot file for its B2 silicon: the certificate and the
// patch, each closed by its command or not.
std::vector<uint8_t> Vd56HostKey(uint8_t salt);
std::vector<uint8_t> Vd56BootFile(size_t certificate, size_t patch, bool closed);

}  // namespace sensor_rig
