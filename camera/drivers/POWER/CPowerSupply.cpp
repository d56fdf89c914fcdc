/*
 * Switches camera power by queueing the callers' commands in one pipe, which a single task empties
 * and executes in order. Cmd waits for its command through a borrowed reply semaphore, while Post
 * returns once the command is queued. Commands for a module and kind are turned into a power word,
 * handed to the board class through virtual functions and then recorded in m_railState, which
 * IsPowerOn reads in the caller's task. Device registration, rail lists and scripts bypass the
 * pipe and run where they are called.
 */
#include "camera/drivers/POWER/CPowerSupply.h"

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/bases/driver_board.h"
#include "camera/common/util/isp_clock.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTaskPool.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/core/log.h"
#include "kfx/os/kernel.h"
#include "kfx/rtxc/CEnvironment.h"

namespace {

constexpr uint64_t kIspControlBlock = 0x2'2BAE'4000;
constexpr int kTaskPriority = 55;
constexpr size_t kTaskStack = 1024;
constexpr uint64_t kResetHookCode = 0xADC;

}  // namespace

CPowerSupply::CPowerSupply(const char* name, CObject* parent, uint64_t deviceId)
    : CDeviceDriver(name, parent, DeviceId{deviceId}) {
    m_powerOnTimeCodes.fill(kNotPowered);
    // The pool starts with every reply semaphore in it, so Cmd can borrow one for each waiting
    // caller.
    for (const CSemaphore& reply : m_replies) {
        m_idleReplies.Put(reply.Id());
    }
}

// The sync lets the task finish what was queued before it is terminated. The supply's own task has
// to skip this, because it would wait for a reply that it alone can send.
CPowerSupply::~CPowerSupply() {
    if (m_task != 0 && kfx::os::TaskSelf() != m_task) {
        WaitHWReady();
        if (CTaskPool::instance != nullptr) {
            CTaskPool::instance->Terminate(m_task);
        }
    }
    m_task = 0;
    sCommand left;
    while (PMUCmdPipe.Get(&left) == 0) {
    }
    // A supply built later may have taken over the pointer, and then it must stay.
    if (instance == this) {
        instance = nullptr;
    }
}

// Without a task pool m_task stays 0 and nothing empties the pipe, so the pool has to exist before
// a supply is built.
void CPowerSupply::Run() {
    if (CTaskPool::instance != nullptr) {
        m_task = CTaskPool::instance->Spawn("PowerSupplyDrvTask", kTaskPriority, kTaskStack, &Task,
                                            this, false);
    }
}

// The entry function is static, so Run passes the object as the task's argument and it is fetched
// back here.
void CPowerSupply::Task() {
    static_cast<CPowerSupply*>(CTaskPool::Argument())->TaskRun();
}

void CPowerSupply::TaskRun() {
    m_taskReady.Signal();
    instance = this;
    for (;;) {
        sCommand command;
        if (PMUCmdPipe.Get(&command, kfx::os::kWaitForever) != 0) {
            continue;
        }
        Execute(command);
        // The reply follows Execute, so a caller woken in Cmd finds the work done and the rail
        // state updated. Posted commands carry 0 and wake nobody.
        if (command.reply != 0) {
            kfx::os::SemaphoreSignal(command.reply);
        }
    }
}

// Blocks while the pipe is full, even for callers that want no reply.
void CPowerSupply::Post(const sCommand& command) {
    PMUCmdPipe.Put(command, kfx::os::kWaitForever);
}

// Must not run in the supply's own task, which would then wait for itself. This also binds the
// PowerOn and PowerOff of registered drivers, since PlaceServe calls them while a command is being
// executed: they may not use the waiting functions of this class.
void CPowerSupply::Cmd(sCommand command) {
    SemaphoreId reply = 0;
    m_idleReplies.Get(&reply, kfx::os::kWaitForever);
    // A signal left from an earlier use would end the wait below before the command has run.
    kfx::os::SemaphoreReset(reply);
    command.reply = reply;
    Post(command);
    kfx::os::SemaphoreWait(reply, kfx::os::kWaitForever);
    m_idleReplies.Put(reply);
}

