// The lens-shading filter of one camera channel. For each frame that algorithm control hands it
// ("Algo2LSC": the frame's sMetaData and the record programmed for the channel), it produces the
// record that programs the ISP's lens-shading block ("LSCOut"): the base profile, the adjusted
// profile (the base with its strength modulated by scene brightness and lux, corrected for the
// illuminant by adaptive lens shading, and normalised), and the register configuration and gain
// table of each. It keeps the host's calibration, the stream's crop, the modulation tables and
// the adaptive state from frame to frame.
//
// CLSC2 is the filter that the image flow creates ("LSC2"): it adds the statistics input
// ("Stat2LSC") that the thumbnail method measures, and that method's profile set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/filter/CAFilterBase.h"
#include "camera/algorithms/shading/CAdaptiveLS2.h"
#include "camera/algorithms/shading/CLensShading.h"
#include "camera/algorithms/shading/shading_commands.h"
#include "camera/records/sMetaData.h"

class CBuffer;

class CLSC : public CAFilterBase {
public:
    // The same index serves the output pipe and the pool its buffers come from: the tests bind
    // both at 0. When that pool has no free buffer, the frame is still answered, with a message
    // that carries no record.
    static constexpr size_t kRecordOutput = 0;

    ~CLSC() override;
    void Info() const override;

    // Each waits for its command unless noted; `immediate` is the command's immediate flag.
    int LSParamsFullImageSet(const sCIspCmdTovraChLSCConfigure* config, size_t bytes);
    // The shifts in the crop are applied to cell sizes and window origins by the generator, so
    // they must stay small: a horizontal shift of 20 is refused with kAlgoCmdRefused.
    int LSParamsCroppedImageSet(const sLSParamsCropped& crop, bool immediate);
    int LensShadingEnableSet(bool on, bool immediate);
    int LensShadingModeSet(eLSMode mode, bool immediate);
    // The brightness table lists its points from bright to dark, with a weight for each. With
    // points 110 and 10 and weights 256 and 0, a brightness of 85 gives 256 * 75 / 100 = 192. A
    // table that claims four points is refused.
    int LensShadingModulationTableSet(const sLSCModulationTable& table,
                                      const sLSCLuxModulationTable& lux);
    // Writes the field at once from the caller's context instead of sending a command, so it is
    // not ordered behind commands that are still queued.
    void LensShadingModulationModeSelect(eLSModulationMode mode) { modulationMode = mode; }
    int ALSEnableSet(bool on, eCIspALSMethod method, bool immediate);
    // The arguments are checked when the command runs. Reference 4 with four coefficients is
    // refused, and so is reference 0 with five.
    int ALSPolynomialTableSet(uint8_t reference, uint8_t count, uint32_t cct,
                              const int64_t* coefficients, bool immediate);
    int ALSPolynomialTableGet(uint8_t reference, uint8_t* count, uint32_t* cct,
                              int64_t* coefficients);
    int ALSCOperationModeSet(eALSCOpMode mode, bool immediate);
    int ALSManualCCTSet(uint32_t enable, uint32_t cct, bool immediate);
    int ALSCCTFilterSet(eALSCCCTFilter filter, bool immediate);
    int ALSCCTThresholdSet(uint32_t kelvin, bool immediate);
    // The pair (1, 0) is refused, so a caller has to check the result before relying on the new
    // speed.
    int ALSCCTConvSpeedSet(uint32_t a, uint32_t b, bool immediate);
    int ALSTestPatternSet(eALSTestPattern pattern, bool immediate);
    int ALSCCTLimitSet(uint32_t low, uint32_t high, bool immediate);
    // Posted without waiting.
    int ALSSuspend(bool immediate);
    int ALSResume(bool immediate);
    int ALSFastmodeEnable(bool on, bool immediate);
    int FlashLSCEnable(bool on, bool immediate);
    // The command holds a reference to each buffer until it has run.
    int ConfigRawReprocessLSC(CBuffer* meta, CBuffer* host, CBuffer* record, bool immediate);
    int LSCModulationEnableSet(uint8_t on, bool immediate);
    // Posted without waiting.
    int LSCModulationSuspendSet(uint8_t on, bool immediate);
    // Returns the priority that was in force before, so a caller can raise it for a while and then
    // hand the returned value back: 61 returns 60, and 60 then returns 61.
    int AdjustTaskPriority(int priority);
    // This version accepts the set without using it, and its 0 equals the success code. CLSC2
    // overrides it and sends the set to its task as a command.
    virtual int ALS2ProfileSet(const sCIspCmdChAls2ProfileSet* set, size_t bytes) { return 0; }

