#include "sim/devices/camera/frontend/sensor_interfaces.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "sim/core/failure.h"

namespace sim::camera {
namespace {

constexpr uint32_t kStatus[SensorInterfaces::kInterfaces] = {0x528, 0x588, 0x5E4, 0x5FC, 0x614};
constexpr uint32_t kDmaStatus = 0x6CC;
constexpr uint32_t kSourceDone = 0x94;
constexpr uint32_t kGo = 0x2D4;  // + 4 x source; bit 0 reads back set while a go is not taken
constexpr uint32_t kTimeCodeLow = 0xFC;
constexpr uint32_t kTimeCodeHigh = 0x100;
constexpr uint32_t kInterface = 0xC000;
constexpr uint32_t kInterfaceStride = 0x88;
constexpr uint32_t kOutputDma[SensorInterfaces::kInterfaces] = {0x906B4, 0x90794, 0x90874, 0x90954,
                                                                0x90A00};
constexpr unsigned kFirstDestinationBit = 4;  // destination 535 + j is bit 4 + j of the go word

// Destination 540 + f, front-end pipe f, is bit 9 + f.
constexpr unsigned kFirstPipeDestinationBit = kFirstDestinationBit + SensorInterfaces::kInterfaces;
constexpr uint32_t kPipeBlock = 0x10000;
constexpr uint32_t kPipeStride = 0x4000;
constexpr uint32_t kThumbnailControl = 0xF8;         // bit 0: the thumbnail is on
constexpr uint32_t kFrontEndThumbnailDma = 0x90680;  // + 0xE0 f
constexpr uint32_t kFrontEndThumbnailDmaStride = 0xE0;
constexpr uint32_t kPipeDmaStatus = 0x6DC;  // sources 18 to 21: bit 2f + 1, the thumbnail written
// The interface's control word: bit 16 splits the frame, the word at 0x04 (bits 0-13) gives the
// lines of its first exposure.
constexpr uint32_t kSplitEnable = 1u << 16;
constexpr uint32_t kSplitPosition = 0x04;

// `bytes` of interface n's frame `number` from stream offset `from` on. Along a line the pattern
// steps by 7, so it repeats every 256 bytes: each piece is copied from one period of it, laid out
// twice so that a period starts at any of its first 256 entries.
void PatternFill(uint8_t* to, unsigned n, uint64_t number, uint64_t from, uint32_t bytes) {
    static const std::array<uint8_t, 512> kPeriod = [] {
        std::array<uint8_t, 512> period{};
        for (size_t k = 0; k < period.size(); k++)
            period[k] = static_cast<uint8_t>(k * 7);
        return period;
    }();
    const uint8_t first = SensorInterfaces::PatternByte(n, number, from);
    // Entry k holds 7k, and 183 is 7's inverse modulo 256.
    const size_t k = static_cast<uint8_t>(first * 183);
    for (uint32_t x = 0; x < bytes; x += 256)
        std::memcpy(to + x, kPeriod.data() + k, std::min<uint32_t>(256, bytes - x));
}

// Bits per pixel of the output DMA's format codes.
uint32_t BitsPerPixel(uint32_t format) {
    switch (format) {
    case 0:
        return 8;
    case 1:
        return 10;
    case 2:
        return 12;
    case 3:
        return 14;
    default:
        return 16;
    }
}

// Bits a pixel takes in memory for a DMA's format register: the raw formats written unpacked
// (bit 16) take 16 bits each, as do the wider formats.
uint32_t MemoryBitsPerPixel(uint32_t formatRegister) {
    const uint32_t format = (formatRegister >> 8) & 0xFF;
    return format <= 3 && (formatRegister >> 16 & 1) ? 16 : BitsPerPixel(format);
}

}  // namespace

SensorInterfaces::SensorInterfaces(Clock& clock, Bus& bus, Isp& isp)
    : clock_(clock), bus_(bus), isp_(isp) {
    isp_.frontEndGo = [this](unsigned source, uint32_t value) { return Go(source, value); };
}

SensorInterfaces::~SensorInterfaces() {
    isp_.frontEndGo = nullptr;
    for (const auto& read : reading_) {
        if (read) {
            clock_.Cancel(*read);
        }
    }
    for (State& s : state_) {
        if (s.streaming) {
            clock_.Cancel(s.next);
        }
        if (s.dmaDone) {
            clock_.Cancel(*s.dmaDone);
        }
    }
    for (const auto& [token, id] : thumbnailEvents_) {
        clock_.Cancel(id);
    }
}

uint32_t SensorInterfaces::StatusOffset(unsigned n) {
    return kStatus[n];
}

uint8_t SensorInterfaces::PatternByte(unsigned n, uint64_t number, uint64_t offset) {
    return static_cast<uint8_t>(offset * 7 + number * 31 + n * 101);
}

uint8_t SensorInterfaces::ThumbnailByte(unsigned pipe, uint64_t number, uint64_t offset) {
    return static_cast<uint8_t>(offset * 13 + number * 17 + pipe * 59 + 5);
}

void SensorInterfaces::ThumbnailWriteBack(unsigned pipe, Time delay, bool withheld) {
    writeBack_.at(pipe) = {delay, withheld};
}

unsigned SensorInterfaces::HomeBank(unsigned n) const {
    const uint32_t offset = kInterface + kInterfaceStride * n;
    return !(isp_.bank(0).Get(offset) & 1) && (isp_.bank(1).Get(offset) & 1) ? 1 : 0;
}

bool SensorInterfaces::Enabled(unsigned n) const {
    return isp_.bank(HomeBank(n)).Get(kInterface + kInterfaceStride * n) & 1;
}

void SensorInterfaces::SetBusy(unsigned n, bool on) {
    IspBank& bank = isp_.bank(0);
    const bool set = on || state_[n].holdBusy;
    bank.Set(kBusy, set ? bank.Get(kBusy) | 1u << n : bank.Get(kBusy) & ~(1u << n));
}

bool SensorInterfaces::Go(unsigned source, uint32_t value) {
    const bool reading = source >= kFirstReadSource && source < kFirstReadSource + kInterfaces;
    if (source >= kInterfaces && !reading) {
        return false;
    }
    const uint32_t secondary = isp_.bank(0).Get(0x124 + 4 * source) & 0xFFFF;
    const bool parked = (value >> kFirstDestinationBit) == 0 && secondary == 0;
    if (reading) {
        // Through a sensor interface the frame is the interface's to write and to complete;
        // otherwise the ISP runs the source's job as well.
        const bool throughInterface = ((value >> kFirstDestinationBit) & 0x1F) != 0;
        if (!parked) {
            const unsigned k = source - kFirstReadSource;
            reading_[k] = clock_.After(kReadTime, [this, k, source, value, throughInterface] {
                reading_[k].reset();
                ReadFrame(k, value);
                if (throughInterface) {
                    isp_.RaiseStatus(kSourceDone, 1u << source);
                }
            });
        }
        return throughInterface && !parked;
    }
    State& s = state_[source];
    if (s.refuseGo) {
        isp_.bank(0).Set(kGo + 4 * source, value | 1u);
        s.refusedGoes++;
        return true;
    }
    if (parked) {
        s.arm.reset();
        return true;
    }
    s.arm = value;
    if (s.inFrame) {
        isp_.RaiseStatus(kStatus[source], kLateArm);
    }
    return true;
}

void SensorInterfaces::Start(unsigned n, Stream stream) {
    State& s = state_.at(n);
    if (s.streaming) {
        clock_.Cancel(s.next);
    }
    s.streaming = true;
    s.stream = stream;
    s.next = clock_.After(stream.period, [this, n] { FrameStart(n); });
}

void SensorInterfaces::Follow(unsigned n, Time at, Stream stream) {
    State& s = state_.at(n);
    if (s.streaming) {
        clock_.Cancel(s.next);
    }
    s.streaming = true;
    s.stream = stream;
    const Time now = clock_.now();
    s.next = clock_.After(at > now ? at - now : 0, [this, n] { FrameStart(n); });
}

void SensorInterfaces::Stop(unsigned n) {
    State& s = state_.at(n);
    if (s.streaming) {
        clock_.Cancel(s.next);
    }
    s.streaming = false;
}

void SensorInterfaces::RaiseError(unsigned n, uint32_t bits) {
    isp_.RaiseStatus(kStatus[n], bits & kErrors);
}

void SensorInterfaces::HoldBusy(unsigned n, bool held) {
    state_.at(n).holdBusy = held;
    SetBusy(n, state_[n].current.has_value());
}

void SensorInterfaces::HoldFrameEnd(unsigned n, bool held) {
    State& s = state_.at(n);
    s.holdEnd = held;
    if (held || !s.endHeld) {
        return;
    }
    s.endHeld = false;
    clock_.After(0, [this, n] {
        FrameEnd(n);
        State& t = state_[n];
        if (t.streaming) {
            // A stream started again during the stall has its own next start: the camera goes on
            // from the stalled frame's end alone.
            clock_.Cancel(t.next);
            t.next = clock_.After(t.stream.period - t.stream.active, [this, n] { FrameStart(n); });
        }
    });
}

void SensorInterfaces::FrameStart(unsigned n) {
    State& s = state_[n];
    s.next = clock_.After(s.stream.period, [this, n] { FrameStart(n); });
    if (s.link && !s.link()) {
        return;
    }
    if (!Enabled(n)) {
        // The frame passes the disabled interface unreceived, but its start and end are still
        // told: a camera that thins its frames counts them by these.
        s.inFrame = true;
        isp_.RaiseStatus(kStatus[n], kFrameStart);
        clock_.After(s.stream.active, [this, n] { FrameEnd(n); });
        return;
    }
    const uint64_t code = isp_.timeCode();
    IspBank& bank = isp_.bank(0);
    bank.Set(kTimeCodeLow + 8 * n, static_cast<uint32_t>(code));
    bank.Set(kTimeCodeHigh + 8 * n, static_cast<uint32_t>(code >> 32));
    Frame frame{s.frames.size(), code, false, false, 0, 0, false};
    s.current = s.arm;
    s.arm.reset();
    s.picture = nullptr;
    if (s.current) {
        frame.captured = true;
        SetBusy(n, true);
        if (latch) {
            s.picture = latch(n);
        }
    }
    s.frames.push_back(frame);
    s.inFrame = true;
    isp_.RaiseStatus(kStatus[n], kFrameStart);
    if (s.current && s.holdEnd) {
        // The camera stalls within the frame: nothing more comes until the stall is taken back.
        s.holdEnd = false;
        s.endHeld = true;
        clock_.Cancel(s.next);
        return;
    }
    clock_.After(s.stream.active, [this, n] { FrameEnd(n); });
}

void SensorInterfaces::FrameEnd(unsigned n) {
    State& s = state_[n];
    s.inFrame = false;
    isp_.RaiseStatus(kStatus[n], kFrameEnd);
    if (!s.current) {
        return;
    }
    const uint32_t go = *s.current;
    s.current.reset();
    Frame& frame = s.frames.back();
    WriteFrame(n, go, frame);
    if (onFrameEnd) {
        onFrameEnd(n, go, false);
    }
    isp_.VisionFrameEnd((go >> 1) & 1);
    isp_.AfeFrameEnd((go >> 1) & 1, n);
    SetBusy(n, false);
    if (frame.written && s.withholdDmaDone) {
        s.withholdDmaDone = false;
        s.withheldDmaDones++;
    } else if (frame.written && s.dmaDoneDelay == 0) {
        isp_.RaiseStatus(kDmaStatus, 1u << (2 * n + 1));
    } else if (frame.written) {
        s.dmaDone = clock_.After(s.dmaDoneDelay, [this, n] {
            state_[n].dmaDone.reset();
            isp_.RaiseStatus(kDmaStatus, 1u << (2 * n + 1));
        });
    }
    const unsigned home = HomeBank(n);
    const uint32_t control = isp_.bank(home).Get(kInterface + kInterfaceStride * n);
    Thumbnails(go, frame.number, (control & kSplitEnable) != 0, home);
    isp_.RaiseStatus(kSourceDone, 1u << n);
}

void SensorInterfaces::Thumbnails(uint32_t go, uint64_t number, bool split, unsigned home) {
    for (unsigned f = 0; f < kPipes; f++) {
        if (!((go >> (kFirstPipeDestinationBit + f)) & 1) ||
            !(isp_.bank(home).Get(kPipeBlock + kPipeStride * f + kThumbnailControl) & 1)) {
            continue;
        }
        // The DMA's registers as the frame leaves them: the firmware programs the next frame's
        // once this one has ended.
        std::vector<ThumbnailPart> parts;
        const auto part = [&](const IspBank& bank) {
            const uint32_t base = kFrontEndThumbnailDma + kFrontEndThumbnailDmaStride * f;
            if (!(bank.Get(base) & 1)) {
                return;
            }
            const uint32_t format = (bank.Get(base + 0x10) >> 8) & 0xFF;
            const uint32_t size = bank.Get(base + 0x20);
            const uint32_t width = size & 0x3FFF;
            parts.push_back({bank.Get(base + 0x14) & ~0x3Fu, bank.Get(base + 0x18) & 0xFFC0,
                             (width * BitsPerPixel(format) + 7) / 8, (size >> 16) & 0x3FFF});
        };
        if (split) {
            part(isp_.bank(home));
            part(isp_.bank(home ^ 1));
        } else {
            part(isp_.bank(((go >> 1) & 1) ^ home));
        }
        if (parts.empty()) {
            continue;  // the thumbnail has nowhere to go
        }
        const Time delay = writeBack_[f].delay;
        if (delay == 0) {
            ThumbnailWrite(f, number, parts);
            continue;
        }
        const uint64_t token = nextWriteBack_++;
        thumbnailEvents_[token] = clock_.After(delay, [this, token, f, number, parts] {
            thumbnailEvents_.erase(token);
            ThumbnailWrite(f, number, parts);
        });
    }
}

void SensorInterfaces::ThumbnailWrite(unsigned pipe, uint64_t number,
                                      const std::vector<ThumbnailPart>& parts) {
    uint64_t offset = 0;
    uint32_t total = 0;
    for (const ThumbnailPart& p : parts) {
        if (p.lineBytes > p.stride && p.lines > 1) {
            Fail("front-end pipe " + std::to_string(pipe) + ": a thumbnail line of " +
                 std::to_string(p.lineBytes) + " bytes does not fit the stride of " +
                 std::to_string(p.stride));
        }
        const uint64_t bytes = p.lines == 0 ? 0 : uint64_t{p.stride} * (p.lines - 1) + p.lineBytes;
        uint8_t* to = bytes ? bus_.Find(p.address, bytes) : nullptr;
        if (bytes && to == nullptr) {
            Fail("front-end pipe " + std::to_string(pipe) + ": thumbnail DMA reaches outside RAM");
        }
        for (uint32_t y = 0; y < p.lines; y++) {
            for (uint32_t x = 0; x < p.lineBytes; x++) {
                to[uint64_t{y} * p.stride + x] = ThumbnailByte(pipe, number, offset++);
            }
        }
        total += static_cast<uint32_t>(bytes);
    }
    const bool done = !writeBack_[pipe].withheld;
    thumbnails_.push_back({pipe, number, parts.front().address, total, clock_.now(), done});
    if (done) {
        isp_.RaiseStatus(kPipeDmaStatus, 1u << (2 * pipe + 1));
    }
}

void SensorInterfaces::WriteFrame(unsigned n, uint32_t go, Frame& frame) {
    if (!((go >> (kFirstDestinationBit + n)) & 1)) {
        return;  // the raw frame was not routed to memory
    }
    const unsigned home = HomeBank(n);
    const uint32_t control = isp_.bank(home).Get(kInterface + kInterfaceStride * n);
    if (control & kSplitEnable) {
        // A split frame: its first exposure through the first bank's output DMA, its second
        // through the other's. The lines from the split position on are the second's: an output
        // region shorter than the split leaves the rest of the first exposure unwritten, and the
        // second bank's stream starts at the split all the same.
        const uint32_t first =
            isp_.bank(home).Get(kInterface + kInterfaceStride * n + kSplitPosition) & 0x3FFF;
        const uint64_t streamed = WriteLines(n, isp_.bank(home), frame, 0, first);
        if (!frame.written) {
            return;
        }
        const uint64_t split = uint64_t{first} * OutputLineBytes(n, isp_.bank(home));
        Frame second = frame;
        second.written = false;
        WriteLines(n, isp_.bank(home ^ 1), second, std::max(streamed, split), 0x3FFF);
        if (second.written) {
            frame.bytes += second.bytes;
        }
        return;
    }
    WriteLines(n, isp_.bank(((go >> 1) & 1) ^ home), frame, 0, 0x3FFF);
}

uint32_t SensorInterfaces::OutputLineBytes(unsigned n, const IspBank& bank) {
    const uint32_t base = kOutputDma[n];
    const uint32_t width = bank.Get(base + 0x20) & 0x3FFF;
    return (width * MemoryBitsPerPixel(bank.Get(base + 0x10)) + 7) / 8;
}

uint64_t SensorInterfaces::WriteLines(unsigned n, const IspBank& bank, Frame& frame,
                                      uint64_t streamOffset, uint32_t maxLines) {
    const uint32_t base = kOutputDma[n];
    if (!(bank.Get(base) & 1)) {
        return 0;
    }
    const uint32_t bits = MemoryBitsPerPixel(bank.Get(base + 0x10));
    const uint64_t address = bank.Get(base + 0x14) & ~0x3Fu;
    const uint32_t stride = bank.Get(base + 0x18) & 0xFFC0;
    const uint32_t size = bank.Get(base + 0x20);
    const uint32_t width = size & 0x3FFF;
    const uint32_t height = std::min((size >> 16) & 0x3FFF, maxLines);
    const uint32_t lineBytes = (width * bits + 7) / 8;
    if (lineBytes > stride && height > 1) {
        Fail("sensor interface " + std::to_string(n) + ": a line of " + std::to_string(lineBytes) +
             " bytes does not fit the stride of " + std::to_string(stride));
    }
    if (bank.Get(base + kCompressionOffset) & 1)
        return WriteCompressed(n, bank, frame, streamOffset, width, height, lineBytes);
    const uint64_t bytes = height == 0 ? 0 : uint64_t{stride} * (height - 1) + lineBytes;
    uint8_t* to = bytes ? bus_.Find(address, bytes) : nullptr;
    if (bytes && to == nullptr) {
        Fail("sensor interface " + std::to_string(n) + ": raw DMA reaches outside RAM");
    }
    for (uint32_t y = 0; y < height; y++)
        PatternFill(to + uint64_t{y} * stride, n, frame.number,
                    streamOffset + uint64_t{y} * lineBytes, lineBytes);
    frame.written = true;
    frame.address = address;
    frame.bytes = static_cast<uint32_t>(bytes);
    if (state_[n].picture) {
        isp_.TagRawFrame(address, bytes, state_[n].picture);
    }
    return uint64_t{height} * lineBytes;
}

uint64_t SensorInterfaces::WriteCompressed(unsigned n, const IspBank& bank, Frame& frame,
                                           uint64_t streamOffset, uint32_t width, uint32_t height,
                                           uint32_t lineBytes) {
    const uint32_t base = kOutputDma[n];
    const uint64_t address = bank.Get(base + 0x14) & ~0x3Fu;
    const uint64_t headerEnd = bank.Get(base + kHeaderEndOffset) & ~0x7Fu;
    const uint64_t bodyEnd = bank.Get(base + kBodyEndOffset) & ~0x7Fu;
    const uint32_t blocks = (width + 127) / 128;
    const uint64_t headerStride = (uint64_t{blocks} * 4 + 127) & ~uint64_t{127};
    const uint64_t headers = headerStride * height;
    const uint64_t bodies = uint64_t{lineBytes} * height;
    const std::string name = "sensor interface " + std::to_string(n);
    if (headerEnd < address || headers > headerEnd - address) {
        Fail(name + ": compressed line headers overrun their area");
    }
    if (bodyEnd < headerEnd || bodies > bodyEnd - headerEnd) {
        Fail(name + ": compressed body overruns its area");
    }
    uint8_t* head = headers ? bus_.Find(address, headers) : nullptr;
    uint8_t* body = bodies ? bus_.Find(headerEnd, bodies) : nullptr;
    if ((headers && head == nullptr) || (bodies && body == nullptr)) {
        Fail(name + ": compressed raw DMA reaches outside RAM");
    }
    const uint32_t bitsPerPixel = width ? lineBytes * 8 / width : 0;
    for (uint32_t y = 0; y < height; y++) {
        uint8_t* words = head + uint64_t{y} * headerStride;
        std::memset(words, 0, headerStride);
        for (uint32_t b = 0; b < blocks; b++) {
            const uint32_t pixels = std::min<uint32_t>(128, width - b * 128);
            const uint32_t length = (pixels * bitsPerPixel + 7) / 8;
            std::memcpy(words + 4 * b, &length, sizeof length);
        }
        PatternFill(body + uint64_t{y} * lineBytes, n, frame.number,
                    streamOffset + uint64_t{y} * lineBytes, lineBytes);
    }
    frame.written = true;
    frame.compressed = true;
    frame.address = address;
    frame.bytes = static_cast<uint32_t>(headers + bodies);
    if (state_[n].picture) {
        isp_.TagRawFrame(address, headerEnd - address + bodies, state_[n].picture);
    }
    return bodies;
}

}  // namespace sim::camera

