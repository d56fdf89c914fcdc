/*
 * Holds frames in a queue of pooled entries, where an entry keeps its buffers retained until
 * ReleaseOneFrame drops them. A put evicts the oldest frame of a full ring and then builds the new
 * entry; at depth 1 it can instead let KeepBetter turn both frames' metadata into candidates for
 * PickBestFrameHistoryFrame. Depth starts at 0, so nothing is queued until SetDepth raises it.
 * Entries go back to the frame pool as late as the destructor, so the pool must outlive the ring.
 */
#include "camera/backend/FrameHistory/CFrameHistoryRing.h"

#include <cstring>

#include "camera/records/sMetaData.h"
#include "kfx/core/CBuffer.h"
#include "platform/arithmetic.h"

namespace {

void ReleaseIf(CBuffer*& buffer) {
    if (buffer)
        buffer->Release();
    buffer = nullptr;
}

CBuffer* Retained(CBuffer* buffer) {
    if (buffer)
        buffer->Retain();
    return buffer;
}

// A frame as short as this is kept whatever the focus says.
constexpr uint32_t kShortExposureUs = 10000;
// Weights by age in a deeper ring, and by hold time (in fifteenths of a second) at depth 1.
constexpr float kAgeWeights[] = {1.0f, 0.95f, 0.85f, 0.85f, 0.85f, 0.85f, 0.85f};
constexpr float kHoldWeights[] = {1.0f, 0.95f, 0.85f, 0.75f};
constexpr uint64_t kHoldUnitQ8 = 15 * 256;

// The two reductions add up: a sum of 3600 with flag 0 and mode 2 becomes 900, then 225.
int64_t FocusScore(const sFrameHistoryCandidate& c) {
    int64_t score = c.focusSum;
    if (c.focusScaleFlag == 0)
        score >>= 2;
    if (c.focusScaleMode == 1)
        score >>= 1;
    else if (c.focusScaleMode == 2)
        score >>= 2;
    return score;
}

}  // namespace

size_t PickBestFrameHistoryFrame(size_t depth, std::span<const sFrameHistoryCandidate> frames) {
    const size_t n = frames.size();
    if (n == 0)
        return 0;
    if (frames[n - 1].exposureUs < kShortExposureUs)
        return n - 1;
    // n stands for no winner yet. Since bestValue starts at 0 and the test below is strict, a zero
    // score never wins and a tie goes to the older frame.
    size_t best = n;
    float bestValue = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const sFrameHistoryCandidate& c = frames[i];
        if (c.focusSum < 0)
            continue;
        float weight = 0.0f;
        if (depth >= 2) {
            const size_t age = n - 1 - i;
            // Ages beyond the table share its last weight. With three frames the ages are 2, 1 and
            // 0, weighing 0.85, 0.95 and 1.
            weight = kAgeWeights[age < std::size(kAgeWeights) ? age : std::size(kAgeWeights) - 1];
        } else {
            // At 30 frames a second the rate is 7680, so a count of 1 gives 3840 / 7680 = 0 and
            // full weight, 2 gives 1 and 0.95, and 8 gives 4, past the table, so 0. A rate of 0
            // yields 0, which is full weight.
            const uint64_t held =
                platform::DivideOrZero<uint64_t>(c.heldCount * kHoldUnitQ8, c.frameRateQ8);
            weight = held < std::size(kHoldWeights) ? kHoldWeights[held] : 0.0f;
        }
        const float value = weight * static_cast<float>(FocusScore(c));
        if (value > bestValue) {
            bestValue = value;
            best = i;
        }
    }
    return best < n ? best : n - 1;
}

void sFrameHistoryEvicted::Release() {
    ReleaseIf(image);
    ReleaseIf(hostMeta);
}

void sFrameHistoryEvicted::Take(sFrameDescriptor* entry) {
    // Dropping the earlier pair first lets a caller pass the same object to successive puts
    // without leaking a retain.
    Release();
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    image = Retained(buffers[kHistoryRawImage]);
    hostMeta = Retained(buffers[kHistoryHostMeta]);
}

CFrameHistoryRing::CFrameHistoryRing(CPool* framePool, size_t capacity)
    : m_pool(framePool), m_queue(framePool, this, capacity), m_capacity(capacity) {}

CFrameHistoryRing::~CFrameHistoryRing() {
    FlushFrameHistory();
}

int CFrameHistoryRing::SetDepth(size_t depth) {
    if (depth > m_capacity)
        return -1;
    m_depth = depth;
    // Frames dropped here are released outright and not handed to the caller.
    while (m_queue.Count() > m_depth)
        ReleaseOneFrame(m_queue.Get(nullptr));
    return 0;
}

uint64_t CFrameHistoryRing::HeldCount(const sFrameDescriptor* entry) {
    uint64_t held;
    std::memcpy(&held, reinterpret_cast<const uint8_t*>(entry) + kHeldCountAt, sizeof held);
    return held;
}

