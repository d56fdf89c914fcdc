// The generation controller's exposure and white balance: the exposure filter's boundaries for a
// selected configuration, the host's enables of the two loops, and the statistics that feed them
// set up over the configuration's picture before the stream starts.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#include "camera/algocontrol/CAlgoControlFEStat.h"
#include "camera/algocontrol/CAlgoControlProc.h"
#include "camera/algocontrol/Fennel/CAlgoControlFennel.h"
#include "camera/algorithms/exposure/filter/CAETovra.h"
#include "camera/algorithms/whitebalance/filter/CAWBTovra.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/common/util/pixel_format.h"
#include "camera/controller/defaults_3a.h"
#include "camera/controller/exposure_contexts.h"
#include "camera/controller/generation/CDSControllerFennel.h"
#include "camera/controller/generation/black_level.h"
#include "camera/controller/generation/data/duty_cycle_tables.h"
#include "camera/controller/zoom_geometry.h"
#include "camera/flow/graph/CImageFlowFennel.h"
#include "camera/flow/services/CNoiseModel.h"
#include "camera/flow/services/CTuningParamService.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/CDPCTovra.h"
#include "camera/statistics/CLuxAdaptiveController.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

using C = CDSControllerFennel;

namespace {

// Slow-sync flash as the frame's sensor tuning allows it.
class SlowSyncFromTuning final : public IAESlowSyncSupport {
public:
    bool SlowSyncSupported(const sMetaData* frame) const override {
        const CTuningParamService* service = CTuningParamService::instance;
        const CSensorTuningParam* tuning = service != nullptr && frame != nullptr
                                               ? service->TuningParamsByID(frame->tuningId)
                                               : nullptr;
        return tuning != nullptr && tuning->IsSlowSyncEnabled(frame);
    }
};
constinit const SlowSyncFromTuning kSlowSyncFromTuning;

// The statistics components that the windows place: the defect replacement, the row sums, the
// colour histogram, the histograms, the shading, the tiles, the linearisation and the focus tiles.
constexpr uint32_t kComponentDefectReplacement = 0;
constexpr uint32_t kComponentColourHistogram = 3;
constexpr uint32_t kComponentRowSums = 4;
constexpr uint32_t kComponentHistogram = 5;
constexpr uint32_t kComponentRawHistogram = 6;
constexpr uint32_t kComponentTiles = 7;
constexpr uint32_t kComponentShading = 8;
constexpr uint32_t kComponentLinearisation = 12;
constexpr uint32_t kComponentFocusTiles = 15;
// The white-balance windows that follow the view.
constexpr uint32_t kViewWhiteBalanceWindows[] = {0, 2, 3};
// The host's exposure windows: 4 to 7 (0 to 3 are the exposure filter's own).
constexpr uint32_t kHostAEWindowFirst = 4;
constexpr uint32_t kComponentLocalHistogram = 10;
// The exposure and white-balance window over the whole picture.
constexpr int32_t kWholeWindow = 0;

// The local tone mapping's grid needs a processed picture (the front-end scaler's) of at least
// 544 x 416, each half of a side-by-side one.
bool ToneGridFits(const sDSCChannelInfo& info) {
    uint32_t width = info.fesOutputSizeSet ? uint32_t{info.fesOutputWidth} : info.sensorWidth;
    uint32_t height = info.fesOutputSizeSet ? uint32_t{info.fesOutputHeight} : info.sensorHeight;
    if (info.sbsEnable != 0) {
        width /= 2;
        height /= 2;
    }
    return width >= 544 && height >= 416;
}

// The statistics' defaults: a 16 x 16 tile grid over the window (50, 50, 900, 900), in
// thousandths of the picture.
constexpr uint16_t kDefaultTiles[2] = {kZoomStatTileColumns, kZoomStatTileRows};
constexpr uint16_t kDefaultStatWindow[4] = {50, 50, 900, 900};

// The colour conversion ahead of the colour histogram, 30 words: the luma weights on the second
// matrix row, the chroma rotation and its offsets.
constexpr int16_t kDefaultCSC[30] = {4096,  0, 0,    989,  2994,  113,  0,     0,    4096, 0,
                                     4096,  0, 2213, 1233, -3446, 3446, -5660, 2213, 0,    28592,
                                     16989, 0, 0,    0,    -1,    -1,   -1,    8192, 8192, 0};
constexpr int16_t kDefaultCSC2[21] = {1024, 2560, 512, 0, 0,  0,  0,  0,    0,    0, 0,
                                      0,    0,    0,   0, -1, -1, -1, 8192, 8192, 0};
// The colour conversion's gamma, 257 entries from 0 to 255: the logarithm that the white balance
// reads its chroma in, 32 log2 i (1/32 of a doubling) to the nearest integer, entry 1 halfway.
uint16_t DefaultGammaEntry(size_t i) {
    if (i < 2)
        return static_cast<uint16_t>(16 * i);
    return static_cast<uint16_t>(std::min<long>(255, std::lround(32 * std::log2(double(i)))));
}

// The colour histogram's default: coordinates times 256 (a precision above 256), as the default
// conversion's chroma offsets are scaled, and the bin scales (1/65536) that put those offsets
// near the middle of the 32 x 32 grid.
constexpr uint16_t kDefaultHistPrecision = 4096;
constexpr uint32_t kDefaultHistScaleX = 73;
constexpr uint32_t kDefaultHistScaleY = 123;

void DefaultGamma(uint16_t (&table)[257]) {
    for (size_t i = 0; i < std::size(table); i++)
        table[i] = DefaultGammaEntry(i);
}

}  // namespace

