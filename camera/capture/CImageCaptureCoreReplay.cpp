// The replay's state machine and its requests.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/common/util/isp_clock.h"
#include "camera/drivers/FE/CConfigDrv.h"
#include "camera/drivers/FE/CDMADrv.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/CTimeProfiler.h"
#include "kfx/rtxc/CEnvironment.h"
#include "platform/arithmetic.h"

using namespace kfx::os;

using C = CImageCaptureCore;

namespace {

constexpr size_t kBootArgument = 16;
constexpr uint32_t kBootFormatEarly = 1u << 2;  // the pixel format is read at the request
constexpr size_t kQueueDepth = 8;
constexpr int kDebugLevel = 10;
// The front end's destinations of a replayed frame: the channel's pipe, and the sensor interface
// when the image passes through it.
constexpr uint32_t kReplayFirstPipeDestination = 540;
constexpr uint32_t kReplayFirstRawDestination = 535;

}  // namespace

const sCFSMElem C::kReplayTable[] = {
    sCFSMElem::Begin("icFSMDefinitionReplay"),
    sCFSMElem::State(kReplayIdle, "Idle", nullptr, nullptr),
    sCFSMElem::Transition(kReplayEvRequest, "", kReplayReplaying, "", &C::FSMProcessReplayCmd),
    sCFSMElem::State(kReplayReplaying, "Replaying", nullptr, nullptr),
    sCFSMElem::Transition(kReplayEvFrameReplayed, "", kReplayIdle, "", nullptr),
    sCFSMElem::Transition(kReplayEvRequest, "", kReplayPending, "", nullptr),
    sCFSMElem::Transition(kReplayEvStop, "", kReplayIdle, "", nullptr),
    sCFSMElem::State(kReplayPending, "RequestPending", nullptr, nullptr),
    sCFSMElem::Transition(kReplayEvFrameReplayed, "", kReplayReplaying, "",
                          &C::FSMProcessReplayCmd),
    sCFSMElem::Transition(kReplayEvStop, "", kReplayIdle, "", nullptr),
    sCFSMElem::End(),
};

void C::ReplayCreate() {
    if (CFSM::instance && !m_replayMachine)
        m_replayMachine = CFSM::instance->Create(kReplayTable, "FSMReplay", this, kReplayIdle,
                                                 kQueueDepth, 16, kDebugLevel);
}

void C::ReplayDelete() {
    if (m_replayMachine && CFSM::instance)
        CFSM::instance->Delete(m_replayMachine);
    m_replayMachine = nullptr;
}

int C::ReplayState() const {
    return m_replayMachine && CFSM::instance ? CFSM::instance->Get(m_replayMachine) : -1;
}

int C::ReplayEventPost(int event) {
    if (!m_replayMachine || !CFSM::instance)
        return -1;
    return CFSM::instance->Post(m_replayMachine, event);
}

int C::ReplayRequestPost(std::span<const uint8_t> block, bool acknowledgeLater) {
    if (block.size() < sizeof m_replayRequest || !m_replay)
        return -1;
    std::memcpy(m_replayRequest, block.data(), sizeof m_replayRequest);
    // The names are the sender's text, which a request that waits could outlive: the filter reads
    // its own copies.
    replay::sRequest request = replay::RequestFrom(m_replayRequest);
    replay::KeepNames(request, m_replay->requested);
    replay::RequestInto(request, m_replayRequest);
    m_replayAcknowledgeLater = acknowledgeLater;
    return ReplayEventPost(kReplayEvRequest);
}

long C::ReplayReadMetaDataFile() {
    replay::sReplayControl& control = *m_replay;
    char metaName[replay::kNameBytes];
    char rawName[replay::kNameBytes];
    if (!replay::FileNames(control, control.frameIndex, metaName, rawName))
        return -1;
    const long bytes =
        replay::ReadFile(Name(), metaName, &control.pInputHostMetaData, &control.metaBytes,
                         replay::kMetaTag, 0, replay::SharedMemory());
    control.metaRead = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    return bytes;
}