void CPowerSupply::Execute(const sCommand& c) {
    switch (c.id) {
    // Needs no work: with one task and one pipe, its reply proves that the commands queued ahead
    // of it are done.
    case eCommand::kSync:
        break;
    case eCommand::kInit:
        CmdInit(false);
        break;
    case eCommand::kReset:
        // Cleared before CmdInit, because initialising may switch modules on again and their marks
        // must survive.
        StateClear();
        CmdInit(true);
        SpecialFn(kResetHookCode, 0, 0, 0);
        break;
    case eCommand::kTurnOnPower:
        CmdTurnOnPower(c.module, c.kind);
        break;
    case eCommand::kTurnOnDevicePower:
        CmdTurnOnDevicePower(c.word);
        break;
    case eCommand::kTurnOffPower:
        CmdTurnOffPower(c.module, c.kind);
        break;
    case eCommand::kTurnOffDevicePower:
        CmdTurnOffDevicePower(c.word);
        break;
    case eCommand::kTurnOnAllRail:
        CmdTurnOnAllRail();
        SpecialFn(kResetHookCode, 0, 0, 0);
        break;
    case eCommand::kTurnOffSelRail:
        CmdTurnOffSelRail(c.word, c.module);
        break;
    case eCommand::kTurnOffAllRail:
        CmdTurnOffAllRail();
        break;
    }
}

// The callers' side.

void CPowerSupply::WaitTaskReady() {
    m_taskReady.Wait();
    m_taskReady.Signal();  // Every later caller finds it ready too.
}

void CPowerSupply::WaitHWReady() {
    Cmd({eCommand::kSync});
}

void CPowerSupply::Init() {
    Cmd({eCommand::kInit});
}

int CPowerSupply::Reset() {
    Cmd({eCommand::kReset});
    return 0;
}

// A channel is not always a module: the board's list can redirect it through the power key.
// Without a list, for a channel beyond it or for a key without the marker, the channel number
// itself is the module. True means that the command has run, not that the rail came up, since the
// result of CmdTurnOnDevicePower is not passed back.
bool CPowerSupply::TurnOnPower(size_t channel, ePowerRail kind) {
    size_t module = channel;
    if (CDriverBoardView::vcList != nullptr && channel < CDriverBoardView::totVCs) {
        const uint32_t key = CDriverBoardView::vcList[channel].connectivity.powerKey;
        constexpr uint32_t marker = sConnectivity::kPowerKeyMarker;
        // Every marker bit has to be set; a key that has just some of them is not a redirection.
        if ((key & marker) == marker) {
            module = key & sConnectivity::kPowerKeyModuleMask;
        }
    }
    if (module >= kPowerModuleCount || kind > POWER_RAIL_ALL) {
        KFX_ERROR("%s: no power place %zu.%u", Name(), module, kind);
        return false;
    }
    Cmd({eCommand::kTurnOnPower, module, kind});
    return true;
}

// Takes the module number as it stands, without the power key lookup of TurnOnPower.
bool CPowerSupply::TurnOffPower(size_t module, ePowerRail kind) {
    if (module >= kPowerModuleCount || kind > POWER_RAIL_ALL) {
        KFX_ERROR("%s: no power place %zu.%u", Name(), module, kind);
        return false;
    }
    Cmd({eCommand::kTurnOffPower, module, kind});
    return true;
}

// True only says that the word was queued. Device power words go to the board as they are and do
// not change what IsPowerOn reports.
bool CPowerSupply::TurnOnDevicePower(uint32_t word) {
    Post({eCommand::kTurnOnDevicePower, 0, POWER_RAIL_ALL, word});
    return true;
}

bool CPowerSupply::TurnOffDevicePower(uint32_t word) {
    Post({eCommand::kTurnOffDevicePower, 0, POWER_RAIL_ALL, word});
    return true;
}

