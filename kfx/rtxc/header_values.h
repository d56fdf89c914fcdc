#pragma once

// The values of Lumen's firmware header, once for both targets; only the RAM base differs (the
// build machine keeps firmware memory away from address 0).

#include <cstring>

#include "kfx/rtxc/bsp.h"

constexpr sFirmwareHeader MakeFirmwareHeader(uint32_t ramBase) {
    sFirmwareHeader h{};
    h.ramBase = ramBase;
    h.ramSize = 0x01000000;
    h.sharedBase = 0x01000000;
    h.sharedSize = 0x9F000000;
    const auto put = [](char* field, size_t size, const char* text) {
        for (size_t i = 0; i + 1 < size && text[i]; i++)
            field[i] = text[i];
    };
    put(h.disclaimer, sizeof(h.disclaimer), "Camera coprocessor firmware");
    put(h.application, sizeof(h.application), "Lumen");
    put(h.compileMode, sizeof(h.compileMode), "release");
    put(h.linkDate, sizeof(h.linkDate), __DATE__);
    put(h.linkTime, sizeof(h.linkTime), __TIME__);
    put(h.device, sizeof(h.device), "__q352__");
    put(h.release, sizeof(h.release), "01.00.00b");
    // Two names, each terminated: "Lumen" then "kfx64_rtxc".
    const char names[] = "Lumen\0kfx64_rtxc";
    for (size_t i = 0; i < sizeof(names) && i < sizeof(h.repoNames); i++)
        h.repoNames[i] = names[i];
    put(h.toolchainName, sizeof(h.toolchainName), "Cross tools");
    put(h.toolchainVersion, sizeof(h.toolchainVersion), "14.0");
    put(h.toolchainType, sizeof(h.toolchainType), "clang");
    h.extraHeapMinimum = 0x05000000;
    return h;
}
