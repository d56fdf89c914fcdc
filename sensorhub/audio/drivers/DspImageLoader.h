#pragma once

// The audio DSP's firmware image and its loader. An image is a segmented image, recognised by a
// 32-byte "fwsg" trailer that points at a table of 32-byte segment records, or a plain image.
// The first segment is a register sequence written before the memory segments ("regpre"), the
// last one a sequence written after them ("regpost"); the segments between are copied into the
// DSP's memory window with 32-bit accesses. Every offset and size in the image is checked
// against the image and the window before anything is copied.

#include <cstddef>
#include <cstdint>
#include <span>

// Kit status words of the loader.
enum : uint32_t {
    kAssetBadArgument = 0x80000001,
    kAssetUnsupported = 0x80000003,
    kAssetNoMemory = 0x80000005,
    kAssetNoTarget = 0x80000007,
    kAssetBadImage = 0x8000000A,
    kAssetNotFound = 0x8000000C,
};

struct DspImageTrailer {
    uint8_t magic[4];  // "fwsg"
    uint32_t version;  // 1
    uint32_t tableOffset;
    uint32_t segmentCount;
    uint8_t reserved[16];
};
static_assert(sizeof(DspImageTrailer) == 32 && offsetof(DspImageTrailer, segmentCount) == 12);

struct DspSegmentEntry {
    uint64_t address;  // DSP address
    uint32_t dataOffset;
    uint32_t dataSize;
    uint32_t memorySize;  // 0: the data size
    uint32_t reserved;
    uint8_t name[8];
};
static_assert(sizeof(DspSegmentEntry) == 32 && offsetof(DspSegmentEntry, name) == 24);

// A register write of the pre- and post-load sequences.
struct DspRegisterWrite {
    uint32_t offset;  // in the DSP window
    uint32_t value;
};
static_assert(sizeof(DspRegisterWrite) == 8);

struct DspImageUuid {
    uint8_t tag[4];  // "uuid"
    uint32_t four;
    uint32_t nameOffset;    // from the first segment's DSP address; 0: none
    uint32_t secondOffset;  // 0: none
    uint8_t uuid[16];
    uint32_t settingsOffset;  // within the first segment
    uint32_t settingsLength;
};
static_assert(sizeof(DspImageUuid) == 40 && offsetof(DspImageUuid, settingsOffset) == 32);

constexpr uint32_t kDspMaxSegments = 18;
constexpr size_t kDspRegisterCopyLimit = 6760;  // bytes of heap the two sequences should take

struct DspSegment {
    uint64_t address;
    uint64_t fileOffset;
    uint64_t fileSize;
    uint64_t memorySize;
    uint64_t name;
    uint8_t* loadAddress;  // null: not placed
    bool wordAccess;

    uint64_t size() const { return memorySize ? memorySize : fileSize; }
};

// The image held in memory.
class DspImageSource {
public:
    explicit DspImageSource(std::span<const uint8_t> image) : mImage(image) {}
    uint64_t size() const { return mImage.size(); }
    // Copies the segment's data to its load address.
    uint32_t read(const DspSegment& request) const;
    // Exactly 32 bytes at `offset`.
    uint32_t read32(void* destination, uint64_t offset) const;

private:
    std::span<const uint8_t> mImage;
};

// A part of the DSP's address space that the firmware can reach: the memory window.
class DspRegion {
public:
    DspRegion(uint64_t start, uint64_t size, uint64_t physical)
        : mStart(start), mSize(size), mPhysical(physical) {}
    virtual ~DspRegion() = default;
    // Maps the region once; kAssetNoMemory when nothing could be mapped.
    virtual uint32_t map();
    uint8_t* mappedBase() const { return mMapped; }
    bool needsWordAccess() const { return true; }
    uint64_t start() const { return mStart; }
    uint64_t size() const { return mSize; }
    bool covers(uint64_t address, uint64_t size) const {
        return address >= mStart && size <= mSize && address - mStart <= mSize - size;
    }

protected:
    uint8_t* mMapped = nullptr;

private:
    uint64_t mStart;
    uint64_t mSize;
    uint64_t mPhysical;
};

// Where the register-sequence copies come from: the kit heap in the firmware.
class DspCopyAllocator {
public:
    virtual void* allocate(size_t bytes) = 0;
    virtual void release(void* block) = 0;

protected:
    ~DspCopyAllocator() = default;
};

// Places the memory segments in the region and plays the two register sequences. The sequences
// are kept as copies from one load to the next, until released.
class QuollMapper {
public:
    QuollMapper(DspRegion& region, DspCopyAllocator& allocator)
        : mRegion(region), mAllocator(allocator) {}

    uint32_t performMapSegments(DspSegment* segments, uint32_t count);
    uint32_t postSegmentLoad(const DspSegment& segment);
    void releaseCopies();
    size_t heapBytes() const { return mHeapBytes; }
    void unload(DspSegment* segments, uint32_t count);

private:
    uint32_t takeCopy(DspSegment& segment, uint8_t*& copy, size_t& size);
    void apply(const uint8_t* copy, size_t size);

    DspRegion& mRegion;
    DspCopyAllocator& mAllocator;
    const DspSegment* mRegpre = nullptr;
    const DspSegment* mRegpost = nullptr;
    uint8_t* mRegpreCopy = nullptr;
    size_t mRegpreSize = 0;
    uint8_t* mRegpostCopy = nullptr;
    size_t mRegpostSize = 0;
    size_t mHeapBytes = 0;
};

// What a load leaves behind of the image's identification record.
struct DspImageIdentity {
    char name[257];
    char second[257];
    uint8_t uuid[16];
    bool found;
};

// Loads an image into the DSP: reads the trailer and table, places the segments, copies them
// and plays the sequences in table order, then reads the identification record.
uint32_t DspLoadFirmware(const DspImageSource& source, QuollMapper& mapper,
                         DspImageIdentity* identity);

// The address translation over a segment list: the loaded address of DSP address A.
uint32_t DspTranslateAddress(const DspSegment* segments, uint32_t count, uint64_t address,
                             uint8_t** loaded);
// The identification record in the first segment's loaded data.
uint32_t DspFindUuid(std::span<const uint8_t> segment, DspImageUuid* out, uint32_t* at);
