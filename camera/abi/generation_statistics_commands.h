#pragma once

// The host's commands to the front-end statistics of this generation's camera: the colour
// conversions, the focus filters, the tiles, the pixel output, the row and column sums and the
// metering windows. The host lays their fields out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/geometry.h"
#include "camera/abi/layout.h"

// CISP_CMD_TOVRA_CH_CSC_GAMMA_SET: the colour conversion's gamma curve.
inline constexpr size_t kCIspCscGammaEntries = 257;
struct [[gnu::packed]] sCIspCmdTovraChCscGammaSet {
    sCIspControllerCmdHdrCh hdr;
    uint16_t gamma[kCIspCscGammaEntries];
};
static_assert(sizeof(sCIspCmdTovraChCscGammaSet) == 526);
ASSERT_OFFSET(sCIspCmdTovraChCscGammaSet, gamma, 12);

// CISP_CMD_TOVRA_CH_CSC2_CONFIG_SET and _GET (which answers in place): the second colour
// conversion, its post-offsets, six further words, the pair word (low half first) and a flag.
struct [[gnu::packed]] sCIspCmdTovraChCsc2Config {
    sCIspControllerCmdHdrCh hdr;
    int16_t csc[9];
    uint16_t postOffsets[3];
    uint16_t extra[6];
    uint16_t pair[2];
    uint8_t flag;
    uint8_t reserved53;
};
static_assert(sizeof(sCIspCmdTovraChCsc2Config) == 54);
ASSERT_OFFSET(sCIspCmdTovraChCsc2Config, csc, 12);
ASSERT_OFFSET(sCIspCmdTovraChCsc2Config, postOffsets, 30);
ASSERT_OFFSET(sCIspCmdTovraChCsc2Config, flag, 52);

// CISP_CMD_TOVRA_CH_AFHORZFILT_ENABLE_SET: the four horizontal focus filters.
struct [[gnu::packed]] sCIspCmdTovraChAfHorzFiltEnable {
    sCIspControllerCmdHdrCh hdr;
    uint8_t enable[4];
};
static_assert(sizeof(sCIspCmdTovraChAfHorzFiltEnable) == 16);
ASSERT_OFFSET(sCIspCmdTovraChAfHorzFiltEnable, enable, 12);

// CISP_CMD_TOVRA_CH_AFHORZFILT_SUMMODE_SET: the sum mask and each filter's switch.
struct [[gnu::packed]] sCIspCmdTovraChAfHorzFiltSumMode {
    sCIspControllerCmdHdrCh hdr;
    uint16_t mask;
    uint8_t sum[4];
};
static_assert(sizeof(sCIspCmdTovraChAfHorzFiltSumMode) == 18);
ASSERT_OFFSET(sCIspCmdTovraChAfHorzFiltSumMode, sum, 14);

// CISP_CMD_TOVRA_CH_AFHORZFILT_THD_SET: the four filters' thresholds.
struct [[gnu::packed]] sCIspCmdTovraChAfHorzFiltThd {
    sCIspControllerCmdHdrCh hdr;
    uint16_t threshold[4];
};
static_assert(sizeof(sCIspCmdTovraChAfHorzFiltThd) == 20);
ASSERT_OFFSET(sCIspCmdTovraChAfHorzFiltThd, threshold, 12);

// CISP_CMD_TOVRA_CH_AFHORZFILT_COEFF_SET: four filters of four coefficients.
struct [[gnu::packed]] sCIspCmdTovraChAfHorzFiltCoeff {
    sCIspControllerCmdHdrCh hdr;
    int16_t coefficients[4][4];
};
static_assert(sizeof(sCIspCmdTovraChAfHorzFiltCoeff) == 44);
ASSERT_OFFSET(sCIspCmdTovraChAfHorzFiltCoeff, coefficients, 12);

// CISP_CMD_TOVRA_CH_AFFILTER_COEFF_SET and _GET: the 2-D focus filter of a colour space;
// `count` 16-bit coefficients follow the record.
struct [[gnu::packed]] sCIspCmdTovraChAfFilterCoeff {
    sCIspControllerCmdHdrCh hdr;
    uint32_t space;
    uint16_t count;
};
static_assert(sizeof(sCIspCmdTovraChAfFilterCoeff) == 18);
ASSERT_OFFSET(sCIspCmdTovraChAfFilterCoeff, space, 12);
ASSERT_OFFSET(sCIspCmdTovraChAfFilterCoeff, count, 16);

