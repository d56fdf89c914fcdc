/*
 * Drives the chip through three channels of one bus sequencer plus two GPIO lines. Register frames
 * are exchanged within the call, while downloads and receives run on the sequencer and come back
 * as events signalled on the service. open must come first, because it stores the service pointer
 * that the callbacks dereference. A download then loops between programming a chunk, kicking the
 * channel and waiting for the service to call chunkDone, until no frames remain. Arming receive
 * hands the host-wake pin over from interrupt duty to triggering the receive channel. Sequencer
 * and pin set-up failures panic; exchange and readEntry return their status to the caller.
 */
#include "sensorhub/proximity/ranging/MistralSnxScm.h"

#include "kit/devices/gpio.h"
#include "kit/devices/transient.h"
#include "sensorhub/framework/VGLTarget.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr const char* kUnit = "MistralSnxScm";
// GPIO configurations: a sequencer trigger without an interrupt, and an output driven high (the
// sync line rests high; its pulse is low).
constexpr uint32_t kPinSequencerTrigger = 0x807;
constexpr uint32_t kPinOutputHigh = 0x101;

const plx_scm_methods& methods(plx_dev_scm* scm) {
    return scm->table();
}

const plx_gpio_methods& gpio(PLX_dev* controller) {
    return controller->methods_as<plx_gpio_methods>();
}

// Only a status with the top bit set panics, so non-zero codes without it pass as success. Callers
// hand in __LINE__ so that the panic location names the failing call, not this helper.
void check(PLX_status status, uint32_t line) {
    if (status & 0x80000000)
        SNX_panic_with_location(kUnit, line, status);
}

}  // namespace

PLX_scm_channel_parameters MistralChannelParameters(const PLX_scm_channel_parameters& base,
                                                    uint32_t channel, uint32_t chipSelect,
                                                    uint32_t repeats) {
    PLX_scm_channel_parameters p = base;
    p.trigger_source = channel;
    p.targets[0].chip_select = chipSelect;
    p.spi.divider = MistralSnxScm::kBusClock;
    p.spi.option_a = 0;
    p.spi.option_b = 0;
    p.spi.word_size = 32;
    p.spi.flag_a = 1;
    // Templates without a trigger enabled keep their own value, and `repeats` is ignored for them.
    if (p.trigger_enable)
        p.own_trigger_value = repeats;
    return p;
}

MistralSnxScm::MistralSnxScm(plx_dev_scm* sequencer, const MistralChannels& channels)
    : scm_(sequencer),
      channels_(channels),
      registers_(sequencer, channels.chipSelect, channels.registers),
      hostWake_(channels.hostWakePin) {}

void MistralSnxScm::open(MistralService* service, RunLoop* loop) {
    // Set before the host-wake source is enabled or any channel is armed, since their handlers go
    // straight through this pointer.
    service_ = service;
    registers_.submit(MistralChannelParameters(kScmDefaultParameters, channels_.registers,
                                               channels_.chipSelect, 0));
    hostWake_.init(runHostWake, this);
    hostWake_.setEdge(true);
    // Without a loop the source is initialised but not attached to anything.
    if (loop)
        loop->addSource(&hostWake_);
    PLX_dev* controller = SNX_gpio_controller_for_pin(channels_.syncPin);
    check(
        gpio(controller)
            .configure(controller, SNX_gpio_pin_index(channels_.syncPin), kPinOutputHigh, nullptr),
        __LINE__);
}

uint32_t MistralSnxScm::runHostWake(void* self) {
    static_cast<MistralSnxScm*>(self)->service_->handleHostWake();
    return 0;
}

PLX_status MistralSnxScm::exchange(uint8_t* frame, uint32_t length) {
    // The same buffer is source and destination, so the caller's outgoing bytes are lost once this
    // returns.
    return registers_.loadProgram(frame, frame, length);
}

bool MistralSnxScm::reachable(uint64_t address, uint64_t bytes) {
    // The sequencer reads segments from the host's memory, and from nowhere else.
    return bytes && plx_transient_in_host_memory(address, bytes);
}

void MistralSnxScm::startSegment(uint64_t address, uint32_t frameSize, uint32_t frameCount) {
    download_ = MistralChannelParameters(kScmRadioParameters, channels_.download,
                                         channels_.chipSelect, kChunkLimit - 1);
    address_ = address;
    frameSize_ = frameSize;
    remaining_ = frameCount;
    // Restores the full chunk size, which the final chunk of the previous segment may have
    // lowered.
    limit_ = download_.own_trigger_value + 1;
    programChunk();
    kick(channels_.download);
}

