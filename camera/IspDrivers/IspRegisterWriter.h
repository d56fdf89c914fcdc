#pragma once

// One way for every ISP driver to write its registers. A writer addresses a register group by byte
// offset and reaches it in one of three ways:
//
// - a register image of the engine: every write widens the image's dirty window (the block
//   drivers);
// - a plain register group in memory, with no window (the gain, shading and hue-map sub-blocks,
//   which are handed a pointer into the image);
// - the hardware itself, one load or store per access (the real-time front end).
//
// Setters are rows of field tables: a row names a word and a field, or a field and the constant
// that a configuration puts there, and the writer inserts it with one read and one store.

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "camera/IspEngine/Fennel/CIspHWRegConfigFennel.h"
#include "platform/registers.h"

// A field of one register word, by the word's byte offset in its group.
struct sIspField {
    uint32_t offset;
    Field field;
};

// A field and the value that a configuration writes into it.
struct sIspFieldValue {
    uint32_t offset;
    Field field;
    uint32_t value;
};

// A field and the value that goes into it, within one word.
struct sIspFieldPut {
    Field field;
    uint32_t value;
};

class IspRegisterWriter {
public:
    constexpr IspRegisterWriter() = default;

    // The group at byte `base` of a register image; writes widen the image's dirty window.
    static IspRegisterWriter Image(CIspHWRegConfigFennel* image, uint32_t base) {
        IspRegisterWriter w;
        w.m_words = image->Words() + base / 4;
        w.m_image = image;
        w.m_base = base;
        return w;
    }
    // A group in memory whose writes touch no window.
    static IspRegisterWriter Memory(void* group) {
        IspRegisterWriter w;
        w.m_words = static_cast<uint32_t*>(group);
        return w;
    }
    // A group of hardware registers.
    static IspRegisterWriter Hardware(RegisterBlock block) {
        IspRegisterWriter w;
        w.m_hardware = block;
        return w;
    }

    bool IsHardware() const { return m_hardware.valid(); }
    // The group's byte offset in the image (0 for the other kinds).
    uint32_t Base() const { return m_base; }

    uint32_t Read(uint32_t offset) const {
        if (m_hardware.valid()) {
            return m_hardware.Read(Register32{offset});
        }
        return m_words[offset / 4];
    }
    // Stores a whole word.
    void Write(uint32_t offset, uint32_t word) const {
        if (m_hardware.valid()) {
            m_hardware.Write(Register32{offset}, word);
            return;
        }
        if (m_image) {
            m_image->WidenDirtyWindow(m_base + offset);
        }
        m_words[offset / 4] = word;
    }

    uint32_t Get(const sIspField& f) const {
        return static_cast<uint32_t>(f.field.Get(Read(f.offset)));
    }
    // Inserts `value`, cut to the field's width, and keeps every other bit of the word.
    void Put(const sIspField& f, uint32_t value) const {
        Write(f.offset, static_cast<uint32_t>(f.field.Replace(Read(f.offset), value)));
    }
    // Several fields of one word with one read and one store.
    void Put(uint32_t offset, std::initializer_list<sIspFieldPut> fields) const {
        uint64_t word = Read(offset);
        for (const sIspFieldPut& f : fields) {
            word = f.field.Replace(word, f.value);
        }
        Write(offset, static_cast<uint32_t>(word));
    }
    // Each row's constant into its field, word by word in the rows' order.
    template <size_t N>
    void Put(const sIspFieldValue (&rows)[N]) const {
        Put(rows, N);
    }
    void Put(const sIspFieldValue* rows, size_t count) const {
        for (size_t i = 0; i < count;) {
            const uint32_t offset = rows[i].offset;
            uint64_t word = Read(offset);
            for (; i < count && rows[i].offset == offset; i++) {
                word = rows[i].field.Replace(word, rows[i].value);
            }
            Write(offset, static_cast<uint32_t>(word));
        }
    }
    // Sets or clears every bit of `mask`, keeping the others.
    void SetBits(uint32_t offset, uint32_t mask, bool on) const {
        const uint32_t word = Read(offset);
        Write(offset, on ? (word | mask) : (word & ~mask));
    }

private:
    uint32_t* m_words = nullptr;
    CIspHWRegConfigFennel* m_image = nullptr;
    uint32_t m_base = 0;
    RegisterBlock m_hardware;
};

// The two corner words of a region: x in bits 0-12, y in bits 16-28.
inline constexpr Field kIspRegionX{0, 13};
inline constexpr Field kIspRegionY{16, 13};

// The region whose corner words are `start` and `end`, as (x, y, width, height).
inline void IspRegionFromCorners(uint32_t start, uint32_t end, uint32_t& x, uint32_t& y,
                                 uint32_t& width, uint32_t& height) {
    x = static_cast<uint32_t>(kIspRegionX.Get(start));
    y = static_cast<uint32_t>(kIspRegionY.Get(start));
    width = static_cast<uint32_t>(kIspRegionX.Get(end)) - x;
    height = static_cast<uint32_t>(kIspRegionY.Get(end)) - y;
}
