// Engine operations: their packets, their DMAs and a run through the engine.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CIspOperationCvPipeFennel.h"
#include "camera/IspEngine/Fennel/CIspOperationNccFennel.h"
#include "camera/IspEngine/Fennel/CIspOperationResKeyFennel.h"
#include "camera/IspEngine/Fennel/CIspOperationVisPipeFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;

// Fixture for tests that need the simulated ISP. The base supplies `isp`, whose banks, jobs and
// start hook the tests inspect, and TestMemory for picture buffers.
class Operations : public EngineBench {
protected:
    // Packet memory for an operation of type T, to be freed with IspSharedFree.
    template <typename T>
    void* Memory() {
        // The register values take the first kValueBytes and the rest is room for packets and
        // read-back. The constructor is told the size separately, so a test using this helper must
        // pass the same sum, kValueBytes + 256 + 16384, as its byte count.
        return IspSharedMalloc(T::kValueBytes + 256 + 16384, 0, __FILE_NAME__, __LINE__);
    }
};

// Counts packets for the same operation before and after bit 9 is set. The drop from three to one
// also shows that setConfig starts its packet list afresh: had it appended, the count would have
// grown.
TEST_F(Operations, AKeyPointTableIsLeftOutWhenBit9OfTheModeIsSet) {
    void* memory = IspSharedMalloc(960, 0, __FILE_NAME__, __LINE__);
    sCIspGeneralProcessGCPrimConf_SnapperResKey config;
    CIspOperationResKeyFennel::resetConfig(config);
    EXPECT_EQ(config.mode, 1u);
    EXPECT_EQ(config.control, 1u);
    EXPECT_EQ(config.flags & 3, 0u);
    CIspOperationResKeyFennel op("KeyOp", nullptr, &config, memory, 960);
    EXPECT_EQ(op.PacketCount(), 3u);
    config.mode |= 1u << 9;
    // The operation does not watch the config it was built from, so a changed field takes effect
    // only through another setConfig.
    op.setConfig(config);
    EXPECT_EQ(op.PacketCount(), 1u);
    EXPECT_EQ(op.Type(), 9u);
    // The operation uses this memory but does not own it, so the test gives it back.
    IspSharedFree(memory);
}

// Exercises ProgramCommon through the NCC operation: the address split, the linear slot, and the
// two refusals that make PrepareDMANew return -1.
TEST_F(Operations, CommonDmasTakeTheAddressRestInWholePixels) {
    void* memory =
        IspSharedMalloc(CIspOperationNccFennel::kSharedBytes, 0, __FILE_NAME__, __LINE__);
    CIspOperationNccFennel op("Ncc", nullptr, nullptr, memory,
                              CIspOperationNccFennel::kSharedBytes);
    CISPLogicalDMAManagerFennel manager("slot", nullptr);
    CIspOperationFennel::_sBufferInfo infos[4] = {};
    // 0x30000006 rounds down to the 64-byte boundary 0x30000000 and leaves 6 bytes. At two bytes a
    // pixel that is an offsetX of 3.
    infos[0] = {256, 0x30000006, 6, 64, 8, 1};  // code 6: format 2, two bytes a pixel
    EXPECT_EQ(op.PrepareDMANew(&manager, infos, 4, true), 0);
    EXPECT_EQ(manager.Existing(250)->offsetX, 3u);
    EXPECT_EQ(manager.Existing(250)->baseAddress, 0x30000000u);
    EXPECT_TRUE(manager.Existing(250)->enable);
    // Slot 1 has valid 0. Its DMA object exists all the same, because configDMA fetches all four
    // and switches the absent ones off explicitly.
    EXPECT_FALSE(manager.Existing(251)->enable);
    // A linear buffer is folded into one line: 100 by 3 becomes 300 by 1. The expected stride of
    // 320 is the next multiple of 64 above 300, not the 64 given here.
    infos[2] = {64, 0x30001000, 4, 100, 3, 1};  // the linear slot
    EXPECT_EQ(op.PrepareDMANew(&manager, infos, 4, true), 0);
    EXPECT_EQ(manager.Existing(252)->width, 300u);
    EXPECT_EQ(manager.Existing(252)->height, 1u);
    EXPECT_EQ(manager.Existing(252)->stride, 320u);
    // Only the address changes, so the refusal must come from the 5 bytes left over, which
    // two-byte pixels cannot divide.
    infos[0].address = 0x30000005;  // half a pixel past the boundary
    EXPECT_EQ(op.PrepareDMANew(&manager, infos, 4, true), -1);
    // The address is aligned again, which leaves the format as the sole reason for refusal: code 2
    // selects 21, and formats above 4 are rejected.
    infos[0] = {256, 0x30000000, 2, 64, 8, 1};  // code 2: format 21, not programmable here
    EXPECT_EQ(op.PrepareDMANew(&manager, infos, 4, true), -1);
    IspSharedFree(memory);
}

