/*
 * Supplies the motion library's shared arithmetic and its wrappers around service calls. The
 * filters and the covariance work in place on objects their callers own and carry state between
 * calls, so samples must arrive in order. The state machine walks its owner's table on each event.
 * One answer, the magnetometer's range, is held here for the whole program once it has been asked
 * for.
 */
#include "sensorhub/motion/QVUtilities.h"

#include "platform/arithmetic.h"
#include "sensorhub/framework/ProfileService.h"
#include "sensorhub/framework/dsp/dsp.h"

void QV_cross_matrix(const QVVector3& v, float out[9]) {
    const float m[9] = {0, v.z, -v.y, -v.z, 0, v.x, v.y, -v.x, 0};
    std::memcpy(out, m, sizeof m);
}

QVVector3 QV_affine(const float map[12], const QVVector4& w) {
    QVVector3 r;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            r[row] += w.v[column] * map[column * 3 + row];
    return r;
}

// The first argument of atan2 is never negative, so the result stays within 0 to 180 whichever way
// x and y point: (1, 0, -1) gives 45 and (1, 0, 0) gives 90.
float QV_tilt_degrees(const QVVector3& v) {
    return std::atan2(std::sqrt(v.x * v.x + v.y * v.y), -v.z) * 57.29578f;
}

// The gain holds only for updates spaced by dt: dt 1 with tau 10 gives about 0.095. A tau of 0 is
// handled apart, as it would be a divisor.
void QVLowPass::init(float tau, float dt) {
    count = 0;
    y[0] = y[1] = y[2] = 0;
    gain = tau == 0 ? 1.0f : 1.0f - std::exp(-dt / tau);
}

void QVLowPass::update(const float x[3]) {
    const uint32_t c = count++;
    for (int k = 0; k < 3; ++k) {
        // The first three samples are averaged, so the output does not creep up from the zeros set
        // by init: inputs 3, 6, 9 give 3, 4.5, 6.
        if (c >= 3)
            y[k] = y[k] - gain * (y[k] - x[k]);
        else
            y[k] = (static_cast<float>(c) * y[k] + x[k]) / static_cast<float>(c + 1);
    }
}

void QVDecimatingLowPass::init(float dt, float outputPeriod, float tau) {
    filter.init(tau, dt);
    // Rounds to the nearest whole number of inputs: dt 10 and period 25 give 3. The floor of 1 is
    // needed because update decrements before it tests, and a countdown of 0 would wrap round.
    const float ratio = std::trunc(outputPeriod / dt + 0.5f);
    reload = countdown = ratio < 1 ? 1 : platform::SaturateCast<uint64_t>(ratio);
}

bool QVDecimatingLowPass::update(const float x[3]) {
    filter.update(x);
    if (--countdown)
        return false;
    countdown = reload;
    return true;
}

float QVUDCovariance::u(int i, int j) const {
    if (i == j)
        return 1;
    if (i > j)
        return 0;
    return i == 0 ? (j == 1 ? u01 : u02) : u12;
}

// Valid only for i < j: the diagonal and the zeros below it have no storage to refer to.
float& QVUDCovariance::uRef(int i, int j) {
    return i == 0 ? (j == 1 ? u01 : u02) : u12;
}

float QVUDCovariance::element(int i, int j) const {
    float s = 0;
    // Earlier terms hold a zero factor from U. Element (0, 1) is u01·d1 + u02·d2·u12.
    for (int k = i > j ? i : j; k < 3; ++k)
        s += u(i, k) * d[k] * u(j, k);
    return s;
}

QVVector3 QVUDCovariance::update(const float h[9], const float r[3], const float y[3]) {
    QVVector3 delta;
    for (uint32_t m = 0; m < 3; ++m) {
        const float hm[3] = {h[m], h[m + 3], h[m + 6]};
        float f[3], g[3];
        for (int j = 0; j < 3; ++j) {
            f[j] = hm[j];
            for (int k = 0; k < j; ++k)
                f[j] += u(k, j) * hm[k];
            g[j] = d[j] * f[j];
        }
        // alpha builds up to the variance of the innovation. With U the identity, d all 1,
        // coefficients (1, 0, 0) and r 1, it reaches 2, d[0] falls to 0.5 and delta.x gains y / 2.
        float alpha = r[m] + f[0] * g[0];
        bool failed = alpha <= 0;
        if (!failed) {
            d[0] = d[0] * r[m] / alpha;
            for (int j = 1; j < 3 && !failed; ++j) {
                const float next = alpha + f[j] * g[j];
                if (next <= 0) {
                    failed = true;
                    break;
                }
                d[j] = d[j] * alpha / next;
                const float lambda = -f[j] / alpha;
                for (int k = 0; k < j; ++k) {
                    // The old factor is saved because g[k] needs it after uRef has overwritten it.
                    const float before = u(k, j);
                    uRef(k, j) = before + lambda * g[k];
                    g[k] = g[k] + before * g[j];
                }
                alpha = next;
            }
        }
        if (failed) {
            QV_log(QV_FMT("%zu: alpha <= 0, matrix ! positive definite"), m);
            return {};
        }
        for (int k = 0; k < 3; ++k)
            delta[k] += g[k] * (y[m] / alpha);
    }
    return delta;
}

