#pragma once

// The ISP's two front-end statistics pipes, each fed by a sensor interface. At the end of each
// captured frame of its interface, a pipe reads its configuration in the bank of the frame's go
// and computes, from the picture it is given, what its drivers can see. Every sample first goes
// through the pipe's black-level stage (the gain-offset-clip group at +0x250 of the pipe block,
// laid out as the raw scaler's, bypass bit 0 of its first word) over the whole frame, on the
// 16-bit scale of a 255 code x 257. Then, for everything but the dense focus tiles, through the
// inverse black level (the group at +0xC50), which carries the frame's ISP digital gain into the
// statistics: its gain times the 289/256 that the stages behind it give back (the firmware writes
// digital gain x 256/289), its offsets being taken back out behind it. The other stages of the
// statistics path (shading, colour matrices) are left out, their gains being taken as one.
//
// - each enabled exposure/white-balance window's red, green and blue sums and sample count (one
//   sample per 2 x 2 quad) in the result memories at 0x4A00, 0x4A80, 0x4B00 and 0x4B80 + 16 w of
//   the pipe block; the extension groups hold 0. Each filter column k sums the samples that the
//   pixel filter chosen by selector k of the window's control word (bits 12-15 for column 0 down
//   to bits 0-3 for column 3) keeps; column 1, which the white balance reads, has the luma of the
//   colour histogram's colour matrix (its second row, 0x4050) in place of green. Selector 0 (or
//   above 8) chooses no filter, n filter n - 1. A filter switched on (bit 1 of 0x427C + 4i) keeps
//   the samples whose luma, (R + 2G + B) / 4 x 257, lies within its limits at 0x435C + 4i (minimum
//   in bits 0-15, maximum in 16-31); one switched off keeps every sample. The model reads no
//   other pixel-filter word (colour, condition, window limits);
// - the metering tiles (the tile region cut by the tile interval) as `_TILE_Stat_Elem`s, row after
//   row, into the first statistics buffer, when the tile output is on, their filter columns as
//   the windows', chosen by the tiles' selectors (0x4474);
// - the colour histogram's 32 x 32 chroma bins (rows of 64 words at +4160 of its record) into the
//   misc area after the row and column sums that are on (whose bytes it leaves), when on: the
//   samples of its region that are neither dark nor saturated, placed by the chroma mapping of
//   the calibration that its registers hold (`sim::world::ChromaBin`);
// - the histogram (luma, 256 bins) into the second statistics buffer, the misc area, after the
//   row sums, column sums and colour histogram that are on, when on;
// - the compact window results, one after another behind the histograms in the misc area, as far
//   as the second buffer's length reaches (the firmware's register-bank mode 1 asks for them so):
//   each window on in its control word (bit 31), the exposure/white-balance windows first, 64
//   bytes each (96 with the extension), then the focus windows, each 128 bytes of base results
//   (the peak words' high halves 0) and 48, 48 and 24 more for the channel sums, their squares and
//   the counts that its control word's bits 24, 25 and 26-27 switch on, in the words' order of the
//   result memories;
// - each enabled focus window's filter sums in its result memories (the low words at 0x5E00 and
//   the high words at 0x6000 + 32 a + 4 k of the pipe block, for the combined channel's filters
//   k = 0 to 3): the luma of the focus path (behind the black level) along eight lines across the
//   window and eight down it, each line first spread by the defocus that the pipe is told of (the
//   disc's spread across a line, `world::camera::LineSpread`), then through a band-pass filter,
//   the magnitudes summed and scaled to every line of the window, on the 16-bit scale. Filters 0
//   and 2 are the mid band (the centre twice less the samples two pixels off), 1 and 3 the high
//   band (the centre twice less its neighbours). The model reads no focus filter coefficient,
//   threshold or clip register, and writes no peak, channel sum or count word;
// - the dense focus tiles (the focus tile region 0x4858/0x485C cut by its interval 0x4860, at
//   most 64 x 128) as `_AF_Tile_Stat_Elem_Fennel`s, row after row, into the focus tile buffer
//   (0x134, its length in words at 0x138), when its DMA is on (0x124 bit 0): each tile's red,
//   green (in both green sums) and blue summed over its quads, and their squares, integral over
//   the tiles above and to the left when 0x4868 is not 0; the model's picture is smooth, so it
//   writes no focus filter response (those sums are 0);
// - the thumbnail (region / factor points, one u16 mean per enabled thumbnail, 65535 full scale)
//   into the thumbnail buffer, when its DMA is on.
//
// A DMA writes no more than its programmed length, and fails the run when its buffer lies outside
// RAM. Then it raises the done bits: source 37 (38) bit 16 + w for each window on and source 39
// (40) bit a for each focus window on; the statistics DMA status (0x548, pipe 1 0x5A8) bit 30
// always, bit 31 with the row sums, bit 24 with the histogram, bit 26 with the colour histogram,
// bit 23 with the thumbnail, bit 22 with the local histogram, bit 14 with the focus tiles and
// bit 27 with the compact window results; and
// the pipe's done bit (0x6C bit 13, pipe 1 bit 14). A pipe can be told to withhold its interrupts,
// or to raise them only some time after the frame's end (a slow write-back of its DMAs).
//
// An engine job whose sections hold a pipe (18 or 19) and its DMA section (20 or 21) runs the
// pipe on the job's frame: the pipe computes the same statistics from the job's bank, the windows
// into its result memories and the rest through the back-end DMAs the job enables, each a linear
// DMA into the job's statistics buffer: the misc area (DMA 52, pipe 1 59), the tiles (53, 60) and
// the thumbnails (55, 62). The job's own completion reports them; the pipe raises no interrupt.
//
// Each pipe also keeps, for the frame it computed last, the diagonal of its local-statistics
// colour matrix (0x4874, 0x4884, 0x4894 of the pipe block, 17 bits, 4096 = 1): the white-balance
// gains that the block applied to that frame's local statistics, each with the 289/256 that makes
// up for the inverse black level's loss.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "camera/abi/statistics.h"
#include "sim/core/bus.h"
#include "sim/devices/camera/frontend/sensor_interfaces.h"
#include "sim/devices/camera/isp/isp.h"
#include "sim/devices/camera/isp/render.h"
#include "sim/world/camera/camera_sensor.h"