uint32_t C::GetAEMaxGain(size_t channel, uint32_t config) const {
    uint32_t gain = kAEMaxGain;
    const CSensorTuningParam* tuning = ConfigTuning(m_info[channel]);
    uint32_t cap = 0;
    if (tuning && tuning->MaxGainCap(static_cast<int>(config), &cap) == 0)
        gain = cap;
    return gain;
}

int C::AEReconfigure(size_t channel) {
    if (channel >= m_channelCount || !m_info[channel].configSelected)
        return -1;
    const sDSCChannelInfo& info = m_info[channel];
    const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    const sCImageSensorConfig* mode =
        sensor ? sensor->ConfigGet(static_cast<int>(info.configNum)) : nullptr;
    if (!mode)
        return -1;
    AEConfigure(channel, info.configNum, *mode);
    return 0;
}

void C::AEConfigure(size_t channel, uint32_t config, const sCImageSensorConfig& mode) {
    sDSCChannelInfo& info = m_info[channel];
    auto* ae = static_cast<CAETovra*>(m_flow->FilterOf(channel, FILTER_AE));
    const CImageSensor* sensor = info.capture ? info.capture->ImageSensorGet() : nullptr;
    if (!ae || !sensor)
        return;
    ae->SlowSyncSupportSet(channel, &kSlowSyncFromTuning);
    const auto refused = [&](const char* what) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu exposure %s refused\n",
                       Name(), channel, what);
    };
    info.aeMaxGain = GetAEMaxGain(channel, config);
    // Frames as long as the configuration's at its highest rate, and up to twice that. Exposure
    // is counted in the sensor's own clock, in which capture hands it on.
    sEITParams eit{};
    eit.reserved0 = config;
    eit.virtFrmWidth = sensor->TotalHGet() ? sensor->TotalHGet() : mode.lineLength;
    eit.virtFrmHeight = mode.frameLength;
    eit.maxVirtFrmHeight = 2 * mode.frameLength;
    eit.maxAGC = eit.maxHighAGC = info.aeMaxGain;
    eit.pixelClock = sensor->ClockGet() ? sensor->ClockGet() : mode.pixelClock;
    eit.binningGain = 256;
    // A configuration that reads a second exposure has the exposure place its read-out.
    eit.sifrS = sensor->IsSifrOnGet(static_cast<int>(config)) ? 1 : 0;
    info.frameLengthMin = mode.frameLength;
    info.frameLengthMax = 2 * mode.frameLength;
    if (ae->EITBoundariesSet(channel, 0, &eit, true) != 0 ||
        ae->EITBoundariesUpdate(channel, 0, true) != 0)
        refused("boundaries");

    constexpr size_t kBootArgNoContextSwitch = 5;
    uint32_t noContextSwitch = 0;
    if (!CEnvironment::instance ||
        CEnvironment::instance->BootArg(kBootArgNoContextSwitch, &noContextSwitch) != 0)
        noContextSwitch = 0;

    // The tables are loaded again at the clock now in force: the built-in ones of every type
    // but the host's type 4, which takes the table the host last gave it, when it gave one.
    constexpr auto kHostTable = eCAETableType::Preview;
    int tables = 0;
    for (uint32_t type = 0; type <= static_cast<uint32_t>(eCAETableType::Custom); type++)
        if (static_cast<eCAETableType>(type) != kHostTable)
            tables |= ae->ExpGainTableSet(channel, static_cast<eCAETableType>(type), 0, nullptr, 0);
    sCAEExpGainEntry kept[kExpGainEntries]{};
    const sChannelExposure* host = info.exposureTable;
    const bool hostTable = host && host->tableFormat != 0;
    const uint16_t count = hostTable ? std::min<uint16_t>(host->tableCount, kExpGainEntries) : 0;
    for (uint16_t i = 0; i < count; i++)
        kept[i] = {host->table[i].exposureNs, host->table[i].gain, 0};
    tables |= ae->ExpGainTableSet(channel, kHostTable, count, hostTable ? kept : nullptr,
                                  hostTable ? host->tableFormat : 0);
    if (tables != 0)
        refused("tables");

    // Above 120 frames a second.
    constexpr uint32_t kHighFrameRate = 120 * 256;
    constexpr uint32_t kHighFrameRateProperty = 264, kHighFrameRateValue = 14;
    if (mode.maxFrameRate > kHighFrameRate &&
        ae->PropertyWrite(channel, kHighFrameRateProperty, kHighFrameRateValue, -1) != 0)
        refused("high frame rate");

    // Sensor 329 leaves its context switching off with one call; every other sensor with two.
    constexpr uint32_t kSensorSingleContextCall = 329;
    const auto contextSwitchTail = [&] {
        if (info.sensorId != kSensorSingleContextCall)
            ae->ContextSwitchConfig(channel, eContextSwitchMode::Off, true);
    };
    const uint32_t contextWord = sensor->ContextSwitchConfigGet(static_cast<int>(config));
    info.contextSwitchActive =
        ContextSwitchActiveFor(info.sensorId, contextWord, config, noContextSwitch);
    if (contextWord == kNoContextWord) {
        ae->ContextSwitchConfig(channel, eContextSwitchMode::Off, true);
        info.contextSwitchActive = 0;
        contextSwitchTail();
        return;
    }
    // The further contexts of the configuration, each with its own gain and frame lengths.
    for (uint32_t context = kFirstFurtherContext; context <= kLastFurtherContext; context++) {
        sCICConfigurationGet c{};
        if (info.capture->ConfigurationGet(channel, config, &c,
                                           eContextSwitchConfiguration{context}) != 0) {
            refused("context configuration");
            continue;
        }
        info.aeContextGainCap = ContextGainCap(info.aeMaxGain, c.scaleFactor);
        info.maxContextWidth = std::max(info.maxContextWidth, c.width);
        info.maxContextHeight = std::max(info.maxContextHeight, c.height);
        const sEITParams boundaries = ContextEITParams(context, eit, c, info.aeMaxGain);
        if (ae->EITBoundariesSet(channel, context, &boundaries, true) != 0)
            refused("context boundaries");
    }
    ae->ContextSwitchConfig(
        channel, info.contextSwitchActive ? eContextSwitchMode::Automatic : eContextSwitchMode::Off,
        true);
    contextSwitchTail();
}

