// The host's side of a running Raster, as bytes from the fuzzer: its device-control entries, its
// submissions, what it writes into the queue records, ring-position blocks and command entries it
// placed in its memory, into its control and status regions, and its messages on gfx_ints,
// addresses included. Raster is booted once on the build machine's core, with its kit, and each
// input meets it in a process of its own.
//
// An input is a list of steps, each a byte that picks it and the bytes it takes. Whatever they
// hold, the firmware must not touch memory that is not the host's, and must not stop or leave a
// crash record, with one exception: once the host has written over a queue's commands or the
// positions the firmware reads them at, that queue's stamps may no longer advance by one step per
// command, and the firmware stops on purpose at the first that retires out of step, its message
// in the crash log for the host's driver (stamp_stop.h says when such a stop is the host's). Once
// the input is over every device-control and submission entry must be consumed, the commands that
// the host built whole on queues it left alone must retire, nothing of theirs may stay in flight,
// and a new command on a new queue must retire.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gpu/abi/commands.h"
#include "gpu/abi/init_data.h"
#include "gpu/abi/messages.h"
#include "gpu/abi/regions.h"
#include "gpu/abi/rings.h"
#include "gpu/image/raster_image.h"
#include "sim/core/chip.h"
#include "sim/core/failure.h"
#include "sim/core/native_core.h"
#include "sim/fuzz/booted_process.h"
#include "sim/fuzz/chip_run.h"
#include "sim/host/gpu/raster_board.h"
#include "tests/raster_fuzz/stamp_stop.h"

namespace {

using namespace raster::abi;
using Queue = sim::gpu::GpuHost::Queue;

// The host's queues made before the input: compute at priorities 0 and 2, tiling and 3D at 1.
constexpr size_t kQueues = 4;

struct Rig {
    sim::Chip chip;
    sim::Bus& bus = chip.AddBus("raster");
    sim::Core& core = chip.AddCore(std::make_unique<sim::NativeCore>("raster", chip.clock(), bus));
    sim::gpu::RasterBoard board{chip, bus, core, true};
    std::array<Queue*, kQueues> queues{};
    // Where the host placed its rings to the firmware (the twelve submission rings, then the
    // device-control ring): their headers and entries, as bus addresses.
    struct Ring {
        uint64_t header, entries;
    };
    std::array<Ring, 13> rings{};
    // The input wrote over the queue's record, ring-position block or commands, or submitted or
    // named positions on its ring: the stamps the firmware reads of it may be out of step.
    std::array<bool, kQueues> rewritten{};

    Rig() {
        core.Boot({.name = "raster",
                   .entry = &raster_native_entry,
                   .loadAddress = raster_image::kRamBase});
        if (!Until([this] { return board.Ready(); }, sim::Milliseconds(100)))
            Fail("raster did not take its init data");
        auto& host = board.host;
        queues = {&host.AddQueue(kTypeCompute, 0), &host.AddQueue(kTypeTa, 1),
                  &host.AddQueue(kType3d, 1), &host.AddQueue(kTypeCompute, 2)};
        for (uint32_t r = 0; r < rings.size(); r++) {
            const uint64_t table =
                host.control() +
                (r == 12 ? control::kDeviceControlRing : control::SubmissionRing(r / 3, r % 3));
            rings[r] = {host.Bus(host.Get<uint64_t>(table)),
                        host.Bus(host.Get<uint64_t>(table + 8))};
        }
    }

    // The firmware stopped on a channel whose stamps were out of step, as it must: the input is
    // over.
    struct StoppedOnStamps {};

    // The submission ring of a queue, of the twelve.
    static uint32_t RingOf(const Queue& q) { return q.priority * 3 + q.type; }

    bool Until(const std::function<bool()>& done, sim::Time within) {
        if (std::find(rewritten.begin(), rewritten.end(), true) == rewritten.end())
            return sim::fuzz::RunUntil(chip, done, within);
        sim::RunResult result;
        try {
            result = chip.RunFor(within, done);
        } catch (const sim::Failure& failure) {
            Fail(failure.what());
        }
        if (result.kind != sim::RunResult::kStopped)
            return result.kind == sim::RunResult::kDone;
        // Only the stop with the retirement's own message, written for the host before the
        // halt, on a queue the host put out of step, ends the input.
        board.kit.Poll();
        const auto& crash = board.kit.crashLog();
        if (!core.stopped() || !crash ||
            !raster_fuzz::HostPutStampsOutOfStep(board.host, queues, rewritten, crash->message))
            Fail(result.message + (crash ? "\n" + crash->message : std::string{}));
        throw StoppedOnStamps{};
    }

