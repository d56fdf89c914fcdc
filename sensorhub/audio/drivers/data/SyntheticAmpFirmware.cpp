#include "sensorhub/audio/drivers/data/SyntheticAmpFirmware.h"

#include <array>

namespace {

template <uint32_t N>
constexpr std::array<uint32_t, N> Program(uint32_t seed) {
    std::array<uint32_t, N> words{};
    uint32_t x = seed;
    for (uint32_t i = 0; i < N; i++) {
        x = x * 1664525u + 1013904223u;
        words[i] = x;
    }
    words[0] = 0x53594E54;  // "SYNT": a marked synthetic program
    if (N > 2)
        words[2] = kSyntheticPacRevision;
    return words;
}

constexpr auto kImon = Program<929>(1);
constexpr auto kArc = Program<196>(2);
constexpr auto kBottom = Program<683>(3);
constexpr uint32_t kUpdateOff[1] = {0};
constexpr uint32_t kData[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
constexpr uint32_t kData2[1] = {0x60};
constexpr uint32_t kUpdateOn[1] = {1};

}  // namespace

const CS35L27FirmwareSection kSyntheticImonCalibration[1] = {
    {"PAC_PRAM", cs35l27::kPacProgram, 929, kImon.data()},
};
const CS35L27FirmwareSection kSyntheticArcFirmware[1] = {
    {"PAC_PRAM", cs35l27::kPacProgram, 196, kArc.data()},
};
const CS35L27FirmwareSection kSyntheticBottomFirmware[5] = {
    {"PAC_PRAM", cs35l27::kPacProgram, 683, kBottom.data()},
    {"VPBR_PAC", cs35l27::kVpbrPacUpdateEnable, 1, kUpdateOff},
    {"PAC_DRAM", cs35l27::kVpbrPacThreshold, 5, kData},
    {"PAC_DRAM", 0xE00664, 1, kData2},
    {"VPBR_PAC", cs35l27::kVpbrPacUpdateEnable, 1, kUpdateOn},
};
