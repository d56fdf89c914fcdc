// The chip generation's default programming, laid over the reset image before the producers of a
// preset overwrite the fields they own.
#pragma once

#include "camera/depth/config/depth_register_words.h"

void PresetTarpon(DepthRegisterWords& regs);
