// The warper's job buffers: the radial correction table computed from the lens model, the
// two-pass split of a wide output, the valid output rectangle, and the job layouts.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/IspDrivers/Fennel/backend/CISPBESProcDrvFennel.h"
#include "kfx/core/log.h"
#include "kfx/memory/CMMU.h"
#include "platform/arithmetic.h"

namespace {

// The 256 table entries are packed two to a word and fill 128 words, so the strips or corners that
// follow start at word 5 + 128 = 133.
constexpr uint32_t kTableOffsetWords = 5;  // the table follows the head and the header
constexpr uint32_t kStripsOffsetWords = 133;

// Evaluates c[0] + c[1] x2 + ... + c[7] x2^7. The argument is the squared radius, so the lens
// curve holds even powers of the radius, up to the fourteenth.
double Polynomial(const double* c, double x2) {
    double sum = 0, power = 1;
    for (int n = 0; n < 8; n++) {
        sum += c[n] * power;
        power *= x2;
    }
    return sum;
}

// x / (1 + (base + G dyn) s / 100), with the radius x in millimetres.
double Model(const double* base, const double* dyn, double g, double s, double x) {
    // The polynomials give a percentage: with base[0] = 2, the other coefficients 0 and s = 1, a
    // radius of 1.02 becomes 1.0. A strength of 0 returns x unchanged.
    const double x2 = x * x;
    return x / (1 + (Polynomial(base, x2) + g * Polynomial(dyn, x2)) * s / 100);
}

// The strength is an argument here, while Forward takes it from the configuration, because
// GetGDCTable also needs the inverse at full strength whatever is configured.
double Inverse(const sGdcCfg& c, double x, double s) {
    return Model(c.baseInverseCoef, c.dynInverseCoef, c.dynamicFactor, s, x);
}
double Forward(const sGdcCfg& c, double x) {
    return Model(c.baseCoef, c.dynCoef, c.dynamicFactor, c.strength, x);
}

// Rounded halves away from zero, converted as the processor converts: saturating, NaN (a lens
// model without a pixel size) giving 0.
int32_t RoundAway(double v) {
    return platform::SaturateCast<int32_t>(std::round(v));
}

// Position of the highest set bit, counted from 1: 0 gives 0, 255 gives 8 and 256 gives 9. The
// result is the smallest n with v < 2^n, which the shift computations rely on.
uint32_t BitLength(uint64_t v) {
    uint32_t n = 0;
    for (; v; v >>= 1) {
        n++;
    }
    return n;
}

// The sensor-pixel geometry shared by the computations.
struct sSensorGeometry {
    // Members are initialised in declaration order, so p, wm and hm must stay declared ahead of cx
    // and cy, which are computed from them.
    double p;       // millimetres per pixel
    double wm, hm;  // last sensor pixel
    double cx, cy;  // optical centre, sensor pixels
    double x0, y0, cw, ch;

