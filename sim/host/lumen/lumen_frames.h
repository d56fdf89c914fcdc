#pragma once

// The host's side of Lumen's frames: it gives a channel's host-fed pools their buffers on BUF_H2T
// (the preview pictures and the frames' metadata blocks), takes what the firmware hands back on
// BUF_T2H, reads each returned frame's picture and metadata while the buffers are the host's
// again, and gives the buffers back to their pools for the next frames.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "camera/abi/geometry.h"
#include "kfx/abi/host_buffers.h"
#include "sim/host/lumen/lumen_host.h"

namespace sim::host {

// The words of a channel's output configuration (CISP_CMD_CH_OUTPUT_CONFIG_SET) for an NV12 main
// output of `width` x `height`, each plane's lines `width` bytes apart.
std::vector<std::pair<uint32_t, uint32_t>> Nv12OutputWords(uint32_t width, uint32_t height);

// A module's lens-shading calibration (CISP_CMD_TOVRA_CH_COLOR_LSC_TABLE_SET) as the host gives it
// before a stream: the world's lens lights the sensor evenly, so every gain of the 9 x 5 grid over
// the 4224 x 3176 calibration image is 1. The frame's length and its words from offset 12.
struct CommandWords {
    uint32_t length;
    std::vector<std::pair<uint32_t, uint32_t>> words;
};
CommandWords EvenShadingCalibration();

class LumenFrames {
public:
    // One frame as the host received it.
    struct Frame {
        uint32_t frameNumber = 0;  // from the metadata's header
        uint32_t exposureUs = 0;
        uint16_t analogGain = 0;         // 8.8
        uint16_t digitalGain = 0;        // 8.8
        uint32_t colourTemperature = 0;  // kelvin
        // The exposure wrote its part of the exposure section for this frame (its `valid` word):
        // it reads the statistics of some frames only, and on the others its stability, lock and
        // light level are not given.
        bool exposureReported = false;
        bool exposureStable = false;
        bool exposureLocked = false;  // the exposure section's lock word
        // The exposure section's bracket marks: in a bracket, which of it, and its mode.
        bool bracketingActive = false;
        uint8_t bracketIndex = 0;
        uint8_t bracketingMode = 0;
        bool whiteBalanceReported = false;  // the white-balance section's `valid` word
        // The focus section, when the metadata holds it: whether a one-shot search runs, the
        // position it found best, the lens position the lens controller reports, and the
        // weighted contrast score of the frame.
        bool hasFocus = false;
        bool focusSearching = false;
        uint16_t focusBestPosition = 0;
        uint16_t focusPosition = 0;
        uint64_t focusScore = 0;
        bool whiteBalanceStable = false;
        uint32_t exposureLux = 0;  // the scene's light as the exposure section reports it
        // The output section's light level, on which the frame's lux adaptation worked (16 log2
        // lux), when the metadata holds the section.
        bool hasOutput = false;
        uint32_t luxLevel = 0;
        bool hasMetadata = false;
        bool hasExposure = false;  // the metadata holds the exposure section
        bool hasWhiteBalance = false;
        bool hasPicture = false;
        bool hasYccPicture = false;  // a buffer of the YCC output's pool came with the frame
        // From the input section: 1 for a still sent again from the frame history, and the
        // history index that the host asked for (255 for none).
        uint8_t captureKind = 0;
        uint8_t requestIndex = 0xFF;
        uint16_t outputCrop[4] = {};  // output 0's crop: x, y, width, height
        // Also from the input section: the zoom crop applied to the frame and the part of the
        // sensor's read-out that the ISP took (x, y, width, height).
        sCIspRect16 zoomCrop{};
        sCIspRect16 ispCrop{};
        uint32_t pictureChecksum = 0;  // of every plane's bytes, in order
        // The tone mapping's thumbnails, when the metadata holds their section: the area they
        // cover, the thumbnails that are on and their cells.
        bool hasThumbnails = false;
        uint16_t thumbWidth = 0, thumbHeight = 0;
        uint16_t thumbEnabled[6] = {};
        uint16_t thumbCell[2] = {};
        // The colour section's tone curve (empty without the section), and what output 0 shows
        // of the local tone mapping's region on the sensor (x, y, width, height).
        std::vector<uint16_t> toneCurve;
        bool hasOutputRecord = false;
        uint32_t ltmRegionShown[4] = {};
        bool yccRegionShown = false;  // the YCC output shows part of that region
        // The picture's planes as they came back, when the client keeps pictures.
        std::vector<std::vector<uint8_t>> planes;
        // The second scaler's picture, when the frame brought one.
        bool hasSecondPicture = false;
        uint32_t secondChecksum = 0;
        std::vector<std::vector<uint8_t>> secondPlanes;
        // The whole metadata block, when the client keeps blocks.
        std::vector<uint8_t> metadata;
        // A block of the face-detection pool that came back, when the client keeps blocks: its
        // bytes (the buffer's whole first plane) and the payload the firmware reported for it.
        bool hasFaceDetection = false;
        uint32_t faceDetectionPayload = 0;
        std::vector<uint8_t> faceDetection;
        // Every buffer that came back with the frame, in the message's order: its pool, the
        // address of its first plane and the plane's first four bytes.
        struct Returned {
            uint32_t kind;
            uint32_t address;
            uint32_t head;
        };
        std::vector<Returned> returned;
        // The fewest metadata blocks the host counted with the firmware (given, and taken: the
        // firmware answered the message that gave it; neither returned nor handed back: a block
        // in a message the host holds untaken is back, and the firmware cannot take it again
        // until the host gives it) from the frame's picture buffer going to the firmware, before
        // which the frame cannot have taken its buffers, to the host taking this frame. With no
        // more than the frames it has under way, its pool may have been empty when it took them.
        size_t fewestBlocksWithFirmware = 0;
        // The most jobs the host was told were held elsewhere (see `NoteJobsHeld`) over that
        // same span: each keeps a frame under way, and its block with the firmware.
        size_t jobsHeldMost = 0;
    };

