#include "camera/algocontrol/CAlgoControlFEStat.h"

#include <cstring>

#include "camera/algocontrol/CAlgoControl.h"
#include "kfx/core/CIOObject.h"

namespace {

// Ids of the statistics filter's command table.
constexpr int32_t kFEModeSet = 1;
constexpr int32_t kFEAEWindowSet = 2;
constexpr int32_t kFEAEWindowEnable = 4;
constexpr int32_t kFEAWBWindowSet = 11;
constexpr int32_t kFEAWBWindowEnable = 13;
constexpr int32_t kFEComponentEnable = 15;
constexpr int32_t kFEComponentRegionSet = 16;
constexpr int32_t kFEConfigGet = 21;
constexpr int32_t kFETileSetup = 79;
constexpr int32_t kFEAEPixelThresholdSet = 5;
constexpr int32_t kFEAFPixelThresholdSet = 10;
constexpr int32_t kFEStatPixelOutputConfig = 38;
constexpr int32_t kFEInputSizeConfig = 39;
constexpr int32_t kFEColorHistCapture = 40;
constexpr int32_t kFEAF4FDWindowSet = 41;
constexpr int32_t kFECropScaleWindowSet = 42;
constexpr int32_t kFEStatInDMAGo = 45;
constexpr int32_t kFEModeGet = 49;
constexpr int32_t kFEAFWindow4BracketCaptureSet = 54;
constexpr int32_t kFERegisterBankOpModeSet = 57;
constexpr int32_t kFELocalHistMetaDataEnable = 58;
constexpr int32_t kFEOutputStatsConfig = 61;
constexpr int32_t kFEDecimationConfig = 62;
constexpr int32_t kFEAF4FDEnableSet = 63;
constexpr int32_t kFEAFWindow4BracketCaptureConfigured = 72;
constexpr int32_t kFEPDPInfoSet = 73;
constexpr int32_t kFERawAvgModeEnable = 75;
constexpr int32_t kFEAF4FDSourceSet = 76;
constexpr int32_t kFEAF4FDSourceGet = 77;
constexpr int32_t kFEPreScaleSet = 78;

constexpr size_t kPdpSensorBytes = 40;
constexpr size_t kStatsOutConfigBytes = 9;

}  // namespace

CAlgoControlFEStat::CAlgoControlFEStat(const char* name, CObject* parent, int priority,
                                       uint32_t /*depth*/, uint32_t channel)
    : CFEStatAlder(name, parent, priority, channel) {}

void CAlgoControlFEStat::InitHandle(CAlgoControl* primary, CAlgoControl* secondary,
                                    CFEStatAlder* feStat, uint32_t channel, uint8_t set) {
    mpPrimary = primary;
    mpSecondary = secondary;
    mpFEStat = feStat;
    mChannel = channel;
    mStatsIndex = set;
}

CAlgoControlFEStat::sFEStatCmd CAlgoControlFEStat::FEStatCmd(int32_t id, bool apply, size_t bytes) {
    sFEStatCmd cmd{};
    cmd.id = id;
    cmd.payload[0] = apply ? 1 : 0;
    cmd.bytes = bytes;
    return cmd;
}

template <class T>
void CAlgoControlFEStat::Put(sFEStatCmd& cmd, size_t at, const T& value) {
    std::memcpy(cmd.payload + at, &value, sizeof(T));
}

// Posts the command to the statistics filter's task and waits; its status, and any reply in the
// command's payload. 0 with no statistics filter bound.
int CAlgoControlFEStat::FEStatPost(sFEStatCmd& cmd) const {
    if (!mpFEStat)
        return 0;
    sCIOObjectCmd frame{};
    frame.header = mpFEStat->NextHeader(4 + cmd.bytes);
    frame.id = cmd.id;
    std::memcpy(frame.params, cmd.payload, cmd.bytes);
    const int rc = mpFEStat->Cmd(&frame, kfx::os::kWaitForever);
    std::memcpy(cmd.payload, frame.params, cmd.bytes);
    return rc != 0 ? rc : frame.status;
}

