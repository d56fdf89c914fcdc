// Jobs whose images the raw, colour and multi-scale drivers wrote, through the engine to the ISP
// model: at each start the bank holds what the drivers put into the request's image.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "camera/IspDrivers/Fennel/colour/CISPCLRProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/multiscale/CISPMSProcDrvFennel.h"
#include "camera/IspDrivers/Fennel/raw/CISPRawProcDrvFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/records/sMetaData.h"
#include "sim/devices/camera/isp/raw_colour_blocks.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using Requester = EngineBench::Requester;

// Source 22 reads through the raw pre-processing section; the destinations add the raw scalers,
// the merge group, the resampler, the multi-scale sections and the colour block.
constexpr uint32_t kSource = 22;
constexpr uint32_t kDestinations[] = {560, 561, 562, 565, 566, 567, 570, 571};
constexpr uint32_t kSections[] = {24, 25, 26, 27, 30, 31, 32, 34, 35};

class BlockJobs : public EngineBench {
protected:
    void CheckStarts(const CIspHWRegConfigFennel* image) {
        isp->onStart = [this, image](const sim::camera::Isp::Job& job) {
            starts++;
            std::vector<uint32_t> seen(job.sections.begin(), job.sections.end());
            for (uint32_t section : kSections) {
                EXPECT_NE(std::find(seen.begin(), seen.end(), section), seen.end())
                    << "section " << section << " is in the job";
            }
            for (uint32_t section : job.sections) {
                EXPECT_TRUE(BankHolds(*image, section, job.bank)) << "start " << starts;
            }
            ccmAtStart.push_back(isp->bank(job.bank).Get(0x682BC));
            crop = sim::camera::DecodeRawScalerCrop(isp->bank(job.bank), 1);
            scaling = sim::camera::DecodeResamplerScaling(isp->bank(job.bank));
            ccm = sim::camera::DecodeColourMatrix(isp->bank(job.bank), false);
            csc = sim::camera::DecodeColourMatrix(isp->bank(job.bank), true);
        };
    }
    static constexpr int16_t ccm16[9] = {4096, -100, 100, 0, 4096, 0, 50, -50, 4096};
    int starts = 0;
    std::vector<uint32_t> ccmAtStart;
    // What the model reads from the bank at the last start.
    sim::camera::RawScalerCrop crop{};
    sim::camera::ResamplerScaling scaling{};
    sim::camera::MatrixStage ccm{}, csc{};
};

