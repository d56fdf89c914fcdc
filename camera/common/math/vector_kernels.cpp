/*
 * Sorts an index array by the keys it refers to and computes strided point distances. The sort
 * leaves the keys in place: SiftDown first builds a heap whose root belongs last, then repairs it
 * after each root is swapped to the end.
 */
#include "camera/common/math/vector_kernels.h"

#include <cmath>
#include <utility>

namespace {

// `before` tells whether the first index strictly belongs ahead of the second in the result.
template <typename Before>
void SiftDown(uint64_t* heap, size_t position, size_t size, Before before) {
    const uint64_t sifted = heap[position];
    for (size_t child = 2 * position + 1; child < size; child = 2 * position + 1) {
        if (child + 1 < size && before(heap[child], heap[child + 1]))
            child++;
        // On equal keys the sifted index keeps going down, and equal children resolve to the left
        // one; changing either comparison would reorder ties.
        if (before(heap[child], sifted))
            break;
        heap[position] = heap[child];
        position = child;
    }
    heap[position] = sifted;
}

}  // namespace

void vQRX_vsorti(const float* values, uint64_t* indices, size_t n, int32_t order) {
    const auto before = [=](uint64_t a, uint64_t b) {
        return order < 0 ? values[a] > values[b] : values[a] < values[b];
    };
    // Leaves, from n / 2 on, are heaps already. Testing before the decrement still handles
    // position 0 and skips an empty array.
    for (size_t position = n / 2; position-- > 0;)
        SiftDown(indices, position, n, before);
    for (size_t size = n; size >= 2; size--) {
        std::swap(indices[0], indices[size - 1]);
        SiftDown(indices, 0, size - 1, before);
    }
}

void vQRX_vpythg(const float* a, ptrdiff_t strideA, const float* b, ptrdiff_t strideB,
                 const float* c, ptrdiff_t strideC, const float* d, ptrdiff_t strideD, float* out,
                 ptrdiff_t strideOut, size_t n) {
    for (ptrdiff_t k = 0; k < static_cast<ptrdiff_t>(n); k++) {
        const float dx = a[k * strideA] - c[k * strideC];
        const float dy = b[k * strideB] - d[k * strideD];
        out[k * strideOut] = std::sqrt(std::fma(dx, dx, dy * dy));
    }
}
