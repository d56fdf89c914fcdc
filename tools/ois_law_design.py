#!/usr/bin/env python3
"""Designs the gains of the stabiliser's controller table and writes
camera/lens/laws/data/ois_controller_table.cpp; prints each design's margins.

The plant assumed for each row is the lens on its suspension along one axis: a first resonant mode
(f1, Q1) with unit gain at DC and, where the row has one, a second mode (f2, Q2) with a tenth of
that gain, each held by a zero-order hold over T = 1 ms, read with up to one tick of delay. For an
actuator with an inner position loop the plant is the closed inner loop, one mode at the frequency
and Q the row's adaptation gives it. The controller is the table's structure: integral action on
the error and state feedback on a modal observer, output coefficients G = 1, H = 0 and unit output
scale. Gains are placed poles (Ackermann's formula on the integrator-augmented modal model):
  state feedback: a pair at fb with damping 0.7, a real pole at a multiple of fb, and the second
  mode kept at its own frequency and damping (or 0.1);
  observer: a pair at 2 or 3 fb with damping 0.7, and the second mode where it is.
fb (20 to 40 Hz), the real pole and the observer's speed are chosen from a small grid for the
fastest step with one tick of delay that stays stable without it (margins are taken at the first
crossings, the loop's bandwidth); for row 0, whose integral gain is given (Ki =
-226.9321), the real pole is moved until the placement gives that gain.
Run: tools/ois_law_design.py [--write]
"""
import cmath
import math
import sys

T = 0.001
SECOND_MODE_GAIN = 0.1
MODE1_GAIN = 1.0  # position units per drive unit at rest


def f32(x):
    import struct
    return struct.unpack("f", struct.pack("f", x))[0]


def modal(f, q, c):
    """The table's modal form of one mode (its Algorithm for Ao, Bo, Co with G = 1, H = 0, s = 1)."""
    zeta = 0.5 / q
    w = 2 * math.pi * f
    s1 = math.sqrt(1 - zeta * zeta)
    s2 = math.sqrt((1 + zeta) * (1 - zeta))
    eps = math.exp(zeta * (w * -T))
    sig1 = math.sin(T * w * s1)
    sig2 = math.sin(T * w * s2)
    kap = math.cos(T * w * s2)
    P = eps * (zeta * sig2 + s2 * kap)
    Cd = P / s2
    Cn = eps * (s2 * kap - zeta * sig2) / s2
    g = eps * sig1 / (w * s1)
    W = w * sig2 * eps / s2
    D = (Cd + Cn) * 0.5
    I = math.sqrt(Cd * Cn + g * W - D * D)
    cw = c * w * w
    g0 = (P - s2) * (-cw) / (w * w) / s2
    g1 = cw * sig2 * eps / (w * s2)
    G, H = 1.0, 0.0
    Kq = (G * I - H * (Cd - D)) / g
    Iq = -(H * I + G * (Cd - D)) / g
    Gd = G * Kq - H * Iq
    Ao = [[D, I], [-I, D]]
    Bo = [(g0 * Kq - g1 * H) / Gd, (g1 * G - g0 * Iq) / Gd]
    Co = [G, H]
    return Ao, Bo, Co


def matmul(A, B):
    return [[sum(A[i][k] * B[k][j] for k in range(len(B))) for j in range(len(B[0]))]
            for i in range(len(A))]


def inverse(M):
    n = len(M)
    A = [list(M[i]) + [1.0 if i == j else 0.0 for j in range(n)] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(A[r][c]))
        A[c], A[p] = A[p], A[c]
        piv = A[c][c]
        A[c] = [v / piv for v in A[c]]
        for r in range(n):
            if r != c:
                f = A[r][c]
                A[r] = [A[r][j] - f * A[c][j] for j in range(2 * n)]
    return [row[n:] for row in A]


def char_poly_of(A, poles):
    n = len(A)
    R = [[complex(1 if i == j else 0) for j in range(n)] for i in range(n)]
    for p in poles:
        R = matmul(R, [[A[i][j] - (p if i == j else 0) for j in range(n)] for i in range(n)])
    return [[v.real for v in row] for row in R]


def discrete(f, zeta):
    w = 2 * math.pi * f
    s = complex(-zeta * w, w * math.sqrt(max(1 - zeta * zeta, 0)))
    return [cmath.exp(s * T), cmath.exp(s.conjugate() * T)]


