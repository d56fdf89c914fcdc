#include "camera/capture/sensor_probe_list.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct sWalkCase {
    size_t hint;
    int answering;  // the entry that answers, -1 for none
    std::vector<size_t> tried;
    size_t result;
};

TEST(ProbeWalk, StartsAtTheHintWrapsAndEndsBeforeIt) {
    const std::array<int, 4> list{0, 1, 2, 3};
    const sWalkCase cases[] = {
        {0, 2, {0, 1, 2}, 2},
        {3, 1, {3, 0, 1}, 1},      // after the last entry comes entry 0
        {3, -1, {3, 0, 1, 2}, 3},  // nobody answers: every entry once, the hint kept
        {2, 2, {2}, 2},            // the driver that answered last time is asked first
        {4, 0, {}, 4},             // no entry at the hint: nothing is probed
    };
    for (const auto& c : cases) {
        std::vector<size_t> tried;
        const size_t result = ProbeWalk(std::span<const int>(list), c.hint, [&](int entry) {
            tried.push_back(static_cast<size_t>(entry));
            return entry == c.answering;
        });
        EXPECT_EQ(tried, c.tried) << "hint " << c.hint;
        EXPECT_EQ(result, c.result) << "hint " << c.hint;
    }
}

TEST(SensorProbeList, EachWiredPositionHasAnEndedList) {
    EXPECT_EQ(SensorProbeList(eProbeList::kNone), nullptr);
    EXPECT_EQ(SensorProbeList(eProbeList::kGeneric), camera_probe::_sensorArray);
    EXPECT_EQ(SensorProbeList(eProbeList::kV93Front), camera_probe::_sensorArrayV93FCAM);
    EXPECT_EQ(SensorProbeList(eProbeList::kQ352SuperWide), camera_probe::_sensorArrayQ352SWide);
}

}  // namespace