    [[noreturn]] void Fail(const std::string& message) {
        sim::fuzz::Abort(chip, message + "\n" + board.LogText());
    }
};

// Takes the input's bytes in order; past its end every byte reads 0.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    uint8_t Byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    template <typename T>
    T Get() {
        T v{};
        const size_t n = std::min(sizeof(T), bytes_.size() - std::min(at_, bytes_.size()));
        std::memcpy(&v, bytes_.data() + std::min(at_, bytes_.size()), n);
        at_ += sizeof(T);
        return v;
    }
    void Take(void* to, size_t size) {
        auto* out = static_cast<uint8_t*>(to);
        for (size_t i = 0; i < size; i++)
            out[i] = Byte();
    }

private:
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
};

enum Step : uint8_t {
    kControl,        // A device-control entry of 48 bytes (its type taken modulo 32).
    kWork,           // Whole work on one of the host's queues, submitted or held back.
    kQueuePoke,      // A word of a queue's record, ring-position block or command entries.
    kRawSubmission,  // A submission entry of 48 bytes on one of the twelve rings.
    kRegionPoke,     // A word of the control or the status region.
    kInts,           // A message on gfx_ints.
    kWait,           // Time passes.
    kGrowPolicy,     // How the host answers requests for tiling memory.
    kRingIndex,      // A producer index of one of the host's rings, as the host writes it.
    kSteps,
};

struct Run {
    Rig& rig;
    sim::gpu::GpuHost& host = rig.board.host;
    // A queue the input wrote into, or submitted past the host's own producer, whose commands
    // need not retire.
    std::array<bool, kQueues> touched{};
    bool anyTouched = false;
    // Work written but not yet submitted.
    std::array<bool, kQueues> held{};
    // The input rewrote the host's regions, its ring table included.
    bool regionsRewritten = false;

    void Touch(size_t q) {
        touched[q] = true;
        anyTouched = true;
    }

    void Wait(sim::Time t) {
        rig.Until([] { return false; }, t);
    }