    // A pool's buffers: planes of these sizes and strides.
    struct Layout {
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> strides;
    };

    LumenFrames(LumenHost& host, uint32_t channel);

    // Gives `count` new buffers of `layout` to the channel's pool of `kind`.
    void Give(uint32_t kind, const Layout& layout, size_t count);
    // Gives `count` preview buffers for an NV12 main output of `width` x `height` (lines of the
    // width) and as many metadata blocks of `metaBytes`.
    void GiveStreamBuffers(uint32_t width, uint32_t height, uint32_t metaBytes, size_t count);
    // While on, a buffer that comes back with a frame goes back to its pool at once; turned off,
    // the buffers that wait to go back stay with the host.
    void SetRecycling(bool on);
    void SetKeepMetadata(bool on) { keepMetadata_ = on; }
    // While on, a metadata block goes out holding the unwritten pattern, as a host's reused
    // memory would hold whatever was last there: only what the firmware writes comes back clean.
    void SetScribbleMetadata(bool on) { scribbleMetadata_ = on; }
    // Gives back every buffer that the host holds: those it withheld and those that the firmware
    // handed back without a frame.
    void GiveBackHeld();
    void SetKeepPictures(bool on) { keepPictures_ = on; }
    // Sends what waits for room on BUF_H2T and drops the channel's answers.
    void Service();
    // Notes how many finished jobs wait for their completion outside the firmware's reach (the
    // ISP's held completions): each keeps one frame, and its metadata block, under way.
    void NoteJobsHeld(size_t held);

    std::deque<Frame>& frames() { return frames_; }
    // Frames whose picture came back, since the start.
    uint64_t received() const { return received_; }
    // Buffers that the firmware holds: given and neither returned with a frame nor handed back.
    size_t HeldByFirmware() const;
    // Exchanges that named a buffer the host never gave this channel's pools, or one of its
    // buffers in a pool of another channel. Clients of several channels share a host: each takes
    // its own channel's frames, and leaves the other channels' buffers in their own pools to them.
    uint64_t strays() const { return strays_; }
    // Buffers that the firmware handed back without a frame, since the start.
    uint64_t handedBack() const { return handedBack_; }
    // A buffer that the host lends with a command (its tag and first plane): the firmware gives
    // it back under the host-link pool once it is done with it.
    void Lend(uint64_t tag, uint32_t firstPlane) { lent_[tag] = firstPlane; }
    // Lent buffers not given back yet.
    size_t LentHeld() const { return lent_.size(); }

private:
    struct Buffer {
        uint32_t kind;
        std::vector<uint32_t> planes;  // addresses
        std::vector<uint32_t> sizes;
        uint64_t tag;
        bool withFirmware;
        size_t sentAt = 0;           // the entry of `blockCounts_` that stood when it was last sent
        bool inHeldMessage = false;  // written back in a message the host has not taken yet
        bool unanswered = false;     // in a message to the firmware that it has not answered
    };

    void Received(const std::string& channel, const LumenHost::Entry& entry);
    void HeldWritten(const std::string& channel, const LumenHost::Entry& entry);
    void Answered(const std::string& channel, const LumenHost::Entry& entry);
    void Exchange(const kfxInterProcMsgBuff& message, bool handedBack);
    uint32_t Send(const Buffer& buffer);  // the message's address, 0 with the ring full
    void ReadMetadata(const Buffer& buffer, Frame& frame);
    void ReadPicture(const Buffer& buffer, Frame& frame, bool second);
    // Notes how many metadata blocks are with the firmware, where that changed.
    void CountBlocks();

    LumenHost& host_;
    uint32_t channel_;
    bool recycling_ = true;
    bool keepMetadata_ = false;
    bool scribbleMetadata_ = false;
    bool keepPictures_ = false;
    uint64_t nextTag_ = 1;
    std::map<uint64_t, Buffer> buffers_;  // by tag
    std::deque<uint64_t> unsent_;
    std::deque<Frame> frames_;
    uint64_t received_ = 0;
    uint64_t handedBack_ = 0;
    uint64_t strays_ = 0;
    std::map<uint64_t, uint32_t> lent_;        // first plane by tag
    std::map<uint32_t, uint64_t> unanswered_;  // the tag each unanswered message gives, by address
    // The metadata blocks with the firmware after each giving and each message taken, in order,
    // and the most jobs held while each count stood.
    std::vector<size_t> blockCounts_{0};
    std::vector<size_t> jobsHeld_{0};
    size_t jobsHeldNow_ = 0;
};

}  // namespace sim::host
