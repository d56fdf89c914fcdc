#pragma once

// Warden's host endpoint: the control messages (readiness, initialisation, property set, ping),
// the property table in the shared window and the providers behind it, and the routing of the
// other message types to their owners.

#include <cstdint>
#include <span>

#include "power/abi/messages.h"
#include "power/abi/window.h"
#include "power/port.h"

namespace warden {

// A provider of tunable values by key.
struct PropertyProvider {
    const char* name = nullptr;
    abi::ProviderType type = abi::kProviderPM;
    std::span<const uint32_t> keys;
    void* context = nullptr;
    uint32_t (*name_of)(void* context, uint32_t key, char* buffer, size_t size) = nullptr;
    uint32_t (*get)(void* context, uint32_t key) = nullptr;
    uint32_t (*set)(void* context, uint32_t key, uint32_t value) = nullptr;
};

// What the endpoint hands on: the initialisation's steps and the other message types.
class EndpointClient {
public:
    virtual ~EndpointClient() = default;
    // Maps the window; null when it cannot be had.
    virtual uint8_t* MapWindow(uint64_t physical) = 0;
    // Steps 2-9 of the initialisation; returns the energy hub page (0 without a hub).
    virtual uint64_t SetUp(uint8_t* window) = 0;
    virtual void Ready() = 0;
    // Types 1, 4, 5 and 6; returns the reply, or 0 for none.
    virtual uint64_t EnergyHubMessage(uint64_t message) = 0;
    virtual uint64_t TelemetryMessage(uint64_t message) = 0;
    virtual uint64_t SamplerMessage(uint64_t message) = 0;
    virtual uint64_t ExternalMessage(uint64_t message) = 0;
};

class HostEndpoint {
public:
    HostEndpoint(Port& port, EndpointClient& client) : port_(port), client_(client) {}

    void pm_register_provider(const PropertyProvider& provider);

    // The readiness message.
    static uint64_t ReadyMessage(uint32_t telemetry_sources, bool sampler, bool monitor0,
                                 bool monitor1, uint8_t report);

    // One message of the endpoint's queue: computes and sends its reply.
    void Handle(uint64_t message);

    // Writes the property table: each provider's header, then its keys that have a value.
    void PublishProperties();
    uint32_t SetProperty(uint32_t index, uint32_t value);

    // Bit 63 marks a device register address that the window's translation table resolves.
    uint64_t TranslateAddress(uint64_t address, bool translation_on) const;

    bool initialised() const { return window_ != nullptr; }
    uint8_t* window() const { return window_; }
    uint32_t provider_count() const { return provider_count_; }

private:
    uint64_t Control(uint64_t message);

    Port& port_;
    EndpointClient& client_;
    PropertyProvider providers_[abi::kMaxProviders];
    uint32_t provider_count_ = 0;
    uint8_t* window_ = nullptr;
    uint64_t window_physical_ = 0;
    uint64_t hub_page_ = 0;
    struct Published {
        uint8_t provider;
        uint32_t key;
    };
    Published published_[abi::kMaxPropertyEntries] = {};
    uint32_t published_count_ = 0;
};

}  // namespace warden