    void Step(Reader& in) {
        switch (in.Byte() % kSteps) {
        case kControl: {
            sDeviceControlEntry e{};
            in.Take(&e, sizeof e);
            host.Control(e.type % 32, std::vector<uint8_t>(e.arguments, e.arguments + 44));
            break;
        }
        case kWork: {
            const size_t q = in.Byte() % kQueues;
            Queue& queue = *rig.queues[q];
            // Bit 7: the host holds the work back, to be submitted with the next.
            const uint8_t flags = in.Byte();
            const uint8_t count = 1 + (flags & 0x7F) % 3;
            for (uint8_t i = 0; i < count; i++) {
                const uint32_t id = 1 + in.Byte();
                const uint32_t pages = queue.type == kTypeTa ? 16 + in.Byte() % 64 : 0;
                // The host writes no entry over one that has not retired.
                if ((queue.stampValue - host.Stamp(queue)) / kStampStep + 1 >= queue.entries)
                    continue;
                if (queue.type == kTypeCompute) {
                    host.PushWork(queue, host.ComputeStream(id));
                } else if (queue.type == kTypeTa) {
                    const uint64_t record = host.TaRecord(7, pages, true);
                    host.PushWork(queue, host.TaStream(0x100 + id, record), record);
                } else {
                    host.PushWork(queue, host.RenderStream(0x200 + id));
                }
            }
            held[q] = flags & 0x80;
            if (!held[q])
                host.Submit(queue);
            break;
        }
        case kQueuePoke: {
            const size_t q = in.Byte() % kQueues;
            const Queue& queue = *rig.queues[q];
            const uint8_t where = in.Byte();
            const uint64_t value = in.Get<uint64_t>();
            const uint8_t offset = static_cast<uint8_t>(where & 0x3F) * 4;
            uint64_t at;
            switch (where >> 6) {
            case 0:
                at = queue.record + offset % sizeof(sQueueRecord);
                break;
            case 1:
                at = queue.ring + offset % sizeof(sQueueRing);
                break;
            default:
                // One of the last two entries the host wrote: work it held back is submitted as
                // they then stand.
                at = queue.commands +
                     uint64_t{sizeof(sChannelCommand)} *
                         ((queue.producer + queue.entries - 1 - ((where >> 6) & 1)) %
                          queue.entries) +
                     offset % sizeof(sChannelCommand);
                break;
            }
            // A word of the last 4 bytes of a block writes only those.
            if ((at & 7) == 4 || offset % 8 != 0)
                host.Put<uint32_t>(at, static_cast<uint32_t>(value));
            else
                host.Put<uint64_t>(at, value);
            Touch(q);
            rig.rewritten[q] = true;
            break;
        }
        case kRawSubmission: {
            const uint8_t ring = in.Byte() % 12;
            sSubmissionEntry e{};
            in.Take(&e, sizeof e);
            const auto [header, entries] = rig.rings[ring];
            const uint32_t producer = host.Get<uint32_t>(header + 16) & 0xFF;
            host.Put(entries + uint64_t{sizeof e} * producer, e);
            host.Put<uint32_t>(header + 16, RingNext(producer));
            host.send(KickMessage(ring % 3));
            // It may name one of the host's queues with another producer: the queues of its ring,
            // or the one whose record it names on any ring.
            for (size_t q = 0; q < kQueues; q++) {
                Touch(q);
                if (Rig::RingOf(*rig.queues[q]) == ring ||
                    host.Bus(e.queue) == rig.queues[q]->record)
                    rig.rewritten[q] = true;
            }
            break;
        }
        case kRegionPoke: {
            const uint16_t where = in.Get<uint16_t>();
            const uint64_t value = in.Get<uint64_t>();
            const bool control = where & 1;
            const uint32_t offset = (where >> 1) * 8 % (control ? control::kSize : status::kSize);
            host.Put<uint64_t>((control ? host.control() : host.status()) + offset, value);
            regionsRewritten = true;
            for (size_t q = 0; q < kQueues; q++)
                Touch(q);
            break;
        }
        case kInts: {
            const uint8_t kind = in.Byte();
            const uint64_t value = in.Get<uint64_t>();
            const uint64_t token =
                host.Get<uint64_t>(host.requests() + offsetof(sHostRequestBlock, recoveryToken));
            // A recovery that the host asks for clears the firmware's scheduling state: the host
            // takes over what was in flight, so no queue's work need retire.
            const auto recovery = [&](uint64_t payload) {
                if (((payload ^ token) & kAddressMask) == 0)
                    for (size_t q = 0; q < kQueues; q++)
                        Touch(q);
            };
            switch (kind % 4) {
            case 0:
                host.send(KickMessage(static_cast<uint32_t>(value)));
                break;
            case 1:
                host.send(FlushMessage());
                break;
            case 2:
                recovery(kind & 0x80 ? token : value);
                host.send(RecoverMessage(kind & 0x80 ? token : value));
                break;
            default: {
                // Any payload of a kick, a flush or a recovery request. A message of another type
                // stops the firmware on purpose, so none is sent.
                constexpr uint64_t kTypeBits = uint64_t{0x3F} << kTypeShift;
                const uint64_t type = kIntsKick + (kind >> 2) % 3;
                if (type == kIntsRecover)
                    recovery(value);
                host.send((value & ((uint64_t{1} << 56) - 1) & ~kTypeBits) | type << kTypeShift);
                break;
            }
            }
            break;
        }
        case kWait:
            Wait(sim::Microseconds(10 * (1 + in.Byte())));
            break;
        case kGrowPolicy:
            host.growPolicy = static_cast<sim::gpu::GpuHost::Grow>(in.Byte() % 3);
            break;
        case kRingIndex: {
            // The device-control ring or one of the submission rings, with the index the host
            // writes there.
            const uint8_t ring = in.Byte() % 13;
            const uint32_t value = in.Get<uint32_t>();
            host.Put<uint32_t>(rig.rings[ring].header + 16, value);
            host.send(KickMessage(ring == 12 ? 0 : ring % 3));
            for (size_t q = 0; q < kQueues; q++) {
                Touch(q);
                if (Rig::RingOf(*rig.queues[q]) == ring)
                    rig.rewritten[q] = true;
            }
            break;
        }
        }
    }

