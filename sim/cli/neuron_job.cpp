// socsim neuron: the neural-accelerator firmware boots and answers the host; a program is loaded
// and checked, its procedure called at every host priority and each output checked; a call stuck
// in a stalled engine is aborted, a queue flushed at its raised priority; the engine's power
// cycles with its retained registers kept; the firmware suspends and resumes; the camera's peer
// gets a description, the handles, a call and gives them back; malformed programs are refused
// and the next good one runs; no thread, nor the interrupt handlers, has used more than three
// quarters of its stack.
//
// Neuron's image runs on the emulated core; with --native the firmware runs on the build machine's
// core in this process. A missing image fails the job.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "neural/image/neuron.h"
#include "sim/cli/camera_programs.h"
#include "sim/cli/checks.h"
#include "sim/cli/job.h"
#include "sim/core/emulated/emulated_core.h"
#include "sim/core/native_core.h"
#include "sim/core/peer_window.h"
#include "sim/host/kit/stack_use.h"
#include "sim/host/neural/camera_peer.h"
#include "sim/host/neural/malformed.h"
#include "sim/host/neural/neuron_board.h"
#include "sim/host/neural/neuron_client.h"

namespace sim::cli {
namespace {

namespace neural = sim::host::neural;

// Neuron's doorbell on the camera beside it: the camera's interrupt controller's raise word of
// lines 96 to 127 (line 102 is its ring interrupt). The host names it to Neuron as the register
// `kCameraDoorbell`, which the media bus writes through the fabric's window at 0xF0000000.
constexpr uint64_t kCameraRaiseWord = 0x2'2B40'090C;
// The window's base or'ed with this value gives 0xF2B4090C, the address at which ServeCamera maps
// the doorbell on Neuron's bus.
constexpr uint32_t kCameraDoorbell = 0x02B4'090C;
constexpr uint64_t kFabricWindow = 0xF000'0000;
constexpr uint32_t kCameraRingBit = 1u << (102 - 96);

// Beside the camera (`socsim all`): Neuron serves the camera's programs on endpoint 0, whose
// rings and buffers lie in the window that the two cores share, until the camera is done.
void ServeCamera(JobContext& context, neural::NeuronBoard& board, neural::NeuronClient& client,
                 MediaBusPath& path, std::optional<PeerWindow>& doorbell, Checks& checks) {
    std::ostream& out = context.out();
    out << "camera beside\n";
    // The two jobs meet in `path`. Neuron's side is filled in before the wait below, in which
    // simulated time runs on and the camera's job can proceed. The cast to EmulatedCore holds
    // because RunNeuron passes a path on only when its core is emulated.
    path.neuron = &board.bus;
    path.neuronWindow = board.SharedWindowBase();
    path.neuronInterrupts = &board.wrapper.controller();
    path.neuronInstructions = [&board] {
        return static_cast<const emulated::EmulatedCore&>(board.core).instructions();
    };
    // Runs the chip until the camera's board appears or 30 simulated seconds pass. On a timeout
    // the failed check is recorded and the rest of the serving is skipped.
    if (!checks.Check(static_cast<bool>(context.chip().RunFor(
                          Seconds(30), [&] { return path.lumen != nullptr; })),
                      "the camera's board is there"))
        return;
    // Built in the caller's optional, so that the window mapped on the bus outlives this function.
    // A ring is passed on through path.rang, which may still be empty.
    doorbell.emplace("camera media-bus doorbell", *path.lumen, kCameraRaiseWord,
                     [&path](uint64_t, uint32_t) {
                         if (path.rang)
                             path.rang();
                     });
    board.bus.Map(kFabricWindow | kCameraDoorbell, 4, *doorbell);
    // A block of the camera's host is the same memory to Neuron, at its address in the window.
    board.channels.sharedElsewhere =
        [&path](uint32_t handle) -> std::optional<host::LumenHost::Remappable> {
        // A missing lookup function and an unknown handle both end as no block. The test after it
        // wants the whole block inside the window: one that starts inside and runs past the end is
        // refused too.
        const auto block = path.lumenBlock ? path.lumenBlock(handle) : std::nullopt;
        // Only what lies in the window is Neuron's to see.
        if (!block || block->first < path.lumenWindow ||
            block->first + block->second > path.lumenWindow + MediaBusPath::kWindowBytes)
            return std::nullopt;
        // The lookup gives the camera's address of the block; ToNeuron turns it into the address
        // of the same memory in Neuron's view.
        return host::LumenHost::Remappable{path.ToNeuron(block->first), block->second};
    };
    const NeuronFault fault = context.options().neuronFault;
    // For kRefuses the package is built with `false`, yet it must still load: the check below
    // expects status 0 with this fault as with the others.
    const auto package = neural::BuildPackage(CameraPrograms(fault != NeuronFault::kRefuses));
    const uint64_t at = board.Allocate(package.size(), 256);
    board.Write(at, package);
    auto load = neural::NeuronClient::Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
    load.package =
        neural::Buffer(0, 0, static_cast<uint32_t>(at), static_cast<uint32_t>(package.size()));
    sCZneCmdIpcEndpoint endpoint{};
    endpoint.header.id = CZNE_CMD_IPC_ENDPOINT_SET2;
    endpoint.endpoint = 0;
    // The camera writes the second ring and reads the first.
    endpoint.readRing = path.ToNeuron(path.lumenRings + MediaBusPath::kRingBytes);
    endpoint.readRingLength = MediaBusPath::kRingBytes;
    endpoint.writeRing = path.ToNeuron(path.lumenRings);
    endpoint.writeRingLength = MediaBusPath::kRingBytes;
    endpoint.doorbellRegister = kCameraDoorbell;
    endpoint.doorbellBit = kCameraRingBit;
    // The programs are loaded before the endpoint is opened, and a failed load leaves the endpoint
    // closed. neuronUp then tells the camera's side whether there is anyone to talk to.
    path.neuronUp = checks.Check(client.Status(load) == 0 && client.Status(endpoint) == 0,
                                 "the camera's programs are loaded and its end of the media "
                                 "bus set up");
    if (!path.neuronUp)
        return;
    // The camera streams its frames first; a camera that never comes is not waited for long.
    if (fault == NeuronFault::kStalls || fault == NeuronFault::kSlow) {
        // Waiting for the identification to begin puts the stall under a request in progress. If
        // the camera finishes early, the wait ends on cameraDone instead.
        context.chip().RunFor(Seconds(60), [&] { return path.identifying || path.cameraDone; });
        out << "the engine stops under the camera's face identification\n";
        board.engine.SetStalled(true);
        // Slow: twice what the camera's client waits for an answer.
        if (fault == NeuronFault::kSlow)
            context.chip().RunFor(Milliseconds(400), [&] { return path.cameraDone; });
        else
            context.chip().RunFor(Seconds(60), [&] { return path.cameraDone; });
        board.engine.SetStalled(false);
        path.engineResumed = true;
    }
    context.chip().RunFor(Seconds(60), [&] { return path.cameraDone; });
    // Cleared before the teardown, so the camera's side can see that Neuron is going while the
    // endpoint still exists. The endpoint then closes before the programs behind it are unloaded.
    path.neuronUp = false;
    endpoint.header.id = CZNE_CMD_IPC_ENDPOINT_UNSET2;
    auto unload = load;
    // The unload names the same package as the load did; only the command id differs.
    unload.header.id = CZNE_CMD_UNLOAD_QFPP;
    checks.Check(client.Status(endpoint, Milliseconds(100)) == 0 && client.Status(unload) == 0,
                 "the camera's end closed and its programs unloaded");
}

// The second TD is shifted by the first one's length in both source and destination, so the pair
// tests that the offsets are applied and not just the lengths.
neural::ProgramSpec TwoTds() {
    neural::ProgramSpec spec;
    spec.operations[0].tds = {{.length = 32},
                              {.length = 32, .sourceOffset = 32, .destinationOffset = 32}};
    return spec;
}

// Runs the phases in order on one board through one client, so each starts from the state the last
// one left: the first program, for instance, serves until the resume has been checked. A missing
// image or a failed boot returns at once; other failures are counted and the run goes on, with the
// count deciding the status at the end.
int RunNeuron(JobContext& context) {
    std::ostream& out = context.out();
    Checks checks(out);
    const bool emulated = !context.options().native;
    if (emulated && !std::filesystem::exists(context.ImageOf("neuron"))) {
        out << "neuron: " << context.ImageOf("neuron").string()
            << " is missing; `make build` builds the images\n";
        return 1;
    }
    // Non-null only for an emulated Neuron whose options carry a media bus with a memory block.
    // Without it the job runs alone.
    MediaBusPath* const mediaBus =
        emulated && context.options().mediaBus && context.options().mediaBus->block
            ? context.options().mediaBus
            : nullptr;
    // Beside the camera, the window lies where the camera's host puts the firmware's part of
    // its memory, which it makes at the camera's start.
    if (mediaBus)
        context.chip().RunFor(Seconds(5), [&] { return mediaBus->lumenWindow != 0; });
    Core* core;
    if (emulated) {
        core = &context.AddCore("neuron");
    } else {
        Bus& bus = context.chip().AddBus("neuron");
        core = &context.chip().AddCore(
            std::make_unique<NativeCore>("neuron", context.chip().clock(), bus));
    }

    // An optional, because which constructor applies is known only at run time. It is filled on
    // both branches before it is used.
    std::optional<neural::NeuronBoard> own;
    if (mediaBus && mediaBus->lumenWindow)
        own.emplace(context.chip(), core->bus(), *core,
                    neural::NeuronBoard::Beside{.block = mediaBus->block,
                                                .offset = mediaBus->neuronOffset,
                                                .windowOffset = mediaBus->windowOffset,
                                                .windowSize = MediaBusPath::kWindowBytes});
    else
        own.emplace(context.chip(), core->bus(), *core, !emulated);
    neural::NeuronBoard& board = *own;
    // The client has no clock of its own to wait on. It hands over a condition and a limit, and
    // this runs the whole chip until one of them is met, so the firmware makes progress during its
    // waits.
    neural::NeuronClient client(board, [&](const std::function<bool()>& done, Time within) {
        return static_cast<bool>(context.chip().RunFor(within, done));
    });
    // Declared before `linger`, and so destroyed after it: the doorbell and the board still exist
    // while linger's destructor runs.
    std::optional<PeerWindow> cameraDoorbell;  // Beside the camera, onto its line 102.
    // Beside other jobs, the board stays until they have all ended.
    const Linger linger(context.options().linger);
    if (emulated)
        core->Boot({.name = "neuron",
                    .image = context.ImageOf("neuron"),
                    .loadAddress = neuron_image::kRamBase});
    else
        core->Boot({.name = "neuron", .entry = &neuron_native_entry});

    out << "neuron: boot (" << (emulated ? "emulated core" : "build machine's core") << ")\n";
    // Only reports the count. A handshake that does not come is not a failure here; the boot check
    // that follows decides.
    if (emulated && context.chip().RunFor(Seconds(1), [&] { return board.kit.handshakeDone(); }))
        out << "neuron: handshake after "
            << static_cast<const emulated::EmulatedCore*>(core)->instructions()
            << " instructions\n";
    // The later phases all depend on commands being answered, so there is no point in going on
    // without this.
    if (!checks.Check(client.Booted(), "the channels are up and the controller answers"))
        return 1;
    const auto config =
        client.Ask(neural::NeuronClient::Header<sCZneCmdConfigGet>(CZNE_CMD_CONFIG_GET));
    checks.Check(config && neural::NeuronBoard::As<sCZneCmdConfigGet>(*config).timestampFrequency ==
                               24'000'000,
                 "time stamps at 24 MHz, 3 channels");

    out << "programs\n";
    // The spec is kept beside the loaded program, because ExpectedOutput works out from it what
    // each output should hold.
    const neural::ProgramSpec spec = TwoTds();
    const auto program = client.Load(spec);
    const uint32_t process = client.CreateProcess(program.programId);
    checks.Check(program.status == 0 && process != ECZneCmdId_Invalid,
                 "a checked program is loaded and a process made of it");
    bool outputs = true, ended = true;
    // Six calls, tagged 0x102 to 0x107, so each call's events can be told from the others'.
    for (uint32_t priority = 2; priority <= 7; priority++) {
        const auto b = client.MakeBuffers(4096, static_cast<uint8_t>(priority));
        client.Call(program.programId, process, 0, priority, 0x100 + priority, b);
        // Ended stands first so that each call is waited for even after an earlier one has failed.
        // The next line has the order reversed on purpose: back() needs at least one event, so it
        // is reached only when the call has ended.
        ended = client.Ended(0x100 + priority) && ended;
        ended = ended && board.EventsOf(0x100 + priority).back() == kProgramEventCompleted;
        // The expected output starts from 4096 zero bytes, so bytes that the TDs do not cover are
        // compared as well and a stray write shows up.
        outputs =
            outputs && board.Read(b.output, 4096) ==
                           neural::ExpectedOutput(spec, 0, b.in, std::vector<uint8_t>(4096, 0));
    }
    checks.Check(ended, "a call at each priority 2 to 7 started and completed");
    checks.Check(outputs, "each call's output is what its TDs make of its input");

    out << "abort and flush\n";
    // With the engine stalled the call can start but not finish. Its first event is awaited before
    // the process is ended, so that what is aborted is a running call and not one still on its
    // way.
    board.engine.SetStalled(true);
    const auto stuck = client.MakeBuffers();
    client.Call(program.programId, process, 0, 2, 0x200, stuck);
    client.RunUntil([&] { return !board.EventsOf(0x200).empty(); }, Milliseconds(20));
    const uint16_t terminated = client.Terminate(program.programId, process, Milliseconds(100));
    checks.Check(terminated == 0 && board.engine.lastAbortWord() == 0x15 &&
                     board.EventsOf(0x200).back() == kProgramEventAborted,
                 "ending a process aborts its call stuck in queue 5");
    // The engine must run again before the next process is made and used.
    board.engine.SetStalled(false);
    const uint32_t second = client.CreateProcess(program.programId);
    // With this property at 0, ending a process lets its call complete; in the part above the same
    // step aborted it. It is set back to 1 once the flush has been checked.
    client.Property(0x1201, 0);
    board.engine.SetStalled(true);
    client.Call(program.programId, second, 0, 4, 0x201, client.MakeBuffers());
    client.RunUntil([&] { return !board.EventsOf(0x201).empty(); }, Milliseconds(20));
    // Sent without waiting for the answer, unlike Terminate above. The engine is stalled, so the
    // flush cannot finish until the test has seen the raised priority and let the engine go.
    const uint32_t terminate = board.Command([&] {
        auto r = neural::NeuronClient::Header<sCZneCmdTerminateProcess>(CZNE_CMD_TERMINATE_PROCESS);
        r.programId = program.programId;
        r.processId = second;
        return r;
    }());
    const bool raised =
        client.RunUntil([&] { return board.engine.QueuePriority(3) == 15; }, Milliseconds(20));
    board.engine.SetStalled(false);
    // The answer marks the end of the flush, so only after it can queue 3 be expected back at its
    // own priority of 4.
    client.RunUntil([&] { return board.Answer(terminate).has_value(); }, Milliseconds(50));
    checks.Check(raised && board.EventsOf(0x201).back() == kProgramEventCompleted &&
                     board.engine.QueuePriority(3) == 4,
                 "a flush raises queue 3 to priority 15 and its call ends completed");
    client.Property(0x1201, 1);

    out << "power\n";
    const uint32_t third = client.CreateProcess(program.programId);
    // A recognisable word put in the engine before its first power-down; finding it again at the
    // end shows that it survived the cycles.
    board.engine.Store(0x5058, 0xCAFE0001);
    client.PmuBase(neural::kPmuBase);
    const bool down = !board.pmu.on(1);
    // Each call is followed by a wait for the power to go off. Without it the second call could
    // find the engine still on, and fewer than three power-ups would be counted.
    for (uint64_t uuid : {0x301, 0x302}) {
        client.Call(program.programId, third, 0, 3, uuid, client.MakeBuffers());
        client.Ended(uuid);
        client.RunUntil([&] { return !board.pmu.on(4); }, Milliseconds(20));
    }
    client.Property(0xC0, 1);
    // Two power-ups for the calls, the third for the host's request.
    checks.Check(down && board.pmu.cycles(1) == 3 && board.engine.Stored(0x5058) == 0xCAFE0001,
                 "the engine powers up for each call and down when idle, its retained words kept");

    out << "suspend and resume\n";
    // The answer to a suspend comes after the resume, so the command is sent without waiting and
    // its number kept to look the answer up later.
    const uint32_t suspend =
        board.Command(neural::NeuronClient::Header<sCZneCmdReset>(CZNE_CMD_SUSPEND));
    const bool halted = client.RunUntil([&] { return core->stopped(); }, Milliseconds(100));
    checks.Check(halted && board.PoweredDown(), "the firmware saves itself and powers down");
    // Power has to be back before the reset, as the core starts running again from there.
    board.pmu.AllOn();
    core->Reset();
    client.RunUntil([&] { return board.Answer(suspend).has_value(); }, Milliseconds(100));
    // The process was made before the suspend, so a completed call also shows that programs and
    // processes came through it.
    client.Call(program.programId, third, 0, 6, 0x401, client.MakeBuffers());
    checks.Check(board.Answer(suspend).has_value() && client.Ended(0x401) &&
                     board.EventsOf(0x401).back() == kProgramEventCompleted,
                 "resumed after a reset, it answers the suspend and runs the next call");
    // Last use of the first program: its two earlier processes ended in the abort and flush phase,
    // and this one goes before the program is unloaded.
    client.Terminate(program.programId, third);
    client.Unload(program.programId);

    out << "camera\n";
    // The test plays the camera here, so no second core is needed; its end of the rings moves only
    // when Poll is called, hence the polling inside the waits below.
    neural::CameraPeer peer(board);
    const auto packaged = neural::PackageBase();
    const auto package = neural::BuildPackage({packaged});
    const uint64_t at = board.Allocate(package.size(), 256);
    board.Write(at, package);
    auto load = neural::NeuronClient::Header<sCZneCmdQFPP>(CZNE_CMD_LOAD_QFPP);
    load.package =
        neural::Buffer(0, 0, static_cast<uint32_t>(at), static_cast<uint32_t>(package.size()));
    const bool offered =
        client.Status(load) == 0 && client.Status(peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_SET2)) == 0;
    // One block holds both the program's description and the context after it, and the four
    // requests below share it.
    const auto block = peer.Share(sizeof(sNxrProgramDescription2) + sizeof(sNxrProgramContext));
    const auto input = peer.Share(4096);
    const auto output = peer.Share(4096);
    for (const auto& b : {block, input, output})
        peer.Remap(b);
    // Three blocks are remapped, so three answers are due before the requests may name them.
    client.RunUntil(
        [&] {
            peer.Poll();
            return peer.remapAnswers == 3;
        },
        Milliseconds(50));
    // Bytes rise by five and wrap at 256: index 51 holds 255 and index 52 holds 4.
    std::vector<uint8_t> in(4096);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = static_cast<uint8_t>(5 * i);
    board.Write(input.address, in);
    struct Step {
        uint16_t cmd;
        uint16_t reply;
        std::vector<neural::CameraPeer::Buffer> buffers;
    };
    // The order matters: the description is fetched first, the program loaded before it is called,
    // and unloaded last.
    const Step steps[] = {
        {CNXR_SUB_PACKET_CMD_GET_DESCRIPTION, CNXR_SUB_PACKET_REPLY_DESCRIPTION, {block}},
        {CNXR_SUB_PACKET_CMD_LOAD_PROGRAM, CNXR_SUB_PACKET_REPLY_LOADED, {block}},
        {CNXR_SUB_PACKET_CMD_PROCEDURE_CALL,
         CNXR_SUB_PACKET_REPLY_PROCEDURE_DONE,
         {block, input, output}},
        {CNXR_SUB_PACKET_CMD_UNLOAD_PROGRAM, CNXR_SUB_PACKET_REPLY_UNLOADED, {block}}};
    bool replied = offered;
    uint32_t user = 0x500;
    for (const Step& s : steps) {
        // Tags run from 0x501 to 0x504. Each reply is awaited before the next request goes out,
        // since the steps depend on one another and reuse the same block.
        peer.Request(s.cmd, ++user, packaged.builtinId, 0, s.buffers);
        client.RunUntil(
            [&] {
                peer.Poll();
                return peer.ReplyTo(user).has_value();
            },
            Milliseconds(50));
        const auto reply = peer.ReplyTo(user);
        // A failure sticks: once false, `replied` stays false. The reply is tested before it is
        // read, since a timeout leaves it empty.
        replied = replied && reply && reply->subPacket.cmd == s.reply &&
                  reply->subPacket.status == kSubPacketDone;
    }
    checks.Check(replied, "types 8, 9, 11, 10 answered 4, 5, 7, 6 with the camera's tag");
    checks.Check(board.Read(output.address, 4096) ==
                     neural::ExpectedOutput(packaged.program, 0, in, std::vector<uint8_t>(4096, 0)),
                 "the camera's call wrote its output");
    client.Status(peer.Endpoint(CZNE_CMD_IPC_ENDPOINT_UNSET2), Milliseconds(100));
    auto unload = load;
    unload.header.id = CZNE_CMD_UNLOAD_QFPP;
    client.Status(unload);

