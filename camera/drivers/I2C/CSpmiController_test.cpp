#include "camera/drivers/I2C/CSpmiController.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "kfx/testing/LoggedLines.h"
#include "sim/core/device.h"
#include "sim/devices/camera/spmi_controller.h"
#include "tests/lumen/board/BoardBench.h"

namespace {

constexpr uint64_t kConfig = 0x2'3010'0000;
constexpr uint64_t kBase = 0x2'3010'4000;
constexpr unsigned kLine = 29;
constexpr uint16_t kChip = 9;

class RegisterSlave final : public sim::camera::SpmiSlave {
public:
    bool Responds() const override { return present; }
    uint8_t ReadRegister(uint16_t address) override { return registers[address]; }
    void WriteRegister(uint16_t address, uint8_t value) override { registers[address] = value; }

    std::array<uint8_t, 0x10000> registers{};
    bool present = true;
};

class SpmiTest : public board::testing::BoardBench {
protected:
    void SetUp() override {
        BoardBench::SetUp();
        bus.Map(kConfig, 0x1000, config);
        bus.Map(kBase, sim::camera::SpmiController::kSize, model);
        model.interrupt().Watch([this](bool high) { lines[kLine].Set(high); });
        model.Attach(kChip, chip);
        chip.registers[0] = 0xC9;  // The chip's revision.
        spmi = new CSpmiControllerFennel("Spmi0", root(), kConfig, kBase, kLine);
        Sleep(5);
        model.requests().clear();
    }
    void TearDown() override {
        delete spmi;
        BoardBench::TearDown();
    }
    std::vector<uint32_t> Headers() const {
        std::vector<uint32_t> headers;
        for (const auto& request : const_cast<SpmiTest*>(this)->model.requests()) {
            headers.push_back(request.header);
        }
        return headers;
    }

