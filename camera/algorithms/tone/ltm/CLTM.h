// The local tone-mapping filter of one camera channel. Each frame algorithm control sends it the
// colour-processing statistics with the frame's metadata ("AlgoOutLTM"); the filter hands the
// frame's faces and statistics to its driver, which fills one sLTMMetaDataBuffer from "ltmPool",
// and posts the buffer on "ltmOut" for the ISP's local tone-mapping block.
//
// CLTM is the filter proper, for any driver; CLTMFennel owns the current generation's driver and
// reads the current statistics format.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/algorithms/filter/CAFilterBase.h"
#include "camera/algorithms/tone/ltm/CLTMDrv.h"
#include "camera/algorithms/tone/ltm/ltm_commands.h"
#include "camera/records/roi.h"

class CBuffer;
class ILtmWindowMap;

class CLTM : public CAFilterBase {
public:
    static constexpr size_t kLtmOutput = 0;

    ~CLTM() override;
    int DbgLevelSet(int level) override;
    void Info() const override;

    // Each waits for its command to be taken, but FilterStrengthSet, which is only posted.
    int InitParamsSet(uint16_t width, uint16_t height, eLTMMode mode);
    int ModeSet(eLTMMode mode);
    int ParamsConfigure(const sLTMConfigureParams& params);
    int ParamsReset(uint16_t width, uint16_t height);
    int DeInit();
    int FilterStrengthSet(uint32_t strength, bool immediate);
    int FilterStrengthGet(uint32_t* strength);
    int MSControlEnable(bool on);
    int EnableRGBToneCurve(bool on);
    int StartRGBToneCurve();
    int StopRGBToneCurve();
    int EnableHLGGammaCurve(bool on);
    int ltmUpdateSuspend();
    int ltmUpdateResume();
    int ltmUpdateStart();
    int ltmUpdateStop();
    int ltmNShotUpdate(uint16_t count);

    // The face summary and faces for the driver, from the newest face record: at most 10 valid
    // faces, their rectangles from fractions of processing-window stage 0 (`width0` x
    // `height0`) mapped to domain 4 by `windows` (kept in stage 0 without one).
    static void FaceDataMake(const _sROIInfoNode& record, uint32_t width0, uint32_t height0,
                             uint32_t width1, uint32_t height1, const ILtmWindowMap* windows,
                             uint8_t channel, uint32_t frame, sCIspFDProcDescr* summary,
                             sCIspFDProcFaceDescr* faces);

    CLTMDrv* Driver() const { return pDriver; }
    bool MSControlEnabled() const { return bMSControlEnabled; }
    bool RgbToneCurveEnabled() const { return RgbToneCurveEnabledFlag; }

protected:
    CLTM(const char* name, CObject* parent, int priority, size_t sources, size_t consumers,
         size_t pools);

    bool CmdFind(unsigned long id, uint32_t* paramBytes) const override;
    unsigned long CmdRun(unsigned long id, unsigned long bytes, unsigned long capacity,
                         void* params) override;
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
    virtual void ProcessFDInput(const sMetaData* meta);
    virtual void ResetInternalState();
    // Posts an output buffer; a full pipe in delivery mode 2 gives up its oldest buffer.
    void OutputPost(CBuffer* buffer, uint8_t deliveryMode);

    CLTMDrv* pDriver = nullptr;
    CLTMDrv* pDriverVariant[2] = {};
    uint32_t ltmVariant = 0;
    uint8_t bMSControlEnabled = 0;
    uint8_t RgbToneCurveEnabledFlag = 0;
    _sROIInfoNode fdRecord{};  // the newest face record, as the last frame read it
    sCIspFDProcDescr fdDescr{};
    sCIspFDProcFaceDescr fdFaces[kLtmMaxFaces] = {};

private:
    static const kfx::CommandTable<CLTM, 22> kCommands;

    int CmdReset(const sAlgoCmd&);
    int CmdUpdateSuspend(const sAlgoCmd&);
    int CmdUpdateResume(const sAlgoCmd&);
    int CmdPropertyWrite(const sAlgoPropertyCmd& p);
    int CmdPropertyRead(const sAlgoPropertyCmd& p, sAlgoPropertyCmd* reply);
    int CmdInitParamsSet(const sLtmInitParamsCmd& p);
    int CmdModeSet(const sLtmModeCmd& p);
    int CmdParamsConfigure(const sLtmConfigureCmd& p);
    int CmdParamsReset(const sLtmSizeCmd& p);
    int CmdDeInit(const sAlgoCmd&);
    int CmdFilterStrengthSet(const sLtmStrengthCmd& p);
    int CmdFilterStrengthGet(const sAlgoCmd&, sLtmStrengthCmd* reply);
    int CmdMSControlEnable(const sLtmFlagCmd& p);
    int CmdEnableRGBToneCurve(const sLtmFlagCmd& p);
    int CmdStartRGBToneCurve(const sAlgoCmd&);
    int CmdStopRGBToneCurve(const sAlgoCmd&);
    int CmdEnableHLGGammaCurve(const sLtmFlagCmd& p);
    int CmdLtmUpdateSuspend(const sAlgoCmd&);
    int CmdLtmUpdateResume(const sAlgoCmd&);
    int CmdLtmUpdateStart(const sAlgoCmd&);
    int CmdLtmUpdateStop(const sAlgoCmd&);
    int CmdLtmNShotUpdate(const sLtmCountCmd& p);
};

class CLTMFennel : public CLTM {
public:
    static constexpr size_t kStackBytes = 4608;
    static constexpr size_t kStatisticsInput = 1;

    CLTMFennel(const char* name, CObject* parent, int priority);
    ~CLTMFennel() override;

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
};
