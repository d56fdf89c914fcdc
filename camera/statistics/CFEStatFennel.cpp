#include "camera/statistics/CFEStatFennel.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/bases/CSensorTuningParam/CSensorTuningParam.h"
#include "camera/board/tunables/TunableManager.h"
#include "camera/common/util/lens_positions.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "camera/drivers/FE/CGOCLSCDrv.h"
#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/drivers/FE/Fennel/CPDPDrvFennel.h"
#include "camera/records/sMetaData.h"
#include "camera/records/shading_records.h"
#include "camera/records/statistics_areas.h"
#include "camera/statistics/StatAFConfig.h"
#include "camera/statistics/StatHostAFWindows.h"
#include "camera/statistics/StatLayout.h"
#include "camera/statistics/StatLinearisation.h"
#include "camera/statistics/StatPathGains.h"
#include "camera/statistics/StatWindows.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"
#include "kfx/memory/cache.h"

namespace {

enum eHandler { kStats, kDma, kPipe };
struct sSource {
    uint32_t pipe0;
    uint32_t pipe1;
    eHandler handler;
};
// Statistics interrupts A and B, the six pieces of the DMA status, the pipe's done.
constexpr sSource kSources[CFEStatFennel::kInterruptCount] = {
    {37, 38, kStats}, {39, 40, kStats}, {31, 32, kDma}, {33, 34, kDma},  {35, 36, kDma},
    {51, 52, kDma},   {49, 50, kDma},   {29, 30, kDma}, {56, 58, kPipe},
};
// Masking and unmasking order: A, B, DMA 1, 2, 3, 5, 4, the pipe, DMA 6.
constexpr size_t kMaskOrder[CFEStatFennel::kInterruptCount] = {0, 1, 2, 3, 4, 6, 5, 8, 7};

CConfigDrv* Config() {
    return CConfigDrv::Instance(nullptr);
}

}  // namespace

CFEStatFennel::CFEStatFennel(const char* name, CObject* parent, int priority,
                             CFEStatsDrvFennel* driver, uint32_t statIndex)
    : CFEStatAlder(name, parent, priority, statIndex),
      stats(driver),
      hdrTemplate(new _FE_3A_Stats_Fennel{}) {
    // This generation's local histograms have 64 bins a block.
    hdrTemplate->localHistogramBins = kLocalHistogramBins;
    ownChannel = statIndex;
}

CFEStatFennel::~CFEStatFennel() {
    // The task ends before the handlers go: none may run on a filter that is gone.
    CIOObject::TearDown();
    InterruptsMask();
    delete hdrTemplate;
}

uint32_t CFEStatFennel::AssignStatDrv(uint32_t channel) {
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    CFEStatsDrv* driver = pipes ? pipes->StatsDrvGet(channel) : nullptr;
    if (!driver)
        return statIndex;
    // The interrupts follow the pipe: those of the old one go before the index changes.
    const bool wasRegistered = registered;
    InterruptsMask();
    stats = static_cast<CFEStatsDrvFennel*>(driver);
    statIndex = pipes->StatsIndexGet(channel);
    ownChannel = channel;
    if (wasRegistered)
        InterruptsUnmask();
    return statIndex;
}

void CFEStatFennel::InterruptSources(uint32_t pipe, eQispInterruptSource (&out)[kInterruptCount]) {
    for (size_t i = 0; i < kInterruptCount; i++)
        out[i] = static_cast<eQispInterruptSource>(pipe ? kSources[i].pipe1 : kSources[i].pipe0);
}

void CFEStatFennel::InterruptsUnmask() {
    // Without its pipe's driver the filter has no interrupts: its frames complete unprogrammed.
    CConfigDrv* config = stats ? Config() : nullptr;
    if (!config || registered)
        return;
    eQispInterruptSource sources[kInterruptCount];
    InterruptSources(statIndex, sources);
    for (size_t i = 0; i < kInterruptCount; i++) {
        CConfigDrv::Callback callback = kSources[i].handler == kStats ? &StatsHandler
                                        : kSources[i].handler == kDma ? &DmaHandler
                                                                      : &PipeHandler;
        irqHandles[i] = config->InterruptRegister(sources[i], callback, this);
    }
    registered = true;
    collect.Clear();
    for (size_t i : kMaskOrder) {
        if (i == 8)
            KFX_WARN("%s, need some delay ?\n", Name());
        config->Unmask(sources[i]);
    }
}

void CFEStatFennel::InterruptsMask() {
    CConfigDrv* config = registered ? Config() : nullptr;
    if (!config)
        return;
    eQispInterruptSource sources[kInterruptCount];
    InterruptSources(statIndex, sources);
    for (size_t i : kMaskOrder)
        config->Mask(sources[i]);
    // The pipe's first, then the rest in order.
    config->InterruptUnregister(irqHandles[8]);
    for (size_t i = 0; i + 1 < kInterruptCount; i++)
        config->InterruptUnregister(irqHandles[i]);
    for (int& handle : irqHandles)
        handle = 0;
    registered = false;
}

int CFEStatFennel::StatsHandler(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CFEStatFennel*>(context);
    self->SignalsRaise(self->collect.StatsInterrupt(status));
    return 1;
}

int CFEStatFennel::DmaHandler(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CFEStatFennel*>(context);
    self->SignalsRaise(self->collect.DmaInterrupt(status));
    return 1;
}

int CFEStatFennel::PipeHandler(void* context, uint32_t status, eQispInterruptSource) {
    auto* self = static_cast<CFEStatFennel*>(context);
    self->SignalsRaise(self->collect.PipeInterrupt(status, self->statIndex));
    return 1;
}

void CFEStatFennel::HwReset() {
    collect.Clear();
    if (stats)
        stats->Reset();
}

CFEStatsDrv* CFEStatFennel::StatsDrv() const {
    return stats;
}

uint32_t CFEStatFennel::StatBufferSize() {
    if (!stats) {
        KFX_WARN("StatsFEDrv not ready yet\n");
        return 0;
    }
    if (!hdrTemplate)
        return 0;
    hdrLeast = festat::StatHdrBufferFill(stats, hdrTemplate);
    hdrTotal = DenseAreaReserve(*hdrTemplate, hdrLeast);
    lumaSumsRoom = LumaSumsRoom(*hdrTemplate);
    return hdrTotal ? hdrTotal + lumaSumsRoom : 0;
}

