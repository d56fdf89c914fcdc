// The structured-light data the host loads into the depth filter: references, calibration and
// spot database accepted or refused whole, the reference a frame's temperature selects, and the
// reference reaching the engine's read channel decoded once.

#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/depth/engine/kestrel_regs.h"
#include "camera/depth/filter/CPDEProc.h"
#include "kfx/core/CPipe.h"
#include "sim/devices/camera/depth/depth_engine.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kEngineBase = 0x2'2BA0'0000;

class KestrelPDEProc : public CPDEProc {
public:
    explicit KestrelPDEProc(CObject* parent) : CPDEProc("PDE", parent, 20) {}
    using CPDEProc::KestrelFPDNotifySafety;
    using CPDEProc::KestrelFPDRun;
    using CPDEProc::KestrelPPDRunPossible;
    using CPDEProc::KestrelRegsType;
    using CPDEProc::KestrelSetSmartRef;
    using CPDEProc::SafetyState;
    using CPDEProc::SelectReference;
};

template <typename T>
void Put(std::vector<uint8_t>& b, T v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

// A reference data file: `body`, then the trailer naming its place and temperature.
std::vector<uint8_t> RefFile(std::vector<uint8_t> body, uint32_t row, uint32_t index,
                             double temperature, uint32_t word = 0x5A5A) {
    Put(body, index);
    Put(body, row);
    Put(body, temperature);
    Put(body, word);
    return body;
}

std::vector<uint8_t> Image(size_t n) {
    std::vector<uint8_t> image(n);
    for (size_t i = 0; i < n; ++i)
        image[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
    return image;
}

// An "IrZv" container of `image`.
std::vector<uint8_t> Container(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> block(LZ4_compressBound(static_cast<int>(image.size())));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char*>(image.data()), reinterpret_cast<char*>(block.data()),
        static_cast<int>(image.size()), static_cast<int>(block.size()));
    std::vector<uint8_t> out(64);
    std::memcpy(out.data(), "IrZv", 4);
    const uint32_t header[3] = {1, static_cast<uint32_t>(image.size()), static_cast<uint32_t>(n)};
    std::memcpy(out.data() + 4, header, sizeof header);
    out.insert(out.end(), block.begin(), block.begin() + n);
    return out;
}

// The filter's own buffers (the decoded reference) from the heap.
class HeapSharedMemory final : public CIspSharedMemory {
public:
    void* Malloc(size_t bytes, uint32_t, const char*, int) override {
        return std::aligned_alloc(64, (bytes + 63) & ~size_t{63});
    }
    void Free(void* block) override { std::free(block); }
};

class KestrelDataTest : public board::testing::BoardBench {
protected:
    HeapSharedMemory shared;

    void SetUp() override {
        BoardBench::SetUp();
        engine = std::make_unique<sim::camera::DepthEngine>(clock, lines[CPDEProc::kDoneLine],
                                                            lines[CPDEProc::kGdrLine]);
        bus.Map(kEngineBase, sim::camera::DepthEngine::kSize, *engine);
        pde = new KestrelPDEProc(root());
    }
    void TearDown() override {
        delete pde;
        engine.reset();
        BoardBench::TearDown();
    }
    int Load(const std::vector<uint8_t>& file, uint32_t type = 0x100) {
        return pde->KestrelSetRef(type, file.data(), static_cast<uint32_t>(file.size()));
    }
    // Where read channel 1 reads, as the engine sees it.
    uint32_t ReadChannel1() const {
        return engine->Read(depth::regs::Rma(1) + depth::regs::kRmaAddress);
    }
    static uint32_t Bus(const void* p) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)) & ~0x3Fu;
    }

    std::unique_ptr<sim::camera::DepthEngine> engine;
    KestrelPDEProc* pde = nullptr;
};

