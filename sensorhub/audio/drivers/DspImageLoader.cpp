/*
 * Loads a segmented firmware image in one pass run by DspLoadFirmware. The image source does
 * bounded reads, and the mapper gives each segment a load address: heap copies for the first and
 * last, the mapped window for those between. Mapping must come before reading, because a segment
 * without a load address is refused. Each segment is read and then offered to the mapper, which
 * plays the register writes of the first and last. The identification record is taken from the
 * first segment before the load addresses are cleared; heap copies and window mapping outlive the
 * load.
 */
#include "sensorhub/audio/drivers/DspImageLoader.h"

#include <cstring>

#include "kit/devices/vm.h"
#include "sensorhub/framework/snx.h"

namespace {

constexpr uint8_t kTrailerMagic[4] = {'f', 'w', 's', 'g'};
constexpr uint8_t kUuidTag[4] = {'u', 'u', 'i', 'd'};
constexpr uint8_t kSettingsTag[4] = {'L', 'R', 'S', 'D'};
// Tried in this order, and the first offset holding the tag wins; the record is not searched for
// anywhere else.
constexpr uint32_t kUuidCandidates[] = {0x20, 0xC0, 0x204, 0xC00, 0x1020, 0x1204, 0x4020, 0x4204};
constexpr size_t kMaxString = 256;

// The volatile store keeps each write a separate 32-bit access, which a plain memory copy would
// not guarantee.
void WriteWord(uint8_t* at, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(at) = value;
}

// The bytes a loaded segment holds: the copies hold their file data, a placed segment its size.
uint64_t LoadedBytes(const DspSegment& s) {
    // Heap copies are allocated with fileSize bytes, whatever memory size the table gives. With
    // fileSize 0x100 and memorySize 0x200, a copy may be read for 0x100 bytes and a placed segment
    // for 0x200.
    return s.wordAccess ? s.size() : s.fileSize;
}

// A NUL-terminated string of at most 256 characters that stays inside its segment.
void CopyStringAt(const DspSegment* segments, uint32_t count, uint64_t address, char* out) {
    // Every failure below leaves an empty string. The buffer needs kMaxString + 1 bytes.
    out[0] = 0;
    uint8_t* at = nullptr;
    if (DspTranslateAddress(segments, count, address, &at) != 0)
        return;
    // The translation yields a pointer but no limit, so the segment is looked up again with the
    // same first-match test to find out how far reading may go.
    for (uint32_t i = 0; i < count; i++) {
        const DspSegment& s = segments[i];
        if (!(address >= s.address && address - s.address < s.size()))
            continue;
        // An address inside the segment's size but past its loaded bytes has no room: offset 0x180
        // in a copy of 0x100 bytes gives 0 and so an empty string.
        const uint64_t room =
            LoadedBytes(s) > address - s.address ? LoadedBytes(s) - (address - s.address) : 0;
        size_t n = 0;
        while (n < kMaxString && n < room && at[n] != 0)
            n++;
        // A string that runs to the end of its segment without its terminator is none.
        if (n == room && n < kMaxString)
            n = 0;
        // A string longer than 256 characters is cut there, and the terminator then takes the last
        // of the 257 bytes.
        std::memcpy(out, at, n);
        out[n] = 0;
        return;
    }
}

// Clears the one-byte "LRSD" setting, the first item of that tag, if it is one byte long.
void ClearSettings(uint8_t* area, uint32_t length) {
    // Items are a 4-byte tag, a 4-byte length and the payload, without padding: a 4-byte item at 0
    // puts the next at 12. The 64-bit position cannot wrap, even for an item length of 0xFFFFFFFF.
    for (uint64_t at = 0; at < length;) {
        if (length - at < 8)
            return;
        const uint32_t itemLength = SNX_read<uint32_t>(area, at + 4);
        if (std::memcmp(area + at, kSettingsTag, 4) == 0) {
            // The first item with the tag ends the walk even when its length is not 1; it is then
            // left untouched.
            if (itemLength == 1 && length - at - 8 >= 1)
                area[at + 8] = 0;
            return;
        }
        at += 8 + uint64_t{itemLength};
    }
}

}  // namespace

