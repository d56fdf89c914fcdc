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
        };
    }
    int starts = 0;
    std::vector<uint32_t> ccmAtStart;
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
    const int16_t ccm[9] = {4096, -100, 100, 0, 4096, 0, 50, -50, 4096};
    clr->CCMCoefficientsSet(ccm)->CCMBypass(false);
    uint16_t sa[5] = {10, 20, 0, 40, 50};
    uint16_t sb[5] = {1, 2, 3, 0, 5};
    sMetaData meta{};
    ms->MsMBNRSetup(&meta, 2, sa, sb, 1.0f, 1.0f, 3, 4, 5, false, false);
    ASSERT_EQ(
        r.client().SourceGo(kSource, request, CIspEngineClientFennel::kNoManager, 2, 0, 0, false),
        0);
    ASSERT_TRUE(r.WaitCompletion());
    EXPECT_EQ(starts, 2);
    ASSERT_EQ(r.completions.size(), 2u);
    EXPECT_EQ(r.completions[1].tag, 2u);
    // The bank took the second frame's matrix, not only the image's words as they were.
    EXPECT_EQ(ccmAtStart, (std::vector<uint32_t>{0, 4096}));

    ms.reset();
    clr.reset();
    raw.reset();
    CIspEngineClientFennel::RequestReturn(request);
}

}  // namespace
