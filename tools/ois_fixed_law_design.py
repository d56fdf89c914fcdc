#!/usr/bin/env python3
"""Designs the stabiliser's fixed-coefficient laws and writes
camera/lens/laws/data/ois_fixed_laws.cpp.

Each law keeps the values its maker fixed (the integrator's input weight g and, where given, the
output row C); the rest is designed here on the plant and by the placement of
tools/ois_law_design.py: an integrator-augmented modal observer whose gains give the law's integral
gain, Ki = -C0 g / T. The observer's coordinates are then changed (x = M^-1 xi, with
M = I + w (c - k), k w = 1) so that its state feedback is the given C; the transfer function of the
law is that of the design. The single-mode law LQGv17 is designed for an actuator with a fifth of the others' drive gain
(its integral gain is five times theirs). The nine-state laws keep that design in states 0 to 4 and hold the
reference and the position one sample (states 5 and 7, weighted as the law says) and two samples
(states 6 and 8); their output does not use the stores.
Run: tools/ois_fixed_law_design.py [--write]
"""
import sys

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import ois_law_design as d  # noqa: E402

T = d.T
ALPS = (75, 6, 209.921, 25)
MTM = (70, 5, 250, 20)
SINGLE = (70, 4, 0, 0)  # an actuator with a fifth of the others' gain

# name, states, row order, plant, g, C (None: designed), store weight of the position
LAWS = [
    ("LQGv14", 5, True, ALPS, 0.03125, [10.87, -2.8991, 1.6837, -1.4141, 1.2682], None),
    ("LQGv15", 5, True, MTM, 0.03125, None, None),
    ("LQGv16", 5, True, ALPS, 0.0078125, None, None),
    ("LQGv17", 5, True, SINGLE, 0.015625, [94.805, -4.7686, 3.2664, 0, 0], None),
    ("LQGv18", 5, True, ALPS, 0.0078125, [8.0175, -2.3416, 0.91631, -0.6466, 0.74168], None),
    ("LQIvA3p11X", 5, False, ALPS, 0.001, [226.93, -0.31907, -0.38283, 0.042856, 0.10785], None),
    ("LQIvA3p11Y", 5, False, ALPS, 0.001, None, None),
    ("LQIvA5p0X", 9, True, ALPS, 0.0007823, [267.28, 0.38732, 0.32964, -0.11182, -0.071682], 1.0),
    ("LQIvA5p0Y", 9, True, ALPS, 0.0007823, None, 1.0),
    ("LQIvM3p05X", 9, False, MTM, 0.00069655, [208.83, 0.064985, 0.47783, -0.048682, -0.10261], 1.0),
    ("LQIvM3p05Y", 9, False, MTM, 0.00069655, None, 0.5),
    ("LQIvM4p1X", 5, True, MTM, 0.001, [264.39, 0.41126, 0.32105, -0.014706, -0.12091], None),
    ("LQIvM4p1Y", 5, True, MTM, 0.001, None, None),
]


def placement(plant, ki):
    f1, q1, f2, q2 = plant
    best = None
    for fb in (20.0, 25.0, 30.0, 40.0, 50.0, 60.0, 80.0, 100.0):
        for obs in (1.5, 2.0, 3.0):
            for zeta2 in ((None, 0.1, 0.2) if f2 > 0 else (None,)):
                mults = [1.0, 1.5] if ki is None else [d.mult_for_ki(f1, q1, f2, q2, fb, obs, zeta2, ki)]
                for mult in mults:
                    if mult is None:
                        continue
                    Ki, K, L = d.design(f1, q1, f2, q2, fb, mult, obs, zeta2)
                    ctrl = d.controller(Ki, K, L, f1, q1, f2, q2, None)
                    s0 = d.simulate(ctrl, plant, 0)
                    s1 = d.simulate(ctrl, plant, 1)
                    if s0[0] < 0 or s1[0] < 0:
                        continue
                    if ki is None and fb > 40:
                        continue
                    if best is None or s1[0] < best[0][1]:
                        best = ((s0[0], s1[0]), Ki, K, L, ctrl, fb)
    return best