// The key-point operation's linear slot (DMA 239) is given its line in bytes, the unit its
// length register counts in: the ISP moves the whole line.
TEST_F(Operations, TheKeyPointOutputIsProgrammedWithItsWholeLine) {
    void* memory = IspSharedMalloc(960, 0, __FILE_NAME__, __LINE__);
    sCIspGeneralProcessGCPrimConf_SnapperResKey config;
    CIspOperationResKeyFennel::resetConfig(config);
    CIspOperationResKeyFennel op("KeyOp", nullptr, &config, memory, 960);
    CISPLogicalDMAManagerFennel manager("slot", nullptr);
    CIspOperationFennel::_sBufferInfo infos[6] = {};
    infos[2] = {64, 0x30001000, 4, 100, 3, 1};  // 300 bytes on a 320-byte line
    ASSERT_EQ(op.PrepareDMANew(&manager, infos, 6, true), 0);
    CISPLogicalDMAFennel* dma = manager.Existing(239);
    ASSERT_NE(dma, nullptr);
    EXPECT_EQ(dma->stride, 320u);
    EXPECT_EQ(dma->length, 320u);
    // No job runs in this test, so the DMA's register writes are collected in an action list and
    // copied into bank 0 by hand. The list is cleared first so that it holds this DMA's writes
    // alone.
    CISPRegActionFennel* action = manager.Action();
    action->Clear();
    dma->Convert2HWAction(action);
    for (uint32_t i = 0; i < action->WriteCount(); i++) {
        isp->bank(0).Set(action->Writes()[i].offset, action->Writes()[i].value);
    }
    // Reads the DMA back from the registers just written, so the check covers the conversion to
    // hardware values and not just the fields of the DMA object.
    const auto moved = isp->LinearDma(0, 239);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->address, 0x30001000u);
    EXPECT_EQ(moved->length, 320u);
    IspSharedFree(memory);
}

// A null config must not make PrepareDMANew fail: it still returns 0, but the DMAs stay off even
// though the input buffer is marked valid.
TEST_F(Operations, AVisionPipeThatWasNeverConfiguredLeavesItsDmasOffAndReadsZeros) {
    void* memory = IspSharedMalloc(6016, 0, __FILE_NAME__, __LINE__);
    CIspOperationVisPipeFennel op("VisPipe", nullptr, nullptr, memory, 6016);
    CISPLogicalDMAManagerFennel manager("slot", nullptr);
    CIspOperationFennel::_sBufferInfo infos[3] = {};
    infos[0] = {64, 0x30000000, 0, 64, 4, 1};
    EXPECT_EQ(op.PrepareDMANew(&manager, infos, 3, true), 0);
    EXPECT_FALSE(manager.Existing(235)->enable);
    EXPECT_FALSE(manager.Existing(237)->enable);
    // The register holds 5 and the result starts at 99, so a final 0 proves that the call wrote a
    // zero itself: it neither copied the register nor left the result untouched.
    isp->bank(0).Set(0x7C420, 5);
    CIspOperationVisPipeFennel::sResult result{};
    result.first = 99;
    op.ReadAllResultFromHW(0, &result);
    EXPECT_EQ(result.first, 0u);
    IspSharedFree(memory);
}