int C::FSMProcessReplayCmd(void* self) {
    C& c = *static_cast<C*>(self);
    replay::sReplayControl& control = *c.m_replay;
    // A request that waited takes its sender along: it is answered at this request's end.
    if (!c.m_replayHeldCmd) {
        c.m_replayHeldCmd = c.m_replayPendingCmd;
        c.m_replayPendingCmd = {};
    }
    if (!replay::Take(control, replay::RequestFrom(c.m_replayRequest),
                      c.m_replayAcknowledgeLater)) {
        // No frame will follow: the machine goes back to idle rather than wait for one.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: replay from host buffers without both buffers", c.Name());
        ReplayRequestBuffersRelease(control);
        c.CommandOwner().CmdRelease(c.m_replayHeldCmd, -1);
        c.ReplayEventPost(kReplayEvStop);
        return 0;
    }
    // A request of no frames ends the replays: with no replay set up no frame of it will end, so
    // the machine goes back to idle now and its sender is answered at once, not at a frame end
    // that never comes.
    if (!control.frameCount) {
        ReplayRequestBuffersRelease(control);
        control.acknowledgeLater = false;
        c.CommandOwner().CmdRelease(c.m_replayHeldCmd, 0);
        c.ReplayEventPost(kReplayEvStop);
        return 0;
    }
    c.m_settings.framePath = 0;
    // A streaming channel replays the request's first frame at once.
    if (c.m_streaming) {
        if (c.m_streamingState != kICStreamStopping)
            c.NewFrameProcessing(c.m_streamingMode);
        return 0;
    }
    uint32_t boot = 0;
    if (!CEnvironment::instance || CEnvironment::instance->BootArg(kBootArgument, &boot) != 0 ||
        !(boot & kBootFormatEarly))
        return 0;
    if (control.inputOption == replay::kHostBuffers) {
        const CBuffer& meta = *control.pInputHostMetaBuffer;
        replay::PixelFormatFrom(
            {static_cast<const uint8_t*>(meta.PlaneAddress(0)), meta.Payload(0)}, control.pixel);
    } else if (c.ReplayReadMetaDataFile() > 0) {
        replay::PixelFormatFrom({control.pInputHostMetaData, control.metaRead}, control.pixel);
    }
    return 0;
}

// ---- The replayed frame -----------------------------------------------------------------------

int C::ReplayGetDMAInputIndex() const {
    return replay::DMAInputIndex(static_cast<size_t>(m_channel));
}

void C::ReplayInputRelease() {
    if (m_replayHeld) {
        m_replayHeld->Release();
        m_replayHeld = nullptr;
    }
}

namespace {

// The host metadata block of the frame being replayed: the host's buffer, or the file read.
std::span<uint8_t> ReplayBlock(const replay::sReplayControl& control) {
    if (control.inputOption == replay::kHostBuffers)
        return control.pInputHostMetaBuffer
                   ? std::span<uint8_t>(
                         static_cast<uint8_t*>(control.pInputHostMetaBuffer->PlaneAddress(0)),
                         control.pInputHostMetaBuffer->Payload(0))
                   : std::span<uint8_t>();
    return {control.pInputHostMetaData, control.metaRead};
}

}  // namespace

void C::ReplayFrameMetaInputSetup(replay::sReplayControl& control, sMetaData& meta) {
    // The frame's own host block is held until the frame ends (or the exposure was written).
    ReplayInputRelease();
    if (m_hostMeta) {
        m_replayHeld = m_hostMeta;
        m_replayHeld->Retain();
    }
    control.exposureWritten = false;
    control.inputHold = m_settings.replayFrameEnd != 0;
    if (control.inputOption != replay::kHostBuffers && ReplayReadMetaDataFile() <= 0)
        control.metaRead = 0;
    const std::span<uint8_t> block = ReplayBlock(control);
    control.inputs.holdInput = control.inputHold;
    // What the frame is converted with besides its block: the host's second-exposure override,
    // the last flash request, and whether the last zoom update waits for synchronised frames.
    control.inputs.sifrOverride = m_settings.replayMeta;
    control.inputs.flashValue = m_flash.request.flashValue;
    control.inputs.flashType = m_flash.request.flashType;
    control.inputs.zoomSynchronised = m_zoom.synchronisedZoom;
    ReplayHostMetaDataConvert(block, meta, control.inputs);
    if (control.sifDmaEnable)
        return;
    // The image goes into the raw frame buffer as the host stored it: the frame's capture format
    // is the stored one.
    replay::sPixelFormat stored = control.pixel;
    replay::PixelFormatFrom(block, stored);
    meta.rawFormat.pixelFormat = stored.format;
    meta.rawFormat.packType =
        static_cast<eFEPixelPackType>(static_cast<uint32_t>(stored.pack) & 0xF);
    meta.rawFormat.compressed = stored.compressed;
    meta.rawFormat.compandType =
        static_cast<eDMACompandExpandType>(static_cast<uint32_t>(stored.compand) & 0xF);
    ReplayFormatTake(stored);
}

