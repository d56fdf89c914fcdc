#!/usr/bin/env python3
"""Designs the fixed focus-position laws QH, QK and the two notch laws, writes their matrices to
camera/lens/laws/data/aps_designed_laws.cpp and prints each loop's stability margins.

The plant assumed is the focus actuator's resonance with unit gain at DC, x'' = -w^2 x - 2 z w x'
+ w^2 u, held by a zero-order hold over T = 1 ms, with up to one tick of delay between the position
read and the drive. Each law is the observer-based design of the MTM table (Q 0.9: the module
makers' LQ design with integral action, evaluated at the law's resonance frequency), followed on
the drive by notches of the suspension's higher modes, with the law's fixed feedthrough terms
made into difference terms so that they vanish at rest:
  QH:  70 Hz core, notch at 180 Hz (80 Hz wide); 0.0299683 (r - r[k-1]) reference feed-forward.
  QK:  70 Hz core; 0.936972 (r - r[k-1]) feed-forward and -0.190154 (m - m[k-1]) velocity damping.
  75 Hz notch 145 160: 75 Hz core, notches at 145 and 160 Hz (30 Hz wide).
  85 Hz notch 150 190: 85 Hz core, notches at 150 and 190 Hz (40 Hz wide); the init vector is the
  state at rest at unit position with unit drive.
Run: tools/lens_law_design.py [--write]
"""
import cmath
import math
import sys

T = 0.001

MTM = [  # f0, c1, c2, c3, c4, l1, l2
    (55, -3.95754, -0.00890035, -1.05755, 804.887, 0.0268886, -2.39619),
    (60, -3.13278, -0.00705587, -1.01811, 689.863, 0.0290136, -3.07013),
    (65, -2.4949, -0.0056552, -0.978585, 599.699, 0.0310659, -3.84449),
    (70, -1.99317, -0.00457193, -0.939018, 527.654, 0.0330426, -4.72162),
    (75, -1.59305, -0.0037211, -0.899454, 469.136, 0.0349414, -5.70313),
    (80, -1.27032, -0.00304403, -0.859932, 420.928, 0.0367602, -6.78987),
    (85, -1.00759, -0.00249917, -0.820493, 380.722, 0.0384973, -7.98205),
    (90, -0.792109, -0.00205645, -0.781174, 346.825, 0.0401515, -9.27925),
    (95, -0.614333, -0.00169375, -0.742014, 317.972, 0.0417218, -10.6805),
    (100, -0.467015, -0.00139447, -0.703046, 293.204, 0.0432076, -12.1843),
]


def resonance(f0, q):
    zeta = 0.5 / q
    w = 2 * math.pi * f0
    s = math.sqrt(1 - zeta * zeta)
    phi = w * T * s
    e = math.exp(-w * T * zeta)
    a11 = e * (math.cos(phi) + zeta / s * math.sin(phi))
    a12 = e * math.sin(phi) / (w * s)
    a21 = -w * e * math.sin(phi) / s
    a22 = e * (math.cos(phi) - zeta / s * math.sin(phi))
    return a11, a12, a21, a22, 1 - a11, -a21


def core(f0):
    """The observer law of the MTM table at f0: states (position, velocity, last drive, error
    integral), inputs (r, m)."""
    a11, a12, a21, a22, b1, b2 = resonance(f0, 0.9)
    k = max(i for i in range(len(MTM) - 1) if MTM[i][0] <= f0)
    lo, hi = MTM[k], MTM[k + 1]
    w = (f0 - lo[0]) / (hi[0] - lo[0])
    c1, c2, c3, c4, l1, l2 = [lo[j] + w * (hi[j] - lo[j]) for j in range(1, 7)]
    A = [[a11 - l1, a12, b1, 0], [a21 - l2, a22, b2, 0], [c1, c2, c3, c4], [0, 0, 0, 1]]
    B = [[0, l1], [0, l2], [0, 0], [T, -T]]
    C = [c1, c2, c3, c4]
    D = [0, 0]
    return A, B, C, D


def notch(fc, width):
    """Full-depth notch as a SISO system in transposed direct form II."""
    t = math.tan(math.pi * width * T)
    h = (1 - t) / (1 + t)
    l = -(1 + h) * math.cos(2 * math.pi * fc * T)
    beta = 0.5
    b0, b1, b2 = 1 - beta + beta * h, l, beta + (1 - beta) * h
    a1, a2 = l, h
    A = [[-a1, 1], [-a2, 0]]
    B = [b1 - a1 * b0, b2 - a2 * b0]
    C = [1, 0]
    return A, B, C, b0


def series(law, block):
    """The block's input is the law's output."""
    A1, B1, C1, D1 = law
    A2, B2, C2, D2 = block
    n1, n2 = len(A1), len(A2)
    A = [row + [0] * n2 for row in A1]
    A += [[B2[i] * C1[j] for j in range(n1)] + A2[i] for i in range(n2)]
    B = [list(r) for r in B1] + [[B2[i] * D1[k] for k in range(2)] for i in range(n2)]
    C = [D2 * c for c in C1] + list(C2)
    D = [D2 * d for d in D1]
    return A, B, C, D


def difference_terms(law, gains):
    """Adds g_k (u_k - u_k[k-1]) for each input with a non-zero gain, one store state each."""
    A, B, C, D = [list(map(list, law[0])), list(map(list, law[1])), list(law[2]), list(law[3])]
    for k, g in enumerate(gains):
        if g == 0:
            continue
        n = len(A)
        for row in A:
            row.append(0)
        A.append([0] * (n + 1))
        B.append([1 if i == k else 0 for i in range(2)])
        C.append(-g)
        D[k] += g
    return A, B, C, D


