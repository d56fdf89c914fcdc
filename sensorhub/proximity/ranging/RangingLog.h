#pragma once

// The ranging code's log lines: "[tag] (timestamp) " then the message, through the framework's
// log, with the source unit's name and line; and hex dumps of packets.

#include <cstdint>

#include "sensorhub/framework/snx.h"

// Every format begins with "[%s] (%llu) ": the tag, then the current time.
#define RANGING_LOG(unit, tag, format, ...)                                             \
    SNX_log(1, unit, __LINE__, format, tag,                                             \
            static_cast<unsigned long long>(SNX_get_current_timestamp()) __VA_OPT__(, ) \
                __VA_ARGS__)

// One run of up to 16 bytes as lowercase pairs separated by single spaces; its length.
uint32_t RangingHexRun(const uint8_t* bytes, uint32_t count, char* out);

// A header line "== (size=n) ==" and one line per 16 bytes, each with its offset.
void logHexDump(const void* data, uint32_t length);