sFrameDescriptor* CFrameHistoryRing::MakeEntry(uint64_t inputId, CBuffer* const* slots,
                                               size_t length, const void* data) {
    if (!m_pool || m_pool->EntrySize() < kEntryBytes)
        return nullptr;
    auto* entry = static_cast<sFrameDescriptor*>(m_pool->Get());
    if (!entry)
        return nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(entry);
    // Zeroing also starts the held count at 0 in a recycled entry.
    std::memset(bytes, 0, kEntryBytes);
    entry->kind = CMsgQueue::kBufferRef;
    entry->index = inputId;
    entry->count = kHistorySlots;
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    for (size_t i = 0; i < kHistorySlots; ++i)
        buffers[i] = Retained(slots[i]);
    // The length stored is the clamped one, and null data stores 0 whatever length says.
    const uint64_t kept = data ? (length < kMaxData ? length : kMaxData) : 0;
    std::memcpy(bytes + CMsgQueue::kExtraLengthAt, &kept, sizeof kept);
    if (kept)
        std::memcpy(CMsgQueue::Extra(entry), data, kept);
    return entry;
}

bool CFrameHistoryRing::PutFrameInFrameHistory(uint64_t inputId, CBuffer* const* slots,
                                               size_t length, const void* data, bool replace,
                                               bool enqueue, sFrameHistoryEvicted* evicted,
                                               sFrameDescriptor** kept) {
    const bool queued = enqueue && m_depth != 0;
    // Weighing needs a second pool entry while the held frame still has its own. If there is none,
    // control falls through to the eviction below, and the held frame leaves unweighed.
    if (queued && m_depth == 1 && !replace && m_queue.Count() == 1) {
        sFrameDescriptor* entry = MakeEntry(inputId, slots, length, data);
        if (entry)
            return KeepBetter(entry, evicted);
    }
    // The oldest frame of a full ring leaves first, so that a ring as deep as the shared pool
    // still turns over.
    if (queued && m_queue.Count() >= m_depth) {
        sFrameDescriptor* oldest = m_queue.Get(nullptr);
        // Take must come before the release, while the entry still holds its buffers.
        if (evicted)
            evicted->Take(oldest);
        ReleaseOneFrame(oldest);
    }
    sFrameDescriptor* entry = MakeEntry(inputId, slots, length, data);
    if (!entry) {
        // No entry to hold it: the frame passes as one that is not queued.
        if (evicted) {
            evicted->Release();
            evicted->image = Retained(slots[kHistoryRawImage]);
            evicted->hostMeta = Retained(slots[kHistoryHostMeta]);
        }
        return false;
    }
    if (!queued) {
        if (evicted)
            evicted->Take(entry);
        // Ownership of the entry passes to the caller here. At depth 0 with enqueue true, the
        // entry is released instead and the result is false.
        if (!enqueue && kept) {
            *kept = entry;
            return true;
        }
        ReleaseOneFrame(entry);
        return false;
    }
    m_queue.Put(entry);
    return true;
}

sFrameHistoryCandidate CFrameHistoryRing::CandidateOf(sFrameDescriptor* entry) {
    sFrameHistoryCandidate c{};
    c.heldCount = HeldCount(entry);
    CBuffer* buffer = CMsgQueue::Buffers(entry)[kHistoryMetaData];
    // Without a readable record the candidate stays zeroed. Its exposure of 0 counts as short, so
    // as the newest frame it wins outright; as the held frame it scores 0 and loses.
    if (!buffer || !buffer->PlaneCount() || buffer->PlaneSize(0) < sizeof(sMetaData))
        return c;
    const auto& m = *static_cast<const sMetaData*>(buffer->PlaneAddress(0));
    c.exposureUs = m.ae.exposureUs;
    c.frameRateQ8 = m.frameRateQ8;
    // Adding as unsigned avoids signed overflow; a total that turns negative is skipped by the
    // choice.
    for (uint64_t sum : m.af.windowScoreMain)
        c.focusSum = static_cast<int64_t>(static_cast<uint64_t>(c.focusSum) + sum);
    // The focus filter's record carries no scale flag or mode: its sums are on one scale for
    // every frame, so they count as they stand (flag 1, mode 0).
    c.focusScaleFlag = 1;
    c.focusScaleMode = 0;
    return c;
}

// The ring must hold a frame, since the entry taken out is used unchecked.
bool CFrameHistoryRing::KeepBetter(sFrameDescriptor* entry, sFrameHistoryEvicted* evicted) {
    sFrameDescriptor* held = m_queue.Get(nullptr);
    // The count rises before the weighing, so a first comparison already sees 1. It lives in the
    // entry, so it survives requeuing.
    const uint64_t count = HeldCount(held) + 1;
    std::memcpy(reinterpret_cast<uint8_t*>(held) + kHeldCountAt, &count, sizeof count);
    const sFrameHistoryCandidate pair[2] = {CandidateOf(held), CandidateOf(entry)};
    const bool newWins = PickBestFrameHistoryFrame(m_depth, pair) == 1;
    sFrameDescriptor* loser = newWins ? held : entry;
    if (evicted)
        evicted->Take(loser);
    ReleaseOneFrame(loser);
    m_queue.Put(newWins ? entry : held);
    return newWins;
}

// The entry must already be out of the queue, because this does not unlink it.
void CFrameHistoryRing::ReleaseOneFrame(sFrameDescriptor* entry) {
    if (!entry)
        return;
    CBuffer** buffers = CMsgQueue::Buffers(entry);
    const size_t count =
        entry->count < CMsgQueue::kMaxBuffers ? entry->count : CMsgQueue::kMaxBuffers;
    for (size_t i = 0; i < count; ++i)
        ReleaseIf(buffers[i]);
    m_pool->Return(entry);
}

void CFrameHistoryRing::FlushFrameHistory() {
    while (sFrameDescriptor* entry = m_queue.Get(nullptr))
        ReleaseOneFrame(entry);
}