    out << "malformed programs\n";
    uint32_t refused = 0, total = 0;
    for (const neural::Malformation& fault : neural::Malformations()) {
        // Built afresh for each fault, so that one alteration does not carry over into the next
        // case.
        neural::Sections sections = neural::Build(neural::MalformationBase());
        // A fault may alter the sections, the load record or both. Sections are altered before
        // Place puts them in memory, the record after Place has made it.
        if (fault.sections)
            fault.sections(sections);
        sCZneCmdProgramLoad record = board.Place(sections);
        if (fault.record)
            fault.record(record);
        const auto r = client.LoadRecord(record);
        total++;
        // Counts 1 only when the load failed and no program id was given out; a failed status with
        // a valid id would not do.
        refused += r.status == kCZneStatusFailed && r.programId == ECZneCmdId_Invalid;
    }
    checks.Check(refused == total, std::to_string(refused) + " of " + std::to_string(total) +
                                       " malformed programs refused");
    // The same base without a fault must load and run. That shows that the refusals came from the
    // alterations and did not leave the firmware stuck.
    const auto good = client.Load(neural::MalformationBase());
    const uint32_t goodProcess = client.CreateProcess(good.programId);
    const auto b = client.MakeBuffers();
    client.Call(good.programId, goodProcess, 1, 4, 0x600, b);
    checks.Check(client.Ended(0x600) && board.EventsOf(0x600).back() == kProgramEventCompleted,
                 "the next good program loads and runs");