// Sets up the next chunk but does not start it; kick does. With 600 frames the chunks are 255, 255
// and 90, and remaining_ goes 345, 90, 0.
void MistralSnxScm::programChunk() {
    uint32_t chunk = limit_;
    if (remaining_ < limit_)
        chunk = limit_ = remaining_;
    const uint32_t c = channels_.download;
    const plx_scm_methods& m = methods(scm_);
    // The kick itself accounts for one run, so a chunk of 90 frames needs 89 repeats.
    download_.own_trigger_value = chunk - 1;
    // Setting the channel up also stops it (and creates it for the first chunk).
    check(PLX_scm_channel_setup(scm_, c, download_), __LINE__);
    check(m.run(scm_, c, false), __LINE__);
    // Attached with the chunk's length, so the service gets one event per chunk and not one per
    // frame.
    check(m.attach(scm_, c, 0, chunk, signalDownload, this), __LINE__);
    check(m.set_value(scm_, c, chunk), __LINE__);
    // The length is given in 32-bit words, hence the division by 4.
    check(m.set_program(scm_, c, address_, frameSize_ / 4, 0, 0), __LINE__);
    check(m.run(scm_, c, true), __LINE__);
    // Widened before multiplying so that a large chunk cannot overflow 32 bits. Address and count
    // advance here, before the kick, so they already describe the following chunk when the event
    // arrives.
    address_ += uint64_t{frameSize_} * chunk;
    remaining_ -= chunk;
}

void MistralSnxScm::onChunkDone() {
    // The last chunk raises an event too; it ends here with nothing left to program.
    if (!remaining_)
        return;
    programChunk();
    kick(channels_.download);
}

void MistralSnxScm::kick(uint32_t channel) {
    const plx_scm_methods& m = methods(scm_);
    check(m.select_source(scm_, channel, 0), __LINE__);
    check(m.single_run(scm_, channel), __LINE__);
}

void MistralSnxScm::stopDownload() {
    // Cleared first, so a download event still pending after the stop cannot program another
    // chunk.
    remaining_ = 0;
    check(PLX_scm_channel_stop(scm_, channels_.download), __LINE__);
}

// Only signals; the next chunk is programmed later, when the service calls chunkDone.
void MistralSnxScm::signalDownload(plx_dev_scm*, uint32_t, void* self) {
    static_cast<MistralSnxScm*>(self)->service_->signal(MistralService::kEventDownload);
}

void MistralSnxScm::signalPacket(plx_dev_scm*, uint32_t, void* self) {
    static_cast<MistralSnxScm*>(self)->service_->signal(MistralService::kEventPacket);
}

void MistralSnxScm::armReceive() {
    const uint32_t c = channels_.receive;
    const plx_scm_methods& m = methods(scm_);
    check(PLX_scm_channel_setup(
              scm_, c, MistralChannelParameters(kScmDefaultParameters, c, channels_.chipSelect, 0)),
          __LINE__);
    check(m.triggered(scm_, c, true, true), __LINE__);
    // From now on each rise of the chip's line clocks one entry in, and raises no interrupt.
    PLX_dev* controller = SNX_gpio_controller_for_pin(channels_.hostWakePin);
    check(gpio(controller)
              .configure(controller, SNX_gpio_pin_index(channels_.hostWakePin),
                         kPinSequencerTrigger, nullptr),
          __LINE__);
    check(m.attach(scm_, c, 0, 1, signalPacket, this), __LINE__);
    check(m.run(scm_, c, false), __LINE__);
    constexpr uint32_t kWords = kMistralReceiveEntry / 4;
    // Each entry is as many words out as in: idleFrame_, zeroed and never written by this class,
    // is what the sequencer sends while the chip's packet comes back.
    check(PLX_scm_channel_start(scm_, c, idleFrame_, kWords, kWords, kReceiveEntries, true),
          __LINE__);
}

void MistralSnxScm::stopReceive() {
    check(PLX_scm_channel_stop(scm_, channels_.receive), __LINE__);
}

PLX_status MistralSnxScm::readEntry(uint8_t* entry, uint64_t* ticks) {
    const PLX_status status = PLX_scm_channel_read(scm_, channels_.receive, entry, ticks);
    // An overflow lost later entries, not this one.
    return status == PLX_OK_WITH_OVERFLOW ? PLX_OK : status;
}

void MistralSnxScm::rearmReceive() {
    check(methods(scm_).select_source(scm_, channels_.receive, 0), __LINE__);
}

void MistralSnxScm::setHostWakeInterrupt(bool enabled) {
    if (enabled) {
        hostWake_.enable();
        return;
    }
    // Unlike enabling, turning the wake source off takes two calls: the source is disabled and its
    // enabled state is cleared as well.
    hostWake_.disable();
    hostWake_.setEnabled(false);
}

void MistralSnxScm::setSyncLevel(uint8_t level) {
    PLX_dev* controller = SNX_gpio_controller_for_pin(channels_.syncPin);
    // Only bit 0 counts, so a level of 2 drives the line low.
    check(gpio(controller).set_output(controller, SNX_gpio_pin_index(channels_.syncPin), level & 1),
          __LINE__);
}
