// The camera's mathematics as the processor runs them: the self-test image computes on fixed
// inputs, and the host holds every result against a double-precision or full-LAPACK oracle of
// the same inputs. Natively the same program runs on the build machine's core.

#include <cmath>

#include "tests/lumen/lumen_fixture.h"
#include "tests/numerics/oracles.h"
#include "tests/numerics/program/numerics_program.h"
#include "tests/numerics/program/numerics_results.h"

namespace {

class Numerics : public lumen_tests::Lumen {
protected:
    Numerics() : Lumen("numerics", &numerics_native_entry) {}

    // Boots the self-test and reads its results once it has announced them.
    sNumericsResults Run() {
        Start();
        const auto r =
            AnnouncedResults<sNumericsResults>(kNumericsAnnouncement, sim::Milliseconds(2000));
        // An empty record when the image never said: the cases' first check, its marker, fails.
        return r ? *r : sNumericsResults{};
    }
};

TEST_P(Numerics, AgreeWithIndependentOracles) {
    const sNumericsResults r = Run();
    ASSERT_EQ(r.marker, kNumericsMarker);

    // The stabiliser's reference model and resonances of every damping: the exact discretisation.
    ASSERT_EQ(r.holdCount, 6u);
    EXPECT_NEAR(r.hold[0].model[0], 0.9963298, 1e-6);
    EXPECT_NEAR(r.hold[0].model[2], -35.73527, 1e-4);
    for (const sHoldCase& c : r.hold) {
        SCOPED_TRACE(c.damping);
        const auto oracle = oracles::HoldModel(c.f0, c.damping, c.ts);
        for (int i = 0; i < 6; i++)
            EXPECT_NEAR(c.model[i], oracle[i], 1e-4 * std::fabs(oracle[i])) << "element " << i;
    }

    // The smallest eigenpair: order 9 against double Jacobi, every order against full LAPACK.
    ASSERT_EQ(r.eigenCount, 4u);
    for (const sEigenCase& e : r.eigen) {
        SCOPED_TRACE(e.n);
        ASSERT_EQ(e.status, 0);
        const int n = static_cast<int>(e.n);
        const std::vector<float> single(e.matrix, e.matrix + n * n);
        const oracles::Matrix a = oracles::Symmetric({single.begin(), single.end()}, n);
        const double norm = oracles::FrobeniusNorm(a);
        EXPECT_LT(oracles::Residual(a, n, e.value, e.vector), 1e-4 * norm);
        if (n == 9) {
            const oracles::EigenPair jacobi = oracles::JacobiSmallest(a, n);
            EXPECT_NEAR(e.value, jacobi.value, 1e-4 * norm);
            EXPECT_NEAR(oracles::Alignment(e.vector, jacobi.vector), 1, 1e-3);
        } else {
            const oracles::EigenPair lapack = oracles::LapackSmallest(single, n);
            EXPECT_NEAR(e.value, lapack.value, 1e-5 * norm);
            EXPECT_NEAR(oracles::Alignment(e.vector, lapack.vector), 1, 1e-4);
        }
    }

    // The positive-definite solve: A x = b.
    ASSERT_EQ(r.solve.status, 0);
    for (int c = 0; c < 2; c++) {
        for (int i = 0; i < 3; i++) {
            double row = 0;
            for (int k = 0; k < 3; k++)
                row += double{r.solve.a[i + 3 * k]} * r.solve.x[k + 3 * c];
            EXPECT_NEAR(row, r.solve.b[i + 3 * c], 1e-4) << "row " << i << " column " << c;
        }
    }

    // A homography from eight points maps the probes as the perspective map does.
    ASSERT_EQ(r.homography.status, 0);
    for (int i = 0; i < 3; i++) {
        const double x = r.homography.probeX[i];
        const double y = r.homography.probeY[i];
        const double w = 1e-4 * x - 5e-5 * y + 1;
        EXPECT_NEAR(r.homography.mappedX[i], (1.1 * x + 0.05 * y + 12) / w, 0.05);
        EXPECT_NEAR(r.homography.mappedY[i], (-0.03 * x + 0.95 * y - 7) / w, 0.05);
    }

    // RANSAC keeps the 70 shifted pairs and finds the shift despite 30 far outliers.
    EXPECT_EQ(r.ransac.status, 70);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(r.ransac.mappedX[i] - r.ransac.probeX[i], 5, 0.5);
        EXPECT_NEAR(r.ransac.mappedY[i] - r.ransac.probeY[i], -3, 0.5);
    }

    // Fixed point: an exact Q12 inverse; one beyond the range and a singular one saturate; the
    // inverse-noise words at zero noise take their largest value.
    const sFixedPointCase& f = r.fixedPoint;
    const int16_t inverse[9] = {2048, 0, 0, 0, 4096, -8192, 0, 0, 8192};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(f.inverse[0][i], inverse[i]) << i;
    EXPECT_EQ(f.inverse[1][0], INT16_MAX);
    EXPECT_EQ(f.inverse[1][1], 0);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(f.inverse[2][i], 0) << i;
    EXPECT_EQ(f.inverse[2][8], INT16_MAX);
    // 65536 / 16384 = 1.0 x 2^2; 65536 / 12288 = 1.333 x 2^2; zero noise saturates.
    EXPECT_EQ(f.noise[0], 0x20000u);
    EXPECT_EQ(f.noise[16], 0x25555u);
    EXPECT_EQ(f.noise[32], 31u << 16 | 0xFFFF);
    // 2^23 / (128 x 2^23) = 2^-7; 2^23 / (128 x 0) is infinite.
    EXPECT_EQ(f.multiScaleNoise[0], (0x3Fu - 6) << 16);
    EXPECT_EQ(f.multiScaleNoise[1], 31u << 16 | 0x7F);
}

SCENARIO_ON_BOTH_CORES(Numerics);

}  // namespace