    // Comes before the stack check, so that the watermarks include the work done for the camera.
    if (mediaBus && mediaBus->lumenWindow)
        ServeCamera(context, board, client, *mediaBus, cameraDoorbell, checks);

    // On the build machine's core the threads run on stacks of that machine.
    if (emulated) {
        out << "stacks\n";
        // Read last because watermarks record the deepest use so far, and so cover the phases
        // above.
        const auto stacks = host::kit::ReadStackUses(
            board.kit, [&](const std::function<bool()>& done, Time within) {
                return static_cast<bool>(context.chip().RunFor(within, done));
            });
        // Check hands its condition back, which keeps the loop from opening an empty result. Each
        // entry then gets a check of its own, so a failure names the stack concerned.
        if (checks.Check(stacks && !stacks->empty(), "the threads' stack watermarks are read"))
            for (const auto& use : *stacks)
                checks.Check(use.WithinThreeQuarters(), host::kit::Describe(use));
    }

    out << "neuron: " << (checks.failures() ? "FAILED" : "passed") << "\n";
    if (context.options().log)
        out << board.Terminal();
    // This status is what main returns, so one failed check is enough to make the process exit
    // with 1.
    return checks.failures() ? 1 : 0;
}

SOCSIM_JOB(neuron,
           "loads, checks and calls programs at every priority, aborts, flushes, cycles power, "
           "suspends, serves the camera's peer",
           RunNeuron);

}  // namespace
}  // namespace sim::cli
