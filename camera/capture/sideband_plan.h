#pragma once

// What a sensor's side-band streams ask of an LPDP receiver when the sensor starts: which
// streams are on (the data-path flags), the memory queue of the camera's side-band output, and
// how the receiver picks the stream out of the link: by its data type, or by a list of stream
// selectors.

#include <array>
#include <cstddef>
#include <cstdint>

#include "camera/bases/CImageSensor/sensor_records.h"
#include "camera/drivers/LPDP/CLPDP.h"

namespace sideband_plan {

// A selector word of a side-band stream (`sSensorStream::selectors`): the receiver's selector
// index in bits 0 to 7, the stream id in bits 8 to 15, and bit 16 set when the stream is taken.
inline constexpr size_t kSidebandSelectorsMax = 16;

struct sSidebandPlan {
    uint32_t dataPathFlags;  // bit 15 the image, bits 0 to 2 side-band streams 1 to 3
    bool on;                 // some side-band stream is on: the receiver is set up
    uint32_t queue;          // the memory queue of the camera's side-band output
    // The last stream that is on, by its data type when it has one, else by its selectors.
    uint16_t streamId;
    size_t selectorCount;  // 0 when the stream goes by its data type
    std::array<sStreamIDSel, kSidebandSelectorsMax> selectors;
    uint32_t dmaBytes;  // a frame of the stream
};

sSidebandPlan SidebandPlanOf(const sSensorStreamInfo& info, size_t camera);

}  // namespace sideband_plan