    sim::RegisterFile config{"spmi-config"};
    sim::camera::SpmiController model{"spmi0", clock};
    RegisterSlave chip;
    CSpmiControllerFennel* spmi = nullptr;
};

TEST_F(SpmiTest, ReadOfALongAddressIsOneRequestWithItsData) {
    EXPECT_EQ(config.Get(0x24), 1u);  // Line 29: configuration index 0.
    const uint8_t address[] = {0x00, 0x00};
    uint8_t value = 0;
    ASSERT_EQ(spmi->Read(kChip, address, 2, &value, 1, 10), 0);
    EXPECT_EQ(Headers(), (std::vector<uint32_t>{0x0000C938}));
    EXPECT_EQ(value, 0xC9);
    EXPECT_EQ(spmi->InFlight(), 0u);
}

TEST_F(SpmiTest, LongTransfersAreSplitAndOnlyTheLastNotifies) {
    for (unsigned i = 0; i < 20; i++) {
        chip.registers[0x1200 + i] = static_cast<uint8_t>(i + 1);
    }
    const uint8_t address[] = {0x12, 0x00};
    std::array<uint8_t, 20> data{};
    ASSERT_EQ(spmi->Read(kChip, address, 2, data.data(), data.size(), 10), 0);
    EXPECT_EQ(Headers(),
              (std::vector<uint32_t>{0x1200493F, 0x1208493F, 0x1210C93B}));  // 8, 8, 4 bytes.
    EXPECT_EQ(data[0], 1);
    EXPECT_EQ(data[19], 20);

    model.requests().clear();
    const std::array<uint8_t, 10> bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(spmi->Write(kChip, address, 2, bytes.data(), bytes.size(), 10), 0);
    ASSERT_EQ(model.requests().size(), 2u);
    EXPECT_EQ(model.requests()[1].data, (std::vector<uint8_t>{9, 10}));
    EXPECT_EQ(chip.registers[0x1209], 10);
}

// The controller's task takes every response that is waiting and stops, without a word, when the
// queue is empty; only a dequeue that waited for a response and found none reports it.
TEST_F(SpmiTest, AnEmptyQueueIsAnErrorOnlyWhereAResponseWasAwaited) {
    kfx::testing::LoggedLines logged;
    const uint8_t address[] = {0x12, 0x00};
    std::array<uint8_t, 20> data{};
    ASSERT_EQ(spmi->Read(kChip, address, 2, data.data(), data.size(), 10), 0);
    ASSERT_EQ(spmi->Write(kChip, address, 2, data.data(), 10, 10), 0);
    // A write that no one waits for: its response is the last the task takes.
    const uint8_t reg = 0x1F;
    const uint8_t value = 0x2A;
    ASSERT_EQ(spmi->WriteInternal(true, 0, 10, kChip, &reg, 1, &value, 1, true), 0);
    Sleep(2);
    EXPECT_EQ(chip.registers[0x1F], value);
    EXPECT_EQ(spmi->InFlight(), 0u);
    EXPECT_EQ(logged.Text(), "");

    EXPECT_EQ(spmi->PollWait(3), 1);
    EXPECT_NE(logged.Text().find("ERR: Spmi0:ResponseDequeue Response queue empty"),
              std::string::npos)
        << logged.Text();
}

TEST_F(SpmiTest, ShortAddressesChooseTheRegisterCommands) {
    struct Case {
        uint8_t address;
        uint8_t value;
        uint32_t header;
    };
    const Case cases[] = {
        {0x00, 0x05, 0x0500C980},  // Register 0 Write, data in bits 24-30.
        {0x00, 0x85, 0x8500C940},  // Register Write: the data does not fit in 7 bits.
        {0x1F, 0x22, 0x221FC95F},
        {0x40, 0x33, 0x0040C900},  // Extended Register Write of one byte.
    };
    for (const Case& c : cases) {
        model.requests().clear();
        ASSERT_EQ(spmi->Write(kChip, &c.address, 1, &c.value, 1, 10), 0);
        EXPECT_EQ(Headers(), (std::vector<uint32_t>{c.header}));
        EXPECT_EQ(chip.registers[c.address], c.value);
    }
    uint8_t value = 0;
    const uint8_t reg = 0x1F;
    ASSERT_EQ(spmi->Read(kChip, &reg, 1, &value, 1, 10), 0);
    EXPECT_EQ(value, 0x22);
}

TEST_F(SpmiTest, RefusedRequestsQueueNothingAndAnAbsentChipTimesOut) {
    const uint8_t address[] = {0x00, 0x00};
    uint8_t value = 0;
    EXPECT_EQ(spmi->ReadInternal(true, 0, 10, kChip, address, 2, &value, 1, true), 1);
    std::vector<uint8_t> big(8 * 65);
    EXPECT_EQ(spmi->Read(kChip, address, 2, big.data(), big.size(), 10), 1);
    EXPECT_EQ(spmi->Read(16, address, 2, &value, 1, 10), 1);
    const uint8_t three[] = {0, 0, 0};
    EXPECT_EQ(spmi->Read(kChip, three, 3, &value, 1, 10), 1);
    EXPECT_TRUE(model.requests().empty());

    chip.present = false;
    const uint64_t start = Now();
    EXPECT_EQ(spmi->Read(kChip, address, 2, &value, 1, 10), 2);
    EXPECT_LE(Now() - start, 12u);
    EXPECT_EQ(spmi->InFlight(), 0u);
    Sleep(2);
    EXPECT_EQ(spmi->FaultCount(), 1u);
    chip.present = true;
    ASSERT_EQ(spmi->Read(kChip, address, 2, &value, 1, 10), 0);
    EXPECT_EQ(value, 0xC9);
}

TEST_F(SpmiTest, DeviceMessagesSignalTheirSemaphores) {
    CSemaphore first;
    CSemaphore second;
    ASSERT_EQ(spmi->ExternalInterruptSemaRegister(9, 11, first.Id()), 0);
    ASSERT_EQ(spmi->ExternalInterruptSemaRegister(9, 200, second.Id()), 0);
    EXPECT_EQ(spmi->ExternalInterruptSemaRegister(9, 200, second.Id()), 0);  // Kept once.
    model.RaiseExternal(11);
    EXPECT_EQ(first.Wait(5), 0);
    model.RaiseExternal(200);  // Entry 200 is vector 232.
    EXPECT_EQ(second.Wait(5), 0);
    EXPECT_EQ(second.Wait(2), -1);
    EXPECT_EQ(spmi->ExternalInterruptSemaUnregister(200, second.Id()), 0);
    EXPECT_EQ(spmi->ExternalInterruptSemaUnregister(200, second.Id()), 1);
    model.RaiseExternal(200);
    EXPECT_EQ(second.Wait(3), -1);
    spmi->ExternalInterruptSemaUnregister(11, first.Id());
}

// Each master of the block has its own queue block, enable bit, routing and configuration bit; a
// master number the block does not have leaves the controller unusable without touching any queue.
TEST_F(SpmiTest, EachMasterUsesItsOwnQueueBlock) {
    constexpr uint64_t kSecondBase = 0x2'3010'8000;
    sim::RegisterFile secondConfig{"spmi-config-2"};
    sim::camera::SpmiController second{"spmi-master2", clock, 2};
    bus.Map(kConfig + 0x1000, 0x1000, secondConfig);
    bus.Map(kSecondBase, sim::camera::SpmiController::kSize, second);
    second.interrupt().Watch([this](bool high) { lines[30].Set(high); });
    second.Attach(kChip, chip);
    auto* ebony =
        new CSpmiControllerEbony("Spmi2", root(), 2, kConfig + 0x1000, kSecondBase, 30, 20);
    ASSERT_EQ(ebony->ConfigAndBaseAddressSet(kConfig + 0x1000, kSecondBase), 0);
    EXPECT_TRUE(ebony->SpmiHwOK());
    EXPECT_EQ(secondConfig.Get(0x34), 1u << 2);
    EXPECT_EQ(second.settings().Get(0x28), 0x202u);
    EXPECT_EQ(second.settings().Get(0x00), 1u << 8);
    EXPECT_EQ(second.settings().Get(0x10), 1u) << "master 2's reset word";
    const uint8_t address[] = {0x00, 0x00};
    uint8_t value = 0;
    ASSERT_EQ(ebony->Read(kChip, address, 2, &value, 1, 10), 0);
    EXPECT_EQ(value, 0xC9);
    delete ebony;

    sim::RegisterFile fifthConfig{"spmi-config-5"};
    sim::camera::SpmiController fifth{"spmi-master5", clock, 0};
    bus.Map(kConfig + 0x2000, 0x1000, fifthConfig);
    bus.Map(kSecondBase + 0x4000, sim::camera::SpmiController::kSize, fifth);
    auto* invalid = new CSpmiControllerEbony("Spmi5", root(), 5, kConfig + 0x2000,
                                             kSecondBase + 0x4000, 31, 20);
    EXPECT_EQ(invalid->ConfigAndBaseAddressSet(kConfig + 0x2000, kSecondBase + 0x4000), 1);
    EXPECT_FALSE(invalid->SpmiHwOK());
    EXPECT_EQ(fifth.settings().Get(0x28), 0x400u);
    EXPECT_EQ(fifth.settings().Get(0x00), 0u);
    delete invalid;
}

TEST_F(SpmiTest, TheDebugLevelReachesTheMessages) {
    const int before = spmi->DbgLevelGet();
    EXPECT_EQ(spmi->DbgLevelSet(12), before);
    EXPECT_EQ(spmiMessageDebugLevel, 12);
    EXPECT_EQ(spmi->DbgLevelSet(before), 12);
    EXPECT_EQ(spmiMessageDebugLevel, before);
}

TEST_F(SpmiTest, TheInterruptLineChoosesTheConfigurationWord) {
    sim::RegisterFile lineConfig{"spmi-config-30"};
    sim::camera::SpmiController block{"spmi30", clock};
    bus.Map(kConfig + 0x1000, 0x1000, lineConfig);
    bus.Map(kBase + 0x8000, sim::camera::SpmiController::kSize, block);
    auto* fennel =
        new CSpmiControllerFennel("Spmi30", root(), kConfig + 0x1000, kBase + 0x8000, 30);
    EXPECT_EQ(lineConfig.Get(0x28), 1u << 4);
    EXPECT_EQ(lineConfig.registers().size(), 1u);
    delete fennel;
}

// A fault word whose command the bus does not have is dropped with its extension word; the faults
// behind it are still read and counted.
TEST_F(SpmiTest, AnUndecodableFaultIsDroppedWhole) {
    spmi->IRQEnableVector(CSpmiController::kFirstFaultVector, false);  // The test reads the queue.
    model.ReportFault({0x0000'0917, 0x0000'0005, 1u << 30 | 1u << 24 | 0x0000'0938});
    CSpmiFault fault;
    EXPECT_EQ(spmi->FaultDequeue(&fault), 1) << "command 0x17 is no command of the bus";
    ASSERT_EQ(spmi->FaultDequeue(&fault), 0);
    EXPECT_EQ(fault.type, 1u);
    EXPECT_EQ(fault.command, 0x38u);
    EXPECT_EQ(fault.id, 9u);
    EXPECT_EQ(fault.error, 1u);
    EXPECT_EQ(spmi->FaultDequeue(&fault), 1) << "empty";
}
}  // namespace

namespace {

// Requests and responses refuse what their command cannot carry, and a read's data is given out
// only once it has arrived.
TEST(SpmiMessages, RefuseWhatTheCommandCannotCarry) {
    const uint8_t bytes[17] = {1, 2, 3};
    struct Case {
        const char* what;
        eSpmiCommand command;
        uint8_t id;
        size_t size;  // 0: initialise only
        bool write;
        int initialised, sized;
    };
    const Case cases[] = {
        {"slave id 16", SPMI_EXT_READ, 16, 0, false, 1, 1},
        {"master id 16", SPMI_MASTER_READ, 16, 0, false, 1, 1},
        {"no such command", static_cast<eSpmiCommand>(0x50), 1, 0, false, 1, 1},
        {"extended write of 17 bytes", SPMI_EXT_WRITE, 1, 17, true, 0, 1},
        {"long read of 9 bytes", SPMI_EXT_READ_LONG, 1, 9, false, 0, 1},
        {"reset carries no data", SPMI_RESET, 1, 1, true, 0, 1},
        {"register read of one byte", SPMI_REG_READ, 1, 1, false, 0, 0},
        {"long write of 8 bytes", SPMI_EXT_WRITE_LONG, 1, 8, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSpmiRequest request;
        ASSERT_EQ(request.Initialize(c.command, c.id, false, false, 0), c.initialised);
        uint8_t into[16] = {};
        const int sized = c.initialised != 0 ? 1
                          : c.write          ? request.InitializeWriteInternal(0x10, bytes, c.size)
                                             : request.InitializeReadInternal(0x10, into, c.size);
        EXPECT_EQ(sized, c.sized);
    }

    CSpmiRequest write;
    ASSERT_EQ(write.Initialize(SPMI_EXT_WRITE, 1, false, false, 0), 0);
    ASSERT_EQ(write.InitializeWriteInternal(0x10, bytes, 3), 0);
    size_t n = 0;
    ASSERT_NE(write.DataGet(&n), nullptr);
    EXPECT_EQ(n, 3u);
    CSpmiRequest read;
    ASSERT_EQ(read.Initialize(SPMI_EXT_READ, 1, false, false, 0), 0);
    EXPECT_EQ(read.DataGet(&n), nullptr) << "a read carries no data out";
    EXPECT_EQ(CSpmiRequest{}.DataGet(&n), nullptr) << "not initialised";

    CSpmiResponse response;
    EXPECT_EQ(response.Initialize(0x0100 | 0x23), 0) << "an extended read of four bytes";
    uint8_t out[4] = {};
    EXPECT_EQ(response.DataGet(out, 4), 1) << "nothing has arrived";
    EXPECT_EQ(response.DataSet(bytes, 3), 1) << "the size the header gave is binding";
    ASSERT_EQ(response.DataSet(bytes, 4), 0);
    ASSERT_EQ(response.DataGet(out, 4), 0);
    EXPECT_EQ(out[1], 2);
    CSpmiResponse written;
    ASSERT_EQ(written.Initialize(0x0100 | 0x03), 0) << "an extended write's answer";
    EXPECT_EQ(written.DataSet(bytes, 0), 1) << "no data follows a write's answer";
    EXPECT_EQ(CSpmiResponse{}.DataSet(bytes, 1), 1) << "not initialised";
}

}  // namespace
