#pragma once

// The framework filter through which a flow's back-end jobs reach the ISP engine outside the
// frame pipeline, and through which the command controller forwards the flow's engine
// properties. The base holds the request pool of the generic command handler and posts the
// agent's commands to its own task.

#include <cstddef>
#include <cstdint>

#include "camera/abi/geometry.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"

enum eBackEndOutput : uint32_t;
enum eBankOpMode : uint32_t;
struct sCIspCmdChGeneralProcessCompressConfig;

// The agent's posted commands, as its task takes them. A channel command starts with the channel
// and a byte 1; each record keeps the length the command has always been posted with, so the
// bytes the generic handler copies into its request are the same.
namespace agentcmd {

struct [[gnu::packed]] sChannelHead {
    uint64_t channel;
    uint8_t one;
    uint8_t reserved[7];
};

struct [[gnu::packed]] sOutputSizeSet {
    sChannelHead head;
    uint16_t width;
    uint16_t height;
    uint16_t stride;
    uint32_t output;  // eBackEndOutput
    uint8_t reserved[10];
};

struct [[gnu::packed]] sRegisterBankOpModeSet {
    sChannelHead head;
    uint32_t mode;  // eBankOpMode
    uint8_t reserved[8];
};

struct [[gnu::packed]] sScalerCropSet {
    sChannelHead head;
    sBTRect rect;
    uint32_t output;  // eBackEndOutput
    uint8_t reserved[8];
};

struct [[gnu::packed]] sZoom1xCropSet {
    sChannelHead head;
    sBTRect rect;
    uint8_t flag;
    uint8_t reserved[11];
};

struct [[gnu::packed]] sChromaSampleOffsetSet {
    sChannelHead head;
    uint8_t x;
    uint8_t y;
    uint32_t output;  // eBackEndOutput
    uint8_t reserved[6];
};

struct [[gnu::packed]] sVisAlgParamSet {
    sChannelHead head;
    int32_t a;
    int32_t b;
    int32_t c;
    float d;
    uint8_t reserved[4];
};

// The sharpness knob set, and read back in place (this generation leaves it as posted).
struct [[gnu::packed]] sScalerSharpnessKnob {
    sChannelHead head;
    uint8_t knob;
    uint8_t reserved[11];
};

struct [[gnu::packed]] sPropertyWrite {
    sChannelHead head;
    uint32_t property;
    uint32_t value;
    uint8_t reserved[4];
};

struct [[gnu::packed]] sStripFrameCountGet {
    uint8_t one;
    uint8_t reserved[3];
    uint32_t count;  // the answer
    uint8_t reserved2[4];
};

struct [[gnu::packed]] sStripCompressConfigSet {
    sCIspCmdChGeneralProcessCompressConfig* config;
    uint8_t reserved[4];
};

static_assert(sizeof(sChannelHead) == 16);
static_assert(sizeof(sOutputSizeSet) == 36 && offsetof(sOutputSizeSet, output) == 22);
static_assert(sizeof(sRegisterBankOpModeSet) == 28);
static_assert(sizeof(sScalerCropSet) == 44 && offsetof(sScalerCropSet, output) == 32);
static_assert(sizeof(sZoom1xCropSet) == 44 && offsetof(sZoom1xCropSet, flag) == 32);
static_assert(sizeof(sChromaSampleOffsetSet) == 28 &&
              offsetof(sChromaSampleOffsetSet, output) == 18);
static_assert(sizeof(sVisAlgParamSet) == 36 && offsetof(sVisAlgParamSet, d) == 28);
static_assert(sizeof(sScalerSharpnessKnob) == 28);
static_assert(sizeof(sPropertyWrite) == 28 && offsetof(sPropertyWrite, property) == 16 &&
              offsetof(sPropertyWrite, value) == 20);
static_assert(sizeof(sStripFrameCountGet) == 12 && offsetof(sStripFrameCountGet, count) == 4);
static_assert(sizeof(sStripCompressConfigSet) == 12);

}  // namespace agentcmd

class CIspEngineAgent : public CMultiFilter {
public:
    static constexpr size_t kRequestBytes = 216;

