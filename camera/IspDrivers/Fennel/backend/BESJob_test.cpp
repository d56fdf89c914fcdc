// A job whose image the back-end scaler driver wrote, through the engine to the ISP model: at the
// start the bank's scaler halves 3840x2160 to 1920x1080.

#include <gtest/gtest.h>

#include <memory>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/common/AlgoMisc/AlgoMiscFennel.h"
#include "sim/devices/camera/isp/backend_scaler.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using Requester = EngineBench::Requester;

// Source 22, and the destination whose section is the back-end scaler's.
constexpr uint32_t kSource = 22;
constexpr uint32_t kBackEndDestination = 572;
constexpr uint32_t kBackEndSection = 36;

using BesJob = EngineBench;

// Runs the job in order: the driver writes the image, SourceGo starts the engine, and the bank is
// decoded at the moment the job starts.
TEST_F(BesJob, TheBankScalesAsTheDriverAsked) {
    AlgoMiscFennel algo;
    AlgoMisc::mpInstance = &algo;
    Requester r("Client");
    const uint32_t request = CIspEngineClientFennel::RequestGet();
    ASSERT_NE(request, kIspNoRequest);
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    // The null manager leaves the driver's logical DMAs null, so the test calls no DMA setter.
    // Construction ends in Reset, which turns both scalers off; hence the EnableScaler call below.
    auto bes = std::make_unique<CISPBESProcDrvFennel>("BESProcDrv00", nullptr, image, nullptr);

    sim::camera::BackEndScaler seen{};
    bool held = false;
    // Runs inside the job's start and captures by reference, so the checks on `seen` and `held`
    // wait until completion.
    isp->onStart = [&](const sim::camera::Isp::Job& job) {
        seen = sim::camera::DecodeBackEndScaler(isp->bank(job.bank), 0);
        held = BankHolds(*image, kBackEndSection, job.bank);
    };
    bes->SetSrcSize(3840, 2160, 0);
    bes->EnableScaler(true, 0);
    // Format 4 is two-plane; scaler 0 refuses formats 0 and 2. The steps are written because
    // loadCoeffs is true, and the coefficients because AlgoMisc::mpInstance is set.
    bes->SetOutputPictureSizeFormat(3840, 2160, 1920, 1080, 0, static_cast<eBESProcOutputFormat>(4),
                                    false, false, 0, true, static_cast<eDMAPixelFormat>(0), false,
                                    0);
    r.client().DataDestinationConfig(kSource, 0, request);
    r.client().DataDestinationConfig(kSource, kBackEndDestination, request);
    ASSERT_EQ(
        r.client().SourceGo(kSource, request, CIspEngineClientFennel::kNoManager, 1, 0, 0, false),
        0);
    ASSERT_TRUE(r.WaitCompletion());
    AlgoMisc::mpInstance = nullptr;

    EXPECT_TRUE(held);
    EXPECT_TRUE(seen.enabled);
    EXPECT_TRUE(seen.twoPlane);
    EXPECT_EQ(seen.srcWidth, 3840u);
    EXPECT_EQ(seen.outWidth, 1920u);
    EXPECT_EQ(seen.outHeight, 1080u);
    // 3840 * 131072 / 1920 is 262144, rounded and halved to 0x20000, which is 2.0 in 16.16.
    EXPECT_DOUBLE_EQ(seen.stepX, 2.0);
    EXPECT_DOUBLE_EQ(seen.stepY, 2.0);
    // The tap field holds the count less one, 7 here.
    EXPECT_EQ(seen.verticalTaps, 8u);
}

}  // namespace