// Each luma sum that is on adds its length, rounded up to 64 bytes and one more 64-byte step, to
// the buffer.
uint32_t CFEStatFennel::LumaSumsRoom(const _FE_3A_Stats_Fennel& hdr) {
    const auto room = [](bool on, uint16_t length) { return on ? (length + 126u) & 0x1FFC0u : 0u; };
    return room(hdr.rowSumsEnabled != 0, hdr.rowSumsSize) +
           room(hdr.columnSumsEnabled != 0, hdr.columnSumsSize);
}

// Channels 0 and 1 keep room for the largest dense focus grid after every other area; the others
// have no grid.
uint32_t CFEStatFennel::DenseAreaReserve(_FE_3A_Stats_Fennel& hdr, uint32_t total) const {
    if (total == 0)
        return 0;
    if (ChannelIndex() > 1) {
        hdr.denseAFColumns = hdr.denseAFRows = 0;
        return total;
    }
    hdr.denseAFOffset = (total + 63) & ~63u;
    hdr.totalSize = hdr.denseAFOffset + kDenseAFAreaBytes;
    return hdr.totalSize;
}

// A zoom lays its own tile grid over its window once the stream runs, and a frame whose layout
// outgrows its buffer goes unprogrammed: the buffers keep room for the zoom's grid.
uint32_t CFEStatFennel::StatBufferSizeForStream() {
    const uint32_t now = StatBufferSize();
    if (now == 0)
        return 0;
    _FE_3A_Stats_Fennel zoomed = *hdrTemplate;
    zoomed.tileColumns = std::max<uint16_t>(zoomed.tileColumns, kZoomStatTileColumns + 1);
    zoomed.tileRows = std::max<uint16_t>(zoomed.tileRows, kZoomStatTileRows + 1);
    return std::max(now,
                    DenseAreaReserve(zoomed, festat::StatHdrLayoutCompute(&zoomed)) + lumaSumsRoom);
}

// The same layouts without the dense focus grid's room, on the channels that keep it.
uint32_t CFEStatFennel::StatLeastBufferSizeForStream() {
    if (ChannelIndex() > 1 || StatBufferSize() == 0)
        return 0;
    _FE_3A_Stats_Fennel zoomed = *hdrTemplate;
    zoomed.tileColumns = std::max<uint16_t>(zoomed.tileColumns, kZoomStatTileColumns + 1);
    zoomed.tileRows = std::max<uint16_t>(zoomed.tileRows, kZoomStatTileRows + 1);
    return std::max(hdrLeast, festat::StatHdrLayoutCompute(&zoomed)) + lumaSumsRoom;
}

// The block's frame size is the input scaled but not decimated: the block halves it itself by
// its decimation bits. Its back end takes the decimated size. A later change of the scale or the
// decimation asks again; each frame then gives its own size.
void CFEStatFennel::InputSizeApply() {
    if (!stats || inputWidth == 0 || inputHeight == 0)
        return;
    const auto scaled = [](uint32_t size, uint32_t scale) {
        return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{size} * scale >> 16, 0xFFFF));
    };
    const uint16_t width = scaled(inputWidth, statScaleX);
    const uint16_t height = scaled(inputHeight, statScaleY);
    stats->Config(width, height, inputFirstPixel);
    stats->StatBESrcFrameSizeSet(width >> decimShiftX, height >> decimShiftY);
}

uint32_t CFEStatFennel::FrameProgram(sBuffRef& frame) {
    if (!stats || !hdrTemplate || !frame.statBuffer)
        return 0;
    if (frame.count > 1 && frame.buffers[1] && frame.buffers[1]->PlaneSize(0) >= sizeof(sMetaData))
        AFWindowsFrameProgram(frame,
                              *static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0)));
    // The layout follows the settings that the commands of this frame made.
    StatBufferSize();
    auto* buffer = static_cast<uint8_t*>(frame.statBuffer->PlaneAddress(0));
    // A buffer without the dense focus grid's room measures the frame without its focus tiles.
    const uint32_t room = frame.statBuffer->PlaneSize(0);
    if (hdrTotal == 0 || room < hdrLeast + lumaSumsRoom) {
        KFX_ERROR("%s: statistics buffer of %u bytes, %u needed: not programmed\n", Name(), room,
                  hdrLeast + lumaSumsRoom);
        stats->TileMiscStatDMAOutputEnable(false);
        return 0;
    }
    TraceMark(FWMARK_EVENT_STATDMA);
    MetaDataProcess(frame);
    // The white balance's face windows follow the face that the frame's metadata brought.
    ConfigAWBWindow4FD();
    TraceMark(FWMARK_EVENT_STATMETAPROCESS);  // "STATMETAPROCESS"
    // The frame's own focus set-up may have switched the windows' sums: the header says so.
    stats->StatsAFHdrUpdate(hdrTemplate);
    WindowReadersSet();
    if (frame.count > 1 && frame.buffers[1] && frame.buffers[1]->PlaneSize(0) >= sizeof(sMetaData))
        InputProcessPDP(*static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0)),
                        frame.info);
    ValidateFloatingWindow();
    std::memcpy(buffer, hdrTemplate, sizeof(*hdrTemplate));
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(buffer);
    if (room < hdrTotal + lumaSumsRoom) {
        hdr->denseAFColumns = hdr->denseAFRows = 0;
        hdr->denseAFSize = 0;
        hdr->totalSize = hdrLeast;
    }
    HeaderWriteBack(*frame.statBuffer);
    // No line of the tile area may stay in the data cache while the block writes it: a line
    // evicted later would overwrite the tiles, and one still held would be read for them.
    if (frame.statBuffer->Cached())
        kfx::memory::CacheInvalidate(buffer + hdr->tileOffset, hdr->tileSize);
    stats->TileMiscStatDMAOutputEnable(true);
    stats->StatsDMATransfer(buffer + hdr->tileOffset, buffer + hdr->miscOffset, hdr->tileSize,
                            hdr->miscDmaSize, hdr->rowSumsEnabled ? hdr->rowSumsSize : 0,
                            hdr->columnSumsEnabled ? hdr->columnSumsSize : 0);
    const sMetaData* m =
        frame.count > 1 && frame.buffers[1] && frame.buffers[1]->PlaneSize(0) >= sizeof(sMetaData)
            ? static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0))
            : nullptr;
    const sHostTargets host = m ? PixelOutputProgram(frame, *m, *hdr) : sHostTargets{};
    // The thumbnails and the local histogram, when on, go to their areas of the buffer, or where
    // the host asked; the frame waits for them as local statistics.
    const bool thumbnails = hdr->thumbnailCount > 0 && hdr->thumbnailSize > 0;
    uint8_t* thumbTo = host.thumbnailsAsked ? host.thumbnails : buffer + hdr->thumbnailOffset;
    stats->ThumbnailDMATransfer(thumbnails ? thumbTo : nullptr,
                                thumbnails && thumbTo ? hdr->thumbnailSize : 0);
    const bool local = hdr->localHistogramEnabled && hdr->localHistogramSize > 0;
    uint8_t* localTo =
        host.localHistogramsAsked ? host.localHistograms : buffer + hdr->localHistogramOffset;
    stats->LocalHistogramDMATransfer(local ? localTo : nullptr,
                                     local && localTo ? hdr->localHistogramSize : 0);
    // The dense focus grid's tiles go to the room kept for them at the buffer's end.
    const bool dense = hdr->denseAFColumns && hdr->denseAFRows && hdr->denseAFSize &&
                       uint64_t{hdr->denseAFOffset} + hdr->denseAFSize <= room;
    if (dense)
        stats->AFTileDMATransfer(buffer + hdr->denseAFOffset, hdr->denseAFSize);
    stats->AFTileDMAOutputEnable(dense);
    RawReadProgram(frame);
    if (m) {
        LensShadingFrameProgram(frame, *m);
        DataRoutingProgram(frame, *m);
    }
    return kDonePipe;
}