void CPowerSupply::TurnOnAllRail() {
    Post({eCommand::kTurnOnAllRail});
}

void CPowerSupply::TurnOffAllRail() {
    Cmd({eCommand::kTurnOffAllRail});
}

void CPowerSupply::TurnOffSelRail(uint32_t mask, size_t count) {
    Cmd({eCommand::kTurnOffSelRail, count, POWER_RAIL_ALL, mask});
}

// The state is stored before anything is switched, because RestoreTemporaryRailState has no other
// record of it. The caller keeps the flag and hands it back with the same channel and kind.
void CPowerSupply::TurnOnRailTemporarily(bool* wasOn, size_t channel, ePowerRail kind) {
    *wasOn = IsPowerOn(channel, kind);
    if (!*wasOn) {
        TurnOnPower(channel, kind);
    }
}

void CPowerSupply::RestoreTemporaryRailState(bool wasOn, size_t channel, ePowerRail kind) {
    if (!wasOn) {
        TurnOffPower(channel, kind);
    }
}

// Replaces whatever held the place; a null driver empties it. The supply stores the bare pointer
// and does not delete the driver.
bool CPowerSupply::RegisterDevice(CDeviceDriverPeripheral* driver, size_t module, ePowerRail kind) {
    if (module >= kPowerModuleCount || kind >= kPowerRailKindCount) {
        return false;
    }
    m_devices[module][kind] = driver;
    return true;
}

void CPowerSupply::UnregisterDevice(const CDeviceDriverPeripheral* driver, size_t module,
                                    ePowerRail kind) {
    // The null test is needed: DeviceAt answers null for a place out of range, so a null driver
    // would match there and the write would land outside the table.
    if (driver != nullptr && DeviceAt(module, kind) == driver) {
        m_devices[module][kind] = nullptr;
    }
}

CDeviceDriverPeripheral* CPowerSupply::DeviceAt(size_t module, ePowerRail kind) const {
    return module < kPowerModuleCount && kind < kPowerRailKindCount ? m_devices[module][kind]
                                                                    : nullptr;
}

bool CPowerSupply::IsPowerOn(size_t module, ePowerRail kind) const {
    if (module >= kPowerModuleCount) {
        return false;
    }
    // The whole module counts as on only when each kind is marked; one kind that is off makes the
    // answer false.
    if (kind == POWER_RAIL_ALL) {
        for (bool on : m_railState[module]) {
            if (!on) {
                return false;
            }
        }
        return true;
    }
    return kind < kPowerRailKindCount && m_railState[module][kind];
}

uint64_t CPowerSupply::GetPowerOnTimeCode(uint32_t kind) const {
    return kind < m_powerOnTimeCodes.size() ? m_powerOnTimeCodes[kind] : kNotPowered;
}

// The task's side.

void CPowerSupply::StateMark(size_t module, ePowerRail kind, bool on) {
    if (module >= kPowerModuleCount) {
        return;
    }
    if (kind == POWER_RAIL_ALL) {
        m_railState[module].fill(on);
    } else if (kind < kPowerRailKindCount) {
        m_railState[module][kind] = on;
    }
}

// Forgets the bookkeeping only; the rails themselves keep their level.
void CPowerSupply::StateClear() {
    m_powerOnTimeCodes.fill(kNotPowered);
    for (auto& module : m_railState) {
        module.fill(false);
    }
    cameraPowerBitEnable = 0;
}

void CPowerSupply::CmdTurnOnPower(size_t module, ePowerRail kind) {
    const uint32_t word = ConvertPowerRailBitfields(module, kind);
    // The hook comes before the rails go up here and after they have gone down in CmdTurnOffPower,
    // so in both cases it runs while they are still off.
    RailChangeHook(word, true);
    CmdTurnOnDevicePower(word);
    StateMark(module, kind, true);
}

