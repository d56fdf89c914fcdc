// Warden under a host that names hostile memory for its shared window and for the energy hub's
// rings: below, over the edges of or above the host's memory, in Warden's own RAM, at 0, above
// 4 GiB. Each is refused with its path's answer, and a window and a ring in the host's memory
// are taken afterwards.

#include <cstdint>
#include <memory>
#include <string>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/image/warden.h"
#include "sim/host/power/warden_board.h"
#include "sim/scenario/scenario.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/faults/stack_margin.h"

namespace {

namespace image = warden_image;
using namespace warden::abi;
using sim::Milliseconds;

constexpr uint64_t kPage = 4096;
// The widest address the initialisation's message and a ring's page field carry.
constexpr uint64_t kAddressLimit = uint64_t{1} << 48;

fault_tests::AddressWindows Windows() {
    return {.hostBase = image::kHostMemoryBase,
            .hostSize = image::kHostMemorySize,
            .firmwareBase = image::kRamBase,
            .firmwareSize = image::kRamSize};
}

class WardenHostAddresses : public sim::ScenarioTest {
protected:
    WardenHostAddresses()
        : ScenarioTest(
              {.name = "warden", .entry = &warden_native_entry, .loadAddress = image::kRamBase}) {}

    void Start(uint64_t initAddress) {
        board = std::make_unique<sim::power::WardenImageBoard>(chip(), bus(), core(),
                                                               kind() == sim::CoreKind::kNative);
        board->initAddress = initAddress;
        Boot();
    }
    bool InitReplied(size_t from) {
        return board->Find(from, kTypeControl, kControlInitReply).has_value();
    }
    size_t Logged(std::string_view text) const {
        size_t n = 0;
        for (const auto& line : board->host.systemLog())
            n += line.text.find(text) != std::string::npos;
        return n;
    }

    std::unique_ptr<sim::power::WardenImageBoard> board;
};

// The initialisation names the window by its address alone: the shapes that change a length do
// not arise, and one that the message cannot carry is left out.
TEST_P(WardenHostAddresses, AWindowOutsideTheHostsMemoryIsRefusedAndAGoodOneTaken) {
    Start(image::kHostMemoryBase - kWindowSize);
    ASSERT_TRUE(RunFor(Milliseconds(20)));
    EXPECT_FALSE(InitReplied(0)) << board->LogText();
    size_t tried = 1;
    for (const auto& r : fault_tests::HostileRanges(Windows(), kWindowSize)) {
        if (r.length != kWindowSize || r.address >= kAddressLimit || r.address % kPage)
            continue;
        SCOPED_TRACE(r.shape);
        const size_t from = board->received().size();
        board->Send(Message(kTypeControl, kControlInit, r.address));
        ASSERT_TRUE(RunFor(Milliseconds(5)));
        EXPECT_FALSE(InitReplied(from)) << board->LogText();
        tried++;
    }
    EXPECT_EQ(Logged("cannot be mapped"), tried) << board->LogText();

    const size_t from = board->received().size();
    board->Send(Message(kTypeControl, kControlInit, board->window()));
    ASSERT_TRUE(RunUntil([&] { return InitReplied(from); }, Milliseconds(50))) << board->LogText();
    fault_tests::ExpectKitStacksWithin(kind(), board->host,
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

// A ring that was refused has its detach message echoed; one that was attached is detached with
// its position.
TEST_P(WardenHostAddresses, EnergyHubRingsOutsideTheHostsMemoryAreRefused) {
    Start(0);
    ASSERT_TRUE(RunUntil([&] { return InitReplied(0); }, Milliseconds(200))) << board->LogText();
    constexpr uint64_t kCapacity = kPage / 32;  // records of 32 bytes: a page
    const auto detached = [&](uint64_t page) -> uint64_t {
        const uint64_t ring = kHubRingPage.put(page) | kHubRingCapacity.put(kCapacity);
        size_t from = board->received().size();
        board->Send(Message(kTypeEnergyHub, kHubRingAttach, ring));
        EXPECT_TRUE(RunUntil(
            [&] { return board->Find(from, kTypeEnergyHub, kHubRingAttachReply).has_value(); },
            Milliseconds(10)));
        from = board->received().size();
        board->Send(Message(kTypeEnergyHub, kHubRingDetach, ring));
        EXPECT_TRUE(RunUntil(
            [&] { return board->Find(from, kTypeEnergyHub, kHubRingDetachReply).has_value(); },
            Milliseconds(10)));
        const auto reply = board->Find(from, kTypeEnergyHub, kHubRingDetachReply);
        return reply ? kHubRingCapacity.get(*reply) : 0;
    };
    for (const auto& r : fault_tests::HostileRanges(Windows(), kCapacity * 32)) {
        if (r.length != kCapacity * 32 || r.address >= kAddressLimit || r.address % kPage)
            continue;
        SCOPED_TRACE(r.shape);
        EXPECT_EQ(detached(r.address / kPage), kCapacity) << board->LogText();
    }
    const uint64_t last = (image::kHostMemoryBase + image::kHostMemorySize) / kPage - 1;
    EXPECT_NE(detached(last), kCapacity) << "a ring in the host's memory is attached";
    fault_tests::ExpectKitStacksWithin(kind(), board->host,
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

}  // namespace

SCENARIO_ON_BOTH_CORES(WardenHostAddresses);