// CISP_CMD_TOVRA_CH_TILE_REGION_SET: the tile grid over a window in thousandths.
struct [[gnu::packed]] sCIspCmdTovraChTileRegion {
    sCIspControllerCmdHdrCh hdr;
    sCIspRectNormalized window;
    uint16_t columns;
    uint16_t rows;
};
static_assert(sizeof(sCIspCmdTovraChTileRegion) == 24);
ASSERT_OFFSET(sCIspCmdTovraChTileRegion, window, 12);
ASSERT_OFFSET(sCIspCmdTovraChTileRegion, columns, 20);
ASSERT_OFFSET(sCIspCmdTovraChTileRegion, rows, 22);

// CISP_CMD_TOVRA_CH_COLOR_HIST_CAPTURE: answers the colour histogram of the next frame.
inline constexpr size_t kCIspColorHistBytes = 16384;
struct [[gnu::packed]] sCIspCmdTovraChColorHistCapture {
    sCIspControllerCmdHdrCh hdr;
    uint8_t histogram[kCIspColorHistBytes];
};
static_assert(sizeof(sCIspCmdTovraChColorHistCapture) == 12 + kCIspColorHistBytes);
ASSERT_OFFSET(sCIspCmdTovraChColorHistCapture, histogram, 12);

// The picture a statistics pixel output gives, as the host sizes its buffers.
struct [[gnu::packed]] sCIspStatPixelOutputGeometry {
    uint32_t width;
    uint32_t height;
    uint16_t bytes;  // a pixel
    uint16_t reserved10;
    uint32_t pool;
    uint32_t alignment;
};
static_assert(sizeof(sCIspStatPixelOutputGeometry) == 20);
ASSERT_OFFSET(sCIspStatPixelOutputGeometry, bytes, 8);
ASSERT_OFFSET(sCIspStatPixelOutputGeometry, pool, 12);
ASSERT_OFFSET(sCIspStatPixelOutputGeometry, alignment, 16);

// CISP_CMD_TOVRA_CH_STATPIXELDMAOUTPUT_INFO_GET: a source's geometry.
struct [[gnu::packed]] sCIspCmdTovraChStatPixelOutputInfo {
    sCIspControllerCmdHdrCh hdr;
    uint32_t source;
    sCIspStatPixelOutputGeometry geometry;
};
static_assert(sizeof(sCIspCmdTovraChStatPixelOutputInfo) == 36);
ASSERT_OFFSET(sCIspCmdTovraChStatPixelOutputInfo, geometry, 16);

// CISP_CMD_TOVRA_CH_EDGE_MAP_CONFIGURE: two sources; the geometries of both go back.
struct [[gnu::packed]] sCIspCmdTovraChEdgeMapConfigure {
    sCIspControllerCmdHdrCh hdr;
    uint32_t first;
    uint32_t second;
    sCIspStatPixelOutputGeometry self;
    sCIspStatPixelOutputGeometry partner;
};
static_assert(sizeof(sCIspCmdTovraChEdgeMapConfigure) == 60);
ASSERT_OFFSET(sCIspCmdTovraChEdgeMapConfigure, second, 16);
ASSERT_OFFSET(sCIspCmdTovraChEdgeMapConfigure, self, 20);
ASSERT_OFFSET(sCIspCmdTovraChEdgeMapConfigure, partner, 40);

// CISP_CMD_TOVRA_CH_AE_WINDOW_PARAM_SET/GET and CISP_CMD_TOVRA_CH_AWB_WINDOW_PARAM_SET/GET: a
// metering window by index; the get's request stops after the index.
struct [[gnu::packed]] sCIspCmdTovraChWindowParam {
    sCIspControllerCmdHdrCh hdr;
    int32_t index;
    sCIspRectNormalized window;
};
static_assert(sizeof(sCIspCmdTovraChWindowParam) == 24);
ASSERT_OFFSET(sCIspCmdTovraChWindowParam, index, 12);
ASSERT_OFFSET(sCIspCmdTovraChWindowParam, window, 16);

// CISP_CMD_CH_RAW_BUFFER_COUNT_GET: the raw buffers of a stream and the raw picture.
struct [[gnu::packed]] sCIspCmdChRawBufferCountGet {
    sCIspControllerCmdHdrCh hdr;
    uint8_t count;
    uint8_t reserved13[3];
    uint32_t width;
    uint32_t height;
};
static_assert(sizeof(sCIspCmdChRawBufferCountGet) == 24);
ASSERT_OFFSET(sCIspCmdChRawBufferCountGet, width, 16);
ASSERT_OFFSET(sCIspCmdChRawBufferCountGet, height, 20);