void C::ReplayFormatTake(const replay::sPixelFormat& stored) {
    // The filter captures in the recording's format while its frames run; the host's word is
    // kept for the live frames after them.
    if (!m_liveFormatWord)
        m_liveFormatWord = m_settings.sifFormatWord;
    m_settings.sifFormatWord =
        CaptureFormatWordWith(m_settings.sifFormatWord, static_cast<uint32_t>(stored.format),
                              static_cast<uint32_t>(stored.pack),
                              static_cast<uint32_t>(stored.compand), stored.compressed);
}

void C::ReplayFormatRestore() {
    if (m_liveFormatWord)
        m_settings.sifFormatWord = *m_liveFormatWord;
    m_liveFormatWord.reset();
}

void C::ReplayFrameRawInputSetup(replay::sReplayControl& control, sMetaData& meta) {
    const std::span<uint8_t> block = ReplayBlock(control);
    const replay::sRawSize size = replay::RawSize(block);
    const uint64_t rawBytes = uint64_t{size.width} * size.height;
    const bool fromFile = control.inputOption != replay::kHostBuffers;
    // A recorded image is read whole, its lines and no more: the memory may be larger from an
    // earlier frame, and what it still holds of that frame is not this frame's image.
    bool rawRead = false;
    if (fromFile && rawBytes) {
        char metaName[replay::kNameBytes];
        char rawName[replay::kNameBytes];
        rawRead = replay::FileNames(control, control.frameIndex, metaName, rawName) &&
                  replay::ReadFile(Name(), rawName, &control.pInputRawData, &control.rawBytes,
                                   replay::kRawTag, static_cast<size_t>(rawBytes),
                                   replay::SharedMemory()) >= 0;
    }
    uint8_t* raw = nullptr;
    size_t rawHeld = 0;
    if (control.pInputRawBuffer) {
        raw = static_cast<uint8_t*>(control.pInputRawBuffer->PlaneAddress(0));
        rawHeld = control.pInputRawBuffer->Payload(0);
    } else {
        raw = control.pInputRawData;
        // An image that could not be read holds nothing: the frame is not replayed.
        rawHeld = !fromFile ? control.rawBytes : rawRead ? static_cast<size_t>(rawBytes) : 0;
    }
    // Lines the image holds: never more than its memory has. A block without its frame
    // information (section 0) has no stride and so no lines: its frame is not replayed.
    const uint32_t lines =
        size.width ? static_cast<uint32_t>(std::min<uint64_t>(size.height, rawHeld / size.width))
                   : 0;
    m_replayReadable = lines != 0 && raw != nullptr;
    if (!control.sifDmaEnable && lines && raw && m_rawBuffer) {
        auto* to = static_cast<uint8_t*>(m_rawBuffer->PlaneAddress(0));
        const size_t step = m_rawBuffer->Stride(0) ? m_rawBuffer->Stride(0) : size.width;
        const size_t copied = std::min<size_t>(size.width, step);
        const uint32_t fit =
            static_cast<uint32_t>(std::min<uint64_t>(lines, m_rawBuffer->PlaneSize(0) / step));
        for (uint32_t y = 0; y < fit; y++)
            std::memcpy(to + size_t{y} * step, raw + size_t{y} * size.width, copied);
    }
    m_outputFrameCounter++;
    if (m_frameRate) {
        const double frameSeconds = 256.0 / m_frameRate;
        m_replayFrameStart += static_cast<uint64_t>(frameSeconds * IspTimestampFrequency());
    }
    uint32_t shift = 0;
    if (meta.sifrPresent) {
        shift = meta.dualBankWrite ? 1 : 0;
    } else {
        meta.dualBankWrite = false;
    }
    // The DMA input reads the sensor's lines at the recorded stride, the second bank from the
    // frame's half-way line: a recording that holds fewer lines, or lines shorter than the
    // sensor's, is not replayed, as the DMA would read past the memory held.
    const eDMAPixelFormat format = static_cast<uint32_t>(meta.rawFormat.pixelFormat) > 15
                                       ? eDMAPixelFormat::None
                                       : DMAPixelFormatOf(meta.rawFormat.pixelFormat);
    const uint64_t lineBytes =
        (uint64_t{m_handshake.srcWidth} * CDMADrv::GetBitsPerPixel(format) + 7) / 8;
    const uint64_t firstLine = meta.dualBankWrite ? m_handshake.srcHeight / 2u : 0;
    const uint64_t dmaBytes = (firstLine + (m_handshake.srcHeight >> shift)) * uint64_t{size.width};
    // A compressed image's lines are shorter than their pixels: only its length is checked.
    const bool compressed = control.pixel.compressed || meta.rawFormat.compressed;
    if (m_replayReadable && (dmaBytes > rawHeld || (!compressed && size.width < lineBytes))) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: replayed frame %llu needs %llu bytes in lines of %llu, its image "
                           "holds %zu in lines of %u",
                           Name(), static_cast<unsigned long long>(control.frameIndex),
                           static_cast<unsigned long long>(dmaBytes),
                           static_cast<unsigned long long>(lineBytes), rawHeld,
                           static_cast<unsigned>(size.width));
        m_replayReadable = false;
    }
    const int k = ReplayGetDMAInputIndex();
    if (m_dmaInput && m_replayReadable && size.width) {
        const auto height = static_cast<uint16_t>(m_handshake.srcHeight >> shift);
        m_dmaInput->Config(m_handshake.srcWidth, height, format, control.pixel.pack,
                           control.pixel.compand);
        m_dmaInput->DMAConfig(raw, size.width, 0, 0);
        m_dmaInput->PixelScaleOffsetConfig(0, 0, false);
        if (meta.dualBankWrite) {
            // The second bank reads the frame's second half.
            m_dmaInput->RegisterBankSelect(kRegisterBank1);
            m_dmaInput->Config(m_handshake.srcWidth, height, format, control.pixel.pack,
                               control.pixel.compand);
            m_dmaInput->DMAConfig(raw + size_t{m_handshake.srcHeight / 2u} * size.width, size.width,
                                  0, 0);
            m_dmaInput->PixelScaleOffsetConfig(0, 0, false);
            m_dmaInput->RegisterBankSelect(kRegisterBank0);
        }
    }
    meta.dataSource = static_cast<uint32_t>(k + 5);
    meta.replayFrameIndex = control.frameIndex;
    replay::Advance(control);
}

