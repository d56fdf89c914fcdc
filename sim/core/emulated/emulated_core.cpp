#include "sim/core/emulated/emulated_core.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "sim/core/emulated/stage2.h"
#include "sim/core/failure.h"
#include "sim/monitor/layout.h"

namespace sim::emulated {
namespace {

// Where the virt board puts the start of RAM.
constexpr uint64_t kQemuRamBase = 0x4000'0000;
// QEMU's own counter ticks once every 16 instructions under -icount shift=0.
constexpr uint64_t kInstructionsPerQemuTick = 16;
// The shortest slice, so that a slice always leaves the firmware some instructions once the
// monitor's own have counted against the timer.
constexpr uint64_t kMinimumSliceTicks = 4;

// HCR_EL2: RW (EL1 is AArch64), VM (stage 2 on), FMO and IMO (interrupts to EL2, and HCR_EL2.VI
// for the firmware's), TWI (trap wfi), TSC (trap smc).
constexpr uint64_t kHcr = 1ull << 31 | 1ull << 0 | 1ull << 3 | 1ull << 4 | 1ull << 13 | 1ull << 19;
// SCTLR_EL1 at reset: the reserved-one bits, MMU and caches off.
constexpr uint64_t kSctlrEl1 = 0x30D00800;

constexpr uint32_t kExceptionUnknown = 0x00;
constexpr uint32_t kExceptionWfi = 0x01;
constexpr uint32_t kExceptionHvc = 0x16;
constexpr uint32_t kExceptionSmc = 0x17;
constexpr uint32_t kExceptionSystemRegister = 0x18;
constexpr uint32_t kExceptionInstructionAbort = 0x20;
constexpr uint32_t kExceptionDataAbort = 0x24;

// op0 3 with CRn 11 or 15.
bool ImplementationDefined(uint32_t encoding) {
    const uint32_t crn = (encoding >> 7) & 15;
    return (encoding >> 14) == 3 && (crn == 11 || crn == 15);
}

// An mrs or msr with op0 2 or 3, as the loader found it.
EmulatedCore::RegisterMove DecodeMove(uint32_t instruction) {
    const uint32_t encoding = (2 + ((instruction >> 19) & 1)) << 14 |
                              ((instruction >> 16) & 7) << 11 | ((instruction >> 12) & 15) << 7 |
                              ((instruction >> 8) & 15) << 3 | ((instruction >> 5) & 7);
    return {encoding, (instruction & (1u << 21)) != 0, instruction & 31};
}

std::string RegisterName(uint32_t encoding) {
    return fmt::format("S{}_{}_C{}_C{}_{}", encoding >> 14, (encoding >> 11) & 7,
                       (encoding >> 7) & 15, (encoding >> 3) & 15, encoding & 7);
}

std::filesystem::path MonitorImage() {
    return SIM_MONITOR_IMAGE;
}

// The monitor's reply read, from the offset in the image's last bytes: a semihosting call.
uint64_t ReplyReadOffset(const std::vector<char>& code) {
    constexpr uint32_t kSemihostingCall = 0xD45E0000;  // hlt #0xf000
    uint64_t offset = 0;
    uint32_t instruction = 0;
    if (code.size() >= MONITOR_FOOTER_SIZE + 4) {
        const size_t footer = code.size() - MONITOR_FOOTER_SIZE;
        std::memcpy(&offset, code.data() + footer, sizeof offset);
        if (offset % 4 == 0 && offset <= footer - 4)
            std::memcpy(&instruction, code.data() + offset, 4);
    }
    if (instruction != kSemihostingCall)
        Fail(fmt::format("the monitor {} does not say where it reads its reply",
                         MonitorImage().string()));
    return offset;
}

}  // namespace

struct EmulatedCore::Request {
    uint64_t kind, esr, far, hpfar, elr, spsr, instructions, unused;
    uint64_t x[31];