uint32_t DspImageSource::read(const DspSegment& request) const {
    if (!request.loadAddress)
        return kAssetNoTarget;
    // Written as a subtraction so that a huge offset plus size cannot wrap. For an image of 100
    // bytes, offset 90 with size 20 fails because only 10 bytes remain.
    if (request.fileOffset > mImage.size() || request.fileSize > mImage.size() - request.fileOffset)
        return kAssetBadArgument;
    const uint8_t* from = mImage.data() + request.fileOffset;
    if (!request.wordAccess) {
        std::memcpy(request.loadAddress, from, request.fileSize);
        return 0;
    }
    // The window takes 32-bit accesses only: eight words a block, then whole words; a trailing
    // one to three bytes are not copied.
    const uint64_t words = request.fileSize / 4;
    for (uint64_t w = 0; w < words; w++)
        WriteWord(request.loadAddress + 4 * w, SNX_read<uint32_t>(from, 4 * w));
    return 0;
}

uint32_t DspImageSource::read32(void* destination, uint64_t offset) const {
    if (offset > mImage.size() || mImage.size() - offset < 32)
        return kAssetBadArgument;
    std::memcpy(destination, mImage.data() + offset, 32);
    return 0;
}

uint32_t DspRegion::map() {
    // An existing mapping is reused by later loads; after a failure the pointer is still null, so
    // the next call tries again.
    if (!mMapped)
        mMapped = reinterpret_cast<uint8_t*>(PLX_vm_map_physical(mPhysical, mSize));
    return mMapped ? 0 : kAssetNoMemory;
}

// The first segment containing the address decides: kAssetNoTarget if it has no load address,
// kAssetNotFound if no segment matches. The range is the full size(), so in a heap copy the result
// can lie past the allocated bytes; callers must apply their own limit before reading. *loaded is
// written only on success.
uint32_t DspTranslateAddress(const DspSegment* segments, uint32_t count, uint64_t address,
                             uint8_t** loaded) {
    if (!segments || count == 0)
        return kAssetNoTarget;
    for (uint32_t i = 0; i < count; i++) {
        const DspSegment& s = segments[i];
        if (address >= s.address && address - s.address < s.size()) {
            if (!s.loadAddress)
                return kAssetNoTarget;
            *loaded = s.loadAddress + (address - s.address);
            return 0;
        }
    }
    return kAssetNotFound;
}

uint32_t DspFindUuid(std::span<const uint8_t> segment, DspImageUuid* out, uint32_t* at) {
    for (uint32_t offset : kUuidCandidates) {
        // The whole 40-byte record must fit, not just its tag: in a segment of 0x40 bytes the
        // candidate 0x20 leaves 32 bytes and is skipped.
        if (offset > segment.size() || segment.size() - offset < sizeof(DspImageUuid))
            continue;
        if (std::memcmp(segment.data() + offset, kUuidTag, 4) != 0)
            continue;
        std::memcpy(out, segment.data() + offset, sizeof *out);
        *at = offset;
        return 0;
    }
    return kAssetNotFound;
}

// Allocates on the first load and reuses the buffer afterwards, so a later image must have a
// sequence of exactly the same size until releaseCopies is called. The buffer is not filled here;
// DspImageSource::read does that on every load.
uint32_t QuollMapper::takeCopy(DspSegment& segment, uint8_t*& copy, size_t& size) {
    if (!copy) {
        copy = static_cast<uint8_t*>(mAllocator.allocate(segment.fileSize));
        if (!copy)
            return kAssetNoMemory;
        size = segment.fileSize;
    }
    if (size != segment.fileSize)
        return kAssetBadImage;
    segment.loadAddress = copy;
    // Selects the plain memory copy in DspImageSource::read and the fileSize limit in LoadedBytes.
    segment.wordAccess = false;
    return 0;
}

