#pragma once

// The channel commands aimed at a channel's image sensor. Each is a handler of the host command
// table: it reads its arguments from the frame, which the table has checked to be long enough,
// calls the channel's capture interface, which posts the request to the capture filter that owns
// the sensor driver and waits for it, and writes its answer back into the frame. A channel
// without a capture interface refuses them.

#include <cstdint>

#include "camera/abi/commands.h"

class CIspController;

namespace sensor_commands {

using Handler = int(CIspController& c, uCIspCmd* frame, uint32_t length, uint32_t* replyLength);

Handler FrameRateSet, NvmGet, NvmReload, TestPatternConfig, WarmStartupConfig, CustomSettingConfig,
    TemperatureGet, PerModuleLscInfoGet, BlcUpdateSuspend, BlcUpdateResume, Install, HdrRatioSet,
    BinningModeSet, SidebandEnableSet, LensCalibrationDataSet, ConfigurationCreate,
    DynamicBlcEnable, DynamicBlcConfig, BlcReadEnable, PowerOn, PowerOff, LensCalibrationDataGet,
    HsOutputLevelSet, FpdcGet, StreamStandby, FrameCountGet, PerModuleLscGet, PerModuleLscGridGet,
    StaticDpcInfoGet, StaticDpcGet, LpdpHsReceiverTuningSet, PublicKey;

// The sensor's binning mode for the host's mode.
uint32_t BinningModeOf(uint16_t hostMode);

// The temperature's fraction, in 1/32768 degree, as the hundredths that the log prints.
int TemperatureHundredths(int16_t fraction);

// Register settings that one custom-setting command carries at most.
inline constexpr uint16_t kCustomSettingsMax = 64;

// The module's shading table at its largest, a 17 by 13 grid of four colours, and the grid's
// positions: the answers without and with them. The sensor key exchange's record.
inline constexpr uint16_t kPerModuleLscTableMax = 884;
inline constexpr uint16_t kLscGridColumnsMax = 19, kLscGridRowsMax = 15;
inline constexpr uint16_t kPerModuleLscLength = 13 + kPerModuleLscTableMax;
inline constexpr uint16_t kPerModuleLscGridLength = 152 + kPerModuleLscTableMax;
inline constexpr uint16_t kPublicKeyLength = 196;
// The lens calibration record as the host sends it, and as it is answered.
inline constexpr uint16_t kLensCalibrationSetLength = 52;
inline constexpr uint16_t kLensCalibrationGetLength = 56;

}  // namespace sensor_commands
