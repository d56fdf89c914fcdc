// Neuron takes program loads and calls whose host ranges are hostile: outside the host's window,
// over its edges, in the firmware's own memory or the heap the host lent it, wrapping, or of a huge
// length. A load is refused, a call ends aborted, and a good program then loads and runs as if none
// had come.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "neural/abi/td.h"
#include "neural/image/neuron.h"
#include "sim/host/neural/camera_peer.h"
#include "sim/host/neural/malformed.h"
#include "tests/faults/hostile_addresses.h"
#include "tests/faults/stack_margin.h"
#include "tests/neural/neuron_fixture.h"

namespace neuron_tests {
namespace {

class NeuronHostAddresses : public Neuron {
protected:
    // The host lends the firmware part of its memory as a heap at the hand-shake.
    fault_tests::AddressWindows Windows() const {
        return {.hostBase = neuron_image::kHostMemoryBase,
                .hostSize = neuron_image::kHostMemorySize,
                .firmwareBase = neuron_image::kRamBase,
                .firmwareSize = neuron_image::kRamSize,
                .heapBase = board->channels.extraHeapBase(),
                .heapSize = board->channels.extraHeapSize()};
    }
    // A call is refused outright or ends aborted, with no output event.
    testing::AssertionResult Refused(uint16_t status, uint64_t uuid) {
        if (status == kCZneStatusFailed)
            return testing::AssertionSuccess();
        if (status != kCZneStatusDone)
            return testing::AssertionFailure() << "status " << status;
        if (!Ended(uuid))
            return testing::AssertionFailure() << "call " << uuid << " never ended";
        const std::vector<uint32_t> events = board->EventsOf(uuid);
        if (events != std::vector<uint32_t>{kProgramEventAborted})
            return testing::AssertionFailure() << "events " << testing::PrintToString(events);
        return testing::AssertionSuccess();
    }
};

TEST_P(NeuronHostAddresses, AreRefusedAndTheNextProgramRuns) {
    Start();
    ASSERT_TRUE(BootUp());
    builder::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 16, .sourceOffset = 0, .destinationOffset = 0},
                              {.length = 16, .sourceOffset = 16, .destinationOffset = 16}};
    const sLoaded program = Load(spec);
    ASSERT_EQ(program.status, kCZneStatusDone) << board->Terminal();
    const uint32_t process = CreateProcess(program.programId);
    ASSERT_EQ(process, 0u);
    const sBuffers good = Buffers();
    const sCZneCmdProgramLoad placed = board->Place(builder::Build(spec));