def acker(A, B, poles):
    n = len(A)
    cols = [B]
    for _ in range(n - 1):
        cols.append([sum(A[i][k] * cols[-1][k] for k in range(n)) for i in range(n)])
    Ctrb = [[cols[j][i] for j in range(n)] for i in range(n)]
    last = inverse(Ctrb)[n - 1]
    phi = char_poly_of(A, poles)
    return [sum(last[k] * phi[k][j] for k in range(n)) for j in range(n)]


def plant_model(f1, q1, f2, q2):
    modes = [(f1, q1, MODE1_GAIN)] + ([(f2, q2, SECOND_MODE_GAIN)] if f2 > 0 else [])
    n = 2 * len(modes)
    Ao = [[0.0] * n for _ in range(n)]
    Bo = [0.0] * n
    Co = [0.0] * n
    for i, (f, q, c) in enumerate(modes):
        a, b, co = modal(f, q, c)
        for r in range(2):
            for k in range(2):
                Ao[2 * i + r][2 * i + k] = a[r][k]
            Bo[2 * i + r] = b[r]
            Co[2 * i + r] = co[r]
    return Ao, Bo, Co


def design(f1, q1, f2, q2, fb, mult=1.5, obs=2.0, zeta2=None):
    """Gains for closed-loop poles: a pair at fb (damping 0.7), a real pole at mult fb and the
    second mode at its own frequency with damping zeta2 (its own by default); observer poles: a
    pair at obs fb (damping 0.7) and the second mode at its own frequency and damping."""
    Ao, Bo, Co = plant_model(f1, q1, f2, q2)
    n = len(Ao)
    Aa = [[1.0] + [-T * c for c in Co]] + [[0.0] + row for row in Ao]
    Ba = [0.0] + Bo
    poles = discrete(fb, 0.7) + [cmath.exp(-2 * math.pi * mult * fb * T)]
    if f2 > 0:
        poles += discrete(f2, zeta2 if zeta2 else 0.5 / q2)
    K = acker(Aa, Ba, poles)
    At = [[Ao[j][i] for j in range(n)] for i in range(n)]
    opoles = discrete(obs * fb, 0.7) + (discrete(f2, 0.5 / q2) if f2 > 0 else [])
    L = acker(At, Co, opoles)
    return K[0], K[1:], L


def controller(Ki, K, L, f1, q1, f2, q2, notch):
    """The full state-space controller of the table's structure, inputs (r, y)."""
    Ao, Bo, Co = plant_model(f1, q1, f2, q2)
    n = len(Ao)
    J = n + 1
    tot = J + (2 if notch else 0)
    A = [[0.0] * tot for _ in range(tot)]
    B = [[0.0, 0.0] for _ in range(tot)]
    C = [0.0] * tot
    A[0][0] = 1
    B[0] = [T, -T]
    g = [Ki] + K
    for i in range(n):
        B[i + 1][1] = L[i]
    for j in range(J):
        C[j] = -g[j]
        if notch:
            A[J][j] = -g[j]
    for j in range(n):
        A[j + 1][0] = -Ki * Bo[j]
        for k in range(n):
            A[j + 1][k + 1] = Ao[j][k] - L[j] * Co[k] - Bo[j] * K[k]
    if notch:
        fc, bw, depth = notch
        t = math.tan(2 * math.pi * bw * T * 0.5)
        h = (1 - t) / (1 + t)
        l = -(1 + h) * math.cos(2 * math.pi * fc * T)
        beta = depth * 0.5
        m = 1 - beta + beta * h
        b2 = beta + (1 - beta) * h
        A[J][J] = -l
        A[J][J + 1] = -h
        A[J + 1][J] = 1
        for j in range(J):
            C[j] = m * A[J][j]
        C[J] = l * (1 - m)
        C[J + 1] = b2 - m * h
    return A, B, C


def solve(M, b):
    Mi = inverse(M)
    return [sum(Mi[i][k] * b[k] for k in range(len(b))) for i in range(len(b))]


def response(A, B, C, z, inp):
    n = len(A)
    M = [[(z if i == j else 0) - A[i][j] for j in range(n)] for i in range(n)]
    x = solve(M, [complex(B[i][inp]) for i in range(n)])
    return sum(C[i] * x[i] for i in range(n))


