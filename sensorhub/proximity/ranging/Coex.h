#pragma once

// Coexistence with the cellular baseband: while a job ranges, the baseband is asked to mitigate
// its interference on the chip's channel, and the request is withdrawn when the job ends. The
// requests are 4-byte packets written to the service "baseband"; its responses and events come
// back as data written to the supervisor.

#include <cstdint>

#include "sensorhub/framework/snx.h"

enum CoexState : uint32_t {
    kCoexUnallocated = 0,
    kCoexDeactivationRequested = 1,
    kCoexInactive = 2,
    kCoexActivationRequested = 3,
    kCoexActive = 4,
};

// The request's 24-bit field (packet bytes 1-3).
struct CoexFields {
    uint8_t pc;
    bool mr;
    uint8_t rxSAnt;
    bool ch5, ch9;
    uint8_t rxAnt;
};
uint32_t CoexEncode(const CoexFields& f);
CoexFields CoexDecode(uint32_t field);
// The job's request packet from its 296-byte service request.
void CoexBuildRequest(const uint8_t* request, uint8_t packet[4]);

class VGLMistralCoex {
public:
    static constexpr uint32_t kRecords = 6;
    struct Record {
        uint32_t state = kCoexUnallocated;
        bool failed = false;
        uint8_t priority = 0;
        int32_t ticket = -1;
        uint8_t packet[4] = {0x61, 0, 0, 0};
        Record* preempted = nullptr;
    };

    explicit VGLMistralCoex(SNXServiceRecord** owner) : owner_(owner) {}
    void setBaseband(SNXServiceRecord* baseband) { baseband_ = baseband; }

    // Transport status: 0 sent, 1 unsupported, 2 other error, 3 bad argument, 4 no baseband,
    // 5 offline.
    uint32_t sendRequest(const uint8_t packet[4]);
    SNXStatus handlePacket(const uint8_t* data, uint32_t size);
    // The job side: a request stored (and sent, or waiting) for a job; its ticket or -1.
    int32_t requestMitigation(const uint8_t* request);
    bool releaseMitigation(int32_t ticket);

    const Record& record(uint32_t i) const { return records_[i]; }
    const Record* current() const { return current_; }

private:
    void send(Record& r, const uint8_t packet[4]);

    SNXServiceRecord** owner_;
    SNXServiceRecord* baseband_ = nullptr;
    Record records_[kRecords];
    Record* current_ = nullptr;
};
