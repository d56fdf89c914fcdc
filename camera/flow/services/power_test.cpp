/*
 * Checks a power service against a simulated power unit on a register bench, comparing what the
 * service returns and records with what the unit was really asked to do. The fixture maps the unit
 * and the depth enable register on the bus and hands the service a warp processor that only counts
 * calls. Each test then gives the service the unit's address, except where its absence is the
 * point. Requests pass from the service over the bus to the unit, whose counters the tests read
 * back.
 */
#include <gtest/gtest.h>

#include "camera/flow/services/CPowerControlService.h"
#include "sim/core/device.h"
#include "sim/devices/lumen/power_management.h"
#include "tests/isp/IspBench.h"

namespace {

// Where the host says the unit lies on this bench.
constexpr uint64_t kPmuBase = 0x2'2BB9'0000;

// Stands in for the warp processor: it counts starts and stops, so a test can tell that switching
// domain 7 also reached the processor.
struct Warp : CWarpProcessor {
    void LoadWarpM3() override { loads++; }
    void StopWarpM3() override { stops++; }
    int loads = 0, stops = 0;
};

class PowerControl : public isp::testing::IspBench {
protected:
    void SetUp() override {
        IspBench::SetUp();
        // The unit is mapped at the same base the tests later pass to SetPMUBaseAddress; with two
        // different bases the service's requests would not reach this model.
        bus.Map(kPmuBase, sim::lumen::PowerManagementUnit::kSize, pmu);
        bus.Map(0x2'2BA1'E000, 4, depthEnable);
        service = new CPowerControlServiceFennel("ServicesProcPower", nullptr);
        service->WarpProcessorSet(&warp);
    }
    void TearDown() override {
        // The service goes before the bench it was set up on, the reverse of SetUp.
        delete service;
        IspBench::TearDown();
    }

    sim::lumen::PowerManagementUnit pmu;
    sim::RegisterFile depthEnable{"depth enable"};
    Warp warp;
    CPowerControlServiceFennel* service = nullptr;
};

TEST_F(PowerControl, NothingHappensWithoutTheUnitsAddress) {
    EXPECT_EQ(service->PowerControl(3, false), 0);
    EXPECT_EQ(service->GetPowerStatus(3), 0);
    EXPECT_EQ(service->RegisterDomainClientPriv(3, true), 0);
    EXPECT_EQ(pmu.requests(3), 0u);
    service->SetPMUBaseAddress(0);
    EXPECT_FALSE(service->IsPMUValid());
}

TEST_F(PowerControl, TheAddressSwitchesTheDepthDomainOffAndRequestsFollowTheRecord) {
    service->SetPMUBaseAddress(kPmuBase);
    EXPECT_TRUE(service->IsPMUValid());
    EXPECT_FALSE(pmu.on(6));
    EXPECT_EQ(service->GetPowerStatus(6), 0);

    pmu.SetLatency(6, 3);
    EXPECT_EQ(service->PowerControl(6, true), 1);
    EXPECT_EQ(service->PowerControl(6, true), 1);
    EXPECT_TRUE(pmu.on(6));
    // The repeated switch-on finds the domain recorded on, so it succeeds without a request of its
    // own.
    EXPECT_EQ(pmu.requests(6), 2u) << "off once, on once";
    EXPECT_EQ(service->PowerUps(), 1u);
    EXPECT_EQ(depthEnable.Get(0), 1u);

    // A second address replaces the first.
    service->SetPMUBaseAddress(kPmuBase);
    EXPECT_FALSE(pmu.on(6));
    service->Resume();
    // Two requests stood before; the second address adds the third and Resume the fourth.
    EXPECT_EQ(pmu.requests(6), 4u) << "recorded on, so switched off again";
    EXPECT_FALSE(pmu.on(6));
}

TEST_F(PowerControl, ClientsKeepADomainOn) {
    service->SetPMUBaseAddress(kPmuBase);
    ASSERT_EQ(service->PowerControl(3, false), 1);
    EXPECT_EQ(service->RegisterDomainClientPriv(3, true), 1);
    EXPECT_EQ(service->RegisterDomainClientPriv(3, true), 1);
    EXPECT_TRUE(pmu.on(3));
    // Two clients were registered, so the first removal leaves one and the domain stays up; only
    // the removal that reaches zero switches it off.
    EXPECT_EQ(service->RegisterDomainClientPriv(3, false), 1);
    EXPECT_TRUE(pmu.on(3));
    EXPECT_EQ(service->RegisterDomainClientPriv(3, false), 1);
    EXPECT_FALSE(pmu.on(3));
    EXPECT_EQ(service->RegisterDomainClientPriv(3, false), 0) << "no client left to remove";
    EXPECT_EQ(service->Clients(3), 0u);
    EXPECT_EQ(service->PowerControl(12, true), 0) << "no such domain";
}

TEST_F(PowerControl, TheWarpDomainNeedsTheServiceEnabled) {
    service->SetPMUBaseAddress(kPmuBase);
    EXPECT_EQ(service->PowerControl(7, false), 0);
    EXPECT_EQ(service->GetPowerStatus(7), 0);
    EXPECT_EQ(pmu.requests(7), 0u);

    // Before this call domain 7 is refused and reads as off, with no request sent; enabling the
    // service makes it read as on.
    service->PowerServiceEnable(1);
    EXPECT_EQ(service->GetPowerStatus(7), 1);
    EXPECT_EQ(service->PowerControl(7, false), 1);
    EXPECT_EQ(warp.stops, 1);
    EXPECT_EQ(service->PowerControl(7, true), 1);
    EXPECT_EQ(warp.loads, 1);
    EXPECT_TRUE(pmu.on(7));
}

TEST_F(PowerControl, ADomainThatNeverFollowsFailsInTimeAndKeepsItsRecord) {
    service->SetPMUBaseAddress(kPmuBase);
    pmu.SetStuck(2, true);
    const uint64_t before = Now();
    EXPECT_EQ(service->PowerControl(2, false), 0);
    EXPECT_GE(Now() - before, uint64_t{CPowerControlServiceFennel::kSettleTicks});
    EXPECT_EQ(service->GetPowerStatus(2), 1);
    // The failed switch-off left the record at on, so this registration succeeds although the unit
    // is stuck.
    EXPECT_EQ(service->RegisterDomainClientPriv(2, true), 1) << "on already";
    EXPECT_EQ(service->RegisterDomainClientPriv(2, false), 0) << "could not switch off";
    // The client is removed even though the switch-off failed, so a failed return does not mean
    // the client still counts.
    EXPECT_EQ(service->Clients(2), 0u);
}

}  // namespace
