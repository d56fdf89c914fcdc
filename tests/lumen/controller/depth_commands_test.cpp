// The host's depth commands and properties on board 172: they reach the depth filter, which
// refuses a register write outside the depth engine with the protocol's error.

#include "camera/abi/commands.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen/board172.h"

namespace lumen_tests {
namespace {

class DepthCommands : public Board172Started {};

TEST_P(DepthCommands, RegisterWritesOutsideTheEngineAreRefused) {
    const uint32_t kOffset = 0x400A, kWrite = 0x400B;
    for (uint32_t offset : {0x23400u, 0x80000000u, 0x1A0D5u}) {
        SCOPED_TRACE(offset);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kOffset}, {16, offset}}).status, 1);
        EXPECT_EQ(Ask(CISP_CMD_CH_PROPERTY_WRITE, 20, 0, {{12, kWrite}, {16, 1}}).status, 1)
            << "no offset is kept to write at";
    }
    // The engine is powered only while a depth frame needs it.
    const auto powered = Ask(CISP_CMD_CH_PROPERTY_READ, 20, 0, {{12, 0x4008}});
    EXPECT_EQ(powered.status, 0);
    EXPECT_EQ(powered.Word(16), 0u);
    // The output configuration and the out-of-bound switch are taken.
    EXPECT_EQ(Ask(CISP_CMD_CH_PDE_OUTPUT_CONFIG, 24, 0, {{12, 3}, {16, 480u << 16 | 640}, {20, 1}})
                  .status,
              0);
    EXPECT_EQ(Ask(CISP_CMD_CH_OUT_OF_BOUND_DEPTH_ENABLE, 16, 0, {{12, 1}}).status, 0);
}

TEST_P(DepthCommands, StructuredLightFilesAreTakenOnlyWhenWhole) {
    constexpr uint32_t kCalibrationBytes = 13128;
    const auto calibration = static_cast<uint32_t>(host->Allocate(kCalibrationBytes));
    const auto reference = static_cast<uint32_t>(host->Allocate(256));
    // A raw reference of 236 bytes, then its trailer: entry, row, temperature, word.
    const auto trailer = [&](uint32_t entry, uint32_t row) {
        host->Write<uint32_t>(reference + 236, entry);
        host->Write<uint32_t>(reference + 240, row);
        host->Write<double>(reference + 244, 31.0);
        host->Write<uint32_t>(reference + 252, 7);
    };
    const auto load = [&](uint32_t kind, uint32_t address, uint32_t size) {
        return Ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, 0, {{12, kind}, {16, address}, {20, size}})
            .status;
    };
    EXPECT_EQ(load(0xFF, calibration, kCalibrationBytes), 0);
    EXPECT_EQ(load(0xFF, calibration, kCalibrationBytes - 1), 1) << "one byte short";
    EXPECT_EQ(load(0xFF, calibration, kCalibrationBytes + 64), 1) << "too long";
    trailer(26, 4);
    EXPECT_EQ(load(0x100, reference, 256), 0);
    EXPECT_EQ(load(0x100, reference, 256), 0) << "a reload takes the same entry";
    EXPECT_EQ(load(0x1FF, reference, 19), 1) << "no whole trailer";
    trailer(27, 1);
    EXPECT_EQ(load(0x101, reference, 256), 1) << "an entry past the row";
    trailer(0, 5);
    EXPECT_EQ(load(0x102, reference, 256), 1) << "a row past the table";
    EXPECT_EQ(load(19, reference, 256), 1) << "not a spot database";
}

// The host reads back the calibration in force (0x6001, answered in its frame) and replaces it
// with a whole one (0x6005); a frame shorter than a calibration is refused.
TEST_P(DepthCommands, TheCalibrationIsReadBackAndReplacedWhole) {
    constexpr uint32_t kCalibrationBytes = 13128;
    constexpr uint32_t kReplyBytes = 13556;  // loaded flag, sizes, calibration, shifts, config
    const auto calibration = static_cast<uint32_t>(host->Allocate(kCalibrationBytes));
    host->Write<uint32_t>(calibration, 3);  // its version
    ASSERT_EQ(Ask(CISP_CMD_CH_DATA_FILE_LOAD, 24, 0,
                  {{12, 0xFF}, {16, calibration}, {20, kCalibrationBytes}})
                  .status,
              0);
    auto got = Ask(CISP_CMD_CH_PDE_CALDATA_GET, kReplyBytes, 0);
    ASSERT_EQ(got.status, 0);
    ASSERT_GE(got.bytes.size(), kReplyBytes);
    EXPECT_EQ(got.bytes[12], 1u) << "loaded";
    EXPECT_EQ(got.Word(20), 3u);

    EXPECT_EQ(Ask(CISP_CMD_CH_PDE_CALDATA_SET, 12 + kCalibrationBytes - 8, 0, {{12, 9}}).status, 1);
    EXPECT_EQ(Ask(CISP_CMD_CH_PDE_CALDATA_SET, 12 + kCalibrationBytes, 0, {{12, 9}}).status, 0);
    got = Ask(CISP_CMD_CH_PDE_CALDATA_GET, kReplyBytes, 0);
    ASSERT_EQ(got.status, 0);
    EXPECT_EQ(got.Word(20), 9u);
    EXPECT_EQ(host->Read<uint32_t>(calibration), 9u) << "the host's calibration is the one used";
}

SCENARIO_ON_BOTH_CORES(DepthCommands);

}  // namespace
}  // namespace lumen_tests