// Exposure and white balance share the windows, and each reads only those it enabled; but the
// block packs the windows that are on when the frame runs, and its readers find each one's record
// by counting the windows enabled in either. So a window the face windows switched off is read by
// neither, and one they switched on for no reader is the white balance's. The misc area's length
// follows the windows the block packs.
void CFEStatFennel::WindowReadersSet() {
    for (uint32_t i = 0; i < kStatAEAWBWindowCount; i++) {
        const bool on = stats->IsAWBAEWindowEnable(i);
        const bool ae = (aeEnabled >> i) & 1, awb = (awbEnabled >> i) & 1;
        hdrTemplate->aeWindowEnabled[i] = on && ae;
        hdrTemplate->awbWindowEnabled[i] = on && (awb || !ae);
    }
    festat::UpdateMiscStatDMASize(hdrTemplate);
}

// The header leaves the data cache before the block writes behind it; what the block writes the
// readers must take from memory, not from the cache.
void CFEStatFennel::HeaderWriteBack(CBuffer& buffer) {
    buffer.PayloadSet(0, sizeof(*hdrTemplate));
    buffer.WriteBack();
    buffer.PayloadSet(0, buffer.PlaneSize(0));
    if (buffer.Cached()) {
        buffer.writeBackPending = false;
        buffer.invalidatePending = true;
    }
}

// The frame's pixels reach both inputs of the pipe in the frame's bank: from the memory source
// when the frame is read from memory, else from the source the capture filter names. The first
// input takes the channel's front-end pipe, the second the pipe's own selection.
void CFEStatFennel::DataRoutingProgram(const sBuffRef& frame, const sMetaData& m) {
    CConfigDrv* config = CConfigDrv::instance;
    if (!config)
        return;
    const uint32_t pipe = statIndex ? 1 : 0;
    const uint32_t source =
        frame.rawSource >= 0 ? static_cast<uint32_t>(frame.rawSource) : m.dataSource;
    routedSource = static_cast<int32_t>(source);
    config->DataDestinationConfig(source, kStatPixelsDestination + pipe, frame.bank);
    config->DataDestinationConfig(source, kStatSelectionDestination + pipe, frame.bank);
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    const uint32_t fep = pipes ? pipes->GetFEPIndex(ownChannel) : 0;
    config->InSel(fep + kFrontEndPipeSelection, kStatPixelsDestination + pipe);
    config->InSel(kStatOwnSelection + pipe, kStatSelectionDestination + pipe);
}

// The shading record that came with the frame holds, at the end of its base profile, the shading
// block's configuration in register form: the cell size less one and the grid's start in the
// block's input pixels, and the table with its row pitch. The statistics path takes the same grid
// and table, through the steps of command 22; the record's enable switches the path's shading.
void CFEStatFennel::LensShadingFrameProgram(const sBuffRef& frame, const sMetaData& m) {
    CLSCDrv* lsc = stats->LSCGet();
    if (!lsc)
        return;
    constexpr size_t kAt =
        offsetof(sLensShadingMeta, baseProfile) + offsetof(sLensShadingProfile, config);
    static_assert(kAt == 110704);
    // A frame that the host already processed keeps the shading it has.
    if (IsProcessedReplay(frame, m)) {
        lsc->Enable(false);
        return;
    }
    const CBuffer* record =
        frame.count > kFrameBufferLensShading ? frame.buffers[kFrameBufferLensShading] : nullptr;
    if (!record || record->PlaneSize(0) < kAt + sizeof(uLensShadingConfiguration)) {
        KFX_WARN("lscBuffer is null, bypass LSC in stats pipe\n");
        lsc->Enable(false);
        return;
    }
    uLensShadingConfiguration r;
    std::memcpy(&r, static_cast<const uint8_t*>(record->PlaneAddress(0)) + kAt, sizeof(r));
    if (!r.enable || r.tableAddress == 0) {
        lsc->Enable(false);
        return;
    }
    sCLSCConfig grid{};
    grid.firstPixel = static_cast<uint32_t>(m.rawFormat.firstPixel);
    grid.cellWidth = r.cellWidthMinus1;
    grid.cellHeight = r.cellHeightMinus1;
    grid.gridOffsetX = r.startX;
    grid.gridOffsetY = r.startY;
    grid.table = reinterpret_cast<void*>(static_cast<uintptr_t>(r.tableAddress));
    grid.tableBytes = r.tablePitch;
    LensShadingProgram(grid);
    lsc->Enable(true);
    lsc->LSCDMASizeConfig();
}

