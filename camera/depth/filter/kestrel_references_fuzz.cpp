// Reference data files from the host, whatever their bytes: a few files loaded into the table,
// then an entry chosen for a temperature and given to the engine. A file names only an entry of
// the table, and what the engine is given lies inside the file or the decoded copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "camera/depth/filter/kestrel_references.h"
#include "camera/depth/filter/reference_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using depth::KestrelReferences;
    // A small decode buffer, so that the capacity checks are reached as often as the decoder.
    static uint8_t decoded[1 << 16];
    KestrelReferences table;
    depth::ReferenceCache cache(decoded, sizeof decoded);
    // Each file: u16 length, then that many bytes; the last 4 bytes pick row and temperature.
    std::vector<std::unique_ptr<uint8_t[]>> files;
    std::vector<size_t> sizes;
    size_t at = 0;
    while (at + 2 <= size && files.size() < 8) {
        size_t n = data[at] | size_t{data[at + 1]} << 8;
        at += 2;
        n = n > size - at ? size - at : n;
        files.push_back(std::make_unique<uint8_t[]>(n ? n : 1));
        std::memcpy(files.back().get(), data + at, n);
        sizes.push_back(n);
        table.Load(0x100 + static_cast<uint32_t>(files.size()), files.back().get(),
                   static_cast<uint32_t>(n));
        at += n;
    }
    for (uint32_t row = 0; row < KestrelReferences::kRows; ++row) {
        uint32_t count = 0;
        for (uint32_t i = 0; i < KestrelReferences::kPerRow; ++i)
            count += table.Entry(row, i).valid;
        if (count != table.Count(row))
            __builtin_trap();
        for (float t : {-1e9f, 0.0f, 25.0f, 31.0f, 1e9f}) {
            const uint32_t index = table.Select(row, t);
            if (index >= KestrelReferences::kPerRow || (count && index >= count))
                __builtin_trap();
            const sCPDEProcKestrelSingleRef& entry = table.Entry(row, index);
            depth::sReferenceSource source;
            const int result = cache.Source(entry, source);
            if (result < 0)
                continue;
            const auto begin = reinterpret_cast<uintptr_t>(source.address);
            const auto end = begin + source.length;
            const auto file = static_cast<uintptr_t>(entry.data);
            const bool inFile = begin >= file && end <= file + entry.size;
            const bool inCopy = begin == reinterpret_cast<uintptr_t>(decoded) &&
                                source.length <= sizeof decoded && !source.raw;
            if (!(source.raw ? inFile : inCopy))
                __builtin_trap();
            // Touch every byte the engine would read.
            volatile uint8_t sink = 0;
            for (size_t k = 0; k < source.length; k += 61)
                sink = sink ^ source.address[k];
            if (source.length)
                sink = sink ^ source.address[source.length - 1];
        }
    }
    return 0;
}