int C::AEMinMaxFrameRateSet(size_t channel, uint32_t rate, bool maximum) {
    if (channel >= m_channelCount || !m_info[channel].configSelected || !m_info[channel].capture)
        return -1;
    sDSCChannelInfo& info = m_info[channel];
    auto* ae = static_cast<CAETovra*>(m_flow->FilterOf(channel, FILTER_AE));
    sCICConfigurationGet config{};
    sAEControlParam param{};
    if (!ae ||
        info.capture->ConfigurationGet(channel, info.configNum, &config,
                                       eContextSwitchConfiguration{}) != 0 ||
        ae->ControlParamGet(channel, &param) != 0 || config.lineLength == 0)
        return -1;
    // Lines a second, x 256; these two sensors count their line length twice in configuration 7.
    uint64_t lines = static_cast<uint64_t>(config.clock) * 256 / config.lineLength;
    if ((info.sensorId == 771 || info.sensorId == 787) && info.configNum == 7)
        lines /= 2;
    const auto framesOf = [lines](uint32_t q8) { return q8 != 0 ? lines / q8 : UINT64_MAX; };
    uint64_t v = std::min(framesOf(rate), framesOf(config.minFrameRate));
    v = std::max(v, config.maxFrameRate != 0 ? lines / config.maxFrameRate : 0);
    if (info.sensorId == 4496 || v == UINT64_MAX)
        v = config.frameLength;
    const auto length = static_cast<uint32_t>(std::min<uint64_t>(v, UINT32_MAX));
    uint32_t low, high;
    if (maximum) {
        info.frameLengthMin = length;
        low = length;
        high = std::max(length, info.frameLengthMax);
    } else {
        info.frameLengthMax = length;
        low = std::min(length, info.frameLengthMin);
        high = length;
    }
    return ae->VirtualFrameSizeSet(channel, param.virtFrmWidth, low, high, config.clock, true);
}

sZoomStatInputs C::StatGridInputs(const sDSCChannelInfo& info) {
    const size_t source = info.tileStatSource == 2   ? kOutputCapture
                          : info.tileStatSource == 1 ? kOutputScl1
                                                     : kOutputMain;
    const sDSCOutputConfig& output = info.output[source];
    sZoomStatInputs in{};
    in.frontEndWindow = info.fesCrop;
    in.originX = info.sensorWindow.x + info.frontEndCrop.x;
    in.originY = info.sensorWindow.y + info.frontEndCrop.y;
    in.outputWidth = output.width;
    in.outputHeight = output.height;
    // Unsized by the host, the front-end scaler writes what it reads.
    in.fesOutputWidth = info.fesOutputWidth ? uint32_t{info.fesOutputWidth} : info.fesCrop.width;
    in.fesOutputHeight =
        info.fesOutputHeight ? uint32_t{info.fesOutputHeight} : info.fesCrop.height;
    std::copy(std::begin(info.statWindow), std::end(info.statWindow), in.window);
    std::copy(std::begin(info.statTiles), std::end(info.statTiles), in.tiles);
    in.sensorWidth = info.sensorWidth;
    in.sensorHeight = info.sensorHeight;
    return in;
}

sCIspRect C::StatViewOf(const sDSCChannelInfo& info) {
    // Unsized by the host, the front-end scaler writes what it reads; without a crop yet the
    // statistics follow its whole output.
    const sFesSize scaler{
        info.fesOutputWidth ? uint32_t{info.fesOutputWidth} : info.fesCrop.width,
        info.fesOutputHeight ? uint32_t{info.fesOutputHeight} : info.fesCrop.height};
    const sCIspRect& crop = info.outputCrop[0];
    const sCIspRect view =
        crop.width && crop.height ? crop : sCIspRect{0, 0, scaler.width, scaler.height};
    return StatOutputView(view, info.fesCrop, scaler, info.fhsShift);
}

