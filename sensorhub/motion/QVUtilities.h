#pragma once

// The building blocks of the motion library: fixed-capacity rings and statistics over them,
// first-order low-pass filters, three-vector arithmetic, a covariance in U-D factored form with
// Bierman's measurement update, a selection sort, an amplitude spectrum, a table-driven state
// machine, and thin helpers to log and to find and notify framework services. Nothing here
// allocates, locks or blocks: each value belongs to the object that embeds it and is used on that
// object's run loop.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sensorhub/framework/snx.h"
#include "sensorhub/motion/QVLog.h"

// A ring of N elements: element 0 is the oldest. The layout (u16 head, u16 count, u32 capacity,
// then the elements) is kept because rings are copied into records.
template <typename T, uint32_t N>
struct QVRing {
    uint16_t head = 0;
    uint16_t count = 0;
    uint32_t capacity = N;
    T elements[N] = {};

    uint32_t index(uint32_t i) const {
        const uint32_t s = head + i;
        return s >= N ? s - N : s;
    }
    T& at(uint32_t i) { return elements[index(i)]; }
    const T& at(uint32_t i) const { return elements[index(i)]; }
    T& newest() { return at(count - 1u); }
    const T& newest() const { return at(count - 1u); }
    bool full() const { return count == N; }
    // The oldest element when full: the one the next push overwrites.
    const T& oldest() const { return elements[head]; }
    void push(const T& element) {
        elements[index(count)] = element;
        if (count == N)
            head = static_cast<uint16_t>(index(1));
        else
            ++count;
    }
    bool popFront() {
        if (!count)
            return false;
        --count;
        head = static_cast<uint16_t>(index(1));
        return true;
    }
    void clear() { head = count = 0; }
};

struct QVVector3 {
    float x = 0, y = 0, z = 0;
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};
static_assert(sizeof(QVVector3) == 12);

struct QVVector4 {
    float v[4] = {};
};

