/*
 * Computes exposure, white-balance, focus, histogram, tile and thumbnail statistics for each pipe
 * by sampling a picture function over the regions programmed in the ISP registers. A frame end
 * leads to Compute, which writes through the front-end DMA registers and raises status bits at
 * once or after a lag. An engine job leads to BackEndJob, which writes through the job's linear
 * DMAs and raises no status itself. Both call StageSet first, because later samples use the stage
 * settings it stores in the pipe. Window results go to registers before CompactWindows reads them
 * back and packs them into the misc area.
 */
#include "sim/devices/camera/frontend/statistics_pipes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/statistics.h"
#include "sim/core/failure.h"
#include "sim/devices/camera/isp/render.h"
#include "sim/world/camera/focus_optics.h"

namespace sim::camera {
namespace {

// Width in bits 0-13, height in bits 16-28. This offset and those down to the colour histogram's
// region are added to the pipe's kPipeBlock base, so the pipes share one set of constants.
constexpr uint32_t kFrameSize = 0x00;
// Decimation: bit 1 halves the frame across, bit 2 down, before any region is measured.
constexpr uint32_t kDecimation = 0x23C;
// The black-level stage at the head of the pipe, and the inverse black level of the exposure and
// white-balance path behind it: gain-offset-clip groups.
constexpr uint32_t kBlackLevel = 0x250;
constexpr uint32_t kInverseBlackLevel = 0xC50;
// What the stages behind the inverse black level give back of its gain (256/289 at unity).
constexpr double kInverseBlackLevelMakeUp = 289.0 / 256.0;
// One word per window, 4 bytes apart. Bit 31 of the control word switches the window on; its low
// 16 bits choose the pixel filters. Start and end hold x in bits 0-12 and y in bits 16-28.
constexpr uint32_t kAeControl = 0x4414, kAeStart = 0x4434, kAeEnd = 0x4454;
constexpr uint32_t kAfControl = 0x4490, kAfStart = 0x44D0, kAfEnd = 0x4510;
// A focus window's combined-channel filter sums: low and high words of filter k of window a at
// +32 a + 4 k.
constexpr uint32_t kAfFilterLow = 0x5E00, kAfFilterHigh = 0x6000;
// FocusWindows measures two of these and copies them into the other two.
constexpr uint32_t kAfFilters = 4;
// Lines measured across and down each focus window.
constexpr uint32_t kAfLines = 8;
// Red, green and blue sums, then the counts. Column k of window w is at + 16 w + 4 k in each
// group.
constexpr uint32_t kAeAwbGroups[4] = {0x4A00, 0x4A80, 0x4B00, 0x4B80};
// These two groups are written as 0 and join a packed window record only when bit 30 of its
// control word is set.
constexpr uint32_t kAeAwbExtensions[2] = {0x4D80, 0x4E00};
// The eight pixel filters: each one's configuration word (bit 1 switches it on) and its luma limits
// (minimum in bits 0-15, maximum in bits 16-31, on the 16-bit scale of a 255 code x 257).
constexpr uint32_t kPixelFilterConfig = 0x427C, kPixelFilterLuma = 0x435C;
// Control words name a filter by its number from 1 to 8; 0 means none.
constexpr uint32_t kPixelFilters = 8;
constexpr uint32_t kTilePixelFilter = 0x4474;
// The interval words hold the step across in bits 0-11 and the step down in bits 16-27.
constexpr uint32_t kTileStart = 0x4478, kTileEnd = 0x447C, kTileInterval = 0x4480;
// The dense focus tiles: their region, interval and whether their values are integral.
constexpr uint32_t kAfTileStart = 0x4858, kAfTileEnd = 0x485C, kAfTileInterval = 0x4860;
constexpr uint32_t kAfTileIntegral = 0x4868;
constexpr uint32_t kHistogram = 0x470C, kHistogramStart = 0x4758, kHistogramEnd = 0x475C;
constexpr uint32_t kColorHistogram = 0x4180, kHistogram0B = 0x4768;
constexpr uint32_t kLumaSums = 0x4484, kLumaStart = 0x4488, kLumaEnd = 0x448C;
constexpr uint32_t kThumbnail = 0x66B0, kThumbnailStart = 0x66C8, kThumbnailEnd = 0x66CC;
// Pixels per thumbnail value: across in the low half, down in the high half.
constexpr uint32_t kThumbnailFactors = 0x66D4;
// The local statistics' colour matrix, nine 17-bit words row by row; 4096 is unity.
constexpr uint32_t kLocalMatrix = 0x4874;
constexpr double kLocalMatrixUnity = 4096;

// The colour histogram's configuration: the luma row of its colour matrix (the second of three
// rows of 16-bit coefficients), the cosine and sine of its chroma rotation (coefficients 3 and 6
// of its colour-space converter), the converter's chroma offsets (after-offsets 1 and 2, which
// carry a bias), the precision (the first luma threshold) and the bin scales (the second and
// fourth zoom-and-pan words, 17 bits), and its region.
constexpr uint32_t kHistMatrix = 0x4050, kHistConverter = 0x40CC, kHistOffsets = 0x40FC;
constexpr int32_t kHistOffsetBias = 7483;
constexpr uint32_t kHistPrecision = 0x4190, kHistScaleX = 0x4218, kHistScaleY = 0x4220;
constexpr uint32_t kColorHistStart = 0x4188, kColorHistEnd = 0x418C;
// Samples of the colour histogram's region in each direction.
constexpr uint32_t kChromaSamples = 32;

// Second statistics-DMA block.
constexpr uint32_t kFirstAddress = 0xFC, kFirstWords = 0x100;
// The offsets of this block are added to kSecondDma, not to the pipe's register block.
constexpr uint32_t kTileEnable = 0x108;
constexpr uint32_t kSecondAddress = 0x118, kSecondWords = 0x11C;
constexpr uint32_t kAfTileEnable = 0x124, kAfTileAddress = 0x134, kAfTileWords = 0x138;
// This length counts 16-bit units, whereas the other lengths of the block count 32-bit words.
constexpr uint32_t kThumbEnable = 0x140, kThumbAddress = 0x150, kThumbHalfWords = 0x154;
constexpr uint32_t kLocalHistEnable = 0x15C;

// An engine job that runs a pipe (its section, 18 or 19, and its DMA section, 20 or 21) writes
// the pipe's statistics through the pipe's back-end DMAs: the misc area, the tiles and the
// thumbnails, each a linear DMA.
constexpr uint32_t kPipeSection[2] = {18, 19};
constexpr uint32_t kBackEndDmaSection[2] = {20, 21};
constexpr uint32_t kBackEndMiscDma[2] = {52, 59};
constexpr uint32_t kBackEndTileDma[2] = {53, 60};
constexpr uint32_t kBackEndThumbnailDma[2] = {55, 62};

// Window and DMA status have a register per pipe. The done status is one shared register in which
// each pipe has its own bit.
constexpr uint32_t kWindowStatus[2] = {0x540, 0x5A0};
constexpr uint32_t kDmaStatus[2] = {0x548, 0x5A8};
constexpr uint32_t kPipeStatus = 0x6C;
constexpr uint32_t kPipeDone[2] = {1u << 13, 1u << 14};

// The frame the pipe's regions are given in: its size, halved across and down as the decimation
// asks.
std::pair<uint32_t, uint32_t> MeasuredFrame(const IspBank& bank, uint32_t base) {
    // A 4000 x 3000 frame with only decimation bit 1 set measures as 2000 x 3000. Regions are
    // divided by this size to give picture positions, so leaving out the shift would sample the
    // wrong part of the picture.
    const uint32_t size = bank.Get(base + kFrameSize);
    const uint32_t decimation = bank.Get(base + kDecimation);
    return {(size & 0x3FFF) >> ((decimation >> 1) & 1),
            ((size >> 16) & 0x1FFF) >> ((decimation >> 2) & 1)};
}

uint32_t X(uint32_t word) {
    return word & 0x1FFF;
}
uint32_t Y(uint32_t word) {
    return (word >> 16) & 0x1FFF;
}

// Green counts twice, as a quad has two green pixels: {10, 20, 30} gives (10 + 40 + 30) / 4 = 20.
double Luma(const std::array<double, 3>& c) {
    return (c[0] + 2 * c[1] + c[2]) / 4;
}

// A sample that is neither dark nor saturated in any channel (the colour histogram's cut): dark
// after the black level, saturated as the sensor delivered it (`raw`), which the stage's white
// clip may have brought below the cut.
bool Usable(const std::array<double, 3>& raw, const std::array<double, 3>& s) {
    // The comparisons are strict, so a channel at exactly 2 is dark and one at exactly 250 is
    // saturated.
    return s[0] > 2 && s[1] > 2 && s[2] > 2 && raw[0] < 250 && raw[1] < 250 && raw[2] < 250;
}

std::array<double, 3> Clamped(const std::array<double, 3>& c) {
    return {std::clamp(c[0], 0.0, 255.0), std::clamp(c[1], 0.0, 255.0),
            std::clamp(c[2], 0.0, 255.0)};
}

}  // namespace

// Until Feed or SetPicture changes it, pipe n takes interface n and sees a flat grey of 46. The
// two callbacks capture this object, so it must stay at its address while they are set, and it
// occupies the single callback slot of each device.
StatisticsPipes::StatisticsPipes(Bus& bus, Isp& isp, SensorInterfaces& interfaces)
    : bus_(bus), isp_(isp), interfaces_(interfaces) {
    pipes_[0].source = 0;
    pipes_[1].source = 1;
    for (Pipe& p : pipes_) {
        p.picture = [](double, double) { return std::array<double, 3>{46, 46, 46}; };
    }
    interfaces_.onFrameEnd = [this](unsigned n, uint32_t go, bool fromMemory) {
        FrameEnd(n, go, fromMemory);
    };
    isp_.onStatistics = [this](const Isp::Job& job) { BackEndJob(job); };
}

// The callbacks and the delayed completions hold a pointer to this object. They are removed here
// so that neither a later frame nor the clock can call into freed memory, which also means that
// the interfaces and the ISP must outlive it.
StatisticsPipes::~StatisticsPipes() {
    interfaces_.onFrameEnd = nullptr;
    isp_.onStatistics = nullptr;
    for (const auto& [key, id] : completions_) {
        isp_.clock().Cancel(id);
    }
}

// Replaces the pipe's earlier source. Both pipes may name the same interface, since FrameEnd tests
// each pipe separately.
void StatisticsPipes::Feed(unsigned n, unsigned pipe) {
    pipes_.at(pipe).source = static_cast<int>(n);
}

// The picture is called with a position given as fractions of the measured frame and returns three
// channels on the 0-255 scale. Values outside that scale are clamped before use.
void StatisticsPipes::SetPicture(unsigned pipe, Picture picture) {
    pipes_.at(pipe).picture = std::move(picture);
}

// The stage's settings apply on a 16-bit scale, so the samples are multiplied by 257 on the way in
// and divided on the way out: 255 becomes 65535, and 46 becomes 11822. A bypassed stage returns
// the input untouched.
std::array<double, 3> StatisticsPipes::BlackLevel(const Pipe& p,
                                                  const std::array<double, 3>& raw) const {
    if (p.blackLevel.bypassed) {
        return raw;
    }
    std::array<double, 3> x16{};
    for (int k = 0; k < 3; k++) {
        x16[k] = raw[k] * 257;
    }
    const std::array<double, 3> y = ApplyGoc(p.blackLevel, x16);
    return Clamped({y[0] / 257, y[1] / 257, y[2] / 257});
}

std::array<double, 3> StatisticsPipes::InverseBlackLevel(const Pipe& p,
                                                         const std::array<double, 3>& x) const {
    if (p.inverseBlackLevel.bypassed) {
        return x;
    }
    // Its offsets are taken back out by the stages behind it: only its gain reaches the sums.
    GainOffsetClip gain = p.inverseBlackLevel;
    // Works on a copy, so the decoded settings in the pipe keep their offsets and limits.
    gain.offsetA = gain.offsetB = gain.low = {};
    // Opens the upper clip fully. With the offsets gone as well, only a multiplication is left,
    // which is why the samples can go in on the 255 scale without the factor 257.
    gain.high = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    const std::array<double, 3> y = ApplyGoc(gain, x);
    return Clamped({y[0] * kInverseBlackLevelMakeUp, y[1] * kInverseBlackLevelMakeUp,
                    y[2] * kInverseBlackLevelMakeUp});
}

// All measurements but the colour histogram get their samples here. That one needs the unprocessed
// picture value too, and so runs the same stages itself. The focus path branches off after the
// black level, so the inverse black level's gain does not change focus sums.
std::array<double, 3> StatisticsPipes::Sample(const Pipe& p, double u, double v, Path path) const {
    const std::array<double, 3> s = BlackLevel(p, Clamped(p.picture(u, v)));
    return path == Path::Focus ? s : InverseBlackLevel(p, s);
}

// Has to run before anything is sampled for a frame or job. Otherwise BlackLevel and
// InverseBlackLevel would still use the settings of the frame before, perhaps from the other
// register bank.
void StatisticsPipes::StageSet(unsigned pipe, const IspBank& bank) {
    pipes_[pipe].blackLevel = DecodeGainOffsetClip(bank, kPipeBlock[pipe] + kBlackLevel);
    pipes_[pipe].inverseBlackLevel =
        DecodeGainOffsetClip(bank, kPipeBlock[pipe] + kInverseBlackLevel);
}

// Bit 1 of the go word picks the register bank that the frame is measured with. A frame from
// memory can also reach a pipe through its destination bit in the go word. A pipe for which both
// conditions hold still runs only once.
void StatisticsPipes::FrameEnd(unsigned n, uint32_t go, bool fromMemory) {
    for (unsigned pipe = 0; pipe < kPipes; pipe++) {
        const bool routed = fromMemory && ((go >> (kFirstStatisticsDestinationBit + pipe)) & 1);
        if (pipes_[pipe].source == static_cast<int>(n) || routed) {
            pipes_[pipe].bankFrames[(go >> 1) & 1]++;
            Compute(pipe, isp_.bank((go >> 1) & 1));
        }
    }
}

// Uses column 0 with no filter on. The empty luma row does no harm there, because only column 1
// reads it.
std::array<double, 3> StatisticsPipes::Mean(const Pipe& p, Rect r, uint32_t width, uint32_t height,
                                            Path path) const {
    return Filtered(p, r, width, height, {}, {}, path)[0].mean;
}

// Four 4-bit fields choose the filters, with column 0 in bits 12-15 and column 3 in bits 0-3. A
// control of 0x3001 puts filter 3 on column 0 and filter 1 on column 3, and leaves columns 1 and 2
// unfiltered. A field of 0, a number above 8 or a filter that is switched off also leaves its
// column unfiltered, so that the column takes every sample.
StatisticsPipes::ColumnFilters StatisticsPipes::SelectedFilters(unsigned pipe, const IspBank& bank,
                                                                uint32_t control) const {
    const uint32_t base = kPipeBlock[pipe];
    ColumnFilters filters{};
    for (uint32_t k = 0; k < kStatPixelFilterCount; k++) {
        const uint32_t select = (control >> (12 - 4 * k)) & 0xF;
        if (select == 0 || select > kPixelFilters) {
            continue;
        }
        // Filter numbers start at 1 and register words at 0: filter 3 has its words at + 8.
        const uint32_t i = select - 1;
        if (!(bank.Get(base + kPixelFilterConfig + 4 * i) >> 1 & 1)) {
            continue;
        }
        const uint32_t limits = bank.Get(base + kPixelFilterLuma + 4 * i);
        filters[k] = {true, limits & 0xFFFF, limits >> 16};
    }
    return filters;
}

// Estimates a region from a 4 x 4 grid of samples instead of reading each pixel. The result holds
// per column the mean of the samples its filter let through and the share that passed. Callers
// multiply that share by the region's quads to get a count. A region's end must not lie before its
// start, which the callers see to.
StatisticsPipes::ColumnMeans StatisticsPipes::Filtered(const Pipe& p, Rect r, uint32_t width,
                                                       uint32_t height,
                                                       const std::array<double, 3>& luma,
                                                       const ColumnFilters& filters,
                                                       Path path) const {
    constexpr int kSamples = 4;
    ColumnMeans m{};
    std::array<uint32_t, kStatPixelFilterCount> kept{};
    for (int j = 0; j < kSamples; j++) {
        for (int i = 0; i < kSamples; i++) {
            // Samples sit at the centres of the grid's cells: a region from 0 to 80 is sampled at
            // 10, 30, 50 and 70.
            const double x = r.x0 + (r.x1 - r.x0) * (i + 0.5) / kSamples;
            const double y = r.y0 + (r.y1 - r.y0) * (j + 0.5) / kSamples;
            // A frame size of 0 divides by 1, so the position stays finite.
            const std::array<double, 3> s =
                Sample(p, x / std::max(width, 1u), y / std::max(height, 1u), path);
            // Brought to the 16-bit scale of the filter limits. Both limits are inclusive.
            const double level = Luma(s) * 257;
            for (uint32_t k = 0; k < kStatPixelFilterCount; k++) {
                const PixelFilter& f = filters[k];
                if (f.on && (level < f.lumaMin || level > f.lumaMax)) {
                    continue;
                }
                kept[k]++;
                m[k].mean[0] += s[0];
                // In column 1 the green place carries the weighted luma; the other columns carry
                // plain green.
                m[k].mean[1] += k == 1 ? luma[0] * s[0] + luma[1] * s[1] + luma[2] * s[2] : s[1];
                m[k].mean[2] += s[2];
            }
        }
    }
    for (uint32_t k = 0; k < kStatPixelFilterCount; k++) {
        for (double& v : m[k].mean) {
            // A filter that rejects all samples gives a mean of 0 instead of dividing by 0.
            v = kept[k] ? v / kept[k] : 0;
        }
        // With 12 of the 16 samples kept the share is 0.75.
        m[k].share = static_cast<double>(kept[k]) / (kSamples * kSamples);
    }
    return m;
}

// Reads coefficients 3 to 5 of the colour histogram's matrix as signed 16-bit values and divides
// them by their sum. A row of 1000, 2000, 1000 gives 0.25, 0.5, 0.25, and so does the same row at
// twice the gain. A sum of 0 gives all zeros, which makes the luma 0 too.
std::array<double, 3> StatisticsPipes::LumaRow(unsigned pipe, const IspBank& bank) const {
    std::array<double, 3> row{};
    double sum = 0;
    for (uint32_t i = 0; i < 3; i++) {
        row[i] =
            static_cast<int16_t>(bank.Get(kPipeBlock[pipe] + kHistMatrix + 4 * (3 + i)) & 0xFFFF);
        sum += row[i];
    }
    // The gain that the per-frame matrix carries scales the whole row: the luma is a mean.
    for (double& w : row) {
        w = sum != 0 ? w / sum : 0;
    }
    return row;
}

// Runs one front-end frame. Registers and memory are filled in full before any status is raised,
// so software that waits for the interrupt finds the results in place. The window bits and DMA
// bits are worked out now, and a delayed completion carries them along, so registers changed
// during the lag do not alter them.
void StatisticsPipes::Compute(unsigned pipe, IspBank& bank) {
    Pipe& p = pipes_[pipe];
    p.frames++;
    StageSet(pipe, bank);
    const uint32_t base = kPipeBlock[pipe];
    const auto [width, height] = MeasuredFrame(bank, base);
    for (uint32_t c = 0; c < 3; c++) {
        // A step of 16 bytes goes from one diagonal element of the 3 x 3 matrix to the next (words
        // 0, 4 and 8). A word of 8192 is a gain of 2.
        p.gains[c] = (bank.Get(base + kLocalMatrix + 16 * c) & 0x1FFFF) / kLocalMatrixUnity;
    }
    Windows(pipe, bank, width, height);
    FocusWindows(pipe, bank, width, height);
    const Areas areas = FrontEndAreas(pipe, bank);
    // Each DMA that ran reports its bit: row sums 31, histogram 24, colour histogram 26, local
    // histogram 22, thumbnail 23, focus tiles 14; bit 30 always.
    uint32_t dma = 1u << 30;
    // Its return value goes unused: the tiles have no bit of their own in this DMA status.
    Tiles(pipe, bank, width, height, areas);
    if (bank.Get(base + kLumaSums) & 1) {
        dma |= 1u << 31;
    }
    if (Histogram(pipe, bank, width, height, areas)) {
        dma |= 1u << 24;
    }
    if (ColourHistogram(pipe, bank, width, height, areas)) {
        dma |= 1u << 26;
    }
    if (Thumbnail(pipe, bank, width, height, areas)) {
        dma |= 1u << 23;
    }
    const uint32_t second = kSecondDma[pipe];
    if (bank.Get(second + kLocalHistEnable) & 1) {
        dma |= 1u << 22;
    }
    if (FocusTiles(pipe, bank, width, height)) {
        dma |= 1u << 14;
    }
    // Must follow Windows and FocusWindows, as it packs the sums they left in the registers. Bit
    // 27 reports the packed records.
    if (CompactWindows(pipe, bank, areas)) {
        dma |= 1u << 27;
    }
    // The data is already written by this point; a withheld frame lacks only its interrupts.
    if (p.withheld) {
        return;
    }
    // Exposure window w reports in bit 16 + w and focus window a in bit a, so both kinds share one
    // status word.
    uint32_t windows = 0;
    for (uint32_t w = 0; w < kStatAEAWBWindowCount; w++) {
        if (bank.Get(base + kAeControl + 4 * w) >> 31) {
            windows |= 1u << (16 + w);
        }
    }
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        if (bank.Get(base + kAfControl + 4 * a) >> 31) {
            windows |= 1u << a;
        }
    }
    if (p.lag == 0) {
        Complete(pipe, windows, dma);
        return;
    }
    // The callback has to remove its own entry, but the clock's id is known only once After has
    // returned. A key drawn beforehand solves that, and it keeps the completions of several frames
    // apart when the lag outlasts a frame.
    const uint64_t key = nextCompletion_++;
    completions_[key] = isp_.clock().After(p.lag, [this, key, pipe, windows, dma] {
        // Leaves the destructor only completions that have not run yet to cancel.
        completions_.erase(key);
        Complete(pipe, windows, dma);
    });
}