def transform(ctrl, g, c_given):
    """The design's controller in the coordinates whose state feedback is c_given."""
    A, B, C = ctrl
    n = len(A) - 1
    k = C[1:]
    c = c_given[1:1 + n] if c_given else k
    kk = sum(v * v for v in k)
    w = [v / kk for v in k]
    M = [[(1 if i == j else 0) + w[i] * (c[j] - k[j]) for j in range(n)] for i in range(n)]
    Mi = d.inverse(M)
    Axi = [row[1:] for row in A[1:]]
    a0 = [row[0] for row in A[1:]]
    Bxi = B[1:]
    Ax = d.matmul(d.matmul(Mi, Axi), M)
    scale = T / g  # the fixed law's integrator state is g / T times the design's
    ax0 = [sum(Mi[i][j] * a0[j] for j in range(n)) * scale for i in range(n)]
    Bx = d.matmul(Mi, Bxi)
    c0 = C[0] * scale
    An = [[1.0] + [0.0] * n] + [[ax0[i]] + Ax[i] for i in range(n)]
    Bn = [[g, -g]] + Bx
    Cn = [c0] + list(c)
    return An, Bn, Cn


def law(name, states, rows, plant, g, c_given, weight):
    d.MODE1_GAIN = 0.2 if plant is SINGLE else 1.0
    ki = -c_given[0] * g / T if c_given else None
    best = placement(plant, ki)
    if best is None:
        raise SystemExit("%s: no stable placement" % name)
    settle, Ki, K, L, ctrl, fb = best
    A, B, C = transform(ctrl, g, c_given)
    n = len(A)
    # Pad to five states (a single-mode law keeps states 3 and 4 at zero), then add the stores.
    full = [[0.0] * states for _ in range(states)]
    Bf = [[0.0, 0.0] for _ in range(states)]
    Cf = [0.0] * states
    for i in range(n):
        for j in range(n):
            full[i][j] = A[i][j]
        Bf[i] = list(B[i])
        Cf[i] = C[i]
    if states == 9:
        Bf[5] = [1.0, 0.0]
        full[6][5] = 1.0
        Bf[7] = [0.0, weight]
        full[8][7] = 1.0
    sim = d.simulate((full, Bf, Cf), plant, 1)
    return {"name": name, "states": states, "rows": rows, "A": full, "B": Bf, "C": Cf,
            "settle": settle, "fb": fb, "check": sim, "plant": plant}


def fmt(v):
    return d.fmt(v)


def emit(laws, out):
    w = out.write
    w("// The stabiliser's fixed-coefficient laws, rows of A and B and the row C in the law's own\n")
    w("// storage order. Designed by tools/ois_fixed_law_design.py around the values the makers fixed\n")
    w("// (g and C where given); regenerate with the tool rather than editing. Designed data.\n")
    w('#include "camera/lens/laws/ois_fixed_laws.h"\n\nnamespace ois_fixed {\n\n')
    for l in laws:
        n = l["states"]
        A, B = l["A"], l["B"]
        if l["rows"]:
            a = [A[i][j] for i in range(n) for j in range(n)]
            b = [B[i][k] for i in range(n) for k in range(2)]
        else:
            a = [A[i][j] for j in range(n) for i in range(n)]
            b = [B[i][k] for k in range(2) for i in range(n)]
        w("// Plant %s; settles a step (1 %%) in %d ticks, %d with one tick of delay.\n"
          % (l["plant"], l["settle"][0], l["settle"][1]))
        w("const float k%sA[] = {%s};\n" % (l["name"], ", ".join(fmt(v) for v in a)))
        w("const float k%sB[] = {%s};\n" % (l["name"], ", ".join(fmt(v) for v in b)))
        w("const float k%sC[] = {%s};\n\n" % (l["name"], ", ".join(fmt(v) for v in l["C"])))
    w("}  // namespace ois_fixed\n")


def main():
    laws = [law(*spec) for spec in LAWS]
    for l in laws:
        print("%-11s fb %5.1f settles %s; stored form with one tick of delay: %s"
              % (l["name"], l["fb"], l["settle"], l["check"]))
    if "--write" in sys.argv:
        with open("camera/lens/laws/data/ois_fixed_laws.cpp", "w") as out:
            emit(laws, out)


if __name__ == "__main__":
    main()