// Needs no fixture, since getResizeConfig is static and computes from its arguments. The input is
// 1920 by 1080, the output 640 by 360, and the crop 1900 by 1060 starting at (10.5, 2.25).
TEST(VisPipeResize, StepsAreTheCropOverTheOutputInSixteenSixteen) {
    ResizeConfig r{};
    CIspOperationVisPipeFennel::getResizeConfig(
        r, {1920, 1080, 640, 360, 10.5f, 2.25f, 1900.0f, 1060.0f});
    // The crop origin is kept in eighths of a pixel: 10.5 * 8 = 84 and 2.25 * 8 = 18.
    EXPECT_EQ(r.cropX, 84u);
    EXPECT_EQ(r.cropY, 18u);
    // 1900 / 640 is 2.96875, which times 65536 gives 194560. The quotient is rounded to float
    // before the multiplication in double; the expectation repeats that order because another one
    // could truncate to a different integer.
    const double stepX = static_cast<float>(1900.0 / 640.0);
    EXPECT_EQ(r.stepX, static_cast<uint32_t>(stepX * 65536.0));
    // The inverse is taken from the step already rounded to float, then rounded to float again:
    // about 0.33962 * 65536, cut down to 22257.
    EXPECT_EQ(r.invStepY,
              static_cast<uint32_t>(static_cast<double>(1.0f / static_cast<float>(1060.0 / 360.0)) *
                                    65536.0));
    // Both steps exceed one input pixel per output pixel, about 2.97 across and 2.94 down, so both
    // axes count as downscaling.
    EXPECT_TRUE(r.downscaleX && r.downscaleY);
}

TEST_F(Operations, AKeyPointRunWritesItsBlockStartsItsSourceAndReadsTheMatrixBack) {
    void* memory = IspSharedMalloc(960, 0, __FILE_NAME__, __LINE__);
    sCIspGeneralProcessGCPrimConf_SnapperResKey config;
    CIspOperationResKeyFennel::resetConfig(config);
    // These differ on purpose from the buffer's width of 32 below: the size register is expected
    // to hold the config's 64 by 8, not the buffer's dimensions.
    config.inWidth = 64;
    config.inHeight = 8;
    CIspOperationResKeyFennel op("KeyOp", nullptr, &config, memory, 960);
    CIspOperationFennel::CIspOperationRuntimeResourceFennel resource;
    // A mask of 0 matches no status bit. The NCC operation's Operate, for one, stores its own
    // completion mask in the resource just before Run.
    resource.Acquire(0);
    // Acquire reports no error: a field whose pool was empty simply stays empty, so it is checked
    // before use.
    ASSERT_NE(resource.dmaManager, nullptr);
    auto* picture = static_cast<uint8_t*>(TestMemory(64 * 8));
    const CIspOperationFennel::_sBufferInfo input{
        64, reinterpret_cast<uintptr_t>(picture), 4, 32, 8, 1};
    // Runs parallel to the buffer array: entry i names the DMA slot that buffer i goes to.
    const uint32_t index = 0;
    // The block computes its results while it runs.
    isp->onStart = [this](const sim::camera::Isp::Job& job) {
        isp->bank(job.bank).Set(0x80118, 0x1234);
        isp->bank(job.bank).Set(0x800A0 + 4 * 1, 7);  // row 0, column 1
    };
    CIspOperationResKeyFennel::sResult result{};
    EXPECT_EQ(op.Operate(resource, &input, &index, 1, &result), 0);
    ASSERT_EQ(isp->jobs().size(), 1u);
    EXPECT_EQ(isp->jobs()[0].source, 18u);
    EXPECT_EQ(isp->bank(isp->jobs()[0].bank).Get(0x80000), 64u | 8u << 16) << "the block's sizes";
    EXPECT_EQ(result.words[0], 0x1234u);
    // The registers hold the matrix row by row, the result column by column with five entries to a
    // column. Register word 1, row 0 and column 1, therefore lands at index 5 * 1 + 0 = 5.
    EXPECT_EQ(result.matrix[5 * 1 + 0], 7) << "element (0, 1) in column order";
    resource.Release();
    IspSharedFree(memory);
}

