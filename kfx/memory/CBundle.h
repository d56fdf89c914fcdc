#pragma once

// A dump bundle: a small directory-and-file image in one block of shared memory, so that the host
// collects it as a unit (register and DMA dumps). The layout crosses to the host.

#include <cstddef>
#include <cstdint>

#include "kfx/core/CObject.h"

struct sBundleHeader {
    char name[32];
    uint32_t nameLength;
    uint32_t totalSize;
    uint32_t zero0;
    uint32_t directories;
    uint32_t files;
    uint8_t zero1[64];
    uint32_t directoryTable;
    uint32_t fileTable;
};
static_assert(sizeof(sBundleHeader) == 124);

struct sBundleDirectory {
    char name[32];
    uint32_t nameLength;
    uint32_t zero;
    uint32_t parent;
    int32_t self;  // -1 when free
};
static_assert(sizeof(sBundleDirectory) == 48);

struct sBundleFile {
    char name[32];
    uint32_t nameLength;
    uint32_t capacity;
    uint32_t end;
    uint32_t dataOffset;
    uint32_t directory;
    int32_t self;  // -1 when free
    uint32_t value;
    uint32_t zero;
    uint32_t cleaned;
    uint32_t tags[16];
};
static_assert(sizeof(sBundleFile) == 132);

class CBundle : public CObject {
public:
    static constexpr uint32_t kTag = 0x44554D50;  // "DUMP"

    CBundle(unsigned maxDirs, unsigned maxFiles, unsigned dataSize, const char* name,
            unsigned nameLength);
    ~CBundle() override;
    void Info() const override {}

    static uint32_t BlockSize(unsigned maxDirs, unsigned maxFiles, unsigned dataSize);
    int CreateDir(const char* name, unsigned length, unsigned parent);
    // -1 also when the data area has no room for the capacity.
    int CreateFile(const char* name, unsigned length, unsigned capacity, unsigned directory,
                   unsigned value);
    int WriteFile(unsigned file, unsigned size, const char* data, unsigned offset,
                  unsigned writeBack);
    void SetTag(unsigned file, unsigned tag, unsigned value);
    void FlushAll();

    uint8_t* Block() const { return m_block; }
    sBundleHeader* Header() const { return m_header; }
    sBundleFile* File(unsigned i) const { return i < m_maxFiles ? &m_files[i] : nullptr; }

private:
    sBundleHeader* m_header = nullptr;
    sBundleDirectory* m_directories = nullptr;
    sBundleFile* m_files = nullptr;
    unsigned m_maxDirs;
    unsigned m_maxFiles;
    uint32_t m_size;
    uint8_t* m_block = nullptr;
    uint32_t m_nextData = 0;
};

// Formatted text appended to a file's buffer.
class CFile {
public:
    CFile(char* cursor, int room) : m_cursor(cursor), m_room(room) {}
    // The text's length, or 0 (cursor unchanged) when it does not fit with its terminator.
    int Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    char* cursor() const { return m_cursor; }
    int room() const { return m_room; }

private:
    char* m_cursor;
    int m_room;
};