    uint32_t exceptionClass() const { return static_cast<uint32_t>(esr >> 26) & 0x3F; }
    uint32_t syndrome() const { return static_cast<uint32_t>(esr) & 0x1FFFFFF; }
    uint64_t Register(unsigned n) const { return n < 31 ? x[n] : 0; }
    // The address that missed stage 2: its page from HPFAR_EL2, the rest from FAR_EL2.
    uint64_t faultAddress() const { return (hpfar & 0xFFFFFFFFFF0ull) << 8 | (far & 0xFFF); }
};
static_assert(sizeof(uint64_t[39]) == REQUEST_SIZE);

struct EmulatedCore::Reply {
    uint64_t value = 0;
    uint64_t target = 31;  // The register that takes `value`; 31 for none.
    uint64_t pcAdvance = 0;
    uint64_t interrupt = 0;
    uint64_t sliceTicks = 0;
    uint64_t setPc = 0;
    uint64_t unused[2] = {};
};
static_assert(sizeof(uint64_t[8]) == REPLY_SIZE);

// The monitor's own region, at the end of the chip's RAM file, past what the chip uses.
struct EmulatedCore::Monitor {
    int fd = -1;
    uint64_t offset = 0;     // In the file.
    uint64_t qemuSize = 0;   // How much of the file QEMU maps.
    uint64_t replyRead = 0;  // The instruction that reads the reply, from the monitor's start.
    uint8_t* bytes = nullptr;

    uint64_t qemuAddress(uint64_t fileOffset) const { return kQemuRamBase + fileOffset; }

