// Jobs through the engine client, server and execution loop, against the ISP model.

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineExeLoopFennel.h"
#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/os/kernel.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;
using Requester = EngineBench::Requester;

// Back-end source 22 reads through section 27; destination 546 adds statistics pipe 0 (section
// 18), 561 the raw scaler 1 (section 25). DMA 79 reads frames in section 27; DMA 37 of section
// 18 writes them out.
constexpr uint32_t kSource = 22;
constexpr uint32_t kStatsRegister = 0x20250;
constexpr uint32_t kStatsTable = 0;  // section 18, 257 entries

class Engine : public EngineBench {
protected:
    CIspEngineServerFennel& Server() {
        return *static_cast<CIspEngineServerFennel*>(CIspEngineServer::pGlobalInstance);
    }
    CIspHWState& State() { return *Server().Arbiter()->State(); }

    // A request image made ready for a job of source 22 with destination `destination`; its
    // register and its table carry `value`.
    uint32_t Prepare(Requester& requester, uint32_t destination, uint32_t value) {
        const uint32_t request = CIspEngineClientFennel::RequestGet();
        EXPECT_NE(request, kIspNoRequest);
        CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
        image->WriteRegValue(kStatsRegister, value);
        std::vector<uint32_t> entries(kIspTables[kStatsTable].entries, value);
        image->AccessTable(kStatsTable, entries.data(), static_cast<uint32_t>(entries.size()), 0, 0,
                           true);
        requester.client().DataDestinationConfig(kSource, 0, request);
        requester.client().DataDestinationConfig(kSource, destination, request);
        return request;
    }
    int Go(Requester& requester, uint32_t request, uint32_t slot, uint32_t tag) {
        return requester.client().SourceGo(kSource, request, slot, tag, 0, 0, false);
    }
    // The image of each source's job in flight, checked against the bank at every start.
    void CheckStarts() {
        isp->onStart = [this](const sim::camera::Isp::Job& job) {
            auto found = inFlight.find(job.number);
            ASSERT_NE(found, inFlight.end()) << "a start nobody asked for";
            for (uint32_t section : job.sections) {
                EXPECT_TRUE(BankHolds(*found->second, section, job.bank)) << "job " << job.number;
            }
            banksUsed.push_back(job.bank);
        };
    }
    void ExpectEverythingFree() {
        for (uint32_t s = 0; s < kIspSectionCount; s++) {
            EXPECT_EQ(State().Section(s).state, CIspHWState::kFree) << s;
            EXPECT_EQ(State().Bank(s, 0).state, CIspHWState::kFree) << s;
            EXPECT_EQ(State().Bank(s, 1).state, CIspHWState::kFree) << s;
        }
        EXPECT_EQ(Server().RequestsOut(), 0u);
        EXPECT_EQ(CIspEngineClientFennel::pReqIndexPool->Out(), 0u);
    }

    std::map<uint64_t, const CIspHWRegConfigFennel*> inFlight;  // by model job number
    std::vector<uint32_t> banksUsed;
};

TEST_F(Engine, JobsOfTwoClientsRunOverBothBanksWithTheirImages) {
    Requester a("ClientA"), b("ClientB");
    CheckStarts();
    // Two jobs from each client, sent before any has finished: the second of a pair finds the
    // first's bank taken and goes to the other one.
    struct sSent {
        Requester* requester;
        uint32_t request;
    };
    std::vector<sSent> sent;
    for (uint32_t round = 0; round < 2; round++) {
        for (Requester* r : {&a, &b}) {
            const uint32_t value = 0x100 * (round + 1) + (r == &a ? 0xA : 0xB);
            const uint32_t request = Prepare(*r, 546, value);
            inFlight[sent.size()] = CIspEngineClientFennel::ppReqList[request];
            sent.push_back({r, request});
            ASSERT_EQ(Go(*r, request, CIspEngineClientFennel::kNoManager, value), 0);
        }
    }
    while (a.completions.size() + b.completions.size() < sent.size()) {
        ASSERT_TRUE((a.completions.size() < 2 ? a : b).WaitCompletion()) << "a job did not finish";
    }
    ASSERT_EQ(isp->jobs().size(), 4u);
    EXPECT_EQ(banksUsed, (std::vector<uint32_t>{0, 1, 0, 1}));
    for (Requester* r : {&a, &b}) {
        ASSERT_EQ(r->completions.size(), 2u) << "one completion for each job";
        for (const Requester::sCompletion& c : r->completions) {
            EXPECT_EQ(c.source, 68u);
            EXPECT_EQ(c.status, 1u) << "source 22 is bit 0 of the back-end done word";
            EXPECT_EQ(c.tag & 0xF, r == &a ? 0xAu : 0xBu) << "the tag comes back";
        }
    }
    for (const sSent& s : sent) {
        CIspEngineClientFennel::RequestReturn(s.request);
    }
    ExpectEverythingFree();
}

