#pragma once

// A ring of fixed-size text items in memory shared with the host, so that the host can read what
// the firmware did. Every component adds an item when its debug level asks for tracing (bit 30):
// NXR_TRACE does that test.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"
#include "kfx/core/trace_sink.h"
#include "kfx/os/kernel.h"
#include "neural/abi/back_channel.h"

inline constexpr int kTraceLevelBit = kDbgLevelTrace;

class CTraceBuffer : public CObject {
public:
    static constexpr uint32_t kTag = 0x54425546;  // "TBUF"

    // The items come from the host's shared memory.
    CTraceBuffer(const char* name, CObject* parent, uint32_t capacity);
    // The items at `items`, which the caller owns (capacity × 144 bytes).
    CTraceBuffer(const char* name, CObject* parent, uint32_t capacity, sTraceItem* items);
    ~CTraceBuffer() override;

    void resetTraceBuffer();
    void addItem(uint32_t type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void addItemV(uint32_t type, const char* format, va_list arguments);

    const sTraceItem* Items() const { return m_items; }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t Count() const { return m_count; }

    static constinit CTraceBuffer* instance;
    // The framework's way into the trace buffer that exists: its lines become items, with the
    // time code of the configuration driver. The controller installs it.
    static const sKfxTraceSink* Sink();

private:
    void Construct();

    kfx::os::ResourceId m_mutex = 0;
    sTraceItem* m_items = nullptr;
    bool m_ownItems = false;
    uint32_t m_count = 0;
    uint32_t m_capacity;
};

// Adds an item when the trace buffer exists and the object's level has bit 30; the item's type is
// the object's level.
void NxrTrace(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define NXR_TRACE(...) NxrTrace(DbgLevelGet(), __VA_ARGS__)