namespace sim::camera {

class StatisticsPipes {
public:
    static constexpr unsigned kPipes = 2;
    static constexpr uint32_t kPipeBlock[kPipes] = {0x20000, 0x30000};
    static constexpr uint32_t kSecondDma[kPipes] = {0x90A78, 0x90CF4};
    // Destination 546 + p of a go, pipe p's pixels, is bit 15 + p of the go word.
    static constexpr unsigned kFirstStatisticsDestinationBit = 15;

    // Code values 0 to 255 of the raw red, green and blue at (u, v), both 0 to 1 across the frame.
    using Picture = std::function<std::array<double, 3>(double u, double v)>;

    StatisticsPipes(Bus& bus, Isp& isp, SensorInterfaces& interfaces);
    ~StatisticsPipes();

    // Pipe `pipe` takes the sensor frames of sensor interface `n` (at first interface 0 feeds
    // pipe 0 and interface 1 pipe 1). A frame read from memory is taken by the pipes its go
    // routes, destination 546 + p: with no sensor streaming, nothing else says whose it is.
    void Feed(unsigned n, unsigned pipe);
    void SetPicture(unsigned pipe, Picture picture);
    // The defocus of the frame being measured: the diameter of the disc each point of the
    // picture spreads into, as a share of its width (0, sharp, unless set). It reaches the focus
    // windows only; the picture given to the pipe is the sharp one.
    using Defocus = std::function<double()>;
    void SetDefocus(unsigned pipe, Defocus defocus) {
        pipes_.at(pipe).defocus = std::move(defocus);
    }
    void Withhold(unsigned pipe, bool on) { pipes_.at(pipe).withheld = on; }

    // The pipe raises a frame's done bits `lag` after the frame's end.
    void SetCompletionLag(unsigned pipe, Time lag) { pipes_.at(pipe).lag = lag; }

    uint64_t frames(unsigned pipe) const { return pipes_.at(pipe).frames; }
    // The engine jobs whose statistics the pipe computed.
    uint64_t backEndFrames(unsigned pipe) const { return pipes_.at(pipe).backEndFrames; }
    // The frames the pipe measured with the configuration of register bank `bank` (0 or 1).
    uint64_t framesInBank(unsigned pipe, unsigned bank) const {
        return pipes_.at(pipe).bankFrames.at(bank);
    }
    // Red, green and blue gains of the last computed frame's local statistics, 1.0 = 4096.
    std::array<double, 3> LocalColourGains(unsigned pipe) const { return pipes_.at(pipe).gains; }

private:
    struct Pipe {
        int source = -1;  // the sensor interface feeding it
        Picture picture;
        Defocus defocus;
        bool withheld = false;
        Time lag = 0;
        uint64_t frames = 0;
        uint64_t backEndFrames = 0;
        std::array<uint64_t, 2> bankFrames{};
        std::array<double, 3> gains{};
        // The black-level stages as the frame being computed has them.
        GainOffsetClip blackLevel{.bypassed = true};
        GainOffsetClip inverseBlackLevel{.bypassed = true};
    };
    struct Rect {
        uint32_t x0, y0, x1, y1;
    };

