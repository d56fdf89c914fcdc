#pragma once

// Pieces for tests that drive a filter from a framework task: a consumer that keeps a copy of
// every message it receives, buffers to send, and host metadata blocks with chosen sections.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "camera/abi/host_metadata.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFilter.h"
#include "kfx/core/CPipe.h"

namespace algorithms::testing {

// Gives the framework heap a region of its own once, for engines run outside the framework's
// tasks.
void FrameworkHeapInit();

struct sReceived {
    size_t input;
    size_t count;
    std::vector<bool> present;                  // by slot
    std::vector<std::vector<uint8_t>> payload;  // a copy of each buffer's first plane
    std::vector<uint8_t> extra;

    template <typename T>
    const T& As(size_t slot) const {
        return *reinterpret_cast<const T*>(payload[slot].data());
    }
    template <typename T>
    T Extra() const {
        T value{};
        std::memcpy(&value, extra.data(), extra.size() < sizeof(T) ? extra.size() : sizeof(T));
        return value;
    }
};

// Copies what reaches it and releases the buffers. Its priority is above the filters', so that
// it sees a message as soon as it is posted.
class CMessageSink : public CFilter {
public:
    explicit CMessageSink(const char* name, size_t inputs = 1, int priority = 40);
    std::vector<sReceived> received;

protected:
    void BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                         void* extra) override;
};

// A pool of `count` buffers of one plane of `bytes`.
CBufferPoolStatic* PoolMake(const char* name, size_t count, size_t bytes);

// A buffer of `pool` whose first plane starts with `value`.
template <typename T>
CBuffer* BufferWith(CBufferPool* pool, const T& value) {
    CBuffer* b = pool->Get(kfx::os::kNoWait);
    if (b) {
        std::memset(b->PlaneAddress(0), 0, b->PlaneSize(0));
        std::memcpy(b->PlaneAddress(0), &value, sizeof(T));
        b->PayloadSet(sizeof(T));
    }
    return b;
}

// Lays a host metadata block with the listed sections out in `block`, zero filled, and gives
// each section's place.
void HostBlockBuild(CBuffer* block, std::initializer_list<eCISPMetaDataField> sections,
                    uint16_t version = kHostMetaDataVersion);

template <typename Section>
Section* HostSection(CBuffer* block) {
    return HostSectionGet<Section>(
        std::span<uint8_t>(static_cast<uint8_t*>(block->PlaneAddress(0)), block->PlaneSize(0)));
}

// A buffer-list message of up to 14 buffers with extra data.
kfxMsg BufferListMessage(std::initializer_list<CBuffer*> buffers, const void* extra = nullptr,
                         size_t extraBytes = 0);

}  // namespace algorithms::testing