// Turns the pipe's DMA registers into byte addresses and byte lengths. The low six address bits
// are dropped, and a length word of 0x100 means 1024 bytes for tiles and misc but 512 bytes for
// thumbnails. The misc area has no enable bit here; its length alone limits what is written.
StatisticsPipes::Areas StatisticsPipes::FrontEndAreas(unsigned pipe, const IspBank& bank) const {
    const uint32_t second = kSecondDma[pipe];
    Areas a;
    a.tiles = bank.Get(second + kTileEnable) & 1;
    a.tileAddress = bank.Get(second + kFirstAddress) & ~0x3Fu;
    a.tileRoom = uint64_t{bank.Get(second + kFirstWords)} * 4;
    a.miscAddress = bank.Get(second + kSecondAddress) & ~0x3Fu;
    a.miscRoom = uint64_t{bank.Get(second + kSecondWords)} * 4;
    a.thumbnails = bank.Get(second + kThumbEnable) & 1;
    a.thumbAddress = bank.Get(second + kThumbAddress) & ~0x3Fu;
    a.thumbRoom = uint64_t{bank.Get(second + kThumbHalfWords)} * 2;
    return a;
}

// Gives the same description as FrontEndAreas, taken from the job's linear DMAs, so one set of
// writers serves both ways. A DMA that is not present leaves its fields as Areas initialises them.
StatisticsPipes::Areas StatisticsPipes::BackEndAreas(unsigned pipe, const Isp::Job& job) const {
    Areas a;
    if (const auto tiles = isp_.LinearDma(job.bank, kBackEndTileDma[pipe])) {
        a.tiles = true;
        a.tileAddress = tiles->address;
        a.tileRoom = tiles->length;
    }
    if (const auto misc = isp_.LinearDma(job.bank, kBackEndMiscDma[pipe])) {
        a.miscAddress = misc->address;
        a.miscRoom = misc->length;
    }
    if (const auto thumbnails = isp_.LinearDma(job.bank, kBackEndThumbnailDma[pipe])) {
        a.thumbnails = true;
        a.thumbAddress = thumbnails->address;
        a.thumbRoom = thumbnails->length;
    }
    return a;
}

