#pragma once

// The defect-pixel correction filter. Once a frame it turns the frame's DPC statistics and their
// parameter trailer into the settings that the raw-processing block drivers program into the
// ISP's defect-pixel correction unit: the static defects, the detection thresholds from the
// sensor's noise, the neighbour weights blended by gain and light, and the unit's control word.
// The camera command controller configures it with numbered commands that run on its task.
//
// CDPCTovra holds the commands, the stored settings and the per-frame processing of the older
// generation, CDPCTovraBirch that of the current generation, and CDPCTovraCedar is the one the
// image flow creates.

#include <cstddef>
#include <cstdint>

#include "camera/statistics/DpcCompute.h"
#include "camera/statistics/DpcSettings.h"
#include "kfx/core/CFilter.h"

class CSensorTuningParam;

// A question for the sensor's noise model: the fields as the noise model takes them.
struct sDpcNoiseQuery {
    bool alternate;
    bool quarterDigital;  // the frame's pixel mode
    bool useTables;       // the frame's noise flag
    bool keyFlag;
    uint16_t sensorMode;
    uint16_t analogGain;   // 1/256
    uint16_t digitalGain;  // the scale word x gain B / 256
    uint16_t scale;
    uint16_t postGain;  // the frame's noise word
};
// The noise standard deviations (16.16) at dpc::kNoiseLevels; 0 when it has none.
using DpcNoiseSource = int (*)(void* context, uint32_t sensorId, const sDpcNoiseQuery& query,
                               uint32_t std[5]);

class CDPCTovra : public CFilter {
public:
    static constexpr size_t kStackBytes = 5120;
    static constexpr size_t kChannels = 6;
    static constexpr size_t kStaticDefects = 600;
    static constexpr uint32_t kPropertyDisable = 1152;

    enum eCmd : int32_t {
        kCmdCaptureInfoSet = 1,
        kCmdCaptureInfoGet = 2,
        kCmdStaticDefectsTableSet = 3,
        kCmdLuxToKnobSet = 4,
        kCmdKnobToSettingsSet = 5,
        kCmdFrameParamsGet = 6,
        kCmdCtrlValueOverride = 8,
        kCmdMaxDynCountOverride = 9,
        kCmdDynThreshold0Override = 10,
        kCmdDynThreshold1Override = 11,
        kCmdDespThreshold0Override = 12,
        kCmdDespThreshold1Override = 13,
        kCmdMaxCornerOverride = 14,
        kCmdMaxEdgeOverride = 15,
        kCmdMaxCenterOverride = 16,
        kCmdNoiseModelSet = 17,
        kCmdNoiseModelLast = 19,
        kCmdCorrectionModeSet = 20,
        kCmdCoefficientParamsSet = 21,
        kCmdGainCapsSet = 22,
        kCmdLowLightLuxSet = 23,
        kCmdPropertyWrite = 24,
        kCmdPropertyRead = 25,
        kCmdCount = 25,
    };

    CDPCTovra(const char* name, CObject* parent, int priority, uint32_t channel);
    ~CDPCTovra() override;

    // Proxies: each posts its command to the filter's task and waits.
    int StaticDefectsTableSet(const uint32_t* table, uint32_t count);
    int LowLightLuxSet(uint16_t lux, bool flag);
    int CorrectionModeSet(uint8_t mode);
    int PropertyWrite(uint32_t property, uint32_t value);
    int PropertyRead(uint32_t property, uint32_t* value);
    int CtrlValueOverride(uint32_t value, bool enable);
    int MaxDynCountOverride(uint32_t value, bool enable);
    // The detection thresholds that replace the computed ones: four values and the byte that
    // says which of them apply.
    int DynThreshold0Override(const uint16_t (&values)[4], uint8_t channels);
    int DynThreshold1Override(const uint16_t (&values)[4], uint8_t channels);
    int DespThreshold0Override(const uint16_t (&values)[4], uint8_t channels);
    int DespThreshold1Override(const uint16_t (&values)[4], uint8_t channels);
    // The largest corner, edge and centre counts that replace the computed ones, likewise.
    int MaxCornerOverride(const uint8_t (&values)[4], uint8_t channels);
    int MaxEdgeOverride(const uint8_t (&values)[4], uint8_t channels);
    int MaxCenterOverride(const uint8_t (&values)[4], uint8_t channels);
    // The overrides as they stand: `index` 0 to 3 in the order of the threshold commands, 0 to 2
    // in that of the count commands.
    struct sThresholdOverride {
        uint16_t values[4];
        uint8_t channels;
    };
    struct sMaxOverride {
        uint8_t values[4];
        uint8_t channels;
    };
    sThresholdOverride ThresholdOverrideGet(size_t index) const {
        return index < 4 ? m_thresholdOverrides[index] : sThresholdOverride{};
    }
    sMaxOverride MaxOverrideGet(size_t index) const {
        return index < 3 ? m_maxOverrides[index] : sMaxOverride{};
    }
    uint8_t CorrectionModeGet() const { return m_correctionMode; }

    // The services it asks, each frame for the frame's own sensor (by its id): the sensor's
    // tuning (the DPC mode) and its noise model. The image flow gives its tuning service and
    // noise model; without a tuning the mode is 1, without a noise model the deviations are 0.
    using TuningSource = const CSensorTuningParam* (*)(uint32_t sensorId);
    void TuningSourceSet(TuningSource source) { m_tuningSource = source; }
    void NoiseSourceSet(DpcNoiseSource source, void* context) {
        m_noise = source;
        m_noiseContext = context;
    }

