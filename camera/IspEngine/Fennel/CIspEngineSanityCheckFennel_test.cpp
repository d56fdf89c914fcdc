#include "camera/IspEngine/Fennel/CIspEngineSanityCheckFennel.h"

#include <gtest/gtest.h>

#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/memory/CMMU.h"
#include "kfx/os/heap.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using isp::testing::IspBench;

// A check with boot argument 16 given by the test and one wired window of memory.
class WindowCheck final : public CIspEngineSanityCheckFennel {
public:
    WindowCheck(uint32_t argument, uint64_t base, uint64_t size)
        : CIspEngineSanityCheckFennel("Check", nullptr),
          m_argument(argument),
          m_base(base),
          m_size(size) {}

protected:
    int BootArgument(uint32_t, uint32_t& value) override {
        value = m_argument;
        return 0;
    }
    int RangeWired(uint64_t address, uint32_t length, uint64_t& base, uint32_t& size) override {
        base = m_base;
        size = static_cast<uint32_t>(m_size);
        return address >= m_base && address + length <= m_base + m_size ? 1 : 0;
    }

private:
    uint32_t m_argument;
    uint64_t m_base;
    uint64_t m_size;
};

// DMA 33 (section 16, data source 10) reads frames; DMA 0 (section 2, destination 540) writes.
void Frame(sim::camera::IspBank& bank, uint32_t id, uint64_t address, uint32_t lines) {
    const uint32_t r = IspDmaBlock(id).start;
    const bool write = IspDmaKind(id) == eIspDmaKind::WriteFrame;
    bank.Set(r, 1);
    bank.Set(r + (write ? 20 : 16), static_cast<uint32_t>(address));
    bank.Set(r + (write ? 24 : 20), 64);
    bank.Set(r + (write ? 32 : 28), lines << 16 | 64);
}

class SanityCheck : public IspBench {};

TEST_F(SanityCheck, IsOffWithoutBit5OfBootArgument16) {
    WindowCheck check(0x1F, kRamBase, 0x1000);
    Frame(isp->bank(0), 33, 0x1000'0000, 4);
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 0, kIspBank0Address), 0);
    EXPECT_EQ(check.ResultCount(), 0u);
}

TEST_F(SanityCheck, ChecksTheSourcesReadsAndTheDestinationsDmas) {
    WindowCheck check(0x20, kRamBase, 0x1000);
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 0, kIspBank0Address), 0) << "nothing enabled";
    Frame(isp->bank(0), 33, kRamBase, 4);
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 0, kIspBank0Address), 1);
    ASSERT_EQ(check.ResultCount(), 1u);
    EXPECT_EQ(check.Result(0).length, 4u * 64);
    // Destination-mask bit 9 is destination 540: section 2, where DMA 0 writes.
    Frame(isp->bank(0), 0, kRamBase + 0x1000, 1);
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 0, kIspBank0Address), 1) << "not a destination";
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 1u << 9, kIspBank0Address), -1);
    ASSERT_EQ(check.ResultCount(), 2u);
    EXPECT_EQ(check.Result(1).dmaId, 0u);
    EXPECT_EQ(check.Result(1).failed, 1u);
    EXPECT_EQ(check.Result(0).failed, 0u);
    EXPECT_EQ(check.DMASanityCheck(10, 0, 0, 1u << 4, kIspBank0Address), 1)
        << "bit 4 names no section";
}

// Every linear DMA that a flow or an operation programs, with the unit its length register
// counts in: the statistics regions of both buffers, the statistics pipes' inputs, the raw
// scaler's side outputs, the Bayer block's pixel outputs, the distortion mesh, the vision pipe's
// linear slots, the key-point output and the correlation result. Each is converted with a byte
// run that ends where the wired window ends; the check must find that range and pass it, and the
// ISP model must move exactly that many bytes from that address. One unit more runs past the
// window, and the check fails it.
TEST_F(SanityCheck, ALinearDmasRunEndingAtItsWindowsEndIsCheckedAndMovedAsProgrammed) {
    struct Case {
        uint32_t id;
        uint32_t unit;  // bytes per count of the length register
    };
    constexpr Case kCases[] = {
        {52, 4}, {53, 4}, {55, 2},  {56, 2},  {38, 4},  {54, 1},  {59, 4},  {60, 4}, {62, 2},
        {63, 2}, {46, 4}, {61, 1},  {77, 1},  {78, 1},  {35, 1},  {43, 1},  {68, 1}, {69, 1},
        {73, 1}, {74, 1}, {178, 1}, {233, 1}, {236, 1}, {239, 1}, {252, 1},
    };
    constexpr uint64_t kWindow = 0x10000;
    constexpr uint32_t kRun = 0x200;  // a multiple of every unit and of the address step
    WindowCheck check(0x20, kRamBase, kWindow);
    CISPLogicalDMAManagerFennel manager("slot", nullptr);
    // Converts the DMA with `length` bytes into bank 0's registers.
    const auto program = [&](CISPLogicalDMAFennel* dma, uint32_t length) {
        dma->length = length;
        CISPRegActionFennel* action = manager.Action();
        action->Clear();
        dma->Convert2HWAction(action);
        for (uint32_t i = 0; i < action->WriteCount(); i++) {
            isp->bank(0).Set(action->Writes()[i].offset, action->Writes()[i].value);
        }
    };
    for (const Case& c : kCases) {
        const eIspDmaKind kind = IspDmaKind(c.id);
        ASSERT_TRUE(kind == eIspDmaKind::WriteLinear || kind == eIspDmaKind::ReadLinear) << c.id;
        EXPECT_EQ(1u << kIspDmaLengthShift[c.id], c.unit) << c.id;
        CISPLogicalDMAFennel* dma = manager.GetDma(c.id, 0);
        dma->baseAddress = kRamBase + kWindow - kRun;
        dma->Enable(true);
        _DMASanityCheckResult r;
        program(dma, kRun);
        EXPECT_EQ(check.CheckDMAAddrAndLengthById(c.id, true, 0, kIspBank0Address, r), 1) << c.id;
        EXPECT_EQ(r.address, kRamBase + kWindow - kRun) << c.id;
        EXPECT_EQ(r.length, kRun) << c.id;
        const auto moved = isp->LinearDma(0, c.id);
        ASSERT_TRUE(moved.has_value()) << c.id;
        EXPECT_EQ(moved->address, kRamBase + kWindow - kRun) << c.id;
        EXPECT_EQ(moved->length, kRun) << c.id;
        program(dma, kRun + c.unit);
        EXPECT_EQ(check.CheckDMAAddrAndLengthById(c.id, true, 0, kIspBank0Address, r), -1) << c.id;
        dma->Enable(false);
    }
}