    // Binned sizes are scaled back to full sensor pixels: a sensorW of 2000 with a shift of 1
    // gives 4000, so wm is 3999 and the middle 1999.5. The optical centre offset is divided by p
    // and is therefore in millimetres.
    sSensorGeometry(const sGdcCfg& c, const sGdcMetaInfo& m)
        : p(c.pixSize_um * 0.001),
          wm(static_cast<double>((static_cast<uint32_t>(m.sensorW) << m.binShiftX) & 0xFFFF) - 1),
          hm(static_cast<double>((static_cast<uint32_t>(m.sensorH) << m.binShiftY) & 0xFFFF) - 1),
          cx(wm * 0.5 + c.oc_X / p),
          cy(hm * 0.5 + c.oc_Y / p),
          x0(static_cast<double>(m.cropX * (1 << m.binShiftX))),
          y0(static_cast<double>(m.cropY * (1 << m.binShiftY))),
          cw(static_cast<double>(m.cropW << m.binShiftX)),
          ch(static_cast<double>(m.cropH << m.binShiftY)) {}
};

// Takes words where CleanDCache takes bytes. The job writers call it after their last store, since
// a word written later would not be covered.
void Clean(const void* buffer, uint32_t words) {
    CMMU::CleanDCache(buffer, words * sizeof(uint32_t));
}

// The type takes the low 16 bits and the two counts a byte each: type 7 with 60 tiles across and
// 34 rows is 0x223C0007. The masks keep a large count from spilling into its neighbour.
uint32_t Head0(uint16_t type, uint32_t tilesAcross, uint32_t tileRows) {
    return type | (tilesAcross & 0xFF) << 16 | (tileRows & 0xFF) << 24;
}
uint32_t Head1(uint32_t perCell, uint32_t rowsPerCell, uint8_t column, uint8_t row) {
    return (perCell & 0xFF) | (rowsPerCell & 0xFF) << 8 | uint32_t{column} << 16 |
           uint32_t{row} << 24;
}
// Packs the first byte lowest whatever the host's byte order: 8, 8, 15, 12 becomes 0x0C0F0808.
uint32_t Bytes(const uint8_t* b) {
    return b[0] | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}
// The even entry goes in the low half. Each entry passes through uint16_t first, because sign
// extension of a negative one would overwrite the other half: -1 and 2 give 0x0002FFFF.
void CopyTable(uint32_t* out, const int16_t* table) {
    for (uint32_t i = 0; i < 256; i += 2) {
        out[i / 2] = static_cast<uint16_t>(table[i]) | uint32_t{static_cast<uint16_t>(table[i + 1])}
                                                           << 16;
    }
}
// A zero byte counts as unset and is filled in the caller's own header. Byte 2, the radius shift,
// gets no default because it depends on the table's sample spacing.
void HeaderDefaults(GDCHeader& h) {
    if (h.bytes[0] == 0)
        h.bytes[0] = 8;
    if (h.bytes[1] == 0)
        h.bytes[1] = 8;
    if (h.bytes[3] == 0)
        h.bytes[3] = 12;
}
// Truncates towards zero, unlike RoundAway. The step through int32_t is needed because converting
// a negative double straight to unsigned is undefined; -1.5 pixels in sixteenths is -24, stored as
// 0xFFFFFFE8.
uint32_t Word(double v) {
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

// The number of strips a warp job describes, or -1 for a geometry it cannot describe.
int StripCount(uint32_t strips, uint32_t height, uint32_t& rows, uint32_t& perStrip) {
    // Counts rows of 32-line tiles: 4 strips of 64 lines give 8 rows, 2 per strip and a result of
    // 4. No strips give 0, which is a valid empty job.
    rows = (strips * height) >> 5;
    perStrip = height >> 5;
    // Both counts go into 8-bit fields of the head words, hence the limit of 255. Refusing strips
    // under 32 lines also keeps the division below from dividing by zero.
    if (perStrip == 0 || perStrip > 255 || rows > 255) {
        return -1;
    }
    return rows < perStrip ? 0 : static_cast<int>(rows / perStrip);
}

}  // namespace

// Fills the table with the radial shift, in grid pixels, at 256 evenly spaced radii, and the
// header with the centre and the shifts that scale the table. It evaluates the inverse lens model
// at the samples, inverts that curve by interpolation and quantises the result. It also stores the
// centre in meta, which CalculateBesOutValidRect and GetM3GDCParamters read later.
void CISPBESProcDrvFennel::CalculateM3GDCParamters(const sGdcCfg* cfg, sGdcMetaInfo* meta,
                                                   GDCHeader* header, GDCTable* table) {
    const sGdcCfg& c = *cfg;
    sGdcMetaInfo& m = *meta;
    const sSensorGeometry s(c, m);
    const double gx = s.cw / m.gridW, gy = s.ch / m.gridH;  // sensor pixels per grid pixel
    const double centreX = (s.cx - s.x0) / gx, centreY = (s.cy - s.y0) / gy;
    m.centreX = static_cast<float>(centreX);
    m.centreY = static_cast<float>(centreY);
    // The centre is stored in sixteenths of a grid pixel: 959.5 becomes 15352.
    header->centreX = RoundAway(centreX * 16);
    header->centreY = RoundAway(centreY * 16);

    const double xs = m.inX, ys = m.inY;
    // The warper works in whole 32-pixel tiles, so the far corner is moved out to the end of the
    // last tile. For 3800 input and 1900 output pixels, 60 tiles cover 1920 and the edge lies 3840
    // past inX.
    const double xe = m.inX + std::ceil(m.outW / 32.0) * 32 * m.inW / m.outW;
    const double ye = m.inY + std::ceil(m.outH / 32.0) * 32 * m.inH / m.outH;
    const double corners[4][2] = {{xs, ys}, {xe, ys}, {xs, ye}, {xe, ye}};
    double rg = 0;
    for (const auto& k : corners) {
        rg = std::max(rg, std::trunc(std::hypot(k[0] - centreX, k[1] - centreY)));
    }
    // b1 is the number of bits the largest radius needs in sixteenths, which makes 256 steps reach
    // past that radius. A radius of 2202 is 35232 sixteenths, so b1 is 16, the step 16 and the
    // last sample lies at 4080.
    const uint32_t b1 = BitLength(static_cast<uint64_t>(rg * 16 + 0.5));
    // Sample i lies at i 2^(radius shift - 15) grid pixels; for grids of a radius below 128 the
    // step is a fraction of a pixel rather than zero, so the table still spans the grid.
    const double step = std::ldexp(1.0, static_cast<int>(b1) - 12);

    // rs becomes the largest distance from the optical centre, in sensor pixels, at which the lens
    // model is evaluated freely. It covers the sensor's corners and the corners of the tiled input
    // window.
    double rs = 0;
    const double sensorCorners[4][2] = {{0, 0}, {s.wm, 0}, {0, s.hm}, {s.wm, s.hm}};
    for (const auto& k : sensorCorners) {
        rs = std::max(rs, std::hypot(k[0] - s.cx, k[1] - s.cy));
    }
    for (const auto& k : corners) {
        // Clamping at 0 comes before the conversion, because a negative double has no defined
        // unsigned value. The conversion also drops the fraction.
        const double sx = static_cast<uint32_t>(std::max(0.0, k[0] * gx + s.x0));
        const double sy = static_cast<uint32_t>(std::max(0.0, k[1] * gy + s.y0));
        rs = std::max(rs, std::hypot(sx - s.cx, sy - s.cy));
    }

    double r[256], d[256];
    bool beyond = false;
    double delta = 0;
    for (uint32_t i = 0; i < 256; i++) {
        r[i] = i * step;
        const double rho = gx * r[i] * s.p;
        double corrected;
        // Past rs the polynomial is no longer followed. The first sample beyond still uses the
        // model and fixes delta, and later samples keep that offset, so the curve goes on with
        // slope 1 instead of growing with the high powers of the radius.
        if (rho <= rs * s.p) {
            corrected = Inverse(c, rho, c.strength);
        } else if (!beyond) {
            beyond = true;
            corrected = Inverse(c, rho, c.strength);
            delta = corrected - rho;
        } else {
            corrected = rho + delta;
        }
        d[i] = corrected / s.p / gx;
    }
    // Inverts the sampled curve: for each radius r[i] it finds the s whose corrected radius is
    // r[i], and keeps s - r[i]. With a step of 16, d[6] = 90 and d[7] = 105, radius 96 gives s =
    // 96 + 16 * 6 / 15 = 102.4 and a shift of 6.4.
    double shifted[256];
    double largest = 0;
    uint32_t j = 1;
    for (uint32_t i = 0; i < 256; i++) {
        // j is not reset between samples, because r rises with i. It starts at 1 so that j - 1
        // exists and stops at 255, so radii past the last corrected value extend the final
        // segment.
        while (j < 255 && d[j] < r[i]) {
            j++;
        }
        const double span = d[j] - d[j - 1];
        // A flat segment has no slope to divide by, so its lower end is taken.
        const double si =
            span != 0 ? r[j - 1] + (r[j] - r[j - 1]) * (r[i] - d[j - 1]) / span : r[j - 1];
        shifted[i] = si - r[i];
        largest = std::max(largest, std::fabs(shifted[i]));
    }
    // Picks the finest scale at which the largest shift still fits 16 signed bits. A largest shift
    // of 6.4 rounds up to 7, so b2 is 3, valueShift 16 and the factor 2^12, and the entry is
    // 26214.
    const uint32_t b2 = BitLength(static_cast<uint64_t>(std::ceil(largest)));
    const uint8_t valueShift = static_cast<uint8_t>(19 - b2);
    for (uint32_t i = 0; i < 256; i++) {
        table->entry[i] = static_cast<int16_t>(RoundAway(std::ldexp(shifted[i], valueShift - 4)));
    }
    header->bytes[0] = 8;
    header->bytes[1] = 8;
    header->bytes[2] = static_cast<uint8_t>(b1 + 3);
    header->bytes[3] = valueShift;
}

// Needs numPass and the input and output windows set beforehand. A pass count other than 1 or 2
// leaves the pass descriptions as they were.
void CISPBESProcDrvFennel::CalculateScalerInfo(sGdcMetaInfo* meta) {
    sGdcMetaInfo& m = *meta;
    if (m.numPass == 1) {
        m.pass[0] = {static_cast<float>(m.inX),
                     static_cast<float>(m.inY),
                     static_cast<float>(m.inW),
                     m.inH,
                     m.outW,
                     m.outH};
        return;
    }
    if (m.numPass != 2) {
        return;
    }
    // The right half is rounded up to a multiple of 4 and the left takes the rest: an output of
    // 3842 splits into 1918 and 1924.
    m.rightOutW = ((m.outW >> 1) + 3) & ~3u;
    m.leftOutW = m.outW - m.rightOutW;
    const double k = static_cast<double>(m.inW) / m.outW;
    const auto up32 = [](double v) { return static_cast<uint32_t>(std::ceil(v / 32)) * 32; };
    // The input overlap must feed 32 output columns at the scale k. It is rounded up to a multiple
    // of 32 and is at least 128: k = 2 needs 64 and gets 128.
    m.overlapInW = std::max(up32(std::ceil(32 * k)), 128u);
    m.overlapOutW = 32;
    m.rightInW = up32(std::ceil(k * m.rightOutW));
    m.leftInW = m.inW - m.rightInW;
    m.pass[0] = {static_cast<float>(m.inX),
                 static_cast<float>(m.inY),
                 static_cast<float>(32 * k + k * m.leftOutW),
                 m.inH,
                 m.leftOutW + 32,
                 m.outH};
    // This x counts from inX + inW - rightInW - overlapInW, not from the full input's origin.
    // Scaling 2000 to 1000 gives rightInW 1024, an origin of 848 and x = 24 + 64 = 88. That is
    // input column 936, or output column 468, 32 before the seam at 500.
    m.pass[1] = {static_cast<float>((m.rightInW - k * m.rightOutW) + (m.overlapInW - 32 * k)),
                 static_cast<float>(m.inY),
                 static_cast<float>(32 * k + k * m.rightOutW),
                 m.inH,
                 m.rightOutW + 32,
                 m.outH};
}

// Sends the middles of the grid's four edges, taken level with the optical centre, through the
// inverse model into output pixels, and derives margins from where they land. meta->centreX and
// centreY must already hold the values CalculateM3GDCParamters stores.
void CISPBESProcDrvFennel::CalculateBesOutValidRect(const sGdcCfg* cfg, sGdcMetaInfo* meta) {
    const sGdcCfg& c = *cfg;
    sGdcMetaInfo& m = *meta;
    const sSensorGeometry s(c, m);
    const double gx = s.cw / m.gridW, gy = s.ch / m.gridH;
    const double points[4][2] = {
        {m.centreX, 0}, {m.centreX, m.gridH - 1.0}, {0, m.centreY}, {m.gridW - 1.0, m.centreY}};
    double out[4][2];
    for (int n = 0; n < 4; n++) {
        const double dx = points[n][0] * gx + s.x0 - s.cx;
        const double dy = points[n][1] * gy + s.y0 - s.cy;
        const double rho = s.p * std::hypot(dx, dy);
        // The radial correction scales dx and dy alike. A point on the centre has no direction,
        // and the factor 1 avoids dividing 0 by 0.
        const double f = rho > 0 ? Inverse(c, rho, c.strength) / rho : 1;
        const double sx = s.cx + dx * f, sy = s.cy + dy * f;
        const double ox = ((sx - s.x0) / gx - m.inX) * m.outW / m.inW;
        const double oy = ((sy - s.y0) / gy - m.inY) * m.outH / m.inH;
        // An edge that lands outside the output is pulled to its border, so it adds no margin.
        out[n][0] = std::clamp(ox, 0.0, m.outW - 1.0);
        out[n][1] = std::clamp(oy, 0.0, m.outH - 1.0);
    }
    // Rounds to a whole pixel and then up to an even one, so 13 becomes 14.
    const auto even = [](double v) {
        const int32_t r = RoundAway(v);
        return r + (r & 1);
    };
    const int32_t t = even(out[0][1]), b = RoundAway(out[1][1]);
    const int32_t l = even(out[2][0]), rr = RoundAway(out[3][0]);
    const int32_t h = static_cast<int32_t>(m.outH), w = static_cast<int32_t>(m.outW);
    // The larger of the two opposite margins is used on both sides, which keeps the rectangle
    // centred. With h = 1080, t = 10 and b = 1065 there are 1056 valid lines and 14 below them, so
    // validY is 14 and validH 1052.
    m.validY = static_cast<uint32_t>(std::max(t, h - ((b - t + 1) & ~1) - t));
    m.validX = static_cast<uint32_t>(std::max(l, w - ((rr - l + 1) & ~1) - l));
    m.validW = m.outW - 2 * m.validX;
    m.validH = m.outH - 2 * m.validY;
}

// The order matters: the table step stores the centre the valid rectangle needs, numPass must be
// set before CalculateScalerInfo branches on it, and the second centre uses the rightInW and
// overlapInW found there.
void CISPBESProcDrvFennel::GetM3GDCParamters(const sGdcCfg* cfg, sGdcMetaInfo* meta,
                                             GDCHeader* header, GDCTable* table, uint32_t passes) {
    CalculateM3GDCParamters(cfg, meta, header, table);
    meta->numPass = passes;
    CalculateScalerInfo(meta);
    CalculateBesOutValidRect(cfg, meta);
    if (passes == 2) {
        // Moves the centre into the second pass's coordinates, whose origin CalculateScalerInfo
        // implies. With that origin at 848, a centre of 999.5 becomes 151.5, stored as 2424.
        header->centreX2 = RoundAway((meta->centreX - (static_cast<double>(meta->inW) + meta->inX -
                                                       meta->rightInW - meta->overlapInW)) *
                                     16);
        // The split is horizontal, so the vertical centre carries over. One table is computed, so
        // its shifts carry over too.
        header->centreY2 = header->centreY;
        std::memcpy(header->bytes2, header->bytes, 4);
    }
}

// Writes a type 7 job with the table and the four corners of one pass. On refusal it returns -1
// with *words at 0 and the buffer untouched.
int CISPBESProcDrvFennel::SetGDCCpuBuffer(GDCHeader* header, const GDCTable* table,
                                          const sGdcMetaInfo* meta, uint32_t* buffer, uint32_t size,
                                          uint32_t* words, eGdcPassId pass) {
    *words = 0;
    if (size < kHeaderJobWords * sizeof(uint32_t)) {
        KFX_ERROR_ALWAYS("SetGDCCpuBuffer: buffer of %u bytes too small", size);
        return -1;
    }
    HeaderDefaults(*header);
    // Starts zeroed, so a pass or pass count rejected below is logged and yields a job of zero
    // tiles with its corners at 0.
    sGdcPass p{};
    if (meta->numPass == 2) {
        if (pass <= kGdcPassSecond) {
            p = meta->pass[pass];
        } else {
            KFX_ERROR_ALWAYS("Invalid passId: %d", static_cast<int>(pass));
        }
    } else if (meta->numPass == 1) {
        // A single pass reads the window straight from meta, so it does not depend on
        // CalculateScalerInfo having filled pass[0].
        p = {static_cast<float>(meta->inX),
             static_cast<float>(meta->inY),
             static_cast<float>(meta->inW),
             meta->inH,
             meta->outW,
             meta->outH};
    } else {
        KFX_ERROR_ALWAYS("Invalid numPass: %d, not initialized", static_cast<int>(meta->numPass));
    }
    const uint32_t across = (p.outWidth + 31) / 32, down = (p.outHeight + 31) / 32;
    buffer[0] = Head0(7, across, down);
    buffer[1] = Head1(across, down, 0, 0);
    buffer[2] = static_cast<uint32_t>(header->centreX);
    buffer[3] = static_cast<uint32_t>(header->centreY);
    buffer[4] = Bytes(header->bytes);
    CopyTable(buffer + kTableOffsetWords, table->entry);
    const double x0 = p.x, y0 = p.y;
    // Extends the input to the end of the last tile, as the table's radius does: 1064 input pixels
    // for 532 output ones need 17 tiles, so x1 lies 1088 past x0. The test on outWidth guards the
    // division.
    const double x1 = p.outWidth ? p.width * across * 32.0 / p.outWidth + x0 : x0;
    const double y1 =
        p.outHeight ? static_cast<double>(p.height) * down * 32 / p.outHeight + y0 : y0;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    uint32_t* out = buffer + kStripsOffsetWords;
    // Three words per corner: x and y in sixteenths and a 0. WriteStrips stores the weight less 1
    // in that third place, so the 0 corresponds to a weight of 1.
    for (const auto& k : corners) {
        *out++ = Word(k[0] * 16);
        *out++ = Word(k[1] * 16);
        *out++ = 0;
    }
    *words = kHeaderJobWords;
    Clean(buffer, *words);
    return 0;
}

// Writes a type 6 job from a centre, radius shift and table supplied by the caller. Its corners
// take two words each, with no weight word, so the layout after the table differs from the type 7
// job.
int CISPBESProcDrvFennel::SetGDCM3Buffer(uint32_t* buffer, uint32_t size, uint32_t* words,
                                         int32_t centreX, int32_t centreY, uint8_t radiusShift,
                                         const int16_t* table, const sGdcRect& rect, uint32_t width,
                                         uint32_t height) {
    *words = 0;
    if (size < kTableJobWords * sizeof(uint32_t) || width == 0 || height == 0) {
        KFX_ERROR_ALWAYS("SetGDCM3Buffer: buffer of %u bytes or output %ux%u refused", size, width,
                         height);
        return -1;
    }
    const uint32_t across = (width + 31) / 32, down = (height + 31) / 32;
    buffer[0] = Head0(6, across, down);
    buffer[1] = Head1(across, down, 0, 0);
    buffer[2] = static_cast<uint32_t>(centreX);
    buffer[3] = static_cast<uint32_t>(centreY);
    // The value shift is fixed at 12. On the scale CalculateM3GDCParamters uses, that is 2^(12 -
    // 4) = 256 table units per pixel.
    const uint8_t bytes[4] = {8, 8, radiusShift, 12};
    buffer[4] = Bytes(bytes);
    CopyTable(buffer + kTableOffsetWords, table);
    const double x0 = rect.x, y0 = rect.y;
    const double x1 = static_cast<double>(rect.w) * across * 32 / width + x0;
    const double y1 = static_cast<double>(rect.h) * down * 32 / height + y0;
    const double corners[4][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}};
    uint32_t* out = buffer + kStripsOffsetWords;
    for (const auto& k : corners) {
        *out++ = Word(k[0] * 16);
        *out++ = Word(k[1] * 16);
    }
    *words = kTableJobWords;
    Clean(buffer, *words);
    return 0;
}

