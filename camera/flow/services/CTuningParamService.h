// The registry of the sensors' tuning parameters, and the pipeline-decimation service that tells
// each decimated piece of per-frame work whether it runs on a frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/backend/VideoFlow/preview_decimation.h"
#include "camera/bases/CSensorTuningParam/tuning_registry.h"
#include "kfx/core/CObject.h"

class CSensorTuningParam;

inline constexpr size_t kServiceChannels = 6;

class CTuningParamService : public CObject,
                            public CTuningParamRegistry,
                            public CSensorTuningSource {
public:
    CTuningParamService(const char* name, CObject* parent);
    ~CTuningParamService() override;

    // Channels above 5 are refused (-1).
    int TuningParamRegister(size_t channel, CSensorTuningParam* params) override;
    int TuningParamUnregister(size_t channel) override;
    void DefaultTuningParamRegister(CSensorTuningParam* params) { m_default = params; }
    // The lowest channel's object for the sensor, else the default (null when none).
    CSensorTuningParam* TuningParamsByID(uint32_t sensorId) const final;
    CSensorTuningParam* ByChannel(size_t channel) const override {
        return channel < kServiceChannels ? m_channel[channel] : nullptr;
    }

    static inline constinit CTuningParamService* instance = nullptr;

private:
    CSensorTuningParam* m_channel[kServiceChannels] = {};
    CSensorTuningParam* m_default = nullptr;
};

struct sDecimationTableConfig {
    float standardFrameRate;
};

class CPipelineDecimationService : public CObject, public CPreviewDecimation {
public:
    struct sSlotEntry {
        uint8_t type;
        uint8_t reserved1;
        uint8_t channel;
        uint8_t configured;
        uint32_t period;
        uint32_t runSltCfg;
        float dcRate;
        uint8_t restart;
        uint8_t lastDecision;
        uint8_t reserved18[2];
        float sltStp;
        double phase;
        uint32_t phaseInteger;
        uint32_t crossed;
        uint32_t curSltNbr;
        uint8_t reserved44[4];
    };
    static_assert(sizeof(sSlotEntry) == 48);

    CPipelineDecimationService(const char* name, CObject* parent, uint32_t tables, uint32_t slots);
    ~CPipelineDecimationService() override;
    int DbgLevelSet(int level) override;
    void Info() const override;

    // A table index below 0 stands for the channel's current table and is replaced by it.
    // Channels above 5, slots or tables beyond the configured counts are refused (-1).
    int AddOrModifyOneConfig(uint32_t slot, size_t channel, uint32_t pattern, uint32_t period,
                             int& unused, int& table);
    int ChooseCurConfigTable(size_t channel, int table, const sDecimationTableConfig* config);
    const float* GetCurConfigTable(size_t channel) const;
    int GetConfigSetting(uint32_t slot, size_t channel, int& unused, int& table, uint32_t* pattern,
                         uint32_t* period) const;
    // 1 to run on this frame, 0 to skip. Bad arguments run (1).
    int IsSlotReadyToRun(uint32_t slot, size_t channel, uint32_t frame, float* rate, int& unused,
                         float step, int& table);
    int IsSlotReadyToRun(uint32_t slot, size_t channel, uint32_t frame, float* rate, int& unused,
                         float step) override;

    const sSlotEntry* Entry(size_t channel, uint32_t table, uint32_t slot) const;

    static inline constinit CPipelineDecimationService* instance = nullptr;

private:
    sSlotEntry* EntryOf(size_t channel, int& table, uint32_t slot);

    uint32_t m_tables;
    uint32_t m_slots;
    uint32_t m_current[kServiceChannels] = {};
    sSlotEntry* m_entries[kServiceChannels] = {};
    float* m_rates[kServiceChannels] = {};
};
