// The SMBus master and the domain state controller against models of their blocks.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kit/devices/domainctl.h"
#include "kit/devices/smbus.h"
#include "kit/kernel/thread.h"
#include "sim/devices/kit/domain_block.h"
#include "sim/devices/kit/i2c.h"
#include "tests/kit/rig.h"

namespace {

// Each block's base is used twice, to map its model on the rig's bus and to configure its driver,
// and the two have to agree.
constexpr uint64_t kSmbusBase = 0x20020000;
constexpr uint64_t kDomainBase = 0x20040000;
constexpr uint8_t kSlave = 0x48;

// The body and the check are lambdas without captures, so what they share lies at namespace scope.
// There the models also outlive the body that maps them on the bus.
std::unique_ptr<sim::kit::SmbusMaster> master;
std::unique_ptr<sim::kit::RegisterSlave> slave;
plx_dev_smbus i2c;

// Joins the SMBus model to the rig and starts the driver on it. The model is mapped, its slave
// attached and its interrupt wired before the init call, which comes last.
void bring_up_smbus(kit_testing::Rig& rig) {
    master = std::make_unique<sim::kit::SmbusMaster>("i2cm0", rig.chip.clock());
    slave = std::make_unique<sim::kit::RegisterSlave>();
    rig.bus->Map(kSmbusBase, sim::kit::SmbusMaster::kSize, *master);
    master->Attach(kSlave, *slave);
    master->interrupt().Watch([&rig](bool high) { rig.controller->line(6).Set(high); });
    // Each register starts as 0xA0 plus its own number, modulo 256, so the bytes read tell which
    // registers they came from: a read of two at 0x02 gives 0xA2, 0xA3.
    for (int i = 0; i < 256; ++i)
        slave->reg(static_cast<uint8_t>(i)) = static_cast<uint8_t>(0xA0 + i);
    i2c.methods = &plx_dev_smbus_methods.common;
    PLX_dev_configure_mmio(&i2c, kSmbusBase, 0x1000);
    i2c.interrupt = PLX_INTERRUPT_LINE | 6;
    i2c.mode = 1;
    for (uint32_t& t : i2c.timing)
        t = 1;
    i2c.timeout_us = 50000;
    ASSERT_EQ(PLX_dev_control(&i2c, PLX_DEV_INIT), PLX_OK);
}

// Gets the full SMBus table back from the common part that `methods` points to, so bring_up_smbus
// has to have set that pointer first.
const plx_smbus_methods& smbus() {
    return i2c.methods_as<plx_smbus_methods>();
}

struct Outcome {
    PLX_status status;
    std::vector<uint8_t> bytes;
    size_t length = 0;
};
// Filled by the body in call order and read by the check through fixed indices: a call recorded in
// between moves every later index.
std::vector<Outcome> outcomes;

// Copies the bytes at once, since the body uses one buffer for many transactions. Without a
// pointer the outcome holds no bytes and `n` is not used.
void record(PLX_status status, const uint8_t* bytes = nullptr, size_t n = 0, size_t length = 0) {
    outcomes.push_back(
        {status, bytes ? std::vector<uint8_t>(bytes, bytes + n) : std::vector<uint8_t>{}, length});
}

// Each transaction form, an absent slave, the length limits, the packet check and a block read
// that does not fit.
TEST(Smbus, TransactionsAndTheirFailures) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        bring_up_smbus(rig);
        uint8_t buffer[200] = {};
        record(smbus().read(&i2c, kSlave, 0x02, buffer, 2), buffer, 2);
        // Only kSlave is attached to the master, so nothing answers at 0x50.
        record(smbus().read(&i2c, 0x50, 0x02, buffer, 2));
        record(smbus().read(&i2c, kSlave, 0x00, buffer, 128));
        record(smbus().read(&i2c, kSlave, 0x00, buffer, 129));
        const uint8_t data[] = {0x11, 0x22};
        record(smbus().write(&i2c, kSlave, 0x05, data, 2));
        // Looks into the slave itself rather than reading back over the bus, so a fault in the
        // read path cannot hide one in the write.
        record(slave->reg(5) == 0x11 && slave->reg(6) == 0x22 ? PLX_OK : PLX_BAD_STATE);
        const uint8_t block[] = {7, 8, 9};
        record(smbus().block_write(&i2c, kSlave, 0x20, block, 3));
        // A block write puts its count first: 3 lands in register 0x20 and the data in 0x21 to
        // 0x23, the last of them 9.
        record(slave->reg(0x20) == 3 && slave->reg(0x23) == 9 ? PLX_OK : PLX_BAD_STATE);
        // Block read: the slave holds its count (3) at the command's register.
        slave->reg(0x30) = 3;
        size_t length = 8;
        std::memset(buffer, 0, sizeof buffer);
        record(smbus().block_read(&i2c, kSlave, 0x30, buffer, &length), buffer, 3, length);
        length = 2;
        // The filler shows whether a refused block leaves the caller's buffer alone: both bytes
        // have to be 0x55 still.
        std::memset(buffer, 0x55, sizeof buffer);
        record(smbus().block_read(&i2c, kSlave, 0x30, buffer, &length), buffer, 2, length);
        // With packet checking: a good code, then a corrupt one, whose data are still stored.
        i2c.pec = true;
        // Driver and model each have their own switch for the packet check, and both have to be on
        // for the codes to agree.
        master->setPacketCheck(true);
        record(smbus().read(&i2c, kSlave, 0x02, buffer, 2), buffer, 2);
        master->CorruptNextPacketCheck();
        std::memset(buffer, 0, sizeof buffer);
        record(smbus().read(&i2c, kSlave, 0x04, buffer, 2), buffer, 2);
        // The code counts towards the limit of 128 bytes, so 127 is now the longest read, and the
        // 128 that passed above without a code is refused.
        record(smbus().read(&i2c, kSlave, 0x00, buffer, 127));
        record(smbus().read(&i2c, kSlave, 0x00, buffer, 128));
        uint8_t out[40] = {1};
        size_t in_length = 4;
        record(smbus().block_process_call(&i2c, kSlave, 0x40, out, 0, buffer, &in_length));
        // The length is passed by pointer, so it is set again rather than relied on after the
        // refused call.
        in_length = 4;
        record(smbus().block_process_call(&i2c, kSlave, 0x40, out, 29, buffer, &in_length));
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        // Stops here on a wrong count, as the indexing below would otherwise run past the end.
        ASSERT_EQ(outcomes.size(), 16u);
        EXPECT_EQ(outcomes[0].status, PLX_OK);
        EXPECT_EQ(outcomes[0].bytes, (std::vector<uint8_t>{0xA2, 0xA3}));
        EXPECT_EQ(outcomes[1].status, PLX_NOT_FOUND);     // No slave answered.
        EXPECT_EQ(outcomes[2].status, PLX_OK);            // The longest read.
        EXPECT_EQ(outcomes[3].status, PLX_BAD_ARGUMENT);  // One byte more.
        EXPECT_EQ(outcomes[4].status, PLX_OK);
        EXPECT_EQ(outcomes[5].status, PLX_OK);
        EXPECT_EQ(outcomes[6].status, PLX_OK);
        EXPECT_EQ(outcomes[7].status, PLX_OK);
        EXPECT_EQ(outcomes[8].status, PLX_OK);
        EXPECT_EQ(outcomes[8].length, 3u);
        EXPECT_EQ(outcomes[8].bytes, (std::vector<uint8_t>{0xD1, 0xD2, 0xD3}));
        EXPECT_EQ(outcomes[9].status, PLX_TOO_SMALL);  // Three bytes for a buffer of two.
        EXPECT_EQ(outcomes[9].bytes, (std::vector<uint8_t>{0x55, 0x55}));
        EXPECT_EQ(outcomes[10].status, PLX_OK);
        EXPECT_EQ(outcomes[10].bytes, (std::vector<uint8_t>{0xA2, 0xA3}));
        EXPECT_EQ(outcomes[11].status, PLX_NOT_ACKNOWLEDGED);
        EXPECT_EQ(outcomes[11].bytes,
                  (std::vector<uint8_t>{0xA4, 0x11}));  // Register 5 as written.
        EXPECT_EQ(outcomes[12].status, PLX_OK);         // 127 and the code make 128.
        EXPECT_EQ(outcomes[13].status, PLX_BAD_ARGUMENT);
        EXPECT_EQ(outcomes[14].status, PLX_BAD_ARGUMENT);  // Nothing to write.
        EXPECT_EQ(outcomes[15].status, PLX_BAD_ARGUMENT);  // 29 + 4 bytes exceed 32.
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

constexpr uint64_t kNone = PLX_DOMAIN_NO_REGISTER;
// Each row gives a domain's id and the offsets of its configuration, control and second control
// registers; id 0 ends the table. Domain 12 has a control register only, which the calls for
// absent registers need.
constexpr PLX_domain_config kDomains[] = {
    {11, 0x10, 0x14, 0x18},
    {12, kNone, 0x24, kNone},
    {0, 0, 0, 0},
};
std::unique_ptr<sim::kit::DomainBlock> block;
plx_dev_domainctl domains;
std::vector<std::pair<PLX_status, uint32_t>> domain_results;

TEST(DomainState, StatesFieldsAndEvents) {
    const auto body = [] {
        kit_testing::Rig& rig = kit_testing::CurrentRig();
        block = std::make_unique<sim::kit::DomainBlock>("domains", rig.chip.clock());
        rig.bus->Map(kDomainBase, sim::kit::DomainBlock::kSize, *block);
        for (const PLX_domain_config& d : kDomains)
            if (d.id)
                block->AddDomain(d.configuration, d.control, d.second_control);
        domains.methods = &plx_dev_domainctl_methods.common;
        domains.domains = kDomains;
        PLX_dev_configure_mmio(&domains, kDomainBase, 0x1000);
        ASSERT_EQ(PLX_dev_control(&domains, PLX_DEV_INIT), PLX_OK);
        // Calls a method by its slot number in the driver's table. Results come back through
        // pointers, which travel as integers in `a`.
        auto call = [](uint32_t slot, uint32_t domain, uint64_t a = 0, uint64_t b = 0) {
            return PLX_domain_call(&domains, slot, domain, a, b);
        };
        uint32_t value = 0;
        // A braced list is evaluated left to right, so the second member is read after the call
        // has taken effect. The entries below rely on this too.
        domain_results.push_back({call(PLX_DOMAIN_SET_STATE, 11, 1), block->value(0x14)});
        domain_results.push_back({call(PLX_DOMAIN_GET_STATE, 11, uintptr_t(&value)), value});
        // Makes the domain at 0x24 report 7 whatever state is asked of it, which leads to the
        // PLX_BAD_STATE below.
        block->ReachInstead(0x24, 7);
        call(PLX_DOMAIN_SET_SECOND_STATE, 12, 2);
        call(5, 12, 2);
        PLX_scheduler_pause(20);
        // `value` still holds 1 from domain 11, so the 3 expected beside the error shows that the
        // call stores a result even when it fails.
        domain_results.push_back({call(PLX_DOMAIN_GET_STATE, 12, uintptr_t(&value)), value});
        // Id 0 marks the table's end and must not be found as a domain.
        domain_results.push_back({call(PLX_DOMAIN_GET_STATE, 0, uintptr_t(&value)), 0});
        domain_results.push_back({call(21, 12, 3), 0});   // No configuration register.
        domain_results.push_back({call(21, 11, 16), 0});  // A 4-bit field.
        // The field lies in bits 24-27 of the configuration register, so 9 reads back as 9 << 24.
        // The refused 16 before it has left nothing there.
        domain_results.push_back({call(21, 11, 9), block->value(0x10)});
        block->RaiseEvent(0x14, 1u << 9);
        uint8_t flag = 0;
        domain_results.push_back({call(14, 11, uintptr_t(&flag), 0), flag});
        // The last argument asks for the event to be cleared after it is read: this call still
        // gives 1, and the next one has to overwrite `flag` with 0.
        domain_results.push_back({call(14, 11, uintptr_t(&flag), 1), flag});
        domain_results.push_back({call(14, 11, uintptr_t(&flag), 0), flag});
    };
    const auto check = [](kit_testing::Rig& rig, const sim::RunResult&) {
        ASSERT_TRUE(rig.bodyDone) << rig.core->Report();
        using R = std::pair<PLX_status, uint32_t>;
        const std::vector<R> expected = {
            {PLX_OK, 0x44},  // Level 1 is 4 in bits 0-3, and it was reached.
            {PLX_OK, 1},        {PLX_BAD_STATE, 3},  // A reached state of 7 is none of the three.
            {PLX_NOT_FOUND, 0}, {PLX_NOT_APPLICABLE, 0}, {PLX_BAD_ARGUMENT, 0}, {PLX_OK, 9u << 24},
            {PLX_OK, 1},  // Read without clearing.
            {PLX_OK, 1},  // Read and cleared.
            {PLX_OK, 0},
        };
        // Compares the whole list, so a missing or additional result fails as well as a wrong one.
        EXPECT_EQ(domain_results, expected);
    };
    KIT_SYSTEM_SCENARIO(body, check);
}

}  // namespace
