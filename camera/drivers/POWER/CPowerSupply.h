#pragma once

#include <array>

#include "camera/bases/CDeviceDriverPeripheral.h"
#include "camera/common/util/fw_mark_event.h"
#include "camera/records/power_rail.h"
#include "kfx/os/primitives.h"

// Switches the power of camera modules. Every change runs in the supply's own task, one command
// after the other; any task may ask for one. A place is one kind of device of one module, and is
// switched by the driver that was registered for it.
class CPowerSupply : public CDeviceDriver {
public:
    static constexpr size_t kNoChannel = SIZE_MAX;
    static constexpr uint64_t kNotPowered = UINT64_MAX;
    static constexpr uint32_t kNoConversion = 0xFFFF;
    static constexpr uint32_t kIlluminatorSupplyFault = 0x80000;

    // Null on a board without power control.
    static inline constinit CPowerSupply* instance = nullptr;

    ~CPowerSupply() override;

    void Info() const override;
    int Standby(bool) override { return 1; }

    // These wait until the task has done the work. A place that does not exist is refused.
    void Init();
    // Forgets what was on, and initialises the board again.
    int Reset() override;
    bool TurnOnPower(size_t channel, ePowerRail kind);
    bool TurnOffPower(size_t module, ePowerRail kind);
    void TurnOffAllRail();
    // Turns off the modules below `count` whose bits are set in `mask`.
    void TurnOffSelRail(uint32_t mask, size_t count);
    // Returns once every earlier command has run.
    void WaitHWReady();
    void WaitTaskReady();

    // These do not wait.
    bool TurnOnDevicePower(uint32_t word);
    bool TurnOffDevicePower(uint32_t word);
    virtual void TurnOnAllRail();

    // A pair that brackets a short access, and leaves on what was on.
    void TurnOnRailTemporarily(bool* wasOn, size_t channel, ePowerRail kind);
    void RestoreTemporaryRailState(bool wasOn, size_t channel, ePowerRail kind);

    // The rest runs in the caller's task.

    // A driver's owner registers null in its place before deleting it.
    bool RegisterDevice(CDeviceDriverPeripheral* driver, size_t module, ePowerRail kind);
    // Empties the place only while it still holds `driver`, so that an owner deleting a driver it
    // registered leaves another owner's registration alone.
    void UnregisterDevice(const CDeviceDriverPeripheral* driver, size_t module, ePowerRail kind);
    bool IsPowerOn(size_t module, ePowerRail kind) const;
    // The ISP time code at which a device of that kind was last switched on, or kNotPowered.
    uint64_t GetPowerOnTimeCode(uint32_t kind) const;

    // False where the board has no lines for that device.
    virtual bool GetPowerRail(size_t module, ePowerRail kind, const sPowerRailDescr** list);
    static void PowerRailMapping(const sPowerRailDescr* list, sPowerRailInfo* info);
    // Drives every line of a list, in the list's order.
    static void ForceTurnOnPowerRail(bool on, const sPowerRailDescr* list);
    void sendScript(size_t count, const sConfigScript* script);

    virtual bool MiscOutputSet(ePowerOutputSrc source, float level, int flag, size_t channel);
    virtual bool MiscOutputParamGet(uint32_t source, uint32_t* value);
    virtual bool EnablePowerRail(bool, size_t, uint32_t) { return false; }
    // Reads converter channel `index` of the measuring chip that `regOffset` selects.
    virtual uint32_t ManualConversionRead(uint16_t index, uint16_t regOffset);
    virtual bool MeasurementsReadGet(sPowerSupplyMeasurements*) { return false; }
    virtual bool GetState(uint32_t* state);
    virtual bool GetBoardInfo();
    // 0, or kIlluminatorSupplyFault.
    virtual uint32_t ValidateConfig() { return 0; }

protected:
    CPowerSupply(const char* name, CObject* parent, uint64_t deviceId);
    // Starts the supply's task; the board class calls it last in its constructor.
    void Run();

    // The task's side of the commands.
    virtual void CmdInit(bool reset) = 0;
    virtual bool CmdTurnOnDevicePower(uint32_t word) = 0;
    virtual bool CmdTurnOffDevicePower(uint32_t word) = 0;
    virtual uint32_t ConvertPowerRailBitfields(size_t module, ePowerRail kind) const = 0;
    void CmdTurnOnPower(size_t module, ePowerRail kind);
    virtual int RailChangeHook(uint32_t, bool) { return 1; }
    // Drives board GPIO `gpio`; false where the board has no such line.
    static bool BoardGpioSet(uint32_t gpio, bool on);
    // Serves one place of a device power word: its registered driver, or in a diagnostics image
    // the board's own rails.
    void PlaceServe(size_t module, ePowerRail kind, bool on);

    CDeviceDriverPeripheral* DeviceAt(size_t module, ePowerRail kind) const;

    // The time of the supplies' log lines: the camera clock in seconds.
    static float Seconds();
    // The host's trace of a power sequence, through the time profiler when one runs.
    static void Mark(eFwMarkEventLog event);

    std::array<uint64_t, 32> m_powerOnTimeCodes;  // By rail bit.
    uint32_t cameraPowerBitEnable = 0;            // For Info: one bit for each place that is on.

private:
    enum class eCommand : int32_t {
        kSync,
        kInit,
        kReset,
        kTurnOnPower,
        kTurnOnDevicePower,
        kTurnOffPower,
        kTurnOffDevicePower,
        kTurnOnAllRail,
        kTurnOffSelRail,
        kTurnOffAllRail,
    };

    struct sCommand {
        eCommand id;
        size_t module = 0;  // For kTurnOffSelRail, the count.
        ePowerRail kind = POWER_RAIL_ALL;
        uint32_t word = 0;  // For kTurnOffSelRail, the mask.
        SemaphoreId reply = 0;
    };

    static constexpr size_t kReplyCount = 8;

    static void Task();
    void TaskRun();
    void Post(const sCommand& command);
    void Cmd(sCommand command);
    void Execute(const sCommand& command);
    void CmdTurnOffPower(size_t module, ePowerRail kind);
    void CmdTurnOnAllRail();
    void CmdTurnOffAllRail();
    void CmdTurnOffSelRail(uint32_t mask, size_t count);
    void StateMark(size_t module, ePowerRail kind, bool on);
    void StateClear();
    void ScriptRegisterWrite(uint32_t offset, uint8_t value);
    bool NotSupported(const char* operation) const;

    static constexpr size_t kPipeDepth = 8;

    CQueue<sCommand> PMUCmdPipe{kPipeDepth};
    std::array<CSemaphore, kReplyCount> m_replies;
    // A waiting caller takes one; a ninth waits for one of the eight to come back.
    CQueue<SemaphoreId> m_idleReplies{kReplyCount};
    CSemaphore m_taskReady;
    TaskId m_task = 0;
    std::array<std::array<bool, kPowerRailKindCount>, kPowerModuleCount> m_railState{};
    std::array<std::array<CDeviceDriverPeripheral*, kPowerRailKindCount>, kPowerModuleCount>
        m_devices{};
};
