/*
 * Ties the voice-trigger controller to the framework, the audio service and a thread of its own.
 * Audio packets enter through audioCallback and go to the controller, which holds the queue; the
 * queue's thread takes messages off and runs the registered callback, and a trigger leaves through
 * sendTrigger. The queue and its thread come into being when a callback is first set, so a message
 * offered before that is refused. Properties and commands go to the controller first and to the
 * base service only on kSNXErrorUnsupported.
 */
#include "sensorhub/audio/voicetrigger/VoiceTriggerService.h"

#include <cstring>

#include "kit/devices/platform.h"
#include "sensorhub/framework/endpoints/EndpointAdapter.h"
#include "sensorhub/framework/endpoints/SharedMemoryEndpoint.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kFile = "TovraVGLVoiceTriggerSNXService";
constexpr const char* kAudioService = "vgl-audio";

}  // namespace

// Runs to its end once: mBuilt turns later calls away, so that a new callback does not start a
// second thread on the same stack. The queue has to be initialised before the thread, which begins
// to remove from it as soon as it runs.
void TovraVGLVoiceTriggerPLXQueue::build() {
    if (mBuilt)
        return;
    const PLX_status status = PLX_queue_init(&mQueue, kCapacity, sizeof(VoiceTriggerMessage));
    if (status != PLX_OK)
        PLX_abort("TovraVGLVoiceTriggerPLXQueue::ctor() failed to create PLX_queue, status: 0x%x",
                  status);
    // The detector's arithmetic is floating point: the thread keeps its own FP registers.
    const uint32_t attributes[] = {PLX_THREAD_FLOATING_POINT};
    const uint64_t values[] = {1};
    mThread = PLX_thread_create_with_attributes("voicetrigger", &threadEntry, this, mStack,
                                                kStackSize, kPriority, 1, attributes, values);
    if (!mThread) {
        PLX_queue_destroy(&mQueue);
        PLX_abort("TovraVGLVoiceTriggerPLXQueue::ctor() failed to create PLX_thread");
    }
    // Set last, because count() and tryAdd() take it as leave to touch mQueue.
    mBuilt = true;
}

// Callback and argument are stored before build() starts the thread, so that on the first call the
// new thread finds both in place.
void TovraVGLVoiceTriggerPLXQueue::setCallback(Callback callback, void* argument) {
    mCallback = callback;
    mArgument = argument;
    build();
}

uint32_t TovraVGLVoiceTriggerPLXQueue::count() const {
    return mBuilt ? PLX_queue_count(&mQueue) : 0;
}

// A queue not yet built and a failed add, such as a ninth message on top of eight waiting, give
// the same kSNXErrorNoResources; the caller cannot tell them apart.
SNXStatus TovraVGLVoiceTriggerPLXQueue::tryAdd(const VoiceTriggerMessage& message) {
    if (!mBuilt || PLX_queue_try_add(&mQueue, &message) != PLX_OK)
        return kSNXErrorNoResources;
    return kSNXSuccess;
}

// Never returns. Messages are handled one after another on this thread's stack, so a long callback
// delays those behind it. A failed remove, or a message with no callback set, is passed over and
// the loop goes on.
void TovraVGLVoiceTriggerPLXQueue::threadEntry(void* argument) {
    auto* self = static_cast<TovraVGLVoiceTriggerPLXQueue*>(argument);
    for (;;) {
        VoiceTriggerMessage message;
        if (PLX_queue_remove(&self->mQueue, &message) == PLX_OK && self->mCallback)
            self->mCallback(self->mArgument, message);
    }
}

// The controller is constructed before the body initialises the lock it is handed, so its
// constructor must not take that lock.
TovraVGLVoiceTriggerSNXService::TovraVGLVoiceTriggerSNXService(TovraVGLVoiceTriggerEngine& engine)
    : mController(engine, mQueue, mLock) {
    PLX_lock_init(&mLock);
}

SNXStatus TovraVGLVoiceTriggerSNXService::init(RunLoop*) {
    return mController.resetToInit();
}

// `this` comes back as the first argument of sendTrigger, which is static and has no other way to
// the endpoint.
SNXStatus TovraVGLVoiceTriggerSNXService::start(RunLoop*) {
    return mController.start(&sendTrigger, this);
}