TEST_F(KestrelDataTest, KeepsEachReferenceInItsRowAndRefusesTrailersOutsideTheTable) {
    const auto a = RefFile(Image(600), 2, 3, 31.5, 0xABCD);
    ASSERT_EQ(Load(a, 0x123), 0);
    const sCPDEProcKestrelSingleRef& e = pde->References().Entry(2, 3);
    EXPECT_EQ(e.valid, 1);
    EXPECT_EQ(e.dataType, 0x123u);
    EXPECT_EQ(e.data, reinterpret_cast<uintptr_t>(a.data()));
    EXPECT_EQ(e.size, 600u);
    EXPECT_EQ(e.trailerWord, 0xABCDu);
    EXPECT_EQ(e.index, 3);
    EXPECT_FLOAT_EQ(e.temperature, 31.5f);
    EXPECT_EQ(pde->References().Count(2), 1u);

    // Loading the same entry again replaces it and does not count twice.
    const auto again = RefFile(Image(700), 2, 3, 32.0);
    ASSERT_EQ(Load(again, 0x124), 0);
    EXPECT_EQ(pde->References().Count(2), 1u);
    EXPECT_EQ(pde->References().Entry(2, 3).size, 700u);

    const std::vector<uint8_t> refused[] = {
        std::vector<uint8_t>(19),         // no whole trailer
        RefFile(Image(64), 5, 0, 20.0),   // row past the table
        RefFile(Image(64), 1, 27, 20.0),  // index past the row
        RefFile(Image(64), 0xFFFFFFFF, 0xFFFFFFFF, 20.0),
    };
    for (const auto& file : refused)
        EXPECT_EQ(Load(file), CPDEProc::kRefused) << file.size();
    EXPECT_EQ(pde->KestrelSetRef(0x100, nullptr, 100), CPDEProc::kRefused);
    for (uint32_t row = 0; row < depth::KestrelReferences::kRows; ++row)
        EXPECT_EQ(pde->References().Count(row), row == 2 ? 1u : 0u);
}

TEST_F(KestrelDataTest, RefusesACalibrationOrSpotDatabaseOfTheWrongShapeAndForgetsTheOldOne) {
    std::vector<uint8_t> calibration(sizeof(sCIspCmdChKestrelCalibration));
    ASSERT_EQ(pde->KestrelSetCalib(calibration.data(), calibration.size()), 0);
    EXPECT_TRUE(pde->CalibrationLoaded());
    EXPECT_EQ(pde->KestrelSetCalib(calibration.data(), calibration.size() - 1), CPDEProc::kRefused);
    EXPECT_FALSE(pde->CalibrationLoaded());
    EXPECT_EQ(pde->KestrelSetCalib(nullptr, 13128), CPDEProc::kRefused);

    const std::vector<uint8_t> spots = {9, 0, 0, 0, 0, 0, 0, 0, 1};  // version 9
    EXPECT_EQ(pde->KestrelSetSpotDB(spots.data(), spots.size()), CPDEProc::kRefused);
    EXPECT_EQ(pde->KestrelSetSpotDB(spots.data(), 2), CPDEProc::kRefused);
    EXPECT_FALSE(pde->SpotDatabaseLoaded());
}