CFEStatFennel::sHostTargets CFEStatFennel::PixelOutputProgram(sBuffRef& frame, const sMetaData& m,
                                                              const _FE_3A_Stats_Fennel& hdr) {
    sHostTargets targets;
    CDMADrv* out = stats->OutDMAGet();
    if (!out)
        return targets;
    const sCIspMetaDataSharedRawOutputRequest* request = nullptr;
    if (CBuffer* host = frame.count > kFrameBufferHostMetaData
                            ? frame.buffers[kFrameBufferHostMetaData]
                            : nullptr) {
        const std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                       host->PlaneSize(0));
        request = HostSectionGet<sCIspMetaDataSharedRawOutputRequest>(block);
    }
    constexpr uint8_t kReprocessed = 5;
    const bool reprocessed = m.captureType == kReprocessed;
    CBuffer* raw =
        frame.count > kFrameBufferRawReference ? frame.buffers[kFrameBufferRawReference] : nullptr;
    const bool ownCamera = m.channel == ownChannel;
    int32_t source = -1;
    CBuffer* buffer = nullptr;
    if (!(reprocessed && request && request->enable == 1)) {
        // A reprocessed frame writes pixels only where the host asks.
        if (static_cast<int32_t>(pixelOutSrc) != -1 && !reprocessed) {
            source = static_cast<int32_t>(pixelOutSrc);
            buffer = frame.count > kFrameBufferStatsSide0 ? frame.buffers[kFrameBufferStatsSide0]
                                                          : nullptr;
            if (buffer)
                buffer->Retain();
            else if (CBufferPool* pool = Pool(kPoolPixelOut))
                buffer = pool->Get(kfx::os::kNoWait);
        }
    } else if (request->kind >= 4 && request->kind <= 12) {
        source = request->kind - 4;
        if (raw && ownCamera) {
            raw->Retain();
            buffer = raw;
        }
    } else if (request->kind == 14 || request->kind == 15) {
        // This camera's at the buffer's start, another's after it; what does not fit is not sent.
        const bool thumbs = request->kind == 14;
        const size_t size = thumbs ? hdr.thumbnailSize : hdr.localHistogramSize;
        const size_t at = ownCamera ? 0 : size;
        uint8_t* to = raw && raw->PlaneSize(0) >= at + size
                          ? static_cast<uint8_t*>(raw->PlaneAddress(0)) + at
                          : nullptr;
        (thumbs ? targets.thumbnails : targets.localHistograms) = to;
        (thumbs ? targets.thumbnailsAsked : targets.localHistogramsAsked) = true;
    }
    if (!buffer || source < 0)
        return targets;
    // Stages 5 and 6 are at half the frame's size, 0 to 4, 7 and 8 at a quarter; any other
    // writes the full frame in the stage-9 format.
    const auto [w0, h0] = FrameSizeGet(frame);
    const uint32_t shift = source <= 4 || source == 7 || source == 8 ? 2 : source <= 6 ? 1 : 0;
    const uint32_t w = w0 >> shift, h = h0 >> shift;
    const auto format = static_cast<eDMAPixelFormat>(source <= 8 ? 0x20 + source : 0x25);
    // A buffer without a row pitch of its own spreads the rows over its whole payload.
    const uint32_t stride = buffer->Stride(0) ? buffer->Stride(0)
                            : h               ? buffer->PlaneSize(0) / h
                                              : 0;
    if (w == 0 || h == 0 || stride == 0 || uint64_t{stride} * h > buffer->PlaneSize(0) ||
        stride > 0xFFFF) {
        KFX_ERROR("%s: pixel output of %u x %u does not fit its buffer\n", Name(), w, h);
        buffer->Release();
        return targets;
    }
    frame.pixelBuffer = buffer;
    out->Config(static_cast<uint16_t>(w), static_cast<uint16_t>(h), format, m.rawFormat.packType,
                eDMACompandExpandType::None);
    out->DMAConfig(buffer->PlaneAddress(0), static_cast<uint16_t>(stride), 0, 0);
    out->Enable(true);
    return targets;
}

// The pixel output and the path's shading table are the frame's own.
void CFEStatFennel::FrameEnd(sBuffRef&) {
    if (!stats)
        return;
    if (CLSCDrv* lsc = stats->LSCGet())
        lsc->LSCTableSet(nullptr, 128);
    if (CDMADrv* out = stats->OutDMAGet())
        out->Enable(false);
}

// What the frame's header enables is what its interrupts must bring.
uint32_t CFEStatFennel::StatInterruptSelect(sBuffRef& frame) {
    if (!frame.statBuffer || frame.statBuffer->PlaneSize(0) < sizeof(_FE_3A_Stats_Fennel))
        return 0;
    auto* hdr = static_cast<_FE_3A_Stats_Fennel*>(frame.statBuffer->PlaneAddress(0));
    collect.StatInterruptSelect(hdr, bankOpMode == kBankOpModeBoth);
    return collect.ExpectedEvents();
}

void CFEStatFennel::DMAOutputsOff() {
    if (!stats)
        return;
    stats->TileMiscStatDMAOutputEnable(false);
    stats->ThumbnailDMATransfer(nullptr, 0);
    stats->LocalHistogramDMATransfer(nullptr, 0);
    stats->AFTileDMAOutputEnable(false);
}

// The pipe's five DMAs (statistics, tiles, thumbnails, local histogram, misc) count as the
// frame's camera's real-time traffic while it streams.
void CFEStatFennel::ConfigRTDMAs(sBuffRef& frame) {
    static constexpr uint32_t kRTDmas[2][5] = {{10, 22, 23, 25, 24}, {14, 35, 36, 38, 37}};
    TunableManager* tunables = TunableManager::GetInstance();
    if (!tunables || frame.count < 2 || !frame.buffers[1] ||
        frame.buffers[1]->PlaneSize(0) < sizeof(sMetaData))
        return;
    const auto* m = static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0));
    const bool realTime = inputMode == 1 || inputMode == 2 || inputMode == 4;
    for (uint32_t dma : kRTDmas[statIndex ? 1 : 0])
        tunables->ConfigRTDma(m->channel, realTime, dma, 0);
}