// Moves the first `nodes` mesh points in place along their radius, using the forward model at the
// configured strength. The centre must be in the same coordinates as the mesh.
void CISPBESProcDrvFennel::ApplyDistortionModel(const sGdcCfg* cfg, uint32_t nodes, double centreX,
                                                double centreY) {
    const double p = cfg->pixSize_um * 0.001;
    for (uint32_t n = 0; n < nodes; n++) {
        const double dx = m_meshX[n] - centreX, dy = m_meshY[n] - centreY;
        const double rho = p * std::hypot(dx, dy);
        const double f = rho > 0 ? Forward(*cfg, rho) / rho : 1;
        m_meshX[n] = static_cast<float>(centreX + dx * f);
        m_meshY[n] = static_cast<float>(centreY + dy * f);
    }
}

// Writes an x, y pair in sixteenths of a pixel for each node of a 32-pixel mesh. *count is the
// number of values, twice the number of nodes, and stays 0 on refusal.
int CISPBESProcDrvFennel::SetGDCMeshBuffer(int32_t* buffer, uint32_t size, uint32_t* count,
                                           const sGdcCfg* cfg, const sGdcRect& rect) {
    *count = 0;
    if (rect.w == 0 || rect.h == 0) {
        KFX_ERROR_ALWAYS("SetGDCMeshBuffer: empty rectangle");
        return -1;
    }
    // One node more than there are cells, so the mesh reaches the far edge: a width of 64 gives
    // nodes at 0, 32 and 64, and a width of 65 adds one at 96.
    const uint32_t nx = ((rect.w - 1) >> 5) + 2, ny = (rect.h - 1) / 32 + 2;
    // The product is formed in 64 bits so that a huge rectangle cannot wrap past the limit, which
    // is checked before the mesh arrays are written.
    const uint64_t nodes = uint64_t{nx} * ny;
    if (nodes > kMaxMeshNodes || size < nodes * 2 * sizeof(int32_t)) {
        KFX_ERROR_ALWAYS("SetGDCMeshBuffer: %ux%u nodes in %u bytes refused", nx, ny, size);
        return -1;
    }
    const double p = cfg->pixSize_um * 0.001;
    // The optical centre of the rectangle, placed where its nodes are.
    const double cx = rect.x + (rect.w - 1.0) * 0.5 + cfg->oc_X / p;
    const double cy = rect.y + (rect.h - 1.0) * 0.5 + cfg->oc_Y / p;
    for (uint32_t i = 0; i < ny; i++) {
        for (uint32_t j = 0; j < nx; j++) {
            m_meshX[i * nx + j] = static_cast<float>(rect.x + 32.0 * j);
            m_meshY[i * nx + j] = static_cast<float>(rect.y + 32.0 * i);
        }
    }
    ApplyDistortionModel(cfg, static_cast<uint32_t>(nodes), cx, cy);
    for (uint32_t n = 0; n < nodes; n++) {
        // Positions are relative to the rectangle's corner; an unmoved second node of a row gives
        // x = 32 * 16 = 512.
        buffer[2 * n] = RoundAway((m_meshX[n] - rect.x) * 16.0);
        buffer[2 * n + 1] = RoundAway((m_meshY[n] - rect.y) * 16.0);
    }
    *count = static_cast<uint32_t>(2 * nodes);
    CMMU::CleanDCache(buffer, *count * sizeof(int32_t));
    return 0;
}