TEST_F(KestrelDataTest, SelectsTheReferenceByProjectorTemperature) {
    // Row 1: six references 5 degrees apart from 20.
    std::vector<std::vector<uint8_t>> files;
    for (uint32_t i = 0; i < 6; ++i) {
        files.push_back(RefFile(Image(64), 1, i, 20.0 + 5.0 * i));
        ASSERT_EQ(Load(files.back()), 0);
    }
    // Row 3: both first entries at one temperature (no step).
    for (uint32_t i = 0; i < 2; ++i) {
        files.push_back(RefFile(Image(64), 3, i, 25.0));
        ASSERT_EQ(Load(files.back()), 0);
    }
    struct Case {
        uint32_t row;
        float temperature;
        uint32_t index;
    };
    const Case cases[] = {
        {1, 31.0f, 2},  // (31 - 20) + 2.5 = 13.5 -> 13 / 5
        {1, 60.0f, 5},  // 8, clamped to the six loaded
        {1, 17.0f, 0},  // below the first by more than half a step
        {1, -1e30f, 0}, {1, __builtin_nanf(""), 0}, {3, 90.0f, 0}, {4, 30.0f, 0},  // an empty row
    };
    for (const Case& c : cases) {
        pde->SelectReference(c.row, c.temperature);
        EXPECT_EQ(pde->SelectedReferenceRow(), c.row);
        EXPECT_EQ(pde->SelectedReference(), c.index) << c.row << " " << c.temperature;
    }
    // Selection mode 1 keeps the index once chosen.
    ASSERT_EQ(pde->PropertyWrite(3, 0x400C, 1), 0);
    pde->SelectReference(1, 31.0f);
    pde->SelectReference(1, 60.0f);
    EXPECT_EQ(pde->SelectedReference(), 0u);
}

TEST_F(KestrelDataTest, DecodesAReferenceOnceAndProgramsTheReadChannel) {
    const auto image = Image(4096);
    const auto a = RefFile(Container(image), 1, 0, 20.0);
    const auto b = RefFile(Container(Image(2048)), 1, 1, 25.0);
    ASSERT_EQ(Load(a, 0x101), 0);
    ASSERT_EQ(Load(b, 0x102), 0);

    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(1, 0)));
    EXPECT_EQ(pde->DecodedReference().DecodedSize(), 4096);
    EXPECT_EQ(pde->DecodedReference().Key(), 0x101u);
    const uint32_t decodeBuffer = ReadChannel1();
    EXPECT_NE(decodeBuffer, 0u);

    // The same reference again: the decoded copy is reused, not decoded anew.
    engine->clearWrites();
    auto* body =
        reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(pde->References().Entry(1, 0).data));
    body[64] ^= 0xFF;  // a second decode would now fail
    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(1, 0)));
    EXPECT_EQ(pde->DecodedReference().DecodedSize(), 4096);
    EXPECT_EQ(ReadChannel1(), decodeBuffer);

    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(1, 1)));
    EXPECT_EQ(pde->DecodedReference().DecodedSize(), 2048);
    EXPECT_EQ(pde->DecodedReference().Key(), 0x102u);

    // The host loads that type again with other bytes: the next frame reads the new image.
    const auto c = RefFile(Container(Image(1024)), 1, 1, 25.0);
    ASSERT_EQ(Load(c, 0x102), 0);
    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(1, 1)));
    EXPECT_EQ(pde->DecodedReference().DecodedSize(), 1024);
}

TEST_F(KestrelDataTest, ARawReferenceIsProgrammedInPlaceAndABrokenOneStopsTheFrame) {
    // A raw image: programmed where it lies.
    const auto raw = RefFile(Image(400), 2, 0, 20.0);
    ASSERT_EQ(Load(raw, 0x110), 0);
    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(2, 0)));
    EXPECT_EQ(ReadChannel1(), Bus(raw.data()));
    EXPECT_EQ(pde->DecodedReference().Key(), 0u);

    // Behind a separator header: the image after the header's 512 bytes.
    std::vector<uint8_t> separated(1024);
    std::memcpy(separated.data(), "RefFrame", 8);
    const auto withHeader = RefFile(separated, 2, 1, 25.0);
    ASSERT_EQ(Load(withHeader, 0x111), 0);
    ASSERT_TRUE(pde->KestrelSetSmartRef(1, pde->References().Entry(2, 1)));
    EXPECT_EQ(ReadChannel1(), Bus(withHeader.data() + 512));

    // A separator header without the image behind it, a corrupt block, or no reference at all:
    // the read channel keeps what it had and the frame must not run.
    const uint32_t before = ReadChannel1();
    std::vector<uint8_t> shortHeader(300);
    std::memcpy(shortHeader.data(), "RefFrame", 8);
    auto corrupt = Container(Image(4096));
    const uint32_t announced = 4097;  // decodes to another size than it says
    std::memcpy(corrupt.data() + 8, &announced, sizeof announced);
    const std::vector<uint8_t> broken[] = {RefFile(shortHeader, 3, 0, 20.0),
                                           RefFile(corrupt, 3, 1, 25.0)};
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(Load(broken[i], 0x120 + i), 0);
        EXPECT_FALSE(pde->KestrelSetSmartRef(1, pde->References().Entry(3, i))) << i;
        EXPECT_EQ(ReadChannel1(), before);
        EXPECT_EQ(pde->DecodedReference().Key(), 0u);
    }
    EXPECT_FALSE(pde->KestrelSetSmartRef(1, pde->References().Entry(4, 0)));
}