TEST_F(Engine, ASecondJobOnHeldSectionsTakesTheOtherBankAndStartsAfterTheFirst) {
    Requester r("Client");
    isp->HoldCompletions(true);
    const uint32_t first = Prepare(r, 546, 1);
    const uint32_t second = Prepare(r, 546, 2);
    inFlight[0] = CIspEngineClientFennel::ppReqList[first];
    inFlight[1] = CIspEngineClientFennel::ppReqList[second];
    CheckStarts();
    ASSERT_EQ(Go(r, first, CIspEngineClientFennel::kNoManager, 1), 0);
    ASSERT_EQ(Go(r, second, CIspEngineClientFennel::kNoManager, 2), 0);
    Wait(5);
    ASSERT_EQ(isp->jobs().size(), 1u) << "the second waits for the first's sections";
    EXPECT_EQ(State().Bank(18, 1).state, CIspHWState::kClaimed) << "but is already in bank 1";
    EXPECT_EQ(isp->bank(1).Get(kStatsRegister), 2u);
    EXPECT_EQ(isp->bank(0).Get(kStatsRegister), 1u);
    isp->HoldCompletions(false);
    isp->ReleaseHeld();
    ASSERT_TRUE(r.WaitCompletion());
    ASSERT_TRUE(r.WaitCompletion());
    ASSERT_EQ(isp->jobs().size(), 2u);
    EXPECT_EQ(banksUsed, (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(r.completions[0].tag, 1u);
    EXPECT_EQ(r.completions[1].tag, 2u);
    CIspEngineClientFennel::RequestReturn(first);
    CIspEngineClientFennel::RequestReturn(second);
    ExpectEverythingFree();
}

TEST_F(Engine, TheSwitchableDomainGoesOffAfterAJobAndItsTablesAreReloaded) {
    Requester r("Client");
    CheckStarts();
    const uint32_t request = Prepare(r, 561, 7);  // section 25: in the switchable domain
    const uint32_t table = kIspSections[25].tables[0];
    std::vector<uint32_t> entries(kIspTables[table].entries * kIspTables[table].components);
    for (size_t i = 0; i < entries.size(); i++) {
        entries[i] = static_cast<uint32_t>(i * 7 + 1);
    }
    CIspHWRegConfigFennel* image = CIspEngineClientFennel::ppReqList[request];
    image->AccessTable(table, entries.data(), kIspTables[table].entries, 0, 0, true);
    for (uint64_t job = 0; job < 2; job++) {
        inFlight[job] = image;
        ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 0), 0);
        ASSERT_TRUE(r.WaitCompletion());
        Wait(1);
        // After the job nothing of the domain is claimed: it is off, and the model forgot it.
        EXPECT_FALSE(isp->power().on(7)) << "job " << job;
        EXPECT_EQ(State().Power(25).state, CIspHWState::kOff);
    }
    // On before each job, off after it; the second job found the tables gone and wrote them
    // again (BankHolds at its start).
    const std::vector<std::pair<uint32_t, bool>> expected = {{7, false}, {7, true}, {7, false}};
    EXPECT_EQ(power.switched, expected);
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

TEST_F(Engine, AStalledSourceEndsItsJobInAnErrorAndReleasesEverything) {
    Requester r("Client");
    isp->StallJobs(true);
    const uint32_t request = Prepare(r, 546, 3);
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 3), 0);
    ASSERT_TRUE(r.WaitCompletion(2 * CIspEngineExeLoopFennel::kJobTimeoutTicks));
    EXPECT_EQ(r.completions[0].status, kIspJobFailed | 1);
    EXPECT_TRUE(Server().Loop()->Stalled(kSource));
    // The source takes no further job: the next one fails at once.
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 4), 0);
    ASSERT_TRUE(r.WaitCompletion(10));
    EXPECT_EQ(r.completions[1].status, kIspJobFailed | 1);
    EXPECT_EQ(isp->jobs().size(), 1u);
    Wait(1);
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

