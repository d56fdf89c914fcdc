/*
 * Supplies both ends of a filter test: pools, host blocks and messages to send, and a sink that
 * records what comes out. The sink copies contents rather than keeping pointers, so a test can
 * inspect them after the buffers have gone back.
 */
#include "tests/camera/filters/filter_testing.h"

#include "kfx/os/heap.h"

namespace algorithms::testing {

void FrameworkHeapInit() {
    static bool done = false;
    alignas(64) static uint8_t region[16 << 20];
    if (!done) {
        // The region is static because the heap lives in it until the process ends. Later calls
        // leave it alone, so earlier allocations stay valid.
        _kfxHeapInit(region, sizeof(region));
        done = true;
    }
}

CMessageSink::CMessageSink(const char* name, size_t inputs, int priority)
    : CFilter(name, nullptr, priority, inputs, 0, 0) {
    Spawn(4096, 0, nullptr);
}

void CMessageSink::BufferProcessor(size_t input, size_t count, CBuffer** buffers, size_t extraBytes,
                                   void* extra) {
    sReceived r{input, count, {}, {}, {}};
    for (size_t i = 0; i < count; i++) {
        r.present.push_back(buffers[i] != nullptr);
        if (buffers[i]) {
            const auto* data = static_cast<const uint8_t*>(buffers[i]->PlaneAddress(0));
            r.payload.emplace_back(data, data + buffers[i]->PlaneSize(0));
        } else {
            // An empty payload holds the place of a null buffer, so that payload and present share
            // the slot's index.
            r.payload.emplace_back();
        }
    }
    const auto* bytes = static_cast<const uint8_t*>(extra);
    r.extra.assign(bytes, bytes + extraBytes);
    received.push_back(std::move(r));
    // The base class runs last, as the copies above must be made before the buffers are released.
    CFilter::BufferProcessor(input, count, buffers, extraBytes, extra);
}

CBufferPoolStatic* PoolMake(const char* name, size_t count, size_t bytes) {
    const size_t sizes[] = {bytes};
    const size_t alignments[] = {0};
    return new CBufferPoolStatic(name, nullptr, count, 1, sizes, alignments, nullptr);
}

void HostBlockBuild(CBuffer* block, std::initializer_list<eCISPMetaDataField> sections,
                    uint16_t version) {
    auto* bytes = static_cast<uint8_t*>(block->PlaneAddress(0));
    std::memset(bytes, 0, block->PlaneSize(0));
    auto* header = reinterpret_cast<sCIspMetaDataShared*>(bytes);
    header->version = version;
    header->sectionCount = kHostSectionCount;
    size_t offset = sizeof(sCIspMetaDataShared);
    for (const auto field : sections) {
        const auto index = static_cast<size_t>(field);
        // Sections follow the header in the order listed, each rounded up to 4 bytes: one of 10
        // bytes takes 12. A section that is not listed keeps offset 0.
        header->sectionOffset[index] = static_cast<uint32_t>(offset);
        offset += (kHostSections[index].size + 3) / 4 * 4;
    }
    block->PayloadSet(offset);
}

kfxMsg BufferListMessage(std::initializer_list<CBuffer*> buffers, const void* extra,
                         size_t extraBytes) {
    kfxMsg m{};
    // The size in the header includes the extra bytes, which must fit in the message's body after
    // the list.
    m.header =
        KfxHeaderWord(kKfxMsgBuffers, 0, static_cast<uint32_t>(kKfxMsgBufferListSize + extraBytes));
    size_t i = 0;
    for (CBuffer* b : buffers)
        m.body.list.buffers[i++] = b;
    m.body.list.count = i;
    if (extraBytes)
        std::memcpy(m.body.list.extra, extra, extraBytes);
    return m;
}

}  // namespace algorithms::testing
