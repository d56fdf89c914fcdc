// A lens-shading calibration for tests: four channels on one grid, each gain rising with the
// square of the distance from the image centre, channel c by (1 + c / 4) of the falloff.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "camera/abi/lens_shading.h"

namespace shading_testing {

// One byte vector holds the record header and, right behind it, the 16-bit gains of the four
// channels. Record() points into that vector, so the pointer is good until the vector is resized
// or reassigned.
struct Calibration {
    std::vector<uint8_t> bytes;
    uint16_t columns;
    uint16_t rows;
    uint16_t cell;

    const sCIspCmdTovraChLSCConfigure* Record() const {
        return reinterpret_cast<const sCIspCmdTovraChLSCConfigure*>(bytes.data());
    }
    sCIspCmdTovraChLSCConfigure* Record() {
        return reinterpret_cast<sCIspCmdTovraChLSCConfigure*>(bytes.data());
    }
    // dataOffset counts gains from the end of the header while rowPitch counts bytes, hence the
    // halving. The copy through memcpy needs no alignment of the byte buffer.
    uint16_t Gain(size_t channel, size_t row, size_t col) const {
        const auto& d = Record()->channels[channel];
        uint16_t v;
        std::memcpy(&v,
                    bytes.data() + kLSCConfigureHeaderBytes +
                        2 * (d.dataOffset + row * (d.rowPitch / 2) + col),
                    2);
        return v;
    }
};

// `gain(channel, row, col)` gives each gain; by default the radial falloff above.
template <typename Gain>
Calibration MakeCalibration(uint16_t columns, uint16_t rows, uint16_t cell, Gain gain) {
    Calibration c{{}, columns, rows, cell};
    const size_t points = size_t{columns} * rows;
    // The buffer gets its full size before Record() is taken, because a later resize could move
    // it. The zero fill covers the record fields not set below.
    c.bytes.assign(kLSCConfigureHeaderBytes + 4 * points * 2, 0);
    auto* r = c.Record();
    // Columns are grid nodes, so there is one cell fewer: 17 columns of cell 64 give 2 * 64 * 16 =
    // 2048.
    r->width = static_cast<uint16_t>(2 * cell * (columns - 1));
    r->height = static_cast<uint16_t>(2 * cell * (rows - 1));
    for (size_t k = 0; k < kLSCChannelCount; k++) {
        auto& d = r->channels[k];
        d.cellWidth = d.cellHeight = cell;
        // Channels follow each other without gaps: a 17 x 13 grid has 221 points and offsets 0,
        // 221, 442 and 663. The last offset, 3 * points, must fit 16 bits.
        d.dataOffset = static_cast<uint16_t>(k * points);
        d.rowPitch = static_cast<uint16_t>(2 * columns);
        d.gridWidth = columns;
        d.gridHeight = rows;
        uint16_t top = 0;
        for (size_t row = 0; row < rows; row++)
            for (size_t col = 0; col < columns; col++) {
                const uint16_t g = gain(k, row, col);
                std::memcpy(c.bytes.data() + kLSCConfigureHeaderBytes +
                                2 * (d.dataOffset + row * columns + col),
                            &g, 2);
                top = g > top ? g : top;
            }
        d.maxGain = top;
    }
    return c;
}

inline Calibration RadialCalibration(uint16_t columns = 17, uint16_t rows = 13,
                                     uint16_t cell = 64) {
    return MakeCalibration(columns, rows, cell, [&](size_t k, size_t row, size_t col) {
        // dx and dy run from -1 to 1 across the grid, which needs at least two columns and two
        // rows. At a corner the squares add to 2, so channel 0 gets 8192 * 2 = 16384 and channel 3
        // gets 8192 * 2.75 = 22528.
        const double dx = (col - (columns - 1) / 2.0) / ((columns - 1) / 2.0);
        const double dy = (row - (rows - 1) / 2.0) / ((rows - 1) / 2.0);
        return static_cast<uint16_t>(8192 * (1 + (1 + k / 4.0) * 0.5 * (dx * dx + dy * dy)));
    });
}

}  // namespace shading_testing
