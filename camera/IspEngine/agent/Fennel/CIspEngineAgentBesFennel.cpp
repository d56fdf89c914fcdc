#include "camera/IspEngine/agent/Fennel/CIspEngineAgentBesFennel.h"

#include <cstring>

#include "camera/IspEngine/Fennel/CIspEngineClientFennel.h"
#include "camera/IspEngine/Fennel/IspSharedMemory.h"
#include "camera/IspEngine/Fennel/IspTaskSignal.h"
#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/IspEngine/driver/Fennel/CISPLogicalDMAFennel.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CPipe.h"
#include "kfx/core/log.h"
#include "platform/arithmetic.h"

namespace {

constexpr size_t kStackBytes = 16384;
constexpr uint32_t kDone = 0xE00;  // back-end sources 31 to 33
constexpr uint32_t kM3Bytes = 1791;
enum : size_t { kInput = 0, kOutput = 1, kDescription = 2, kBookkeeping = 3, kCompressedSize = 4 };

// The job description.
constexpr uint32_t kVersionAt = 4;
constexpr uint32_t kTilesAt = 16;
constexpr uint32_t kCompressionAt = 24;
constexpr uint32_t kCompressionVersion = 5;
constexpr uint32_t kCompressionBlockBytes = sizeof(sCIspCmdChGeneralProcessCompressConfig) - 12;
// The bookkeeping buffer.
constexpr uint32_t kOptionAt = 7934;
constexpr uint32_t kStripFramesAt = 7936;
constexpr uint32_t kBookkeepingRefs[6] = {7672, 7744, 7784, 7824, 7864, 7904};
constexpr uint32_t kBookkeepingBytes = kStripFramesAt + 4;
// The compressed-size holder.
constexpr uint32_t kCompressedSizeAt = 8;

uint32_t Word(const CBuffer* b, uint32_t at) {
    uint32_t v = 0;
    std::memcpy(&v, static_cast<const uint8_t*>(b->PlaneAddress(0)) + at, 4);
    return v;
}

// Bytes per sample and whether the picture has a second plane, by the input format code.
struct sFormat {
    uint32_t dmaFormat;
    uint32_t bytes;
    bool twoPlane;
};
constexpr sFormat kInputFormats[4] = {{20, 1, true}, {16, 1, false}, {21, 2, true}, {17, 2, false}};

sFormat OutputFormat(uint8_t type) {
    switch (type) {
    case 1:
        return {16, 1, false};
    case 18:
    case 19:
        return {21, 2, true};
    case 25:
    case 26:
        return {17, 2, false};
    default:
        return {20, 1, true};
    }
}

// Whether the rectangle lies inside a picture's planes.
bool Fits(const CBuffer* picture, const sFormat& format, uint32_t x, uint32_t y, uint32_t width,
          uint32_t height) {
    if (!picture) {
        return false;
    }
    for (size_t plane = 0; plane < (format.twoPlane ? 2u : 1u); plane++) {
        const uint64_t stride = picture->Stride(plane);
        const uint64_t lines = plane == 0 ? uint64_t{y} + height : (uint64_t{y} + height + 1) / 2;
        if ((uint64_t{x} + width) * format.bytes > stride ||
            lines * stride > picture->PlaneSize(plane)) {
            return false;
        }
    }
    return true;
}

}  // namespace

