#pragma once

// The time-of-flight channel's depth-histogram stage: while enabled it hands one buffer of its
// pool downstream for every frame, and it answers the host's projector compliance query from the
// channel's sensor, its projector driver and the board's supply.

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/filter/CAFilterBase.h"

class CStrobeDriver;
class CTOFSensor;
struct sCIspTofProjectorCompliance;

struct sDhpEnableCmd {
    uint8_t immediate;
    uint8_t enable;
};

struct sDhpPriorityCmd {
    uint8_t immediate;
    uint32_t priority;
};

// The channel's low byte is the immediate flag.
struct sDhpComplianceCmd {
    uint64_t channel;
    uint8_t flag;
    sCIspTofProjectorCompliance* record;
};

struct sDhpSetupDeviceCmd {
    uint32_t channel;
    uint8_t flag;
    CTOFSensor* sensor;
    CStrobeDriver* projector;
};

namespace dhp_cmd {

inline constexpr kfx::Command<sDhpEnableCmd> kEnableSet{algo_cmd::kFirstOwn};
inline constexpr kfx::Command<sAlgoCmd, sDhpEnableCmd> kEnableGet{7};
inline constexpr kfx::Command<sDhpPriorityCmd> kTaskPrioritySet{8};
inline constexpr kfx::Command<sDhpComplianceCmd> kTofProjectorComplianceGet{9};
inline constexpr kfx::Command<sDhpSetupDeviceCmd> kSetupDevice{10};

}  // namespace dhp_cmd

class CDepthHistProc : public CAFilterBase {
public:
    CDepthHistProc(const char* name, CObject* parent, int priority);
    void Info() const override;
    bool Valid() const { return m_valid; }

    int EnableSet(bool enable, bool immediate);
    // Both run at once and fill or take the caller's objects before they return; a channel whose
    // low byte is 0 would leave the command waiting for a frame after its caller has gone, and is
    // refused.
    int TofProjectorComplianceGet(uint64_t channel, sCIspTofProjectorCompliance* record);
    int SetupDeviceByChannel(uint32_t channel, CTOFSensor* sensor, CStrobeDriver* projector);

    bool Enabled() const { return dhpEnabled; }
    bool Suspended() const { return dhpSuspended; }

protected:
    virtual void Initialization() { dhpEnabled = false; }
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;

private:
    static const kfx::CommandTable<CDepthHistProc, 10> kCommands;

    int CmdReset(const sAlgoCmd&) { return 0; }
    int CmdUpdateSuspend(const sAlgoCmd&);
    int CmdUpdateResume(const sAlgoCmd&);
    int CmdPropertyWrite(const sAlgoPropertyCmd&) { return 0; }
    int CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply);
    int CmdEnableSet(const sDhpEnableCmd& p);
    int CmdEnableGet(const sAlgoCmd&, sDhpEnableCmd* reply);
    int CmdTaskPrioritySet(const sDhpPriorityCmd& p);
    int CmdTofProjectorComplianceGet(const sDhpComplianceCmd& p);
    int CmdSetupDevice(const sDhpSetupDeviceCmd& p);

    bool dhpEnabled = false;
    bool dhpSuspended = false;
    CTOFSensor* sensor = nullptr;
    CStrobeDriver* projector = nullptr;
    bool m_valid = false;
};