// The memory map's answer: a range inside a wired region is wired whether the region is cached or
// not; a range that runs out of its region, or lies in none, is not.
TEST_F(SanityCheck, ARangeInACachedOrAnUncachedWiredRegionIsWired) {
    checkLevels = false;  // the memory map's translation tables live for good
    CMMU mmu("MMU", nullptr, false, true);
    mmu.InitLogger();
    constexpr size_t kPage = CMMU::wiringPageSize;
    auto* window = static_cast<uint8_t*>(_kfxAlignedAlloc(3 * kPage, kPage));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(mmu.WireSharedVerbose(window, 4096, 7, true, CMMU::kOwnRegion, __LINE__), 0);
    ASSERT_EQ(mmu.WireSharedVerbose(window + kPage, 4096, 7, false, CMMU::kOwnRegion, __LINE__), 0);
    struct sCase {
        size_t offset;
        uint32_t length;
        int answer;
    };
    constexpr sCase kCases[] = {
        {16, 64, 1},          // cached region
        {kPage + 16, 64, 1},  // uncached region
        {4000, 200, -1},      // runs out of its region
        {2 * kPage, 4, 0},    // in no region
    };
    for (const sCase& c : kCases) {
        uint64_t base = 0;
        uint32_t size = 0;
        EXPECT_EQ(CIspEngineSanityCheck::CheckAgainstCMMU(
                      reinterpret_cast<uintptr_t>(window + c.offset), c.length, base, size),
                  c.answer)
            << c.offset;
    }
    mmu.UnwireShared(window, 4096, 0, __LINE__);
    mmu.UnwireShared(window + kPage, 4096, 0, __LINE__);
    _kfxAlignedFree(window);
}

class SanityCheckedEngine : public EngineBench {};

TEST_F(SanityCheckedEngine, AJobWithADmaOutsideItsBufferEndsInAnErrorWithEverythingReleased) {
    auto* buffer = static_cast<uint8_t*>(TestMemory(0x1000));
    WindowCheck check(0x20, reinterpret_cast<uintptr_t>(buffer), 0x1000);
    Requester requester("Client");
    const uint32_t slot = requester.client().SlotGet();
    const uint32_t request = CIspEngineClientFennel::RequestGet();
    CISPLogicalDMAManagerFennel* manager = requester.client().Manager(slot);
    manager->DisableAllDMABySource(10);
    CISPLogicalDMAFennel* dma = manager->GetDma(33, 0);
    dma->Enable(true);
    dma->baseAddress = reinterpret_cast<uintptr_t>(buffer);
    dma->width = 64;
    dma->stride = 64;
    dma->height = 65;  // one line past the buffer
    ASSERT_EQ(requester.client().SourceGo(10, request, slot, 1, 0, 0, false), 0);
    ASSERT_TRUE(requester.WaitCompletion(10));
    EXPECT_EQ(requester.completions[0].status, kIspJobFailed | 1u << 10);
    EXPECT_TRUE(isp->jobs().empty()) << "the source was never started";
    dma->height = 64;
    ASSERT_EQ(requester.client().SourceGo(10, request, slot, 2, 0, 0, false), 0);
    ASSERT_TRUE(requester.WaitCompletion());
    EXPECT_EQ(requester.completions[1].status, 1u << 10);
    requester.client().SlotReturn(slot);
    CIspEngineClientFennel::RequestReturn(request);
}

}  // namespace