def plant_response(f1, q1, f2, q2, z):
    total = 0
    for f, q, c in [(f1, q1, MODE1_GAIN)] + ([(f2, q2, SECOND_MODE_GAIN)] if f2 > 0 else []):
        zeta = 0.5 / q
        w = 2 * math.pi * f
        s = math.sqrt(1 - zeta * zeta)
        e = math.exp(-zeta * w * T)
        ph = w * s * T
        a11 = e * (math.cos(ph) + zeta / s * math.sin(ph))
        a12 = e * math.sin(ph) / (w * s)
        a21 = -w * e * math.sin(ph) / s
        a22 = e * (math.cos(ph) - zeta / s * math.sin(ph))
        b1, b2 = (1 - a11) * c, -a21 * c
        det = (z - a11) * (z - a22) - a12 * a21
        total += ((z - a22) * b1 + a12 * b2) / det
    return total


def margins(ctrl, plant, delay):
    A, B, C = ctrl
    gm, pm, prev = float("inf"), float("inf"), None
    f = 0.5
    while f < 499:
        z = cmath.exp(1j * 2 * math.pi * f * T)
        L = -response(A, B, C, z, 1) * plant_response(*plant, z) * z ** (-delay)
        if prev is not None:
            # The first crossings, at the loop's bandwidth; a high-Q mode above it crosses again.
            if pm == float("inf") and (abs(prev) - 1) * (abs(L) - 1) <= 0:
                deg = math.degrees(cmath.phase(L))
                pm = 180 + deg if deg <= 0 else deg - 180
            if gm == float("inf") and prev.imag * L.imag <= 0 and L.real < 0:
                gm = -20 * math.log10(abs(L))
        prev = L
        f *= 1.005
    return gm, pm


# Module types: (row, name, f1, Q1, f2, Q2, notch, limits) for the X axis; Y is the next row.
ROWS = [
    (0, "TVX_VELMORA_ALPS_C4", 75, 6, 209.921, 25, None, (70, 80, 4, 9, 193.1, 226.7, 17.5, 32.5)),
    (2, "TVX_VELMORA_MTM_C4", 70, 5, 250, 20, (280, 150, 0.9), (64, 76, 3, 8, 225, 275, 14, 28)),
    (10, "TVX_TARSINI_MTM_C4p2", 90, 8, 0, 0, None, (84, 96, 5, 11, 0, 0, 0, 0)),
    (14, "TVX_QUELLOA_ALPS_C3", 80, 6, 220, 25, (260, 150, 0.9), (74, 86, 4, 9, 200, 240, 17.5, 32.5)),
    (18, "TVX_QUELLOA_MTM_C4p2", 72, 5, 240, 20, (280, 150, 0.9), (66, 78, 3, 8, 215, 265, 14, 28)),
    (20, "TVX_TARSINI_ALPS_C3p1", 78, 7, 200, 30, (240, 150, 0.9), (72, 84, 5, 10, 180, 220, 20, 40)),
]
INNER_LOOP_ROWS = [
    (22, "TVX_BORVISK_MTM_C5p1_XY_INNERLOOP", 68.765472, 1.0, (60, 75, -1, 4, 0, 0, 0, 0)),
    (23, "TVX_QUELLOA_MTM_C4p1_XY_INNERLOOP", 72.0, 1.0, (62, 80, -1, 4, 0, 0, 0, 0)),
]
# Rows 24 to 27: three bands over the measured f0; the inner loop's frequency is the row's
# quadratic of it, Q 1.
# What a row's case in the table says of its design.
NOTES = {
    10: ("SYNTHETIC: a module whose chip has no position loop of its own, the firmware closing it:\n"
         "one mode at 90 Hz, Q 8, unit gain (the wide module of board 172, its calibration scaled to\n"
         "lens micrometres). Placed at 40 Hz with the real pole at 60 Hz and the observer at 80 Hz;\n"
         "3.5 dB and 49 deg of margin, 46 deg with a tick of delay; a step settles (1 %) in 30 ticks,\n"
         "57 with the delay; at 2 Hz the loop leaves 0.117 of a motion."),
}
NOTES[11] = NOTES[10]
BANDED_ROWS = [
    (24, "TVX_LISSAR_C4_XY_INNERLOOP", False),
    (25, "TVX_MIRRATH_C4_XY_INNERLOOP", False),
    (26, "TVX_LISSAR_C3p1_XY_INNERLOOP", True),
    (27, "TVX_MIRRATH_C3p1_XY_INNERLOOP", True),
]
BAND_LIMITS = [(55, 65), (65, 75), (75, 90)]