// Handles a pipe only when the job names both its sections: 18 and 20 for pipe 0, 19 and 21 for
// pipe 1. One job may run both pipes. Unlike Compute it leaves out the focus tiles and the local
// gains, and it counts in backEndFrames.
void StatisticsPipes::BackEndJob(const Isp::Job& job) {
    const auto has = [&job](uint32_t section) {
        return std::find(job.sections.begin(), job.sections.end(), section) != job.sections.end();
    };
    for (unsigned pipe = 0; pipe < kPipes; pipe++) {
        if (!has(kPipeSection[pipe]) || !has(kBackEndDmaSection[pipe])) {
            continue;
        }
        IspBank& bank = isp_.bank(job.bank);
        pipes_[pipe].backEndFrames++;
        StageSet(pipe, bank);
        const auto [width, height] = MeasuredFrame(bank, kPipeBlock[pipe]);
        const Areas areas = BackEndAreas(pipe, job);
        Windows(pipe, bank, width, height);
        FocusWindows(pipe, bank, width, height);
        Tiles(pipe, bank, width, height, areas);
        Histogram(pipe, bank, width, height, areas);
        ColourHistogram(pipe, bank, width, height, areas);
        Thumbnail(pipe, bank, width, height, areas);
        CompactWindows(pipe, bank, areas);
    }
}