// Writes the top edge of each strip and then the bottom of the last, six words an edge, and
// returns the end of what it wrote: 4 strips make 5 edges, or 30 words. `transforms` must hold
// nine floats, row by row, for each strip.
uint32_t* CISPBESProcDrvFennel::WriteStrips(uint32_t* out, const float* transforms, uint32_t strips,
                                            uint32_t stripHeight, uint32_t tilesAcross,
                                            uint32_t inW, uint32_t inH, uint32_t outW,
                                            uint32_t outH) {
    const uint32_t mode = m_warpWeightMode;
    uint32_t counter = 0;
    // Modes 1 and 2 step a counter through 0 to 3, once per call, so one job keeps a single value
    // for all its edges.
    if (mode == 1 || mode == 2) {
        counter = staticWarpTestCounter;
        staticWarpTestCounter = (staticWarpTestCounter + 1) & 3;
    }
    const float rw = outW ? static_cast<float>(inW) / static_cast<float>(outW) : 0.0f;
    const float rh = outH ? static_cast<float>(inH) / static_cast<float>(outH) : 0.0f;
    // Float spacing near 5 is wider than the gap in this constant, so the test amounts to a
    // reduction of at least 5 both ways. A zero output size gives a ratio of 0 and fails it.
    const bool strong = rw >= 4.999999925494195 && rh >= 4.999999925494195;
    const double xs[2] = {0, tilesAcross * 32.0};
    const auto edge = [&](const float* h, double y) {
        for (double x : xs) {
            const double px = h[0] * x + h[1] * y + h[2];
            const double py = h[3] * x + h[4] * y + h[5];
            double w = h[6] * x + h[7] * y + h[8];
            // Mode 1 replaces the weight by 1, 1.25, 1.5 or 1.75, and mode 2, for strong
            // reductions, by 0.2, 0.275, 0.35 or 0.425. The positions px and py are stored
            // undivided by the weight, and the weight less 1 in 16.16, so 1.25 is stored as 16384.
            if (mode == 1) {
                w = 1 + 0.25 * counter;
            } else if (mode == 2 && strong) {
                w = 0.2 + 0.3 * 0.25 * counter;
            }
            *out++ = Word(px * 16);
            *out++ = Word(py * 16);
            *out++ = Word((w - 1) * 65536);
        }
    };
    for (uint32_t k = 0; k < strips; k++) {
        edge(transforms + 9 * k, static_cast<double>(k) * stripHeight);
    }
    // The closing edge has no transform of its own and reuses the last strip's.
    if (strips > 0) {
        edge(transforms + 9 * (strips - 1), static_cast<double>(strips) * stripHeight);
    }
    return out;
}