CIspEngineAgentBesFennel::CIspEngineAgentBesFennel(const char* name, CObject* parent, int priority,
                                                   uint32_t, uint32_t channels)
    : CMultiFilter(name, parent, priority, channels, channels, 1, 1, 1, 1, 0) {
    char client[CObject::kNameLength];
    m_client = new CIspEngineClientFennel(NameAppend(client, "IspEngClient", 0), this, 2, false);
    m_client->Unmask(68);
    m_key = m_client->InterruptRegister(68, &ISRBesProcDone, nullptr);
    {
        CScopedLock lock(m_client->ClientLock());
        m_request = CIspEngineClientFennel::RequestGet();
        m_image =
            m_request == kIspNoRequest ? nullptr : CIspEngineClientFennel::ppReqList[m_request];
        m_slot = m_client->SlotGet();
        m_manager = m_client->Manager(m_slot);
    }
    m_done = IspTaskSignal();
    KFX_ASSERT(m_done && Spawn(kStackBytes, 1, &m_done) == 0);
    Setup();
    // The warper reads the coefficients by DMA: they live in memory that the ISP reaches.
    m_m3Memory =
        static_cast<uint8_t*>(IspSharedMalloc(kM3Bytes, IspTag("MISC"), __FILE_NAME__, __LINE__));
    if (m_m3Memory) {
        m_m3 = reinterpret_cast<uint32_t*>(
            platform::AlignUp<uintptr_t>(reinterpret_cast<uintptr_t>(m_m3Memory), 64));
    }
    m_built = true;
}

CIspEngineAgentBesFennel::~CIspEngineAgentBesFennel() {
    if (!m_built) {
        return;
    }
    {
        CScopedLock lock(m_client->ClientLock());
        CIspEngineClientFennel::RequestReturn(m_request);
        if (m_manager) {
            m_manager->DisableAll();
        }
        m_client->SlotReturn(m_slot);
    }
    m_client->InterruptUnregister(m_key);
    m_client->Mask(68);
    delete m_client;
    IspSharedFree(m_m3Memory);
}

int CIspEngineAgentBesFennel::ISRBesProcDone(void*, uint32_t status, uint32_t, uint32_t,
                                             uint32_t semaphore) {
    if (status & kDone) {
        kfx::os::SemaphoreSignal(static_cast<long>(semaphore));
    }
    return 1;
}

void CIspEngineAgentBesFennel::CompressConfigSet(
    const sCIspCmdChGeneralProcessCompressConfig* config) {
    if (config) {
        std::memcpy(&m_compression, config, sizeof m_compression);
    }
}

bool CIspEngineAgentBesFennel::TilesFit(const sCBesWarpPicTileInfo& info, uint32_t bytes,
                                        CBuffer* input, CBuffer* output) const {
    if (info.tileCount > sCBesWarpPicTileInfo::kMaxTiles || info.inputFormat > 3) {
        return false;
    }
    const sFormat in = kInputFormats[info.inputFormat];
    const sFormat out = OutputFormat(info.outputType);
    uint64_t matrices = 0;
    for (uint32_t n = 0; n < info.tileCount; n++) {
        const sCBesWarpTile& t = info.tiles[n];
        if (t.matrixCount > kMaxMatrices || !Fits(input, in, t.inX, t.inY, t.inWidth, t.inHeight) ||
            !Fits(output, out, t.outX, t.outY, t.outWidth, t.outHeight)) {
            return false;
        }
        matrices += t.matrixCount;
    }
    return sizeof(sCBesWarpPicTileInfo) + matrices * kMatrixBytes <= bytes;
}

bool CIspEngineAgentBesFennel::PicWarpTileProcess(CBuffer*, CBuffer*,
                                                  const sCBesWarpPicTileInfo* tiles,
                                                  sCIspGeneralProcessOutputCompressedSize*,
                                                  uint8_t) {
    if (!tiles || tiles->tileCount == 0) {
        return true;  // nothing to program
    }
    KFX_ERROR("BES: %u tiles, and no back-end warp driver to program them", tiles->tileCount);
    return false;
}