// The frame's gains in the statistics path: the inverse black level carries the digital gain,
// and the local statistics' colour stage takes the black offset back out. Then this generation's
// own stages: the clips, the gains and offsets of the window and colour-histogram statistics, the
// focus set-up, the black level with the frame's measured offsets.
void CFEStatFennel::MetaDataProcess(sBuffRef& frame) {
    if (frame.count < 2 || !frame.buffers[1] || frame.buffers[1]->PlaneSize(0) < sizeof(sMetaData))
        return;
    const auto* m = static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0));
    ProcessAWBFDInput(*m);
    const festat::sIBLCGain g = festat::IBLCGainCompute(m->ae.digitalGain);
    static constexpr eColorChannel kOrder[] = {1, 2, 0, 3};
    if (CGOCDrv* iblc = stats->IBLCGet()) {
        for (eColorChannel c : kOrder)
            iblc->OffsetsSet(c, 0, festat::kStatBlackOffset);
        for (eColorChannel c : kOrder)
            iblc->GainSet(c, static_cast<uint16_t>(g.gain));
    }
    // A frame whose raw the host already processed brings its own shading and black level: the
    // path's are off, and the local statistics take it at unit white balance.
    const bool processed = IsProcessedReplay(frame, *m);
    if (processed) {
        if (CLSCDrv* lsc = stats->LSCGet())
            lsc->Enable(false);
        if (CGOCDrv* blc = stats->BLCGet())
            blc->Enable(false);
    }
    // The local statistics see the picture white-balanced by the frame's gains.
    const festat::sLocalWBGains wb = festat::LocalWBGains(
        processed ? sBTRGB16{kUnitWBGain, kUnitWBGain, kUnitWBGain} : m->awb.gainsRgb);
    const int32_t matrix[9] = {wb.gain[0], 0, 0, 0, wb.gain[1], 0, 0, 0, wb.gain[2]};
    stats->LocalStatCCMSet(matrix);
    const int32_t pre[3] = {-festat::kStatBlackOffset, -festat::kStatBlackOffset,
                            -festat::kStatBlackOffset};
    const int32_t post[3] = {};
    stats->LocalStatOffsetSet(pre, post);
    uint16_t weights[3] = {};
    festat::LTMLumaWeights(m->awb.ccm, weights);
    stats->LTMCoeffAvgYSet(weights[0], weights[1], weights[2]);
    // Another camera's frame that is not marked cross-camera takes its curve only: nothing of the
    // frame's own processing follows, nor its focus windows in the host block.
    if (ColourStagesProgram(frame, *m, g.overflow))
        UpdateHostMetaAFWindow(frame, *m);

    StatPathGainsProgram(*m);
    // The focus statistics keep their set-up while a focus search holds them; otherwise the
    // tuned set-up, whose bands follow the frame's gain, when the frame asks for it, else the
    // default one.
    if (!m->af.multiCamBusy) {
        if (m->af.newCBAFStats) {
            MetaDataProcessConfigAFStats(*m);
            if (m->af.kaleidoEnable)
                MetaDataProcessConfigAFKaleidoOverride();
        } else {
            MetaDataProcessConfigDefaultAFStats(*m);
        }
    }
    BlackLevelFrameProgram(*m);
    // A linearisation switched off by command stays off whatever the frame asks for.
    if (slinOffByCommand)
        stats->SlinEnable(false);
    if (m->sifrPresent)
        MetaDataProcessConfigSIFRFrame(*m, frame.bank);
}

// The window statistics take the black offset back out of the three colours and carry the
// 289/256 of the inverse black level on the first row; the colour histogram is measured on the
// same scale at unit gain.
void CFEStatFennel::StatPathGainsProgram(const sMetaData& m) {
    // A replayed frame that the host processed is clipped below the white of the host's stages.
    constexpr uint16_t kClip = 65471, kReplayedClip = 64030;
    const uint16_t clip = m.reprocessed && m.frameKindRefresh ? kReplayedClip : kClip;
    const uint16_t clips[4] = {clip, clip, clip, clip};
    stats->BLCClipMaxSet(clips);
    constexpr int32_t kUnit = 16384, kFirstRowGain = 18496;
    int32_t offsets[6][3] = {}, gains[6][3] = {};
    for (size_t r = 0; r < 6; r++)
        for (size_t c = 0; c < 3; c++) {
            offsets[r][c] = r < 4 ? -festat::kStatBlackOffset : 0;
            gains[r][c] = r == 0 ? kFirstRowGain : kUnit;
        }
    stats->AWBAEStatsDBOffsetSet(offsets);
    stats->AWBAEStatsDBGainSet(gains);
    constexpr auto kColourHistogramInput = static_cast<eFEStatsColor>(3);
    stats->ColorHistogramConfig(kColourHistogramInput);
    const int32_t black[3] = {-festat::kStatBlackOffset, -festat::kStatBlackOffset,
                              -festat::kStatBlackOffset};
    const int32_t unit[3] = {kUnit, kUnit, kUnit};
    stats->ColorHistogramDBOffsetSet(black);
    stats->ColorHistogramDBGainSet(unit);
}

// The black level that command 24 set, less the offsets the frame measured from it (17-bit
// two's-complement fields).
void CFEStatFennel::BlackLevelFrameProgram(const sMetaData& m) {
    CGOCDrv* blc = stats->BLCGet();
    if (!blc)
        return;
    for (uint32_t c = 0; c < 4; c++) {
        const int64_t first = int64_t{blcLevel1[c]} + m.blackLevelSet[kBlackLevelAveraged][c];
        const auto word = [](int64_t v) { return static_cast<uint32_t>(-v) & 0x1FFFFu; };
        blc->OffsetsSet(static_cast<eColorChannel>(c), word(first), word(blcLevel2[c]));
    }
}

