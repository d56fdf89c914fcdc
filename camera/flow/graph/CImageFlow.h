// The image flow: for every camera channel the graph of filters, pipes and buffer pools that
// carries a frame from capture through statistics and the 3A loops to the back end. The graph's
// set-up, binding, unbinding and tear-down all run from one table of pipes, pools and bindings;
// a filter that joins the flow later adds its rows there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CObject.h"
#include "kfx/core/CPipe.h"

class CAETovra;
class CAWBTovra;
class CLSC2;
class CToneCurve;
class CLTMFennel;
class CICBase;
class CSyncSink;
class CBufferPoolDynamicManager;

enum eImageFlowFilter : size_t {
    FILTER_IC = 0,
    FILTER_AE = 1,
    FILTER_AF = 2,
    FILTER_AWB = 3,
    FILTER_LSC = 4,
    FILTER_FRAMEHISTORY = 5,
    FILTER_TONECURVE = 6,
    FILTER_DPC = 7,
    FILTER_LTM = 8,
    FILTER_PDAF = 9,
    FILTER_DEPTHHIST = 10,
    FILTER_FESTAT = 11,
    FILTER_PDEPROC = 12,
    FILTER_PCEALGO = 13,
    FILTER_BEFDPROC = 15,
    FILTER_VIDEOFLOW = 16,
    FILTER_STILLFLOW = 18,
    FILTER_ALGOCONTROL = 19,
    FILTER_ISPENGINE = 20,
    FILTER_USERAGENT = 21,
    FILTER_FOD = 22,
    FILTER_VISRESIZE = 23,
    FILTER_FDDCN = 24,
    FILTER_ADDCN = 25,
    FILTER_ZIDDCN = 26,
    FILTER_KEY = 27,
    FILTER_VIO = 29,
    FILTER_NCC = 30,
    FILTER_AFEPROC = 31,
    FILTER_BLURM = 32,
    FILTER_COUNT = 33,
};

// The length of each filter's pipe and pool arrays.
struct sImageFlowArrayLengths {
    uint8_t pipes;
    uint8_t pools;
};
inline constexpr sImageFlowArrayLengths kImageFlowArrays[FILTER_COUNT] = {
    {14, 12}, {1, 1},  {2, 1}, {2, 2}, {1, 1}, {8, 3},  {2, 1}, {1, 1},  {1, 1},  {2, 1}, {1, 1},
    {7, 2},   {7, 12}, {2, 0}, {0, 0}, {3, 3}, {7, 28}, {0, 0}, {7, 28}, {18, 5}, {2, 0}, {3, 0},
    {1, 0},   {3, 4},  {2, 0}, {2, 0}, {1, 0}, {1, 1},  {0, 0}, {1, 1},  {1, 0},  {1, 2}, {1, 0},
};

struct sImageFlowChDescr {
    uint32_t streamingMode;
    uint32_t sensorInfoKind;
    uint8_t sensorAvailable;
    uint8_t sensorInfoFlag;
    uint8_t afPresent;
    uint8_t pdafPresent;
    uint32_t pipeDepth;
    uint32_t setupMark;
    CICBase* hIC;  // the capture filter
    CAETovra* hAE;
    CMultiFilter* hAF;
    CAWBTovra* hAWB;
    CLSC2* hLSC;
    CLTMFennel* hLTM;
    CToneCurve* hGammaCurve;
    CFilter* hDpc;
    CBufferPool** pool[FILTER_COUNT];
    CPipe** pipe[FILTER_COUNT];
    CFilter* hDepthHist;
    uint8_t initialized;
    uint8_t started;
    uint8_t generalProcessActive;
    uint8_t aiCamBound;
    // Face detection through the algorithm control is on for the channel, and allowed (the scene
    // analysis's own detector, once bound, takes its place).
    uint8_t fdEnabled;
    uint8_t classicFDAllowed;
    uint8_t channelFlags[4];
    uint8_t commonHRBuffer;
    bool setUp;
};

// What went wrong when a channel stopped; nothing of a channel that did not stop is freed.
enum eImageFlowStopResult : int {
    kFlowStopDone = 0,
    kFlowStopNotStarted = 1,
    kFlowStopTimedOut = -1,
};

class CImageFlow : public CObject {
public:
    static constexpr size_t rawAlignment = 64;
    static constexpr size_t rawCompAlignment = 128;
    static constexpr size_t fdAlignment = 8;

    // `manager` exchanges the host-fed pools' buffers with the host; without it the flow has no
    // sink and returns nothing to the host.
    CImageFlow(const char* name, CObject* parent, int priority, size_t numChannels,
               CBufferPoolDynamicManager* manager = nullptr);
    ~CImageFlow() override;

    size_t NumChannels() const { return numChannels; }
    const sImageFlowChDescr* Channel(size_t ch) const {
        return ch < numChannels ? &chDescr[ch] : nullptr;
    }
    CICBase* ICGet(size_t ch) const { return ch < numChannels ? chDescr[ch].hIC : nullptr; }
    CAETovra* AEGet(size_t ch) const { return ch < numChannels ? chDescr[ch].hAE : nullptr; }
    CMultiFilter* AFGet(size_t ch) const { return ch < numChannels ? chDescr[ch].hAF : nullptr; }
    CAWBTovra* AWBGet(size_t ch) const { return ch < numChannels ? chDescr[ch].hAWB : nullptr; }
    CLSC2* LSCGet(size_t ch) const { return ch < numChannels ? chDescr[ch].hLSC : nullptr; }
    uint32_t StreamingModeGet(size_t ch) const {
        return ch < numChannels ? chDescr[ch].streamingMode : 0;
    }
    void EnableCommonHRBuffer(size_t ch, bool enable) {
        if (ch < numChannels)
            chDescr[ch].commonHRBuffer = enable;
    }
    static size_t GetDepthMetaDataBufferSize(size_t) { return 1480; }
    // Asks the channel's capture filter for its sensor's information and keeps the five values
    // that the channel's filters are chosen by; answers the capture filter's result (-1 for a
    // channel without one, whose values read as no sensor).
    int GetSensorInfo(size_t ch);
    void Info() const override;

    static inline constinit uint32_t channelSetupCnt = 0;
    // The channels of every flow with face detection through the algorithm control on.
    static inline constinit uint32_t fdActiveCnt = 0;
    // The face-detection map pool that every flow's channels share, made by the first channel's
    // set-up and deleted by the last one's tear-down, and its memory while a channel detects.
    static inline constinit CBufferPool* fdMapPool = nullptr;
    static inline constinit void* pFDMapMem = nullptr;
    static inline constinit long mutex = 0;

    // The flow's last filter: it hands each frame's host buffers back to the host.
    CSyncSink* SinkGet() const { return hSink; }
    // The priority of the flow's filter tasks.
    int Priority() const { return priority; }

protected:
    size_t numChannels;
    int priority;
    // The optional back-end filter (`hBackEnd`) is left out: this generation never has one.
    CSyncSink* hSink = nullptr;
    sImageFlowChDescr* chDescr = nullptr;
};