    // Where a frame's statistics go: the tile buffer, the misc area and the thumbnail buffer,
    // each an address with the bytes its DMA may write, and whether the tile and thumbnail DMAs
    // run.
    struct Areas {
        bool tiles = false;
        uint64_t tileAddress = 0, tileRoom = 0;
        uint64_t miscAddress = 0, miscRoom = 0;
        bool thumbnails = false;
        uint64_t thumbAddress = 0, thumbRoom = 0;
    };
    Areas FrontEndAreas(unsigned pipe, const IspBank& bank) const;
    Areas BackEndAreas(unsigned pipe, const Isp::Job& job) const;

    void FrameEnd(unsigned n, uint32_t go, bool fromMemory);
    // The black-level stage of the frame in `bank`.
    void StageSet(unsigned pipe, const IspBank& bank);
    // Raw code values (0 to 255) through the pipe's black-level stage.
    std::array<double, 3> BlackLevel(const Pipe& p, const std::array<double, 3>& raw) const;
    // Code values behind the black level through the exposure and white-balance path's inverse
    // black level.
    std::array<double, 3> InverseBlackLevel(const Pipe& p, const std::array<double, 3>& x) const;
    // The focus tiles branch off before the inverse black level; everything else comes after it.
    enum class Path { ExposureWhiteBalance, Focus };
    // The picture at (u, v) as the pipe's statistics on `path` see it.
    std::array<double, 3> Sample(const Pipe& p, double u, double v,
                                 Path path = Path::ExposureWhiteBalance) const;
    void Compute(unsigned pipe, IspBank& bank);
    void BackEndJob(const Isp::Job& job);
    void Complete(unsigned pipe, uint32_t windows, uint32_t dma);
    std::array<double, 3> Mean(const Pipe& p, Rect r, uint32_t width, uint32_t height,
                               Path path = Path::ExposureWhiteBalance) const;
    // The pixel filter that a filter column applies: off keeps every sample.
    struct PixelFilter {
        bool on = false;
        uint32_t lumaMin = 0, lumaMax = 0;
    };
    using ColumnFilters = std::array<PixelFilter, kStatPixelFilterCount>;
    // The filters that the four selectors of a window's or the tiles' control word choose.
    ColumnFilters SelectedFilters(unsigned pipe, const IspBank& bank, uint32_t control) const;
    // A region's means by filter column, of the samples that the column's filter keeps, with
    // `luma` (R, G, B weights) in place of green in column 1, and the share of the samples kept.
    struct ColumnMean {
        std::array<double, 3> mean;
        double share;
    };
    using ColumnMeans = std::array<ColumnMean, kStatPixelFilterCount>;
    ColumnMeans Filtered(const Pipe& p, Rect r, uint32_t width, uint32_t height,
                         const std::array<double, 3>& luma, const ColumnFilters& filters,
                         Path path = Path::ExposureWhiteBalance) const;
    // The luma row of the colour histogram's colour matrix, each weight as its share of the row.
    std::array<double, 3> LumaRow(unsigned pipe, const IspBank& bank) const;
    void Windows(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height);
    bool Tiles(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height, const Areas& areas);
    void FocusWindows(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height);
    bool FocusTiles(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height);
    static constexpr uint32_t kDenseColumns = 64, kDenseRows = 128;
    bool Histogram(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                   const Areas& areas);
    bool Thumbnail(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                   const Areas& areas);
    bool ColourHistogram(unsigned pipe, IspBank& bank, uint32_t width, uint32_t height,
                         const Areas& areas);
    world::ColourCalibration ChromaCalibration(unsigned pipe, const IspBank& bank) const;
    bool CompactWindows(unsigned pipe, IspBank& bank, const Areas& areas);
    // Bytes of the misc area before the histogram, or with `histograms` before the windows.
    uint64_t MiscBefore(unsigned pipe, IspBank& bank, bool histograms) const;
    uint8_t* Buffer(unsigned pipe, uint64_t address, uint64_t bytes, const char* what);

    Bus& bus_;
    Isp& isp_;
    SensorInterfaces& interfaces_;
    std::array<Pipe, kPipes> pipes_;
    std::map<uint64_t, Clock::EventId> completions_;  // done bits to be raised later
    uint64_t nextCompletion_ = 0;
};

}  // namespace sim::camera