def il_frequency(f0):
    return 5.3331 + 0.8087 * f0 + 0.0031 * f0 * f0


def fb_for_ki(f1, q1, f2, q2, ki):
    lo, hi = 5.0, 80.0
    for _ in range(60):
        mid = (lo + hi) / 2
        k = design(f1, q1, f2, q2, mid)[0]
        if -k < -ki:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


FB = 30.0
REPORT = []


def band(f1, q1, f2, q2, limits, notch, ki=None):
    """The placement, from a small grid, that settles a step fastest with one tick of delay while
    staying stable without it; with ki given, the real pole is moved to give that integral gain."""
    best = None
    for fb in (20.0, 25.0, 30.0, 40.0) if ki is None else (40.0, 50.0, 60.0):
        for obs in (1.5, 2.0, 3.0):
            for zeta2 in (None, 0.1, 0.2):
                mults = [1.0, 1.5] if ki is None else [mult_for_ki(f1, q1, f2, q2, fb, obs, zeta2, ki)]
                for mult in mults:
                    if mult is None:
                        continue
                    Ki, K, L = design(f1, q1, f2, q2, fb, mult, obs, zeta2)
                    ctrl = controller(Ki, K, L, f1, q1, f2, q2, notch)
                    s0 = simulate(ctrl, (f1, q1, f2, q2), 0)
                    s1 = simulate(ctrl, (f1, q1, f2, q2), 1)
                    if s0[0] < 0 or s1[0] < 0:
                        continue
                    if best is None or s1[0] < best["settle"][1]:
                        best = {"Ki": Ki, "K": K, "L": L, "obs": (f1, f2, q1, q2),
                                "limits": limits, "fb": fb, "mult": mult, "observer": obs,
                                "zeta2": zeta2, "settle": (s0[0], s1[0]),
                                "margins": [margins(ctrl, (f1, q1, f2, q2), d) for d in (0, 1)]}
    if best is None:
        raise SystemExit("no stable placement for %s" % ((f1, q1, f2, q2),))
    return best


def mult_for_ki(f1, q1, f2, q2, fb, obs, zeta2, ki):
    lo, hi = 0.2, 20.0
    if not (design(f1, q1, f2, q2, fb, lo, obs, zeta2)[0] > ki > design(f1, q1, f2, q2, fb, hi, obs, zeta2)[0]):
        return None
    for _ in range(60):
        mid = (lo + hi) / 2
        if design(f1, q1, f2, q2, fb, mid, obs, zeta2)[0] > ki:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def rows():
    table = {}
    for row, name, f1, q1, f2, q2, notch, limits in ROWS:
        b = band(f1, q1, f2, q2, limits, notch, -226.9321 if row == 0 else None)
        for axis, r in (("X", row), ("Y", row + 1)):
            table[r] = {"name": "%s_%s" % (name, axis), "bands": [b], "notch": notch,
                        "kind": "plain"}
    for row, name, f1, q1, limits in INNER_LOOP_ROWS:
        b = band(f1, q1, 0, 0, limits, None)
        table[row] = {"name": name, "bands": [b], "notch": None, "kind": "inner"}
    for row, name, lead2 in BANDED_ROWS:
        bands = []
        for lo, hi in BAND_LIMITS:
            f = il_frequency((lo + hi) / 2)
            bands.append(band(f, 1.0, 0, 0, (lo, hi, 0.3, 4, 0, 0, 0, 0), None))
        table[row] = {"name": name, "bands": bands, "notch": None, "kind": "banded",
                      "lead2": lead2}
    return table


def fmt(v):
    if v == 0:
        return "0"
    text = "%.9g" % f32(v)
    return text + ("f" if any(c in text for c in ".e") else ".0f")


