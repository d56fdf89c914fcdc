#include "kfx/core/containers.h"

#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

// ---- CFifo --------------------------------------------------------------------------------------

CFifo::CFifo(size_t capacity) {
    if (capacity == 0)
        capacity = 1;
    m_nodes = static_cast<sNode*>(_kfxCalloc(capacity, sizeof(sNode)));
    if (!m_nodes)
        return;
    m_capacity = capacity;
    for (size_t i = 0; i + 1 < capacity; i++)
        m_nodes[i].next = &m_nodes[i + 1];
    m_free = &m_nodes[0];
}

CFifo::~CFifo() {
    _kfxFree(m_nodes);
}

int CFifo::DbgLevelSet(int level) {
    const int previous = m_debugLevel;
    m_debugLevel = level;
    return previous;
}

int CFifo::Put(const void* value) {
    sNode* node = m_free;
    if (!node)
        return -1;
    m_free = node->next;
    node->value = value;
    node->next = nullptr;
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    m_count++;
    return 0;
}

void CFifo::Release(sNode* node) {
    node->value = nullptr;
    node->next = m_free;
    m_free = node;
    m_count--;
}

void* CFifo::Get() {
    sNode* node = m_head;
    if (!node)
        return nullptr;
    m_head = node->next;
    if (!m_head)
        m_tail = nullptr;
    void* value = const_cast<void*>(node->value);
    Release(node);
    return value;
}

void* CFifo::PeekByIndex(size_t i) const {
    const sNode* node = m_head;
    for (; node && i > 0; i--)
        node = node->next;
    return node ? const_cast<void*>(node->value) : nullptr;
}

void CFifo::Flush() {
    while (Get()) {
    }
}

// ---- CList --------------------------------------------------------------------------------------

void* CList::RemoveByIndex(size_t i) {
    sNode* previous = nullptr;
    sNode* node = m_head;
    for (; node && i > 0; i--) {
        previous = node;
        node = node->next;
    }
    if (!node)
        return nullptr;
    if (previous)
        previous->next = node->next;
    else
        m_head = node->next;
    if (m_tail == node)
        m_tail = previous;
    void* value = const_cast<void*>(node->value);
    Release(node);
    return value;
}

// ---- CIndexPool ---------------------------------------------------------------------------------

CIndexPool::CIndexPool(size_t n) : CFifo(n), m_n(n) {
    DbgLevelSet(kDbgLevelError);
    Reset();
}

void CIndexPool::Reset() {
    while (m_head)
        CFifo::Get();
    for (size_t i = 0; i < m_n; i++)
        Put(reinterpret_cast<const void*>(i + 1));
    m_inUse = 0;
}

size_t CIndexPool::Get() {
    void* value = CFifo::Get();
    if (!value)
        return kNone;
    m_inUse++;
    return reinterpret_cast<size_t>(value) - 1;
}

int CIndexPool::Return(size_t index) {
    if (index == kNone) {
        KFX_LINE_IF(m_debugLevel, kDbgLevelError, "ERR: ", "Invalid Index");
        return -1;
    }
    if (index >= m_n) {
        KFX_LINE_IF(m_debugLevel, kDbgLevelError,
                    "ERR: ", "index exceed the entries range : %zu %zu", index, m_n);
        return -1;
    }
    if (Put(reinterpret_cast<const void*>(index + 1)) != 0)
        return -1;
    m_inUse--;
    return 0;
}

// ---- CInterruptBuffer ---------------------------------------------------------------------------

CInterruptBuffer::CInterruptBuffer(const char* name, CObject* parent, unsigned depth)
    : CObject(name, parent), m_nodeCount(size_t{depth} + 1) {
    m_nodes = static_cast<sNode*>(_kfxCalloc(m_nodeCount, sizeof(sNode)));
    if (!m_nodes)
        m_nodeCount = 0;
}

CInterruptBuffer::~CInterruptBuffer() {
    _kfxFree(m_nodes);
}

void CInterruptBuffer::Info() const {
    CObject::Info();
    InfoOut()("  Depth(%zu) NodeBuf(0x%08x) wr(%u) rd(%u) rdCnt(%u) wrCnt(%u) errCode(0x%x) \n",
              m_nodeCount, static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_nodes)),
              static_cast<unsigned>(writeIndex), static_cast<unsigned>(readIndex),
              static_cast<unsigned>(readCount), static_cast<unsigned>(writeCount),
              static_cast<unsigned>(errorCode));
}