CAlgoControlFEStat* C::OwnStatistics(size_t channel) {
    // Only a capture filter sends a channel statistics.
    return m_info[channel].capture ? m_flow->StatInterfaceGet(channel) : nullptr;
}

int C::StatWindowsSet(size_t channel) {
    CAlgoControlFEStat* stat = OwnStatistics(channel);
    return stat ? StatWindowsSet(channel, *stat) : 0;
}

int C::StatWindowsSet(size_t channel, CAlgoControlFEStat& unit) {
    const sDSCChannelInfo& info = m_info[channel];
    if (!info.configSelected)
        return 0;
    CAlgoControlFEStat* stat = &unit;
    const uint32_t width = info.sensorWidth, height = info.sensorHeight;
    const size_t source = info.tileStatSource == 2   ? kOutputCapture
                          : info.tileStatSource == 1 ? kOutputScl1
                                                     : kOutputMain;
    const sCIspRect view = StatViewOf(info);
    const sBTRect viewRect = BTRectOf(view);
    int status = stat->InputSizeConfig(width, height);
    status |=
        stat->CropScaleWindowSet(static_cast<uint16_t>(info.output[source].width),
                                 static_cast<uint16_t>(info.output[source].height), viewRect, true);
    status |= stat->ComponentRegionSet(kComponentShading, {0, 0, width, height}, true);
    status |= stat->ComponentEnable(kComponentShading, info.lscConfigured != 0, true);
    status |= ToneThumbnailsSet(channel);
    constexpr uint32_t kBlackLevelProperty = 0x507;
    if (info.capture)
        info.capture->PropertyWrite(channel, kBlackLevelProperty, 1);
    status |= stat->ComponentEnable(kComponentDefectReplacement, false, true);
    // The tiles: the grid of the window (thousandths of the view) in whole tiles.
    const sStatTileGrid grid =
        StatTileGrid(view, info.statWindow, info.statTiles[0], info.statTiles[1]);
    status |= stat->TileSetup(static_cast<uint16_t>(grid.tileWidth),
                              static_cast<uint16_t>(grid.tileHeight), BTRectOf(grid.region), true);
    status |= stat->ComponentEnable(kComponentTiles, true, true);
    status |= stat->AFTileSetup(viewRect, true);
    status |= stat->ComponentEnable(kComponentFocusTiles, true, true);
    // The histograms and the white balance's own windows over the view; the exposure's window
    // over the whole picture.
    status |= stat->ComponentRegionSet(kComponentRowSums, {}, true);
    status |= stat->ComponentEnable(kComponentRowSums, false, true);
    for (const uint32_t component :
         {kComponentColourHistogram, kComponentHistogram, kComponentRawHistogram}) {
        status |= stat->ComponentRegionSet(component, viewRect, true);
        status |= stat->ComponentEnable(
            component, component != kComponentRawHistogram || info.rawAverage != 0, true);
    }
    for (const uint32_t window : kViewWhiteBalanceWindows) {
        status |= stat->AWBWindowSet(window, viewRect, true);
        status |= stat->AWBWindowEnable(window, true, true);
    }
    status |= stat->ComponentEnable(kComponentLinearisation, false, true);
    const sBTRect picture{0, 0, width, height};
    status |= stat->AEWindowSet(kWholeWindow, picture, true);
    status |= stat->AEWindowEnable(kWholeWindow, true, true);
    // The host's focus windows, in thousandths of the view; an empty one is off.
    for (uint32_t window = 0; window < std::size(info.afWindows); window++) {
        const sCIspRectNormalized& n = info.afWindows[window];
        const bool on = n.width != 0 && n.height != 0;
        if (on)
            status |= stat->AFWindowSet(window, BTRectOf(StatWindowMap(n, view)), true);
        status |= stat->AFWindowEnable(window, on, true);
    }
    // The host's exposure windows, in thousandths of the sensor image.
    for (uint32_t window = kHostAEWindowFirst; window < std::size(info.aeWindows); window++) {
        const sCIspRectNormalized& n = info.aeWindows[window];
        const bool on = n.width != 0 && n.height != 0;
        status |= stat->AEWindowSet(
            window, on ? BTRectOf(MapNormalizedRawRect2Stat(n, width, height)) : sBTRect{}, true);
        status |= stat->AEWindowEnable(window, on, true);
    }
    // The row and column sums over the host's window, clipped to the view.
    const sCIspRectNormalized& fpn = info.rowColSumWindow;
    if (info.rowColSum != 0 && fpn.width != 0 && fpn.height != 0) {
        const sCIspRect r = StatWindowMap(fpn, view);
        status |= stat->FPNSSizeSet(BTRectOf(r), sCFEStatFPNSSize{{0, r.height, r.height}}, true);
    }
    status |= LocalHistogramPlace(channel, *stat);
    if (status != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] ch %zu statistics set-up failed\n",
                       Name(), channel);
    return status != 0 ? -1 : 0;
}

