// START on board 172: the rear wide camera's capture filter finds the IMX403 on bridged bus 4,
// the channel is set up around it, and STOP gives back all that START took.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/sensors/IMX403/CImageSensorIMX403.h"
#include "kfx/core/CFSM.h"
#include "tests/lumen/camera/CameraBench.h"

namespace {

using camera_bench::CameraBench;

// The host's START and STOP words: mode 1 with the channel mask above it.
constexpr uint32_t StartWord(uint32_t mask) {
    return mask << 4 | 1;
}

class CameraStart : public CameraBench {
protected:
    void SetUp() override {
        CameraBench::SetUp();
        machines = new CFSM("FSMMan", nullptr);
        msc = new CDSControllerFennel("MSC", nullptr, 30, 6);
        CIspController::sConfig config;
        config.platformId = kPlatform;
        config.answer = &Answer;
        config.answerContext = this;
        controller = new CIspController(*machines, msc, config);
        ASSERT_TRUE(controller->valid());
    }
    void TearDown() override {
        delete controller;
        delete msc;
        delete machines;
        CameraBench::TearDown();
    }

    static void Answer(void* context, uCIspCmd* frame, uint32_t) {
        static_cast<CameraStart*>(context)->answers.push_back(frame->hdr.status);
    }
    // One global command with its word at offset 8; its one answer's status.
    eCIspCmdStatus Global(uint16_t id, uint32_t word) {
        alignas(8) uint8_t frame[16]{};
        std::memcpy(frame + 4, &id, 2);
        std::memcpy(frame + 8, &word, 4);
        answers.clear();
        controller->Process(reinterpret_cast<uCIspCmd*>(frame), 12, sizeof frame);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? eCIspCmdStatus::Failed : answers.front();
    }

    CFSM* machines = nullptr;
    CDSControllerFennel* msc = nullptr;
    CIspController* controller = nullptr;
    std::vector<eCIspCmdStatus> answers;
};

TEST_F(CameraStart, StartFindsTheWideSensorAndSetsItsChannelUp) {
    const CImageFlowFennel& flow = *msc->ImageFlow();
    ASSERT_NE(flow.ICGet(0), nullptr);
    ASSERT_NE(flow.ICGet(0)->ImageSensorGet(), nullptr) << "found while the flow was built";
    EXPECT_EQ(flow.ICGet(0)->ImageSensorGet()->IDGet(), CImageSensorIMX403::kChipId);
    EXPECT_EQ(flow.ICGet(1)->ImageSensorGet(), nullptr) << "nothing on the tele's bus";

    ASSERT_EQ(Global(CISP_CMD_START, StartWord(0b11)), eCIspCmdStatus::Done);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChSetUp);
    EXPECT_EQ(controller->ChannelState(1), CIspController::kChIdle) << "no sensor, not set up";
    EXPECT_EQ(controller->startedMask(), 0b01u);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 1);
    EXPECT_NE(flow.PipeGet(0, FILTER_IC, 0), nullptr) << "the capture filter's rows";
    EXPECT_TRUE(sensor().Powered()) << "the module the probe found stays on";

    ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(0b11)), eCIspCmdStatus::Done);
    EXPECT_EQ(controller->ChannelState(0), CIspController::kChIdle);
    EXPECT_EQ(msc->ChannelInfo(0)->flowReady, 0);
    EXPECT_EQ(flow.PipeGet(0, FILTER_IC, 0), nullptr);
    EXPECT_EQ(SharedBlocks(), 0u) << "every block back with the host";
}

TEST_F(CameraStart, FiftyStartsAndStopsLeaveHeapKernelObjectsAndSharedMemoryLevel) {
    const auto cycle = [&] {
        ASSERT_EQ(Global(CISP_CMD_START, StartWord(1)), eCIspCmdStatus::Done);
        ASSERT_EQ(controller->ChannelState(0), CIspController::kChSetUp);
        ASSERT_GT(SharedBlocks(), 0u);
        ASSERT_EQ(Global(CISP_CMD_STOP, StartWord(1)), eCIspCmdStatus::Done);
        ASSERT_EQ(controller->ChannelState(0), CIspController::kChIdle);
    };
    cycle();
    const auto level = Levels();
    for (int n = 2; n <= 50; n++) {
        cycle();
        ASSERT_EQ(Levels(), level) << "cycle " << n;
        ASSERT_EQ(SharedBlocks(), 0u) << "cycle " << n;
    }
}

}  // namespace