    // The first host-to-firmware ring that still holds entries, with its indices; empty when
    // every ring is consumed.
    std::string RingLeft() {
        for (uint32_t r = 0; r < rig.rings.size(); r++) {
            const uint64_t header = rig.rings[r].header;
            const uint32_t consumer = host.Get<uint32_t>(header);
            const uint32_t producer = host.Get<uint32_t>(header + 16);
            if ((consumer & 0xFF) != (producer & 0xFF))
                return "ring " + std::to_string(r) + ": consumer " + std::to_string(consumer) +
                       ", producer " + std::to_string(producer);
        }
        return {};
    }

    bool Retired(const Queue& q) { return host.Stamp(q) == q.stampValue; }

    void Check() {
        host.growPolicy = sim::gpu::GpuHost::Grow::kGrant;
        for (size_t q = 0; q < kQueues; q++)
            if (held[q])
                host.Submit(*rig.queues[q]);
        // Once the host has written over its own regions it may have moved its rings or
        // switched its work off: the firmware must still neither stop nor reach past the host's
        // memory, and nothing more is asked of it.
        if (regionsRewritten) {
            Wait(sim::Milliseconds(5));
            CrashRecordLeft();
            return;
        }
        if (!rig.Until([this] { return RingLeft().empty(); }, sim::Milliseconds(20)))
            rig.Fail("an entry was left in its " + RingLeft() + "\n" + State());
        for (size_t q = 0; q < kQueues; q++) {
            if (touched[q])
                continue;
            const Queue& queue = *rig.queues[q];
            if (!rig.Until([&] { return Retired(queue); }, sim::Milliseconds(50)))
                rig.Fail("queue " + std::to_string(q) + " retired up to " +
                         std::to_string(host.Stamp(queue)) + " of " +
                         std::to_string(queue.stampValue));
        }
        if (!anyTouched) {
            for (uint32_t t = 0; t < 3; t++)
                if (const uint32_t n =
                        host.Get<uint32_t>(host.control() + control::kInFlight[t].offset))
                    rig.Fail(std::to_string(n) + " commands of type " + std::to_string(t) +
                             " still in flight");
        }
        // The host's work goes on: a new command on a new queue.
        Queue& fresh = host.AddQueue(kTypeCompute, 3);
        host.PushWork(fresh, host.ComputeStream(0x3F));
        host.Submit(fresh);
        if (!rig.Until([&] { return Retired(fresh); }, sim::Milliseconds(50)))
            rig.Fail("a new command did not retire\n" + State() +
                     "; its queue: " + QueueState(fresh));
        CrashRecordLeft();
    }

    // What the host sees of the firmware's state, for a finding's report.
    std::string State() {
        const auto word = [&](uint64_t at) { return std::to_string(host.Get<uint32_t>(at)); };
        const uint64_t requests = host.requests();
        std::string text = "rings: " + (RingLeft().empty() ? "consumed" : RingLeft());
        text += "; recovery state " + word(host.recovery()) + ", requested " +
                word(host.recovery() + offsetof(sRecoveryBlock, hostRequest)) + ", recoveries " +
                word(host.recovery() + offsetof(sRecoveryBlock, recoveries));
        text += "; firmware waiting " +
                word(requests + offsetof(sHostRequestBlock, firmwareWaiting)) + ", acknowledged " +
                word(requests + offsetof(sHostRequestBlock, hostAcknowledge));
        text += "; in flight";
        for (const auto& field : control::kInFlight)
            text += " " + word(host.control() + field.offset);
        return text;
    }

    std::string QueueState(const Queue& q) {
        const auto field = [&](size_t offset) {
            return std::to_string(host.Get<uint32_t>(q.record + offset));
        };
        return "active " + field(offsetof(sQueueRecord, active)) + ", kicked " +
               field(offsetof(sQueueRecord, kicked)) + ", in flight " +
               field(offsetof(sQueueRecord, inFlight)) + ", read " +
               std::to_string(host.Get<uint32_t>(q.ring)) + ", GPU powered " +
               std::to_string(rig.board.gpu.powered());
    }

    void CrashRecordLeft() {
        if (const auto& crash = rig.board.kit.crashLog())
            rig.Fail("a crash record: " + crash->message);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<Rig>({data, size}, [](Rig& rig, std::span<const uint8_t> input) {
        Run run{rig};
        Reader in(input);
        try {
            for (int steps = 0; steps < 48 && !in.done(); steps++) {
                run.Step(in);
                run.Wait(sim::Microseconds(20));
            }
            run.Check();
        } catch (const Rig::StoppedOnStamps&) {
        }
    });
    return 0;
}
