#pragma once

// The channel commands aimed at a channel's image sensor. Each is a handler of the host command
// table: it reads its arguments from the frame, which the table has checked to be long enough,
// calls the channel's capture interface, which posts the request to the capture filter that owns
// the sensor driver and waits for it, and writes its answer back into the frame. A channel
// without a capture interface refuses them.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/sensor_commands.h"

class CIspController;

namespace sensor_commands {

// The handlers of commands with a payload take the host's record (camera/abi/sensor_commands.h),
// the frame's length and where the answer's length goes; a record's tail lies inside the length.
int FrameRateSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int NvmGet(CIspController& c, sCIspCmdChSensorNvmGet& r, uint32_t length, uint32_t* replyLength);
int NvmReload(CIspController& c, sCIspCmdChSensorNvmReload& r, uint32_t length,
              uint32_t* replyLength);
int TestPatternConfig(CIspController& c, sCIspCmdChSensorTestPatternConfig& r, uint32_t length,
                      uint32_t* replyLength);
int WarmStartupConfig(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int CustomSettingConfig(CIspController& c, sCIspCmdChSensorCustomSettingConfig& r, uint32_t length,
                        uint32_t* replyLength);
int TemperatureGet(CIspController& c, sCIspCmdChSensorTemperatureGet& r, uint32_t length,
                   uint32_t* replyLength);
int PerModuleLscInfoGet(CIspController& c, sCIspCmdChSensorPerModuleLscInfoGet& r, uint32_t length,
                        uint32_t* replyLength);
int Install(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int HdrRatioSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int BinningModeSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int SidebandEnableSet(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t length,
                      uint32_t* replyLength);
int ConfigurationCreate(CIspController& c, sCIspCmdChSensorConfigurationCreate& r, uint32_t length,
                        uint32_t* replyLength);
int DynamicBlcEnable(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t length,
                     uint32_t* replyLength);
int DynamicBlcConfig(CIspController& c, sCIspCmdChDynamicBlcConfig& r, uint32_t length,
                     uint32_t* replyLength);
int BlcReadEnable(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t length,
                  uint32_t* replyLength);
int HsOutputLevelSet(CIspController& c, sCIspCmdChHalf& r, uint32_t length, uint32_t* replyLength);
int StreamStandby(CIspController& c, sCIspCmdChSensorSwitch& r, uint32_t length,
                  uint32_t* replyLength);
int FrameCountGet(CIspController& c, sCIspCmdChWord& r, uint32_t length, uint32_t* replyLength);
int PerModuleLscGet(CIspController& c, sCIspCmdChSensorPerModuleLscGet& r, uint32_t length,
                    uint32_t* replyLength);
int PerModuleLscGridGet(CIspController& c, sCIspCmdChSensorPerModuleLscGridGet& r, uint32_t length,
                        uint32_t* replyLength);
int StaticDpcInfoGet(CIspController& c, sCIspCmdChSensorStaticDpcInfoGet& r, uint32_t length,
                     uint32_t* replyLength);
int StaticDpcGet(CIspController& c, sCIspCmdChSensorStaticDpcGet& r, uint32_t length,
                 uint32_t* replyLength);
int LpdpHsReceiverTuningSet(CIspController& c, sCIspCmdChLpdpHsReceiverTuningSet& r,
                            uint32_t length, uint32_t* replyLength);
int PublicKey(CIspController& c, sCIspCmdChSensorPublicKey& r, uint32_t length,
              uint32_t* replyLength);
// Commands of the header alone, and the lens records and the phase-pixel answer, which are the
// lens service's and the capture's records (whole frames, copied in and out).
using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);
Handler BlcUpdateSuspend, BlcUpdateResume, PowerOn, PowerOff, LensCalibrationDataSet,
    LensCalibrationDataGet, FpdcGet;

// The sensor's binning mode for the host's mode.
uint32_t BinningModeOf(uint16_t hostMode);

// The temperature's fraction, in 1/32768 degree, as the hundredths that the log prints.
int TemperatureHundredths(int16_t fraction);

}  // namespace sensor_commands
