#pragma once

// Replay of recorded frames: the host names files (or passes two buffers) holding a frame's host
// metadata block and its raw image, and the capture filter runs its frame path on them. This is
// the replay's own state: the request as the host gave it, the files of each frame, the buffers
// the files are read into, the frame index and the pacing of the frames.

#include <cstddef>
#include <cstdint>
#include <span>

#include "camera/abi/pixel_formats.h"
#include "camera/capture/host_meta_convert.h"

class CBuffer;

namespace replay {

enum eInputOption : uint32_t {
    kNamesFormed = 0,  // both file names formed from the name
    kNamesGiven = 1,   // raw from the name, metadata from the second name
    kHostBuffers = 2,  // the request's two buffers, no file
};

constexpr size_t kNameBytes = 256;
constexpr size_t kRequestBytes = 64;  // the command's argument block as the filter keeps it
constexpr size_t kBufferAlignment = 64;
constexpr uint32_t kMetaTag = 0x52504D;
constexpr uint32_t kRawTag = 0x525052;
// The command's argument block: the channel word and frame header, then the request.
struct sRequest {
    const char* name = nullptr;
    uint64_t frameCount = 0;
    bool loopBack = false;
    uint32_t inputOption = kNamesFormed;
    const char* metaName = nullptr;
    CBuffer* rawBuffer = nullptr;
    CBuffer* metaBuffer = nullptr;
};
sRequest RequestFrom(std::span<const uint8_t> block);
// Writes the request into an argument block, as a command's poster does.
void RequestInto(const sRequest& request, std::span<uint8_t> block);

// A request's names as the filter keeps them from its command until the request is taken: the
// sender's text may be gone by then (a sender is answered at once unless it waits for the
// request's frames).
struct sRequestNames {
    char name[kNameBytes] = {};
    char metaName[kNameBytes] = {};
};
// Copies the request's names (cut to their size) into `names` and points the request at the
// copies; a name not given stays so.
void KeepNames(sRequest& request, sRequestNames& names);

struct sPixelFormat {
    eFEPixelFormat format{};
    eFEPixelPackType pack{};
    bool compressed = false;
    eDMACompandExpandType compand{};
};

// Where the replay's files are read into: grown to the largest file, never shrunk.
struct sMemory {
    void* (*allocate)(size_t bytes, uint32_t tag) = nullptr;
    void (*release)(void* block) = nullptr;
};
// The host's shared memory; nothing without it.
sMemory SharedMemory();

struct sReplayControl {
    bool loopBack = false;
    char name[kNameBytes] = {};
    uint64_t frameCount = 0;  // 0: no replay
    uint64_t frameIndex = 0;  // of the next frame
    uint32_t inputOption = kNamesFormed;
    char metaName[kNameBytes] = {};
    uint8_t* pInputHostMetaData = nullptr;  // the last metadata file read
    uint8_t* pInputRawData = nullptr;       // the last raw file read
    size_t rawBytes = 0;
    size_t metaBytes = 0;
    size_t metaRead = 0;                      // bytes of the last metadata file
    CBuffer* pInputHostMetaBuffer = nullptr;  // the request's buffers, with host buffers
    CBuffer* pInputRawBuffer = nullptr;
    sPixelFormat pixel;
    bool inputHold = false;
    bool exposureWritten = false;
    uint32_t frameRate = 0;  // frames per second; 0 paces by the frame's own time
    bool singleRawFile = false;
    bool acknowledgeLater = false;
    bool sifDmaEnable = true;
    // The replayed frame ends when its data source is done; otherwise when its raw DMA is.
    bool frameDoneFromSource = true;
    uint32_t frameKind = 0;           // of the last replayed frame: its recording's word at 504
    host_meta::sReplayInputs inputs;  // what the conversion of each frame needs besides its block
    sRequestNames requested;          // of the request last given, until it is taken
};

// Takes a request into the control: names (cut to the control's size), count, option and
// buffers; the frame index starts at 0. False for host buffers without both buffers, which
// leaves no replay.
bool Take(sReplayControl& control, const sRequest& request, bool acknowledgeLater);

// The files of frame `index`; false when a name does not fit.
bool FileNames(const sReplayControl& control, uint64_t index, std::span<char> metaName,
               std::span<char> rawName);

// Reads a file of the host into `*buffer`, growing it (allocation `bytes` of `*capacity`, 64-byte
// aligned) when the file is larger: with `size` 0 the whole file, else `size` bytes. The bytes
// read, or -1 with a logged error when the file cannot be read or no memory is left.
long ReadFile(const char* filter, const char* name, uint8_t** buffer, size_t* capacity,
              uint32_t tag, size_t size, const sMemory& memory);
// Gives back both buffers.
void Release(sReplayControl& control, const sMemory& memory);

// The raw image's line length and lines from section 0 of a host block; 0 without section 0.
struct sRawSize {
    uint16_t width = 0;
    uint16_t height = 0;
};
sRawSize RawSize(std::span<const uint8_t> block);
// The pixel format record from section 0 of a host block; unchanged without section 0.
void PixelFormatFrom(std::span<const uint8_t> block, sPixelFormat& pixel);

// Moves to the next frame: the index advances and, with loop-back, wraps at the count.
void Advance(sReplayControl& control);
// The wait before a frame starts, in ms: a set replay rate paces at it, else the frame's own
// length in lines times the line time.
uint32_t PaceMs(uint32_t frameRate, uint32_t frameLengthLines, float lineTimeUs);
// The DMA input a channel replays through; -1 for a channel without one.
int DMAInputIndex(size_t channel);

}  // namespace replay
