#include "sensorhub/audio/framework/AudioController.h"

#include <cstdio>
#include <cstring>

#include "sensorhub/audio/framework/AudioLog.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kLogSource = "AudioController";
namespace CP = ControllerProperties;
using namespace AudioNodeStates;

constexpr const char* kBuildDate = "Jan 15 2026";
constexpr const char* kBuildTime = "00:35:26";
constexpr uint32_t kControllerId = platform::FourCC("cntl");
constexpr uint32_t kFeedNode = platform::FourCC("velv");

bool skipped(TovraVGLAudioNodeBase* node) {
    return !node || node->getState() == kZombie;
}

SNXStatus _nodeInit(TovraVGLAudioNodeBase* node, uintptr_t provider, uintptr_t loop, uintptr_t,
                    uintptr_t) {
    if (skipped(node))
        return kSNXSuccess;
    if (const SNXStatus s = node->init(reinterpret_cast<TovraVGLAudioController*>(provider),
                                       reinterpret_cast<RunLoop*>(loop)))
        AUDIO_LOG("Cntl() node '%s' failed to init, status 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

SNXStatus _nodeStart(TovraVGLAudioNodeBase* node, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (skipped(node))
        return kSNXSuccess;
    if (const SNXStatus s = node->start())
        AUDIO_LOG("Cntl() node '%s' failed to start, status: 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

SNXStatus _nodeReady(TovraVGLAudioNodeBase* node, uintptr_t loop, uintptr_t, uintptr_t, uintptr_t) {
    if (skipped(node))
        return kSNXSuccess;
    if (const SNXStatus s = node->ready(reinterpret_cast<RunLoop*>(loop)))
        AUDIO_LOG("Cntl() node '%s' failed to ready, status: 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

SNXStatus _nodeZombify(TovraVGLAudioNodeBase* node, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (!node)
        return kSNXSuccess;
    if (const SNXStatus s = node->setProperty(AudioNodeProperties::kState, kZombie))
        AUDIO_LOG("Cntl() node '%s' failed in _nodeZombify, status 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

SNXStatus _nodeNotificationCallback(TovraVGLAudioNodeBase* node, uintptr_t endpoint, uintptr_t type,
                                    uintptr_t a, uintptr_t b) {
    if (skipped(node))
        return kSNXSuccess;
    if (const SNXStatus s =
            node->messageHook(reinterpret_cast<void*>(endpoint), static_cast<uint32_t>(type), a, b))
        AUDIO_LOG("Cntl() node '%s' failed in notificationCallback, status 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

SNXStatus _nodeWakeHint(TovraVGLAudioNodeBase* node, uintptr_t, uintptr_t, uintptr_t, uintptr_t) {
    if (skipped(node))
        return kSNXSuccess;
    if (const SNXStatus s = node->wakeHint())
        AUDIO_LOG("Cntl() node '%s' failed in WakeHint, status 0x%x",
                  audio_fourcc(node->getIdentifier()).text, s);
    return kSNXSuccess;
}

}  // namespace

// A caller that is a service of this firmware, not the host's endpoint: the only kind that may
// hand over code addresses.
bool audio_is_firmware_caller(const void* client) {
    if (!client)
        return false;
    for (const SNXServiceRecord& r : SNX_service_table())
        if (r.object && static_cast<const void*>(r.object) == client)
            return true;
    return false;
}

TovraVGLAudioController::TovraVGLAudioController(AudioPlatform& platform) : mPlatform(platform) {
    std::snprintf(mBoardName, sizeof mBoardName, "%s", "handset12");
    std::snprintf(mBuildLabel, sizeof mBuildLabel, "vgl-audio 01.07~0001 %s %s", kBuildDate,
                  kBuildTime);
    mPropertyTable[CP::kIdentifier].set(kControllerId);
    mPropertyTable[CP::kNodeCount].set(0);
    mPropertyTable[CP::kClientManagerCount].set(0);
    mPropertyTable[CP::kVersion].setData(mVersion, sizeof mVersion, PropertyDescriptor::kReadWrite);
    mPropertyTable[CP::kBuildLabel].setData(mBuildLabel, sizeof mBuildLabel,
                                            PropertyDescriptor::kReadWrite);
    mPropertyTable[CP::kBoardName].setData(mBoardName, sizeof mBoardName,
                                           PropertyDescriptor::kReadWrite);
    mPropertyTable[CP::kStored].set(0);
}

void TovraVGLAudioController::walk(SNXStatus (*function)(TovraVGLAudioNodeBase*, uintptr_t,
                                                         uintptr_t, uintptr_t, uintptr_t),
                                   uintptr_t a, uintptr_t b, uintptr_t c) {
    if (mNodes)
        mNodes->forEach(function, a, b, c);
}

SNXStatus TovraVGLAudioController::init(RunLoop*) {
    mDebugFlags = static_cast<uint32_t>(VGL_boot_value(platform::FourCC("adbg")));
    if (const SNXStatus s = mPlatform.init(&mNodes, &mClientManagers))
        return AUDIO_EXP("Platform::init(mNodes, mClientManagers)", s);
    if (!mNodes || !mClientManagers)
        return AUDIO_NULL("mNodes", kSNXErrorInternal);
    mWorkLoop = mPlatform.workLoop();
    mPropertyTable[CP::kNodeCount].set(mNodes->count());
    mPropertyTable[CP::kClientManagerCount].set(mClientManagers->count());
    if (zombie())
        walk(_nodeZombify);
    walk(_nodeInit, reinterpret_cast<uintptr_t>(this), reinterpret_cast<uintptr_t>(mWorkLoop));
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioController::start(RunLoop*) {
    walk(_nodeStart);
    return kSNXSuccess;
}

void TovraVGLAudioController::systemReady(RunLoop*) {
    for (uint32_t i = 0; mClientManagers && i < mClientManagers->count(); ++i) {
        auto* chain = static_cast<TovraVGLAudioChain*>(mClientManagers->at(i));
        if (chain && chain->systemReadyPredicate() && chain->getState() != kZombie)
            chain->systemReadyAction();
    }
    walk(_nodeReady, reinterpret_cast<uintptr_t>(mWorkLoop));
    AUDIO_LOG("vgl-audio v01.07 (built %s %s, debug 0x%x) ready!!", kBuildDate, kBuildTime,
              mDebugFlags);
    if (zombie())
        AUDIO_LOG("vgl-audio ZOMBIE MODE - system may be unstable!!!\n");
}

SNXStatus TovraVGLAudioController::getProperty(uint32_t id, void* out, uint32_t* size, void*) {
    if (!out)
        return AUDIO_NULL("propertyData", kSNXErrorBadArgument);
    if (!size)
        return AUDIO_NULL("propertySize", kSNXErrorBadArgument);
    if (*size < 4)
        return AUDIO_COND("!(*propertySize < sizeof(uint32_t))", kSNXErrorBadArgument);
    switch (id) {
    case CP::kVoiceTriggerFeed:
    case CP::kVelvetInfoProperty:
    case CP::kReserved:
        *size = 0;
        return kSNXSuccess;
    case CP::kClientManagers:
        if (!mClientManagers)
            return AUDIO_NULL("mClientManagers", kSNXErrorInternal);
        if (const SNXStatus s = mClientManagers->toSelector32Vec(out, *size))
            return AUDIO_EXP("mClientManagers->toSelector32Vec(propertyData, sz)", s);
        return kSNXSuccess;
    default:
        break;
    }
    // An id that the table does not hold reads as 0 and is not created, so that host reads
    // cannot fill the table.
    const PropertyDescriptor* d = mPropertyTable.find(id);
    if (!d)
        return SNX_reply_u32(out, size, 0);
    uint64_t room = *size;
    if (d->GetPropertyData(out, &room) != PropertyDescriptor::kSuccess)
        return AUDIO_EXP("mPropertyTable[property].GetPropertyData(propertyData, sz)",
                         kSNXErrorBadArgument);
    *size = static_cast<uint32_t>(room);
    return kSNXSuccess;
}

SNXStatus TovraVGLAudioController::setProperty(uint32_t id, const void* data, uint32_t size,
                                               void* client) {
    switch (id) {
    case CP::kVoiceTriggerFeed: {
        // The record holds a callback that the audio loop calls: only firmware may give one.
        if (!audio_is_firmware_caller(client))
            return AUDIO_COND("!(isFirmwareCaller(client))", kAudioErrorNotPermitted);
        TovraVGLAudioNodeBase* feed = mNodes ? mNodes->findByIdentifier(kFeedNode) : nullptr;
        if (!feed)
            return AUDIO_NULL("velv", kSNXErrorAbsent);
        if (feed->getState() == kZombie)
            return AUDIO_COND("!(velv.getState() == kZombie)", kSNXErrorOffline);
        return feed->setProperty(kFeedCallbackProperty, data, size);
    }
    case CP::kVelvetInfoProperty:
        return AUDIO_COND("!((property == ControllerProperties::kVelvetInfoProperty))",
                          kAudioErrorNotWritable);
    case CP::kReserved:
        return kSNXErrorUnsupported;
    default:
        break;
    }
    PropertyDescriptor* d = mPropertyTable.find(id);
    if (!d)
        return SNXService::setProperty(id, data, size, client);
    if (!data)
        return AUDIO_NULL("propertyData", kSNXErrorBadArgument);
    if (size < 4)
        return AUDIO_COND("!(propertyDataSize < sizeof(uint32_t))", kSNXErrorBadArgument);
    if (d->SetPropertyData(data, size) != PropertyDescriptor::kSuccess)
        return AUDIO_EXP("mPropertyTable[property].SetPropertyData(propertyData, sz)",
                         kSNXErrorBadArgument);
    return kSNXSuccess;
}

void TovraVGLAudioController::endpointNotificationCallback(SharedMemoryEndpoint* endpoint,
                                                           uint32_t event, SNXArg a, SNXArg b) {
    if (mNodes)
        mNodes->forEach(_nodeNotificationCallback, reinterpret_cast<uintptr_t>(endpoint), event, a,
                        b);
    SNXService::endpointNotificationCallback(endpoint, event, a, b);
}

SNXStatus TovraVGLAudioController::registerForWakeHint() {
    if (mWakeHintRegistered)
        return kSNXSuccess;
    SNXServiceRecord* record = nullptr;
    if (!SNX_service_find_by_name("wakehint", &record) || !record)
        return AUDIO_NULL("wakeHint", kSNXErrorInternal);
    if (const SNXStatus s = SNX_service_register_data_callback(record, wakeHintCallback,
                                                               reinterpret_cast<SNXArg>(this),
                                                               reinterpret_cast<SNXArg>(this)))
        return AUDIO_EXP("SNX_service_register_data_callback(wakeHint, sWakeHint, this, this)", s);
    AUDIO_LOG("wakeHint registered");
    mWakeHintRegistered = 1;
    return kSNXSuccess;
}

void TovraVGLAudioController::wakeHintCallback(SNXArg argument, SNXServiceRecord*, const void*,
                                               uint32_t, const void*, uint32_t, uint32_t) {
    reinterpret_cast<TovraVGLAudioController*>(argument)->_wakeHint();
}

void TovraVGLAudioController::_wakeHint() {
    audio_profile(32, kControllerId, 0, 0, 0);
    walk(_nodeWakeHint);
    audio_profile(33, kControllerId, 0, 0, 0);
    AUDIO_LOG("Cntl::_wakeHint() handled");
}