// A run of the second computer-vision pipe with an extra output: its block words written in the
// request, its three DMAs programmed (the third with pack type 1), source 15 started, and the
// pipe's result registers read back into the extra buffer when the run completes.
TEST_F(Operations, ASecondCvPipeRunProgramsItsDmasAndLeavesItsResultsInTheExtraBuffer) {
    void* memory = Memory<CIspOperationCvPipeFennel>();
    CIspOperationCvPipeFennel::Config config;
    CIspOperationCvPipeFennel::resetConfig(config);
    config.flags = 1 | 2;
    config.mode = 5;
    config.value14 = 0x1234;
    config.value13 = 0x0ABC;
    config.inWidth = 64;
    config.inHeight = 8;
    CIspOperationCvPipeFennel op("CvPipe", nullptr, &config, memory,
                                 CIspOperationCvPipeFennel::kValueBytes + 256 + 16384);
    CIspOperationFennel::CIspOperationRuntimeResourceFennel resource;
    resource.Acquire(0);
    ASSERT_NE(resource.dmaManager, nullptr);
    auto* picture = static_cast<uint8_t*>(TestMemory(64 * 8));
    auto* out = static_cast<uint8_t*>(TestMemory(64 * 8));
    auto* results = static_cast<CIspOperationCvPipeFennel::sResult*>(
        TestMemory(sizeof(CIspOperationCvPipeFennel::sResult)));
    CIspOperationCvPipeFennel::sBuffers buffers{};
    // Slots 0 and 1 are the input and one output. Slot 2 stays zeroed and so invalid, which is why
    // DMA 259 is expected to be off. Slot 3 is the extra buffer, where only the address and the
    // valid mark are filled in.
    buffers.buffers[0] = {64, reinterpret_cast<uintptr_t>(picture), 4, 64, 8, 1};
    buffers.buffers[1] = {64, reinterpret_cast<uintptr_t>(out), 4, 64, 8, 1};
    buffers.buffers[3] = {0, reinterpret_cast<uintptr_t>(results), 0, 0, 0, 1};
    // The second pipe's result registers: three words a, three halves pairs, then c and d as low
    // and high words.
    constexpr uint32_t kResults = 0x38584;
    isp->onStart = [this](const sim::camera::Isp::Job& job) {
        auto& bank = isp->bank(job.bank);
        // Each register gets a value of its own group and index, so a swapped half or a shifted
        // offset shows up in the comparison. For k = 1 the pair register holds 201 in its upper
        // half and 301 in its lower, and c is built from 401 below and 1 above.
        for (uint32_t k = 0; k < 3; k++) {
            bank.Set(kResults + 4 * k, 100 + k);
            bank.Set(kResults + 12 + 4 * k, (200 + k) << 16 | (300 + k));
            bank.Set(kResults + 24 + 4 * k, 400 + k);
            bank.Set(kResults + 36 + 4 * k, 1);
            bank.Set(kResults + 48 + 4 * k, 500 + k);
            bank.Set(kResults + 60 + 4 * k, 2);
        }
    };
    ASSERT_EQ(op.Operate(resource, buffers, 3), 0);
    ASSERT_EQ(isp->jobs().size(), 1u);
    const auto& job = isp->jobs()[0];
    EXPECT_EQ(job.source, 15u);
    const auto& bank = isp->bank(job.bank);
    // Mode 5 sits four bits up, giving 0x50. The next word packs value14 into the low half and
    // value13 into the high half, giving 0x0ABC1234.
    EXPECT_EQ(bank.Get(0x38490), 5u << 4);
    EXPECT_EQ(bank.Get(0x38494), 0x1234u | 0x0ABCu << 16);
    EXPECT_EQ(bank.Get(0x38490 + 0x40), 64u | 8u << 16) << "the input's sizes";
    CISPLogicalDMAManagerFennel& dmas = *resource.dmaManager;
    ASSERT_NE(dmas.Existing(257), nullptr);
    EXPECT_TRUE(dmas.Existing(257)->enable);
    EXPECT_EQ(dmas.Existing(257)->packType, 3u);
    EXPECT_EQ(dmas.Existing(257)->baseAddress, reinterpret_cast<uintptr_t>(picture));
    EXPECT_TRUE(dmas.Existing(258)->enable);
    EXPECT_FALSE(dmas.Existing(259)->enable) << "no third buffer";
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_EQ(results->a[k], 100 + k);
        EXPECT_EQ(results->low[k], 300 + k);
        EXPECT_EQ(results->high[k], 200 + k);
        EXPECT_EQ(results->c[k], uint64_t{1} << 32 | (400 + k));
        EXPECT_EQ(results->d[k], uint64_t{2} << 32 | (500 + k));
    }
    resource.Release();
    IspSharedFree(memory);
}

