// Claims of sections and banks, the power domain, and the routing of completions.

#include "camera/IspEngine/Fennel/CIspHwResourceServiceFennel.h"

#include <gtest/gtest.h>

#include "camera/IspEngine/Fennel/CIspEngineServerFennel.h"
#include "camera/IspEngine/Fennel/IspInterruptQueue.h"
#include "kfx/core/CRTOSObjectPool.h"
#include "tests/isp/EngineBench.h"

namespace {

using isp::testing::EngineBench;

// Gives the tests two users that differ in what they can be told: a has a queue and a semaphore
// for both releases and completions, b has neither.
class Arbiter : public EngineBench {
protected:
    void SetUp() override {
        EngineBench::SetUp();
        arbiter =
            static_cast<CIspEngineServerFennel*>(CIspEngineServer::pGlobalInstance)->Arbiter();
        queue = new CInterruptBuffer("queue", nullptr, 8);
        signal = CSemaphorePool::instance->ObjectAcquire();
        // A count left in the pooled semaphore would satisfy the waits in the tests without any
        // release.
        kfx::os::SemaphoreReset(signal);
        a = arbiter->RegisterOneUser({IspTag("TSTA"), signal, signal, queue});
        b = arbiter->RegisterOneUser({IspTag("TSTB"), 0, 0, nullptr});
        ASSERT_GE(a, 0);
        ASSERT_GE(b, 0);
    }
    void TearDown() override {
        // The users go first, because routing and releases use the queue and semaphore of a
        // registered user.
        arbiter->UnRegisterOneUser(a);
        arbiter->UnRegisterOneUser(b);
        CSemaphorePool::instance->Return(signal);
        delete queue;
        EngineBench::TearDown();
    }
    CIspHwResourceServiceFennel* arbiter = nullptr;
    CInterruptBuffer* queue = nullptr;
    long signal = 0;
    int a = -1, b = -1;
};

TEST_F(Arbiter, ASectionHasOneClaimantAndAReleaseTellsThePending) {
    const uint8_t sections[] = {18, 20};
    EXPECT_TRUE(arbiter->SectionClaim(a, sections, 2, false, false));
    // User b asks for section 20 alone and is refused because a holds it. The claim marks b as
    // pending, but b has no notify semaphore to raise.
    EXPECT_FALSE(arbiter->SectionClaim(b, sections + 1, 1, false, true));
    EXPECT_TRUE(arbiter->SectionClaim(b, sections, 0, false, false)) << "an empty list";
    // A claimant cannot take its own sections a second time. The refusal sets the pending mark
    // that the release below answers.
    EXPECT_FALSE(arbiter->SectionClaim(a, sections, 2, false, true));
    EXPECT_NE(kfx::os::SemaphoreWait(signal, 0), 0) << "nothing released yet";
    // A release goes by the list and the caller's registration, so b's call frees both sections
    // that a claimed.
    arbiter->SectionRelease(b, sections, 2);
    EXPECT_EQ(kfx::os::SemaphoreWait(signal, 0), 0) << "user a asked to hear of releases";
    EXPECT_TRUE(arbiter->SectionClaim(a, sections + 1, 1, false, false));
    arbiter->SectionRelease(a, sections + 1, 1);
}

TEST_F(Arbiter, AJobTakesTheLowestBankFreeForAllItsSections) {
    const uint8_t twenty[] = {20};
    const uint8_t both[] = {18, 20};
    uint8_t banks[2] = {9, 9};
    ASSERT_TRUE(arbiter->BankClaim(b, twenty, 1, banks, false, false));
    EXPECT_EQ(banks[0], 0u);
    // Section 18 is free in bank 0, but b holds section 20 there, so both sections move to bank 1.
    ASSERT_TRUE(arbiter->BankClaim(a, both, 2, banks, false, false));
    EXPECT_EQ(banks[0], 1u);
    EXPECT_EQ(banks[1], 1u);
    EXPECT_FALSE(arbiter->BankClaim(a, twenty, 1, banks, false, false)) << "both banks are taken";
    const uint8_t zero[] = {0};
    arbiter->BankRelease(b, twenty, 1, zero);
    const uint8_t one[] = {1, 1};
    arbiter->BankRelease(a, both, 2, one);
}

TEST_F(Arbiter, TheDomainGoesOffWhenNothingOfItIsClaimedAndOnWithTheNextBank) {
    // A starting value that no call returns shows that the count is really written.
    uint32_t count = 99;
    EXPECT_NE(arbiter->PowerOffOneDomain(1, count), nullptr);
    EXPECT_EQ(count, 23u);
    EXPECT_EQ(arbiter->PowerOffOneDomain(1, count), nullptr) << "already off";
    EXPECT_EQ(count, 0u);
    const uint8_t s25[] = {25}, s30[] = {30}, s33[] = {33};
    uint8_t bank[1];
    // Forgets the switching so far, so that only what the claims cause is compared. The claim of
    // section 25 turns the domain on, and the claim of section 30 finds it on already.
    power.switched.clear();
    ASSERT_TRUE(arbiter->BankClaim(a, s25, 1, bank, false, false));
    ASSERT_TRUE(arbiter->BankClaim(a, s30, 1, bank, false, false));
    EXPECT_EQ(power.switched, (std::vector<std::pair<uint32_t, bool>>{{7, true}})) << "once";
    const uint8_t zero[] = {0};
    arbiter->BankRelease(a, s25, 1, zero);
    arbiter->BankRelease(a, s30, 1, zero);
    // One bank of one section is enough to keep all 23 sections powered.
    ASSERT_TRUE(arbiter->BankClaim(b, s33, 1, bank, false, false));
    EXPECT_EQ(arbiter->PowerOffOneDomain(1, count), nullptr) << "section 33 holds a bank";
    arbiter->BankRelease(b, s33, 1, zero);
    EXPECT_NE(arbiter->PowerOffOneDomain(1, count), nullptr);
    EXPECT_EQ(count, 23u);
}

TEST_F(Arbiter, ACompletionGoesOnceToTheUserThatStartedTheSource) {
    arbiter->SourceGo(a, 25, 0);  // back-end source 25 is bit 3 of the back-end done word
    EXPECT_EQ(arbiter->Owner(25), a);
    Wait(1);  // the model finishes it
    sInterruptBufferNode node{};
    ASSERT_TRUE(IspInterruptGet(*queue, node));
    EXPECT_EQ(node.source, 68u);
    EXPECT_EQ(node.status, 1u << 3);
    EXPECT_EQ(arbiter->Owner(25), CIspHwResourceServiceFennel::kNoOwner);
    // The entry for a was taken out above, so anything found in the queue now would have been
    // routed to the wrong user.
    arbiter->SourceGo(b, 25, 0);  // b has no queue: its completion reaches nobody
    Wait(1);
    EXPECT_FALSE(IspInterruptGet(*queue, node));
    const int gone = b;
    arbiter->UnRegisterOneUser(gone);
    b = arbiter->RegisterOneUser({IspTag("TSTB"), 0, 0, nullptr});
    // From here b holds the index of a user that is gone, so the start below returns before it
    // records an owner or reaches the driver.
    arbiter->UnRegisterOneUser(b);
    const size_t jobs = isp->jobs().size();
    arbiter->SourceGo(b, 26, 0);
    EXPECT_EQ(isp->jobs().size(), jobs) << "an unregistered user starts nothing";
    EXPECT_EQ(arbiter->Owner(26), CIspHwResourceServiceFennel::kNoOwner);
    // Registers b again so that TearDown has a live user to remove.
    b = arbiter->RegisterOneUser({IspTag("TSTB"), 0, 0, nullptr});
}

}  // namespace
