// The focus actuators' probe list, in the order discovery tries them: the chips that tell
// themselves apart first, the ones that only answer at an address after them.

#include "camera/actuators/actuator_lists.h"
#include "camera/actuators/focus/CAutoFocusROHM64293.h"
#include "camera/actuators/focus/CAutoFocusROHM64303.h"
#include "camera/actuators/focus/CAutoFocusROHM64305.h"
#include "camera/actuators/focus/CAutoFocusVoiceCoil.h"

namespace camera_probe {

// The position-sensing chips go first: they answer at their sensor port, which no other chip has.
const ActuatorProbe _focusArray[] = {
    &CAutoFocusROHM64305::IsAttached,       &CAutoFocusROHM64303::IsAttached,
    &CAutoFocusROHM64241::IsAttached,       &CAutoFocusROHM64742::IsAttached,
    &CAutoFocusROHM64290IMX149::IsAttached, &CAutoFocusROHM64290OV5690::IsAttached,
    &CAutoFocusROHM64293::IsAttached,       &CAutoFocusDW9712::IsAttached,
    &CAutoFocusAD5823::IsAttached,          &CAutoFocusAD5816::IsAttached,
    &CAutoFocusAD5816IMX149::IsAttached,    &CAutoFocusAD5816OV5690::IsAttached,
    &CAutoFocusAD5820::IsAttached,          &CAutoFocusDW9717A::IsAttached,
    &CAutoFocusDW9718::IsAttached,          &CAutoFocusSTAMFI::IsAttached,
    &CAutoFocusSX8750::IsAttached,          nullptr,
};

}  // namespace camera_probe