int CISPBESProcDrvFennel::SetWarperM3DmaBuffer(const float* transforms, uint32_t strips,
                                               uint32_t stripHeight, uint32_t inW, uint32_t inH,
                                               uint32_t outW, uint32_t outH, uint8_t byte6,
                                               uint8_t byte7, uint16_t type, uint32_t* buffer,
                                               uint32_t size, uint32_t* words) {
    *words = 0;
    uint32_t rows, perStrip;
    const int m = StripCount(strips, stripHeight, rows, perStrip);
    // Two head words plus six for each of the m + 1 edges make 6m + 8, so 4 strips need 32 words.
    // Without strips only the head is written.
    const uint32_t needed = m > 0 ? 6 * m + 8 : 2;
    if (m < 0 || size < needed * sizeof(uint32_t)) {
        KFX_ERROR_ALWAYS("SetWarperM3DmaBuffer: %u strips of %u lines in %u bytes refused", strips,
                         stripHeight, size);
        return -1;
    }
    const uint32_t across = (outW + 31) / 32;
    buffer[0] = Head0(type, across, rows);
    buffer[1] = Head1(across, perStrip, byte6, byte7);
    uint32_t* end = WriteStrips(buffer + 2, transforms, static_cast<uint32_t>(m), stripHeight,
                                across, inW, inH, outW, outH);
    *words = static_cast<uint32_t>(end - buffer);
    Clean(buffer, *words);
    return 0;
}