uint32_t QuollMapper::performMapSegments(DspSegment* segments, uint32_t count) {
    if (count > kDspMaxSegments) {
        SNX_log(3, "QuollMapper", __LINE__, "QuollMapper: too many segments %d, max %d", count,
                kDspMaxSegments);
        return kAssetBadArgument;
    }
    // Both sequences are needed: a list of fewer than two segments has no memory segments and
    // would take one segment for both.
    if (!segments || count < 2) {
        SNX_log(3, "QuollMapper", __LINE__,
                "QuollMapper::performMapSegments() regpre_seg(%p) or regpost_seg(%p) missing "
                "from firmware binary",
                static_cast<void*>(segments), static_cast<void*>(nullptr));
        return kAssetBadArgument;
    }
    DspSegment& regpre = segments[0];
    DspSegment& regpost = segments[count - 1];
    // These point into the caller's array, which must stay in place until unload, since
    // postSegmentLoad recognises the two sequences by address.
    mRegpre = &regpre;
    mRegpost = &regpost;
    // Taken before the takeCopy calls, which fill in the pointers it tests.
    const bool fresh = !mRegpreCopy || !mRegpostCopy;
    uint32_t status = takeCopy(regpre, mRegpreCopy, mRegpreSize);
    if (status == kAssetNoMemory)
        SNX_log(3, "QuollMapper", __LINE__, "QuollMapper: no regpre_data");
    if (status == kAssetBadImage)
        SNX_log(3, "QuollMapper", __LINE__,
                "QuollMapper: size mismatch regpre_size(%zu) regpre_seg->size(%zu)", mRegpreSize,
                static_cast<size_t>(regpre.fileSize));
    if (status != 0)
        return status;
    status = takeCopy(regpost, mRegpostCopy, mRegpostSize);
    if (status == kAssetNoMemory)
        SNX_log(3, "QuollMapper", __LINE__, "QuollMapper: no regpost_data");
    if (status == kAssetBadImage)
        SNX_log(3, "QuollMapper", __LINE__,
                "QuollMapper: size mismatch regpost_size(%zu) regpost_seg->size(%zu)", mRegpostSize,
                static_cast<size_t>(regpost.fileSize));
    if (status != 0)
        return status;
    if (fresh) {
        mHeapBytes = mRegpreSize + mRegpostSize;
        // Going over the limit is only logged: 4000 and 3000 bytes add up to 7000, above 6760, and
        // the load continues.
        if (mHeapBytes > kDspRegisterCopyLimit)
            SNX_log(4, "QuollMapper", __LINE__,
                    "QuollMapper: regpre_size(%zu) and regpost_size(%zu) bytes exceed max(%d), "
                    "heap allocation exceeded, continuing...",
                    mRegpreSize, mRegpostSize, static_cast<int>(kDspRegisterCopyLimit));
    }

    // The memory segments go to the window, wholly inside it; data may not exceed the size.
    status = mRegion.map();
    if (status != 0)
        return status;
    // Skips the first and last entries; with a count of 2 there is nothing to place.
    for (uint32_t i = 1; i + 1 < count; i++) {
        DspSegment& s = segments[i];
        // The first test can fail only when the table gives a nonzero memory size below the data
        // size, such as 0x100 for 0x200 bytes. The window must hold the full size, not just the
        // file data.
        if (s.fileSize > s.size() || !mRegion.covers(s.address, s.size()))
            return s.fileSize > s.size() ? kAssetBadImage : kAssetNotFound;
        s.loadAddress = mRegion.mappedBase() + (s.address - mRegion.start());
        s.wordAccess = mRegion.needsWordAccess();
    }
    return 0;
}

void QuollMapper::apply(const uint8_t* copy, size_t size) {
    // Only whole 8-byte records are played: 20 bytes give two writes and the last 4 are ignored.
    for (size_t at = 0; at + sizeof(DspRegisterWrite) <= size; at += sizeof(DspRegisterWrite)) {
        DspRegisterWrite w;
        std::memcpy(&w, copy + at, sizeof w);
        if (!mRegion.covers(w.offset, 4) || !mRegion.mappedBase()) {
            SNX_log(3, "QuollMapper", __LINE__,
                    "QuollMapper::postSegmentLoad() range check failed <offset,value>: <0x%x, "
                    "0x%x>",
                    w.offset, w.value);
            // Ends the sequence at the first record outside the window. Writes already made stay,
            // and postSegmentLoad still reports success.
            return;
        }
        WriteWord(mRegion.mappedBase() + (w.offset - mRegion.start()), w.value);
    }
}

// Compares addresses, so it needs the very array element that was mapped, not a copy of it. Memory
// segments match neither pointer and pass through without effect.
uint32_t QuollMapper::postSegmentLoad(const DspSegment& segment) {
    if (&segment == mRegpre)
        apply(mRegpreCopy, mRegpreSize);
    else if (&segment == mRegpost)
        apply(mRegpostCopy, mRegpostSize);
    return 0;
}