    const sLSCState& State() const { return alsState; }
    uint32_t SettingCounter() const { return settingCounter; }
    const sLSCModulationTable& ModulationTable() const { return modulationTable; }
    // Both engines are dereferenced without a test here and below, so a derived constructor has to
    // pass real objects for them.
    const CLensShading& Generator() const { return *pLensShading; }
    const CAdaptiveLS& Adaptive() const { return *pAdaptiveLS; }

protected:
    // Takes both engines.
    CLSC(const char* name, CObject* parent, int priority, size_t sources, CLensShading* generator,
         CAdaptiveLS* adaptive);

    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    void Started() override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    // Called from the constructor of the derived filter, not from this one. During construction
    // the call reaches no override of a class derived further.
    virtual void Initialization();

    void ProcessLSC(const sLsConfigMeta& meta, const sLensShadingMeta* reference,
                    const uint32_t* request, bool reprocess);
    void ConfigLSC(CBuffer* meta, CBuffer* host, CBuffer* record);
    void GenerateLS4CroppedImage(const sLSParamsCropped& crop);
    uint32_t ComputeModulationWeight(uint32_t brightness) const;
    static sLsConfigMeta ConfigMetaFromFrame(const sMetaData& meta);
    void StateRefresh();
    void RecordPost(CBuffer* buffer);

    CLensShading* pLensShading = nullptr;
    CAdaptiveLS* pAdaptiveLS = nullptr;
    // Holds a pointer to the gains, not the gains: the memory of the record it was made from must
    // stay in place for as long as this is used.
    sLSCalibration calibration{};
    bool calibrationValid = false;
    sLSParamsCropped croppedParams{};
    bool bCroppedValid = false;
    bool bNormalizedGains = false;
    bool bLensShadingEnable = false;
    eLSMode lensShadingMode = eLSMode::Regular;
    bool bModulationEnable = true;
    bool bModulationSuspend = false;
    eLSModulationMode modulationMode = eLSModulationMode::Brightness;
    uint8_t flashCountdown = 0;
    sLSCModulationTable modulationTable{};
    bool modulationTableSet = false;
    sLSCLuxModulationTable luxModulationTable{};
    // The bright end comes first. Through the property interface the pair travels in one word,
    // bright end in the upper 16 bits: 100 << 16 | 20 means 100 down to 20.
    uint32_t brightnessRange[2] = {110, 0};
    // Weights count in 1/256: 256 applies the whole correction, and 0 makes the reference plane
    // flat at unity.
    uint32_t weightRange[2] = {256, 1};
    uint32_t weightOverride = 256;
    bool bWeightOverride = false;
    uint32_t debugFlags = 0;
    bool bSettingChanged = false;
    sLSCState alsState{};
    uint32_t settingCounter = 0;
    // The thumbnail method's measurement of the last usable frame.
    float ratioR[kAls2ThumbPoints] = {};
    // Blue over green for each thumbnail point, divided by the inverse map. Entries beyond the
    // points of the last measurement keep older values, so the masks decide which ones count.
    float ratioB[kAls2ThumbPoints] = {};
    // Holds 1 for a point whose ratio lies within 0.1 of the mean and 0 otherwise. Points past the
    // end of the thumbnail are 0.
    uint8_t maskR[kAls2ThumbPoints] = {};
    uint8_t maskB[kAls2ThumbPoints] = {};
    // Starts at unity, and a measurement with too few usable points leaves the earlier value. The
    // frame record carries it in Q12, so 1.0 is sent as 4096.
    float meanR = 1.0f;
    float meanB = 1.0f;
    // Width, then height. This is taken over even from frames of which nothing else is measured.
    uint16_t thumbSize[2] = {};
    bool bPendingSplit = false;
    bool pendingSplit = false;
    bool bForceRegenerate = true;
    bool bPendingNormSelect = false;
    uint32_t pendingNormSelect = 0;

private:
    // The second template argument, 33, equals the number of handlers declared below, so a new
    // command changes the handler list, the table and this number together.
    static const kfx::CommandTable<CLSC, 33> kCommands;

