/*
 * Keeps numbered properties in 17 hash chains and copies their values in and out under access and
 * size checks. operator[] looks an id up and, on a miss, takes a descriptor from the pool in use
 * and links it at the tail of its chain; a used-up pool is replaced by a heap block of ten. Blocks
 * stay linked until the destructor, so descriptors keep their addresses. The checked copies work
 * on one descriptor and take no lock themselves.
 */
#include "sensorhub/audio/framework/AudioPropertyTable.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioPropertyTable";

// Answered when the heap cannot give a new block: reads and writes of it fail.
PropertyDescriptor sRefusingDescriptor{};

}  // namespace

void PropertyDescriptor::setData(void* storage, uint64_t dataSize, Access mode) {
    // The size field has 16 bits, so 65535 is the largest length the cast below keeps; 65536 would
    // turn into 0.
    if (dataSize > std::numeric_limits<uint16_t>::max())
        audio_panic("dataSize > std::numeric_limits<uint16_t>::max()");
    type = kDataType;
    access = mode;
    size = static_cast<uint16_t>(dataSize);
    value = reinterpret_cast<uintptr_t>(storage);
}

PropertyDescriptor::Result PropertyDescriptor::GetPropertyData(void* out, uint64_t* room) const {
    if (access == kUninitialized) {
        AUDIO_LOG("this->access == kUninitialized");
        return kRefused;
    }
    // A data property with null storage goes on to the u32 path, where it reads as four zero
    // bytes.
    if (type == kDataType && valuePtr()) {
        if (*room < size) {
            AUDIO_LOG("dataSize(%d) < size(%d)", static_cast<int>(*room), size);
            *room = 0;
            return kSizeMismatch;
        }
        std::memcpy(out, valuePtr(), size);
        *room = size;
        return kSuccess;
    }
    // Unlike the data path, a short room is left as it was: a room of 3 is refused and still reads
    // 3.
    if (*room < 4)
        return kRefused;
    const uint32_t v = u32();
    std::memcpy(out, &v, 4);
    *room = 4;
    return kSuccess;
}

PropertyDescriptor::Result PropertyDescriptor::SetPropertyData(const void* data, uint64_t length) {
    if (access != kReadWrite) {
        AUDIO_LOG("this->access != kReadWrite");
        return kRefused;
    }
    if (type == kDataType) {
        if (!valuePtr()) {
            AUDIO_LOG("kDataType with valuePtr == nullptr");
            return kSizeMismatch;
        }
        // The limit is the current size, which each write can lower: after 4 bytes go into a
        // 6-byte property, 6 bytes are turned down until setData sets the size again.
        if (length > size) {
            AUDIO_LOG("dataSize(%zu) > size(%hu)", static_cast<size_t>(length), size);
            return kSizeMismatch;
        }
        std::memcpy(valuePtr(), data, length);
        // The stored length follows the last write.
        size = static_cast<uint16_t>(length);
        return kSuccess;
    }
    if (length != 4) {
        AUDIO_LOG("kDataType with valuePtr == nullptr");
        return kSizeMismatch;
    }
    uint32_t v;
    std::memcpy(&v, data, 4);
    set(v);
    return kSuccess;
}

// A block of descriptors from the heap, once the pool in use is taken up. Its descriptors stay
// chained for the table's lifetime, so a block is given back only with the table.
struct TovraVGLAudioPropertyTable::GrowthBlock {
    PropertyDescriptor descriptors[kGrowth];
    GrowthBlock* previous;
};

TovraVGLAudioPropertyTable::TovraVGLAudioPropertyTable(PropertyDescriptor** buckets,
                                                       PropertyDescriptor* pool, uint32_t capacity)
    : buckets_(buckets), pool_(pool), free_(capacity) {
    PLX_lock_init(&lock_);
}

TovraVGLAudioPropertyTable::~TovraVGLAudioPropertyTable() {
    // A table with inline storage has nulled buckets_ and pool_ in its own destructor, which runs
    // first, and free does nothing on null.
    std::free(buckets_);
    // Once the pool has grown, the block in use is the newest growth block, freed below.
    if (!grown_)
        std::free(pool_);
    while (GrowthBlock* block = grown_) {
        // The link lies inside the block, so it is read before the block is freed.
        grown_ = block->previous;
        std::free(block);
    }
}

PropertyListener* TovraVGLAudioPropertyTable::allocateListener() {
    return static_cast<PropertyListener*>(std::calloc(1, sizeof(PropertyListener)));
}

PropertyDescriptor* TovraVGLAudioPropertyTable::lookup(uint32_t id) {
    if (lastFound_ && lastFound_->id == id)
        return lastFound_;
    PropertyDescriptor* d = buckets_[id % kBuckets];
    while (d && d->id != id)
        d = d->next;
    // A miss stores null, so the next lookup walks its chain again.
    lastFound_ = d;
    return d;
}

PropertyDescriptor* TovraVGLAudioPropertyTable::find(uint32_t id) {
    return lookup(id);
}

PropertyDescriptor& TovraVGLAudioPropertyTable::operator[](uint32_t id) {
    // Held from the search to the linking, so two threads that ask for the same new id cannot both
    // add it.
    LockGuard guard(&lock_);
    if (PropertyDescriptor* d = lookup(id))
        return *d;
    if (free_ == 0) {
        AUDIO_LOG("Allocating %d PropertyDescriptor", static_cast<int>(kGrowth));
        auto* block = static_cast<GrowthBlock*>(std::calloc(1, sizeof(GrowthBlock)));
        if (!block) {
            // Cleared on each failure, as an earlier caller may have written to this shared
            // descriptor. Zero access is kUninitialized, which both checked copies refuse.
            sRefusingDescriptor = {};
            return sRefusingDescriptor;
        }
        // The previous block stays in use: its descriptors are still chained.
        block->previous = grown_;
        grown_ = block;
        pool_ = block->descriptors;
        free_ = kGrowth;
    }
    // free_ is both the number left and the index past the next one: a new block of 10 gives out
    // index 9 first.
    PropertyDescriptor* d = &pool_[--free_];
    *d = {};
    d->id = id;
    d->access = PropertyDescriptor::kReadWrite;
    // Walking the links themselves treats an empty bucket and a chain's end alike. Ids 17 and 0
    // share bucket 0, in order of creation.
    PropertyDescriptor** tail = &buckets_[id % kBuckets];
    while (*tail)
        tail = &(*tail)->next;
    *tail = d;
    ++count_;
    lastFound_ = d;
    return *d;
}

uint32_t TovraVGLAudioPropertyTable::longestChain() const {
    uint32_t longest = 0;
    for (uint32_t b = 0; b < kBuckets; ++b) {
        uint32_t n = 0;
        for (const PropertyDescriptor* d = buckets_[b]; d; d = d->next)
            ++n;
        if (n > longest)
            longest = n;
    }
    return longest;
}
