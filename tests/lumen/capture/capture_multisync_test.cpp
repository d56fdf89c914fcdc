// The rear cameras installed from the board's wiring, and their exposure results distributed.

#include <gtest/gtest.h>

#include <cstring>

#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/Fennel/CImageCaptureFennelMultiSyncCams.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "kfx/core/CBuffer.h"
#include "tests/isp/IspBench.h"

namespace {

class CRearCameras final : public CImageCaptureFennelMultiSyncCams {
public:
    CRearCameras() : CImageCaptureFennelMultiSyncCams("ICMultiSync", nullptr, 50, 0, 2) {}
    void SyncModeSet(uint32_t mode) { m_syncMode = mode; }
    void Deliver(size_t input, CBuffer* buffer) { BufferProcessor(input, 1, &buffer, 0, nullptr); }
};

class CaptureMultiSync : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        config = CConfigDrv::Instance(nullptr);
        channels[0].connectivity.SIF = 0;
        channels[0].connectivity.MIPI = 0;
        channels[1].connectivity.SIF = 5;  // no such interface
        channels[1].connectivity.MIPI = 1;
        CSystemConfigurator::vcList = channels;
        CSystemConfigurator::totVCs = 2;
        cameras = new CRearCameras;
        ASSERT_EQ(cameras->Run(false), 0);
        const size_t size[] = {sizeof(sAEMetaDataExt)};
        const size_t align[] = {0};
        results = new CBufferPoolStatic("AEResults", nullptr, 5, 1, size, align, nullptr);
    }
    void TearDown() override {
        delete cameras;
        delete results;
        CSystemConfigurator::vcList = nullptr;
        CSystemConfigurator::totVCs = 0;
        delete config;
        IspBench::TearDown();
    }
    CBuffer* Result(uint16_t number) {
        CBuffer* buffer = results->Get(kfx::os::kNoWait);
        auto* result = static_cast<sAEMetaDataExt*>(buffer->PlaneAddress(0));
        std::memset(result, 0, sizeof *result);
        result->updateFlags = kAEUpdateExposure;
        result->updateNumber = number;
        return buffer;
    }

    CConfigDrv* config = nullptr;
    sVirtualChannel channels[2] = {{0, -1, {}}, {1, -1, {}}};
    CRearCameras* cameras = nullptr;
    CBufferPoolStatic* results = nullptr;
};

TEST_F(CaptureMultiSync, EachCameraGetsTheInterfacesItsWiringNames) {
    ASSERT_NE(cameras->Camera(0), nullptr);
    ASSERT_NE(cameras->Camera(1), nullptr);
    EXPECT_NE(cameras->Interfaces(0).sensorInterface, nullptr);
    EXPECT_NE(cameras->Interfaces(0).outputDma, nullptr);
    EXPECT_NE(cameras->Interfaces(0).mipi, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).sensorInterface, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).outputDma, nullptr);
    EXPECT_EQ(cameras->Interfaces(1).mipi, nullptr);
    EXPECT_EQ(cameras->Camera(1)->Channel(), 1u);
}

TEST_F(CaptureMultiSync, SynchronisedResultsWaitAndAFourthIsDropped) {
    // Free-running: applied at once, nothing held.
    cameras->Deliver(0, Result(1));
    EXPECT_EQ(cameras->DeferredExposures(), 0u);
    cameras->SyncModeSet(1);
    for (uint16_t n = 2; n <= 5; n++)
        cameras->Deliver(MultiCamInputJoin(1, 0), Result(n));
    EXPECT_EQ(cameras->DeferredExposures(), 3u);
    // Every buffer went back to its pool, the dropped one too.
    CBuffer* all[5];
    for (CBuffer*& buffer : all) {
        buffer = results->Get(kfx::os::kNoWait);
        EXPECT_NE(buffer, nullptr);
    }
    for (CBuffer* buffer : all)
        if (buffer)
            buffer->Release();
    cameras->DeferredExposuresApply();
    EXPECT_EQ(cameras->DeferredExposures(), 0u);
}

}  // namespace
