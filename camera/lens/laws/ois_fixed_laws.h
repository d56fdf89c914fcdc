// The stabiliser's fixed-coefficient laws: single-axis discrete state-space controllers whose
// matrices are constants, stepped once per 1 kHz sample with the axis's reference and measured
// lens position. State 0 integrates the error; the others form the observer (and, in the
// nine-state laws, hold the two inputs). Inputs are (reference, position).
#pragma once

#include "camera/lens/laws/state_space.h"
#include "kfx/os/heap.h"

// Lets a caller hold laws of different state counts and matrix orders behind one pointer. The
// virtual destructor makes deleting through that pointer valid.
class COisFixedLaw : public CHeapAllocated {
public:
    // Advances the law by one sample, so it has to be called once per tick; a second call in the
    // same tick would integrate the error twice.
    virtual float run(float reference, float position) = 0;
    virtual const char* name() const = 0;
    virtual void reset() = 0;
    virtual ~COisFixedLaw() = default;
};

// N is the number of states and Order says how A and B are laid out; the input count is fixed at
// two.
template <int N, eMatrixOrder Order>
class COisFixedLawOf : public COisFixedLaw {
public:
    // The matrices as stored: A and B in the law's order, C.
    COisFixedLawOf(const char* name, const float* a, const float* b, const float* c)
        : m_name(name) {
        // Copied element by element without reordering, so the source must already be in Order.
        // The pointers carry no length: N = 5 reads 25, 10 and 5 floats, N = 9 reads 81, 18 and 9.
        for (int i = 0; i < N * N; i++)
            m_law.A[i] = a[i];
        for (int i = 0; i < N * 2; i++)
            m_law.B[i] = b[i];
        for (int i = 0; i < N; i++)
            m_law.C[i] = c[i];
    }
    float run(float reference, float position) override {
        // Kept as a record of the last inputs; the step below works from the arguments.
        m_reference = reference;
        m_position = position;
        return m_law.Step({reference, position});
    }
    const char* name() const override { return m_name; }
    // Leaves the matrices' source, the name and the recorded inputs alone; only m_law is told to
    // reset.
    void reset() override { m_law.Reset(); }
    const sStateSpace<N, 2, Order>& law() const { return m_law; }

private:
    // Not copied, so the string must outlive the law; the classes below pass literals.
    const char* m_name;
    float m_reference = 0, m_position = 0;
    sStateSpace<N, 2, Order> m_law;
};

namespace ois_fixed {
// Declares three arrays per law, for LQGv14 kLQGv14A, kLQGv14B and kLQGv14C. They are unsized, so
// the compiler cannot check them against N.
#define OIS_FIXED_LAW(NAME) extern const float k##NAME##A[], k##NAME##B[], k##NAME##C[];
OIS_FIXED_LAW(LQGv14)
OIS_FIXED_LAW(LQGv15)
OIS_FIXED_LAW(LQGv16)
OIS_FIXED_LAW(LQGv17)
OIS_FIXED_LAW(LQGv18)
OIS_FIXED_LAW(LQIvA3p11X)
OIS_FIXED_LAW(LQIvA3p11Y)
OIS_FIXED_LAW(LQIvA5p0X)
OIS_FIXED_LAW(LQIvA5p0Y)
OIS_FIXED_LAW(LQIvM3p05X)
OIS_FIXED_LAW(LQIvM3p05Y)
OIS_FIXED_LAW(LQIvM4p1X)
OIS_FIXED_LAW(LQIvM4p1Y)
#undef OIS_FIXED_LAW
}  // namespace ois_fixed

// The stringized NAME is what name() returns, so renaming a law also changes the text the tests
// compare.
#define OIS_FIXED_LAW_CLASS(CLASS, NAME, N, ORDER)                                \
    class CLASS : public COisFixedLawOf<N, eMatrixOrder::ORDER> {                 \
    public:                                                                       \
        CLASS()                                                                   \
            : COisFixedLawOf(#NAME, ois_fixed::k##NAME##A, ois_fixed::k##NAME##B, \
                             ois_fixed::k##NAME##C) {}                            \
    };

// State count and order must match how each law's arrays are stored: kRows in place of kColumns
// would read A transposed and still compile.
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQGv14, LQGv14, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQGv15, LQGv15, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQGv16, LQGv16, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQGv17, LQGv17, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQGv18, LQGv18, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvA3p11X, LQIvA3p11X, 5, kColumns)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvA3p11Y, LQIvA3p11Y, 5, kColumns)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvA5p0X, LQIvA5p0X, 9, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvA5p0Y, LQIvA5p0Y, 9, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvM3p05X, LQIvM3p05X, 9, kColumns)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvM3p05Y, LQIvM3p05Y, 9, kColumns)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvM4p1X, LQIvM4p1X, 5, kRows)
OIS_FIXED_LAW_CLASS(COisControllerPositionStabilizationLQIvM4p1Y, LQIvM4p1Y, 5, kRows)
#undef OIS_FIXED_LAW_CLASS