// A resize on vision pipe 1: the block's head and resize words in the request, the input's DMA
// with its address rest in whole pixels, the output on the third slot, source 17, and the pipe's
// result registers read back. A run whose job never finishes is reported as a time-out.
TEST_F(Operations, AVisionPipeResizeProgramsThePipeAndReadsItsResults) {
    void* memory = Memory<CIspOperationVisPipeFennel>();
    auto config = std::make_unique<sCIspGeneralProcessGCPrimConf_VisPipesKey>();
    CIspOperationVisPipeFennel::configReset(*config);
    ResizeConfig resize{};
    // Halves 640 by 480 to 320 by 240, with the crop covering the whole input from its origin.
    CIspOperationVisPipeFennel::getResizeConfig(resize, {640, 480, 320, 240, 0, 0, 640, 480});
    CIspOperationVisPipeFennel::configRes(*config, resize, true);
    CIspOperationVisPipeFennel::configMms(*config, {7, 8, 9}, true);
    CIspOperationVisPipeFennel op("VisPipe", nullptr, config.get(), memory,
                                  CIspOperationVisPipeFennel::kValueBytes + 256 + 16384);
    CIspOperationFennel::CIspOperationRuntimeResourceFennel resource;
    resource.Acquire(0);
    ASSERT_NE(resource.dmaManager, nullptr);
    // Eight lines of 128 bytes, plus 64 spare bytes because the input starts 6 bytes in and its
    // last line would otherwise run past the end.
    auto* picture = static_cast<uint8_t*>(TestMemory(64 * 8 * 2 + 64));
    auto* out = static_cast<uint8_t*>(TestMemory(32 * 4 * 2));
    // Code 4: format 4, two bytes a pixel; the input starts three pixels past its boundary.
    const CIspOperationFennel::_sBufferInfo input{
        128, reinterpret_cast<uintptr_t>(picture) + 6, 4, 64, 8, 1};
    const CIspOperationFennel::_sBufferInfo output{64, reinterpret_cast<uintptr_t>(out), 5, 32, 4,
                                                   1};
    isp->onStart = [this](const sim::camera::Isp::Job& job) {
        auto& bank = isp->bank(job.bank);
        bank.Set(0x7C420, 11);
        bank.Set(0x7C424, 22u << 16 | 33);
        bank.Set(0x7C428, 44);
        // The upper 32 bits of a 64-bit result, whose lower half is in the register before it: 1
        // above 44 reads back as 4294967340.
        bank.Set(0x7C42C, 1);
        bank.Set(0x7C430, 55);
        bank.Set(0x7C434, 2);
    };
    CIspOperationVisPipeFennel::sResult result{};
    ASSERT_EQ(op.Operate(resource, input, &output, 1, &result), 0);
    ASSERT_EQ(isp->jobs().size(), 1u);
    const auto& job = isp->jobs()[0];
    EXPECT_EQ(job.source, 17u);
    const auto& bank = isp->bank(job.bank);
    EXPECT_EQ(bank.Get(0x7C000), 2u) << "the second half selected";
    EXPECT_EQ(bank.Get(0x7C004), 8u);
    EXPECT_EQ(bank.Get(0x7C034), 640u | 480u << 16);
    EXPECT_EQ(bank.Get(0x7C038), 0u) << "out of reset";
    // Words are counted from 0x7C034, so word 4 is at 0x7C044, word 7 at 0x7C050 and word 14 at
    // 0x7C06C.
    EXPECT_EQ(bank.Get(0x7C034 + 4 * 4), 320u) << "the output width";
    EXPECT_EQ(bank.Get(0x7C034 + 4 * 7), 240u) << "the output height, past the table's ports";
    EXPECT_EQ(bank.Get(0x7C034 + 4 * 14), 7u) << "the first multi-scale word";
    CISPLogicalDMAManagerFennel& dmas = *resource.dmaManager;
    EXPECT_TRUE(dmas.Existing(235)->enable);
    EXPECT_EQ(dmas.Existing(235)->format, 4u);
    EXPECT_EQ(dmas.Existing(235)->offsetX, 3u);
    // Equality with `picture` relies on the test allocation starting on a 64-byte boundary;
    // otherwise the rounded base would lie below it and offsetX would not be 3.
    EXPECT_EQ(dmas.Existing(235)->baseAddress, reinterpret_cast<uintptr_t>(picture));
    EXPECT_TRUE(dmas.Existing(237)->enable);
    EXPECT_EQ(dmas.Existing(237)->format, 3u) << "code 5";
    EXPECT_EQ(result.first, 11u);
    EXPECT_EQ(result.low, 33u);
    EXPECT_EQ(result.high, 22u);
    EXPECT_EQ(result.second, uint64_t{1} << 32 | 44);
    EXPECT_EQ(result.third, uint64_t{2} << 32 | 55);

    // With jobs stalled no completion arrives, so Operate returns 1 once its wait runs out, as
    // distinct from -1 for a job that could not start. The same resource serves both runs, and the
    // stall is lifted before it is released.
    isp->StallJobs(true);
    EXPECT_EQ(op.Operate(resource, input, &output, 1, &result), 1);
    isp->StallJobs(false);
    resource.Release();
    IspSharedFree(memory);
}

}  // namespace
