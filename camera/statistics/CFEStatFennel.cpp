#include "camera/statistics/CFEStatFennel.h"

#include <cstring>
#include <new>

#include "camera/drivers/FE/Fennel/CFEStatsDrvFennel.h"
#include "camera/statistics/StatLayout.h"
#include "camera/statistics/StatWindows.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/log.h"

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
      hdrTemplate(new(std::nothrow) _FE_3A_Stats_Fennel{}) {}

CFEStatFennel::~CFEStatFennel() {
    // The task ends before the handlers go: none may run on a filter that is gone.
    CIOObject::TearDown();
    InterruptsMask();
    delete hdrTemplate;
}

void CFEStatFennel::InterruptSources(uint32_t pipe, eQispInterruptSource (&out)[kInterruptCount]) {
    for (size_t i = 0; i < kInterruptCount; i++)
        out[i] = static_cast<eQispInterruptSource>(pipe ? kSources[i].pipe1 : kSources[i].pipe0);
}

void CFEStatFennel::InterruptsUnmask() {
    CConfigDrv* config = Config();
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
    CConfigDrv* config = Config();
    if (!config || !registered)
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

uint32_t CFEStatFennel::FrameProgram(sBuffRef& frame) {
    if (!stats || !hdrTemplate || !frame.statBuffer)
        return 0;
    if (firstFrame || hdrTotal == 0)
        hdrTotal = festat::StatHdrBufferFill(stats, hdrTemplate);
    auto* buffer = static_cast<uint8_t*>(frame.statBuffer->PlaneAddress(0));
    if (hdrTotal == 0 || frame.statBuffer->PlaneSize(0) < hdrTotal) {
        KFX_ERROR("%s: statistics buffer of %u bytes, %u needed: not programmed\n", Name(),
                  frame.statBuffer->PlaneSize(0), hdrTotal);
        stats->TileMiscStatDMAOutputEnable(false);
        return 0;
    }
    std::memcpy(buffer, hdrTemplate, sizeof(*hdrTemplate));
    auto* hdr = reinterpret_cast<_FE_3A_Stats_Fennel*>(buffer);
    stats->TileMiscStatDMAOutputEnable(true);
    stats->StatsDMATransfer(buffer + hdr->tileOffset, buffer + hdr->miscOffset, hdr->tileSize,
                            hdr->miscDmaSize, hdr->rowSumsEnabled ? hdr->rowSumsSize : 0,
                            hdr->columnSumsEnabled ? hdr->columnSumsSize : 0);
    collect.StatInterruptSelect(hdr, false);
    return collect.ExpectedEvents();
}

void CFEStatFennel::AEStatsProcess(sBuffRef& frame) {
    auto* hdr = static_cast<_FE_3A_Stats_Fennel*>(frame.statBuffer->PlaneAddress(0));
    festat::DriverWindowsToSlots(stats, hdr, frame.statBuffer->PlaneSize(0),
                                 festat::eWindowReader::AE);
}

void CFEStatFennel::AWBStatsProcess(sBuffRef& frame) {
    auto* hdr = static_cast<_FE_3A_Stats_Fennel*>(frame.statBuffer->PlaneAddress(0));
    festat::DriverWindowsToSlots(stats, hdr, frame.statBuffer->PlaneSize(0),
                                 festat::eWindowReader::AWB);
}