// Combines the strips of SetWarperM3DmaBuffer with the header and table of SetGDCCpuBuffer, as a
// type 7 job. Defaults are filled into the caller's header once the size check has passed.
int CISPBESProcDrvFennel::SetWarperGDCM3DmaBuffer(const float* transforms, uint32_t strips,
                                                  uint32_t stripHeight, uint32_t inW, uint32_t inH,
                                                  uint32_t outW, uint32_t outH, uint32_t,
                                                  GDCHeader* header, const GDCTable* table,
                                                  uint32_t* buffer, uint32_t size,
                                                  uint32_t* words) {
    *words = 0;
    uint32_t rows, perStrip;
    const int m = StripCount(strips, stripHeight, rows, perStrip);
    // The strips start at word 133 and their closing edge adds 6, giving 6m + 139: 163 words for 4
    // strips.
    const uint32_t needed = m > 0 ? 6 * m + 139 : kStripsOffsetWords;
    if (m < 0 || size < needed * sizeof(uint32_t)) {
        KFX_ERROR_ALWAYS("SetWarperGDCM3DmaBuffer: %u strips of %u lines in %u bytes refused",
                         strips, stripHeight, size);
        return -1;
    }
    HeaderDefaults(*header);
    const uint32_t across = (outW + 31) / 32;
    buffer[0] = Head0(7, across, rows);
    buffer[1] = Head1(across, perStrip, 0, 0);
    buffer[2] = static_cast<uint32_t>(header->centreX);
    buffer[3] = static_cast<uint32_t>(header->centreY);
    buffer[4] = Bytes(header->bytes);
    CopyTable(buffer + kTableOffsetWords, table->entry);
    uint32_t* end = WriteStrips(buffer + kStripsOffsetWords, transforms, static_cast<uint32_t>(m),
                                stripHeight, across, inW, inH, outW, outH);
    *words = static_cast<uint32_t>(end - buffer);
    Clean(buffer, *words);
    return 0;
}