// The statistics path's linearisation, colour matrix and second colour conversion, so that the
// statistics see the frame as the back end will: the matrices that the host set (commands 27 and
// 29) scaled by the frame's gains and by what the inverse black level could not carry. Another
// camera's frame gets its linearisation only.
bool CFEStatFennel::ColourStagesProgram(const sBuffRef& frame, const sMetaData& m,
                                        uint32_t overflow) {
    const bool bypass = IsProcessedReplay(frame, m);
    const festat::sSlinRequest slin{
        .ownChannel = m.channel == ownChannel,
        .crossCamera = false,  // the frame's record carries no cross-camera mark
        .bypass = bypass,
        .linearise = m.hdrConfig || m.secondHdrConfig,
        .table = m.channel == ownChannel ? m.slinTable : m.secondSlinTable,
        .defaultAsked = (m.slinMode >> 4) != 0,
    };
    if (!festat::SlinProgram(stats, slin))
        return false;
    // A frame whose raw the host already processed is taken at unit white balance.
    constexpr uint32_t kBypassBase = 8192, kBypassGain = 16384;
    const festat::sStatGains gains =
        bypass ? festat::sStatGains{.base = kBypassBase,
                                    .multiplier = 256,
                                    .red = kBypassGain,
                                    .blue = kBypassGain}
               : festat::sStatGains{.base = m.statsGain,
                                    .multiplier = m.ae.evMinusRatio ? m.ae.evMinusRatio : 256u,
                                    .red = m.awb.calGains.r,
                                    .blue = m.awb.calGains.b};
    int16_t ccm[9];
    festat::StatCCMCompute(gains, overflow, cscCoef, ccm);
    stats->CCMCoefficientsSet(ccm);
    int16_t csc2[9];
    festat::StatCSC2Compute(gains, overflow, csc2Coef, csc2);
    stats->csc2CoefficientsSet(csc2);
    const int32_t pre[3] = {-festat::kStatBlackOffset, -festat::kStatBlackOffset,
                            -festat::kStatBlackOffset};
    const int32_t post[3] = {};
    stats->CSC2OffsetSet(pre, post);
    return true;
}

bool CFEStatFennel::IsProcessedReplay(const sBuffRef& frame, const sMetaData& m) {
    constexpr uint8_t kReprocessed = 5;
    if (m.captureType != kReprocessed || frame.count <= kFrameBufferHostMetaData ||
        !frame.buffers[kFrameBufferHostMetaData])
        return false;
    CBuffer* host = frame.buffers[kFrameBufferHostMetaData];
    const std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                   host->PlaneSize(0));
    const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(block);
    return input && input->rawProcessed == 1;
}

// The tuned focus statistics: the noise filter at the noise of the frame's sensor, then, when the
// sensor has its tuning, the filters at the frame's gain, within the larger of the tuning's cap
// and the frame's own.
void CFEStatFennel::MetaDataProcessConfigAFStats(const sMetaData& m) {
    uint32_t noise[festat::kAFNoiseLevels] = {};
    uint16_t noiseStd[festat::kAFNoiseLevels] = {};
    const bool noiseGiven = m_noiseSource && m_noiseSource(m, noise) == 0;
    for (size_t i = 0; noiseGiven && i < festat::kAFNoiseLevels; i++)
        noiseStd[i] = static_cast<uint16_t>(std::min<uint32_t>(noise[i] / 16, 0xFFFF));
    festat::sAFTuneInputs in{0, false, noiseGiven ? noiseStd : nullptr};
    const CSensorTuningParam* tuning = TuningOf(m.tuningId);
    const sAfStatsConfig* af = tuning ? tuning->GetAfStatsConfig() : nullptr;
    if (af) {
        uint32_t tuned = 0;
        if (tuning->MaxGainCap(m.configIndex, &tuned) != 0)
            tuned = 0;
        const uint32_t cap = std::max<uint32_t>(tuned, m.ae.maxAnalogGain);
        const uint64_t gain =
            uint64_t{m.ae.analogGain} * m.ae.sensorDigitalGain * m.ae.digitalGain >> 16;
        in.gain = static_cast<uint32_t>(
            std::min<uint64_t>(cap ? std::min<uint64_t>(gain, cap) : gain, UINT32_MAX));
        // The tuning's clips only when the frame asks for them and no focus scan runs.
        in.tunedClips = m.af.newCBAFStats == 1 && !m.af.digitalFlashActive;
    }
    festat::AFStatsConfigTuned(*stats, af, in, *hdrTemplate);
}

void CFEStatFennel::MetaDataProcessConfigAFKaleidoOverride() {
    festat::AFStatsOverride(*stats);
}

void CFEStatFennel::MetaDataProcessConfigDefaultAFStats(const sMetaData& m) {
    const CSensorTuningParam* tuning = TuningOf(m.tuningId);
    festat::AFStatsConfigDefault(*stats, tuning ? tuning->GetAfStatsConfig() : nullptr,
                                 *hdrTemplate);
}

void CFEStatFennel::MetaDataProcessConfigSIFRFrame(const sMetaData& m, uint32_t bank) {
    stats->RegisterBankSelect(bank != 1 ? kRegisterBank1 : kRegisterBank0);
    const auto scaled = [](uint32_t size, uint32_t scale) {
        return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{size} * scale >> 16, 0xFFFF));
    };
    const uint16_t w = scaled(m.zoomCrop.width, statScaleX);
    const uint16_t h = scaled(m.zoomCrop.height, statScaleY);
    stats->Config(w, h, m.rawFormat.firstPixel);
    stats->SlinEnable(false);
    if (auto* pdp = static_cast<CPDPDrvFennel*>(stats->PDPGet()))
        pdp->PDPBypass(true);
    stats->DPREnable(false);
    stats->DecimationConfig(false, false);
    for (uint32_t n = 0; n < kStatThumbnailCount; n++)
        stats->ThumbnailEnable(n, false);
    if (CGOCDrv* blc = stats->BLCGet())
        blc->Enable(false);
    if (CLSCDrv* lsc = stats->LSCGet()) {
        lsc->LSCTableSet(nullptr, 128);
        lsc->Enable(false);
    }
    if (CGOCDrv* iblc = stats->IBLCGet())
        iblc->Enable(false);
    stats->FPNSEnable(false);
    stats->StatBESrcFrameSizeSet(w, h);
    for (uint32_t n = 0; n < kStatAEAWBWindowCount; n++)
        stats->AWBAECongfig(n, false);
    stats->AFLutEnable(false);
    for (uint32_t n = 0; n < kStatAFWindowCount; n++)
        stats->AFCongfig(n, false);
    stats->FPNSDMATransfer(nullptr, 0);
    stats->ColorHistogramEnable(false);
    stats->HistogramEnable(false);
    stats->Histogram0BEnable(false);
    stats->AFTileDMAOutputEnable(false);
    stats->ThumbnailDMATransfer(nullptr, 0);
    stats->LocalHistogramEnable(false);
    stats->LocalHistogramDMATransfer(nullptr, 0);
    stats->LumaRowSumEnable(false);
    stats->LumaColSumEnable(false);
    stats->TileMiscStatDMAOutputEnable(false);
    stats->StatsDMATransfer(nullptr, nullptr, 0, 0, 0, 0);
    stats->RegisterBankSelect(bank ? kRegisterBank1 : kRegisterBank0);
}