// The done bit is raised last, so that a handler woken by it finds the window and DMA bits already
// set. With no window on, the window status is not raised.
void StatisticsPipes::Complete(unsigned pipe, uint32_t windows, uint32_t dma) {
    if (windows) {
        isp_.RaiseStatus(kWindowStatus[pipe], windows);
    }
    isp_.RaiseStatus(kDmaStatus[pipe], dma);
    isp_.RaiseStatus(kPipeStatus, kPipeDone[pipe]);
}

// Writes each enabled window's sums and counts to the registers. An unfiltered 80 x 40 window has
// 40 * 20 = 800 quads; at a mean red of 46 its count is 800 and its red sum 36800. A window that
// is off keeps its old register values.
void StatisticsPipes::Windows(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height) {
    const uint32_t base = kPipeBlock[pipe];
    const std::array<double, 3> luma = LumaRow(pipe, bank);
    for (uint32_t w = 0; w < kStatAEAWBWindowCount; w++) {
        if (!(bank.Get(base + kAeControl + 4 * w) >> 31)) {
            continue;
        }
        const uint32_t s = bank.Get(base + kAeStart + 4 * w);
        const uint32_t e = bank.Get(base + kAeEnd + 4 * w);
        // An end before the start collapses to an empty region. That avoids an unsigned wrap in
        // the subtractions below and gives sums and counts of 0.
        const Rect r{X(s), Y(s), std::max(X(e), X(s)), std::max(Y(e), Y(s))};
        const uint64_t quads = uint64_t{(r.x1 - r.x0) / 2} * ((r.y1 - r.y0) / 2);
        const ColumnMeans m =
            Filtered(pipes_[pipe], r, width, height, luma,
                     SelectedFilters(pipe, bank, bank.Get(base + kAeControl + 4 * w)));
        for (uint32_t k = 0; k < 4; k++) {
            // The sums are built from this rounded count, so dividing a sum by its count gives the
            // mean back to within rounding.
            const auto count = static_cast<uint64_t>(std::llround(m[k].share * quads));
            for (uint32_t c = 0; c < 3; c++) {
                // The largest region, 8191 on each side, has 4095 * 4095 quads. At a channel mean
                // of 255 that sums to 4276101375, which still fits in 32 bits.
                bank.Set(base + kAeAwbGroups[c] + 16 * w + 4 * k,
                         static_cast<uint32_t>(std::llround(m[k].mean[c] * count)));
            }
            bank.Set(base + kAeAwbGroups[3] + 16 * w + 4 * k, static_cast<uint32_t>(count));
            for (uint32_t g : kAeAwbExtensions) {
                bank.Set(base + g + 16 * w + 4 * k, 0);
            }
        }
    }
}