// A job that finished while its done interrupt was lost looks like a stalled one until its
// time-out; there its done status is read and the job completes with its results, the source
// goes on taking jobs, and no stale done bit ends the next job early.
TEST_F(Engine, AJobWhoseDoneInterruptWasLostCompletesAtItsTimeOut) {
    Requester r("Client");
    isp->LoseDoneInterrupts(true);
    const uint32_t request = Prepare(r, 546, 3);
    const uint64_t start = kfx::os::Ticks();
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 3), 0);
    ASSERT_TRUE(r.WaitCompletion(2 * CIspEngineExeLoopFennel::kJobTimeoutTicks));
    EXPECT_GE(kfx::os::Ticks() - start, uint64_t{CIspEngineExeLoopFennel::kJobTimeoutTicks});
    EXPECT_EQ(r.completions[0].status, 1u) << "done, not failed";
    EXPECT_FALSE(Server().Loop()->Stalled(kSource));
    const sIspResultRange& result = kIspResultGroups[kIspSections[18].resultGroups[0]].ranges[0];
    EXPECT_EQ(CIspEngineClientFennel::ppReqList[request]->Words()[result.start / 4] >> 16, 1u)
        << "its results were read back";
    isp->LoseDoneInterrupts(false);
    isp->StallJobs(true);
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 4), 0);
    Wait(20);
    EXPECT_EQ(r.completions.size(), 1u) << "the second job runs";
    ASSERT_TRUE(r.WaitCompletion(2 * CIspEngineExeLoopFennel::kJobTimeoutTicks));
    EXPECT_EQ(r.completions[1].status, kIspJobFailed | 1) << "a job still running fails";
    EXPECT_EQ(isp->jobs().size(), 2u);
    Wait(1);
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

TEST_F(Engine, AJobThatCannotBeWrittenIntoItsBankFailsAndReleasesItsBanks) {
    Requester r("Client");
    isp->pio(0).RefuseCommands(true);
    const uint32_t request = Prepare(r, 546, 5);
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 5), 0);
    ASSERT_TRUE(r.WaitCompletion(10));
    EXPECT_EQ(r.completions[0].status, kIspJobFailed | 1);
    EXPECT_TRUE(isp->jobs().empty()) << "nothing started";
    isp->pio(0).RefuseCommands(false);
    ASSERT_EQ(Go(r, request, CIspEngineClientFennel::kNoManager, 6), 0);
    ASSERT_TRUE(r.WaitCompletion());
    EXPECT_EQ(r.completions[1].status, 1u) << "the engine works again";
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

TEST_F(Engine, ARequesterThatLeftBeforeItsJobEndedIsNotCalled) {
    auto* gone = new Requester("Gone");
    isp->HoldCompletions(true);
    const uint32_t request = Prepare(*gone, 546, 4);
    ASSERT_EQ(Go(*gone, request, CIspEngineClientFennel::kNoManager, 4), 0);
    Wait(2);
    ASSERT_EQ(isp->jobs().size(), 1u);
    delete gone;
    Requester next("Next");  // may take the same connection
    isp->ReleaseHeld();
    Wait(2);
    EXPECT_TRUE(next.completions.empty());
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

TEST_F(Engine, EnabledDmasMoveDataAndResultsComeBackIntoTheImage) {
    Requester r("Client");
    const uint32_t slot = r.client().SlotGet();
    ASSERT_NE(slot, CIspEngineClientFennel::kNoManager);
    CISPLogicalDMAManagerFennel* manager = r.client().Manager(slot);
    const uint32_t request = Prepare(r, 546, 9);
    manager->DisableAllDMABySource(kSource);
    manager->DisableAllDMAByDestination(546);
    auto* in = static_cast<uint8_t*>(TestMemory(64 * 4));
    auto* out = static_cast<uint8_t*>(TestMemory(64 * 4));
    for (int i = 0; i < 256; i++) {
        in[i] = static_cast<uint8_t>(i);
    }
    auto frame = [](CISPLogicalDMAFennel* dma, void* memory) {
        dma->Enable(true);
        dma->baseAddress = reinterpret_cast<uintptr_t>(memory);
        dma->width = 64;
        dma->height = 4;
        dma->stride = 64;
    };
    ASSERT_EQ(IspDmaKind(79), eIspDmaKind::ReadFrame);
    ASSERT_EQ(IspDmaKind(37), eIspDmaKind::WriteFrame);
    frame(manager->GetDma(79, 0), in);
    frame(manager->GetDma(37, 0), out);
    ASSERT_EQ(Go(r, request, slot, 0), 0);
    ASSERT_TRUE(r.WaitCompletion());
    EXPECT_EQ(std::memcmp(in, out, 256), 0) << "the writing DMA received the read data";
    // Statistics pipe 0's results are in the request image.
    const sIspResultRange& result = kIspResultGroups[kIspSections[18].resultGroups[0]].ranges[0];
    EXPECT_EQ(CIspEngineClientFennel::ppReqList[request]->Words()[result.start / 4] >> 16, 1u);
    r.client().SlotReturn(slot);
    CIspEngineClientFennel::RequestReturn(request);
    ExpectEverythingFree();
}

}  // namespace