    uint64_t uuid = 0xA000;
    for (const auto& r : fault_tests::HostileRanges(Windows(), 4096)) {
        if (!r.fits32)
            continue;
        SCOPED_TRACE(r.shape);
        const auto address = static_cast<uint32_t>(r.address);
        const auto length = static_cast<uint32_t>(r.length);
        // Each section of the load record in turn names the range; address 0 marks one of the
        // optional sections absent.
        struct Section {
            sCZneBufferDescriptor sCZneCmdProgramLoad::* field;
            bool required;
        };
        using L = sCZneCmdProgramLoad;
        const Section sections[] = {{&L::genericSection, true},   {&L::kernelSection, false},
                                    {&L::tdSection, true},        {&L::operationSection, true},
                                    {&L::procedureSection, true}, {&L::kernelPropSection, false},
                                    {&L::tdPropSection, true},    {&L::opDbgSection, false},
                                    {&L::procPropSection, false}};
        for (const Section& section : sections) {
            if (address == 0 && !section.required)
                continue;
            sCZneCmdProgramLoad record = placed;
            (record.*section.field).flags = kBufferValid;
            (record.*section.field).buffer = address;
            (record.*section.field).size = length;
            const sLoaded refused = LoadRecord(record);
            EXPECT_EQ(refused.status, kCZneStatusFailed);
            EXPECT_EQ(refused.programId, ECZneCmdId_Invalid);
        }
        // A call's input, its output, then its statistics buffer.
        EXPECT_TRUE(Refused(
            Call(program.programId, process, 0, 3, uuid, {address, good.output, good.in}, length),
            uuid));
        uuid++;
        EXPECT_TRUE(Refused(
            Call(program.programId, process, 0, 3, uuid, {good.input, address, good.in}, length),
            uuid));
        uuid++;
        // A statistics buffer at address 0 is none.
        if (address == 0)
            continue;
        EXPECT_TRUE(Refused(Call(program.programId, process, 0, 3, uuid, good, 4096,
                                 {.flags = kBufferValid, .buffer = address, .size = length}),
                            uuid));
        uuid++;
    }
    // The firmware answers on: the process runs a good call, and a new program loads.
    ASSERT_EQ(Call(program.programId, process, 0, 3, 0xAFFF, good), kCZneStatusDone);
    ASSERT_TRUE(Ended(0xAFFF));
    EXPECT_EQ(board->EventsOf(0xAFFF),
              (std::vector<uint32_t>{kProgramEventStarted, kProgramEventCompleted}));
    EXPECT_EQ(board->Read(good.output, 4096),
              builder::ExpectedOutput(spec, 0, good.in, std::vector<uint8_t>(4096, 0)));
    EXPECT_EQ(Load(spec).status, kCZneStatusDone);
    fault_tests::ExpectKitStacksWithin(kind(), board->kit,
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

// The TD properties stay in the host's memory after the load. A host that rewrites the first TD's
// length to less than a TD header or more than its slot has its call refused, and the call runs
// once the length is put back.
TEST_P(NeuronHostAddresses, ATDLengthRewrittenAfterTheLoadIsRefused) {
    Start();
    ASSERT_TRUE(BootUp());
    builder::ProgramSpec spec;
    const sCZneCmdProgramLoad placed = board->Place(builder::Build(spec));
    const sLoaded program = LoadRecord(placed);
    ASSERT_EQ(program.status, kCZneStatusDone) << board->Terminal();
    const uint32_t process = CreateProcess(program.programId);
    ASSERT_EQ(process, 0u);
    const sBuffers good = Buffers();
    const uint64_t length =
        placed.tdPropSection.buffer + kTdPropAt + offsetof(sCZneCmdProgramTDProperty, len);
    const uint32_t kept = board->shared.Read<uint32_t>(length);
    uint64_t uuid = 0xB000;
    for (const uint32_t rewritten : {0u, kTdHeaderBytes - 1, 0x10000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(rewritten);
        board->shared.Write<uint32_t>(length, rewritten);
        EXPECT_TRUE(Refused(Call(program.programId, process, 0, 3, uuid, good), uuid));
        uuid++;
    }
    board->shared.Write<uint32_t>(length, kept);
    ASSERT_EQ(Call(program.programId, process, 0, 3, uuid, good), kCZneStatusDone);
    ASSERT_TRUE(Ended(uuid));
    EXPECT_EQ(board->EventsOf(uuid),
              (std::vector<uint32_t>{kProgramEventStarted, kProgramEventCompleted}));
    fault_tests::ExpectKitStacksWithin(kind(), board->kit,
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

// The package of built-in programs and the camera's media-bus rings are read and written where
// the host names them, and the PMU base is where the firmware writes its power requests: each is
// refused outside its memory, a doorbell outside the peer's doorbell registers is refused, and
// good ones are taken afterwards.
TEST_P(NeuronHostAddresses, PackagesRingsAndThePMUBaseAreRefusedOutsideTheirMemory) {
    Start();
    ASSERT_TRUE(BootUp());
    const auto status = [](const std::optional<std::vector<uint8_t>>& answer) {
        return answer ? builder::NeuronBoard::Status(*answer) : uint16_t{0xFFFF};
    };
    builder::CameraPeer peer(*board);
    const std::vector<uint8_t> package = builder::BuildPackage({builder::PackageBase()});
    for (const auto& r : fault_tests::HostileRanges(Windows(), package.size())) {
        if (!r.fits32)
            continue;
        SCOPED_TRACE(r.shape);
        auto load = Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
        load.package = builder::Buffer(0, 0, static_cast<uint32_t>(r.address),
                                       static_cast<uint32_t>(r.length));
        EXPECT_EQ(status(Ask(load)), kCZneStatusFailed);
    }
    const uint64_t packageAddress = board->Allocate(package.size(), 256);
    board->Write(packageAddress, package);
    auto load = Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
    load.package = builder::Buffer(0, 0, static_cast<uint32_t>(packageAddress),
                                   static_cast<uint32_t>(package.size()));
    ASSERT_EQ(status(Ask(load)), kCZneStatusDone) << board->Terminal();

    for (const auto& r : fault_tests::HostileRanges(Windows(), 0x1000)) {
        SCOPED_TRACE(r.shape);
        for (const bool read : {true, false}) {
            sCZneCmdIpcEndpoint e = peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2);
            (read ? e.readRing : e.writeRing) = r.address;
            (read ? e.readRingLength : e.writeRingLength) = static_cast<uint32_t>(r.length);
            EXPECT_EQ(status(Ask(e)), kCZneStatusFailed) << (read ? "read ring" : "write ring");
        }
    }
    // The media bus rings the doorbell the host names through the fabric's window: only the
    // camera's raise words are the peer's doorbells, and a doorbell elsewhere (which the first
    // message would have written) is refused.
    for (const uint64_t doorbell : {uint64_t{0x0900'0000}, uint64_t{0x02B4'08FC},
                                    uint64_t{0x02B4'0910}, uint64_t{0x1'0000'0000}}) {
        sCZneCmdIpcEndpoint e = peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2);
        e.doorbellRegister = doorbell;
        e.doorbellBit = 1;
        EXPECT_EQ(status(Ask(e)), kCZneStatusFailed) << std::hex << doorbell;
    }
    EXPECT_EQ(status(Ask(peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2))), kCZneStatusDone)
        << board->Terminal();

    // The PMU's five domain registers, a word each 8 bytes apart, must lie in the coprocessor's
    // register block.
    const uint64_t pmuBases[] = {
        neuron_image::kHostMemoryBase,
        neuron_image::kRamBase + 0x10000,
        neuron_image::kDeviceBase - 8,
        neuron_image::kDeviceEnd - 8,
        neuron_image::kDeviceEnd,
        neuron_image::kFabricBase,
        uint64_t{1} << 40,
    };
    for (const uint64_t base : pmuBases)
        EXPECT_EQ(Client().PmuBase(base), kCZneStatusFailed) << std::hex << base;
    board->pmu.AllOn();
    ASSERT_EQ(Client().PmuBase(builder::kPmuBase), kCZneStatusDone);
    // Taking the base, the firmware powers the engine down through it.
    EXPECT_FALSE(board->pmu.on(1));
    fault_tests::ExpectKitStacksWithin(kind(), board->kit,
                                       [this](const std::function<bool()>& done, sim::Time within) {
                                           return static_cast<bool>(RunUntil(done, within));
                                       });
}

SCENARIO_ON_BOTH_CORES(NeuronHostAddresses);

}  // namespace
}  // namespace neuron_tests
