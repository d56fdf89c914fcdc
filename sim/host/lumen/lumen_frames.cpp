/*
 * Lends a channel's buffers to the firmware and turns what comes back into Frame records. Tags
 * queue in unsent_, Service sends them one buffer per message while the ring has room, and three
 * host callbacks then follow a buffer: its message answered, its return written but not yet taken,
 * its return taken. Exchange handles that last step, reading the contents before the tag can queue
 * again. blockCounts_ and jobsHeld_ grow in step, so that a frame can look back over the time
 * since its picture was sent. Recycled buffers only go out at the next Service, which therefore
 * has to be called regularly.
 */
#include "sim/host/lumen/lumen_frames.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>

#include "camera/abi/buffer_pools.h"
#include "camera/abi/host_metadata.h"
#include "camera/abi/host_metadata_3a.h"
#include "camera/abi/host_metadata_capture.h"
#include "camera/abi/host_metadata_isp.h"
#include "camera/abi/lens_shading.h"
#include "kfx/abi/host_buffers.h"

namespace sim::host {

namespace {

constexpr const char* kToFirmware = "BUF_H2T";
constexpr const char* kFromFirmware = "BUF_T2H";
// What a picture buffer holds when the host lends it: a frame that writes no pixel brings it
// back unchanged.
constexpr uint8_t kUnwritten = 0xA5;

bool IsPicture(uint32_t kind) {
    return kind == static_cast<uint32_t>(eCIspPoolKind::Preview) ||
           kind == static_cast<uint32_t>(eCIspPoolKind::PreviewScl1);
}

// A running checksum over bytes (FNV-1a), independent of how they were split into planes.
uint32_t Fold(uint32_t sum, std::span<const uint8_t> bytes) {
    // The caller passes the previous result back in as `sum`, so folding two planes in turn gives
    // the same value as folding their bytes joined together.
    for (uint8_t b : bytes)
        sum = (sum ^ b) * 16777619u;
    return sum;
}

}  // namespace

// Each pair is a byte offset in the command frame and its value. Offsets left out, such as 20 and
// 36, stay zero when LumenCommands::Send builds the frame, because it starts from zeroed bytes.
std::vector<std::pair<uint32_t, uint32_t>> Nv12OutputWords(uint32_t width, uint32_t height) {
    constexpr uint32_t kNv12 = 0;
    return {{12, width}, {16, height}, {24, kNv12}, {28, width},
            {32, width}, {44, height}, {52, width}};
}

CommandWords EvenShadingCalibration() {
    // 8192 is the stored form of a gain of 1, used for the grid points and for each channel's
    // maximum alike.
    constexpr uint16_t kColumns = 9, kRows = 5, kUnity = 8192;
    constexpr size_t kPoints = size_t{kColumns} * kRows;
    std::vector<uint8_t> bytes(kLSCConfigureHeaderBytes + kLSCChannelCount * kPoints * 2, 0);
    sCIspCmdTovraChLSCConfigure header{};
    header.width = 4224;
    header.height = 3176;
    // Nine columns span eight cells of 264, which is 2112 or half of 4224; five rows span four
    // cells of 397, which is 1588 or half of 3176. The data offset counts 16-bit gains (0, 45, 90
    // and so on), while the row pitch counts bytes, 18 for nine gains.
    for (size_t k = 0; k < kLSCChannelCount; k++)
        header.channels[k] = {.maxGain = kUnity,
                              .cellWidth = 264,
                              .cellHeight = 397,
                              .dataOffset = static_cast<uint16_t>(k * kPoints),
                              .rowPitch = 2 * kColumns,
                              .gridStartX = 0,
                              .gridStartY = 0,
                              .gridWidth = kColumns,
                              .gridHeight = kRows};
    std::memcpy(bytes.data(), &header, kLSCConfigureHeaderBytes);
    for (size_t i = 0; i < kLSCChannelCount * kPoints; i++)
        std::memcpy(bytes.data() + kLSCConfigureHeaderBytes + 2 * i, &kUnity, 2);
    CommandWords c{static_cast<uint32_t>(bytes.size()), {}};
    // The first twelve bytes are left out because LumenCommands::Send writes the id at 4 and the
    // channel at 8 itself; words given for those offsets would overwrite them.
    for (uint32_t at = 12; at + 4 <= bytes.size(); at += 4) {
        uint32_t w;
        std::memcpy(&w, bytes.data() + at, 4);
        c.words.push_back({at, w});
    }
    return c;
}

// For 640 x 480 the picture planes take 307200 and 153600 bytes, the second being the half-height
// chroma plane. The pictures are queued and sent before the metadata blocks.
void LumenFrames::GiveStreamBuffers(uint32_t width, uint32_t height, uint32_t metaBytes,
                                    size_t count) {
    Give(static_cast<uint32_t>(eCIspPoolKind::Preview),
         {{width * height, width * height / 2}, {width, width}}, count);
    Give(static_cast<uint32_t>(eCIspPoolKind::Meta), {{metaBytes}, {0}}, count);
}

// Chains itself onto the host's three callbacks, calling the earlier client first. The callbacks
// capture `this`, so the object must stay alive at the same address for as long as the host may
// call them.
LumenFrames::LumenFrames(LumenHost& host, uint32_t channel) : host_(host), channel_(channel) {
    // The frames of every channel come back on the one ring: the clients of the channels set up
    // before this one go on seeing them.
    host_.onReceived = [this, before = std::move(host_.onReceived)](const std::string& name,
                                                                    const LumenHost::Entry& entry) {
        if (before)
            before(name, entry);
        Received(name, entry);
    };
    host_.onHeldWritten = [this, before = std::move(host_.onHeldWritten)](
                              const std::string& name, const LumenHost::Entry& entry) {
        if (before)
            before(name, entry);
        HeldWritten(name, entry);
    };
    host_.onAnswered = [this, before = std::move(host_.onAnswered)](const std::string& name,
                                                                    const LumenHost::Entry& entry) {
        if (before)
            before(name, entry);
        Answered(name, entry);
    };
}

// Finds the buffer by the address of the message that gave it, since the answer arrives in that
// same message's memory. The entry is erased so that a later message reusing the address starts
// afresh. Addresses sent by another client aren't in the map and are ignored.
void LumenFrames::Answered(const std::string& name, const LumenHost::Entry& entry) {
    if (name != kToFirmware)
        return;
    auto sent = unanswered_.find(entry.address);
    if (sent == unanswered_.end())
        return;
    if (auto found = buffers_.find(sent->second); found != buffers_.end())
        found->second.unanswered = false;
    unanswered_.erase(sent);
    CountBlocks();
}

// Marks buffers named in a message that the firmware has written but the host hasn't taken. They
// stop counting as available to the firmware here, yet `withFirmware` stays set until Exchange
// processes the message, so HeldByFirmware still includes them.
void LumenFrames::HeldWritten(const std::string& name, const LumenHost::Entry& entry) {
    if (name != kFromFirmware || entry.length < sizeof(kfxInterProcMsgBuff))
        return;
    kfxInterProcMsgBuff message;
    const std::vector<uint8_t> bytes = host_.Copy(entry.address, sizeof message);
    std::memcpy(&message, bytes.data(), sizeof message);
    if (message.kind != kHostBuffersExchange && message.kind != kHostBuffersHandedBack)
        return;
    // The count comes from the message, so it is capped at the descriptor array's size before it
    // bounds the loop.
    const uint32_t count =
        message.count < kHostBufferMaxDescriptors ? message.count : kHostBufferMaxDescriptors;
    bool any = false;
    for (uint32_t i = 0; i < count; i++) {
        const kfxInterProcBuffDescr& d = message.descriptors[i];
        auto found = buffers_.find(d.Tag());
        // Tag, first plane and pool channel must all agree, as each client numbers its tags from 1
        // and another channel's buffer can carry the same tag.
        if (d.planeCount == 0 || found == buffers_.end() || found->second.planes.empty() ||
            found->second.planes[0] != d.planes[0] || PoolChannelOf(d.poolId) != channel_ ||
            !found->second.withFirmware)
            continue;
        found->second.inHeldMessage = true;
        any = true;
    }
    if (any)
        CountBlocks();
}

// Creates the buffers in host memory, files them by tag and sends as many as the ring takes. The
// rest stay in unsent_ for a later Service.
void LumenFrames::Give(uint32_t kind, const Layout& layout, size_t count) {
    for (size_t i = 0; i < count; i++) {
        Buffer b{kind, {}, layout.sizes, nextTag_++, false};
        // A plane of size zero still gets 64 bytes, so it has an address of its own, while its
        // recorded size stays zero.
        for (uint32_t size : layout.sizes)
            b.planes.push_back(static_cast<uint32_t>(host_.Allocate(size ? size : 64, 64)));
        // The tag is copied first because `b` is moved from in the next step.
        const uint64_t tag = b.tag;
        buffers_.emplace(tag, std::move(b));
        unsent_.push_back(tag);
    }
    Service();
}

// Turning it off also drops the tags of new buffers that were still waiting for room. They remain
// in buffers_ with `withFirmware` false, which is how GiveBackHeld finds them again.
void LumenFrames::SetRecycling(bool on) {
    recycling_ = on;
    if (!on)
        unsent_.clear();
}

void LumenFrames::GiveBackHeld() {
    // A tag that already waits in unsent_ is skipped; queued twice, the same buffer would be given
    // to the firmware twice.
    for (const auto& [tag, b] : buffers_)
        if (!b.withFirmware && std::find(unsent_.begin(), unsent_.end(), tag) == unsent_.end())
            unsent_.push_back(tag);
    Service();
}

// Builds a message with one descriptor for the buffer. It changes none of the bookkeeping: Service
// does that once a nonzero address shows that the message went out.
uint32_t LumenFrames::Send(const Buffer& buffer) {
    // Filling must happen before the message is sent, while the memory is still the host's; later
    // it could overwrite what the firmware wrote.
    if (IsPicture(buffer.kind) ||
        (scribbleMetadata_ && buffer.kind == static_cast<uint32_t>(eCIspPoolKind::Meta)))
        for (size_t k = 0; k < buffer.planes.size(); k++)
            host_.Fill(buffer.planes[k], buffer.sizes[k], kUnwritten);
    kfxInterProcMsgBuff message{};
    message.kind = kHostBuffersExchange;
    message.count = 1;
    kfxInterProcBuffDescr& d = message.descriptors[0];
    d.planeCount = static_cast<uint32_t>(buffer.planes.size());
    for (size_t k = 0; k < buffer.planes.size() && k < kHostBufferMaxPlanes; k++) {
        d.planes[k] = buffer.planes[k];
        d.payload[k] = buffer.sizes[k] & kPayloadBytesMask;
    }
    d.poolId = PoolIdOf(channel_, static_cast<eCIspPoolKind>(buffer.kind));
    d.TagSet(buffer.tag);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
    return host_.Send(kToFirmware, std::span(bytes, sizeof message), kHostBufferFlagMessage);
}

void LumenFrames::Service() {
    // A block counts as the firmware's only once it has answered the message that gave it: it
    // takes the messages in their order, over time, so a picture that goes out ahead of the
    // blocks given with it may be taken, and a frame armed with it, before them. A frame's span
    // starts at its picture's sending, from the count then.
    while (!unsent_.empty()) {
        // The tag leaves the queue only after a successful send, so a full ring keeps both the
        // buffer and its place in the order.
        auto found = buffers_.find(unsent_.front());
        if (found == buffers_.end()) {
            unsent_.pop_front();
            continue;
        }
        const uint32_t address = Send(found->second);
        if (address == 0)
            break;  // the ring is full: the rest waits for the firmware's answers
        found->second.withFirmware = true;
        found->second.unanswered = true;
        // The index of the newest count. blockCounts_ starts with one entry and only grows, so the
        // subtraction can't wrap and the index stays valid.
        found->second.sentAt = blockCounts_.size() - 1;
        unanswered_[address] = found->first;
        unsent_.pop_front();
    }
    // This class works from the callbacks and reads neither queue, so both are emptied to keep
    // them from growing.
    host_.answers(kToFirmware).clear();
    host_.received(kFromFirmware).clear();
}

// Adds one entry to each history, which keeps their indices matching: jobsHeld_[i] belongs to the
// time when blockCounts_[i] stood. The new entry starts from the jobs held now, so a level that
// doesn't change carries over.
void LumenFrames::CountBlocks() {
    size_t n = 0;
    for (const auto& [tag, b] : buffers_)
        n += b.withFirmware && !b.unanswered && !b.inHeldMessage &&
             b.kind == static_cast<uint32_t>(eCIspPoolKind::Meta);
    blockCounts_.push_back(n);
    jobsHeld_.push_back(jobsHeldNow_);
}

void LumenFrames::NoteJobsHeld(size_t held) {
    jobsHeldNow_ = held;
    // The entry keeps the peak: going from 3 jobs to 1 leaves 3 here, and only the next
    // CountBlocks starts an entry at 1.
    jobsHeld_.back() = std::max(jobsHeld_.back(), held);
}

// Counts buffers of all kinds, including those whose message is unanswered or whose return is
// still untaken, unlike CountBlocks.
size_t LumenFrames::HeldByFirmware() const {
    size_t n = 0;
    for (const auto& [tag, b] : buffers_)
        n += b.withFirmware;
    return n;
}

void LumenFrames::Received(const std::string& name, const LumenHost::Entry& entry) {
    // A shorter entry can't hold the whole message, and reading it would run past its end.
    if (name != kFromFirmware || entry.length < sizeof(kfxInterProcMsgBuff))
        return;
    kfxInterProcMsgBuff message;
    const std::vector<uint8_t> bytes = host_.Copy(entry.address, sizeof message);
    std::memcpy(&message, bytes.data(), sizeof message);
    if (message.kind == kHostBuffersExchange || message.kind == kHostBuffersHandedBack)
        Exchange(message, message.kind == kHostBuffersHandedBack);
}

// Sorts each descriptor into a returned loan, another client's buffer, a stray or one of this
// channel's buffers. Only an exchange, not a hand-back, yields a Frame, and only if at least one
// buffer of this channel came with it.
void LumenFrames::Exchange(const kfxInterProcMsgBuff& message, bool handedBack) {
    Frame frame;
    bool any = false;
    std::vector<uint64_t> back;
    const uint32_t count =
        message.count < kHostBufferMaxDescriptors ? message.count : kHostBufferMaxDescriptors;
    for (uint32_t i = 0; i < count; i++) {
        const kfxInterProcBuffDescr& d = message.descriptors[i];
        if (d.planeCount == 0)
            continue;
        // A loan ends only when the pool, the tag and the first plane all match. It is checked
        // before buffers_, because lent tags are chosen by the caller and may equal a tag given
        // here.
        if (auto lent = lent_.find(d.Tag());
            d.poolId == kHostLinkPoolId && lent != lent_.end() && lent->second == d.planes[0]) {
            lent_.erase(lent);
            continue;
        }
        auto found = buffers_.find(d.Tag());
        const bool ours = found != buffers_.end() && !found->second.planes.empty() &&
                          found->second.planes[0] == d.planes[0];
        // Another channel's buffer in its own channel's pool is that channel's client's.
        if (!ours && PoolChannelOf(d.poolId) != channel_)
            continue;
        // What gets this far is either an unknown buffer in this channel's pool or a known one
        // returned under another channel's pool. Neither changes a buffer's state, so a known one
        // still counts as held by the firmware.
        if (!ours || PoolChannelOf(d.poolId) != channel_) {
            strays_++;
            continue;
        }
        Buffer& b = found->second;
        b.withFirmware = false;
        b.inHeldMessage = false;
        handedBack_ += handedBack;
        if (!handedBack) {
            any = true;
            // Stays 0 when the first plane is shorter than four bytes.
            uint32_t head = 0;
            if (!b.sizes.empty() && b.sizes[0] >= sizeof head) {
                const std::vector<uint8_t> first = host_.Copy(b.planes[0], sizeof head);
                std::memcpy(&head, first.data(), std::min(first.size(), sizeof head));
            }
            frame.returned.push_back({b.kind, b.planes[0], head});
            // The frame history's blocks for stills come from the full-resolution metadata pool.
            if (b.kind == static_cast<uint32_t>(eCIspPoolKind::Meta) ||
                b.kind == static_cast<uint32_t>(eCIspPoolKind::FullResMeta))
                ReadMetadata(b, frame);
            else if (b.kind == static_cast<uint32_t>(eCIspPoolKind::Preview))
                ReadPicture(b, frame, false);
            else if (b.kind == static_cast<uint32_t>(eCIspPoolKind::PreviewScl1))
                ReadPicture(b, frame, true);
            else if (b.kind == static_cast<uint32_t>(eCIspPoolKind::YCCProcDMA))
                frame.hasYccPicture = true;
            else if (b.kind == static_cast<uint32_t>(eCIspPoolKind::FaceDetection)) {
                frame.hasFaceDetection = true;
                frame.faceDetectionPayload = d.payload[0] & kPayloadBytesMask;
                if (keepMetadata_)
                    frame.faceDetection = host_.Copy(b.planes[0], b.sizes[0]);
            }
        }
        back.push_back(b.tag);
    }
    // Counted before the span is examined, so the span's last entry already reflects the blocks
    // that this message returned.
    CountBlocks();
    if (any) {
        // Without a picture the span is just the newest entry. With one it starts at the picture's
        // sentAt, the earliest if there are several: for counts 0, 2, 3, 1, 2 and sentAt 1, the
        // fewest is 1.
        size_t since = blockCounts_.size() - 1;
        for (const uint64_t tag : back)
            if (const Buffer& b = buffers_.at(tag); IsPicture(b.kind))
                since = std::min(since, b.sentAt);
        frame.fewestBlocksWithFirmware = *std::min_element(
            blockCounts_.begin() + static_cast<std::ptrdiff_t>(since), blockCounts_.end());
        frame.jobsHeldMost = *std::max_element(
            jobsHeld_.begin() + static_cast<std::ptrdiff_t>(since), jobsHeld_.end());
        // Only the main preview picture counts; a frame with just the second scaler's picture is
        // stored but doesn't raise the total.
        if (frame.hasPicture)
            received_++;
        frames_.push_back(std::move(frame));
    }
    // A buffer handed back stays with the host; one returned with a frame serves the next.
    if (!handedBack && recycling_)
        for (uint64_t tag : back)
            unsent_.push_back(tag);
}

// Fills the frame from whichever sections the block holds. Fields of an absent section keep their
// defaults, so readers should check the matching `has` flag first. A block too short for the
// shared header leaves the frame untouched, with hasMetadata false.
void LumenFrames::ReadMetadata(const Buffer& buffer, Frame& frame) {
    const std::vector<uint8_t> block = host_.Copy(buffer.planes[0], buffer.sizes[0]);
    if (block.size() < sizeof(sCIspMetaDataShared))
        return;
    sCIspMetaDataShared header;
    std::memcpy(&header, block.data(), sizeof header);
    frame.hasMetadata = true;
    frame.frameNumber = header.frameNumber;
    if (keepMetadata_)
        frame.metadata = block;
    const std::span<const uint8_t> bytes(block);
    // The section lies at some offset in a byte vector, so it is copied into a properly aligned
    // local before its fields are read. The sections below follow the same pattern.
    if (const auto* ae = HostSectionGet<sCIspMetaDataSharedAE>(bytes)) {
        sCIspMetaDataSharedAE copy;
        std::memcpy(&copy, ae, sizeof copy);
        frame.exposureUs = copy.exposureUs;
        frame.analogGain = copy.analogGain;
        frame.digitalGain = copy.digitalGain;
        // hasExposure says that the section exists, exposureReported that it was filled for this
        // frame. The values are copied either way.
        frame.exposureReported = copy.valid != 0;
        frame.exposureStable = copy.isStable != 0;
        frame.exposureLocked = copy.locked != 0;
        frame.bracketingActive = copy.bracketingActive != 0;
        frame.bracketIndex = copy.bracketIndex;
        frame.bracketingMode = copy.bracketingMode;
        frame.exposureLux = copy.lux;
        frame.hasExposure = true;
    }
    if (const auto* out = HostSectionGet<sCIspMetaDataSharedOutput>(bytes)) {
        std::memcpy(&frame.luxLevel, &out->luxLevel, sizeof frame.luxLevel);
        frame.hasOutput = true;
    }
    // This section has no flag of its own; without it requestIndex keeps its default of 255 and
    // the crops stay zero.
    if (const auto* input = HostSectionGet<sCIspMetaDataSharedInput>(bytes)) {
        sCIspMetaDataSharedInput copy;
        std::memcpy(&copy, input, sizeof copy);
        frame.captureKind = copy.captureKind;
        frame.requestIndex = copy.requestIndex;
        frame.outputCrop[0] = copy.outputCrop.x;
        frame.outputCrop[1] = copy.outputCrop.y;
        frame.outputCrop[2] = copy.outputCrop.width;
        frame.outputCrop[3] = copy.outputCrop.height;
        frame.zoomCrop = copy.zoomCrop;
        frame.ispCrop = copy.ispCrop;
    }
    if (const auto* th = HostSectionGet<sCIspMetaDataSharedLTMThumbnail>(bytes)) {
        sCIspMetaDataSharedLTMThumbnail copy;
        std::memcpy(&copy, th, sizeof copy);
        frame.hasThumbnails = true;
        frame.thumbWidth = copy.size.width;
        frame.thumbHeight = copy.size.height;
        // The sizes come from the frame's arrays, so exactly six enable words and two cell sizes
        // are copied.
        std::memcpy(frame.thumbEnabled, copy.componentEnabled, sizeof frame.thumbEnabled);
        std::memcpy(frame.thumbCell, copy.subsampling, sizeof frame.thumbCell);
    }
    if (const auto* colour = HostSectionGet<sCIspMetaDataSharedColor>(bytes)) {
        sCIspMetaDataSharedColor copy;
        std::memcpy(&copy, colour, sizeof copy);
        frame.toneCurve.assign(std::begin(copy.toneCurve), std::end(copy.toneCurve));
    }
    if (const auto* output = HostSectionGet<sCIspMetaDataSharedOutput>(bytes)) {
        sCIspMetaDataSharedOutput copy;
        std::memcpy(&copy, output, sizeof copy);
        const sCIspRect& r = copy.ltmRegion[0];
        frame.hasOutputRecord = true;
        frame.ltmRegionShown[0] = r.x;
        frame.ltmRegionShown[1] = r.y;
        frame.ltmRegionShown[2] = r.width;
        frame.ltmRegionShown[3] = r.height;
        // Entry 0 describes the main output and entry 2 the YCC output; a region with zero width
        // or height shows nothing.
        frame.yccRegionShown = copy.ltmRegion[2].width != 0 && copy.ltmRegion[2].height != 0;
    }
    if (const auto* af = HostSectionGet<sCIspMetaDataSharedAF>(bytes)) {
        sCIspMetaDataSharedAF copy;
        std::memcpy(&copy, af, sizeof copy);
        frame.hasFocus = true;
        frame.focusSearching = copy.oneShotSearching != 0;
        frame.focusBestPosition = copy.bestScanPos;
        frame.focusPosition = copy.focusPosition;
        frame.focusScore = copy.weightedScore;
    }
    // As with exposure, the section's presence and its `valid` word are kept apart.
    if (const auto* awb = HostSectionGet<sCIspMetaDataSharedAWB>(bytes)) {
        sCIspMetaDataSharedAWB copy;
        std::memcpy(&copy, awb, sizeof copy);
        frame.whiteBalanceReported = copy.valid != 0;
        frame.colourTemperature = copy.cct;
        frame.whiteBalanceStable = copy.stable != 0;
        frame.hasWhiteBalance = true;
    }
}

// Serves both scalers, with `second` choosing which set of frame fields is filled. The checksum is
// computed whether or not pictures are kept, so frames can be compared without storing their
// planes.
void LumenFrames::ReadPicture(const Buffer& buffer, Frame& frame, bool second) {
    (second ? frame.hasSecondPicture : frame.hasPicture) = true;
    uint32_t sum = 2166136261u;
    for (size_t k = 0; k < buffer.planes.size(); k++) {
        std::vector<uint8_t> plane = host_.Copy(buffer.planes[k], buffer.sizes[k]);
        // Folding comes before the move below, which would leave the plane's bytes gone. The
        // checksum runs on through the planes in order, so swapping two differing planes normally
        // changes it.
        sum = Fold(sum, plane);
        if (keepPictures_)
            (second ? frame.secondPlanes : frame.planes).push_back(std::move(plane));
    }
    (second ? frame.secondChecksum : frame.pictureChecksum) = sum;
}

}  // namespace sim::host
