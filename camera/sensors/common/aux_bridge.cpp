#include "camera/sensors/common/aux_bridge.h"

#include <algorithm>

#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CPeripheralBus.h"

namespace {

constexpr uint16_t kCommand = 3;
constexpr uint16_t kStatus = 4;
constexpr uint16_t kReady = 8;
constexpr uint16_t kData = 0x10;
constexpr uint8_t kStart = 0x80;
constexpr uint8_t kWrite = 0x40;

void WriteByte(const sAuxBridge& b, uint16_t reg, uint8_t value) {
    b.bus->Write(b.device, reg, value, b.timeout);
}

int ReadBytes(const sAuxBridge& b, uint16_t reg, std::span<uint8_t> bytes) {
    const size_t step = b.byteTransfers ? 1 : bytes.size();
    int status = 0;
    for (size_t k = 0; k < bytes.size(); k += step) {
        const auto address = RegisterAddressBytes(static_cast<uint16_t>(reg + k));
        status |= b.bus->Read(b.device, address.data(), address.size(), bytes.data() + k,
                              std::min(step, bytes.size() - k), b.timeout);
    }
    return status;
}

void WriteBytes(const sAuxBridge& b, uint16_t reg, std::span<const uint8_t> bytes) {
    if (b.byteTransfers) {
        for (size_t k = 0; k < bytes.size(); k++) {
            WriteByte(b, static_cast<uint16_t>(reg + k), bytes[k]);
        }
        return;
    }
    const auto address = RegisterAddressBytes(reg);
    b.bus->Write(b.device, address.data(), address.size(), bytes.data(), bytes.size(), b.timeout);
}

}  // namespace

bool AuxReady(const sAuxBridge& bridge, uint32_t polls) {
    for (uint32_t poll = 0; poll < polls; poll++) {
        uint8_t ready = 0;
        if (ReadBytes(bridge, static_cast<uint16_t>(bridge.base + kReady), {&ready, 1}) == 0 &&
            ready != 0) {
            return true;
        }
    }
    return false;
}

sAuxAnswer AuxTransfer(const sAuxBridge& bridge, uint32_t address, std::span<uint8_t> data,
                       bool write, uint32_t polls) {
    sAuxAnswer answer{};
    if (data.empty()) {
        return answer;
    }
    const uint16_t base = bridge.base;
    WriteByte(bridge, base, static_cast<uint8_t>((address >> 16) & 0x0F));
    WriteByte(bridge, static_cast<uint16_t>(base + 1), static_cast<uint8_t>(address >> 8));
    WriteByte(bridge, static_cast<uint16_t>(base + 2), static_cast<uint8_t>(address));
    const auto length = static_cast<uint8_t>((data.size() - 1) & 0x0F);
    const bool fits = data.size() <= bridge.dataBytes;
    const auto command = static_cast<uint16_t>(base + kCommand);
    if (write) {
        WriteByte(bridge, command, kWrite | length);
        if (fits) {
            WriteBytes(bridge, static_cast<uint16_t>(base + kData), data);
        }
        WriteByte(bridge, command, kStart | kWrite | length);
    } else {
        WriteByte(bridge, command, kStart | length);
    }
    answer.finished = AuxReady(bridge, polls);
    if (ReadBytes(bridge, static_cast<uint16_t>(base + kStatus), answer.status) != 0) {
        answer.status[0] = 0;
    }
    if (!write && answer.Done() && fits &&
        ReadBytes(bridge, static_cast<uint16_t>(base + kData), data) != 0) {
        answer.dataLost = true;
    }
    return answer;
}
