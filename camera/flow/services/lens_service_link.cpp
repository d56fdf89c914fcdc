/*
 * Forwards the capture filters' questions and focus samples to the current lens service, testing
 * the static instance on each call because it may not exist yet.
 */
#include "camera/flow/services/lens_service_link.h"

#include "camera/flow/services/CLensService.h"

uint32_t CLensServiceLink::ApsRunMode(size_t camera) const {
    return CLensService::instance
               ? static_cast<uint32_t>(CLensService::instance->GetApsRunMode(camera))
               : 0;
}

uint32_t CLensServiceLink::ApsType(size_t camera) const {
    // 0 stands for a missing service.
    return CLensService::instance ? CLensService::instance->GetApsType(camera) : 0;
}

uint16_t CLensServiceLink::LogicalOpenLoopPosition(size_t camera) const {
    return CLensService::instance ? CLensService::instance->GetLogicalOLPosFromDAC(camera) : 0;
}

int CLensServiceLink::LensSample(size_t camera, const sFocusLensSample& sample) {
    if (!CLensService::instance)
        return -1;
    // Zeroed first, because a sample has no value for the record's other fields, such as the focal
    // length.
    _sLenPositionZ record{};
    record.start = sample.start;
    record.target = sample.target;
    // The kind is copied as a number, so the sample kinds must keep the same values as the
    // record's states.
    record.state = sample.kind;
    record.timestamp = sample.timeCode;
    record.durationUs = sample.delayUs;
    // The newest record has to be valid for the service to report a focus position.
    record.valid = 1;
    return CLensService::instance->AddLenZPos(record, camera);
}