def emit(table, out):
    w = out.write
    w("// The stabiliser's controller table: one row per module type and axis. The values the\n")
    w("// module makers fixed are kept; every gain is designed by tools/ois_law_design.py, which\n")
    w("// states the plant and the pole placement and prints the margins. Designed data: regenerate\n")
    w("// with the tool rather than editing.\n")
    w('#include <array>\n#include <initializer_list>\n#include <utility>\n\n')
    w('#include "camera/lens/laws/COisControllerLoad.h"\n\nnamespace {\n\n')
    w("constexpr sOisLinearPair kUnitPairs[kPairCount] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 0}};\n\n")
    w("constexpr sInnerLoopParams InnerLoop(float gain) {\n    sInnerLoopParams p{};\n    p.enable = 1;\n"
      "    p.gain = gain;\n    p.coefficient = -0.5095f;\n    for (auto& notch : p.notch)\n"
      "        notch.coefficient[0] = 1.0f;\n    return p;\n}\n\n")
    w("// A module without an inner loop: resonance, quality and plant quality adapted as measured.\n"
      "constexpr void Plain(sOisControllerRow& r, bool notch, sTorvexNotchModalParams n) {\n"
      "    r.modes = {static_cast<uint8_t>(notch), 1, 1, 0, 0, 1, 0, 0};\n    r.notch = n;\n}\n\n")
    w("// An actuator with an inner loop, one band: the resonance scaled from the measured one.\n"
      "constexpr void InnerLoopSingleBand(sOisControllerRow& r) {\n"
      "    r.modes = {0, 2, 0, 0, 0, 0, 0, 0};\n    r.pairs[kPairResonance] = {0, 1.05f};\n"
      "    r.innerLoop = InnerLoop(3.77f);\n}\n\n")
    w("// An actuator with an inner loop over three bands, with the disturbance observer and the\n"
      "// feed-forward; the second antidamping lead only where the row has it.\n"
      "constexpr void InnerLoopBanded(sOisControllerRow& r, bool lead2) {\n"
      "    const uint8_t second = lead2 ? 1 : 0;\n"
      "    r.modes = {0, 1, 0, 0, 0, 0, 2, 2};\n"
      "    r.innerLoopFrequency[0] = 5.3331f;\n    r.innerLoopFrequency[1] = 0.8087f;\n"
      "    r.innerLoopFrequency[2] = 0.0031f;\n    r.innerLoopQuality[0] = 1;\n"
      "    r.innerLoop = InnerLoop(3.77f);\n"
      "    r.dob = {1, 1.0f, 35, 1, 1, 1, second};\n"
      "    r.ffw.enable = r.ffw.rateLimiter = r.ffw.lead1 = r.ffw.inverseLead = 1;\n"
      "    r.ffw.temperatureModel = 1;\n    r.ffw.lead2 = second;\n"
      "    r.ffw.gain = 1.0f;\n    r.ffw.rateLimit = 40;\n    r.ffw.delay = 1;\n"
      "    r.ffw.preANum[0] = r.ffw.preADen[0] = 1;\n    r.ffw.preBNum[0] = r.ffw.preBDen[0] = 1;\n"
      "    r.ffw.tm.T0 = 30;\n    r.ffw.tm.hysteresis = 2;\n}\n\n")
    w("constexpr sOisControllerRow Row(const char* name, std::initializer_list<sOisControllerBand> bands) {\n"
      "    sOisControllerRow r{};\n    r.name = name;\n    uint32_t i = 0;\n    for (const auto& b : bands)\n"
      "        r.bands[i++] = b;\n    r.bandCount = i;\n    for (int k = 0; k < kPairCount; k++)\n"
      "        r.pairs[k] = kUnitPairs[k];\n    return r;\n}\n\n")

    def bandtext(b):
        K = list(b["K"]) + [0] * (4 - len(b["K"]))
        L = list(b["L"]) + [0] * (4 - len(b["L"]))
        second = SECOND_MODE_GAIN if b["obs"][1] > 0 else 0
        g = "{%s, {%s}, {%s}, {1.0f, %s}, {1.0f, %s}, 1.0f, 0, %s, 0}" % (
            fmt(b["Ki"]), ", ".join(fmt(v) for v in K), ", ".join(fmt(v) for v in L),
            fmt(second), "1.0f" if second else "0", "1.0f" if second else "0")
        o = "{%s}" % ", ".join(fmt(v) for v in b["obs"])
        lim = "{%s}" % ", ".join(fmt(v) for v in b["limits"])
        return "{%s, %s, %s}" % (g, o, lim)

    w("// Margins (gain dB, phase deg) with no delay and one tick of it, at the design plant:\n")
    for r in sorted(table):
        for i, b in enumerate(table[r]["bands"]):
            (g0, p0), (g1, p1) = b["margins"]
            w("//   row %2d band %d (fb %.0f Hz, real pole x%.2f, observer x%.0f): %.1f dB %.0f deg;"
              " %.1f dB %.0f deg\n" % (r, i, b["fb"], b["mult"], b["observer"], g0, p0, g1, p1))
    # A module type's X and Y rows, and the inner-loop rows of one plant, share their bands.
    bands = {}
    for r in sorted(table):
        for b in table[r]["bands"]:
            bands.setdefault(bandtext(b), "kBand%d" % len(bands))
    w("\n")
    for text, name in bands.items():
        w("constexpr sOisControllerBand %s = %s;\n" % (name, text))
    w("\nconstexpr sOisControllerRow RowAt(int index) {\n    switch (index) {\n")
    for r in sorted(table):
        t = table[r]
        if r in NOTES:
            for line in NOTES[r].split("\n"):
                w("        // %s\n" % line)
        w("        case %d: {\n" % r)
        w("            sOisControllerRow r = Row(\"%s\", {%s});\n"
          % (t["name"], ", ".join(bands[bandtext(b)] for b in t["bands"])))
        if t["kind"] == "plain":
            n = t["notch"]
            w("            Plain(r, %s, {%s});\n" % ("true" if n else "false",
                                                    ", ".join(fmt(v) for v in (n or (230, 150, 0.7)))))
        elif t["kind"] == "inner":
            w("            InnerLoopSingleBand(r);\n")
        else:
            w("            InnerLoopBanded(r, %s);\n" % ("true" if t["lead2"] else "false"))
        w("            return r;\n        }\n")
    w("        default: return {};\n    }\n}\n\n")
    w("template <size_t... I>\nconstexpr auto Table(std::index_sequence<I...>) {\n"
      "    return std::array<sOisControllerRow, sizeof...(I)>{RowAt(I)...};\n}\n\n")
    w("constexpr auto kRows = Table(std::make_index_sequence<kOisControllerRows>());\n\n")
    w("}  // namespace\n\n")
    w("const sOisControllerRow kOisControllerTable[kOisControllerRows] = {\n")
    for i in range(28):
        w("    kRows[%d],\n" % i)
    w("};\n")