// Clearing the sizes with the pointers lets the next image bring sequences of another length. Call
// it only between loads, because mapped segments point into these buffers.
void QuollMapper::releaseCopies() {
    mAllocator.release(mRegpreCopy);
    mAllocator.release(mRegpostCopy);
    mRegpreCopy = mRegpostCopy = nullptr;
    mRegpreSize = mRegpostSize = 0;
}

// Drops the references in both directions before the caller's array goes away, but keeps the
// copies and the window mapping for the next load.
void QuollMapper::unload(DspSegment* segments, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        segments[i].loadAddress = nullptr;
    mRegpre = mRegpost = nullptr;
}

uint32_t DspLoadFirmware(const DspImageSource& source, QuollMapper& mapper,
                         DspImageIdentity* identity) {
    *identity = DspImageIdentity{};
    const uint64_t size = source.size();
    DspImageTrailer trailer;
    // The size test comes first because size - 32 would wrap for a shorter image; this applies to
    // plain images as well.
    if (size < sizeof trailer || source.read32(&trailer, size - sizeof trailer) != 0)
        return kAssetBadImage;

    DspSegment segments[kDspMaxSegments] = {};
    uint32_t count = 1;
    if (std::memcmp(trailer.magic, kTrailerMagic, 4) != 0) {
        // A plain image becomes one segment covering the whole file at address 0, which
        // QuollMapper refuses because it needs at least two.
        segments[0] = {0, 0, size, 0, 0, nullptr, false};
    } else {
        if (trailer.version != 1)
            return kAssetBadImage;
        count = trailer.segmentCount;
        // Keeps the loop below inside the fixed array. The mapper checks the count before the
        // pointer, so the null list is not touched and the call just logs and returns
        // kAssetBadArgument.
        if (count > kDspMaxSegments)
            return mapper.performMapSegments(nullptr, count);
        for (uint32_t i = 0; i < count; i++) {
            DspSegmentEntry e;
            // 64-bit arithmetic keeps a large table offset from wrapping. With the table at
            // 0x1000, record 3 is read at 0x1060.
            if (source.read32(&e, uint64_t{trailer.tableOffset} + 32ull * i) != 0)
                return kAssetBadImage;
            uint64_t name;
            std::memcpy(&name, e.name, 8);
            segments[i] = {e.address, e.dataOffset, e.dataSize, e.memorySize, name, nullptr, false};
        }
    }

    uint32_t status = mapper.performMapSegments(segments, count);
    // Each segment is read and played before the next is touched; this puts the first sequence's
    // writes ahead of the memory copies and the last one's after them. The first error stops the
    // loop.
    for (uint32_t i = 0; status == 0 && i < count; i++) {
        status = source.read(segments[i]);
        if (status == 0)
            status = mapper.postSegmentLoad(segments[i]);
    }

    if (status == 0) {
        // The identification record lies in the first segment's data.
        const DspSegment& first = segments[0];
        DspImageUuid uuid;
        uint32_t at = 0;
        std::span<uint8_t> data(first.loadAddress, first.fileSize);
        // A missing record is no error: the load still returns 0 and found stays false.
        if (DspFindUuid(data, &uuid, &at) == 0) {
            identity->found = true;
            std::memcpy(identity->uuid, uuid.uuid, sizeof uuid.uuid);
            // The offset counts from the first segment's DSP address but may lead into another
            // segment: 0x1000 plus 0x900 is looked up as 0x1900 across the whole list.
            if (uuid.nameOffset)
                CopyStringAt(segments, count, first.address + uuid.nameOffset, identity->name);
            if (uuid.secondOffset)
                CopyStringAt(segments, count, first.address + uuid.secondOffset, identity->second);
            // Added in 64 bits, since 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 and pass the
            // test.
            if (uint64_t{uuid.settingsOffset} + uuid.settingsLength <= data.size() && count >= 2)
                ClearSettings(data.data() + uuid.settingsOffset, uuid.settingsLength);
        }
    }
    // Runs after failures too, and must come after the identification step, which still uses the
    // load addresses.
    mapper.unload(segments, count);
    return status;
}