// Without the audio service this stops early, and the controller's init is not reached either.
void TovraVGLVoiceTriggerSNXService::systemReady(RunLoop* loop) {
    if (!SNX_service_find_by_name(kAudioService, &mAudio) || !mAudio) {
        SNX_log(3, kFile, __LINE__, "failed to find %s service", kAudioService);
        return;
    }
    // Function and object travel as 64-bit integers. The static_cast ties audioCallback to the
    // AudioDataCallback signature, so that a change to one of them fails to compile instead of
    // being hidden by the reinterpret_cast.
    const AudioDataCallbackRecord client{
        reinterpret_cast<uint64_t>(static_cast<AudioDataCallback>(&audioCallback)),
        reinterpret_cast<uint64_t>(this)};
    SNX_service_set_property(mAudio, kAudioPropertyVoiceTriggerClient, &client, sizeof client,
                             this);
    // The information is handed on only when the read succeeds and fills all 32 bytes; otherwise
    // the controller is initialised without it.
    uint8_t info[32] = {};
    uint32_t size = sizeof info;
    if (SNX_service_get_property(mAudio, kAudioPropertyVelvetInfo, info, &size, this) ==
            kSNXSuccess &&
        size == sizeof info)
        mController.audioInformation(info);
    mController.init(loop);
}

// Other errors than kSNXErrorUnsupported are final, such as the one for a buffer too small: the
// base service must not answer for a property that the controller owns.
SNXStatus TovraVGLVoiceTriggerSNXService::getProperty(uint32_t id, void* out, uint32_t* size,
                                                      void* client) {
    const SNXStatus status = mController.getProperty(id, out, size);
    return status == kSNXErrorUnsupported ? SNXService::getProperty(id, out, size, client) : status;
}

SNXStatus TovraVGLVoiceTriggerSNXService::setProperty(uint32_t id, const void* value, uint32_t size,
                                                      void* client) {
    const SNXStatus status = mController.setProperty(id, value, size);
    return status == kSNXErrorUnsupported ? SNXService::setProperty(id, value, size, client)
                                          : status;
}

SNXStatus TovraVGLVoiceTriggerSNXService::processCommand(uint32_t message, const void* data,
                                                         uint32_t size, void* reply,
                                                         uint32_t* replySize) {
    const SNXStatus status = mController.processCommand(message, data, size, reply, replySize);
    return status == kSNXErrorUnsupported
               ? SNXService::processCommand(message, data, size, reply, replySize)
               : status;
}

// `context` is the object address that systemReady put in the client record. With 0 the packet is
// ignored and reported as a success; otherwise the controller's status goes back to the caller.
uint32_t TovraVGLVoiceTriggerSNXService::audioCallback(uint64_t context, const void* packet,
                                                       uint32_t size, uint64_t timeStamp,
                                                       uint64_t sampleTime) {
    if (!context)
        return kSNXSuccess;
    return reinterpret_cast<TovraVGLVoiceTriggerSNXService*>(context)->mController.audioInput(
        packet, size, timeStamp, sampleTime);
}

// Header and event go out as two pieces, so the event need not be copied behind the header first.
// The header carries the low 16 bits of `count`: 65537 goes out as 1.
SNXStatus TovraVGLVoiceTriggerSNXService::sendTrigger(void* service, uint32_t code,
                                                      const void* event, uint64_t eventSize,
                                                      uint32_t count) {
    auto* self = static_cast<TovraVGLVoiceTriggerSNXService*>(service);
    if (!self)
        PLX_abort("null service in TovraVGLVoiceTriggerSNXService::_sSendTrigger()");
    SNXSubPacketHeader header;
    SNX_subpacket_header_init(&header, code, static_cast<uint32_t>(eventSize), kSubPacketData,
                              count & 0xffff);
    header.timestamp = SNX_get_current_timestamp();
    header.flags = 0;
    header.replySize = 0;
    const SNXIovec pieces[2] = {{&header, sizeof header}, {event, eventSize}};
    // What the transport answers is not the trigger's concern: the event is sent or lost.
    if (self->endpoint && self->endpoint->adapter())
        self->endpoint->adapter()->send(self->record, 9, 2, pieces, 2);
    return kSNXSuccess;
}