void CPowerSupply::CmdTurnOffPower(size_t module, ePowerRail kind) {
    const uint32_t word = ConvertPowerRailBitfields(module, kind);
    CmdTurnOffDevicePower(word);
    RailChangeHook(word, false);
    StateMark(module, kind, false);
}

void CPowerSupply::CmdTurnOnAllRail() {
    CmdTurnOnDevicePower(kPowerWordEverything);
    for (size_t module = 0; module < kPowerModuleCount; module++) {
        StateMark(module, POWER_RAIL_ALL, true);
    }
}

void CPowerSupply::CmdTurnOffAllRail() {
    // A power word names one module, so switching everything off takes one word for each.
    for (size_t module = 0; module < kPowerModuleCount; module++) {
        CmdTurnOffDevicePower(PowerWord(module, ConvertPowerRailBitfields(module, POWER_RAIL_ALL)));
        StateMark(module, POWER_RAIL_ALL, false);
    }
}

void CPowerSupply::CmdTurnOffSelRail(uint32_t mask, size_t count) {
    // Limits the loops to modules that exist. With mask 0x5 and count 2, module 0 is switched off,
    // and module 2 is left alone although its bit is set.
    const size_t last = count < kPowerModuleCount ? count : kPowerModuleCount;
    for (size_t module = 0; module < last; module++) {
        if ((mask >> module & 1) != 0) {
            CmdTurnOffDevicePower(
                PowerWord(module, ConvertPowerRailBitfields(module, POWER_RAIL_ALL)));
        }
    }
    // Called once for the whole selection, after the last module is down, and with word 0 because
    // no single word describes several modules.
    RailChangeHook(0, false);
    for (size_t module = 0; module < last; module++) {
        if ((mask >> module & 1) != 0) {
            StateMark(module, POWER_RAIL_ALL, false);
        }
    }
}

// A registered driver takes precedence. With none, the rails are driven directly in a diagnostics
// image, and in other images nothing happens.
void CPowerSupply::PlaceServe(size_t module, ePowerRail kind, bool on) {
    if (CDeviceDriverPeripheral* driver = DeviceAt(module, kind)) {
        on ? driver->PowerOn() : driver->PowerOff();
    } else if (CEnvironment::IsDiagsImage()) {
        EnablePowerRail(on, module, PowerRailBit(kind));
    }
}

// Only the low 32 bits of the time code are converted, so the logged time starts again from zero
// when they wrap.
float CPowerSupply::Seconds() {
    return ClockToSecondConvert(static_cast<uint32_t>(IspTimeCodeGet()));
}

void CPowerSupply::Mark(eFwMarkEventLog event) {
    if (CTimeProfiler::instance != nullptr) {
        CTimeProfiler::instance->Profiling(FwMarkEventLabel(event));
    }
}

bool CPowerSupply::BoardGpioSet(uint32_t gpio, bool on) {
    return CSensorBoard::instance != nullptr && CSensorBoard::instance->GpioSet(gpio, on);
}

// Rail lists and scripts.

void CPowerSupply::PowerRailMapping(const sPowerRailDescr* list, sPowerRailInfo* info) {
    *info = {};
    // A null list, or one that starts with the end token, leaves the record cleared. If a token
    // occurs twice, the later line wins.
    for (; list != nullptr && list->token != RAIL_TOKEN_END; list++) {
        const auto gpio = static_cast<uint16_t>(list->gpio);
        switch (list->token) {
        case RAIL_TOKEN_CLOCK:
            info->clock = gpio;
            break;
        case RAIL_TOKEN_SHUTDOWN:
            info->shutdown = gpio;
            break;
        case RAIL_TOKEN_AVDD:
            info->avdd = gpio;
            break;
        case RAIL_TOKEN_AVDD2:
            info->avdd2 = gpio;
            break;
        case RAIL_TOKEN_DVDD:
            info->dvdd = gpio;
            break;
        case RAIL_TOKEN_SUPPLY4:
            info->supply4 = gpio;
            break;
        case RAIL_TOKEN_SUPPLY5:
            info->supply5 = gpio;
            break;
        case RAIL_TOKEN_AF_SUPPLY:
            info->afSupply = gpio;
            break;
        case RAIL_TOKEN_PMU_ENABLE:
            info->pmuEnable = gpio;
            break;
        case RAIL_TOKEN_SUPPLY8:
            info->supply8 = gpio;
            break;
        default:
            CLogger::Print("Unsupported power rail token %x\n", list->token);
            break;
        }
    }
}

