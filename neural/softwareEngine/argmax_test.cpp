// The software engine's reduction as a worker runs it: a job posted to the master reaches its
// worker, the argmax along one axis of a strided tensor lands in the output, and the job's
// completion comes back with the job's index free again.

#include <cstring>
#include <vector>

#include "neural/drivers/CConfigDrv.h"
#include "neural/softwareEngine/CNxrSwEngineMaster.h"
#include "tests/neural_fixture/NeuralTest.h"

namespace {

using kfx::pelmo::testing::Sleep;

sCZneCmdProgramTensorShapeType Shape(std::vector<uint32_t> extents, std::vector<uint32_t> strides) {
    sCZneCmdProgramTensorShapeType s{};
    s.numDims = static_cast<uint32_t>(extents.size());
    for (size_t d = 0; d < extents.size(); d++) {
        s.extents[d] = extents[d];
        s.strides[d] = strides[d];
    }
    return s;
}

int finished = 0;
void Done(int, void*, uint64_t user1, uint64_t) {
    finished += static_cast<int>(user1);
}

struct sCase {
    const char* what;
    uint16_t inType, outType;
    std::vector<uint8_t> input;
    sCZneCmdProgramTensorShapeType inShape, outShape;
    uint32_t axis;
    std::vector<float> expected;  // one per output element, in its order
};

template <typename T>
std::vector<uint8_t> Bytes(std::vector<T> values) {
    std::vector<uint8_t> b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.data(), b.size());
    return b;
}

NEURAL_TEST(SoftwareEngine, ArgmaxAlongAnAxisRunsOnAWorker) {
    const sCase cases[] = {
        {"u8, equal maxima: the lowest index",
         kElementU8,
         kElementU32,
         {3, 7, 7, 1},
         Shape({4}, {1}),
         Shape({1}, {4}),
         0,
         {1}},
        {"s8 all below 0",
         kElementS8,
         kElementU32,
         Bytes<int8_t>({-5, -2, -9}),
         Shape({3}, {1}),
         Shape({1}, {4}),
         0,
         {0}},
        {"f32 all negative",
         kElementF32,
         kElementF32,
         Bytes<float>({-1.0f, -0.5f}),
         Shape({2}, {4}),
         Shape({1}, {4}),
         0,
         {0.0f}},
        {"f32",
         kElementF32,
         kElementF32,
         Bytes<float>({0.25f, 0.75f}),
         Shape({2}, {4}),
         Shape({1}, {4}),
         0,
         {1.0f}},
        // Columns (1, 9, 4) and (8, 2, 8) along dimension 0.
        {"u32 3x2 along axis 0",
         kElementU32,
         kElementU32,
         Bytes<uint32_t>({1, 9, 4, 8, 2, 8}),
         Shape({3, 2}, {4, 12}),
         Shape({1, 2}, {4, 4}),
         0,
         {1, 0}},
        // Rows (5, 6), (9, 1), (2, 2) along dimension 1: element (i, j) at byte i + 3j.
        {"u8 3x2 along axis 1",
         kElementU8,
         kElementU32,
         {5, 9, 2, 6, 1, 2},
         Shape({3, 2}, {1, 3}),
         Shape({3, 1}, {4, 12}),
         1,
         {1, 0, 0}},
    };
    auto* master = new CNxrSwEngineMaster(sNxrSwEngineConfig{2, 8, 8});
    const uint32_t free = master->freeJobs();
    int expectedFinished = 0;
    for (const sCase& c : cases) {
        std::vector<uint8_t> input = c.input;
        std::vector<uint8_t> output(4 * c.expected.size(), 0xEE);
        const CNxrSwEngineJob::sReduceParams params{1, c.axis};
        CNxrSwEngineJob::Config job{};
        job.done = &Done;
        job.user1 = 1;
        job.kind = 1;
        job.params = &params;
        job.numTensors = 2;
        job.input = CZneTensor(input.data(), c.inType, c.inShape);
        job.output = CZneTensor(output.data(), c.outType, c.outShape);
        ASSERT_TRUE(master->Submit(1, job)) << c.what;
        expectedFinished++;
        for (int i = 0; i < 100 && finished != expectedFinished; i++)
            Sleep(100);
        ASSERT_EQ(finished, expectedFinished) << c.what;
        EXPECT_EQ(master->freeJobs(), free) << c.what;
        for (size_t k = 0; k < c.expected.size(); k++) {
            if (c.outType == kElementF32) {
                float v;
                std::memcpy(&v, output.data() + 4 * k, 4);
                EXPECT_EQ(v, c.expected[k]) << c.what << " " << k;
            } else {
                uint32_t v;
                std::memcpy(&v, output.data() + 4 * k, 4);
                EXPECT_EQ(v, static_cast<uint32_t>(c.expected[k])) << c.what << " " << k;
            }
        }
    }
    // A worker that does not exist takes nothing.
    CNxrSwEngineJob::Config none{};
    EXPECT_FALSE(master->Submit(2, none));
    EXPECT_EQ(master->freeJobs(), free);
    delete master;
    // The profiler's clock made the configuration driver on first use.
    CConfigDrv::Release();
}

}  // namespace
