// The shared-memory record ring.

#include "sensorhub/framework/endpoints/iop_ringbuffer.h"

#include <cstring>

namespace {

constexpr uint32_t kMaxPieces = 16;
constexpr uint64_t kMaxPiece = 0x400000;
constexpr const char* kSource = "iop_ringbuffer.h";

uint32_t load(const iop_ringbuffer* r, uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, r->shared + offset, 4);
    return v;
}

void put(iop_ringbuffer* r, uint32_t offset, uint32_t v) {
    std::memcpy(r->shared + offset, &v, 4);
}

IopHeaderLayout layout(const iop_ringbuffer* r) {
    return IopLayout(r->line);
}

void barrier(iop_ringbuffer* r) {
    if (r->ops->barrier)
        r->ops->barrier(r->context);
}

void require(iop_ringbuffer* r, bool condition, uint32_t line) {
    if (!condition)
        r->ops->assertion(r->context, kSource, line);
}

uint32_t version_of(const iop_ringbuffer* r) {
    return load(r, 4) >> 16;
}

uint32_t round_up(uint32_t value, uint32_t granule) {
    return (value + granule - 1) / granule * granule;
}

// The size of a record whose header gives `length`, without wrapping for any length a peer writes.
uint64_t record_size(uint32_t length, uint32_t granule) {
    return (uint64_t{length} + kIopRecordHeader + granule - 1) / granule * granule;
}

// The capacity that the header gives lies within the area that was bound.
bool fits(const iop_ringbuffer* r, uint32_t capacity) {
    return capacity != 0 && uint64_t{capacity} + layout(r).data() <= r->size;
}

struct Header {
    uint32_t length, word1, word2, tag;
};

Header header_at(const iop_ringbuffer* r, uint32_t data, uint32_t offset) {
    uint32_t w[4];
    std::memcpy(w, r->shared + data + offset, 16);
    if (version_of(r) == kIopVersion7)
        return {w[1], w[2], w[3], w[0]};
    return {w[0], w[1], w[2], w[3]};
}

void store_header(iop_ringbuffer* r, uint32_t data, uint32_t offset, const Header& h) {
    const uint32_t w[4] = {h.tag, h.length, h.word1, h.word2};
    const uint32_t v6[4] = {h.length, h.word1, h.word2, h.tag};
    std::memcpy(r->shared + data + offset, version_of(r) == kIopVersion7 ? w : v6, 16);
}

}  // namespace

void iop_ringbuffer_init(iop_ringbuffer* ring, void* context, void* shared, uint32_t size,
                         const iop_ringbuffer_ops* ops, bool format, uint32_t version,
                         const iop_alignment* alignment) {
    ring->shared = static_cast<uint8_t*>(shared);
    ring->ops = ops;
    ring->context = context;
    ring->line = alignment && alignment->line ? alignment->line : 64;
    ring->granule = alignment && alignment->granule ? alignment->granule : 64;
    ring->size = size;
    const IopHeaderLayout l = layout(ring);
    if (format) {
        std::memset(ring->shared, 0, size);
        put(ring, 0, size - l.data());
        put(ring, 4, IopVersionWord(version));
    }
    ops->invalidate(context, 0, l.data());
    ring->read = load(ring, l.readIndex());
    ops->clean(context, 0, size);
    barrier(ring);
}

void iop_ringbuffer_reset(iop_ringbuffer* ring) {
    const IopHeaderLayout l = layout(ring);
    put(ring, l.readIndex(), 0);
    put(ring, l.writeIndex(), 0);
    ring->read = 0;
    const uint32_t capacity = load(ring, 0);
    ring->ops->invalidate(ring->context, l.data(), capacity);
    ring->ops->clean(ring->context, l.data(), capacity);
    ring->ops->clean(ring->context, 0, l.data());
    barrier(ring);
}

uint32_t iop_ringbuffer_capacity(const iop_ringbuffer* ring) {
    return ring->shared ? load(ring, 0) : 0;
}

uint32_t iop_ringbuffer_fill(iop_ringbuffer* ring) {
    if (!ring->shared)
        return 0;
    const IopHeaderLayout l = layout(ring);
    ring->ops->invalidate(ring->context, 0, l.data());
    const uint32_t s = load(ring, 0);
    const uint32_t r = load(ring, l.readIndex());
    const uint32_t w = load(ring, l.writeIndex());
    return s ? (w + s - r) % s : 0;
}

