#pragma once

// The keyed store of numbered properties that every audio object carries: a hash table of
// descriptors with chained buckets. A property holds a u32 kept in its descriptor, or points at
// storage that its owner keeps (a data property). Descriptors are never removed, so a pointer to
// one stays valid for the table's lifetime. Each property also heads the list of the nodes that
// listen to its changes; the table hands out the list's records.

#include <cstdint>

#include "kit/kernel/lock.h"

struct PropertyListener {
    uint32_t identifier;  // The listening node.
    PropertyListener* next;
};

struct PropertyDescriptor {
    enum Type : uint8_t { kValueType = 0, kDataType = 1 };
    enum Access : uint8_t { kUninitialized = 0, kReadWrite = 1, kReadOnly = 2 };
    // Results of the checked copies; callers turn them into their own status.
    enum Result : uint32_t { kSuccess = 0, kRefused = 3, kSizeMismatch = 4 };

    uint8_t type;
    uint8_t access;
    uint16_t size;  // Bytes of a data property's value.
    uint32_t id;
    uint64_t value;  // The u32 in its low half, or the address of a data property's storage.
    PropertyDescriptor* next;
    PropertyListener* listeners;

    uint32_t u32() const { return static_cast<uint32_t>(value); }
    void set(uint32_t v) { value = v; }
    void* valuePtr() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }

    // Makes this a data property over `storage`; 64 KiB or more stops the firmware.
    void setData(void* storage, uint64_t dataSize, Access mode);
    // *size: room in `out` on entry, bytes written on return.
    Result GetPropertyData(void* out, uint64_t* size) const;
    Result SetPropertyData(const void* data, uint64_t size);
};
static_assert(sizeof(PropertyDescriptor) == 32);

// Hands out listener records: only the resource manager's table has one.
class PropertyListenerAllocator {
public:
    virtual PropertyListener* allocateListener() = 0;

protected:
    ~PropertyListenerAllocator() = default;
};

class TovraVGLAudioPropertyTable {
public:
    static constexpr uint32_t kBuckets = 17;
    static constexpr uint32_t kGrowth = 10;  // Descriptors per heap block once the pool is used.

    virtual ~TovraVGLAudioPropertyTable();
    // A free record (identifier 0, next null), or null.
    virtual PropertyListener* allocateListener();

    // Lookup or create; a new property is a read-write u32 of value 0. When the heap is out, a
    // descriptor that refuses every access is answered.
    PropertyDescriptor& operator[](uint32_t id);
    // Lookup without creating; null when the table does not hold the id.
    PropertyDescriptor* find(uint32_t id);

    PLX_lock& lock() { return lock_; }
    uint32_t propertyCount() const { return count_; }
    uint32_t longestChain() const;
    uint32_t freeDescriptors() const { return free_; }

protected:
    TovraVGLAudioPropertyTable(PropertyDescriptor** buckets, PropertyDescriptor* pool,
                               uint32_t capacity);
    // Freed by the destructor when set; a table with inline storage clears them first. The blocks
    // the pool grew by are the table's own and go with it.
    PropertyDescriptor** buckets_;
    PropertyDescriptor* pool_;

private:
    struct GrowthBlock;
    PropertyDescriptor* lookup(uint32_t id);

    GrowthBlock* grown_ = nullptr;  // The newest block; each holds the one before it.
    uint32_t free_;
    uint32_t count_ = 0;
    PropertyDescriptor* lastFound_ = nullptr;
    PLX_lock lock_;
};

// A table with an inline pool of N descriptors; it grows on the heap past N.
template <uint32_t N>
class TovraVGLAudioFixedPropertyTable final : public TovraVGLAudioPropertyTable {
public:
    explicit TovraVGLAudioFixedPropertyTable(PropertyListenerAllocator* allocator = nullptr)
        : TovraVGLAudioPropertyTable(inlineBuckets_, inlineDescriptors_, N),
          allocator_(allocator) {}
    ~TovraVGLAudioFixedPropertyTable() override {
        buckets_ = nullptr;
        pool_ = nullptr;
    }
    PropertyListener* allocateListener() override {
        return allocator_ ? allocator_->allocateListener() : nullptr;
    }

private:
    PropertyDescriptor inlineDescriptors_[N]{};
    PropertyDescriptor* inlineBuckets_[kBuckets]{};
    PropertyListenerAllocator* allocator_;
};