// Measures sharpness along eight lines across and eight lines down each enabled window. Each line
// is sampled from the picture pixel by pixel, blurred by the current defocus, and run through two
// second-difference filters whose magnitudes are added up. A frame without size returns early and
// leaves the registers as they were.
void StatisticsPipes::FocusWindows(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height) {
    const uint32_t base = kPipeBlock[pipe];
    const Pipe& p = pipes_[pipe];
    if (width == 0 || height == 0) {
        return;
    }
    // The defocus function gives the blur as a fraction of the frame width; here it becomes
    // pixels. Without such a function the picture counts as in focus.
    const double blur = p.defocus ? p.defocus() * width : 0;
    const std::vector<double> spread = world::camera::LineSpread(blur);
    const auto reach = static_cast<int64_t>(spread.size() / 2);
    // Kept outside the lambda so that successive lines reuse the same storage.
    std::vector<double> line, spreadLine;
    // One line of `length` samples from (x, y) on, a pixel apart along (dx, dy); its band-pass
    // magnitudes added to `sums`.
    const auto measure = [&](double x, double y, double dx, double dy, int64_t length,
                             std::array<double, kAfFilters>& sums) {
        constexpr int64_t kFilterReach = 2;
        // The filters look two samples to either side, and each of those needs `reach` more for
        // the blur. With a reach of 3 the margin is 5, so a 100-pixel line takes 110 samples.
        const int64_t margin = reach + kFilterReach;
        line.resize(static_cast<size_t>(length + 2 * margin));
        for (int64_t i = -margin; i < length + margin; i++) {
            // Samples beyond the frame repeat its edge, so a window at the border does not see an
            // artificial step there.
            const double px = std::clamp(x + dx * (i + 0.5), 0.0, width - 0.5);
            const double py = std::clamp(y + dy * (i + 0.5), 0.0, height - 0.5);
            line[static_cast<size_t>(i + margin)] =
                Luma(Sample(p, px / width, py / height, Path::Focus)) * 257;
        }
        spreadLine.assign(line.size(), 0);
        // The first and last `reach` entries stay 0 because the kernel would run off the line. The
        // filters do not read them: their lowest index is margin - 2, which equals reach.
        for (size_t i = static_cast<size_t>(reach); i + reach < line.size(); i++) {
            double s = 0;
            for (size_t k = 0; k < spread.size(); k++) {
                s += spread[k] * line[i + k - static_cast<size_t>(reach)];
            }
            spreadLine[i] = s;
        }
        for (int64_t i = 0; i < length; i++) {
            const auto c = static_cast<size_t>(i + margin);
            // Flat areas and even ramps cancel out: 10, 20, 30, 40, 50 gives 2 * 30 - 10 - 50 = 0.
            // This filter compares samples two pixels apart and the next one direct neighbours, so
            // blur weakens the second sooner.
            const double mid = std::fabs(2 * spreadLine[c] - spreadLine[c - 2] - spreadLine[c + 2]);
            const double high =
                std::fabs(2 * spreadLine[c] - spreadLine[c - 1] - spreadLine[c + 1]);
            sums[0] += mid;
            sums[1] += high;
        }
    };
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        if (!(bank.Get(base + kAfControl + 4 * a) >> 31)) {
            continue;
        }
        const uint32_t s = bank.Get(base + kAfStart + 4 * a);
        const uint32_t e = bank.Get(base + kAfEnd + 4 * a);
        // The start is limited to the frame first, because std::clamp below needs a lower bound no
        // greater than its upper one. A window outside the frame, or with its end before its
        // start, becomes empty and gets sums of 0.
        const uint32_t x0 = std::min(X(s), width), y0 = std::min(Y(s), height);
        const uint32_t x1 = std::clamp(X(e), x0, width), y1 = std::clamp(Y(e), y0, height);
        std::array<double, kAfFilters> sums{};
        if (x1 > x0 && y1 > y0) {
            std::array<double, kAfFilters> across{}, down{};
            for (uint32_t l = 0; l < kAfLines; l++) {
                // Lines lie in the middle of eight equal strips: for a window from 0 to 80 they
                // are at 5, 15 and so on up to 75.
                const double y = y0 + (y1 - y0) * (l + 0.5) / kAfLines;
                const double x = x0 + (x1 - x0) * (l + 0.5) / kAfLines;
                measure(x0, y, 1, 0, x1 - x0, across);
                measure(x, y0, 0, 1, y1 - y0, down);
            }
            // Each measured line stands for its share of the window's lines.
            for (uint32_t k = 0; k < 2; k++) {
                // In a window 80 rows high each of the eight lines across stands for 10 rows, so
                // its sum counts tenfold. Sums therefore grow with the window's area.
                sums[k] = across[k] * (y1 - y0) / kAfLines + down[k] * (x1 - x0) / kAfLines;
            }
            sums[2] = sums[0];
            sums[3] = sums[1];
        }
        for (uint32_t k = 0; k < kAfFilters; k++) {
            // Kept in 64 bits and split over the low and high registers.
            const auto value = static_cast<uint64_t>(std::llround(sums[k]));
            bank.Set(base + kAfFilterLow + 32 * a + 4 * k, static_cast<uint32_t>(value));
            bank.Set(base + kAfFilterHigh + 32 * a + 4 * k, static_cast<uint32_t>(value >> 32));
        }
    }
}

// Gives the byte offset in the misc area that follows the blocks switched on. The order is row
// sums, column sums, colour histogram, the two histograms, then the window records. With
// `histograms` false the result is where the first histogram begins; with true, where the window
// records begin. Switching a block on or off moves all that come after it.
uint64_t StatisticsPipes::MiscBefore(unsigned pipe, IspBank& bank, bool histograms) const {
    const uint32_t base = kPipeBlock[pipe];
    const uint32_t luma = bank.Get(base + kLumaSums);
    const uint32_t ls = bank.Get(base + kLumaStart), le = bank.Get(base + kLumaEnd);
    uint64_t before = 0;
    before += (luma & 1) && Y(le) > Y(ls) ? Y(le) - Y(ls) : 0;
    before += (luma >> 1 & 1) && X(le) > X(ls) ? X(le) - X(ls) : 0;
    before += (bank.Get(base + kColorHistogram) & 1) ? sizeof(sStatColorHistogram) : 0;
    if (histograms) {
        before += (bank.Get(base + kHistogram) & 1) ? sizeof(sStatHistogram) : 0;
        before += (bank.Get(base + kHistogram0B) & 1) ? sizeof(sStatHistogram) : 0;
    }
    return before;
}