void CFEStatFennel::UpdateHostMetaAFWindow(const sBuffRef& frame, const sMetaData& m) {
    CBuffer* host =
        frame.count > kFrameBufferHostMetaData ? frame.buffers[kFrameBufferHostMetaData] : nullptr;
    if (!host || !hdrTemplate)
        return;
    const std::span<uint8_t> block(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                   host->PlaneSize(0));
    sCIspMetaDataSharedAF* af = HostSectionGet<sCIspMetaDataSharedAF>(block);
    if (!af)
        return;
    festat::sHostAFWindows windows;
    festat::HostAFWindowsFromHeader(*hdrTemplate, statScaleX, statScaleY, decimShiftX, decimShiftY,
                                    windows);
    // A frame that keeps the focus set-up as it is holds the windows a search runs on.
    festat::HostAFWindowsStore(windows, m.af.multiCamBusy != 0, hostAfWindowsHeld, *af);
}

// The next stream starts undecimated, from the first record's statistics input, with none of
// this stream's regions, focus windows or intervals to program again; what is set after the stop
// is its own.
void CFEStatFennel::Stopped() {
    decimShiftX = decimShiftY = 0;
    decimReqX = decimReqY = 0;
    regionUpdate[0] = regionUpdate[1] = true;
    std::fill(std::begin(componentRects), std::end(componentRects), sBTRect{});
    std::fill(std::begin(afReqWindows), std::end(afReqWindows), sBTRect{});
    std::fill(std::begin(tileInterval), std::end(tileInterval), uint16_t{0});
    std::fill(std::begin(thumbDownsample), std::end(thumbDownsample), uint16_t{0});
    std::fill(std::begin(localHistBlock), std::end(localHistBlock), uint16_t{0});
    statInRect = &cropRecord[0];
    CFEStatAlder::Stopped();
}

void CFEStatFennel::SetDefaultPreISPCrop(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    preIspCrop = defaultPreIspCrop = {x, y, width, height};
}

// The decimation that the sensor's tuning asks for the frame's mode and rate, or that command 62
// asked for, and the frame's crop of the read-out: a change programs every region again.
void CFEStatFennel::DecimationProcess(sBuffRef& frame) {
    const sMetaData* m =
        frame.count > 1 && frame.buffers[1] && frame.buffers[1]->PlaneSize(0) >= sizeof(sMetaData)
            ? static_cast<const sMetaData*>(frame.buffers[1]->PlaneAddress(0))
            : nullptr;
    if (const CSensorTuningParam* tuning = m ? TuningOf(m->tuningId) : nullptr) {
        uint8_t x = decimShiftX, y = decimShiftY;
        tuning->StatDecimationGet(m->configIndex, m->frameRateQ8, &x, &y, false);
        if (x != decimShiftX || y != decimShiftY) {
            decimReqX = x;
            decimReqY = y;
            decimPendingX = decimPendingY = true;
        }
    }
    if (decimPendingX || decimPendingY)
        regionUpdate[0] = regionUpdate[1] = true;
    const sBTRect crop = m ? m->zoomCrop : sBTRect{};
    const uint32_t kind = std::min<uint32_t>(frame.bank, 2);
    const bool changed = !(crop == cropRecord[kind]);
    cropRecord[kind] = crop;
    statInRect = &cropRecord[kind];
    if (kind < 2 && (regionUpdate[kind] || changed)) {
        DecimationAndCropUpdate();
        regionUpdate[kind] = false;
    }
}

void CFEStatFennel::InputProcessPDP(const sMetaData& m, const sFrameExtraInfo& info) {
    auto* pdp = static_cast<CPDPDrvFennel*>(stats->PDPGet());
    if (!pdp)
        return;
    bool bypass = true;
    // The sensor's phase-pixel description as the flow gave it (command 73).
    PDAF::Sensor sensor{};
    static_assert(sizeof sensor == sizeof pdpSensor);
    std::memcpy(&sensor, pdpSensor, sizeof sensor);
    if (const auto* params = static_cast<const sPDPParameterBlock*>(m.afe.pdpParams)) {
        // The parameters were made for the sensor's read-out; a still from the history is
        // already in its own place.
        const bool inPlace = info.flowType == eImageCaptureType::Still;
        const int dx = inPlace ? 0 : m.afe.pdpOrigin.x - m.zoomCrop.x - m.readoutStartX;
        const int dy = inPlace ? 0 : m.afe.pdpOrigin.y - m.zoomCrop.y - m.readoutStartY;
        pdp->PDPSetParams(*params, dx, dy);
        pdp->PDPSetBlackLevel(static_cast<int16_t>(m.sensorBlackLevel));
        bypass = false;
    } else if (sensor.descr) {
        // The unit's parameters for the frame's crop on the sensor, its binning and where the
        // stabiliser holds the lens. A statistics input that the front end halved counts as
        // binned twice on that axis; its crop is the one before the scaler.
        int32_t bx = 1, by = 1;
        sBTRect crop{};
        int32_t ox = 0, oy = 0;
        if (m.frontEndCrop) {
            bx = statScaleX == 0x8000 ? 2 : 1;
            by = statScaleY == 0x8000 ? 2 : 1;
            crop = {m.ispCrop.x, m.ispCrop.y, m.ispCrop.width, m.ispCrop.height};
        } else {
            crop = m.zoomCrop;
            if (info.flowType != eImageCaptureType::Still) {
                ox = m.readoutStartX;
                oy = m.readoutStartY;
            }
        }
        PDAF::ISP::PDP::Input in{};
        in.crop = PDAF::Rect{sensor.windowX + sensor.binningX * (static_cast<int32_t>(crop.x) + ox),
                             sensor.windowY + sensor.binningY * (static_cast<int32_t>(crop.y) + oy),
                             sensor.binningX * static_cast<int32_t>(crop.width),
                             sensor.binningY * static_cast<int32_t>(crop.height)};
        in.binX = sensor.binningX * bx;
        in.binY = sensor.binningY * by;
        in.phaseWeights = bx == 2 || by == 2 ? 1 : 0;
        in.blackLevel = static_cast<int16_t>(m.sensorBlackLevel);
        float x = 0, y = 0;
        if (const CLensPositions* lens = CLensPositions::Provider();
            lens && m.channel <= 5 && lens->LatestLensXY(m.channel, &x, &y)) {
            in.oisX = CLensPositions::ShiftInUnits(x);
            in.oisY = CLensPositions::ShiftInUnits(y);
        }
        in.enable = 1;
        in.binnedMode = 1;
        in.oisEnable = 1;
        pdp->PDPSet(sensor, in);
        bypass = false;
    }
    pdp->PDPBypass(bypass);
}