// The local histogram needs the tone mapping's grid and one of its two enables; otherwise it is
// off in the statistics and in the colour block.
int C::LocalHistogramPlace(size_t channel, CAlgoControlFEStat& stat) {
    const sDSCChannelInfo& info = m_info[channel];
    if (ToneGridFits(info) && (info.localHistogram || info.localHistogramSecond))
        return LocalHistogramWindowSet(channel, stat);
    constexpr uint32_t kColourLocalHistogram = 21;
    int status = stat.ComponentEnable(kComponentLocalHistogram, false, true);
    if (m_noiClrProc)
        status |= m_noiClrProc->ComponentEnable(channel, kColourLocalHistogram, false, true);
    return status;
}

sLocalHistogramWindow LocalHistogramWindow(const sCIspRect& crop, uint8_t shiftX, uint8_t shiftY) {
    // An 8 x 6 grid of blocks over the crop: the blocks' widths a multiple of 8, the region's
    // width a multiple of 64 and its height of 48, in the statistics' decimated pixels.
    constexpr uint32_t kInputOutputCrop = 2;
    const uint32_t rows = crop.height / 48;
    sLocalHistogramWindow w{};
    w.config = {kInputOutputCrop, static_cast<uint16_t>(crop.width >> 3 & ~7u),
                static_cast<uint16_t>(8 * rows)};
    w.region = {static_cast<int32_t>(crop.x >> shiftX), static_cast<int32_t>(crop.y >> shiftY),
                (crop.width & ~63u) >> shiftX, 48 * rows >> shiftY};
    return w;
}

int C::LocalHistogramWindowSet(size_t channel, CAlgoControlFEStat& stat) {
    const sDSCChannelInfo& info = m_info[channel];
    // The host's enable places the window only once the hold is lifted; the second enable
    // always does.
    if (!info.localHistogramSecond && !(info.localHistogram && info.localHistogramHold == 0))
        return 0;
    // The view the statistics follow: output 0's crop, the whole picture until the host crops it.
    const sCIspRect crop = info.outputCrop[0].width && info.outputCrop[0].height
                               ? info.outputCrop[0]
                               : sCIspRect{0, 0, info.sensorWidth, info.sensorHeight};
    const sLocalHistogramWindow w =
        LocalHistogramWindow(crop, info.statDecimation[0], info.statDecimation[1]);
    int status = stat.LocalhistConfigSet(w.config, true);
    status |= stat.ComponentRegionSet(kComponentLocalHistogram, w.region, true);
    status |= stat.ComponentEnable(kComponentLocalHistogram, true, true);
    return status;
}

int C::ToneThumbnailsSet(size_t channel) {
    if (!m_noiClrProc)
        return 0;
    const sDSCChannelInfo& info = m_info[channel];
    // The colour block's thumbnails feed the local tone mapping.
    const bool grid = ToneGridFits(info);
    struct sThumbnail {
        bool on;
        uint32_t input;
    };
    // Five thumbnails of the picture, each of its own input; the sixth stays off.
    constexpr sThumbnail kThumbnails[6] = {{true, 2}, {true, 4}, {true, 5},
                                           {true, 6}, {true, 0}, {false, 6}};
    constexpr uint32_t kGenerator = 1;
    int status = 0;
    for (uint16_t i = 0; i < std::size(kThumbnails); i++)
        status |= m_noiClrProc->ThumbnailConfigSet(channel, i, grid && kThumbnails[i].on,
                                                   kGenerator, grid ? kThumbnails[i].input : 2, 1);
    // The tone mapping's curves are made from the local and global histograms as well as the
    // thumbnails, so the two histograms (the proxy's components 21 and 22) go on and off with
    // them; the host may still switch them off.
    constexpr uint32_t kLocalHistogram = 21, kGlobalHistogram = 22;
    status |= m_noiClrProc->ComponentEnable(channel, kLocalHistogram, grid, true);
    status |= m_noiClrProc->ComponentEnable(channel, kGlobalHistogram, grid, grid);
    return status;
}

