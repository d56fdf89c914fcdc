#include "kfx/core/checks.h"

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

struct sCrcTable {
    uint32_t entries[256];
};

constexpr sCrcTable MakeTable() {
    sCrcTable t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int bit = 0; bit < 8; bit++)
            c = c & 0x80000000 ? c << 1 ^ kPolynomial : c << 1;
        t.entries[i] = c;
    }
    return t;
}

constexpr sCrcTable kTable = MakeTable();

bool PowerOfTwo(unsigned p) {
    return (p & (p - 1)) == 0;
}

// The Hamming walk over positions 1, 2, ...: check bits at powers of two, data bits elsewhere.
// `visit` gets each position, whether it is a check bit, and the data bit's byte and bit (or the
// check bit's index); it returns false to stop.
template <typename Visit>
void Walk(size_t length, Visit visit) {
    const size_t dataBits = 8 * length;
    size_t used = 0;
    unsigned check = 0;
    for (unsigned position = 1; used < dataBits; position++) {
        if (PowerOfTwo(position)) {
            if (!visit(position, true, 0u, check++))
                return;
        } else {
            const size_t bit = used++;
            if (!visit(position, false, bit, 0u))
                return;
        }
    }
}

template <typename Code>
int Check(const void* data, size_t length, Code code, unsigned checkBits) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    unsigned syndrome = code & ((1u << checkBits) - 1);
    unsigned parity = code >> checkBits & 1;
    Walk(length, [&](unsigned position, bool isCheck, size_t bit, unsigned k) {
        if (isCheck) {
            parity ^= k < checkBits ? code >> k & 1 : 0;
        } else if (bytes[bit / 8] >> (bit % 8) & 1) {
            syndrome ^= position;
            parity ^= 1;
        }
        return true;
    });
    if (syndrome == 0)
        return 0;
    return parity ? static_cast<int>(syndrome) : -1;
}

template <typename Code>
int Fix(void* data, size_t length, Code* code, int position, unsigned checkBits) {
    auto* bytes = static_cast<uint8_t*>(data);
    const Code mask = static_cast<Code>((1u << (checkBits + 1)) - 1);
    Code value = static_cast<Code>(*code & mask);
    int fixed = 0;
    if (position > 0 && length > 0 && static_cast<size_t>(position) <= 8 * length + 31) {
        Walk(length, [&](unsigned p, bool isCheck, size_t bit, unsigned k) {
            if (p != static_cast<unsigned>(position))
                return true;
            if (isCheck)
                value = static_cast<Code>(value ^ (1u << k));
            else
                bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
            fixed = 1;
            return false;
        });
    }
    *code = value;
    return fixed;
}

}  // namespace

extern "C" {

uint32_t CRC32(const void* data, size_t length) {
    if (length == 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; i++)
        crc = crc << 8 ^ kTable.entries[(crc >> 24 ^ bytes[i]) & 0xFF];
    return ~crc;
}

int eccCheck8(const void* data, size_t length, uint8_t code) {
    return Check<uint8_t>(data, length, code, 7);
}

int eccCheck16(const void* data, size_t length, uint16_t code) {
    return Check<uint16_t>(data, length, code, 15);
}

int eccFix8(void* data, size_t length, uint8_t* code, int position) {
    return Fix<uint8_t>(data, length, code, position, 7);
}

int eccFix16(void* data, size_t length, uint16_t* code, int position) {
    return Fix<uint16_t>(data, length, code, position, 15);
}

int stringDecodeBase34(const void* data, size_t bytes, char* text, size_t length) {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKLMNPQRSTUVWXYZ";
    if (bytes > 16)
        return -2;
    if (bytes == 0 || length == 0)
        return 0;
    unsigned __int128 n = 0;
    const auto* b = static_cast<const uint8_t*>(data);
    for (size_t i = bytes; i > 0; i--)
        n = n << 8 | b[i - 1];
    if (n == 0)
        return 0;
    size_t written = 0;
    for (;;) {
        text[written++] = kAlphabet[static_cast<unsigned>(n % 34)];
        if (n < 34)
            return static_cast<int>(written);
        n /= 34;
        if (written == length)
            return static_cast<int>(length);
    }
}

unsigned MGB2(int n) {
    if (n <= 0)
        return 2;
    unsigned p = 1;
    while (p < static_cast<unsigned>(n) && p < 0x80000000u)
        p <<= 1;
    return p;
}

unsigned _MGB2(int n) {
    return MGB2(n);
}

}  // extern "C"
