// The lens-shading filter's own commands, after those of every algorithm filter. Tables travel
// with their command, so that one that waits for the next frame does not point into its sender's
// memory.
#pragma once

#include <cstdint>

#include "camera/algorithms/filter/algorithm_commands.h"
#include "camera/algorithms/shading/CAdaptiveLS.h"
#include "camera/records/shading_records.h"

class CBuffer;

enum class eLSMode : uint32_t { Regular = 0, Normalised = 1 };
enum class eLSModulationMode : uint32_t { Brightness = 0 };
enum class eALSTestPattern : uint32_t { Whole = 0, LeftHalf = 1 };

struct sLscFlagCmd {
    uint8_t immediate;
    uint8_t on;
};
struct sLscWordCmd {
    uint8_t immediate;
    uint32_t value;
};
struct sLscPairCmd {
    uint8_t immediate;
    uint32_t first;
    uint32_t second;
};
// A host record in host memory, which the host keeps while the filter uses it.
struct sLscHostRecordCmd {
    uint8_t immediate;
    const void* record;
    uint32_t bytes;
};
struct sLscCropCmd {
    uint8_t immediate;
    sLSParamsCropped crop;
};
struct sLscAlsEnableCmd {
    uint8_t immediate;
    uint8_t enable;
    eCIspALSMethod method;
};
struct sLscCctTableCmd {
    uint8_t immediate;
    uint8_t count;
    uint32_t cct[kALSReferences];
};
struct sLscPolynomialCmd {
    uint8_t immediate;
    uint8_t reference;
    uint8_t count;
    uint32_t cct;
    int64_t coefficients[kALSPolyMaxCoefficients];
};
struct sLscModulationTablesCmd {
    uint8_t immediate;
    sLSCModulationTable brightness;
    sLSCLuxModulationTable lux;
};
// The buffers are the command's: the sender retains them and the handler releases them.
struct sLscReprocessCmd {
    uint8_t immediate;
    CBuffer* meta;
    CBuffer* host;
    CBuffer* record;
};

namespace lsc_cmd {

inline constexpr kfx::Command<sLscHostRecordCmd> kLSParamsFullImageSet{6};
inline constexpr kfx::Command<sLscCropCmd> kLSParamsCroppedImageSet{7};
inline constexpr kfx::Command<sLscFlagCmd> kLensShadingEnableSet{8};
inline constexpr kfx::Command<sAlgoCmd, sLscFlagCmd> kLensShadingEnableGet{9};
inline constexpr kfx::Command<sLscWordCmd> kLensShadingModeSet{10};
inline constexpr kfx::Command<sAlgoCmd, sLscWordCmd> kLensShadingModeGet{11};
inline constexpr kfx::Command<sLscAlsEnableCmd> kALSEnableSet{12};
inline constexpr kfx::Command<sAlgoCmd, sLscFlagCmd> kALSEnableGet{13};
inline constexpr kfx::Command<sLscCctTableCmd> kALSCCTTableSet{14};
inline constexpr kfx::Command<sLscWordCmd> kALSCOperationModeSet{15};
inline constexpr kfx::Command<sLscPolynomialCmd> kALSPolynomialTableSet{16};
inline constexpr kfx::Command<sLscPairCmd> kALSManualCCTSet{17};
inline constexpr kfx::Command<sLscWordCmd> kALSCCTFilterSet{18};
inline constexpr kfx::Command<sLscWordCmd> kALSCCTThresholdSet{19};
inline constexpr kfx::Command<sLscPairCmd> kALSCCTConvSpeedSet{20};
inline constexpr kfx::Command<sLscPolynomialCmd, sLscPolynomialCmd> kALSPolynomialTableGet{21};
inline constexpr kfx::Command<sLscWordCmd> kALSTestPatternSet{22};
inline constexpr kfx::Command<sLscPairCmd> kALSCCTLimitSet{23};
inline constexpr kfx::Command<sLscFlagCmd> kALSSuspendUpdates{24};
inline constexpr kfx::Command<sLscModulationTablesCmd> kModulationTableSet{25};
inline constexpr kfx::Command<sLscReprocessCmd> kRawReprocessConfigure{26};
inline constexpr kfx::Command<sLscFlagCmd> kModulationEnable{27};
inline constexpr kfx::Command<sLscWordCmd> kTaskPrioritySet{28};
inline constexpr kfx::Command<sLscFlagCmd> kModulationSuspendSet{29};
inline constexpr kfx::Command<sLscFlagCmd> kSplittingEnableSet{30};
inline constexpr kfx::Command<sLscWordCmd> kNormSelectSet{31};
inline constexpr kfx::Command<sLscFlagCmd> kALSFastmodeEnable{32};
inline constexpr kfx::Command<sLscFlagCmd> kFlashLSCEnable{33};
inline constexpr kfx::Command<sLscHostRecordCmd> kALS2ProfileSet{34};

}  // namespace lsc_cmd

// The filter's properties.
enum eLscProperty : uint32_t {
    kLscWeightOverride = 0x300,   // Below 257 fixes the modulation weight.
    kLscBrightnessRange = 0x301,  // First << 16 | last.
    kLscWeightRange = 0x302,
    kLscDebugFlags = 0x303,  // Bit 4 prints the brightness line.
    kLscSplitting = 0x304,
    kLscNormSelect = 0x305,
};