// Tabulates 256 radii and their corrected values, both in output pixels, measured from the optical
// centre. Unlike CalculateM3GDCParamters it keeps floats, does not invert the curve and leaves
// meta unchanged.
void CISPBESProcDrvFennel::GetGDCTable(const sGdcCfg* cfg, const sGdcMetaInfo* meta,
                                       float* corrected, float* radius) {
    const sGdcCfg& c = *cfg;
    const sGdcMetaInfo& m = *meta;
    const sSensorGeometry s(c, m);
    const double gx = s.cw / m.gridW, gy = s.ch / m.gridH;
    const double sx = static_cast<double>(m.outW) / m.inW, sy = static_cast<double>(m.outH) / m.inH;
    const double ocx = ((s.cx - s.x0) / gx - m.inX) * sx;
    const double ocy = ((s.cy - s.y0) / gy - m.inY) * sy;
    double r = std::hypot(static_cast<double>(m.outW >> 1), static_cast<double>(m.outH >> 1));
    const double sensorCorners[4][2] = {{0, 0}, {s.wm, 0}, {0, s.hm}, {s.wm, s.hm}};
    for (const auto& k : sensorCorners) {
        const double ox = ((k[0] - s.x0) / gx - m.inX) * sx;
        const double oy = ((k[1] - s.y0) / gy - m.inY) * sy;
        r = std::max(r, std::hypot(ox - ocx, oy - ocy));
    }
    // The step is a whole number of output pixels: a radius of 2203 gives 8.6, rounded up to 9,
    // and a last sample at 2295.
    const float step = std::ceil(static_cast<float>(r) / 256.0f);
    const double k = gx * (static_cast<double>(m.inW) / m.outW);
    bool beyond = false;
    double delta = 0;
    for (uint32_t i = 0; i < 256; i++) {
        const double x = static_cast<double>(step) * i;
        const double rho = k * x * s.p;
        double value;
        // Above 0.99 the inverse model takes the configured strength directly. Otherwise the
        // radius first goes through the forward model at that strength and then through the
        // inverse at 1.0.
        if (c.strength > 0.99f) {
            value = Inverse(c, rho, c.strength);
        } else {
            value = Inverse(c, static_cast<float>(Forward(c, rho)), 1.0);
        }
        // Past the farthest corner the first sample's offset is kept for the rest, the same
        // straight continuation as in CalculateM3GDCParamters.
        if (x > r) {
            if (!beyond) {
                beyond = true;
                delta = value - rho;
            } else {
                value = rho + delta;
            }
        }
        radius[i] = static_cast<float>(rho / s.p / k);
        corrected[i] = static_cast<float>(value / s.p / k);
    }
}

// Depends on the grid size alone: up to 2304 wide gives 0.75, a wider 3840x2160 has a ratio of
// 1.78 and gives 0.6, and 4000x3000 at 1.33 gives 0.5. A zero height skips the division and also
// gives 0.5.
void CISPBESProcDrvFennel::GetMaxGDCStrength(const sGdcCfg*, const sGdcMetaInfo* meta, float* out) {
    if (meta->gridW <= 2304) {
        *out = 0.75f;
    } else if (meta->gridH != 0 && static_cast<double>(meta->gridW) / meta->gridH > 1.65) {
        *out = 0.6f;
    } else {
        *out = 0.5f;
    }
}
