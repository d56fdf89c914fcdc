// The messages between the camera and the always-on coprocessor on the three ring pairs of the
// motion capture: motion data (endpoint 0), control (1) and the projector state (2). Each message
// is one ring item, little endian. A motion sample comes either in the older fixed 104-byte form
// with its own CRC (on a ring of format version 6) or in the framework's adapter packet, a 40-byte
// header and a payload; control and projector messages are adapter packets only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The coprocessor's motion sample as it travels (94 bytes).
struct [[gnu::packed]] sVglMotionSample {
    uint8_t firstByte;
    uint8_t length;      // bytes of the sample that are meaningful: 82 adds bias, 94 rotation
    uint64_t timestamp;  // µs of the coprocessor's clock
    float attitude[4];   // x, y, z, w
    float predicted[4];  // x, y, z, w
    float gravity[3];
    uint8_t status;
    uint8_t unused55[2];
    uint8_t accelerationFlag;
    uint64_t accelerationTime;  // ns
    float acceleration[3];
    float bias;         // from length 82
    float rotation[3];  // from length 94
};
static_assert(sizeof(sVglMotionSample) == 94);
static_assert(offsetof(sVglMotionSample, attitude) == 10 &&
              offsetof(sVglMotionSample, predicted) == 26 &&
              offsetof(sVglMotionSample, gravity) == 42 &&
              offsetof(sVglMotionSample, status) == 54 &&
              offsetof(sVglMotionSample, accelerationFlag) == 57 &&
              offsetof(sVglMotionSample, acceleration) == 66 &&
              offsetof(sVglMotionSample, bias) == 78 && offsetof(sVglMotionSample, rotation) == 82);

// The fields every decoded sample has: up to the gravity vector.
inline constexpr size_t kVglSampleBaseBytes = offsetof(sVglMotionSample, status);
inline constexpr size_t kVglSampleBiasBytes = offsetof(sVglMotionSample, rotation);
inline constexpr size_t kVglSampleRotationBytes = sizeof(sVglMotionSample);

// The older form, on a ring of format version 6.
struct [[gnu::packed]] sVglNimbusPacket {
    uint8_t unused0[3];
    uint8_t code;
    uint8_t unused4[3];
    uint8_t sequence;  // wraps at 256
    sVglMotionSample sample;
    uint16_t crc;  // CRC-16/MODBUS of everything before it
};
static_assert(sizeof(sVglNimbusPacket) == 104);
static_assert(offsetof(sVglNimbusPacket, sample) == 8 && offsetof(sVglNimbusPacket, crc) == 102);
inline constexpr uint32_t kVglNimbusRingVersion = 6;

// The adapter packet's header, as far as the camera reads and writes it.
struct [[gnu::packed]] sVglAdapterHeader {
    uint8_t version;  // 2 in what the camera builds
    uint8_t zero1[15];
    uint32_t payloadLength;  // bytes after the header
    uint8_t zero20;
    uint8_t kind;  // upper nibble: eVglPacketKind
    uint16_t code;
    uint16_t sequence;
    uint64_t timestamp;  // µs; the camera sets it only in ping replies
    uint8_t zero34[3];
    uint8_t request;  // 1 in the camera's property, I2C and projector-command requests
    uint8_t zero38[2];
};
static_assert(sizeof(sVglAdapterHeader) == 40);
static_assert(offsetof(sVglAdapterHeader, payloadLength) == 16 &&
              offsetof(sVglAdapterHeader, kind) == 21 && offsetof(sVglAdapterHeader, code) == 22 &&
              offsetof(sVglAdapterHeader, sequence) == 24 &&
              offsetof(sVglAdapterHeader, timestamp) == 26 &&
              offsetof(sVglAdapterHeader, request) == 37);

enum eVglPacketKind : uint8_t { kVglNotification = 0, kVglRequest = 1, kVglReply = 2 };

enum eVglCode : uint16_t {
    kVglPing = 0,
    kVglPropertySet = 4,
    kVglPropertyGet = 10,
    kVglI2CRead = 32,
    kVglI2CWrite = 33,
    kVglPingReply = 128,
    kVglPropertySetReply = 132,
    kVglPropertyGetReply = 138,
    kVglI2CReadReply = 160,
    kVglI2CWriteReply = 161,
    kVglProjectorState = 196,
    kVglMotionSample = 200,
    kVglTambourState = 234,
};