namespace {

// One focus window's results as the block packs them, in 32-bit words: the base record (words 0
// to 31: the Bayer filters, the combined channel's six filters, the two extra filters and the four
// peak words, whose high halves the block leaves 0), then, each when its control bit is set, the
// channel sums (bit 24), their squares (bit 25) and the counts (bit 26 or 27).
void AfRecordWords(const IspBank& bank, uint32_t base, uint32_t a, uint32_t control,
                   std::vector<uint32_t>& out) {
    const auto word = [&](uint32_t at) { return bank.Get(base + at); };
    const auto pair = [&](uint32_t lo, uint32_t hi) {
        out.push_back(word(lo));
        out.push_back(word(hi));
    };
    // Each 64-bit result goes out as its low word followed by its high word.
    for (uint32_t k = 0; k < 4; k++)
        pair(0x5000 + 16 * a + 4 * k, 0x5200 + 16 * a + 4 * k);
    for (uint32_t k = 0; k < 4; k++)
        pair(kAfFilterLow + 32 * a + 4 * k, kAfFilterHigh + 32 * a + 4 * k);
    // These single words stand between filters 3 and 4 of the combined channel, which is why its
    // six filters are read in two loops.
    for (uint32_t k = 0; k < 4; k++)
        out.push_back(word(0x5C00 + 0x40 * k + 4 * a));
    for (uint32_t k = 4; k < 6; k++)
        pair(kAfFilterLow + 32 * a + 4 * k, kAfFilterHigh + 32 * a + 4 * k);
    for (const uint32_t peak : {0x6200u, 0x6204u, 0x6280u, 0x6284u}) {
        out.push_back(word(peak + 8 * a));
        out.push_back(0);
    }
    if (control >> 24 & 1)
        for (uint32_t k = 0; k < 6; k++)
            pair(0x5400 + 32 * a + 4 * k, 0x5600 + 32 * a + 4 * k);
    if (control >> 25 & 1)
        for (uint32_t k = 0; k < 6; k++)
            pair(0x5800 + 32 * a + 4 * k, 0x5A00 + 32 * a + 4 * k);
    // Either bit adds the counts, and they are added once even if both are set. They are single
    // words: a record with all the optional parts has 32 + 12 + 12 + 6 = 62 words.
    if (control >> 26 & 3)
        for (uint32_t k = 0; k < 6; k++)
            out.push_back(word(0x6400 + 32 * a + 4 * k));
}

}  // namespace

// Packs the enabled exposure windows and then the enabled focus windows, with no gap for those
// that are off. A reader can find a record only by going through the control words in the same
// order. Returns false when nothing was written, so Compute then leaves out the status bit.
bool StatisticsPipes::CompactWindows(unsigned pipe, IspBank& bank, const Areas& areas) {
    const uint32_t base = kPipeBlock[pipe];
    std::vector<uint32_t> words;
    for (uint32_t w = 0; w < kStatAEAWBWindowCount; w++) {
        const uint32_t control = bank.Get(base + kAeControl + 4 * w);
        if (!(control >> 31)) {
            continue;
        }
        // A window takes 4 groups of 4 words, or 64 bytes; with bit 30 set it takes 6 groups, or
        // 96 bytes.
        const uint32_t groups = (control >> 30 & 1) ? 6 : 4;
        for (uint32_t g = 0; g < groups; g++) {
            const uint32_t at = g < 4 ? kAeAwbGroups[g] : kAeAwbExtensions[g - 4];
            for (uint32_t k = 0; k < 4; k++) {
                words.push_back(bank.Get(base + at + 16 * w + 4 * k));
            }
        }
    }
    for (uint32_t a = 0; a < kStatAFWindowCount; a++) {
        const uint32_t control = bank.Get(base + kAfControl + 4 * a);
        if (control >> 31) {
            AfRecordWords(bank, base, a, control, words);
        }
    }
    // The DMA writes no further than its programmed length.
    const uint64_t before = MiscBefore(pipe, bank, true);
    // The comparison comes before the subtraction because both are unsigned. With 1100 bytes of
    // room and 1000 taken by earlier blocks, 100 bytes remain; with 900 of room, none.
    const uint64_t bytes =
        std::min<uint64_t>(words.size() * 4, areas.miscRoom > before ? areas.miscRoom - before : 0);
    if (bytes == 0) {
        return false;
    }
    std::memcpy(Buffer(pipe, areas.miscAddress + before, bytes, "window"), words.data(), bytes);
    return true;
}

// Finds the host memory behind a DMA target and fails the run when the range is not in RAM. A
// request for 0 bytes skips the look-up, so an unset address does no harm, but it returns null and
// the caller must then copy nothing.
uint8_t* StatisticsPipes::Buffer(unsigned pipe, uint64_t address, uint64_t bytes,
                                 const char* what) {
    uint8_t* to = bytes ? bus_.Find(address, bytes) : nullptr;
    if (bytes && to == nullptr) {
        Fail("statistics pipe " + std::to_string(pipe) + ": the " + what +
             " DMA reaches outside RAM");
    }
    return to;
}

// Writes 64-byte tiles row by row. Columns and rows round up: a region 100 wide at an interval of
// 32 has 4 columns, the last only 4 pixels wide. An interval of 0 gives no tiles. The return value
// says that the DMA was on, not that it wrote anything.
bool StatisticsPipes::Tiles(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                            const Areas& areas) {
    const uint32_t base = kPipeBlock[pipe];
    if (!areas.tiles) {
        return false;
    }
    const uint32_t s = bank.Get(base + kTileStart), e = bank.Get(base + kTileEnd);
    const uint32_t interval = bank.Get(base + kTileInterval);
    const uint32_t h = interval & 0xFFF, v = (interval >> 16) & 0xFFF;
    const uint32_t regionWidth = X(e) > X(s) ? X(e) - X(s) : 0;
    const uint32_t regionHeight = Y(e) > Y(s) ? Y(e) - Y(s) : 0;
    const uint32_t columns = h ? (regionWidth + h - 1) / h : 0;
    const uint32_t rows = v ? (regionHeight + v - 1) / v : 0;
    // The range is checked against what will be written, not against the programmed length, so a
    // length larger than the grid needs may reach past RAM.
    const uint64_t bytes = std::min<uint64_t>(areas.tileRoom, uint64_t{columns} * rows * 64);
    uint8_t* to = Buffer(pipe, areas.tileAddress, bytes, "tile");
    const std::array<double, 3> luma = LumaRow(pipe, bank);
    const ColumnFilters filters = SelectedFilters(pipe, bank, bank.Get(base + kTilePixelFilter));
    uint64_t written = 0;
    for (uint32_t row = 0; row < rows; row++) {
        // Only whole tiles are written: 100 bytes of room take one tile, and the remaining 36
        // bytes stay untouched.
        for (uint32_t column = 0; column < columns && written + 64 <= bytes; column++) {
            // The end is cut at the region's edge, and the quad count below shrinks with it.
            const Rect r{X(s) + column * h, Y(s) + row * v, std::min(X(s) + (column + 1) * h, X(e)),
                         std::min(Y(s) + (row + 1) * v, Y(e))};
            const uint32_t quads = ((r.x1 - r.x0) / 2) * ((r.y1 - r.y0) / 2);
            const ColumnMeans m = Filtered(pipes_[pipe], r, width, height, luma, filters);
            _TILE_Stat_Elem tile{};
            for (uint32_t k = 0; k < kStatPixelFilterCount; k++) {
                const auto& mean = m[k].mean;
                const auto count = static_cast<uint32_t>(std::lround(m[k].share * quads));
                tile.red[k] = static_cast<uint32_t>(std::llround(mean[0] * count));
                tile.green[k] = static_cast<uint32_t>(std::llround(mean[1] * count));
                tile.blue[k] = static_cast<uint32_t>(std::llround(mean[2] * count));
                tile.count[k] = count;
            }
            std::memcpy(to + written, &tile, sizeof(tile));
            written += sizeof(tile);
        }
    }
    return true;
}