// In bank mode 1 the windows came by DMA in compact form; otherwise the driver reads them.
void CFEStatFennel::WindowsRead(sBuffRef& frame, festat::eWindowReader reader) {
    auto* hdr = static_cast<_FE_3A_Stats_Fennel*>(frame.statBuffer->PlaneAddress(0));
    const size_t bytes = frame.statBuffer->PlaneSize(0);
    if (bankOpMode == 1)
        festat::CompactWindowsToSlots(hdr, bytes, reader);
    else
        festat::DriverWindowsToSlots(stats, hdr, bytes, reader);
}

void CFEStatFennel::AEStatsProcess(sBuffRef& frame) {
    WindowsRead(frame, festat::eWindowReader::AE);
}

void CFEStatFennel::AWBStatsProcess(sBuffRef& frame) {
    WindowsRead(frame, festat::eWindowReader::AWB);
    // A waiting colour-histogram capture takes the frame's histogram, when it lies in the buffer.
    const auto* hdr = static_cast<const _FE_3A_Stats_Fennel*>(frame.statBuffer->PlaneAddress(0));
    const size_t bytes = frame.statBuffer->PlaneSize(0);
    if (!colourHistPending || bytes < sizeof(*hdr) || !hdr->colorHistogramEnabled)
        return;
    const size_t at = StatMiscLayoutGet(*hdr).colorHistogram;
    if (at > bytes || bytes - at < sizeof(sStatColorHistogram))
        return;
    std::memcpy(colourHistDest, reinterpret_cast<const uint8_t*>(hdr) + at,
                sizeof(sStatColorHistogram));
    ColourHistRelease(0);
}

void CFEStatFennel::AFStatsProcess(sBuffRef& frame) {
    WindowsRead(frame, festat::eWindowReader::AF);
    DenseGridBookkeeping();
}

// The grid and the regions on it stay inside the focus tile region.
festat::sAfGridBounds CFEStatFennel::DenseAFBounds() const {
    const sBTRegion a = AFTileArea();
    return {static_cast<int32_t>(a.startX), static_cast<int32_t>(a.startY),
            static_cast<int32_t>(a.endX), static_cast<int32_t>(a.endY)};
}

void CFEStatFennel::ConfigAFTile(const sBTRegion* region, bool integral) {
    if (!region || !hdrTemplate)
        return;
    const festat::sAfTileProgram p = festat::ConfigAFTileGrid(*hdrTemplate, *region);
    if (stats)
        festat::AfTileProgramApply(*stats, p, integral);
}

void CFEStatFennel::ConfigDenseAFTile(const sBTRegion& region, uint32_t maxEndY) {
    if (highFrameRate || ChannelIndex() > 1 || !hdrTemplate)
        return;
    denseGrid = festat::ConfigDenseAFTileGrid(*hdrTemplate, region, maxEndY, DenseAFBounds());
    if (stats) {
        const festat::sAfGrid& g = denseGrid;
        const auto u16 = [](int32_t v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); };
        stats->AFTileRegisonSet(u16(g.startX), u16(g.startY), u16(g.endX), u16(g.endY));
        stats->AFTileIntervalSet(u16(g.tileH), u16(g.tileW));
        stats->AFTileOutSelectSet(0);
        stats->AFTileIntegralModeSet(0, true);
    }
    denseGridPending = true;
}

// The header that the next frames copy gets the regions' cells; the frame at hand keeps what it
// was given.
void CFEStatFennel::DenseGridBookkeeping() {
    if (ChannelIndex() > 1 || highFrameRate || !denseGridPending || !hdrTemplate)
        return;
    denseGridPending = false;
    festat::BuildAfGridPositions(denseGrid, densePositions);
    festat::AfRoisMap(
        *hdrTemplate, [this](uint16_t r, sBTRegion& g) { return CheckInvalidAFRoiMapping(r, &g); },
        [this](uint16_t r, sBTRegion& g, uint16_t nx, uint16_t ny) {
            MapAFRoi2DenseAFTileGrid(r, &g, nx, ny);
        });
}

bool CFEStatFennel::CheckInvalidAFRoiMapping(uint16_t roi, sBTRegion* region) {
    if (!hdrTemplate || !region || roi >= kStatAFRoiCount)
        return false;
    const festat::sAfGridBounds bounds = DenseAFBounds();
    if (festat::CheckAfRoi(*hdrTemplate, roi, *region, bounds))
        return true;
    const auto ch = static_cast<size_t>(ChannelIndex());
    KFX_WARN("CH[%zu]invalidAFTileROI[%s]: statIn[sx,sy,ex,ey]=[%d,%d,%d,%d]\n", ch,
             festat::AfRoiName(roi), bounds.x0, bounds.y0, bounds.x1, bounds.y1);
    KFX_WARN("CH[%zu]invalidAFTileROI[%s]: afROI [sx,sy,ex,ey]=[%d,%d,%d,%d]\n", ch,
             festat::AfRoiName(roi), static_cast<int>(region->startX),
             static_cast<int>(region->startY), static_cast<int>(region->endX),
             static_cast<int>(region->endY));
    return false;
}

void CFEStatFennel::MapAFRoi2DenseAFTileGrid(uint16_t roi, sBTRegion* region, uint16_t columns,
                                             uint16_t rows) {
    // The mapping clips the region again, and reports an empty one the same way.
    if (!CheckInvalidAFRoiMapping(roi, region))
        return;
    const festat::sAfGridBounds bounds = DenseAFBounds();
    // A grid without whole tiles has no cells to give the region.
    if (!festat::MapAfRoi(*hdrTemplate, roi, *region, columns, rows, bounds, densePositions))
        hdrTemplate->afRoiMapped[roi] = 0;
}
