#include "camera/IspEngine/Fennel/CIspEngineSanityCheckFennel.h"

#include <gtest/gtest.h>

#include "camera/IspEngine/Fennel/CISPRegAction.h"
#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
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

// The linear writers whose length units the check reads: the statistics regions of both buffers
// and the Bayer block's pixel outputs. Each is converted with a byte length and read back by the
// check, which must find the same range.
TEST_F(SanityCheck, ALinearWritersLengthReadsBackInTheUnitsItWasWritten) {
    constexpr uint32_t kIds[] = {52, 53, 55, 56, 38, 54, 59, 60, 62, 63, 46, 61, 77, 78};
    WindowCheck check(0x20, kRamBase, 0x10000);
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
    for (uint32_t id : kIds) {
        ASSERT_EQ(IspDmaKind(id), eIspDmaKind::WriteLinear) << id;
        CISPLogicalDMAFennel* dma = manager.GetDma(id, 0);
        dma->baseAddress = kRamBase + 0x100;
        dma->Enable(true);
        _DMASanityCheckResult r;
        program(dma, 0x1F8);  // a multiple of every unit
        EXPECT_EQ(check.CheckDMAAddrAndLengthById(id, true, 0, kIspBank0Address, r), 1) << id;
        EXPECT_EQ(r.address, kRamBase + 0x100) << id;
        EXPECT_EQ(r.length, 0x1F8u) << id;
        program(dma, 0x10000);  // runs past the wired window
        EXPECT_EQ(check.CheckDMAAddrAndLengthById(id, true, 0, kIspBank0Address, r), -1) << id;
    }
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