int C::DefaultConfigurationSetup(size_t channel) {
    sDSCChannelInfo& info = m_info[channel];
    std::memcpy(info.statTiles, kDefaultTiles, sizeof info.statTiles);
    std::memcpy(info.statWindow, kDefaultStatWindow, sizeof info.statWindow);
    info.statPixelSource = -1;
    info.cscChanged = info.colorHistChanged = info.cscGammaPending = 0;
    if (CAlgoControlFennel* algo = m_flow->AlgoControlGet()) {
        algo->ALSCOperationModeSet(channel, 0);
        algo->ALSEnableSet(channel, false, 2);
    }
    static_assert(sizeof kDefaultCSC == sizeof info.cscConfig);
    static_assert(sizeof kDefaultCSC2 == sizeof info.csc2Config);
    static_assert(sizeof(sFEStatCSCConfig) == sizeof info.cscConfig);
    static_assert(sizeof(sFEStatColorHistConfig) == sizeof info.colorHistConfig);
    std::memcpy(&info.cscConfig, kDefaultCSC, sizeof info.cscConfig);
    std::memcpy(&info.csc2Config, kDefaultCSC2, sizeof info.csc2Config);
    info.colorHistConfig = {};
    info.colorHistConfig.lumaThresholds[0] = kDefaultHistPrecision;
    info.colorHistConfig.panA = kDefaultHistScaleX;
    info.colorHistConfig.panB = kDefaultHistScaleY;
    DefaultGamma(info.cscGamma);
    // Only a capture filter sends a channel statistics.
    int status = 0;
    if (CAlgoControlFEStat* stat = info.capture ? m_flow->StatInterfaceGet(channel) : nullptr) {
        status |= stat->CSCConfigSet(info.cscConfig);
        status |= WhiteBalanceColourUpdate(channel, true, false);
        status |= stat->CSC2ConfigSet(info.csc2Config);
        status |= stat->CSCGammaSet(info.cscGamma, static_cast<uint16_t>(std::size(info.cscGamma)));
        status |= stat->ColorHistConfigSet(info.colorHistConfig);
        status |= WhiteBalanceColourUpdate(channel, false, true);
        status |= stat->StatPixelOutputConfig(0, static_cast<uint32_t>(info.statPixelSource));
    }
    if (status != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu default statistics set-up failed\n", Name(), channel);
    int dutyCycles = 0;
    for (const uint32_t id : kDutyCycleLoadOrder)
        dutyCycles =
            PipelineDutyCyclControlInit(channel, kDefaultDutyCycles[id], static_cast<int>(id));
    return status != 0 ? -1 : dutyCycles;
}

namespace {

// Statistics components that a configuration's reset places over the picture: the decimation's
// region and the two black-level stages.
constexpr uint32_t kComponentDecimation = 13;
constexpr uint32_t kComponentBlackLevel = 1;
constexpr uint32_t kComponentInverseBlackLevel = 2;

// Output statistics of frame rates up to 120 frames a second (1/256 frames a second).
constexpr uint32_t kOutputStatsRateLimit = 30720;

// The noise/colour blocks' base gamma: the BT.709 transfer function at 0, 1/256 ... 1, scaled to
// 0 ... 65280. Also `baseGammaTable1`.
constexpr size_t kGammaEntries = 257;
const uint16_t* BaseGammaTable() {
    static const auto table = [] {
        std::array<uint16_t, kGammaEntries> t{};
        for (size_t i = 0; i < kGammaEntries; i++) {
            const double l = static_cast<double>(i) / 256.0;
            const double v = l < 0.018 ? 4.5 * l : 1.099 * std::pow(l, 0.45) - 0.099;
            t[i] = static_cast<uint16_t>(std::lround(v * 65280.0));
        }
        return t;
    }();
    return table.data();
}

}  // namespace

int C::FEStatPipeInit(size_t channel, CAlgoControlFEStat& unit) {
    const sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFEStat* stat = &unit;
    const uint32_t width = info.sensorWidth, height = info.sensorHeight;
    // The pixel filters that the exposure and white-balance windows and the tiles sum through.
    int status = 0;
    if (const sPixelFilterSelectionConfig* select = GetPixelFilterSeletionConfig(channel, 0)) {
        for (uint32_t window = 0; window < std::size(select->awbAe); window++)
            status |= stat->AWBAEPixelFilterSel(window, select->awbAe[window], true);
        status |= stat->TilePixelFilterSel(select->tile, true);
    }
    status |=
        stat->ComponentRegionSet(kComponentDecimation, {0, 0, width & ~3u, height & ~3u}, true);
    // The configuration's decimation, the host's or its tuning's.
    status |= stat->DecimationConfig(info.statDecimation[0], info.statDecimation[1]);
    for (const uint32_t component : {kComponentBlackLevel, kComponentInverseBlackLevel}) {
        status |= stat->ComponentRegionSet(component, {0, 0, width & ~1u, height & ~1u}, true);
        status |= stat->ComponentEnable(component, true, true);
    }
    status |= stat->AFCountValidPixEnableSet(false);
    status |= StatisticsBlackLevelSet(channel, *stat);
    // A filter that passes every pixel.
    sCFEStatPixelFilterConfig pass{};
    pass.window[2] = pass.window[3] = 0xFFFF;
    pass.lumaMax = 0xFFFF;
    pass.enable = 1;
    status |= stat->PixelFilterConfig(pass);
    // Above 120 frames a second the statistics come out every fourth frame, and two of them
    // from their own sources.
    const bool fast = info.maxFrameRate > kOutputStatsRateLimit;
    const uint8_t k = fast ? 4 : 1;
    const uint8_t output[kCFEStatsOutConfigBytes] = {
        static_cast<uint8_t>(info.maxFrameRate < kOutputStatsRateLimit ? 1 : 0),
        0,
        k,
        0,
        k,
        static_cast<uint8_t>(fast ? 2 : 0),
        k,
        static_cast<uint8_t>(fast ? 3 : 0),
        k};
    status |= stat->OutputStatsConfig(output, true);
    // The configuration's phase-pixel description, from which the statistics' phase-pixel
    // correction is made (zero without phase pixels).
    status |= stat->PDPInfoSet(&info.pdafInfo);
    // The statistics take their input scaled down by the tuning's shifts for the configuration.
    if (const CSensorTuningParam* tuning = ConfigTuning(info)) {
        uint8_t sx = 0;
        uint8_t sy = 0;
        tuning->StatDecimationGet(static_cast<uint16_t>(info.configNum),
                                  static_cast<uint16_t>(info.maxFrameRate), &sx, &sy,
                                  info.streamingMode == 3);
        sx = std::min<uint8_t>(sx, 16);
        sy = std::min<uint8_t>(sy, 16);
        status |=
            stat->PreScaleSet(0x10000u >> sx, 0x10000u >> sy, static_cast<uint16_t>(width >> sx),
                              static_cast<uint16_t>(height >> sy));
    }
    if (status != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu statistics pipe set-up failed\n", Name(), channel);
    return status != 0 ? -1 : 0;
}

// The statistics of a channel whose raw frames come from a sensor read them on its pedestal: their
// black-level stage takes it off and spreads what lies between it and white over the whole scale,
// the inverse stages pass the result on, the focus path's taking that range gain back out, and
// the second histogram spans the raw depth. The frame's measured black is added frame by frame.
int C::StatisticsBlackLevelSet(size_t channel, CAlgoControlFEStat& stat) {
    const sDSCChannelInfo& info = m_info[channel];
    sCICHwInfo hw{};
    if (info.capture->HwInfoGet(channel, &hw, false) != 0 || !hw.sensorPresent)
        return 0;
    const uint32_t bits = RawPixelCountGet(static_cast<eFEPixelFormat>(info.rawFormat));
    constexpr uint16_t kUnity = 4096;
    // The stage's low clip, 17 bits signed (-1041), and its high clip.
    constexpr uint32_t kBlackLowClip = 0x1FBEF, kBlackHighClip = 0xFF7F;
    constexpr uint32_t kFull16 = 0xFFFF;
    const uint32_t black16 = bits >= 8 && bits <= 16 ? uint32_t{info.blackLevel} << (16 - bits) : 0;
    const uint16_t focusGain = FocusInverseBlackGain(info.blackLevel, info.whiteLevel, bits);
    int status = 0;
    for (uint32_t c = 0; c < 4; c++) {
        status |= stat.BLCConfig(c, kUnity, info.blackLevel, 0, kBlackLowClip, kBlackHighClip,
                                 info.whiteLevel, bits);
        status |= stat.IBLCConfig(c, kUnity, 0, 0, 0, kFull16);
        status |= stat.AFIBLCConfig(c, focusGain, black16, 0, 0, kFull16);
    }
    sCFEStatHist1Config histogram{};
    for (uint32_t& scale : histogram.scale)
        scale = bits < 32 ? 1u << bits : 0;
    status |= stat.Hist1ConfigSet(histogram);
    return status;
}

int C::ProcessingPipeInit(size_t channel, uint32_t config) {
    const sDSCChannelInfo& info = m_info[channel];
    if (!m_bayerProc || !m_noiClrProc)
        return -1;
    CICBase* capture = info.capture;
    const CImageSensor* sensor = capture ? capture->ImageSensorGet() : nullptr;
    const sCImageSensorConfig* mode = sensor && config < sensor->ConfigCountGet()
                                          ? sensor->ConfigGet(static_cast<int>(config))
                                          : nullptr;
    // The Bayer blocks: black level, shading (once a table is loaded), and three more.
    struct sEnable {
        uint32_t component;
        bool on;
    };
    const sEnable bayer[] = {
        {0, true}, {5, info.lscConfigured != 0}, {19, true}, {9, false}, {8, false}};
    int status = 0;
    for (const sEnable& e : bayer)
        status |= m_bayerProc->ComponentEnable(channel, e.component, e.on, true);
    // The raw black-level stages take off the configuration's pedestal, on top of which the
    // capture measures each frame's black, and spread the range above it up to white.
    const uint32_t bits = RawPixelCountGet(static_cast<eFEPixelFormat>(info.rawFormat));
    constexpr uint16_t kUnity = 4096;
    constexpr uint32_t kBayerBlackClip = 0x1FE00;
    for (const uint32_t colour : {0u, 3u, 1u, 2u})
        status |= m_bayerProc->BLCConfig(channel, colour, kUnity, info.blackLevel, 0,
                                         kBayerBlackClip, info.whiteLevel, bits);
    status |= m_bayerProc->RNFEnable(channel, info.rawNoiseFilter != 0, true);
    status |=
        m_bayerProc->RNFBinningModeSet(channel, mode && mode->binW != 0, mode && mode->binH != 0);
    constexpr uint32_t kLowLightSensor = 583;
    constexpr uint16_t kLowLightLux = 5;
    if (CDPCTovra* dpc = m_flow->DPCGet(channel))
        status |= dpc->LowLightLuxSet(kLowLightLux, info.sensorId == kLowLightSensor);
    status |= m_bayerProc->SBSEnable(channel, info.sbsEnable != 0, true);
    // The noise/colour blocks: the base gamma in, two of its curves off.
    status |= m_noiClrProc->ComponentEnable(channel, 12, true, true);
    uint16_t gamma[kGammaEntries];
    std::copy_n(BaseGammaTable(), kGammaEntries, gamma);
    status |= m_noiClrProc->GammaMemAccess(channel, gamma, 0, 0, kGammaEntries, true, true);
    status |= m_noiClrProc->ComponentEnable(channel, 16, false, true);
    status |= m_noiClrProc->ComponentEnable(channel, 17, false, true);
    // The raw blocks correct and extract the phase pixels of the same description.
    status |= m_bayerProc->PDAFSensorSet(channel, &info.pdafInfo);
    status |= NoiseModelsSet(channel, sensor, mode, config);
    if (status != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] ch %zu processing pipe set-up failed\n", Name(), channel);
    return status != 0 ? -1 : 0;
}

// The row of the noise-model table for a configuration (camera/common/util/sensor_model.h, whose
// header also defines a noise-model record of its own, which the service's differs from).
uint32_t GetSensorConfigMode(uint16_t binningH, uint16_t binningV, uint8_t binningType, bool hdr,
                             bool nonQuadra, bool = false);

// The host's noise models of the sensor to the noise-model service: the full-readout model and
// the configuration's own. HDR and non-quadra configurations without a model of their own take
// the full-readout one.
int C::NoiseModelsSet(size_t channel, const CImageSensor* sensor, const sCImageSensorConfig* mode,
                      uint32_t config) {
    sChannelTone* tone = m_info[channel].toneRecord;
    if (!CNoiseModel::instance || !tone || !sensor || !mode)
        return 0;
    static_assert(sizeof(sSensorNoiseModel) == sizeof tone->noiseModel[0]);
    const auto empty = [](const uint32_t(&model)[4]) { return model[0] == 0; };
    constexpr size_t kHdrMode = 10, kNonQuadraMode = 11;
    for (const size_t row : {kNonQuadraMode, kHdrMode})
        if (empty(tone->noiseModel[row]) && !empty(tone->noiseModel[0]))
            std::memcpy(tone->noiseModel[row], tone->noiseModel[0], sizeof tone->noiseModel[0]);
    const int c = static_cast<int>(config);
    const uint32_t m = GetSensorConfigMode(
        mode->binW, mode->binH, static_cast<uint8_t>(sensor->ConfigBinningModeGet(c)),
        sensor->IsHDRConfiguration(c), sensor->IsNonQudraConfiguration(c));
    const auto model = [&](uint32_t row) {
        sSensorNoiseModel n;
        std::memcpy(&n, tone->noiseModel[row], sizeof n);
        return n;
    };
    // A row the host never gave stays out of the service: an all-zero model would stand for the
    // sensor's noise in place of the service's own tables.
    const auto camera = static_cast<uint8_t>(channel);
    int status = 0;
    if (!empty(tone->noiseModel[0]))
        status |=
            CNoiseModel::instance->SensorNoiseModelSet(camera, mode->sensorId, model(0), 0, false);
    if (m < std::size(tone->noiseModel) && !empty(tone->noiseModel[m]))
        status |=
            CNoiseModel::instance->SensorNoiseModelSet(camera, mode->sensorId, model(m), m, false);
    return status;
}

int C::PipelineDutyCyclControlInit(size_t channel,
                                   std::span<const sDSCProcessingDutyCycleConfig> entries,
                                   int dutyCycleId) {
    // Without the decimation service every slot runs on every frame.
    CPipelineDecimationService* decimation = CPipelineDecimationService::instance;
    if (!decimation)
        return 0;
    return ::PipelineDutyCyclControlInit(*decimation, channel, entries.data(), entries.size(),
                                         dutyCycleId, m_previewFrameRate);
}

int C::UpdateSetFileParams(size_t channel) {
    const sDSCChannelInfo& info = m_info[channel];
    CAlgoControlFEStat* stat = info.capture ? m_flow->StatInterfaceGet(channel) : nullptr;
    if (!stat)
        return 0;
    // The host's colour conversion, histogram and gamma, as the white balance was given them;
    // they stay to be given again at the next start.
    if (info.cscChanged)
        stat->CSCConfigSet(info.cscConfig);
    if (info.colorHistChanged)
        stat->ColorHistConfigSet(info.colorHistConfig);
    if (info.cscGammaPending) {
        uint16_t gamma[std::size(sDSCChannelInfo{}.cscGamma)];
        std::copy(std::begin(info.cscGamma), std::end(info.cscGamma), gamma);
        stat->CSCGammaSet(gamma, static_cast<uint16_t>(std::size(gamma)));
    }
    return 0;
}

int C::WhiteBalanceColourUpdate(size_t channel, bool csc, bool histogram) {
    auto* awb = static_cast<CAWBTovra*>(ChannelWhiteBalance(channel));
    if (!awb)
        return 0;
    const sDSCChannelInfo& info = m_info[channel];
    int status = 0;
    if (csc) {
        sFEStatCSCConfig c{};
        std::memcpy(&c, &info.cscConfig, sizeof c);
        status |= awb->CSCConfigUpdate(channel, &c);
    }
    if (histogram) {
        sFEStatColorHistConfig h{};
        std::memcpy(&h, &info.colorHistConfig, sizeof h);
        status |= awb->ColorHistConfigUpdate(channel, &h);
    }
    return status;
}