def main():
    table = rows()
    for r in sorted(table):
        for i, b in enumerate(table[r]["bands"]):
            (g0, p0), (g1, p1) = b["margins"]
            print("row %2d %-36s band %d fb %4.1f x%.2f obs %.0f: Ki %9.3f settles (1 %%) in %d / %d ticks;"
                  " margins %5.1f dB %5.1f deg | delay 1: %5.1f dB %5.1f deg"
                  % (r, table[r]["name"], i, b["fb"], b["mult"], b["observer"], b["Ki"],
                     b["settle"][0], b["settle"][1], g0, p0, g1, p1))
    if "--write" in sys.argv:
        with open("camera/lens/laws/data/ois_controller_table.cpp", "w") as out:
            emit(table, out)



def simulate(ctrl, plant, delay, ticks=3000, step=6400.0):
    """Step of the reference on the plant; returns (settle ticks within 1 %, peak error after)."""
    A, B, C = ctrl
    f1, q1, f2, q2 = plant
    modes = []
    for f, q, c in [(f1, q1, MODE1_GAIN)] + ([(f2, q2, SECOND_MODE_GAIN)] if f2 > 0 else []):
        zeta = 0.5 / q
        w = 2 * math.pi * f
        s = math.sqrt(1 - zeta * zeta)
        e = math.exp(-zeta * w * T)
        ph = w * s * T
        a11 = e * (math.cos(ph) + zeta / s * math.sin(ph))
        a12 = e * math.sin(ph) / (w * s)
        a21 = -w * e * math.sin(ph) / s
        a22 = e * (math.cos(ph) - zeta / s * math.sin(ph))
        modes.append([a11, a12, a21, a22, (1 - a11) * c, -a21 * c, 0.0, 0.0])
    x = [0.0] * len(A)
    pending = [0.0] * delay
    settle = -1
    for k in range(ticks):
        y = sum(m[6] for m in modes)
        if abs(y - step) > 0.01 * step:
            settle = -1
        elif settle < 0:
            settle = k
        u = sum(C[i] * x[i] for i in range(len(A)))
        x = [sum(A[i][j] * x[j] for j in range(len(A))) + B[i][0] * step + B[i][1] * y
             for i in range(len(A))]
        pending.append(u)
        applied = pending.pop(0)
        for m in modes:
            p, v = m[6], m[7]
            m[6] = m[0] * p + m[1] * v + m[4] * applied
            m[7] = m[2] * p + m[3] * v + m[5] * applied
        if abs(y) > 1e9:
            return -1, float("inf")
    return settle, abs(sum(m[6] for m in modes) - step)


if __name__ == "__main__":
    main()
