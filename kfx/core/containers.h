#pragma once

// Fixed-capacity containers. Their storage is allocated once, at construction; none of them
// locks: each belongs to one task, or its user masks interrupts.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/os/heap.h"

// A queue of pointer-sized values.
class CFifo : public CHeapAllocated {
public:
    explicit CFifo(size_t capacity);
    virtual ~CFifo();
    CFifo(const CFifo&) = delete;
    CFifo& operator=(const CFifo&) = delete;
    virtual int DbgLevelSet(int level);
    virtual uint64_t SpecialFn(uint64_t, uint64_t, uint64_t, uint64_t) { return 0; }

    // 0, or -1 when full.
    int Put(const void* value);
    // The oldest value, or null when empty.
    void* Get();
    // The value at position i (0 = oldest), or null beyond the last.
    void* PeekByIndex(size_t i) const;
    // Removes entries until Get yields null: an entry that holds null stops it.
    void Flush();
    size_t Count() const { return m_count; }
    size_t Capacity() const { return m_capacity; }
    bool Valid() const { return m_nodes != nullptr; }

protected:
    struct sNode {
        sNode* next;
        const void* value;
    };
    void Release(sNode* node);

    int m_debugLevel = 0;
    sNode* m_nodes = nullptr;
    sNode* m_free = nullptr;
    sNode* m_head = nullptr;
    sNode* m_tail = nullptr;
    size_t m_count = 0;
    size_t m_capacity = 0;
};

// A FIFO from which any entry can be taken by position.
class CList : public CFifo {
public:
    explicit CList(size_t capacity) : CFifo(capacity) {}
    // The value at position i, removed; null when there are fewer than i + 1 entries.
    void* RemoveByIndex(size_t i);
};

// A pool of the indices 0 to n - 1, handed out oldest first.
class CIndexPool : public CFifo {
public:
    static constexpr size_t kNone = SIZE_MAX;

    explicit CIndexPool(size_t n);
    // A free index, or kNone.
    size_t Get();
    // 0, or -1 for kNone or an index not below n.
    int Return(size_t index);
    void Reset();
    size_t InUse() const { return m_inUse; }

private:
    size_t m_inUse = 0;
    size_t m_n;
};

// A named ring of nodes between an interrupt handler (producer) and a task (consumer). Each side
// moves its own index and count.
class CInterruptBuffer : public CObject {
public:
    struct sNode {
        uint64_t word[3];
    };
    static_assert(sizeof(sNode) == 24);

    CInterruptBuffer(const char* name, CObject* parent, unsigned depth);
    ~CInterruptBuffer() override;
    void Info() const override;

    sNode* Nodes() { return m_nodes; }
    size_t NodeCount() const { return m_nodeCount; }

    volatile uint32_t writeIndex = 0;
    volatile uint32_t readIndex = 0;
    volatile uint32_t readCount = 0;
    volatile uint32_t writeCount = 0;
    volatile uint32_t errorCode = 0;

private:
    sNode* m_nodes = nullptr;
    size_t m_nodeCount;
};
