// The replay's state machine and its requests.

#include <cstdio>

#include "camera/capture/CImageCaptureCore.h"
#include "kfx/core/CBuffer.h"
#include "kfx/core/CFSM.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

using C = CImageCaptureCore;

namespace {

constexpr size_t kBootArgument = 16;
constexpr uint32_t kBootFormatEarly = 1u << 2;  // the pixel format is read at the request
constexpr size_t kQueueDepth = 8;
constexpr int kDebugLevel = 10;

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
    if (block.size() < sizeof m_replayRequest)
        return -1;
    std::memcpy(m_replayRequest, block.data(), sizeof m_replayRequest);
    m_replayAcknowledgeLater = acknowledgeLater;
    return ReplayEventPost(kReplayEvRequest);
}

long C::ReplayReadMetaDataFile() {
    replay::sControl& control = *m_replay;
    char metaName[replay::kNameBytes];
    char rawName[replay::kNameBytes];
    if (!replay::FileNames(control, control.frameIndex, metaName, rawName))
        return -1;
    const long bytes = replay::ReadFile(Name(), metaName, &control.meta, &control.metaBytes,
                                        replay::kMetaTag, 0, replay::SharedMemory());
    control.metaRead = bytes > 0 ? static_cast<size_t>(bytes) : 0;
    return bytes;
}

int C::FSMProcessReplayCmd(void* self) {
    C& c = *static_cast<C*>(self);
    replay::sControl& control = *c.m_replay;
    if (!replay::Take(control, replay::RequestFrom(c.m_replayRequest),
                      c.m_replayAcknowledgeLater)) {
        // No frame will follow: the machine goes back to idle rather than wait for one.
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "%s: replay from host buffers without both buffers", c.Name());
        c.ReplayEventPost(kReplayEvStop);
        return 0;
    }
    if (control.frameCount)
        c.m_settings.framePath = 0;
    if (c.m_streaming)
        return 0;
    uint32_t boot = 0;
    if (!CEnvironment::instance || CEnvironment::instance->BootArg(kBootArgument, &boot) != 0 ||
        !(boot & kBootFormatEarly))
        return 0;
    if (control.inputOption == replay::kHostBuffers) {
        const CBuffer& meta = *control.metaBuffer;
        replay::PixelFormatFrom(
            {static_cast<const uint8_t*>(meta.PlaneAddress(0)), meta.Payload(0)}, control.pixel);
    } else if (c.ReplayReadMetaDataFile() > 0) {
        replay::PixelFormatFrom({control.meta, control.metaRead}, control.pixel);
    }
    return 0;
}
