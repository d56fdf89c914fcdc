// The generation controller's channel commands: raw reprocessing of one host frame.

#include "camera/controller/generation/generation_commands.h"

// A host buffer whose planes lie in the host's shared memory, linked as one of the
// firmware's; null otherwise or when no link is spare.
inline CBuffer* G::RawProcessLink(C& c, const sCIspHostHandle& handle,
                                  std::initializer_list<sCIspHostPlane> planeList,
                                  bool withStride) {
    void* addresses[2] = {};
    uint32_t sizes[2] = {}, strides[2] = {}, payloads[2] = {};
    size_t planes = 0;
    for (const sCIspHostPlane& plane : planeList) {
        const uint32_t address = plane.address;
        const uint32_t size = plane.size;
        if (!address || !size || !CMMU::InHostWindow(address, size))
            return nullptr;
        addresses[planes] = platform::BusPointer(address, size);
        sizes[planes] = payloads[planes] = size;
        strides[planes] = withStride ? plane.third : 0;
        planes++;
    }
    return c.m_hostLinks->BufferLink(handle.Value(), planes, addresses, sizes, strides, payloads);
}

// The metadata block's bytes where the host's window holds them; empty otherwise.
inline std::span<uint8_t> G::HostBlock(uint32_t address, uint32_t size) {
    if (!address || size < sizeof(sCIspMetaDataShared) || !CMMU::InHostWindow(address, size))
        return {};
    return {static_cast<uint8_t*>(platform::BusPointer(address, size)), size};
}

// The host hands a raw frame back with its metadata: the settings in force then are
// restored, and the frame goes to the capture's reprocessing input with its output buffer.
// A metadata block or buffer outside the host's shared memory is refused before anything
// is linked or changed.
int G::RawFrameProcess(C& c, size_t ch, const sCIspCmdChRawFrameProcess& request, uint32_t,
                       uint32_t*) {
    // Read once: the host may write the frame again while it is served.
    const sCIspCmdChRawFrameProcess r = request;
    sDSCChannelInfo& info = c.m_info[ch];
    const auto address = [](uint32_t a) {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(a));
    };
    CLogger::Print("Raw processing, pRaw = %p, meta = %p, output = %p\n", address(r.raw.address),
                   address(r.meta.address), address(r.output.address));
    const std::span<uint8_t> meta = HostBlock(r.meta.address, r.meta.size);
    const uint32_t secondAddress = r.secondMeta.address;
    const std::span<uint8_t> second = HostBlock(secondAddress, r.secondMeta.size);
    CPipe* pipe = info.requestPipes[kReprocessPipe];
    if (meta.empty() || (secondAddress != 0 && second.empty()) || !pipe) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx raw processing: metadata outside shared memory\n", c.Name(),
                       ch);
        return -1;
    }
    // Every buffer is linked before anything is restored, so that a refused request
    // changes nothing.
    CBuffer* linked[4] = {};  // raw, metadata, output, second metadata
    const auto release = [&] {
        for (CBuffer*& b : linked)
            if (b) {
                b->Release();
                b = nullptr;
            }
    };
    const auto list = [](const sCIspHostList& l) { return sCIspHostPlane{l.address, l.size, 0}; };
    linked[0] = RawProcessLink(c, r.rawHandle, {r.raw}, true);
    linked[1] = RawProcessLink(c, r.meta.handle, {list(r.meta)}, false);
    if (secondAddress != 0)
        linked[3] = RawProcessLink(c, r.secondMeta.handle, {list(r.secondMeta)}, false);
    if (!linked[0] || !linked[1] || (secondAddress != 0 && !linked[3])) {
        release();
        return -1;
    }
    // The host's output format, read once: format 0 has two planes, formats above 24 no
    // buffer.
    auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(meta);
    const bool withOutput = r.output.address != 0 && output;
    const uint16_t format = withOutput ? output->formatCode : 0;
    if (withOutput && format < kReprocessOutputFormats) {
        linked[2] = format == 0
                        ? RawProcessLink(c, r.outputHandle, {r.output, r.outputPlane1}, true)
                        : RawProcessLink(c, r.outputHandle, {r.output}, true);
        if (!linked[2]) {
            release();
            return -1;
        }
    }
    // The fused motion samples that the frame was taken with go back to the motion capture.
    sReprocessMotionInput motion;
    if (CImageFlowFennel* flow = c.ImageFlow())
        flow->MotionCaputreInputInfoGet(&motion.pool, &motion.pipe);
    RawReprocessMetadataProcess(meta, CalibrationPairRing(), nullptr, motion);
    if (secondAddress != 0)
        RawReprocessMetadataProcess(second, CalibrationPairRing(), nullptr, motion);
    if (withOutput) {
        // The back end reads its own code; the channel keeps the host's.
        info.reprocessOutputFormat = format;
        output->formatCode = BackEndFormatOf(format);
    }
    int status = c.RawReprocessConfigurationUpdate(ch, meta, false);
    if (CLSC* shading = c.ChannelLensShading(ch))
        status |= shading->ConfigRawReprocessLSC(nullptr, linked[1], nullptr, true);
    kfxMsg msg{};
    msg.header = KfxHeaderWord(kKfxMsgBuffers, 0, kKfxMsgBufferListSize);
    msg.body.list.count = 3;
    msg.body.list.buffers[0] = linked[0];
    msg.body.list.buffers[1] = linked[1];
    msg.body.list.buffers[2] = linked[2];
    const int posted = pipe->Post(&msg, 0);
    if (posted != 0)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "[%s] CH = 0x%zx raw processing: reprocessing pipe full\n", c.Name(), ch);
    // The pipe holds its own references to what it took.
    release();
    constexpr int kSettleTicks = 10;
    kfx::os::TaskDelay(kSettleTicks);
    CAlgoControlFennel* algo = Algo(c);
    if (posted == 0 && r.noGo == 0 && algo)
        status |= algo->ReProcessingGo(ch);
    return posted != 0 ? -1 : status;
}
