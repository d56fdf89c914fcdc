// Start-up: take the host's initialisation data, copy its configuration and prepare every table
// before the threads run.

#include <cstdio>
#include <cstring>

#include "gpu/abi/messages.h"
#include "gpu/raster.h"
#include "gpu/registers.h"

namespace raster {

namespace {

constexpr char kCoreNames[13][15] = {
    "INVALID",       "Basalt-QSC1",   "Gneiss-QSC2", "Gneiss-QSC3", "Gneiss-QSC4",
    "Gneiss-QSC4.1", "Gabbro",        "Gneiss-QSC5", "Schist-QSC2", "Schist2-QSC3",
    "Schist-QSC4",   "Schist-QSC4.1", "Schist-QSC5",
};

// The windows that register polls and the power code use; 1, 3 and 4 are not used.
constexpr bool kWindowUsed[16] = {true, false, true, false, false, true, true, true,
                                  true, true,  true, true,  true,  true, true, true};

}  // namespace

const char* CoreVersionName(uint32_t version) {
    return version < 13 ? kCoreNames[version] : "Unknown QSC version";
}

uint64_t FirmwareInterfaceVersion() {
    // The bytes 0x06, 0x11, 0x05, 0x05, 0x05: the u32 0x05051106 and then the byte 5.
    return 0x0505051106ull;
}

HostRegion Raster::Region(uint64_t address, uint32_t size) {
    if (address == 0)
        return {};
    uint8_t* base = port_.Host(address, size);
    return base ? HostRegion(base, address, size) : HostRegion();
}

uint32_t Raster::Config32(abi::HostField<uint32_t> f) const {
    uint32_t v;
    std::memcpy(&v, config_.data() + f.offset, 4);
    return v;
}
uint64_t Raster::Config64(abi::HostField<uint64_t> f) const {
    uint64_t v;
    std::memcpy(&v, config_.data() + f.offset, 8);
    return v;
}

bool Raster::PowerManaged() const {
    return Config32(abi::config::kPowerManagement[0]) != 0 &&
           Config32(abi::config::kPowerManagement[1]) != 0;
}

void Raster::Start(uint64_t message, bool received) {
    using namespace abi;
    // Step 4: the init data. Bit 54 of the type is ignored.
    const uint32_t type = (message >> kTypeShift) & 0xFF;
    if (!received || (type & ~kMsgInitDataIgnoredBits) != kMsgInitData)
        port_.Abort("Unable to grab init data from host");
    const uint64_t address = (message & kAddressMask) | kHostAddressHigh;
    const uint8_t* block = port_.Host(address, sizeof(sInitData));
    if (block == nullptr)
        port_.Abort("Unable to grab init data from host");
    ResetResources();
    initData_.fill(0);
    std::memcpy(initData_.data(), block, sizeof(sInitData));
    sInitData init;
    std::memcpy(&init, initData_.data(), sizeof(init));
    if (static_cast<uint32_t>(init.hostMappedAllocations) == 0) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "Host-mapped FW allocations are disabled, but FW only supports enabled "
                      "(init_data_addr=0x%llx)!",
                      static_cast<unsigned long long>(address));
        port_.Abort(text);
    }
    control_ = Region(init.controlRegion, control::kSize);
    status_ = Region(init.statusRegion, status::kSize);
    requests_ = Region(init.hostRequestBlock, sizeof(sHostRequestBlock));
    if (!control_.valid() || !status_.valid() || !requests_.valid())
        port_.Abort("Unable to grab init data from host");
    CopyConfiguration();
    interfaceVersion_ = FirmwareInterfaceVersion();

    // Step 5.
    if (Config32(config::kClockBit23) != 0)
        gpu_.Write(gpu::kClockControl, gpu_.Read(gpu::kClockControl) | (1ull << 23));

    // Step 6.
    status_.Set(status::kReady, 0u);
    platform::DataBarrier();
    timebaseOffset_ = Config64(config::kTimebaseOffset);

    // Step 7: from here on a crash leaves the firmware's shared-memory writes for the host.
    port_.InstallCrashHook();

    // Step 9: the banner, once per status region.
    if (status_.Get(status::kBannerPrinted) == 0) {
        status_.Set(status::kBannerPrinted, 1u);
        Log("GFX %s FW %s! (%s)", CoreVersionName(coreVersion_), "cold booted",
            __DATE__ " " __TIME__);
    }
    // Steps 10 and 11.
    Log("Raster initializing");
    SetupSampling();

    // Step 12: the GPU interrupt lines and the interrupt-enable value of every power kick.
    port_.SetLine(0x10001, false);
    port_.SetLine(0x10002, false);
    port_.SetLine(0x10003, false);
    port_.AttachLines();
    interruptEnable_ = Config32(config::kVariant) == 2 ? 0xE00020C3Cull : 0xA00020C3Cull;

    // Steps 13 and 14.
    LoadIdleRecord();
    ResetScheduler();
    for (auto& word : words_)
        word.store(0);
    phase_ = phase::kOff;
    interruptPowerRequest_ = 4;

    // Step 15.
    status_.Set(status::kReady, 1u);
    platform::DataBarrier();
    ready_ = true;

    // Step 16: no parameter buffer is bound and no command has started (the slots' resident
    // commands are the started-command records that the post-recovery fix-up reads).
    bindings_.fill(kNoBuffer);
    for (SlotTable& table : slots_) {
        table.residentRow.fill(-1);
        table.occupied = 0;
    }

    // Step 17: the progress timer's period; the power kick arms it.
    progressPeriodUs_ = Config32(config::kProgressPeriod) / 24;

    // Steps 18 to 20: the port's semaphores exist from its construction.
    port_.CreateThreads();
    port_.ListenForHost();

    // Step 21: power management comes up on the power thread.
    Raise(Thread::kPower, 1);
}