// ---- The statistics filter only ----

int CAlgoControlFEStat::ModeSet(uint32_t mode, bool apply) {
    auto cmd = FEStatCmd(kFEModeSet, apply, 8);
    Put(cmd, 4, mode);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::ModeGet(uint32_t* mode) {
    if (!mpFEStat)
        return 0;
    auto cmd = FEStatCmd(kFEModeGet, true, 8);
    const int rc = FEStatPost(cmd);
    if (mode)
        std::memcpy(mode, cmd.payload + 4, sizeof(*mode));
    return rc;
}

int CAlgoControlFEStat::StatInDMAGo(bool apply) {
    auto cmd = FEStatCmd(kFEStatInDMAGo, apply, 1);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::RegisterBankOpModeSet(uint32_t mode) {
    auto cmd = FEStatCmd(kFERegisterBankOpModeSet, true, 8);
    Put(cmd, 4, mode);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth,
                                    uint16_t maxHeight) {
    auto cmd = FEStatCmd(kFEPreScaleSet, true, 16);
    Put(cmd, 4, scaleX);
    Put(cmd, 8, scaleY);
    Put(cmd, 12, maxWidth);
    Put(cmd, 14, maxHeight);
    return FEStatPost(cmd);
}

// ---- Setters ----
// Primary's poster, secondary's poster, then the statistics filter; the results ORed.
#define ALGOCONTROL_FESTAT_SETTER(POSTER_CALL, CMD) \
    int result = 0;                                 \
    if (mpPrimary) {                                \
        CAlgoControl* ac = mpPrimary;               \
        result = ac->POSTER_CALL;                   \
    }                                               \
    if (mpSecondary) {                              \
        CAlgoControl* ac = mpSecondary;             \
        result |= ac->POSTER_CALL;                  \
    }                                               \
    if (mpFEStat)                                   \
        result |= FEStatPost(CMD);                  \
    return result

int CAlgoControlFEStat::AEPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    auto cmd = FEStatCmd(kFEAEPixelThresholdSet, apply, 12);
    Put(cmd, 4, a);
    Put(cmd, 8, b);
    ALGOCONTROL_FESTAT_SETTER(AEPixelThresholdSet(mChannel), cmd);
}

int CAlgoControlFEStat::AFPixelThresholdSet(uint32_t a, uint32_t b, bool apply) {
    auto cmd = FEStatCmd(kFEAFPixelThresholdSet, apply, 12);
    Put(cmd, 4, a);
    Put(cmd, 8, b);
    ALGOCONTROL_FESTAT_SETTER(AFPixelThresholdSet(mChannel), cmd);
}

int CAlgoControlFEStat::StatPixelOutputConfig(uint32_t dest, uint32_t src) {
    auto cmd = FEStatCmd(kFEStatPixelOutputConfig, true, 12);
    Put(cmd, 4, src);
    Put(cmd, 8, dest);
    ALGOCONTROL_FESTAT_SETTER(StatPixelOutputConfig(mChannel, mStatsIndex, dest, src), cmd);
}

int CAlgoControlFEStat::InputSizeConfig(uint32_t width, uint32_t height, eFEFirstPixelType first) {
    auto cmd = FEStatCmd(kFEInputSizeConfig, true, 16);
    Put(cmd, 4, width);
    Put(cmd, 8, height);
    Put(cmd, 12, static_cast<uint32_t>(first));
    ALGOCONTROL_FESTAT_SETTER(StatInputSizeConfig(mChannel, mStatsIndex, width, height), cmd);
}

int CAlgoControlFEStat::AEWindowSet(int32_t index, const sBTRect& rect, bool apply) {
    auto cmd = FEStatCmd(kFEAEWindowSet, apply, 8 + sizeof(sBTRect));
    Put(cmd, 4, index);
    Put(cmd, 8, rect);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::AEWindowEnable(int32_t index, bool enable, bool apply) {
    auto cmd = FEStatCmd(kFEAEWindowEnable, apply, 9);
    Put(cmd, 4, index);
    cmd.payload[8] = enable ? 1 : 0;
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::AWBWindowSet(int32_t index, const sBTRect& rect, bool apply) {
    auto cmd = FEStatCmd(kFEAWBWindowSet, apply, 8 + sizeof(sBTRect));
    Put(cmd, 4, index);
    Put(cmd, 8, rect);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::AWBWindowEnable(int32_t index, bool enable, bool apply) {
    auto cmd = FEStatCmd(kFEAWBWindowEnable, apply, 9);
    Put(cmd, 4, index);
    cmd.payload[8] = enable ? 1 : 0;
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::ComponentRegionSet(uint32_t component, const sBTRect& rect, bool apply) {
    auto cmd = FEStatCmd(kFEComponentRegionSet, apply, 8 + sizeof(sBTRect));
    Put(cmd, 4, component);
    Put(cmd, 8, rect);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::ComponentEnable(uint32_t component, bool enable, bool apply) {
    auto cmd = FEStatCmd(kFEComponentEnable, apply, 9);
    Put(cmd, 4, component);
    cmd.payload[8] = enable ? 1 : 0;
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::TileSetup(uint16_t first, uint16_t second, const sBTRect& rect,
                                  bool apply) {
    auto cmd = FEStatCmd(kFETileSetup, apply, 8 + sizeof(sBTRect));
    Put(cmd, 2, first);
    Put(cmd, 4, second);
    Put(cmd, 8, rect);
    return FEStatPost(cmd);
}

int CAlgoControlFEStat::ConfigGet(uint64_t* bufferBytes) {
    if (!mpFEStat)
        return -1;
    auto cmd = FEStatCmd(kFEConfigGet, true, 24);
    const int rc = FEStatPost(cmd);
    if (rc == 0 && bufferBytes)
        std::memcpy(bufferBytes, cmd.payload + 8, sizeof(*bufferBytes));
    return rc;
}

int CAlgoControlFEStat::ColorHistCapture(uint32_t* out) {
    auto cmd = FEStatCmd(kFEColorHistCapture, true, 16);
    Put(cmd, 8, out);
    ALGOCONTROL_FESTAT_SETTER(StatColorHistCapture(mChannel, mStatsIndex, out), cmd);
}

int CAlgoControlFEStat::AF4FDWindowSet(uint16_t window, uint16_t scale, bool apply) {
    auto cmd = FEStatCmd(kFEAF4FDWindowSet, apply, 6);
    Put(cmd, 2, window);
    Put(cmd, 4, scale);
    ALGOCONTROL_FESTAT_SETTER(AF4FDWindowSet(mChannel, mStatsIndex, window, scale, apply), cmd);
}

int CAlgoControlFEStat::AF4FDEnableSet(bool enable, bool apply) {
    auto cmd = FEStatCmd(kFEAF4FDEnableSet, apply, 2);
    cmd.payload[1] = enable ? 1 : 0;
    ALGOCONTROL_FESTAT_SETTER(AF4FDEnableSet(mChannel, mStatsIndex, enable, apply), cmd);
}

int CAlgoControlFEStat::AFWindow4BracketCaptureSet(int index, const sBTRect& rect, bool apply) {
    auto cmd = FEStatCmd(kFEAFWindow4BracketCaptureSet, apply, 24);
    Put(cmd, 4, index);
    Put(cmd, 8, rect);
    // A negative index reaches the poster as one past every table, which it refuses.
    ALGOCONTROL_FESTAT_SETTER(AFWindow4BracketCaptureSet(mChannel, mStatsIndex,
                                                         static_cast<uint32_t>(index), rect, apply),
                              cmd);
}

int CAlgoControlFEStat::AFWindow4BracketCaptureConfigured(bool apply) {
    auto cmd = FEStatCmd(kFEAFWindow4BracketCaptureConfigured, apply, 1);
    ALGOCONTROL_FESTAT_SETTER(AFWindow4BracketCaptureConfigured(mChannel, mStatsIndex), cmd);
}

int CAlgoControlFEStat::PDPInfoSet(const void* sensor) {
    auto cmd = FEStatCmd(kFEPDPInfoSet, true, 8 + kPdpSensorBytes);
    std::memcpy(cmd.payload + 8, sensor, kPdpSensorBytes);
    ALGOCONTROL_FESTAT_SETTER(StatPDPInfoSet(mChannel, mStatsIndex, sensor), cmd);
}

int CAlgoControlFEStat::OutputStatsConfig(const void* config, bool apply) {
    auto cmd = FEStatCmd(kFEOutputStatsConfig, apply, 1 + kStatsOutConfigBytes);
    std::memcpy(cmd.payload + 1, config, kStatsOutConfigBytes);
    ALGOCONTROL_FESTAT_SETTER(OutputStatsConfig(mChannel, mStatsIndex, config, apply), cmd);
}

int CAlgoControlFEStat::DecimationConfig(uint8_t x, uint8_t y) {
    auto cmd = FEStatCmd(kFEDecimationConfig, true, 3);
    cmd.payload[1] = x;
    cmd.payload[2] = y;
    ALGOCONTROL_FESTAT_SETTER(StatDecimationConfig(mChannel, mStatsIndex, x, y), cmd);
}

int CAlgoControlFEStat::RawAvgModeEnable(bool enable) {
    auto cmd = FEStatCmd(kFERawAvgModeEnable, true, 2);
    cmd.payload[1] = enable ? 1 : 0;
    ALGOCONTROL_FESTAT_SETTER(RawAvgModeEnable(mChannel, mStatsIndex, enable), cmd);
}

int CAlgoControlFEStat::LocalHistMetaDataEnable(bool enable) {
    auto cmd = FEStatCmd(kFELocalHistMetaDataEnable, true, 2);
    cmd.payload[1] = enable ? 1 : 0;
    ALGOCONTROL_FESTAT_SETTER(StatLocalHistMetaDataEnable(mChannel, mStatsIndex, enable), cmd);
}

int CAlgoControlFEStat::CropScaleWindowSet(uint16_t a, uint16_t b, const sBTRect& rect,
                                           bool apply) {
    auto cmd = FEStatCmd(kFECropScaleWindowSet, apply, 24);
    Put(cmd, 2, a);
    Put(cmd, 4, b);
    Put(cmd, 8, rect);
    ALGOCONTROL_FESTAT_SETTER(StatCropScaleWindowSet(mChannel, mStatsIndex, a, b, rect, apply),
                              cmd);
}

int CAlgoControlFEStat::AF4FDSourceSet(bool external, uint64_t source, bool apply) {
    auto cmd = FEStatCmd(kFEAF4FDSourceSet, apply, 16);
    cmd.payload[1] = external ? 1 : 0;
    Put(cmd, 8, source);
    ALGOCONTROL_FESTAT_SETTER(AF4FDSourceSet(mChannel, mStatsIndex, external, source, apply), cmd);
}

int CAlgoControlFEStat::AF4FDSourceGet(uint64_t* source, bool apply) {
    int result = 0;
    if (mpPrimary)
        result = mpPrimary->AF4FDSourceGet(mChannel, mStatsIndex, source, apply);
    if (mpSecondary)
        result |= mpSecondary->AF4FDSourceGet(mChannel, mStatsIndex, source, apply);
    if (mpFEStat) {
        auto cmd = FEStatCmd(kFEAF4FDSourceGet, apply, 16);
        result |= FEStatPost(cmd);
        if (source)
            std::memcpy(source, cmd.payload + 8, sizeof(*source));
    }
    return result;
}

#undef ALGOCONTROL_FESTAT_SETTER