TEST_F(BlockJobs, TheBankHoldsWhatTheDriversWroteAtEveryStart) {
    Requester r("Client");
    const uint32_t request = CIspEngineClientFennel::RequestGet();
    ASSERT_NE(request, kIspNoRequest);
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    auto raw = std::make_unique<CISPRawProcDrvFennel>("RawProcDrv00", nullptr, image);
    auto clr = std::make_unique<CISPCLRProcDrvFennel>("ClrProcDrv00", nullptr, image);
    auto ms = std::make_unique<CISPMSProcDrvFennel>("MsProcDrv00", nullptr, image);
    CheckStarts(image);
    r.client().DataDestinationConfig(kSource, 0, request);
    for (uint32_t destination : kDestinations) {
        r.client().DataDestinationConfig(kSource, destination, request);
    }

    // Frame 1: the defaults and a frame's sizes.
    raw->SrcFrameSizeSet(4032, 3024, 4032, 3024, 0);
    raw->SetPictureSize(0, 0, 4032, 3024, 1920, 1440, 0, false);
    clr->IOConfigSBM(1920, 1440, 1920, 1440);
    ms->SetMsProcSrcFrame(1920, 1440);
    ASSERT_EQ(
        r.client().SourceGo(kSource, request, CIspEngineClientFennel::kNoManager, 1, 0, 0, false),
        0);
    ASSERT_TRUE(r.WaitCompletion());
    Wait(1);

    // Frame 2: per-frame settings that move registers and tables of every block.
    std::vector<uint16_t> radial(257);
    for (size_t i = 0; i < radial.size(); i++) {
        radial[i] = static_cast<uint16_t>(4096 + 8 * i);
    }
    uint16_t wb[3] = {8000, 4096, 6000};
    raw->RNFRadialGainsInit(radial.data());
    raw->RNFProcess(0, false, 64, 0, 512, 256, 256, 256, 0, wb, 0, 256, false, false, 0, false,
                    false, 0, false, false);
    raw->RNFApply(true, 100);
    raw->SBSSetup(false, false, true);
    raw->HRBlockInit();
    clr->YSHProcess(nullptr, 100, 1024, 0, 0, 0, 0, false, false, 300, false, 2.0f, 0, true, false,
                    false);
    clr->LCEProcess(128, 300, 256, 256, 0, 0, false, true, false);
    clr->SBMConfig(0, 0, 0, 0, false, false);
    clr->CCMCoefficientsSet(ccm16)->CCMBypass(false);
    const sDualRsclCropConfigInfo cropInfo{4032, 3024, {{0, 0, 0, 0}, {16, 12, 2000, 1500}}};
    raw->DualRsclCropConfig(2, cropInfo);
    raw->SetPictureSize(0, 0, 2000, 1500, 1280, 960, 0, false);
    uint16_t sa[5] = {10, 20, 0, 40, 50};
    uint16_t sb[5] = {1, 2, 3, 0, 5};
    sMetaData meta{};
    ms->MsMBNRSetup(&meta, 2, sa, sb, 1.0f, 1.0f, 3, 4, 5, false, false);
    ASSERT_EQ(
        r.client().SourceGo(kSource, request, CIspEngineClientFennel::kNoManager, 2, 0, 0, false),
        0);
    ASSERT_TRUE(r.WaitCompletion());
    Wait(1);
    EXPECT_EQ(starts, 2);
    // The blocks' domain, on from power-up, went off after the first job and the model forgot
    // their registers and tables: the second start found them reloaded.
    const std::vector<std::pair<uint32_t, bool>> domain = {{7, false}, {7, true}, {7, false}};
    EXPECT_EQ(power.switched, domain);
    ASSERT_EQ(r.completions.size(), 2u);
    EXPECT_EQ(r.completions[1].tag, 2u);
    // The bank took the second frame's matrix, not only the image's words as they were.
    EXPECT_EQ(ccmAtStart, (std::vector<uint32_t>{0, 4096}));
    // The geometry and the matrices as the hardware reads them, against what was asked.
    EXPECT_TRUE(crop.enabled);
    EXPECT_EQ(crop.srcWidth, 4032u);
    EXPECT_EQ(crop.srcHeight, 3024u);
    EXPECT_EQ(crop.x, 16u);
    EXPECT_EQ(crop.y, 12u);
    EXPECT_EQ(crop.width, 2000u);
    EXPECT_EQ(crop.height, 1500u);
    EXPECT_TRUE(scaling.scaling);
    EXPECT_EQ(scaling.outWidth, 1280u);
    EXPECT_EQ(scaling.outHeight, 960u);
    EXPECT_NEAR(scaling.ratioX, 2000.0 / 1280, 1.0 / 65536);
    EXPECT_NEAR(scaling.ratioY, 1500.0 / 960, 1.0 / 65536);
    EXPECT_FALSE(ccm.bypassed);
    for (int i = 0; i < 9; i++) {
        EXPECT_DOUBLE_EQ(ccm.matrix[i], ccm16[i] / 4096.0) << i;
    }
    // The CSC keeps its BT.601 defaults: Y = 0.299 R + 0.587 G + 0.114 B within a step.
    const double bt601[3] = {0.299, 0.587, 0.114};
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(csc.matrix[i], bt601[i], 1.0 / 4096) << i;
    }
    EXPECT_EQ(csc.clipMax[0], 0xFFFFu);

    ms.reset();
    clr.reset();
    raw.reset();
    CIspEngineClientFennel::RequestReturn(request);
}

}  // namespace