bool C::ReplayFrameTrigger(replay::sReplayControl& control) {
    const int k = ReplayGetDMAInputIndex();
    CConfigDrv* config = CConfigDrv::instance;
    if (k < 0 || !config || !m_dmaInput)
        return false;
    if (!m_replayReadable) {
        // Nothing to replay: the replay ends, and the frame is dropped rather than sent unwritten.
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "%s: replayed frame %llu has no image, the replay ends", Name(),
                           static_cast<unsigned long long>(control.frameIndex));
        // No frame is under way: the stream waits for the next request or the stop.
        m_armedInTime = false;
        if (ReplayState() != kReplayPending) {
            ReplayEnd(control, -1);
            return false;
        }
        // Only this request ends, its sender told so; the one waiting behind it, which nothing
        // is wrong with, starts as after a request's last frame.
        ReplayRequestBuffersRelease(control);
        ReplayFormatRestore();
        if (control.acknowledgeLater) {
            control.acknowledgeLater = false;
            CommandOwner().CmdRelease(m_replayHeldCmd, -1);
        }
        ReplayEventPost(kReplayEvFrameReplayed);
        return false;
    }
    const sMetaData* meta = Meta(m_metaCurrent);
    const float lineTime = m_sensor ? m_sensor->LineTimeGet() : 0.0f;
    if (const uint32_t ms =
            replay::PaceMs(control.frameRate, meta ? meta->ae.vFrameSize : 0, lineTime))
        TaskDelay(platform::SaturateCast<int>(uint64_t{ms} * TicksPerSecond() / 1000u));
    m_dmaInput->Enable(true);
    m_replaySecondHalfDue = meta && meta->dualBankWrite;
    const auto source = static_cast<uint32_t>(k + 5);
    const auto selector = static_cast<uint32_t>(k + 4);
    CFEPipeAssignment* pipes = CFEPipeAssignment::Provider();
    const uint32_t fep = pipes ? pipes->GetFEPIndex(static_cast<uint32_t>(m_channel)) : 0;
    // The raw destination is the one this camera's live frames are written through: its sensor
    // interface's, 535 + the interface (not + the camera's index). Where a board wires a camera
    // to an interface of another number (channel 2 on interface 3, with channel 1 on interface 2),
    // the camera's index would route the replayed image into another camera's raw DMA, and
    // camera 5 would name pipe 540.
    config->InSel(selector, kReplayFirstPipeDestination + fep);
    config->InSel(selector, kReplayFirstRawDestination + m_sifIndex);
    config->DataDestinationConfig(source, kReplayFirstPipeDestination + fep, 0);
    if (control.sifDmaEnable)
        config->DataDestinationConfig(source, kReplayFirstRawDestination + m_sifIndex, 0);
    const int started = config->SourceGo(source, ReplaySourceBank(), 255);
    m_replayGoTime = IspTimeCodeGet();
    if (CTimeProfiler::instance)
        CTimeProfiler::instance->Profiling("\tSIFGO");
    FrameDoneTimerStop();
    m_rvsyncTime = IspTimeCodeGet();
    if (m_signals[kICSignalRVSync])
        SemaphoreSignal(m_signals[kICSignalRVSync]);
    // The replayed frame's own fields go to the host with the frame.
    const std::span<uint8_t> block = ReplayBlock(control);
    for (CBuffer* host : {m_hostMeta, m_secondHostMeta})
        if (host && !block.empty())
            ReplayHostMetaDataConvert(
                block, std::span<uint8_t>(static_cast<uint8_t*>(host->PlaneAddress(0)),
                                          host->PlaneSize(0)));
    return started == 0;
}