// Three-vector routines, single precision.
inline float QV_norm(const QVVector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
inline QVVector3 QV_normalise(const QVVector3& v) {  // Callers pass a non-zero vector.
    const float n = QV_norm(v);
    return {v.x / n, v.y / n, v.z / n};
}
inline float QV_largest_abs(const QVVector3& v) {
    const float a = std::fabs(v.x), b = std::fabs(v.y), c = std::fabs(v.z);
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
}
inline float QV_dot(const QVVector3& a, const QVVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline QVVector3 QV_scale(const QVVector3& v, float s) {
    return {v.x * s, v.y * s, v.z * s};
}
inline QVVector3 QV_scale(const QVVector3& v, int32_t k) {
    return QV_scale(v, static_cast<float>(k));
}
inline QVVector3 QV_add(const QVVector3& a, const QVVector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline QVVector3 QV_sub(const QVVector3& a, const QVVector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline void QV_sub_in_place(QVVector3& a, const QVVector3& b) {
    a = QV_sub(a, b);
}
inline QVVector3 QV_cross(const QVVector3& a, const QVVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// The nine f32 (0, z, −y, −z, 0, x, y, −x, 0), row by row.
void QV_cross_matrix(const QVVector3& v, float out[9]);
inline void QV_copy_matrix(float to[9], const float from[9]) {
    std::memcpy(to, from, 9 * sizeof(float));
}
// A 3×4 affine map stored column by column: w0·c0 + w1·c1 + w2·c2 + w3·c3.
QVVector3 QV_affine(const float map[12], const QVVector4& w);
inline QVVector3 QV_affine_apply(const float map[12], const QVVector3& v) {
    return QV_affine(map, {{v.x, v.y, v.z, 1}});
}
// Degrees between v and −z: 0 face up at rest, 180 face down.
float QV_tilt_degrees(const QVVector3& v);

// Statistics over rings of three-vectors, ranges [a, b) of element indices with b > a.
template <uint32_t N>
QVVector3 QV_sum(const QVRing<QVVector3, N>& r, uint32_t a, uint32_t b) {
    QVVector3 s;
    for (uint32_t i = a; i < b; ++i)
        s = QV_add(s, r.at(i));
    return s;
}
template <uint32_t N>
QVVector3 QV_mean(const QVRing<QVVector3, N>& r, uint32_t a, uint32_t b) {
    return QV_scale(QV_sum(r, a, b), 1.0f / static_cast<float>(b - a));
}
template <uint32_t N>
QVVector3 QV_mean(const QVRing<QVVector3, N>& r) {
    return QV_mean(r, 0, r.count);
}
template <uint32_t N>
float QV_mean_component(const QVRing<QVVector3, N>& r, int k, uint32_t a, uint32_t b) {
    float s = 0;
    for (uint32_t i = a; i < b; ++i)
        s += r.at(i)[k];
    return s / static_cast<float>(b - a);
}
// One pass: q − s² with s and q the weighted sums; not clamped at zero.
template <uint32_t N>
QVVector3 QV_variance(const QVRing<QVVector3, N>& r, uint32_t a, uint32_t b) {
    const float w = 1.0f / static_cast<float>(b - a);
    QVVector3 s, q;
    for (uint32_t i = a; i < b; ++i)
        for (int k = 0; k < 3; ++k) {
            const float x = r.at(i)[k];
            s[k] += w * x;
            q[k] += w * x * x;
        }
    return {q.x - s.x * s.x, q.y - s.y * s.y, q.z - s.z * s.z};
}
template <uint32_t N>
QVVector3 QV_variance(const QVRing<QVVector3, N>& r) {
    return QV_variance(r, 0, r.count);
}
// Extremes from element a to the newest: a later element replaces only when strictly beyond.
template <typename T, uint32_t N, typename Key, typename Beyond>
T QV_extreme(const QVRing<T, N>& r, uint32_t a, Key key, Beyond beyond) {
    T best = r.at(a);
    for (uint32_t i = a + 1; i < r.count; ++i)
        if (beyond(key(r.at(i)), key(best)))
            best = r.at(i);
    return best;
}
template <uint32_t N>
float QV_maximum(const QVRing<float, N>& r, uint32_t a) {
    return QV_extreme(r, a, [](float x) { return x; }, [](float x, float y) { return x > y; });
}
template <uint32_t N>
float QV_minimum(const QVRing<float, N>& r, uint32_t a) {
    return QV_extreme(r, a, [](float x) { return x; }, [](float x, float y) { return x < y; });
}
// Entries of 16 bytes keyed by their first f32.
struct QVKeyedEntry {
    float key;
    uint32_t rest[3];
};
template <uint32_t N>
QVKeyedEntry QV_maximum(const QVRing<QVKeyedEntry, N>& r, uint32_t a) {
    return QV_extreme(
        r, a, [](const QVKeyedEntry& e) { return e.key; }, [](float x, float y) { return x > y; });
}
template <uint32_t N>
QVKeyedEntry QV_minimum(const QVRing<QVKeyedEntry, N>& r, uint32_t a) {
    return QV_extreme(
        r, a, [](const QVKeyedEntry& e) { return e.key; }, [](float x, float y) { return x < y; });
}

// Mean and variance of a window, recomputed only when read after a push.
template <uint32_t N>
struct QVWindowStats {
    uint8_t dirty = 0;
    float meanValue = 0;
    float varianceValue = 0;
    float spare = 0;
    QVRing<float, N> ring;

    void push(float x) {
        ring.push(x);
        dirty = 1;
    }
    float mean() {
        recompute();
        return meanValue;
    }
    float variance() {
        recompute();
        return varianceValue;
    }

private:
    void recompute() {
        if (!dirty)
            return;
        const uint32_t n = ring.count;
        float s = 0;
        for (uint32_t i = 0; i < n; ++i)
            s += ring.at(i);
        meanValue = n ? s / static_cast<float>(n) : 0;
        float v = 0;
        if (n >= 3) {
            for (uint32_t i = 0; i < n; ++i)
                v += (ring.at(i) - meanValue) * (ring.at(i) - meanValue);
            v /= static_cast<float>(n);
        }
        varianceValue = v;
        dirty = 0;
    }
};

template <uint32_t N>
struct QVVectorStats {
    uint8_t dirty = 0;
    float meanValue[4] = {};
    float varianceValue[4] = {};
    QVRing<QVVector4, N> ring;

    void push(const QVVector4& x) {
        ring.push(x);
        dirty = 1;
    }
    const float* mean() {
        recompute();
        return meanValue;
    }
    const float* variance() {
        recompute();
        return varianceValue;
    }

private:
    void recompute() {
        if (!dirty)
            return;
        const uint32_t n = ring.count;
        for (int k = 0; k < 4; ++k) {
            float s = 0;
            for (uint32_t i = 0; i < n; ++i)
                s += ring.at(i).v[k];
            meanValue[k] = n ? s / static_cast<float>(n) : 0;
            float v = 0;
            if (n >= 3) {
                for (uint32_t i = 0; i < n; ++i) {
                    const float d = ring.at(i).v[k] - meanValue[k];
                    v += d * d;
                }
                v /= static_cast<float>(n);
            }
            varianceValue[k] = v;
        }
        dirty = 0;
    }
};

// Running sums in double precision, updated on each push in constant time.
template <uint32_t N>
struct QVSlidingStats {
    uint8_t dirty = 0;
    float meanValue = 0;
    float varianceValue = 0;
    double sum = 0;
    double sumSquares = 0;
    QVRing<float, N> ring;

    void push(float x) {
        if (!ring.full()) {
            sum += x;
            sumSquares += static_cast<double>(x) * x;
        } else {
            const float o = ring.oldest();
            sum += x - o;
            sumSquares += x * x - o * o;
        }
        ring.push(x);
        dirty = 1;
    }
    float mean() {
        recompute();
        return meanValue;
    }
    float variance() {
        recompute();
        return varianceValue > 0 ? varianceValue : 0;
    }

private:
    void recompute() {
        if (!dirty)
            return;
        const double n = ring.count;
        meanValue = static_cast<float>(n < 2 ? sum : sum / n);
        varianceValue = static_cast<float>(n > 1 ? (sumSquares - sum * sum / n) / n : 0);
        dirty = 0;
    }
};

// A first-order low-pass on three channels; its first three outputs are the running mean.
struct QVLowPass {
    uint32_t count = 0;
    float gain = 1;
    float y[3] = {};

    // τ and dt in the same unit; τ = 0 passes the input through.
    void init(float tau, float dt);
    void update(const float x[3]);
    void update(const QVVector3& x) { update(&x.x); }
};

struct QVDecimatingLowPass {
    QVLowPass filter;
    uint64_t reload = 1;
    uint64_t countdown = 1;

    void init(float dt, float outputPeriod, float tau);
    // True on every reload-th call: an output is due.
    bool update(const float x[3]);
};

// P = U·D·Uᵀ, with D diagonal and U unit upper triangular.
struct QVUDCovariance {
    float d[3] = {};
    float u01 = 0, u02 = 0, u12 = 0;

    float element(int i, int j) const;
    float trace() const { return element(0, 0) + element(1, 1) + element(2, 2); }
    // Three scalar measurements by Bierman's update: the coefficients of measurement m are
    // h[m], h[m + 3], h[m + 6]; r their noise variances, y their innovations. The correction,
    // or zero when the factors stop being positive definite.
    QVVector3 update(const float h[9], const float r[3], const float y[3]);

private:
    float u(int i, int j) const;
    float& uRef(int i, int j);
};
static_assert(sizeof(QVUDCovariance) == 24);

// Selection sort through a comparator: element j replaces the best so far when
// comparator(best, j) is non-zero.
void QV_sort(void* array, uint32_t elementSize, uint32_t n,
             int (*comparator)(const void*, const void*));
// Pairs of f32 compared by their second value.
int QV_pair_greater(const void* a, const void* b);  // Sorts ascending.
int QV_pair_less(const void* a, const void* b);     // Sorts descending.
inline void QV_sort_pairs(void* array, uint32_t n, int (*comparator)(const void*, const void*)) {
    QV_sort(array, 8, n, comparator);
}
inline int QV_greater(float a, float b) {
    return a > b;
}
inline int QV_less(float a, float b) {
    return a < b;
}

// Amplitudes of bins 0 … 127 of the 256 values in the ring's storage order; bin 0 is 0.
void QV_amplitude_spectrum(float out[128], const QVRing<float, 256>& ring);

// A table-driven state machine; the owner reaches itself from the machine's address.
struct QVStateMachine;
struct QVTransition {
    uint8_t from;
    uint8_t event;
    uint8_t to;
    uint32_t (*guard)(QVStateMachine* machine, void* argument);
    void (*action)(QVStateMachine* machine, void* argument);
};
uint32_t QV_guard_always(QVStateMachine*, void*);

struct QVStateMachine {
    const QVTransition* rows = nullptr;
    uint64_t rowCount = 0;
    uint8_t state = 0;
    uint8_t id = 0;

    QVStateMachine() = default;
    QVStateMachine(const QVTransition* table, uint64_t count, uint8_t initial, uint8_t machineId)
        : rows(table), rowCount(count), state(initial), id(machineId) {}
    // The first row of (state, event) whose guard passes fires; its action sees the new state.
    void post(uint8_t event, void* argument);
};

// Log helpers: one record of the motion log. Integers take one word (their low 32 bits), floats
// their bit pattern, 64-bit integers two words, low first.
namespace qv_detail {
template <typename T>
constexpr uint32_t words_of(T) {
    return std::is_integral_v<T> && sizeof(T) == 8 ? 2 : 1;
}
template <typename T>
uint32_t* store(uint32_t* w, T v) {
    if constexpr (std::is_floating_point_v<T>) {
        const float f = static_cast<float>(v);
        std::memcpy(w, &f, 4);
    } else if constexpr (std::is_pointer_v<T>) {
        *w = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(v));
    } else if constexpr (sizeof(T) == 8) {
        const auto u = static_cast<uint64_t>(v);
        w[0] = static_cast<uint32_t>(u);
        w[1] = static_cast<uint32_t>(u >> 32);
        return w + 2;
    } else {
        *w = static_cast<uint32_t>(v);
    }
    return w + 1;
}
}  // namespace qv_detail

template <typename... Arguments>
void QV_log_level(int level, const char* format, Arguments... arguments) {
    const uint32_t n = (0u + ... + qv_detail::words_of(arguments));
    uint32_t* w = level <= 1 ? gQVLog.reserve(n) : gQVLog.reserve(n, level);
    ((w = qv_detail::store(w, arguments)), ...);
    (void)w;
    gQVLog.commit(format);
}
template <typename... Arguments>
void QV_log(const char* format, Arguments... arguments) {
    QV_log_level(1, format, arguments...);
}

// Service helpers; each logs its failure.
int QV_service_find(SNXServiceRecord** out, uint32_t usagePage, uint32_t usage);
int QV_service_find_by_name(SNXServiceRecord** out, const char* name);
// A data packet of the holder's service record.
void QV_service_notify(SNXServiceRecord* record, const void* data, uint32_t size, uint32_t flags,
                       uint64_t timestamp);
int QV_service_register_data(SNXServiceRecord** out, uint32_t usagePage, uint32_t usage,
                             SNXDataCallback callback, SNXArg argument);
// A one-byte property; 0 on any failure.
uint8_t QV_service_get_byte_property(SNXServiceRecord* record, uint32_t property);
// Whether the magnetometer runs its wide range: decided on the first call, kept after.
bool QV_magnetometer_wide_range();