    uint32_t Channel() const { return m_channel; }
    uint32_t StaticDefectCount() const { return m_staticCount; }
    bool Disabled() const { return m_disabled; }
    static inline CDPCTovra* instances[kChannels] = {};

protected:
    void Started() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    unsigned long CmdProcessor(unsigned long id, unsigned long paramBytes,
                               unsigned long replyCapacity, void* params) override;
    // One frame: the settings for the frame's statistics buffer. The older generation's: the
    // thresholds and counts by the frame's gain and light, two weight sets blended by its gain,
    // the control word with the correction mode; the override commands replace what they name.
    virtual void DpcBufferProcessor(const CBuffer* input);
    virtual void Gain2Thresholds(const sDpcInputTrailer& t, sRawProcDPCSettings& settings);
    virtual void SetCorrectionCoefficients(const sDpcInputTrailer& t,
                                           sRawProcDPCSettings& settings);
    virtual void SetConfiguration(sRawProcDPCSettings& settings);
    // A zeroed settings buffer of at least `bytes` from pool 0, or none (logged).
    CBuffer* OutputGet(size_t bytes);
    // Sends the settings on output 0 and drops the filter's reference.
    void OutputPost(CBuffer* out, size_t bytes);
    // The noise thresholds of the older generation at each gain node, from the noise model.
    void ThresholdNodesCompute();
    static constexpr uint16_t kGainNodes[kDpcOlderGainNodes] = {256, 512, 1024, 2048};
    static constexpr uint16_t kNoiseLevels[kDpcOlderNoiseLevels] = {0, 256, 512, 768, 1023};
    int Post(int32_t id, const void* payload, size_t bytes, void* reply = nullptr,
             size_t replyBytes = 0);

    uint32_t m_channel;
    bool m_firstFrame = true;
    uint32_t m_static[kStaticDefects] = {};
    uint32_t m_staticCount = 0;
    uint8_t m_knobToSettings[36] = {};
    uint8_t m_luxToKnob[36] = {};
    uint32_t m_captureInfo[2] = {};
    sDpcInputTrailer m_frame{};  // the last input's parameters
    uint8_t m_correctionMode = 1;
    int32_t m_lastFrameIndex = -1;
    struct sOverride {
        uint32_t value;
        bool enable;
    };
    sOverride m_ctrlOverride{}, m_maxDynOverride{};
    sThresholdOverride m_thresholdOverrides[4]{};
    sMaxOverride m_maxOverrides[3]{};
    int ThresholdOverride(int32_t id, const uint16_t (&values)[4], uint8_t channels);
    int MaxOverride(int32_t id, const uint8_t (&values)[4], uint8_t channels);
    uint8_t m_noiseModel[16] = {};
    uint16_t m_thresholdNodes[kDpcOlderGainNodes][kDpcOlderNoiseLevels] = {};
    uint8_t m_coefficientBlocks[1 + 3 + 3][64] = {};  // A, B[3], C[3]
    uint16_t m_gainCaps[2] = {2048, 512};
    uint16_t m_lowLightLux = 5;
    bool m_lowLightFlag = false;
    bool m_disabled = false;  // property 1152
    TuningSource m_tuningSource = nullptr;
    DpcNoiseSource m_noise = nullptr;
    void* m_noiseContext = nullptr;
};

// The current generation's per-frame processing.
class CDPCTovraBirch : public CDPCTovra {
public:
    CDPCTovraBirch(const char* name, CObject* parent, int priority, uint32_t channel);
    ~CDPCTovraBirch() override;
    static inline CDPCTovraBirch* inst[kChannels] = {};

    // The control word: all corrections on, the static list with defects to use.
    static uint32_t ControlWord(uint32_t staticDefects, bool disabled);
    // The settings of a frame that brings no statistics of its own (a still's pass, a frame the
    // host sends back or the history regenerates), from its parameters as `t` gives them and
    // with `staticDefects` static entries: made as the filter makes a frame's, without touching
    // what the filter keeps. The algorithm control calls it in its own task; it reads only the
    // filter's settings.
    void SettingsCompute(const sDpcInputTrailer& t, uint32_t staticDefects,
                         sRawProcDPCBirchSettings& settings);

protected:
    void DpcBufferProcessor(const CBuffer* input) override;
    void Gain2ThresholdsBirch(const sDpcInputTrailer& t, sRawProcDPCBirchSettings& settings);
    void SetCorrectionCoefficientsBirch(const sDpcInputTrailer& t,
                                        sRawProcDPCBirchSettings& settings);
    // The unit's configuration: the channel limits and largest values, the control word for the
    // settings' static entries.
    void SetConfigurationBirch(sRawProcDPCBirchSettings& settings) const;
    uint8_t DpcMode(const sDpcInputTrailer& t, uint32_t ispGain) const;
};

class CDPCTovraCedar : public CDPCTovraBirch {
public:
    CDPCTovraCedar(const char* name, CObject* parent, int priority, uint32_t channel);
    ~CDPCTovraCedar() override;
    static inline CDPCTovraCedar* instCedar[kChannels] = {};
};