// On the projector endpoint: a command's code and its reply's, each plus the command.
inline constexpr uint16_t kVglKestrelCommand = 32;
inline constexpr uint16_t kVglKestrelReply = 160;

inline constexpr uint32_t kVglMotionRateProperty = 213;
inline constexpr uint32_t kVglStatusNoChange = 0xE00002BC;
inline constexpr size_t kVglMaxMessage = 256;  // the camera reads no longer message
inline constexpr size_t kVglI2CMaxData = 128;

struct [[gnu::packed]] sVglPropertyMsg {
    sVglAdapterHeader header;
    uint32_t zero;
    uint32_t property;
    uint32_t value;  // set only; a get leaves it 0 and counts 8 payload bytes
};
static_assert(sizeof(sVglPropertyMsg) == 52);

struct [[gnu::packed]] sVglI2CMsg {
    sVglAdapterHeader header;
    uint32_t zero;
    uint32_t bus;  // bus & 0x303
    uint8_t flags;
    uint8_t device;
    uint16_t reg;
    uint8_t count;
    uint8_t data[kVglI2CMaxData];  // write only: a read sends the 53 bytes before it
};
static_assert(sizeof(sVglI2CMsg) == 181 && offsetof(sVglI2CMsg, data) == 53);
inline constexpr size_t kVglI2CReadBytes = offsetof(sVglI2CMsg, data);

struct [[gnu::packed]] sVglKestrelCommandMsg {
    sVglAdapterHeader header;
    uint32_t zero;
};
static_assert(sizeof(sVglKestrelCommandMsg) == 44);

struct [[gnu::packed]] sVglProjectorStateMsg {
    sVglAdapterHeader header;
    uint64_t systemTime;  // µs
    uint16_t two;
    uint16_t state;
    uint32_t value;
};
static_assert(sizeof(sVglProjectorStateMsg) == 56 && offsetof(sVglProjectorStateMsg, state) == 50);

// Replies: a status word first.
struct [[gnu::packed]] sVglStatusReply {
    sVglAdapterHeader header;
    uint32_t status;
};
static_assert(sizeof(sVglStatusReply) == 44);
struct [[gnu::packed]] sVglValueReply {
    sVglAdapterHeader header;
    uint32_t status;
    uint32_t value;
};
static_assert(sizeof(sVglValueReply) == 48);

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
uint16_t VglCrc16(std::span<const uint8_t> bytes);

// A clear adapter header of version 2 with these fields.
sVglAdapterHeader VglHeader(uint8_t kind, uint16_t code, uint16_t sequence, uint32_t payload,
                            bool request);

// Turns a received ping (at least a header) into its reply in place: reply kind, code 128, the
// camera's time stamp; everything else stays.
void VglPingReply(std::span<uint8_t> message, uint64_t systemTimeUs);

// Where a received motion message's parts lie once it has been checked. `sample` points into the
// message and is `sampleBytes` long (what the message holds of it, bounded by the sample's own
// length byte).
struct sVglDecoded {
    enum class eForm : uint8_t { kNimbus, kAdapter } form;
    uint16_t code = 0;
    uint16_t sequence = 0;
    const uint8_t* payload = nullptr;  // after the header (adapter form); the sample for code 200
    size_t payloadBytes = 0;
};
enum class eVglDecodeError : uint8_t { kNone, kShort, kBadCrc };

// Checks one motion-endpoint message. Nimbus form: the CRC over all but the last two bytes, the
// code at byte 3 and, for samples, the sequence at byte 7 and the sample at 8. Adapter form: a
// whole header, the code and sequence from it, a payload bounded by both its length field and the
// message.
eVglDecodeError VglDecode(std::span<const uint8_t> message, uint32_t ringVersion, sVglDecoded* out);

// The adapter payload of a message of the control or projector endpoint, or an empty span when
// the message is shorter than a header (`header` then untouched).
std::span<const uint8_t> VglAdapterPayload(std::span<const uint8_t> message,
                                           sVglAdapterHeader* header);
