#include "camera/statistics/StatCollect.h"

#include "kfx/os/kernel.h"

namespace festat {

namespace {

constexpr uint64_t Dma(uint32_t bit) {
    return uint64_t{1} << (32 + bit);
}

}  // namespace

void CStatCollect::Clear() {
    for (uint32_t c = 0; c < kStatConsumers; c++) {
        m_expected[c] = m_collected[c] = 0;
    }
    m_expectedEvents = 0;
    m_frames = 0;
}

void CStatCollect::StatInterruptSelect(_FE_3A_Stats_Fennel* hdr, bool bankMode1) {
    m_frames++;
    hdr->anyAEWindowEnabled = hdr->anyAFWindowEnabled = hdr->anyAWBWindowEnabled = 0;
    uint64_t mask[kStatConsumers] = {};
    for (uint32_t i = 0; i < kStatAEAWBWindowCount; i++) {
        if (!hdr->aeWindowSize[i].IsEmpty() && hdr->aeWindowEnabled[i]) {
            hdr->anyAEWindowEnabled = 1;
            mask[kStatAE] |= 1u << (16 + i);
        }
        if (!hdr->awbWindowSize[i].IsEmpty() && hdr->awbWindowEnabled[i]) {
            hdr->anyAWBWindowEnabled = 1;
            mask[kStatAWB] |= 1u << (16 + i);
        }
    }
    for (uint32_t i = 0; i < kStatAFWindowCount; i++) {
        if (!hdr->afWindowSize[i].IsEmpty() && hdr->afWindowEnabled[i]) {
            hdr->anyAFWindowEnabled = 1;
            mask[kStatAF] |= 1u << i;
        }
    }
    mask[kStatAE] |=
        Dma(30) | (hdr->rowSumsEnabled ? Dma(31) : 0) | (hdr->histogramEnabled ? Dma(24) : 0);
    mask[kStatAWB] |= Dma(30) | (hdr->colorHistogramEnabled ? Dma(26) : 0);
    if (hdr->denseAFColumns && hdr->denseAFRows) {
        mask[kStatAF] |= Dma(14);
    }
    // The local histogram and thumbnail DMAs report in the low word for these two.
    const uint64_t local =
        (hdr->localHistogramEnabled && hdr->localHistogramSize > 0 ? 1u << 22 : 0u) |
        (hdr->thumbnailCount > 0 && hdr->thumbnailSize > 0 ? 1u << 23 : 0u);
    mask[kStatLTM] = mask[kStatHDR] = local;
    if (bankMode1) {
        if (hdr->anyAEWindowEnabled) {
            mask[kStatAE] |= Dma(27);
        }
        if (hdr->anyAWBWindowEnabled) {
            mask[kStatAWB] |= Dma(27);
        }
        if (hdr->anyAFWindowEnabled) {
            mask[kStatAF] |= Dma(27);
        }
    }
    uint32_t events = kEventPipeDone;
    for (uint32_t c = 0; c < kStatConsumers; c++) {
        events |= mask[c] ? 1u << c : 0u;
    }

    const kfx::os::InterruptGuard guard;
    for (uint32_t c = 0; c < kStatConsumers; c++) {
        m_expected[c] = mask[c];
        m_collected[c] = 0;
    }
    m_expectedEvents = events;
}

uint32_t CStatCollect::Complete(uint32_t first, uint32_t last) {
    uint32_t signals = 0;
    for (uint32_t c = first; c <= last; c++) {
        if (m_expected[c] != 0 && m_collected[c] == m_expected[c]) {
            m_collected[c] = 0;
            signals |= kSignalAE << c;
        }
    }
    return signals;
}

uint32_t CStatCollect::StatsInterrupt(uint32_t status) {
    for (uint32_t c = kStatAE; c <= kStatAF; c++) {
        m_collected[c] |= status & m_expected[c] & 0xFFFFFFFFu;
    }
    return Complete(kStatAE, kStatAF);
}

uint32_t CStatCollect::DmaInterrupt(uint32_t status) {
    for (uint32_t c = kStatAE; c <= kStatAF; c++) {
        m_collected[c] |= (uint64_t{status} << 32) & m_expected[c];
    }
    for (uint32_t c = kStatLTM; c <= kStatHDR; c++) {
        m_collected[c] |= status & m_expected[c];
    }
    uint32_t signals = 0;
    signals |= (status & 1u << 27) ? kSignalDma1 : 0u;
    signals |= (status & 1u << 30) ? kSignalDma2 : 0u;
    return signals | Complete(kStatAE, kStatHDR);
}

uint32_t CStatCollect::PipeInterrupt(uint32_t status, uint32_t pipe) const {
    return (status & (pipe == 1 ? 1u << 14 : 1u << 13)) ? kSignalPipe : 0u;
}

}  // namespace festat
