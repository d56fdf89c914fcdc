// The rear wide-tele pair's register images: the fixed single-pass template (with its 16:9
// variant) and the rectifier scaling computed from the requested size, and the two templates of
// the two-pass variant.
#pragma once

#include <cstdint>

#include "camera/abi/depth_engine.h"
#include "camera/depth/config/depth_register_words.h"

// The single-pass template over the Tarpon image.
void RegsUpdate_RearSdofV8xWideTele(DepthRegisterWords& regs);
// The single-pass template's words that a 16:9 request (640 x 360) changes.
void RegsUpdate_RearSdofWideOverrides(DepthRegisterWords& regs);
// The `Rgs` rectifier as a pure scale and shift from the RG window to the requested size
// (`sensorCropWidth` x `sensorCropHeight`, `targetWidth` x `targetHeight`).
void RegsUpdate_RearSdofScaleRgs(const PCEDepthConfig& config, DepthRegisterWords& regs);
// The two templates of the two-pass variant.
void RearStereoTeleWideCtm1stPassTemplate(DepthRegisterWords& regs);
void RearStereoTeleWideCtm2ndPassTemplate(DepthRegisterWords& regs);
