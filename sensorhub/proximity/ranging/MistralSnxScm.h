#pragma once

// The ultra-wideband chip's wire on Vigil: three channels of the SPI bus sequencer (registers and
// command packets, firmware downloads, packet receive), the chip's host-wake line, which also
// triggers the receive channel once the firmware runs, and the sync line.

#include <cstdint>

#include "kit/devices/scm.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/bus/SCM.h"
#include "sensorhub/proximity/ranging/MistralService.h"

struct MistralChannels {
    uint16_t chipSelect;
    uint16_t registers;
    uint16_t download;
    uint16_t receive;
    uint16_t hostWakePin;  // A pin specification of the GPIO controllers.
    uint16_t syncPin;
};

// A channel parameter block from its template: bus select, 12 MHz, 32-bit words, and for the
// download channel the channel as its own trigger, `repeats` more runs after each kick.
PLX_scm_channel_parameters MistralChannelParameters(const PLX_scm_channel_parameters& base,
                                                    uint32_t channel, uint32_t chipSelect,
                                                    uint32_t repeats);

class MistralSnxScm final : public MistralWire {
public:
    static constexpr uint32_t kBusClock = 12000000;
    static constexpr uint32_t kChunkLimit = 255;  // Frames per download event.
    static constexpr uint32_t kReceiveEntries = 16;

    MistralSnxScm(plx_dev_scm* sequencer, const MistralChannels& channels);

    void open(MistralService* service, RunLoop* loop) override;
    PLX_status exchange(uint8_t* frame, uint32_t length) override;
    bool reachable(uint64_t address, uint64_t bytes) override;
    void startSegment(uint64_t address, uint32_t frameSize, uint32_t frameCount) override;
    void chunkDone() override { onChunkDone(); }
    void stopDownload() override;
    void armReceive() override;
    void stopReceive() override;
    PLX_status readEntry(uint8_t* entry, uint64_t* ticks) override;
    void rearmReceive() override;
    void setHostWakeInterrupt(bool enabled) override;
    void setSyncLevel(uint8_t level) override;

    void programChunk();
    void onChunkDone();
    uint32_t framesLeft() const { return remaining_; }

private:
    void kick(uint32_t channel);
    static void signalDownload(plx_dev_scm*, uint32_t, void* self);
    static void signalPacket(plx_dev_scm*, uint32_t, void* self);
    static uint32_t runHostWake(void* self);

    plx_dev_scm* scm_;
    MistralChannels channels_;
    SnxScm registers_;
    MistralService* service_ = nullptr;
    GpioRunLoopEventSource hostWake_;
    PLX_scm_channel_parameters download_{};
    uint64_t address_ = 0;
    uint32_t frameSize_ = 0;
    uint32_t remaining_ = 0;
    uint32_t limit_ = kChunkLimit;
    uint8_t idleFrame_[kMistralReceiveEntry] = {};
};