    int CmdReset(const sAlgoCmd&);
    int CmdUpdateSuspend(const sAlgoCmd&);
    int CmdUpdateResume(const sAlgoCmd&);
    int CmdPropertyWrite(const sAlgoPropertyCmd& p);
    int CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply);
    int CmdLSParamsFullImageSet(const sLscHostRecordCmd& p);
    int CmdLSParamsCroppedImageSet(const sLscCropCmd& p);
    int CmdLensShadingEnableSet(const sLscFlagCmd& p);
    int CmdLensShadingEnableGet(const sAlgoCmd&, sLscFlagCmd* reply);
    int CmdLensShadingModeSet(const sLscWordCmd& p);
    int CmdLensShadingModeGet(const sAlgoCmd&, sLscWordCmd* reply);
    int CmdALSEnableSet(const sLscAlsEnableCmd& p);
    int CmdALSEnableGet(const sAlgoCmd&, sLscFlagCmd* reply);
    int CmdALSCCTTableSet(const sLscCctTableCmd& p);
    int CmdALSCOperationModeSet(const sLscWordCmd& p);
    int CmdALSPolynomialTableSet(const sLscPolynomialCmd& p);
    int CmdALSManualCCTSet(const sLscPairCmd& p);
    int CmdALSCCTFilterSet(const sLscWordCmd& p);
    int CmdALSCCTThresholdSet(const sLscWordCmd& p);
    int CmdALSCCTConvSpeedSet(const sLscPairCmd& p);
    int CmdALSPolynomialTableGet(const sLscPolynomialCmd& p, sLscPolynomialCmd* reply);
    int CmdALSTestPatternSet(const sLscWordCmd& p);
    int CmdALSCCTLimitSet(const sLscPairCmd& p);
    int CmdALSSuspendUpdates(const sLscFlagCmd& p);
    int CmdLensShadingModulationTableSet(const sLscModulationTablesCmd& p);
    int CmdLSCRawReprocessConfigure(const sLscReprocessCmd& p);
    int CmdLSCModulationEnable(const sLscFlagCmd& p);
    int CmdLSCTaskPrioritySet(const sLscWordCmd& p);
    int CmdLSCModulationSuspendSet(const sLscFlagCmd& p);
    int CmdLSCSplittingEnableSet(const sLscFlagCmd& p);
    int CmdLSNormSelectSet(const sLscWordCmd& p);
    int CmdALSFastmodeEnable(const sLscFlagCmd& p);
    int CmdFlashLSCEnable(const sLscFlagCmd& p);
};

class CLSC2 : public CLSC {
public:
    static constexpr size_t kStackBytes = 1792;
    // A message on this input lists the frame's sMetaData first and the programmed record second;
    // the second may be null.
    static constexpr size_t kFrameInput = 0;
    // A message on this input lists the statistics buffer, the frame's sMetaData and the host
    // block, in that order. A shorter list counts as null for the rest.
    static constexpr size_t kStatisticsInput = 1;

    CLSC2(const char* name, CObject* parent, int priority);
    ~CLSC2() override;

    int ALS2ProfileSet(const sCIspCmdChAls2ProfileSet* set, size_t bytes) override;

    float MeanR() const { return meanR; }
    float MeanB() const { return meanB; }
    const uint8_t* MaskR() const { return maskR; }

protected:
    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;

private:
    static const kfx::CommandTable<CLSC2, 1> kCommands;
    int CmdALS2ProfileSet(const sLscHostRecordCmd& p);
    void StatisticsMeasure(CBuffer** buffers, size_t count);

    // The cast is unchecked. It holds because the constructor hands a CAdaptiveLS2 to the base, so
    // pAdaptiveLS must not be replaced by an engine of another type.
    CAdaptiveLS2* Als2() const { return static_cast<CAdaptiveLS2*>(pAdaptiveLS); }
};
