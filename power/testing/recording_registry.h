#pragma once

// A channel registry that records the reporting channels Warden's logic registers: its own tests
// read them, and so does the host's side of the build machine's Warden.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "power/report/histogram.h"

namespace warden::testing {

class RecordingRegistry : public ChannelRegistry {
public:
    struct Channel {
        std::string group, name;
        Histogram* histogram = nullptr;
        uint64_t (*read)(void*) = nullptr;
        void* argument = nullptr;
        std::map<uint32_t, std::string> states;
    };
    std::map<uint64_t, Channel> channels;

    void AddHistogram(uint64_t id, const char* group, const char* name, Histogram& histogram,
                      const HistogramObject&) override {
        channels[id] = {group, name ? name : "", &histogram, nullptr, nullptr, {}};
    }
    void NameState(uint64_t id, uint32_t state, const char* text) override {
        channels[id].states[state] = text;
    }
    void AddCounter(uint64_t id, const char* group, const char* name, uint32_t,
                    uint64_t (*read)(void*), void* argument) override {
        channels[id] = {group, name, nullptr, read, argument, {}};
    }
    void AddStates(uint64_t id, const char* group, const char* name, uint32_t,
                   uint64_t (*)(void*, uint32_t, uint64_t*), void*) override {
        channels[id] = {group, name, nullptr, nullptr, nullptr, {}};
    }
    // The channel of that group and name; null when none was registered.
    const Channel* Find(std::string_view group, std::string_view name) const {
        for (const auto& [id, channel] : channels) {
            if (channel.group == group && channel.name == name)
                return &channel;
        }
        return nullptr;
    }
};

}  // namespace warden::testing