def rest_state(law):
    """The state at rest with r = m = 1 and a unit drive: x = A x + B (1, 1), with the
    integrator's row (which holds any value at rest) replaced by C x = 1."""
    A, B, C, D = law
    n = len(A)
    M = [[(1 if i == j else 0) - A[i][j] for j in range(n)] for i in range(n)]
    b = [B[i][0] + B[i][1] for i in range(n)]
    M[3] = list(C)
    b[3] = 1 - D[0] - D[1]
    return solve(M, b)


def solve(M, b):
    n = len(M)
    M = [list(M[i]) + [b[i]] for i in range(n)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(M[r][c]))
        M[c], M[p] = M[p], M[c]
        for r in range(n):
            if r != c:
                f = M[r][c] / M[c][c]
                M[r] = [M[r][j] - f * M[c][j] for j in range(n + 1)]
    return [M[i][n] / M[i][i] for i in range(n)]


def law_response(law, z, inp):
    A, B, C, D = law
    n = len(A)
    M = [[(z if i == j else 0) - A[i][j] for j in range(n)] for i in range(n)]
    x = solve(M, [B[i][inp] for i in range(n)])
    return sum(C[i] * x[i] for i in range(n)) + D[inp]


def plant_response(f0, q, z, delay):
    a11, a12, a21, a22, b1, b2 = resonance(f0, q)
    M = [[z - a11, -a12], [-a21, z - a22]]
    x = solve(M, [b1, b2])
    return x[0] * z ** (-delay)


def margins(law, f0, q, delay):
    freqs = [0.5 * 1.01 ** i for i in range(800) if 0.5 * 1.01 ** i < 499]
    gm, pm, prev = float("inf"), float("inf"), None
    for f in freqs:
        z = cmath.exp(1j * 2 * math.pi * f * T)
        L = -law_response(law, z, 1) * plant_response(f0, q, z, delay)
        if prev is not None:
            (pf, pL) = prev
            if (abs(pL) - 1) * (abs(L) - 1) <= 0:
                deg = math.degrees(cmath.phase(L))  # (-180, 180]; above 0 is past -180
                pm = min(pm, 180 + deg if deg <= 0 else deg - 180)
            if pL.imag * L.imag <= 0 and L.real < 0:
                gm = min(gm, -20 * math.log10(abs(L)))
        prev = (f, L)
    return gm, pm


def closed_loop_poles_stable(law, f0, q, delay):
    """Spectral radius of the closed loop by power iteration on a simulated impulse."""
    A, B, C, D = law
    a11, a12, a21, a22, b1, b2 = resonance(f0, q)
    x = [0.0] * len(A)
    p = [1.0, 0.0]
    pending = [0.0] * (delay + 1)
    peak = 0
    for k in range(20000):
        m = p[0]
        u = sum(C[i] * x[i] for i in range(len(A))) + D[1] * m
        x = [sum(A[i][j] * x[j] for j in range(len(A))) + B[i][1] * m for i in range(len(A))]
        pending.append(u)
        applied = pending.pop(0) if delay else pending.pop()
        p = [a11 * p[0] + a12 * p[1] + b1 * applied, a21 * p[0] + a22 * p[1] + b2 * applied]
        if k > 15000:
            peak = max(peak, abs(p[0]))
    return peak < 1e-6


def designs():
    qh = difference_terms(series(core(70), notch(180, 80)), [0.0299683, 0])
    qk = difference_terms(core(70), [0.936972, -0.190154])
    n75 = series(series(core(75), notch(145, 30)), notch(160, 30))
    n85 = series(series(core(85), notch(150, 40)), notch(190, 40))
    return [("kQH", qh, 70), ("kQK", qk, 70), ("k75HzNotch", n75, 75), ("k85HzNotch", n85, 85)]


def fmt(v):
    if v == 0:
        return "0"
    text = "%.9g" % v
    return text + ("f" if any(c in text for c in ".e") else ".0f")


def emit(out):
    out.write("// Designed by tools/lens_law_design.py, which states the design and prints each loop's\n")
    out.write("// margins; regenerate with it rather than editing. Designed data, not a module maker's.\n")
    out.write('#include "camera/lens/laws/data/aps_law_tables.h"\n\nnamespace aps_tables {\n\n')
    for name, (A, B, C, D), _ in designs():
        n = len(A)
        out.write("const sStateSpaceMatrices<%d, 2> %s = {\n" % (n, name))
        out.write("    {" + ", ".join(fmt(v) for row in A for v in row) + "},\n")
        out.write("    {" + ", ".join(fmt(v) for row in B for v in row) + "},\n")
        out.write("    {" + ", ".join(fmt(v) for v in C) + "},\n")
        out.write("    {" + ", ".join(fmt(v) for v in D) + "},\n};\n\n")
        if name == "k85HzNotch":
            init = rest_state((A, B, C, D))
            out.write("// The state at rest at unit position with unit drive (C v = %.6f).\n"
                      % sum(C[i] * init[i] for i in range(n)))
            out.write("const float k85HzNotchInit[8] = {" + ", ".join(fmt(v) for v in init) + "};\n\n")
    out.write("}  // namespace aps_tables\n")


def main():
    for name, law, f0 in designs():
        for q in (0.9, 0.6, 2.0):
            for delay in (0, 1):
                gm, pm = margins(law, f0, q, delay)
                ok = closed_loop_poles_stable(law, f0, q, delay)
                print("%-12s f0 %3d Q %.1f delay %d: gain margin %5.1f dB, phase margin %5.1f deg, %s"
                      % (name, f0, q, delay, gm, pm, "stable" if ok else "UNSTABLE"))
    if "--write" in sys.argv:
        with open("camera/lens/laws/data/aps_designed_laws.cpp", "w") as out:
            emit(out)


if __name__ == "__main__":
    main()