TEST_F(KestrelDataTest, ChoosesThePresetBySubModeAndPatternDetection) {
    struct Case {
        uint32_t subMode, probeMode, probingOff, flags;
        uint32_t preset;
    };
    const Case cases[] = {
        {1, 1, 0, 0, 1},  // pattern detection possible
        {1, 1, 1, 0, 2},  // detection off; fitting armed with no temperature yet
        {3, 0, 0, 0, 2},  // no probing
        {2, 2, 0, 0, 5},  //
        {4, 0, 0, 0, 4},  //
        {4, 0, 0, 1, 6},  // the alternative preset
        {0x1000, 1, 0, 0, CPDEProc::kNoRegsType},
        {7, 0, 0, 0, CPDEProc::kNoRegsType},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pde->PropertyWrite(3, 0x4011, c.probingOff), 0);
        ASSERT_EQ(pde->OutputConfig(3, {3, 640, 480, c.flags}), 0);
        const bool detection = pde->KestrelPPDRunPossible(c.probeMode);
        EXPECT_EQ(pde->KestrelRegsType(c.subMode, detection), c.preset) << c.subMode;
    }
}

TEST_F(KestrelDataTest, TellsTheCaptureFilterEveryTooCloseFrameAndTheFirstClearOne) {
    CPipe notices("PDE2IC", nullptr, 16);
    notices.AttachFilter(&notices);
    ASSERT_EQ(pde->BindOutput(3, 0, CPDEPROC_OUTPUT_IC, &notices), 0);
    ASSERT_EQ(pde->Start(), 0);
    struct Frame {
        uint32_t subMode, nearestBin;
        bool notice, tooClose;
    };
    const Frame frames[] = {
        {1, 10001, true, false},   // the first result after a reset is always sent
        {1, 10001, false, false},  // clear again: nothing
        {1, 10000, true, true},    // too close, every frame
        {1, 10000, true, true},       {0x1000, 2000, true, false},
        {0x1000, 2499, false, false}, {0x1000, 2500, true, true},
    };
    uint32_t number = 100;
    for (const Frame& f : frames) {
        const bool safe = KestrelPDEProc::KestrelFPDRun(f.subMode, f.nearestBin);
        ++number;
        pde->KestrelFPDNotifySafety(safe, f.subMode, number, uint64_t{number} * 6000);
        kfxMsg m;
        const bool got = notices.Pend(&m, 0) == 0;
        ASSERT_EQ(got, f.notice) << number;
        if (!got)
            continue;
        uint32_t words[2];
        uint64_t time;
        std::memcpy(words, m.body.data, 8);
        std::memcpy(&time, m.body.data + 8, 8);
        EXPECT_EQ(words[0], f.subMode | (f.tooClose ? 0x10000u : 0));
        EXPECT_EQ(words[1], number);
        EXPECT_EQ(time, uint64_t{number} * 6000);
    }
    // Safety mode 3 counts sub-mode 3 as clear.
    ASSERT_EQ(pde->PropertyWrite(3, 0x401B, 3), 0);
    pde->KestrelFPDNotifySafety(false, 3, 200, 0);
    EXPECT_EQ(pde->SafetyState(), 1);
}

}  // namespace
