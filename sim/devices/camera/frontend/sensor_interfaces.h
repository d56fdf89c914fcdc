#pragma once

// The ISP's five sensor interfaces, each with the camera that sends it frames.
//
// A camera streams frames at a fixed period, through its receiver when one is set (a frame that
// the receiver does not take never reaches the interface). At each frame start the interface,
// when enabled (bit 0 of its control word, in either register bank: channels 1 and 2 program
// their interfaces through the second window first, and count their banks from it), latches the
// time code into its own registers and sets frame start (bit 2) of its interrupt source 2 + n; at
// frame end it sets frame end (bit 3). A disabled interface receives nothing of the frame (no
// time code, no capture, no frame in its history) but still sets frame start and frame end.
//
// A frame is captured only when the interface's data source n was armed (a go with destinations)
// before the frame started. A captured frame keeps bit n of the busy register (0x514) set until its
// end; then the output DMA, if the go routed destination 535 + n and the DMA is enabled in the
// go's bank, writes the frame to memory and sets bit 2n + 1 of source 72 + n, and bit n of the
// source-done register (0x94) is set. An arm that comes while a frame runs is late: it sets bit 8
// and holds for the next frame. A go without destinations disarms.
//
// Five reading DMAs (data sources 5 to 9) feed frames from memory, as a host replays them. A go
// on source 5 + k with destinations reads, after kReadTime, the frame that input DMA k describes
// in the go's bank (enable, format, address, stride, size) from RAM; the ISP's job for the source
// runs as well and reports its completion. When the go routes destination 535 + n, the frame
// passes through sensor interface n instead of a job: its output DMA, enabled in the go's bank,
// writes the lines read (as many as both describe), the frame ends there (onFrameEnd) and bit
// 2n + 1 of source 72 + n is set, then the source's done bit. A DMA that is disabled reads nothing;
// one that reaches outside RAM fails.
//
// A go that also routes front-end pipe f (destination 540 + f) hands the frame to that pipe. With
// the pipe's thumbnail on (bit 0 of its word 0xF8, pipe block 0x10000 + 0x4000 f, first bank) and
// its thumbnail DMA (0x90680 + 0xE0 f) enabled in the go's bank, the pipe writes the thumbnail at
// the frame's end: the DMA's programmed lines of 16-bit points, through bank 0's and then bank 1's
// DMA for a split frame. Once written it sets bit 2f + 1 of source 18 + f (0x6DC), before the
// source's done bit.
//
// An output DMA with compression on (bit 0 of its word 0x34) writes each line as a line header
// and a body: the header, one 4-byte word per started 128 pixels holding that block's body length,
// padded to 128 bytes a line, from the DMA's address up to its header end (0x3C); the bodies one
// after the other from the header end up to the body end (0x40). The blocks are stored as they came
// (a body as long as the pixels), so a frame written compressed differs from a plain one in its
// layout only. Headers or bodies that do not fit their areas fail the run.
//
// Faults: errors (bits 0xCE0 of the interface's status), a camera that falls silent, a busy bit
// that never clears, a camera that stalls within a captured frame, a thumbnail whose write-back is
// slow or whose done bit never comes.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "sim/core/bus.h"
#include "sim/core/clock.h"
#include "sim/devices/camera/isp/isp.h"

namespace sim::camera {

class SensorInterfaces {
public:
    static constexpr unsigned kInterfaces = 5;
    static constexpr uint32_t kFrameStart = 1u << 2;
    static constexpr uint32_t kFrameEnd = 1u << 3;
    static constexpr uint32_t kLateArm = 1u << 8;
    static constexpr uint32_t kErrors = 0xCE0;
    static constexpr uint32_t kBusy = 0x514;
    static constexpr unsigned kFirstReadSource = 5;
    static constexpr unsigned kPipes = 4;
    static constexpr Time kReadTime = Microseconds(100);

    struct Stream {
        Time period = Milliseconds(33);
        Time active = Milliseconds(30);  // from frame start to frame end
    };

    struct Frame {
        uint64_t number;  // from 0, per interface
        uint64_t timeCode;
        bool captured;
        bool written;
        uint64_t address;
        uint32_t bytes;  // of memory written, line headers included
        bool compressed = false;
    };