int iop_ringbuffer_write(iop_ringbuffer* ring, const SNXIovec* pieces, uint32_t count,
                         uint32_t word1, uint32_t word2, uint32_t tag) {
    if (!ring->shared || count > kMaxPieces)
        return 0;
    uint64_t length = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (pieces[i].length > kMaxPiece)
            return 0;
        length += pieces[i].length;
    }
    const IopHeaderLayout l = layout(ring);
    ring->ops->invalidate(ring->context, 0, l.data());
    const uint32_t s = load(ring, 0);
    const uint32_t r = load(ring, l.readIndex());
    const uint32_t w = load(ring, l.writeIndex());
    require(ring, fits(ring, s), 566);
    require(ring, r < s, 567);
    require(ring, w < s, 568);
    if (length == 0 || length > s)
        return 0;
    const uint32_t n = round_up(static_cast<uint32_t>(length) + kIopRecordHeader, ring->granule);
    bool marker = false;
    uint32_t p = w;
    if (w >= r && r != 0 && uint64_t{w} + n > s) {
        p = 0;
        marker = true;
    }
    const uint64_t e = uint64_t{p} + n;
    if (e >= r || e > s) {
        if (p < r)
            return 0;
        if (e >= s && (r == 0 || e != s))
            return 0;
    }
    if (version_of(ring) == kIopVersion7 && tag == 0)
        tag = kIopDefaultTag;
    const Header h{static_cast<uint32_t>(length), word1, word2, tag};
    store_header(ring, l.data(), p, h);
    uint32_t at = l.data() + p + kIopRecordHeader;
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(ring->shared + at, pieces[i].base, pieces[i].length);
        at += static_cast<uint32_t>(pieces[i].length);
    }
    std::memset(ring->shared + at, 0, l.data() + p + n - at);
    ring->ops->clean(ring->context, l.data() + p, n);
    if (marker && w + kIopRecordHeader <= s) {
        store_header(ring, l.data(), w, h);
        ring->ops->clean(ring->context, l.data() + w, kIopRecordHeader);
    }
    barrier(ring);
    const uint32_t next = e == s ? 0 : static_cast<uint32_t>(e);
    put(ring, l.writeIndex(), next);
    ring->ops->clean(ring->context, l.writeIndex(), 4);
    barrier(ring);
    ring->ops->invalidate(ring->context, l.readIndex(), 4);
    ring->ops->notify(ring->context, w, next, load(ring, l.readIndex()));
    return 1;
}

int iop_ringbuffer_read(iop_ringbuffer* ring, const uint8_t** payload, uint32_t* length,
                        uint32_t* word1, uint32_t* word2, uint32_t* tag) {
    if (!ring->shared)
        return 0;
    const IopHeaderLayout l = layout(ring);
    ring->ops->invalidate(ring->context, 0, l.data());
    const uint32_t s = load(ring, 0);
    const uint32_t w = load(ring, l.writeIndex());
    barrier(ring);
    const uint32_t r = ring->read;
    require(ring, fits(ring, s), 747);
    require(ring, r < s, 748);
    require(ring, w < s, 749);
    if (r == w)
        return 0;
    uint32_t p = r + kIopRecordHeader > s ? 0 : r;
    ring->ops->invalidate(ring->context, l.data() + p, ring->granule);
    Header h = header_at(ring, l.data(), p);
    uint64_t size = record_size(h.length, ring->granule);
    require(ring, h.length != 0, 778);
    require(ring, size < s, 779);
    if (p + size > s) {
        require(ring, w < p, 786);
        p = 0;
        ring->ops->invalidate(ring->context, l.data(), ring->granule);
        h = header_at(ring, l.data(), 0);
        size = record_size(h.length, ring->granule);
        require(ring, h.length != 0, 778);
        require(ring, size < s, 779);
    }
    require(ring, !(p < w && w < p + size), 790);
    ring->ops->invalidate(ring->context, l.data() + p, static_cast<uint32_t>(size));
    if (payload)
        *payload = ring->shared + l.data() + p + kIopRecordHeader;
    if (length)
        *length = h.length;
    if (word1)
        *word1 = h.word1;
    if (word2)
        *word2 = h.word2;
    if (tag)
        *tag = h.tag;
    ring->read = p + size == s ? 0 : static_cast<uint32_t>(p + size);
    return 1;
}

void iop_ringbuffer_consume(iop_ringbuffer* ring) {
    const IopHeaderLayout l = layout(ring);
    put(ring, l.readIndex(), ring->read);
    ring->ops->clean(ring->context, l.readIndex(), 4);
    barrier(ring);
}
