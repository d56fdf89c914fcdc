#include "kfx/memory/CBundle.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kfx/memory/CMMU.h"
#include "kfx/memory/CSharedMemory.h"

namespace {
void PutName(char* field, unsigned* used, const char* name, unsigned length) {
    const unsigned n = length < 32 ? length : 32;
    std::memset(field, 0, 32);
    if (name)
        std::memcpy(field, name, strnlen(name, n));
    *used = n;
}
}  // namespace

uint32_t CBundle::BlockSize(unsigned maxDirs, unsigned maxFiles, unsigned dataSize) {
    const uint64_t size = sizeof(sBundleHeader) + uint64_t{maxDirs} * sizeof(sBundleDirectory) +
                          uint64_t{maxFiles} * sizeof(sBundleFile) + dataSize;
    return static_cast<uint32_t>((size + 63) / 64 * 64);
}

CBundle::CBundle(unsigned maxDirs, unsigned maxFiles, unsigned dataSize, const char* name,
                 unsigned nameLength)
    : CObject(name, nullptr),
      m_maxDirs(maxDirs),
      m_maxFiles(maxFiles),
      m_size(BlockSize(maxDirs, maxFiles, dataSize)) {
    if (CSharedMemory::instance)
        m_block = static_cast<uint8_t*>(CSharedMemory::instance->Malloc(
            m_size, kTag, this, nullptr, kCacheModeCached, __FILE_NAME__, __LINE__));
    if (!m_block)
        return;
    std::memset(m_block, 0, m_size);
    m_header = reinterpret_cast<sBundleHeader*>(m_block);
    PutName(m_header->name, &m_header->nameLength, name, nameLength);
    m_header->totalSize = m_size;
    m_header->directoryTable = sizeof(sBundleHeader);
    m_header->fileTable = sizeof(sBundleHeader) + maxDirs * sizeof(sBundleDirectory);
    m_directories = reinterpret_cast<sBundleDirectory*>(m_block + m_header->directoryTable);
    m_files = reinterpret_cast<sBundleFile*>(m_block + m_header->fileTable);
    for (unsigned i = 0; i < maxDirs; i++)
        m_directories[i].self = -1;
    for (unsigned i = 0; i < maxFiles; i++)
        m_files[i].self = -1;
    m_nextData = m_header->fileTable + maxFiles * static_cast<uint32_t>(sizeof(sBundleFile));
}

CBundle::~CBundle() {
    if (m_block && CSharedMemory::instance)
        CSharedMemory::instance->Free(m_block);
}

int CBundle::CreateDir(const char* name, unsigned length, unsigned parent) {
    for (unsigned i = 0; m_block && i < m_maxDirs; i++) {
        sBundleDirectory& d = m_directories[i];
        if (d.self != -1)
            continue;
        PutName(d.name, &d.nameLength, name, length);
        d.parent = parent;
        d.self = static_cast<int32_t>(i);
        m_header->directories++;
        return static_cast<int>(i);
    }
    return -1;
}

int CBundle::CreateFile(const char* name, unsigned length, unsigned capacity, unsigned directory,
                        unsigned value) {
    // The capacities must fit the data area; one that does not is refused.
    if (!m_block || capacity > m_size - m_nextData)
        return -1;
    for (unsigned i = 0; i < m_maxFiles; i++) {
        sBundleFile& f = m_files[i];
        if (f.self != -1)
            continue;
        PutName(f.name, &f.nameLength, name, length);
        f.capacity = capacity;
        f.directory = directory;
        f.value = value;
        f.dataOffset = m_nextData;
        f.end = 0;
        f.cleaned = 0;
        std::memset(f.tags, 0, sizeof(f.tags));
        f.self = static_cast<int32_t>(i);
        m_header->files++;
        m_nextData += capacity;
        return static_cast<int>(i);
    }
    return -1;
}

int CBundle::WriteFile(unsigned file, unsigned size, const char* data, unsigned offset,
                       unsigned writeBack) {
    if (!m_block || file >= m_maxFiles || m_files[file].self == -1)
        return 0;
    sBundleFile& f = m_files[file];
    const uint64_t wanted = uint64_t{offset} + size;
    const uint32_t end = static_cast<uint32_t>(wanted < f.capacity ? wanted : f.capacity);
    if (offset < end) {
        std::memcpy(m_block + f.dataOffset + offset, data, end - offset);
        if (writeBack)
            CMMU::CleanDCache(m_block + f.dataOffset + offset, end - offset);
        f.end = end;
    } else if (offset <= f.capacity) {
        f.end = end;
    }
    f.cleaned = writeBack ? 1 : 0;
    return 0;
}

void CBundle::SetTag(unsigned file, unsigned tag, unsigned value) {
    if (m_block && file < m_maxFiles && tag < 16)
        m_files[file].tags[tag] = value;
}

void CBundle::FlushAll() {
    if (m_block)
        CMMU::CleanDCache(m_block, m_size);
}

int CFile::Print(const char* format, ...) {
    if (m_room <= 0)
        return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(m_cursor, static_cast<size_t>(m_room), format, args);
    va_end(args);
    if (n < 0 || n >= m_room)
        return 0;
    m_cursor += n;
    m_room -= n;
    return n;
}