    // A thumbnail that a front-end pipe wrote.
    struct Thumbnail {
        unsigned pipe;
        uint64_t frame;  // the interface's frame number, or the read's for a replayed frame
        uint64_t address;
        uint32_t bytes;
        Time written;
        bool done;  // its done bit was raised
    };

    // A frame that a reading DMA took from memory.
    struct Read {
        uint64_t address;
        uint32_t width;
        uint32_t height;
        uint32_t format;
        uint32_t formatWord;         // the DMA's whole format register, packing and expansion
        std::vector<uint8_t> bytes;  // the lines without their stride padding
    };

    SensorInterfaces(Clock& clock, Bus& bus, Isp& isp);
    ~SensorInterfaces();

    // The receiver in front of interface n: frames reach the interface only while it is up.
    void SetLink(unsigned n, std::function<bool()> up) { state_.at(n).link = std::move(up); }
    // The camera on interface n starts or stops sending frames.
    void Start(unsigned n, Stream stream);
    // The camera's next frame begins at `at` (not before now) and the stream goes on from there:
    // a camera whose frames change length is followed frame by frame.
    void Follow(unsigned n, Time at, Stream stream);
    void Stop(unsigned n);
    void RaiseError(unsigned n, uint32_t bits);
    // The busy bit of interface n stays set whatever happens.
    void HoldBusy(unsigned n, bool held);
    // With `held`, the camera on interface n stalls within the next frame the interface captures:
    // the frame stays busy, and its end (its write to memory, its end and done bits) and the
    // camera's next frames wait until `held` is false again; the end then comes at once and the
    // next frame starts a blanking later. False before such a frame starts takes the stall back.
    void HoldFrameEnd(unsigned n, bool held);
    bool frameEndHeld(unsigned n) const { return state_.at(n).endHeld; }
    // While refused, interface n's data source takes no go: its go bit reads back set and the
    // arm is not taken, so the frames that start pass uncaptured.
    void RefuseGo(unsigned n, bool refused) { state_.at(n).refuseGo = refused; }
    uint64_t refusedGoes(unsigned n) const { return state_.at(n).refusedGoes; }
    // Interface n's output DMA raises its done bit `delay` after the frame's end, when its last
    // writes have reached memory; 0 raises it with the end.
    void DmaDoneDelay(unsigned n, Time delay) { state_.at(n).dmaDoneDelay = delay; }
    // With `withheld`, the next frame that interface n's output DMA writes raises no done bit;
    // the frames after it raise theirs again. False takes back a withholding not yet used.
    void WithholdDmaDone(unsigned n, bool withheld = true) {
        state_.at(n).withholdDmaDone = withheld;
    }
    uint64_t withheldDmaDones(unsigned n) const { return state_.at(n).withheldDmaDones; }

    // Pipe f writes its thumbnails `delay` after the frame's end; with `withheld` it raises no
    // done bit for them.
    void ThumbnailWriteBack(unsigned pipe, Time delay, bool withheld = false);

    // The byte at `offset` of frame `number` as the output DMA writes it.
    static uint8_t PatternByte(unsigned n, uint64_t number, uint64_t offset);
    // The byte at `offset` of pipe f's thumbnail of frame `number`.
    static uint8_t ThumbnailByte(unsigned pipe, uint64_t number, uint64_t offset);
    const std::vector<Thumbnail>& thumbnails() const { return thumbnails_; }

    const std::vector<Frame>& frames(unsigned n) const { return state_.at(n).frames; }
    bool armed(unsigned n) const { return state_.at(n).arm.has_value(); }

    const std::vector<Read>& reads(unsigned k) const { return reads_.at(k); }
    // Forgets reading DMA k's reads and gives back their memory.
    void ReadsForget(unsigned k) { std::vector<Read>().swap(reads_.at(k)); }

    static uint32_t StatusOffset(unsigned n);
    // The registers of reading DMA k, from the front end's first window.
    static uint32_t InputDmaOffset(unsigned k) { return 0x900E8 + 0x48 * k; }