// Measures dense focus tiles on samples taken ahead of the inverse black level. Unlike Tiles it
// rounds down, so a region 100 wide at an interval of 32 has 3 columns and the last 4 pixels are
// dropped. The grid is also capped at kDenseColumns by kDenseRows.
bool StatisticsPipes::FocusTiles(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height) {
    const uint32_t base = kPipeBlock[pipe], second = kSecondDma[pipe];
    if (!(bank.Get(second + kAfTileEnable) & 1)) {
        return false;
    }
    const uint32_t s = bank.Get(base + kAfTileStart), e = bank.Get(base + kAfTileEnd);
    const uint32_t interval = bank.Get(base + kAfTileInterval);
    const uint32_t h = interval & 0xFFF, v = (interval >> 16) & 0xFFF;
    const uint32_t columns = h && X(e) > X(s) ? std::min((X(e) - X(s)) / h, kDenseColumns) : 0;
    const uint32_t rows = v && Y(e) > Y(s) ? std::min((Y(e) - Y(s)) / v, kDenseRows) : 0;
    const uint64_t room = uint64_t{bank.Get(second + kAfTileWords)} * 4;
    const uint64_t bytes =
        std::min<uint64_t>(room, uint64_t{columns} * rows * sizeof(_AF_Tile_Stat_Elem_Fennel));
    uint8_t* to = Buffer(pipe, bank.Get(second + kAfTileAddress) & ~0x3Fu, bytes, "focus tile");
    // Null here means 0 bytes to write. The DMA was still on, so true is returned and its status
    // bit raised.
    if (to == nullptr) {
        return true;
    }
    const bool integral = bank.Get(base + kAfTileIntegral) != 0;
    const uint32_t quads = (h / 2) * (v / 2);
    // Each tile's red, both greens and blue, summed and squared over its quads.
    std::vector<_AF_Tile_Stat_Elem_Fennel> tiles(size_t{columns} * rows);
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t column = 0; column < columns; column++) {
            const Rect r{X(s) + column * h, Y(s) + row * v, X(s) + (column + 1) * h,
                         Y(s) + (row + 1) * v};
            const std::array<double, 3> mean = Mean(pipes_[pipe], r, width, height, Path::Focus);
            // The mean green stands for both green pixels of a quad.
            const double channel[4] = {mean[0], mean[1], mean[1], mean[2]};
            _AF_Tile_Stat_Elem_Fennel& t = tiles[size_t{row} * columns + column];
            for (uint32_t k = 0; k < 4; k++) {
                t.channelSum[k] = std::llround(channel[k] * quads);
                // Treats the tile as uniform: a mean of 46 over 100 quads gives a sum of 4600 and
                // a squared sum of 211600.
                t.channelSqSum[k] = std::llround(channel[k] * channel[k] * quads);
            }
        }
    }
    // Integral: each tile also holds the sums of every tile above and to its left.
    if (integral) {
        const auto add = [](_AF_Tile_Stat_Elem_Fennel& t, const _AF_Tile_Stat_Elem_Fennel& o,
                            int64_t sign) {
            for (uint32_t k = 0; k < 4; k++) {
                t.channelSum[k] += sign * o.channelSum[k];
                t.channelSqSum[k] += sign * o.channelSqSum[k];
            }
        };
        // Works in place. Going row by row from the left, the neighbours above and to the left are
        // already integral when they are added.
        for (uint32_t row = 0; row < rows; row++) {
            for (uint32_t column = 0; column < columns; column++) {
                _AF_Tile_Stat_Elem_Fennel& t = tiles[size_t{row} * columns + column];
                if (row > 0) {
                    add(t, tiles[size_t{row - 1} * columns + column], 1);
                }
                if (column > 0) {
                    add(t, tiles[size_t{row} * columns + column - 1], 1);
                }
                // The area above and to the left is contained in both neighbours, so one copy is
                // taken off again. In a 2 x 2 grid of ones the last tile becomes 1 + 2 + 2 - 1 =
                // 4.
                if (row > 0 && column > 0) {
                    add(t, tiles[size_t{row - 1} * columns + column - 1], -1);
                }
            }
        }
    }
    std::memcpy(to, tiles.data(), bytes);
    return true;
}

// Splits the region into 16 x 16 cells and puts each cell's share of the quads into the bin of its
// mean luma. A 320 x 160 region has 12800 quads, so each cell adds 50. The division drops the
// remainder, and a region of fewer than 256 quads leaves all bins at 0.
bool StatisticsPipes::Histogram(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                                const Areas& areas) {
    const uint32_t base = kPipeBlock[pipe];
    if (!(bank.Get(base + kHistogram) & 1)) {
        return false;
    }
    const uint32_t s = bank.Get(base + kHistogramStart), e = bank.Get(base + kHistogramEnd);
    const Rect region{X(s), Y(s), std::max(X(e), X(s)), std::max(Y(e), Y(s))};
    sStatHistogram histogram{};
    constexpr uint32_t kCells = 16;
    const uint64_t quads = uint64_t{(region.x1 - region.x0) / 2} * ((region.y1 - region.y0) / 2);
    for (uint32_t j = 0; j < kCells; j++) {
        for (uint32_t i = 0; i < kCells; i++) {
            // Multiplies before dividing, so each cell ends exactly where the next begins: in a
            // region 100 wide, cell 1 runs from 6 to 12 and cell 2 starts at 12.
            const Rect cell{region.x0 + (region.x1 - region.x0) * i / kCells,
                            region.y0 + (region.y1 - region.y0) * j / kCells,
                            region.x0 + (region.x1 - region.x0) * (i + 1) / kCells,
                            region.y0 + (region.y1 - region.y0) * (j + 1) / kCells};
            const double luma = Luma(Mean(pipes_[pipe], cell, width, height));
            // The clamp keeps the index within bins 0 to 255.
            const auto bin = static_cast<uint32_t>(std::clamp(luma, 0.0, 255.0));
            histogram.bins[0][bin] += static_cast<uint32_t>(quads / (kCells * kCells));
        }
    }
    // The second buffer is the misc area: the row and column sums and the colour histogram, when
    // on, come before the histogram; the model leaves their bytes as they are.
    const uint64_t before = MiscBefore(pipe, bank, false);
    const uint64_t room = areas.miscRoom;
    // When the earlier blocks fill the area nothing is copied, yet the function still returns true
    // because the histogram was on.
    const uint64_t bytes = room > before ? std::min<uint64_t>(room - before, sizeof(histogram)) : 0;
    uint8_t* to = Buffer(pipe, areas.miscAddress + before, bytes, "histogram");
    if (bytes) {
        std::memcpy(to, &histogram, bytes);
    }
    return true;
}