    ~Monitor() {
        if (bytes)
            munmap(bytes, MONITOR_REGION_SIZE);
    }
};

EmulatedCore::EmulatedCore(std::string name, Clock& clock, Bus& bus, EmulatedCoreOptions options)
    : Core(std::move(name), clock, bus), options_(options), timer_(*this) {}

EmulatedCore::~EmulatedCore() {
    Stop();
}

void EmulatedCore::Boot(const Firmware& firmware) {
    try {
        Stop();
        ClearStop();
        if (firmware.image.empty())
            Fail(fmt::format("{}: no image to run on the emulated core", firmware.name));
        image_ = Image::Load(firmware.image);
        instructions_ = 0;
        if (firmware.loadAddress)
            image_->LoadAt(*firmware.loadAddress);
        // The loader's copy goes into RAM as it stands, patched.
        const auto bytes = image_->bytes();
        auto target = bus().Bytes(image_->loadAddress(), bytes.size());
        std::copy(bytes.begin(), bytes.end(), target.begin());
        if (firmware.patch)
            firmware.patch(bus().Bytes(image_->patchBayAddress(), image_->patchBayLength()));
        Start();
    } catch (const Failure& failure) {
        Stop();
        FailWith(failure.what());
    }
}

void EmulatedCore::Reset() {
    try {
        if (!image_)
            Fail("reset before any image was booted");
        Stop();
        ClearStop();
        Start();
    } catch (const Failure& failure) {
        Stop();
        FailWith(failure.what());
    }
}

void EmulatedCore::Stop() {
    qemu_.reset();
    pending_.reset();
    pendingKind_ = Pending::kNone;
}

void EmulatedCore::Start() {
    // All of the core's RAM must come from one file, which QEMU maps whole.
    const Ram* ram = nullptr;
    std::vector<Stage2Window> windows;
    for (const auto& w : bus().ram()) {
        if (ram && w.ram != ram) {
            Fail(fmt::format("{}: the emulated core needs all its RAM in one block, not {} and {}",
                             name(), ram->name(), w.ram->name()));
        }
        ram = w.ram;
        windows.push_back({w.base, kQemuRamBase + Ram::kFileOffset + w.offset, w.size});
    }
    if (!ram)
        Fail(fmt::format("{}: the emulated core has no RAM", name()));

    if (!monitor_) {
        // A region of its own past the end of the file: cores that share the file each add one.
        auto monitor = std::make_unique<Monitor>();
        monitor->fd = ram->fd();
        struct stat st;
        if (fstat(monitor->fd, &st) != 0)
            Fail("cannot size the RAM file");
        const uint64_t end = std::max<uint64_t>(st.st_size, Ram::kFileOffset + ram->size());
        monitor->offset =
            (end + MONITOR_REGION_SIZE - 1) / MONITOR_REGION_SIZE * MONITOR_REGION_SIZE;
        monitor->qemuSize = monitor->offset + MONITOR_REGION_SIZE;
        if (ftruncate(monitor->fd, static_cast<off_t>(monitor->qemuSize)) != 0) {
            Fail("cannot make room for the monitor in the RAM file");
        }
        void* p = mmap(nullptr, MONITOR_REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                       monitor->fd, static_cast<off_t>(monitor->offset));
        if (p == MAP_FAILED)
            Fail("cannot map the monitor's region");
        monitor->bytes = static_cast<uint8_t*>(p);
        monitor_ = std::move(monitor);
    }

    // The monitor, its parameters and its tables, written anew at every start.
    Monitor& m = *monitor_;
    std::memset(m.bytes, 0, MONITOR_REGION_SIZE);
    std::ifstream in(MonitorImage(), std::ios::binary);
    const std::vector<char> code((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (code.empty() || code.size() > MONITOR_CODE_LIMIT) {
        Fail(fmt::format("the monitor {} is missing or too large", MonitorImage().string()));
    }
    std::memcpy(m.bytes, code.data(), code.size());
    m.replyRead = ReplyReadOffset(code);

    const uint64_t tablesAddress = m.qemuAddress(m.offset + MONITOR_TABLES);
    const Stage2Tables tables =
        BuildStage2(windows, tablesAddress, MONITOR_TABLES_SIZE / kStage2Page);
    for (size_t i = 0; i < tables.tables.size(); ++i) {
        std::memcpy(m.bytes + MONITOR_TABLES + i * kStage2Page, tables.tables[i].data(),
                    kStage2Page);
    }
    const auto put = [&](unsigned offset, uint64_t value) {
        std::memcpy(m.bytes + MONITOR_PARAMETERS + offset, &value, 8);
    };
    put(PARAM_VTTBR, tablesAddress);
    put(PARAM_VTCR, tables.vtcr);
    put(PARAM_VPIDR, options_.identity);
    put(PARAM_VMPIDR, 0x8000'0000);
    put(PARAM_COUNTER_FREQUENCY, counterFrequency());
    put(PARAM_SCTLR_EL1, kSctlrEl1);
    put(PARAM_HCR, kHcr);

    timer_.Reset();

    if (options_.profile)
        options_.profile->Attach(*image_);

    const auto started = std::chrono::steady_clock::now();
    qemu_ = std::make_unique<QemuProcess>(QemuOptions{
        .ramFd = m.fd,
        .ramSize = m.qemuSize,
        .monitorAddress = m.qemuAddress(m.offset),
        .waitForDebugger = options_.waitForDebugger,
        .plugins = options_.profile ? std::vector{options_.profile->PluginArgument()}
                                    : std::vector<std::string>{},
        .replyReadAddress = m.qemuAddress(m.offset + m.replyRead),
        .spin = options_.roundTripSpin,
    });
    pending_ = std::make_unique<Request>();
    qemu_->Receive({reinterpret_cast<uint8_t*>(pending_.get()), sizeof(Request)});
    lastStartTime_ = std::chrono::steady_clock::now() - started;
    if (pending_->kind != MONITOR_KIND_START)
        Fail("the monitor did not start");
    pendingKind_ = Pending::kStart;
    SetTime(clock().now());
    SetState(CoreState::kReady);
}

void EmulatedCore::Exchange(const Reply& reply, Request& request) {
    qemu_->Send({reinterpret_cast<const uint8_t*>(&reply), sizeof reply});
    qemu_->Receive({reinterpret_cast<uint8_t*>(&request), sizeof request});
    ++exchanges_;
}

void EmulatedCore::RunUntil(Time limit) {
    if (!pending_ || stopped())
        return;
    if (time() < clock().now())
        SetTime(clock().now());
    try {
        Reply reply;
        switch (pendingKind_) {
        case Pending::kStart:
            reply.setPc = image_->loadAddress();
            reply.target = 0;  // x0: no boot arguments
            break;
        case Pending::kDeviceAccess:
            DeviceAccess(*pending_, reply);
            break;
        case Pending::kWakeUp:
            reply.pcAdvance = 4;
            break;
        case Pending::kResume:
        case Pending::kNone:
            break;
        }
        pendingKind_ = Pending::kNone;
        for (;;) {
            reply.interrupt = interrupt().high() ? 1 : 0;
            const uint64_t left = limit > time() ? limit - time() : 0;
            reply.sliceTicks = std::max(kMinimumSliceTicks, (left + kInstructionsPerQemuTick - 1) /
                                                                kInstructionsPerQemuTick);
            Exchange(reply, *pending_);
            // A load or store that faulted has not retired; the emulator counted all others.
            const uint64_t charged = static_cast<uint32_t>(pending_->instructions) +
                                     (pending_->exceptionClass() == kExceptionDataAbort ? 1 : 0);
            AdvanceTime(charged);
            instructions_ += charged;
            reply = Reply{};
            if (!Serve(*pending_, reply, limit))
                return;
        }
    } catch (const Failure& failure) {
        if (pending_)
            WalkFrames(*pending_);
        Stop();
        FailWith(failure.what());
    }
}

namespace {
constexpr uint32_t kWfiInstruction = 0xD503207F;
// An unconditional `b`: its offset, in instructions, is the signed low 26 bits.
constexpr uint32_t kBranchMask = 0xFC00'0000;
constexpr uint32_t kBranch = 0x1400'0000;
}  // namespace

// Every exception masked at a wfi: the firmware has stopped for good. A wfi does not wait, and so
// does not trap, while the interrupt line is high: the halt's loop then spins, and a slice that
// ends on its wfi or on the branch back to it is a halt too.
bool EmulatedCore::HaltedAt(const Request& request) {
    if ((request.spsr & 0x3C0) != 0x3C0)
        return false;
    if (request.kind == MONITOR_KIND_SLICE) {
        const auto instructionAt = [this](uint64_t address) -> std::optional<uint32_t> {
            if (!image_ || address < image_->linkAddress() ||
                address - image_->linkAddress() + 4 > image_->bytes().size())
                return std::nullopt;
            uint32_t instruction;
            std::memcpy(&instruction, image_->bytes().data() + (address - image_->linkAddress()),
                        4);
            return instruction;
        };
        const std::optional<uint32_t> instruction = instructionAt(request.elr);
        if (!instruction)
            return false;
        if (*instruction != kWfiInstruction) {
            if ((*instruction & kBranchMask) != kBranch)
                return false;
            const int64_t offset =
                static_cast<int64_t>(static_cast<int32_t>(*instruction << 6) >> 6);
            if (instructionAt(request.elr + static_cast<uint64_t>(offset * 4)) != kWfiInstruction)
                return false;
        }
    }
    WalkFrames(request);
    std::string reason = fmt::format("halted with reason {} at {}", request.x[0], Where(request));
    Stop();
    Halt(std::move(reason));
    return true;
}

bool EmulatedCore::Serve(Request& request, Reply& reply, Time limit) {
    if (request.kind == MONITOR_KIND_SLICE) {
        if (HaltedAt(request))
            return false;
        if (time() < limit)
            return true;
        pendingKind_ = Pending::kResume;
        return false;
    }
    const uint32_t iss = request.syndrome();
    switch (request.exceptionClass()) {
    case kExceptionDataAbort: {
        if ((iss & (1u << 24)) == 0) {
            Fail(
                fmt::format("{}: access to {:#x} that cannot be passed to a device (not a single "
                            "load or store without write-back) at {}",
                            name(), request.faultAddress(), Where(request)));
        }
        if (iss & (1u << 7)) {
            Fail(fmt::format("{}: a page-table walk reads {:#x}, which is not RAM, at {}", name(),
                             (request.hpfar & 0xFFFFFFFFFF0ull) << 8, Where(request)));
        }
        pendingKind_ = Pending::kDeviceAccess;
        return false;
    }
    case kExceptionSystemRegister: {
        // Op0, Op2, Op1, CRn, Rt, CRm and the direction, in the syndrome's own order.
        const uint32_t encoding = ((iss >> 20) & 3) << 14 | ((iss >> 14) & 7) << 11 |
                                  ((iss >> 10) & 15) << 7 | ((iss >> 1) & 15) << 3 |
                                  ((iss >> 17) & 7);
        SystemRegisterAccess({encoding, (iss & 1) != 0, (iss >> 5) & 31}, request, reply);
        reply.pcAdvance = 4;
        return true;
    }
    case kExceptionHvc: {
        const uint32_t index = iss & 0xFFFF;
        const auto& sites = image_->systemRegisterSites();
        if (index >= sites.size()) {
            Fail(fmt::format("{}: hvc #{} at {} is not a register access the loader placed", name(),
                             index, Where(request)));
        }
        SystemRegisterAccess(DecodeMove(sites[index].instruction), request, reply);
        return true;  // The return address is already past the hvc.
    }
    case kExceptionWfi: {
        if (HaltedAt(request))
            return false;
        if (interrupt().high()) {
            reply.pcAdvance = 4;
            return true;
        }
        pendingKind_ = Pending::kWakeUp;
        SetState(CoreState::kWaiting);
        return false;
    }
    case kExceptionInstructionAbort:
        Fail(fmt::format("{}: instruction fetch from {:#x}, which is not RAM", name(),
                         request.faultAddress()));
    case kExceptionSmc:
        Fail(fmt::format("{}: smc at {}: there is no secure monitor", name(), Where(request)));
    case kExceptionUnknown:
    default:
        Fail(fmt::format("{}: unexpected exception (syndrome {:#x}) at {}", name(), request.esr,
                         Where(request)));
    }
}

void EmulatedCore::DeviceAccess(const Request& request, Reply& reply) {
    const uint32_t iss = request.syndrome();
    const unsigned bytes = 1u << ((iss >> 22) & 3);
    const bool signExtend = iss & (1u << 21);
    const unsigned rt = (iss >> 16) & 31;
    const bool wide = iss & (1u << 15);
    const bool write = iss & (1u << 6);
    const uint64_t address = request.faultAddress();
    const uint64_t mask = bytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
    if (write) {
        bus().Write(address, request.Register(rt) & mask, bytes);
    } else {
        uint64_t value = bus().Read(address, bytes) & mask;
        if (signExtend && bytes < 8 && (value >> (8 * bytes - 1)) & 1)
            value |= ~mask;
        if (!wide)
            value &= 0xFFFFFFFF;
        reply.target = rt;
        reply.value = value;
    }
    reply.pcAdvance = 4;
}

void EmulatedCore::SystemRegisterAccess(const RegisterMove& move, const Request& request,
                                        Reply& reply) {
    if (move.read) {
        reply.value = ReadSystemRegister(move.encoding, request.elr);
        reply.target = move.rt;
    } else {
        WriteSystemRegister(move.encoding, request.Register(move.rt), request.elr);
    }
}

// A model that the board attached answers first, as on the native core; the core's own timer
// serves a board that attached none.
uint64_t EmulatedCore::ReadSystemRegister(uint32_t encoding, uint64_t pc) {
    if (SystemRegisterModel* model = SystemRegisterModelFor(encoding))
        return model->ReadSystemRegister(encoding);
    if (GenericTimer::Handles(encoding))
        return timer_.Read(encoding);
    if (ImplementationDefined(encoding))
        return implementationRegisters_[encoding];
    Fail(fmt::format("{}: read of {} at {:#x}, which the emulated core does not model", name(),
                     RegisterName(encoding), pc));
}

void EmulatedCore::WriteSystemRegister(uint32_t encoding, uint64_t value, uint64_t pc) {
    if (SystemRegisterModel* model = SystemRegisterModelFor(encoding))
        return model->WriteSystemRegister(encoding, value);
    if (GenericTimer::Handles(encoding) && encoding != GenericTimer::kCounter) {
        return timer_.Write(encoding, value);
    }
    if (ImplementationDefined(encoding)) {
        implementationRegisters_[encoding] = value;
        return;
    }
    Fail(fmt::format("{}: write of {} at {:#x}, which the emulated core does not model", name(),
                     RegisterName(encoding), pc));
}

std::string EmulatedCore::Where(const Request& request) const {
    std::string symbol;
    if (image_) {
        symbol = image_->Symbolise(request.elr - image_->loadAddress() + image_->linkAddress());
        if (symbol.empty())
            symbol = image_->Symbolise(request.elr);
    }
    return symbol.empty() ? fmt::format("pc {:#x}", request.elr)
                          : fmt::format("pc {:#x} ({})", request.elr, symbol);
}

// The frame-pointer chain from the trapped instruction, read from RAM, with x30 for a leaf.
// Addresses at or above the image's link address are taken to lie where the loader put the image.
void EmulatedCore::WalkFrames(const Request& request) {
    constexpr int kMaxFrames = 32;
    lastFrames_ = {request.elr};
    const uint64_t slide = image_ ? image_->loadAddress() - image_->linkAddress() : 0;
    const uint64_t link = image_ ? image_->linkAddress() : 0;
    uint64_t frame = request.x[29];
    while (lastFrames_.size() < kMaxFrames && frame != 0 && frame % 8 == 0) {
        const uint8_t* record = bus().Find(frame >= link ? frame + slide : frame, 16);
        if (!record)
            break;
        uint64_t next, ret;
        std::memcpy(&next, record, 8);
        std::memcpy(&ret, record + 8, 8);
        if (ret < 4)
            break;
        lastFrames_.push_back(ret - 4);
        if (next <= frame)
            break;
        frame = next;
    }
    // A leaf function keeps its return address in x30 and makes no frame record.
    const uint64_t link30 = request.x[30] >= 4 ? request.x[30] - 4 : 0;
    if (link30 != 0 && (lastFrames_.size() < 2 || lastFrames_[1] != link30)) {
        lastFrames_.insert(lastFrames_.begin() + 1, link30);
    }
}

std::vector<std::string> EmulatedCore::Backtrace() const {
    std::vector<std::string> frames;
    for (uint64_t pc : lastFrames_) {
        std::string symbol = image_ ? image_->Symbolise(pc) : std::string{};
        frames.push_back(symbol.empty() ? fmt::format("{:#x}", pc)
                                        : fmt::format("{:#x} {}", pc, symbol));
    }
    return frames;
}

}  // namespace sim::emulated