// Also switches off, when `on` is false, and walks the list in the same direction then. The range
// test depends on the known tokens lying without gaps between RAIL_TOKEN_CLOCK and
// RAIL_TOKEN_SUPPLY8.
void CPowerSupply::ForceTurnOnPowerRail(bool on, const sPowerRailDescr* list) {
    for (; list != nullptr && list->token != RAIL_TOKEN_END; list++) {
        if (list->token >= RAIL_TOKEN_CLOCK && list->token <= RAIL_TOKEN_SUPPLY8) {
            BoardGpioSet(list->gpio, on);
        } else {
            CLogger::Print("Unsupported power rail token %x\n", list->token);
        }
    }
}

void CPowerSupply::ScriptRegisterWrite(uint32_t offset, uint8_t value) {
    RegisterBlock(kIspControlBlock).Write(Register32{offset}, value);
}

// Runs in the caller's task, so the delays of a script hold up the caller. It ends at SCRIPT_END
// or after `count` steps, whichever comes first, and a null script does nothing. An unknown
// command is logged and skipped.
void CPowerSupply::sendScript(size_t count, const sConfigScript* script) {
    for (size_t i = 0; i < count && script != nullptr; i++) {
        const sConfigScript& step = script[i];
        switch (step.command) {
        case SCRIPT_NOP:
        case SCRIPT_NOP1:
            break;
        case SCRIPT_DELAY:
            kfx::os::TaskDelay(step.value);
            break;
        case SCRIPT_SENSOR_RESET:
        case SCRIPT_SENSOR_CLOCK:
            // The sensor reset and clock maps are retired: every sensor's register is 0.
            CLogger::Print("%s: %s: Fennel support deprecated, use new GPIODrv\n", Name(),
                           "sendScript");
            ScriptRegisterWrite(0, step.value);
            break;
        case SCRIPT_GPIO:
            BoardGpioSet(step.argument, step.value != 0);
            break;
        case SCRIPT_END:
            return;
        default:
            KFX_ERROR("%s: unknown script cmd %x", Name(), step.command);
            break;
        }
    }
}

// What a board that has nothing better says.

bool CPowerSupply::NotSupported(const char* operation) const {
    CLogger::Print("%s: %s Not Supported\n", Name(), operation);
    // The constant result lets the refusing defaults below return this call directly.
    return false;
}

bool CPowerSupply::GetPowerRail(size_t, ePowerRail, const sPowerRailDescr**) {
    return NotSupported("GetPowerRail");
}
bool CPowerSupply::MiscOutputSet(ePowerOutputSrc, float, int, size_t) {
    return NotSupported("MiscOutputSet");
}
bool CPowerSupply::MiscOutputParamGet(uint32_t, uint32_t*) {
    return NotSupported("MiscOutputParamGet");
}
uint32_t CPowerSupply::ManualConversionRead(uint16_t, uint16_t) {
    NotSupported("ManualConversionRead");
    return 0;
}
bool CPowerSupply::GetState(uint32_t*) {
    return NotSupported("GetState");
}
bool CPowerSupply::GetBoardInfo() {
    return NotSupported("GetBoardInfo");
}

void CPowerSupply::Info() const {
    CDeviceDriver::Info();
    CLogger::Print("  Class: CPowerSupply\n");
    CLogger::Print("   cameraPowerBitEnable = %08x\n", cameraPowerBitEnable);
}