void C::ReplayTriggerSIFRFrame() {
    const int k = ReplayGetDMAInputIndex();
    CConfigDrv* config = CConfigDrv::instance;
    m_replaySecondHalfDue = false;
    if (k < 0 || !config || !m_dmaInput)
        return;
    m_dmaInput->RegisterBankSelect(kRegisterBank1);
    m_dmaInput->Enable(true);
    m_dmaInput->RegisterBankSelect(kRegisterBank0);
    config->SourceGo(static_cast<uint32_t>(k + 5), 1 - ReplaySourceBank(), 255);
}

void C::ReplayStart(replay::sReplayControl& control) {
    control.frameIndex = 0;
    m_replayFrameStart = 0;
    // The capture's machine took its stream's start when the capture started and now waits
    // armed: a stream start, frame start and frame end posted here would hand on a frame that
    // never came. The first replayed frame is set up directly, as that frame end would.
    NewFrameProcessing(m_streamingMode);
}

void C::ReplayStop(replay::sReplayControl& control) {
    // A frame under way is not written any more: it is dropped.
    m_armedInTime = false;
    m_replaySecondHalfDue = false;
    if (!control.loopBack)
        m_outputFrameCounter++;
    for (eICSignal signal : {kICSignalRVSync, kICSignalFrameDone})
        if (m_signals[signal])
            SemaphoreSignal(m_signals[signal]);
    if (const int k = ReplayGetDMAInputIndex(); k >= 0 && CConfigDrv::instance) {
        const auto source = static_cast<uint32_t>(k + 5);
        CConfigDrv::instance->DataDestinationConfig(source, 0, 0);
        CConfigDrv::instance->SourceGo(source, ReplaySourceBank(), 255);
    }
    ReplayEnd(control, -1);
}