namespace sim::camera {

void SensorInterfaces::ReadFrame(unsigned k, uint32_t go) {
    const IspBank& bank = isp_.bank((go >> 1) & 1);
    const uint32_t base = InputDmaOffset(k);
    if (!(bank.Get(base) & 1)) {
        return;
    }
    Read read;
    read.formatWord = bank.Get(base + 0x0C);
    read.format = (read.formatWord >> 8) & 0xFF;
    const uint32_t readBits = MemoryBitsPerPixel(bank.Get(base + 0x0C));
    read.address = bank.Get(base + 0x10) & ~0x3Fu;
    const uint32_t stride = bank.Get(base + 0x14) & 0xFFC0;
    const uint32_t size = bank.Get(base + 0x1C);
    read.width = size & 0x3FFF;
    read.height = (size >> 16) & 0x3FFF;
    const uint32_t lineBytes = (read.width * readBits + 7) / 8;
    if (lineBytes > stride && read.height > 1) {
        Fail("input DMA " + std::to_string(k) + ": a line of " + std::to_string(lineBytes) +
             " bytes does not fit the stride of " + std::to_string(stride));
    }
    const uint64_t bytes = read.height == 0 ? 0 : uint64_t{stride} * (read.height - 1) + lineBytes;
    const uint8_t* from = bytes ? bus_.Find(read.address, bytes) : nullptr;
    if (bytes && from == nullptr) {
        Fail("input DMA " + std::to_string(k) + ": frame reaches outside RAM");
    }
    read.bytes.reserve(uint64_t{lineBytes} * read.height);
    for (uint32_t y = 0; y < read.height; y++) {
        const uint8_t* line = from + uint64_t{y} * stride;
        read.bytes.insert(read.bytes.end(), line, line + lineBytes);
    }
    for (unsigned n = 0; n < kInterfaces; n++) {
        if ((go >> (kFirstDestinationBit + n)) & 1) {
            PassThrough(n, go, read);
        }
    }
    Thumbnails(go, reads_[k].size(), false, 0);
    reads_[k].push_back(std::move(read));
}

void SensorInterfaces::PassThrough(unsigned n, uint32_t go, const Read& read) {
    const IspBank& bank = isp_.bank((go >> 1) & 1);
    const uint32_t base = kOutputDma[n];
    if (!(bank.Get(base) & 1)) {
        return;
    }
    const uint64_t address = bank.Get(base + 0x14) & ~0x3Fu;
    const uint32_t stride = bank.Get(base + 0x18) & 0xFFC0;
    const uint32_t size = bank.Get(base + 0x20);
    const uint32_t width = size & 0x3FFF;
    const uint32_t height = (size >> 16) & 0x3FFF;
    const uint32_t outLine = (width * MemoryBitsPerPixel(bank.Get(base + 0x10)) + 7) / 8;
    const uint32_t inLine =
        read.height ? static_cast<uint32_t>(read.bytes.size() / read.height) : 0;
    const uint32_t lineBytes = std::min(outLine, inLine);
    const uint32_t lines = std::min(height, read.height);
    if (lineBytes > stride && lines > 1) {
        Fail("sensor interface " + std::to_string(n) + ": a line of " + std::to_string(lineBytes) +
             " bytes does not fit the stride of " + std::to_string(stride));
    }
    const uint64_t bytes = lines == 0 ? 0 : uint64_t{stride} * (lines - 1) + lineBytes;
    uint8_t* to = bytes ? bus_.Find(address, bytes) : nullptr;
    if (bytes && to == nullptr) {
        Fail("sensor interface " + std::to_string(n) + ": raw DMA reaches outside RAM");
    }
    for (uint32_t y = 0; y < lines; y++) {
        std::copy_n(read.bytes.data() + uint64_t{y} * inLine, lineBytes, to + uint64_t{y} * stride);
    }
    // The copy shows what the frame it was read from shows, when that is known.
    const IspPicture* source = isp_.TaggedPicture(read.address);
    isp_.TagRawFrame(address, bytes, source ? *source : IspPicture{});
    // The frame ends at the interface as a received one does.
    if (onFrameEnd) {
        onFrameEnd(n, go, true);
    }
    isp_.VisionFrameEnd((go >> 1) & 1);
    isp_.AfeFrameEnd((go >> 1) & 1, n);
    isp_.RaiseStatus(kDmaStatus, 1u << (2 * n + 1));
}

}  // namespace sim::camera