void CIspEngineAgentBesFennel::BufferProcessor(size_t input, size_t count, CBuffer** buffers,
                                               size_t extraBytes, void* extra) {
    CBuffer* job[5] = {};
    for (size_t i = 0; i < 5 && i < count; i++) {
        job[i] = buffers[i];
    }
    bool malformed = false;
    uint8_t option = 0;
    CBuffer* books[6] = {};
    if (CBuffer* b = job[kBookkeeping]) {
        if (b->Payload(0) >= kBookkeepingBytes) {
            const auto* p = static_cast<const uint8_t*>(b->PlaneAddress(0));
            option = p[kOptionAt];
            m_stripFrames = Word(b, kStripFramesAt);
            for (uint32_t i = 0; i < 6; i++) {
                std::memcpy(&books[i], p + kBookkeepingRefs[i], sizeof(CBuffer*));
            }
        } else {
            malformed = true;
        }
    }
    const sCBesWarpPicTileInfo* tiles = nullptr;
    sCIspGeneralProcessOutputCompressedSize* compressed = nullptr;
    if (CBuffer* d = job[kDescription]; d && !malformed) {
        const uint32_t bytes = d->Payload(0);
        auto* p = static_cast<uint8_t*>(d->PlaneAddress(0));
        const uint32_t version = bytes >= 28 ? Word(d, kVersionAt) : 0;
        const uint32_t tilesAt = bytes >= 28 ? Word(d, kTilesAt) : 0;
        const uint32_t compressionAt = bytes >= 28 ? Word(d, kCompressionAt) : 0;
        if (bytes < 28) {
            malformed = true;
        }
        if (!malformed && version >= kCompressionVersion && compressionAt) {
            if (uint64_t{compressionAt} + kCompressionBlockBytes > bytes) {
                malformed = true;
            } else {
                m_compression = {};
                std::memcpy(reinterpret_cast<uint8_t*>(&m_compression) + 12, p + compressionAt,
                            kCompressionBlockBytes);
            }
        }
        if (!malformed && tilesAt) {
            if (uint64_t{tilesAt} + sizeof(sCBesWarpPicTileInfo) > bytes ||
                !TilesFit(*reinterpret_cast<const sCBesWarpPicTileInfo*>(p + tilesAt),
                          bytes - tilesAt, job[kInput], job[kOutput])) {
                malformed = true;
            } else {
                tiles = reinterpret_cast<const sCBesWarpPicTileInfo*>(p + tilesAt);
            }
        }
    }
    if (CBuffer* h = job[kCompressedSize];
        h && !malformed && h->Payload(0) >= kCompressedSizeAt + 4) {
        const uint32_t at = Word(h, kCompressedSizeAt);
        if (at && uint64_t{at} + sizeof(sCIspGeneralProcessOutputCompressedSize) <= h->Payload(0)) {
            compressed = reinterpret_cast<sCIspGeneralProcessOutputCompressedSize*>(
                static_cast<uint8_t*>(h->PlaneAddress(0)) + at);
        } else if (at) {
            malformed = true;
        }
    }
    if (malformed) {
        KFX_ERROR("BES: a warp job whose description does not fit its buffers");
        m_malformed++;
    } else if (!PicWarpTileProcess(job[kInput], job[kOutput], tiles, compressed, option)) {
        m_unprogrammed++;
    }
    const auto* payload = static_cast<const uint8_t*>(extra);
    if (payload && extraBytes > kStage && payload[kStage] == kResultStage) {
        if (CPipe* pipe = Output(OutputIndex(InputChannel(input), 0, 0))) {
            kfxMsg message{};
            message.header = KfxHeaderWord(kKfxMsgBuffers, m_sequence++, kKfxMsgBufferListSize);
            message.body.list.count = 8;
            CBuffer* const out[8] = {job[kInput], books[0], job[kCompressedSize],
                                     books[1],    books[2], books[3],
                                     books[4],    books[5]};
            std::memcpy(message.body.list.buffers, out, sizeof out);
            pipe->Post(&message, kfx::os::kNoWait);
        }
    }
    for (CBuffer* b : books) {
        if (b) {
            b->Release();
        }
    }
    for (size_t i = 0; i < count; i++) {
        if (buffers[i]) {
            buffers[i]->Release();
        }
    }
}