void C::ReplayEnd(replay::sReplayControl& control, int status) {
    replay::Release(control, replay::SharedMemory());
    ReplayFormatRestore();
    // A request still waiting will not run: its host buffers go back too.
    if (ReplayState() == kReplayPending) {
        const replay::sRequest pending = replay::RequestFrom(m_replayRequest);
        for (CBuffer* input : {pending.rawBuffer, pending.metaBuffer})
            if (input)
                input->Release();
        CommandOwner().CmdRelease(m_replayPendingCmd, -1);
    }
    // The host's buffers go back and a sender waiting for the request's end is answered.
    ReplayRequestBuffersRelease(control);
    if (control.acknowledgeLater) {
        control.acknowledgeLater = false;
        CommandOwner().CmdRelease(m_replayHeldCmd, status);
    }
    ReplayEventPost(kReplayEvStop);
}

void C::ReplayRequestBuffersRelease(replay::sReplayControl& control) {
    for (CBuffer** input : {&control.pInputRawBuffer, &control.pInputHostMetaBuffer})
        if (*input) {
            (*input)->Release();
            *input = nullptr;
        }
}

// Only a request's last frame tells the replay machine that the request is done, not each of its
// frames: told after the first, the machine would leave ACTIVE then, and a request waiting behind
// this one would replace it with its frames still to come, lost, and their sender answered for
// frames never replayed.
void C::ReplayFrameDone() {
    replay::sReplayControl& control = *m_replay;
    if (!control.loopBack && control.frameIndex >= control.frameCount) {
        // The request's last frame: its buffers go back and its sender is answered.
        ReplayRequestBuffersRelease(control);
        ReplayFormatRestore();
        if (control.acknowledgeLater) {
            control.acknowledgeLater = false;
            CommandOwner().CmdRelease(m_replayHeldCmd, 0);
        }
        ReplayEventPost(kReplayEvFrameReplayed);
        return;
    }
    // The request's next frame, or with loop-back the first again.
    if (m_streaming && m_streamingState != kICStreamStopping)
        NewFrameProcessing(m_streamingMode);
}

bool C::ReplayRequestRefused() const {
    const int state = ReplayState();
    if (state == kReplayReplaying && m_replay->loopBack) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "Replay loopback in progress, discard new replay request");
        return true;
    }
    if (state == kReplayPending) {
        if (DbgLevelGet() >= kDbgLevelError)
            CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                           "One replay in progress and one replay in pending, discard new replay "
                           "request");
        return true;
    }
    return false;
}

C::sHeldCmd* C::ReplaySenderSlot() {
    // The running request's sender, and the sender of the one that waits behind it.
    sHeldCmd* held = ReplayState() == kReplayReplaying ? &m_replayPendingCmd : &m_replayHeldCmd;
    return *held ? nullptr : held;
}

int C::CmdReplay(int32_t, std::span<uint8_t> frame) {
    const replay::sRequest request = replay::RequestFrom(frame);
    // A request that is discarded gives back the host buffers it came with, and its sender hears
    // -1: none of its frames will come.
    if (ReplayRequestRefused()) {
        for (CBuffer* input : {request.rawBuffer, request.metaBuffer})
            if (input)
                input->Release();
        return -1;
    }
    // While streaming, the sender waits until the request's last frame has been replayed.
    const bool later = m_streaming && !request.loopBack;
    sHeldCmd* held = later ? ReplaySenderSlot() : nullptr;
    if (held)
        *held = CommandOwner().CmdHold();
    const int posted = ReplayRequestPost(frame, later);
    // A request the machine did not take has no end to wait for.
    if (posted != 0 && held)
        CommandOwner().CmdRelease(*held, posted);
    return posted;
}

int C::CmdPostStreamingStart(int32_t, std::span<uint8_t>) {
    if (InReplay() && m_streaming)
        ReplayStart(*m_replay);
    return 0;
}