    // Called at the end of each captured frame, before its done bits, with the go word; a frame
    // that an input DMA read and passed through the interface comes `fromMemory`.
    std::function<void(unsigned n, uint32_t go, bool fromMemory)> onFrameEnd;
    // What the camera on interface n shows in the frame that begins now (the exposure, gains and
    // scene it was taken with), asked at the start of each captured frame: the output DMA tags
    // the raw buffer it writes with it (Isp::TagRawFrame), so that the back end renders the frame
    // it reads, whatever the camera has latched since.
    std::function<IspPicture(unsigned n)> latch;

private:
    struct State {
        bool streaming = false;
        Stream stream;
        Clock::EventId next = 0;
        bool inFrame = false;
        bool holdBusy = false;
        bool holdEnd = false;  // the next captured frame stalls
        bool endHeld = false;  // a captured frame's end waits for the stall to be taken back
        bool refuseGo = false;
        uint64_t refusedGoes = 0;
        Time dmaDoneDelay = 0;
        bool withholdDmaDone = false;
        uint64_t withheldDmaDones = 0;
        std::optional<Clock::EventId> dmaDone;  // a done bit still to come
        std::function<bool()> link;
        std::optional<uint32_t> arm;      // the go word
        std::optional<uint32_t> current;  // the go word of the frame being captured
        IspPicture picture;               // what the frame being captured shows
        std::vector<Frame> frames;
    };

    bool Go(unsigned source, uint32_t value);
    void FrameStart(unsigned n);
    void FrameEnd(unsigned n);
    void WriteFrame(unsigned n, uint32_t go, Frame& frame);
    // The bytes of a line that `bank`'s output DMA writes.
    static uint32_t OutputLineBytes(unsigned n, const IspBank& bank);
    // Writes up to `maxLines` lines through `bank`'s output DMA, the stream's bytes from
    // `streamOffset` on; the stream's bytes written.
    uint64_t WriteLines(unsigned n, const IspBank& bank, Frame& frame, uint64_t streamOffset,
                        uint32_t maxLines);
    // The same, through an output DMA with compression on: its lines' headers and bodies.
    uint64_t WriteCompressed(unsigned n, const IspBank& bank, Frame& frame, uint64_t streamOffset,
                             uint32_t width, uint32_t height, uint32_t lineBytes);
    static constexpr uint32_t kCompressionOffset = 0x34;  // of an output DMA's registers
    static constexpr uint32_t kHeaderEndOffset = 0x3C;
    static constexpr uint32_t kBodyEndOffset = 0x40;
    void ReadFrame(unsigned k, uint32_t go);
    // The thumbnails of the pipes that `go` routes, of a frame split into two exposures or not.
    void Thumbnails(uint32_t go, uint64_t number, bool split, unsigned home);
    // One bank's part of a thumbnail as its DMA is programmed when the frame ends.
    struct ThumbnailPart {
        uint64_t address;
        uint32_t stride;
        uint32_t lineBytes;
        uint32_t lines;
    };
    void ThumbnailWrite(unsigned pipe, uint64_t number, const std::vector<ThumbnailPart>& parts);
    void PassThrough(unsigned n, uint32_t go, const Read& read);
    bool Enabled(unsigned n) const;
    // The window that interface n counts its banks from: the first, unless only the second has
    // the interface enabled (channels 1 and 2 program theirs through the second window first).
    // The interface's control word lies there, and a go's bank b is bank b of that count.
    unsigned HomeBank(unsigned n) const;
    void SetBusy(unsigned n, bool on);

    Clock& clock_;
    Bus& bus_;
    Isp& isp_;
    std::array<State, kInterfaces> state_;
    std::array<std::vector<Read>, kInterfaces> reads_;
    std::array<std::optional<Clock::EventId>, kInterfaces> reading_;  // a read under way
    struct WriteBack {
        Time delay = 0;
        bool withheld = false;
    };
    std::array<WriteBack, kPipes> writeBack_;
    std::map<uint64_t, Clock::EventId> thumbnailEvents_;  // write-backs under way
    uint64_t nextWriteBack_ = 0;
    std::vector<Thumbnail> thumbnails_;
};

}  // namespace sim::camera