void QV_sort(void* array, uint32_t elementSize, uint32_t n,
             int (*comparator)(const void*, const void*)) {
    auto* bytes = static_cast<uint8_t*>(array);
    uint8_t temporary[64];
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t best = i;
        for (uint32_t j = i + 1; j < n; ++j)
            if (comparator(bytes + best * elementSize, bytes + j * elementSize))
                best = j;
        if (best == i)
            continue;
        // Swapping in pieces lets a fixed buffer serve any element size: 100 bytes move as 64,
        // then 36.
        for (uint32_t done = 0; done < elementSize; done += sizeof temporary) {
            const uint32_t k =
                elementSize - done < sizeof temporary ? elementSize - done : sizeof temporary;
            std::memcpy(temporary, bytes + i * elementSize + done, k);
            std::memcpy(bytes + i * elementSize + done, bytes + best * elementSize + done, k);
            std::memcpy(bytes + best * elementSize + done, temporary, k);
        }
    }
}

int QV_pair_greater(const void* a, const void* b) {
    return SNX_read<float>(a, 4) > SNX_read<float>(b, 4);
}

int QV_pair_less(const void* a, const void* b) {
    return SNX_read<float>(a, 4) < SNX_read<float>(b, 4);
}

void QV_amplitude_spectrum(float out[128], const QVRing<float, 256>& ring) {
    float transform[256];
    // The ring need not be unrolled first: rotating the input of a Fourier transform shifts phases
    // and leaves amplitudes unchanged.
    dsp_fft_real_256(ring.elements, transform);
    out[0] = 0;
    for (int k = 1; k < 128; ++k) {
        const float re = transform[2 * k], im = transform[2 * k + 1];
        out[k] = std::sqrt(re * re + im * im) / 32;
    }
}

uint32_t QV_guard_always(QVStateMachine*, void*) {
    return 1;
}

// Table order decides between rows of the same state and event, so a guarded row must precede its
// fallback. An event without a passing row changes nothing.
void QVStateMachine::post(uint8_t event, void* argument) {
    for (uint64_t i = 0; i < rowCount; ++i) {
        const QVTransition& row = rows[i];
        if (row.event != event || row.from != state || !row.guard(this, argument))
            continue;
        if (id <= 7 && row.to != state) {
            QV_log(QV_FMT("[FSM] %u,event,%u,transition,from,%u,to,%u"), id, event, state, row.to);
            ProfileService::trace(7, id, 0, 3, event, state, row.to);
        }
        // Set before the action runs, so an action that posts another event starts from the new
        // state.
        state = row.to;
        if (row.action)
            row.action(this, argument);
        return;
    }
}

int QV_service_find(SNXServiceRecord** out, uint32_t usagePage, uint32_t usage) {
    if (SNX_service_find(usagePage, usage, out))
        return 1;
    QV_log(QV_FMT("SNX_service_find(%u, %u) failed."), usagePage, usage);
    return 0;
}

int QV_service_find_by_name(SNXServiceRecord** out, const char* name) {
    if (SNX_service_find_by_name(name, out))
        return 1;
    QV_log(QV_FMT("SNX_service_find_by_name() failed."));
    return 0;
}

void QV_service_notify(SNXServiceRecord* record, const void* data, uint32_t size, uint32_t flags,
                       uint64_t timestamp) {
    SNX_service_notify_data(record, flags, timestamp, data, size);
}

int QV_service_register_data(SNXServiceRecord** out, uint32_t usagePage, uint32_t usage,
                             SNXDataCallback callback, SNXArg argument) {
    if (!QV_service_find(out, usagePage, usage))
        return 0;
    if (const SNXStatus s =
            SNX_service_register_data_callback(*out, callback, argument, argument)) {
        QV_log(QV_FMT("SNX_service_register_data_callback() = %d."), s);
        return 0;
    }
    return 1;
}

uint8_t QV_service_get_byte_property(SNXServiceRecord* record, uint32_t property) {
    uint8_t value = 0;
    uint32_t size = 1;
    const SNXStatus s = SNX_service_get_property(record, property, &value, &size, nullptr);
    // A property of another length counts as a failure, and the caller sees the same 0 as for a
    // stored 0.
    if (s == kSNXSuccess && size == 1)
        return value;
    QV_log(QV_FMT("SNX_service_get_property(%x, %d, ...) = %d."), record ? record->id : 0, property,
           s);
    return 0;
}

namespace {
uint8_t g_wide_range_done;
uint8_t g_wide_range;
}  // namespace

bool QV_magnetometer_wide_range() {
    if (!g_wide_range_done) {
        // Marked before the lookup, so the first answer stands even when no service is found.
        g_wide_range_done = 1;
        SNXServiceRecord* compass = nullptr;
        g_wide_range = SNX_service_find(0xFF00, 10, &compass) &&
                       QV_service_get_byte_property(compass, 216) != 0;
    }
    return g_wide_range;
}