    enum eCommand : uint32_t {
        kCmdReset = 0,
        kCmdModeSet = 1,
        kCmdOTFOutputEnable = 2,
        kCmdRegSettingsLoad = 3,
        kCmdOutputSizeSet = 4,
        kCmdOutputFormatSet = 5,
        kCmdSubBlockEnable = 6,
        kCmdRegisterBankOpModeSet = 7,
        kCmdScalerCropSet = 8,
        kCmdReserved9 = 9,
        kCmdChromaSampleOffsetSet = 10,
        kCmdZoom1xCropSet = 11,
        kCmdPropertyWrite = 12,
        kCmdReserved13 = 13,
        kCmdVisAlgParamSet = 14,
        kCmdPicTileWarpProcess = 15,
        kCmdScalerSharpnessKnobSet = 16,
        kCmdScalerSharpnessKnobGet = 17,
        kCmdStripProcessingFrameCntGet = 18,
        kCmdStripProcessingCompressConfigSet = 19,
    };

    CIspEngineAgent(const char* name, CObject* parent, int priority, uint32_t requests,
                    size_t inputChannels, size_t outputChannels, size_t inputPorts,
                    size_t outputPorts);
    ~CIspEngineAgent() override;

    // Each posts its command to the agent's task and waits until it has run: its result.
    virtual int OutputSizeSet(uint64_t channel, uint16_t width, uint16_t height, uint16_t stride,
                              eBackEndOutput output);
    virtual int RegisterBankOpModeSet(uint64_t channel, eBankOpMode mode);
    virtual int ScalerCropSet(uint64_t channel, const sBTRect* rect, eBackEndOutput output);
    virtual int ChromaSampleOffsetSet(uint64_t channel, uint8_t x, uint8_t y,
                                      eBackEndOutput output);
    virtual int Zoom1xCropSet(uint64_t channel, const sBTRect* rect, uint8_t flag);
    virtual int VisAlgParamSet(uint64_t channel, int a, int b, int c, float d);
    virtual int ScalerSharpnessKnobSet(uint64_t channel, uint8_t knob);
    // The knob is not answered in this generation: 0 is returned in `knob`.
    virtual int ScalerSharpnessKnobGet(uint64_t channel, uint8_t* knob);
    virtual int StripProcessingFrameCntGet(uint32_t* count);
    virtual int StripProcessingCompressConfigSet(sCIspCmdChGeneralProcessCompressConfig* config);
    virtual void Reserved() {}
    // Properties 0x5200 to 0x52FF of a channel.
    int PropertyWrite(uint64_t channel, uint32_t property, uint32_t value);

protected:
    // Posts command `id` with `payload` and copies the reply back into it.
    int Post(uint32_t id, void* payload, size_t bytes);
    template <class Record>
    int Post(uint32_t id, Record& record) {
        return Post(id, &record, sizeof record);
    }
    unsigned long CmdProcessor(unsigned long id, unsigned long bytes, unsigned long reply,
                               void* params) override;
    // The commands that the generic handler takes; -1 for an id it does not know.
    int CmdProcessorCommon(uint32_t id, const void* payload, size_t bytes);
    virtual int CmdPropertyWrite(uint64_t channel, uint32_t property, uint32_t value) { return 0; }

    // The generic commands' handlers: none has an effect in this generation.
    using Handler = int (CIspEngineAgent::*)(void* request);
    int CmdReset(void*) { return 0; }
    int CmdModeSet(void*) { return 0; }  // would acknowledge a deferred command
    int CmdOTFOutputEnable(void*) { return 0; }
    int CmdRegSettingsLoad(void*) { return 0; }
    int CmdOutputSizeSet(void*) { return 0; }
    int CmdOutputFormatSet(void*) { return 0; }
    int CmdSubBlockEnable(void*) { return 0; }
    int CmdScalerCropSet(void*) { return 0; }
    int CmdChromaSampleOffsetSet(void*) { return 0; }
    int CmdZoom1xCropSet(void*) { return 0; }
    int CmdVisAlgParamSet(void*) { return 0; }
    int CmdPicTileWarpProcess(void*) { return 0; }
    int CmdScalerSharpnessKnobSet(void*) { return 0; }
    virtual uint32_t StripFrameCount() const { return 0; }
    virtual void CompressConfigSet(const sCIspCmdChGeneralProcessCompressConfig*) {}

    CPool* m_requests = nullptr;
    void* m_currentRequest = nullptr;
    void* m_misc = nullptr;
    uint32_t m_unused = 0;
};
