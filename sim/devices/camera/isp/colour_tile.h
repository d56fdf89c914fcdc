#pragma once

// The tile of the geometric correction. A job that runs the colour block's back half writes the
// block's picture as a compressed tile (DMA 154 luma, DMA 159 interleaved Cb/Cr) into a buffer;
// a job on the tile source (data source 33) reads a window of that tile back (DMA 166 luma, DMA
// 171 chroma) into back-end scaler 0, which scales it onto the main output (DMAs 183 and 184): the
// output DMA writes the crop window of its frame, or the whole frame without one, from its start
// position. A frame corrected in two strips is two such reads of one tile,
// each writing its part of one output buffer.
//
// The model does not compress. A compressed plane's headers run from the DMA's address to the
// header-end word, a row of the compression's stride word for every four lines, and each row owns
// an equal share of the body: room for its four lines as they are. The model keeps the lines
// plain there, line k at the body's start plus k quarter-shares; the lines a DMA moves must fit
// their share and have their header rows. The tile is rendered as the main output is (render.h), on
// the frame's whole picture at the DMA's size. The read samples the tile per output pixel,
// bilinearly, inside the read window, with the window's edges repeated: at the scaler's steps from
// its crop start, or, when the job loads a correction mesh for scaler 0 (DMA 178, a job with a
// header), where the mesh's four corners put the output's tile grid in the window (in 1/16 pixel,
// so a strip's start such as 92.8 pixels becomes 92.75), and writes nothing beyond that grid; the
// mesh's radial table is left out. So
// an output pixel that two strips both reach comes out the same from either, to the corners'
// sixteenth of a pixel. The offsets are spelled here, not taken from the drivers.

#include <cstdint>
#include <span>

#include "sim/core/bus.h"
#include "sim/devices/camera/isp/isp_bank.h"
#include "sim/devices/camera/isp/render.h"

namespace sim::camera {

inline constexpr uint32_t kTileLumaDma = 154;
inline constexpr uint32_t kTileChromaDma = 159;
inline constexpr uint32_t kTileReadDma = 166;
inline constexpr uint32_t kTileReadChromaDma = 171;
inline constexpr unsigned kTileSource = 33;

// A compressed plane as a DMA writes or reads it: where its lines start and end, their pitch,
// the window of the DMA (start position, bytes of a line, lines) and the pixel format.
struct TilePlane {
    bool present;  // the DMA is on and compressed
    uint64_t body, bodyEnd;
    uint32_t pitch;
    uint32_t headerRows;  // rows of four lines that the headers describe
    uint32_t x, y, width, lines;
    uint32_t format;
};
TilePlane DecodeTilePlane(const IspBank& bank, uint32_t dmaId);

// Renders the colour block's tile from `picture` through the blocks of the job; false when the
// job writes no tile.
bool RenderColourTile(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections,
                      const IspPicture& picture);
// Scales the tile window that the job reads onto scaler 0's output; false when the job reads no
// tile.
bool RenderFromTile(Bus& bus, const IspBank& bank, std::span<const uint32_t> sections);

}  // namespace sim::camera