void Raster::SetupSampling() {
    using namespace abi;
    samplingDefaults_ = {};
    samplingDefaults_.base = 0x11000;
    samplingDefaults_.pipes = Config32(config::kPipeCount);
    samplingDefaults_.ready = 1;
    uint32_t count = Config32(config::kSamplingParameterCount);
    if (count > config::kSamplingParameterCapacity)
        count = config::kSamplingParameterCapacity;
    SamplingArea& a = samplingArea_;
    a = {};
    a.count = count;
    for (uint32_t i = 0; i < count; i++)
        a.parameters[i] = Config32(config::kSamplingParameters.At(i));
    a.following[0] = Config32(config::kSamplingFollowing.At(0));
    a.following[1] = Config32(config::kSamplingFollowing.At(1));
    a.pipes = samplingDefaults_.pipes;
    a.base = samplingDefaults_.base;
    a.samplingFlag = reinterpret_cast<uintptr_t>(&sampling_);
    a.captureSequence = reinterpret_cast<uintptr_t>(&captureSequence_);
    a.thirdCounter = reinterpret_cast<uintptr_t>(&samplingDefaults_.counters[2]);
    port_.Clean(&a, sizeof(a));
}

void Raster::CopyConfiguration() {
    using namespace abi;
    const uint64_t address = control_.Get(control::kConfiguration);
    const uint8_t* block = address ? port_.Host(address, config::kSize) : nullptr;
    if (block == nullptr)
        port_.Abort("Unable to grab init data from host");
    std::memcpy(config_.data(), block, config::kSize);
    gpu_ = RegisterBlock(Config64(config::kGpuRegisters));
    for (uint32_t n = 0; n < 16; n++) {
        sRegisterWindow w;
        std::memcpy(&w, config_.data() + config::kRegisterWindows + 24 * n, sizeof(w));
        if (kWindowUsed[n] && (n == 0 || w.present != 0))
            windows_[n] = RegisterBlock(w.address);
    }
    coreVersion_ = port_.CoreVersion();
    pstates_ = Config32(config::kPstateCount);
    if (pstates_ > 15)
        pstates_ = 15;
    for (uint32_t k = 0; k < 16; k++) {
        frequency_[k] = Config32(config::kFrequencies.At(k));
        if (frequency_[k] != 0)
            nsPerCycle_[k] = 1000.0f / static_cast<float>(frequency_[k]);
    }
    power_ = Region(control_.Get(control::kPowerStatus), power::kSize);
    recovery_ = Region(control_.Get(control::kRecoveryBlock), sizeof(sRecoveryBlock));
    for (uint32_t t = 0; t < 3; t++)
        classBlocks_[t] = Region(control_.Get(control::kClassBlock[t]), classblock::kSize);
    if (!power_.valid() || !recovery_.valid() || !classBlocks_[0].valid() ||
        !classBlocks_[1].valid() || !classBlocks_[2].valid())
        port_.Abort("Unable to grab init data from host");
}

void Raster::RefreshSettings(bool force) {
    using namespace abi;
    if (!settingsChanged_ && !force)
        return;
    settings_.traceClasses = status_.Get(status::kTraceClasses) & 0xFF;
    settings_.stopTypes = status_.Get(status::kStopTypesMask);
    settings_.growAlways = status_.Get(status::kGrowAlways);
    settings_.queueStopMask = status_.Get(status::kQueueStopMask);
    settings_.computeSlice = status_.Get(status::kComputeSlice);
    settings_.fixedOffTime = status_.Get(status::kFixedOffTime);
    settings_.idlePowerDown = status_.Get(status::kIdlePowerDown);
    settings_.haltOnQuiesce = status_.Get(status::kHaltOnQuiesce);
    settings_.idleThreshold = status_.Get(status::kIdleThreshold);
    settings_.powerOffDelay = status_.Get(status::kPowerOffDelay);
    settings_.secondIdleLimit = status_.Get(status::kSecondIdleLimit);
    for (uint32_t d = 0; d < 3; d++)
        settings_.scanDivider[d] = status_.Get(status::kScanDivider[d]);
    settingsChanged_ = false;
}

void Raster::ResetScheduler() {
    SetupSlots();
    // The host's slot records follow the emptied tables: a record left saying that a slot runs
    // would have the progress scan judge a slot with no work stalled, and the hang it suspects
    // then would hold back every new command.
    for (uint32_t t = 0; t < 3; t++)
        for (uint32_t s = 0; s < slots_[t].slots; s++)
            ReleaseSlot(t, s);
    kickWords_.fill(0);
    interruptSnapshot_ = {};
    recoverySnapshot_ = {};
    schedulerHeld_ = false;
}

}  // namespace raster
