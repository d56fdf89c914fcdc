// The kit's small services on the native core: the hash table, the power-request device, the
// pulse check, the random-number device and the power hooks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/devices/prng/prng.h"
#include "kit/devices/pulse.h"
#include "kit/devices/timebase.h"
#include "kit/devices/vm.h"
#include "kit/devices/wdog.h"
#include "kit/endpoints/hash_table.h"
#include "kit/endpoints/power.h"
#include "kit/kernel/heap.h"
#include "kit/kernel/semaphore.h"
#include "kit/kernel/thread.h"
#include "kit/kernel/workqueue.h"
#include "sim/core/device.h"
#include "tests/kit/rig.h"

namespace {

std::vector<uint64_t> values;
std::vector<PLX_status> statuses;

// The crash log's message once the firmware has stopped.
std::string stop_message(kit_testing::Rig& rig) {
    rig.RunUntil([&] { return rig.core->stopped(); }, sim::Seconds(1));
    rig.host->Poll();
    return rig.host->crashLog() ? rig.host->crashLog()->message : "(no crash log)";
}

TEST(HashTable, KeysShareBucketsAndKeepTheirLastValue) {
    const auto body = [] {
        static plx_hash_table table;
        uint64_t value = 77;
        statuses.push_back(plx_hash_table_init(&table, plx_hash_identity));
        statuses.push_back(plx_hash_table_get(&table, 1, &value));
        values.push_back(value);  // Left as it was.
        plx_hash_table_set(&table, 1, 10);
        plx_hash_table_set(&table, 20, 200);  // Bucket 1 too.
        plx_hash_table_set(&table, 1, 11);
        statuses.push_back(plx_hash_table_get(&table, 1, &value));
        values.push_back(value);
        statuses.push_back(plx_hash_table_get(&table, 20, &value));
        values.push_back(value);
        uint32_t in_bucket = 0;
        for (auto* e = table.buckets[1].head; e; e = e->next)
            ++in_bucket;
        values.push_back(in_bucket);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{PLX_OK, PLX_NOT_FOUND, PLX_OK, PLX_OK}));
        EXPECT_EQ(values, (std::vector<uint64_t>{77, 11, 200, 2}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

constexpr uint64_t kRequestBase = 0x20060000;
constexpr uint64_t kGrantBase = 0x20061000;
std::unique_ptr<sim::RegisterFile> request_register, grant_register;
plx_dev_wdog wdog;

void bring_up_wdog(kit_testing::Rig& rig) {
    request_register = std::make_unique<sim::RegisterFile>("request");
    grant_register = std::make_unique<sim::RegisterFile>("grant");
    rig.bus->Map(kRequestBase, 0x1000, *request_register);
    rig.bus->Map(kGrantBase, 0x1000, *grant_register);
    wdog.methods = &plx_dev_wdog_methods;
    PLX_dev_configure_mmio(&wdog, kRequestBase, 0x1000);
    wdog.grant_block = {.base = kGrantBase, .size = 0x1000};
    wdog.on_time_limit_us = 100000;
    ASSERT_EQ(PLX_dev_control(&wdog, PLX_DEV_INIT), PLX_OK);
}

// Nested requests keep the request bit until the last release; the grant is read from its
// register until the remote side is known to run, after which a request counts as granted.
TEST(PowerRequest, CountedRequestsAndTheGrant) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        bring_up_wdog(rig);
        PLX_dev_control(&wdog, PLX_WDOG_REQUEST);
        PLX_dev_control(&wdog, PLX_WDOG_REQUEST);
        statuses.push_back(PLX_dev_control(&wdog, PLX_WDOG_GRANTED));
        grant_register->Set(0, 1);
        statuses.push_back(PLX_dev_control(&wdog, PLX_WDOG_GRANTED));
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
        values.push_back(request_register->Get(0));
        PLX_scheduler_pause(50000);
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
        values.push_back(request_register->Get(0));
        grant_register->Set(0, 0);
        wdog.trust_remote_running = true;
        _plx_power.remote_state = PLX_POWER_RUNNING;
        PLX_dev_control(&wdog, PLX_WDOG_REQUEST);
        statuses.push_back(PLX_dev_control(&wdog, PLX_WDOG_GRANTED));
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{PLX_NOT_READY, PLX_OK, PLX_OK}));
        EXPECT_EQ(values, (std::vector<uint64_t>{1, 0}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

void note_grant(void* argument) {
    values.push_back(reinterpret_cast<uintptr_t>(argument));
}

// Requesters that wait while the grant is withheld are each called once it arrives.
TEST(PowerRequest, EveryWaitingRequesterHearsOfTheGrant) {
    const auto body = [] {
        bring_up_wdog(kit_testing::CurrentRig());
        static PLX_wdog_completion first{.callback = note_grant,
                                         .argument = reinterpret_cast<void*>(1)};
        static PLX_wdog_completion second{.callback = note_grant,
                                          .argument = reinterpret_cast<void*>(2)};
        statuses.push_back(PLX_dev_control(&wdog, PLX_WDOG_REQUEST_NOTIFY, &first));
        statuses.push_back(PLX_dev_control(&wdog, PLX_WDOG_REQUEST_NOTIFY, &second));
        PLX_scheduler_pause(5000);
        values.push_back(0);  // Nobody was called before the grant.
        grant_register->Set(0, 1);
        PLX_scheduler_pause(5000);
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_EQ(statuses, (std::vector<PLX_status>{PLX_OK, PLX_OK}));
        EXPECT_EQ(values, (std::vector<uint64_t>{0, 1, 2}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

TEST(PowerRequest, HoldingPastTheLimitStopsTheFirmware) {
    const auto body = [] {
        bring_up_wdog(kit_testing::CurrentRig());
        PLX_dev_control(&wdog, PLX_WDOG_REQUEST);
        PLX_scheduler_pause(150000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        const std::string message = stop_message(rig);
        EXPECT_EQ(message.rfind("dev wdog on>100ms,t=", 0), 0u) << message;
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

TEST(PowerRequest, AnUnbalancedReleaseStopsTheFirmware) {
    const auto body = [] {
        bring_up_wdog(kit_testing::CurrentRig());
        PLX_dev_control(&wdog, PLX_WDOG_RELEASE);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        EXPECT_EQ(stop_message(rig), "Unbalanced deassert");
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

plx_pulse_monitor monitor;
plx_pulse_client client;
PLX_workqueue watched;
bool excused = false;

// A watched queue that stops running its items is caught at the next period, unless excused.
TEST(Pulse, AStuckQueueStopsTheFirmwareUnlessExcused) {
    const auto body = [] {
        plx_pulse_monitor_init(&monitor, 100000);
        monitor.excuse = [](plx_pulse_monitor*, PLX_workqueue*) -> uint32_t { return excused; };
        ASSERT_EQ(PLX_workqueue_init(&watched, "watched", nullptr, 4096, 20), PLX_OK);
        ASSERT_EQ(plx_pulse_register(&monitor, &client, &watched), PLX_OK);
        PLX_scheduler_pause(350000);  // Three periods of a queue that runs.
        // The queue's thread is now kept busy by a higher one; one period is excused.
        excused = true;
        PLX_thread_create(
            "hog",
            [](void*) {
                const uint64_t until = PLX_timebase_get_time() + 400000;
                while (PLX_timebase_get_time() < until) {
                    if (PLX_timebase_get_time() > until - 250000)
                        excused = false;
                }
            },
            nullptr, nullptr, 4096, 40);
        PLX_scheduler_pause(400000);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        const std::string message = stop_message(rig);
        EXPECT_EQ(message.rfind("No pulse on 0x", 0), 0u) << message;
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

plx_dev_prng prng;

// The device's bytes are those of the generator seeded from the loader's values.
TEST(RandomNumbers, LoaderSeededBytesAndRefusals) {
    static std::vector<uint8_t> device_bytes, expected_bytes;
    const auto body = [] {
        static PLX_prng_seed seed{};
        for (int i = 0; i < 32; ++i)
            seed.entropy[i] = static_cast<uint8_t>(i * 7);
        for (int i = 0; i < 8; ++i)
            seed.nonce[i] = static_cast<uint8_t>(0x80 + i);
        seed.unique_id = 0x1122334455667788;
        prng.methods = &plx_dev_prng_methods.common;
        prng.loader = &seed;
        statuses.push_back(PLX_dev_control(&prng, PLX_DEV_INIT));
        device_bytes.resize(48);
        size_t size = device_bytes.size();
        statuses.push_back(
            PLX_dev_transfer(&prng, PLX_XFER_DEV_TO_MEM, device_bytes.data(), &size));
        statuses.push_back(
            PLX_dev_transfer(&prng, PLX_XFER_MEM_TO_DEV, device_bytes.data(), &size));
        statuses.push_back(PLX_dev_transfer(&prng, 7, device_bytes.data(), &size));
        plx_hmac_drbg reference{};
        uint8_t personal[8];
        std::memcpy(personal, &seed.unique_id, 8);
        plx_hmac_drbg_instantiate(&reference, seed.entropy, seed.nonce, personal);
        expected_bytes.resize(48);
        plx_hmac_drbg_generate(&reference, expected_bytes, {});
        // More than one request may ask for: the generator refuses, and the firmware stops.
        std::vector<uint8_t> too_many(0x10001);
        size = too_many.size();
        PLX_dev_transfer(&prng, PLX_XFER_DEV_TO_MEM, too_many.data(), &size);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        EXPECT_EQ(stop_message(rig), "prng reseed");
        EXPECT_EQ(statuses,
                  (std::vector<PLX_status>{PLX_OK, PLX_OK, PLX_NOT_APPLICABLE, PLX_BAD_ARGUMENT}));
        EXPECT_EQ(device_bytes, expected_bytes);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

TEST(RandomNumbers, AZeroChipIdentifierStopsInitialisation) {
    const auto body = [] {
        static PLX_prng_seed seed{};
        prng.methods = &plx_dev_prng_methods.common;
        prng.loader = &seed;
        PLX_dev_control(&prng, PLX_DEV_INIT);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        const std::string message = stop_message(rig);
        EXPECT_EQ(message.rfind("PRNG !patchbay uqid=0 di=0x", 0), 0u) << message;
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

// A page-sized stack moves into the middle of a window of unmapped pages; anything that is not
// whole pages stays where it is.
TEST(GuardedStack, MovesBetweenUnmappedPages) {
    static uint64_t old_address = 0, new_address = 0, marker = 0, unaligned_after = 0;
    static PLX_status old_lookup = 0, below_lookup = 0, above_lookup = 0;
    const auto body = [] {
        constexpr size_t kPage = 16384;
        auto* stack = static_cast<uint64_t*>(PLX_aligned_alloc(kPage, kPage));
        stack[0] = 0x57AC;
        void* moved = stack;
        old_address = reinterpret_cast<uintptr_t>(stack);
        PLX_vm_guard_stack(&moved, kPage);
        new_address = reinterpret_cast<uintptr_t>(moved);
        marker = *PLX_vm_pointer<uint64_t>(new_address);  // Through the translation tables.
        uint64_t physical = 0;
        old_lookup = PLX_vm_virt_to_phys(old_address, &physical);
        below_lookup = PLX_vm_virt_to_phys(new_address - kPage, &physical);
        above_lookup = PLX_vm_virt_to_phys(new_address + kPage, &physical);
        void* odd = static_cast<char*>(PLX_aligned_alloc(kPage, 2 * kPage)) + 2048;
        void* before = odd;
        PLX_vm_guard_stack(&odd, 2048);
        unaligned_after = odd == before;
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        // A 128 KB window: the 16 KB stack after (128 - 16) / 2 KB rounded up to whole pages.
        EXPECT_GE(new_address, 0xA00000000u);
        EXPECT_EQ(new_address % 0x20000, 0x10000u);
        EXPECT_EQ(marker, 0x57ACu);
        EXPECT_EQ(old_lookup, PLX_NOT_FOUND);
        EXPECT_EQ(below_lookup, PLX_NOT_FOUND);
        EXPECT_EQ(above_lookup, PLX_NOT_FOUND);
        EXPECT_EQ(unaligned_after, 1u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

std::vector<std::string> calls;
void hook(void* name, uint32_t from, uint32_t to) {
    calls.push_back(std::string(static_cast<const char*>(name)) + " " + std::to_string(from) + ">" +
                    std::to_string(to));
    if (to == PLX_POWER_NAP && std::string(static_cast<const char*>(name)) == "b")
        PLX_power_hold(true);  // Something needs the core in the middle of the nap's hooks.
}

// Hooks see transitions up in the order they were added and down in reverse; a hold raised
// while a nap's hooks run undoes the nap for the hooks already called.
TEST(Power, HookOrderAndAnAbandonedNap) {
    static bool abandoned = false;
    const auto body = [] {
        PLX_power_add_transition_hook(hook, const_cast<char*>("a"));
        PLX_power_add_transition_hook(hook, const_cast<char*>("b"));
        PLX_power_add_transition_hook(hook, const_cast<char*>("c"));
        PLX_power_hold(false);  // The one the firmware starts with.
        calls.clear();
        abandoned = plx_power_transition(&_plx_power, PLX_POWER_RUNNING, PLX_POWER_NAP, false);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        EXPECT_TRUE(abandoned);
        EXPECT_EQ(calls, (std::vector<std::string>{"c 33>16", "b 33>16", "b 16>33", "c 16>33"}));
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

PLX_semaphore readied;
uint64_t nap_began_us = 0, waiter_ran_us = 0;
void readying_hook(void*, uint32_t, uint32_t to) {
    if (to == PLX_POWER_NAP && !nap_began_us) {
        nap_began_us = PLX_timebase_get_time();
        PLX_semaphore_signal(&readied);  // A thread of its own is ready, the nap's hooks go on.
    }
}

// A thread readied while a nap's hooks run keeps the core from waiting for an interrupt: it runs
// as soon as the hooks are through, not at whatever interrupt comes next.
TEST(Power, AThreadReadiedDuringTheHooksKeepsTheCoreAwake) {
    const auto body = [] {
        PLX_semaphore_init(&readied);
        PLX_thread_create(
            "waiter",
            [](void*) {
                PLX_semaphore_wait(&readied);
                waiter_ran_us = PLX_timebase_get_time();
            },
            nullptr, 4096, 10);
        PLX_scheduler_pause(100);  // The waiter is blocked on the semaphore.
        PLX_power_add_transition_hook(readying_hook, nullptr);
        PLX_power_hold(false);
        plx_power_transition(&_plx_power, PLX_POWER_RUNNING, PLX_POWER_NAP, false);
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        ASSERT_NE(waiter_ran_us, 0u);
        EXPECT_LT(waiter_ran_us - nap_began_us, 1000u);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
