// The face post-processing as the processor runs it: the self-test image post-processes a
// synthetic network output with planted faces, and the host holds its faces to a
// double-precision oracle (box 0.05 px, score 1e-4). Natively the same program runs on the build
// machine's core.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/shared_memory.h"
#include "tests/lumen/faces/fd_oracle.h"
#include "tests/lumen/faces/program/faces_program.h"
#include "tests/lumen/faces/program/faces_results.h"
#include "tests/lumen/lumen_fixture.h"

namespace {

class FacesPost : public lumen_tests::Lumen {
protected:
    FacesPost() : Lumen("faces_post", &faces_post_native_entry) {}

    std::unique_ptr<sFacesPostResults> Run() {
        Start();
        size_t at = std::string::npos;
        EXPECT_TRUE(RunUntil(
            [&] {
                at = host->TerminalText().find(kFacesPostAnnouncement);
                return at != std::string::npos &&
                       host->TerminalText().find('\n', at) != std::string::npos;
            },
            sim::Milliseconds(5000)))
            << host->TerminalText();
        auto r = std::make_unique<sFacesPostResults>();
        if (at == std::string::npos)
            return r;
        const std::string text = host->TerminalText();
        const uint64_t address =
            std::strtoull(text.c_str() + at + sizeof(kFacesPostAnnouncement) - 1, nullptr, 16);
        sim::host::SharedMemory memory(bus());
        *r = memory.Read<sFacesPostResults>(address);
        return r;
    }
};

TEST_P(FacesPost, PlantedFacesMatchTheOracle) {
    const auto r = Run();
    ASSERT_EQ(r->marker, kFacesPostMarker);
    EXPECT_EQ(r->processed, kFacesPostFrames);

    auto config = std::make_unique<FwDetectorFdPostProcConfig>();
    SyntheticFaceConfigFill(*config);
    std::vector<uint8_t> net(kFdFeatureChannels * kFdCellRows * kFacesPostRowBytes);
    SyntheticFaceNetOutput(net.data(), kFacesPostRowBytes, kFacesPostPlanted,
                           std::size(kFacesPostPlanted));
    const auto want = fd_oracle::Faces(*config, net.data(), kFacesPostRowBytes);
    ASSERT_EQ(want.size(), std::size(kFacesPostPlanted));
    ASSERT_EQ(r->last.faceCount, want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const sCIspFwDetectorFace& f = r->last.faces[i];
        EXPECT_NEAR(f.box.x, want[i].x, 0.05) << i;
        EXPECT_NEAR(f.box.y, want[i].y, 0.05) << i;
        EXPECT_NEAR(f.box.w, want[i].w, 0.05) << i;
        EXPECT_NEAR(f.box.h, want[i].h, 0.05) << i;
        EXPECT_NEAR(f.score, want[i].score, 1e-4) << i;
    }
    EXPECT_EQ(r->last.faces[0].valid, 1);
    EXPECT_EQ(r->last.qualifyingFaceCount, 2u);  // the third lies below the image
}

SCENARIO_ON_BOTH_CORES(FacesPost);

}  // namespace
