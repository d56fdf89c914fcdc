#include "camera/capture/replay.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "camera/abi/host_metadata_capture.h"
#include "camera/capture/data/host_format_upgrades.h"
#include "camera/capture/host_meta_convert.h"
#include "camera/common/util/CDebugUtility.h"
#include "kfx/core/CLogger.h"
#include "kfx/memory/CSharedMemory.h"

namespace replay {

namespace {

template <typename T>
T At(std::span<const uint8_t> block, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= block.size())
        std::memcpy(&value, block.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void Put(std::span<uint8_t> block, size_t offset, T value) {
    if (offset + sizeof(T) <= block.size())
        std::memcpy(block.data() + offset, &value, sizeof(T));
}

// Where the request's fields lie in the command's argument block.
constexpr size_t kNameAt = 16, kFrameCountAt = 24, kLoopBackAt = 32, kInputOptionAt = 36,
                 kMetaNameAt = 40, kRawBufferAt = 48, kMetaBufferAt = 56;

// Text the host passed by address: at most `bytes` - 1 characters, always terminated.
void CopyName(char* to, size_t bytes, const char* from) {
    std::memset(to, 0, bytes);
    if (from)
        std::strncpy(to, from, bytes - 1);
}

// A section-0 field of a host block, by its record's members; 0 when the block has no section 0
// or the field lies outside.
template <typename As = void, typename... Members>
auto Section0(std::span<const uint8_t> block, Members... members) {
    // The block is only read.
    const host_meta::CHostBlock host(
        std::span<uint8_t>(const_cast<uint8_t*>(block.data()), block.size()));
    return host.Get<As>(members...);
}

bool HasSection0(std::span<const uint8_t> block) {
    const host_meta::CHostBlock host(
        std::span<uint8_t>(const_cast<uint8_t*>(block.data()), block.size()));
    return host.Has<sCIspMetaDataSharedInput>();
}

void* SharedAllocate(size_t bytes, uint32_t tag) {
    return CSharedMemory::instance
               ? CSharedMemory::instance->Malloc(bytes, tag, nullptr, nullptr, kCacheModeCached,
                                                 "CImageCaptureCoreReprocess", __LINE__)
               : nullptr;
}

void SharedRelease(void* block) {
    if (CSharedMemory::instance)
        CSharedMemory::instance->Free(block, 0);
}

void ReadFailed(const char* filter, const char* name, const void* buffer, size_t size) {
    if (CDebugUtility::InstanceDbgLevel() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: Read %s (%p size %zu) failed!",
                       filter, name, buffer, size);
}

}  // namespace

sRequest RequestFrom(std::span<const uint8_t> block) {
    sRequest r;
    r.name = reinterpret_cast<const char*>(At<uintptr_t>(block, kNameAt));
    r.frameCount = At<uint64_t>(block, kFrameCountAt);
    r.loopBack = At<uint8_t>(block, kLoopBackAt) != 0;
    r.inputOption = At<uint32_t>(block, kInputOptionAt);
    r.metaName = reinterpret_cast<const char*>(At<uintptr_t>(block, kMetaNameAt));
    r.rawBuffer = reinterpret_cast<CBuffer*>(At<uintptr_t>(block, kRawBufferAt));
    r.metaBuffer = reinterpret_cast<CBuffer*>(At<uintptr_t>(block, kMetaBufferAt));
    return r;
}

void RequestInto(const sRequest& r, std::span<uint8_t> block) {
    Put(block, kNameAt, reinterpret_cast<uintptr_t>(r.name));
    Put(block, kFrameCountAt, r.frameCount);
    Put(block, kLoopBackAt, static_cast<uint8_t>(r.loopBack));
    Put(block, kInputOptionAt, r.inputOption);
    Put(block, kMetaNameAt, reinterpret_cast<uintptr_t>(r.metaName));
    Put(block, kRawBufferAt, reinterpret_cast<uintptr_t>(r.rawBuffer));
    Put(block, kMetaBufferAt, reinterpret_cast<uintptr_t>(r.metaBuffer));
}

void KeepNames(sRequest& request, sRequestNames& names) {
    CopyName(names.name, sizeof names.name, request.name);
    CopyName(names.metaName, sizeof names.metaName, request.metaName);
    request.name = request.name ? names.name : nullptr;
    request.metaName = request.metaName ? names.metaName : nullptr;
}

sMemory SharedMemory() {
    return {&SharedAllocate, &SharedRelease};
}

bool Take(sReplayControl& control, const sRequest& request, bool acknowledgeLater) {
    CopyName(control.name, sizeof(control.name), request.name);
    CopyName(control.metaName, sizeof(control.metaName), request.metaName);
    control.loopBack = request.loopBack;
    control.frameCount = request.frameCount;
    control.inputOption = request.inputOption;
    control.pInputRawBuffer = request.rawBuffer;
    control.pInputHostMetaBuffer = request.metaBuffer;
    control.acknowledgeLater = acknowledgeLater;
    control.frameIndex = 0;
    if (request.inputOption == kHostBuffers && (!request.rawBuffer || !request.metaBuffer)) {
        control.frameCount = 0;
        return false;
    }
    return true;
}

bool FileNames(const sReplayControl& control, uint64_t index, std::span<char> metaName,
               std::span<char> rawName) {
    int meta = 0;
    int raw = 0;
    if (control.inputOption == kNamesGiven) {
        meta = std::snprintf(metaName.data(), metaName.size(), "%s", control.metaName);
        raw = std::snprintf(rawName.data(), rawName.size(), "%s", control.name);
    } else if (control.frameCount <= 1) {
        meta = std::snprintf(metaName.data(), metaName.size(), "%s.meta", control.name);
        raw = std::snprintf(rawName.data(), rawName.size(), "%s.raw", control.name);
    } else {
        const auto i = static_cast<size_t>(index);
        meta = std::snprintf(metaName.data(), metaName.size(), "%s-%zu.meta", control.name, i);
        raw = control.singleRawFile
                  ? std::snprintf(rawName.data(), rawName.size(), "%s.raw", control.name)
                  : std::snprintf(rawName.data(), rawName.size(), "%s-%zu.raw", control.name, i);
    }
    return meta >= 0 && raw >= 0 && static_cast<size_t>(meta) < metaName.size() &&
           static_cast<size_t>(raw) < rawName.size();
}

long ReadFile(const char* filter, const char* name, uint8_t** buffer, size_t* capacity,
              uint32_t tag, size_t size, const sMemory& memory) {
    CHostFiles* files = CHostFiles::Provider();
    const auto length = static_cast<uint32_t>(std::strlen(name));
    if (size == 0) {
        uint32_t fileSize = 0;
        if (!files || files->FileSizeGet(name, length, &fileSize) != 0 || fileSize == 0) {
            ReadFailed(filter, name, *buffer, *capacity);
            return -1;
        }
        size = fileSize;
    }
    if (size > *capacity) {
        if (*buffer && memory.release)
            memory.release(*buffer);
        *buffer = nullptr;
        *capacity = 0;
        void* block = memory.allocate ? memory.allocate(size, tag) : nullptr;
        if (block && reinterpret_cast<uintptr_t>(block) % kBufferAlignment != 0) {
            memory.release(block);
            block = nullptr;
        }
        if (!block) {
            if (CDebugUtility::InstanceDbgLevel() >= kDbgLevelError)
                CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                               "%s: no aligned memory of %zu bytes for %s", filter, size, name);
            return -1;
        }
        *buffer = static_cast<uint8_t*>(block);
        *capacity = size;
    }
    if (!files || files->FileRead(name, length, *buffer, static_cast<uint32_t>(size), 0) != 0) {
        ReadFailed(filter, name, *buffer, size);
        return -1;
    }
    return static_cast<long>(size);
}

void Release(sReplayControl& control, const sMemory& memory) {
    if (memory.release) {
        if (control.pInputHostMetaData)
            memory.release(control.pInputHostMetaData);
        if (control.pInputRawData)
            memory.release(control.pInputRawData);
    }
    control.pInputHostMetaData = control.pInputRawData = nullptr;
    control.metaBytes = control.rawBytes = control.metaRead = 0;
}

// The raw image's line length and lines.
sRawSize RawSize(std::span<const uint8_t> block) {
    using Input = sCIspMetaDataSharedInput;
    return {Section0(block, &Input::rawStride),
            Section0(block, &Input::captureSize, &sCIspSize16::height)};
}

void PixelFormatFrom(std::span<const uint8_t> block, sPixelFormat& pixel) {
    using Input = sCIspMetaDataSharedInput;
    if (!HasSection0(block))
        return;
    pixel.format = static_cast<eFEPixelFormat>(Section0(block, &Input::pixelFormat));
    pixel.pack = static_cast<eFEPixelPackType>(Section0(block, &Input::packType));
    pixel.compressed = Section0(block, &Input::compressed) != 0;
    pixel.compand =
        At<uint16_t>(block, offsetof(sCIspMetaDataShared, version)) >= host_meta::kCompandFormat
            ? static_cast<eDMACompandExpandType>(Section0(block, &Input::compandType))
            : eDMACompandExpandType::None;
}

void Advance(sReplayControl& control) {
    control.frameIndex++;
    if (control.loopBack && control.frameIndex >= control.frameCount)
        control.frameIndex = 0;
}

uint32_t PaceMs(uint32_t frameRate, uint32_t frameLengthLines, float lineTimeUs) {
    if (frameRate)
        return 1000u / frameRate;
    return static_cast<uint32_t>(static_cast<float>(frameLengthLines) * lineTimeUs) / 1000u;
}

int DMAInputIndex(size_t channel) {
    static constexpr int kIndex[] = {2, 3, 1, 2, 3, -1};
    return channel < std::size(kIndex) ? kIndex[channel] : 1;
}

}  // namespace replay
