#pragma once

// What the audio service "vgl-audio" exchanges with the host: the audio packet header, the
// client power request, the channel control and the payloads of its device-access commands.
// Little-endian.

#include <cstddef>
#include <cstdint>

// Heads every audio packet and every device-access command. Where an audio packet travels to
// the host, the framework's 24-byte sub-packet header comes first and this one follows it.
struct [[gnu::packed]] SubPacket {
    uint32_t node;  // Four-character code of the sender, or 0.
    uint32_t type;  // Packet type; for a command 0xC3000000 + n.
    uint32_t sequence;
    uint32_t zero;
    uint64_t timestamp;    // µs of the system timer.
    uint32_t check;        // XOR of the payload's whole 32-bit words.
    uint32_t totalLength;  // 36 + payload bytes.
    uint32_t spare;
};
static_assert(sizeof(SubPacket) == 36 && offsetof(SubPacket, timestamp) == 16 &&
              offsetof(SubPacket, check) == 24 && offsetof(SubPacket, totalLength) == 28);

// Packet types of audio packets.
enum : uint32_t {
    kSubPacketSamples = 1,
    kSubPacketRestart = 4,
};

// Command 0x25's request, and the value of a chain's property 202. The words at 24, 32 and 40
// carry firmware callbacks; what arrives from the host never keeps them.
struct ClientPowerRequest {
    uint32_t target;  // Chain or node that handles the request.
    uint32_t client;
    uint8_t opaque[12];
    uint32_t state;  // Four-character node state.
    uint64_t callbackA;
    uint64_t completion;  // void (*)(uint32_t status, const ClientPowerRequest*), or 0.
    uint64_t callbackB;
};
static_assert(sizeof(ClientPowerRequest) == 48 && offsetof(ClientPowerRequest, state) == 20 &&
              offsetof(ClientPowerRequest, completion) == 32);

// Command 0x26's request: the power request's shape, handed to its node as property 300.
using ClientPlayHapticRequest = ClientPowerRequest;

// Property 201 of the microphone path's IO node: which of the reduced frame's channels and
// bytes go where.
// Each mask has bit n for microphone channel n.
struct VGLChannelControl {
    uint32_t availableChannels;     // present; the other masks are limited to these
    uint32_t enabledChannels;       // carried through the path: the stream's channel count
    uint32_t voiceTriggerChannels;  // the one channel given to the voice trigger
    uint32_t historyChannels;       // kept in the history buffer
};
static_assert(sizeof(VGLChannelControl) == 16 &&
              offsetof(VGLChannelControl, historyChannels) == 12);

// Device-access sub-commands of command 0x20.
enum : uint32_t {
    kAudioCommandPing = 0xC3000000,
    kAudioCommandGetDeviceId = 0xC3000001,
    kAudioCommandDeviceAttach = 0xC3000002,
    kAudioCommandDeviceDetach = 0xC3000003,
    kAudioCommandDeviceGetProperty = 0xC3000004,
    kAudioCommandDeviceSetProperty = 0xC3000005,
    kAudioCommandRegisterAccess = 0xC3000006,
    kAudioCommandDebug = 0xC3000007,
};

// Host commands of "vgl-audio".
enum : uint32_t {
    kAudioHostCommand = 0x20,
    kAudioSignalWicket = 0x21,
    kAudioClientPowerRequest = 0x25,
    kAudioClientPlayHapticRequest = 0x26,
};

struct GetDeviceIdInputPacket {
    uint32_t index;
};
struct AttachDeviceInputPacket {
    uint32_t device;
    uint32_t client;
};
struct GetDevicePropertyInputPacket {
    uint32_t device;
    uint32_t property;
    uint32_t spare;
};
struct SetDevicePropertyInputSubPacket {
    uint32_t device;
    uint32_t property;
    uint32_t size;  // Data bytes that follow.
};
static_assert(sizeof(GetDevicePropertyInputPacket) == 12 &&
              sizeof(SetDevicePropertyInputSubPacket) == 12);

// Sub-command 0xC3000006: the address (addressSize bytes) at 11, then the u32 data size, then
// for a write the data.
struct [[gnu::packed]] RegisterAccessHead {
    uint32_t device;
    uint8_t addressSize;
    uint8_t spare;
    uint8_t write;  // Nonzero: a write.
    uint8_t opaque[4];
};
static_assert(sizeof(RegisterAccessHead) == 11);

// Audio records to the host's data clients.
enum : uint16_t {
    kAudioRecordHistory = 32,
    kAudioRecordLive = 238,
};