// Reads the calibration back out of the registers, so the bins follow whatever the driver has
// programmed. The casts to int16_t restore the sign of the 16-bit coefficients.
world::ColourCalibration StatisticsPipes::ChromaCalibration(unsigned pipe,
                                                            const IspBank& bank) const {
    const uint32_t base = kPipeBlock[pipe];
    const auto half = [&](uint32_t offset) {
        return static_cast<int16_t>(bank.Get(base + offset) & 0xFFFF);
    };
    world::ColourCalibration c{};
    for (uint32_t i = 0; i < 3; i++) {
        c.csc.lumaWeight[i] = half(kHistMatrix + 4 * (3 + i));
    }
    c.csc.cosine = half(kHistConverter + 4 * 3);
    c.csc.sine = half(kHistConverter + 4 * 6);
    // The register value includes the bias: a reading of 7500 means an offset of 17.
    c.csc.offsetX = static_cast<int16_t>(half(kHistOffsets + 4) - kHistOffsetBias);
    c.csc.offsetY = static_cast<int16_t>(half(kHistOffsets + 8) - kHistOffsetBias);
    c.histogram.precision = static_cast<uint16_t>(bank.Get(base + kHistPrecision) & 0xFFFF);
    c.histogram.scaleX = bank.Get(base + kHistScaleX) & 0x1FFFF;
    c.histogram.scaleY = bank.Get(base + kHistScaleY) & 0x1FFFF;
    return c;
}

// Takes 32 x 32 samples of the region and gives each an equal weight of quads. A 640 x 320 region
// has 51200 quads, so each sample counts 50; below 1024 quads the weight is 0. Samples that are
// rejected or fall outside the bins are dropped, so the total can be lower than the number of
// quads.
bool StatisticsPipes::ColourHistogram(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                                      const Areas& areas) {
    const uint32_t base = kPipeBlock[pipe];
    if (!(bank.Get(base + kColorHistogram) & 1)) {
        return false;
    }
    const world::ColourCalibration calibration = ChromaCalibration(pipe, bank);
    const uint32_t s = bank.Get(base + kColorHistStart), e = bank.Get(base + kColorHistEnd);
    const Rect region{X(s), Y(s), std::max(X(e), X(s)), std::max(Y(e), Y(s))};
    const uint64_t quads = uint64_t{(region.x1 - region.x0) / 2} * ((region.y1 - region.y0) / 2);
    const auto weight = static_cast<uint32_t>(quads / (kChromaSamples * kChromaSamples));
    // The chroma rows, of the samples neither dark nor saturated, placed as the calibration says.
    std::array<std::array<uint32_t, 64>, kStatChromaBins> rows{};
    const Pipe& p = pipes_[pipe];
    for (uint32_t j = 0; j < kChromaSamples; j++) {
        for (uint32_t i = 0; i < kChromaSamples; i++) {
            const double x = region.x0 + (region.x1 - region.x0) * (i + 0.5) / kChromaSamples;
            const double y = region.y0 + (region.y1 - region.y0) * (j + 0.5) / kChromaSamples;
            // Kept apart from the processed sample because Usable judges saturation on the value
            // before the black level.
            const std::array<double, 3> raw =
                Clamped(p.picture(x / std::max(width, 1u), y / std::max(height, 1u)));
            const world::Rgb s = InverseBlackLevel(p, BlackLevel(p, raw));
            if (!Usable(raw, s)) {
                continue;
            }
            double bx = 0, by = 0;
            // The range is tested on the doubles, before the casts: converting a negative value to
            // size_t is undefined, and too large a one would index past the rows.
            if (world::ChromaBin(calibration, s, bx, by) && bx >= 0 && bx < kStatChromaBins &&
                by >= 0 && by < kStatChromaBins) {
                rows[static_cast<size_t>(by)][static_cast<size_t>(bx)] += weight;
            }
        }
    }
    // In the misc area after the row and column sums; the DMA writes no further than its length.
    const uint64_t at = MiscBefore(pipe, bank, false) - sizeof(sStatColorHistogram) +
                        offsetof(sStatColorHistogram, chroma);
    const uint64_t room = areas.miscRoom;
    const uint64_t bytes = room > at ? std::min<uint64_t>(room - at, sizeof(rows)) : 0;
    uint8_t* to = Buffer(pipe, areas.miscAddress + at, bytes, "colour histogram");
    if (bytes) {
        std::memcpy(to, rows.data(), bytes);
    }
    return true;
}

// Writes 16-bit averages of fx by fy pixels. The enabled thumbnails share one buffer and are
// interleaved: with two on, each cell gives the first one's value and then the second one's. Cells
// that do not fit whole into the region are dropped, and a factor of 0 gives none.
bool StatisticsPipes::Thumbnail(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                                const Areas& areas) {
    const uint32_t base = kPipeBlock[pipe];
    if (!areas.thumbnails) {
        return false;
    }
    uint32_t inputs[kStatThumbnailCount];
    uint32_t enabled = 0;
    for (uint32_t i = 0; i < kStatThumbnailCount; i++) {
        const uint32_t control = bank.Get(base + kThumbnail + 4 * i);
        if (control & 1) {
            // Packs the inputs of the enabled thumbnails together, so one that is off takes no
            // room in the buffer. Inputs 0 to 2 are red, green and blue; 3 and above give luma.
            inputs[enabled++] = (control >> 8) & 7;
        }
    }
    const uint32_t s = bank.Get(base + kThumbnailStart), e = bank.Get(base + kThumbnailEnd);
    const uint32_t factors = bank.Get(base + kThumbnailFactors);
    const uint32_t fx = factors & 0xFFFF, fy = factors >> 16;
    const uint32_t regionWidth = X(e) > X(s) ? X(e) - X(s) : 0;
    const uint32_t regionHeight = Y(e) > Y(s) ? Y(e) - Y(s) : 0;
    const uint32_t columns = fx ? regionWidth / fx : 0, rows = fy ? regionHeight / fy : 0;
    const uint64_t bytes =
        std::min<uint64_t>(areas.thumbRoom, uint64_t{columns} * rows * enabled * 2);
    uint8_t* to = Buffer(pipe, areas.thumbAddress, bytes, "thumbnail");
    uint64_t written = 0;
    for (uint32_t row = 0; row < rows; row++) {
        for (uint32_t column = 0; column < columns; column++) {
            const Rect r{X(s) + column * fx, Y(s) + row * fy, X(s) + (column + 1) * fx,
                         Y(s) + (row + 1) * fy};
            const auto mean = Mean(pipes_[pipe], r, width, height);
            for (uint32_t k = 0; k < enabled && written + 2 <= bytes; k++) {
                const double v = inputs[k] < 3 ? mean[inputs[k]] : Luma(mean);
                // Stretches 0-255 to the full 16-bit range: 46 becomes 11822. Samples are clamped
                // to 255, so the result fits.
                const auto value = static_cast<uint16_t>(std::lround(v / 255 * 65535));
                std::memcpy(to + written, &value, 2);
                written += 2;
            }
        }
    }
    return true;
}

}  // namespace sim::camera
