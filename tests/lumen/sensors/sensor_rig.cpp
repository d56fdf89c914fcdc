/*
 * Stands in for the hardware around a sensor driver: bus, board and depth receiver. Writes are
 * queued, moved in flight by Trigger and delivered to the attached model by Send, while
 * synchronous transfers first flush what is in flight to keep bus order. The board turns GPIO
 * numbers into simulated lines, which the models share as supplies and clock. Board and
 * DepthReceiverLink publish themselves through static pointers and clear them on destruction, so
 * one of each should live at a time.
 */
#include "tests/lumen/sensors/sensor_rig.h"

#include <cstring>

#include "camera/bases/driver_board.h"
#include "camera/drivers/LPDP/CLPDPFennel/CLPDPFennel.h"

namespace sensor_rig {

DirectBus::DirectBus() : CSMBusController("I2C4", nullptr, RegisterBlock{}) {}

// Devices are borrowed, so an attached one must outlive its use here; an address without a device
// gives null, which callers report as a failed transfer.
sim::camera::I2cDevice* DirectBus::Find(uint16_t device) const {
    const auto it = m_devices.find(device);
    return it == m_devices.end() ? nullptr : it->second;
}

int DirectBus::Transfer(uint16_t device, const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2) {
        // Logged ahead of the lookup, so a refused write shows too; bytes 30 10 05 are logged as
        // register 0x3010.
        m_accesses.push_back({false, static_cast<uint16_t>(bytes[0] << 8 | bytes[1])});
    }
    sim::camera::I2cDevice* chip = Find(device);
    if (chip == nullptr || !chip->Write(bytes)) {
        ErrorCountAdjust(1);
        return SMB_FAILED;
    }
    return SMB_OK;
}

int DirectBus::Send() {
    int first = SMB_OK;
    for (const Staged& staged : m_inFlight) {
        const int status = Transfer(staged.device, staged.bytes);
        // Keeps the first failure but still sends the rest: OK, failed, OK returns failed.
        first = first != SMB_OK ? first : status;
    }
    m_inFlight.clear();
    return first;
}

int DirectBus::ReadWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                uint8_t* buffer, size_t length, int, uint32_t timeout) {
    // Failures of these earlier writes show in the error count, not in this call's status. Writes
    // queued but not yet triggered stay behind.
    Send();
    m_timeouts.push_back(timeout);
    if (addressLength == 2) {
        m_accesses.push_back({true, static_cast<uint16_t>(address[0] << 8 | address[1])});
    }
    sim::camera::I2cDevice* chip = Find(device);
    // The address is written first and the read follows only if that was accepted.
    if (chip == nullptr || !chip->Write({address, addressLength}) ||
        !chip->Read({buffer, length})) {
        ErrorCountAdjust(1);
        return SMB_FAILED;
    }
    return SMB_OK;
}

int DirectBus::WriteWithPriority(uint16_t device, const uint8_t* address, size_t addressLength,
                                 const uint8_t* data, size_t length, int, uint32_t timeout) {
    Send();
    m_timeouts.push_back(timeout);
    std::vector<uint8_t> bytes(address, address + addressLength);
    bytes.insert(bytes.end(), data, data + length);
    return Transfer(device, bytes);
}

int DirectBus::EnqueueWrite(uint16_t device, const uint8_t* address, size_t addressLength,
                            const uint8_t* data, size_t length, uint32_t) {
    // The bytes are copied, which lets EnqueueQuickWrite pass its local arrays.
    Staged staged{device, std::vector<uint8_t>(address, address + addressLength)};
    staged.bytes.insert(staged.bytes.end(), data, data + length);
    m_queue.push_back(std::move(staged));
    return SMB_OK;
}

// A quick write is a staged write whose address and data travel as words, most significant first.
int DirectBus::EnqueueQuickWrite(uint16_t device, uint32_t address, size_t addressLength,
                                 uint32_t data, size_t length, uint32_t priority) {
    // Room for one 32-bit word each, so neither length may exceed 4.
    uint8_t a[4];
    uint8_t d[4];
    for (size_t i = 0; i < addressLength; i++) {
        // Address 0x3010 of length 2 gives 30, then 10.
        a[i] = static_cast<uint8_t>(address >> (8 * (addressLength - 1 - i)));
    }
    for (size_t i = 0; i < length; i++) {
        d[i] = static_cast<uint8_t>(data >> (8 * (length - 1 - i)));
    }
    return EnqueueWrite(device, a, addressLength, d, length, priority);
}

int DirectBus::Trigger(bool checkTime, eDeviceI2CUpdateType type, SemaphoreId done) {
    size_t bytes = 0;
    for (const Staged& staged : m_queue) {
        bytes += staged.bytes.size() + 1;  // the device address too
    }
    // A write of two address bytes and one data byte counts 4, so 30 fit exactly and a 31st has
    // the whole batch dropped.
    if (bytes > kFifoBytes) {
        m_queue.clear();
        return SMB_FIFO_FULL;
    }
    if (checkTime && m_margin != nullptr) {
        const uint32_t left = m_margin(m_marginUser, type);
        // At 1 MHz, 120 bytes come to 1440 us: a margin of 1440 passes and 1439 does not. The
        // clock must not be zero.
        const uint64_t txTimeUs = bytes * 8 * 3 * 1'000'000ull / (2ull * m_hz);
        if (left != 0xFFFFFFFF && left < txTimeUs) {
            m_queue.clear();
            return SMB_NO_TIME;
        }
    }
    m_inFlight.insert(m_inFlight.end(), m_queue.begin(), m_queue.end());
    m_queue.clear();
    // Returns before any outcome is known; a failure surfaces at a later Send.
    if (m_sendLater && !done)
        return SMB_OK;
    // Older batches in flight go out too, so the status may be one of theirs.
    const int first = Send();
    // Every transfer has ended, as the controller tells whoever waits for the batch.
    if (done)
        kfx::os::SemaphoreSignal(done);
    return first;
}

Board::Board() {
    CSensorBoard::instance = this;
}

Board::~Board() {
    CSensorBoard::instance = nullptr;
}

bool Board::GpioSet(uint32_t gpio, bool level) {
    // These pins have no simulated line, so driving them is only logged.
    if (GpioExists(gpio)) {
        m_sequence.push_back(level ? static_cast<int>(gpio) : -static_cast<int>(gpio));
        return true;
    }
    if (gpio == 0 || gpio >= m_lines.size()) {
        return false;
    }
    m_sequence.push_back(level ? static_cast<int>(gpio) : -static_cast<int>(gpio));
    m_lines[gpio].Set(level);
    return true;
}

bool Board::PowerRailGet(uint64_t channel, uint32_t kind, sPowerRailInfo* rails) {
    if (channel != m_railsChannel || kind != 0) {
        return false;
    }
    *rails = {};
    // These are the GPIO numbers GpioSet takes, and must agree with Supplies and Clock.
    rails->avdd = 1;
    rails->avdd2 = 2;
    rails->dvdd = 3;
    rails->supply4 = 4;
    rails->clock = 5;
    rails->shutdown = 6;
    return true;
}

std::vector<sim::Line*> Board::Supplies() {
    return {&m_lines[1], &m_lines[2], &m_lines[3], &m_lines[4], &m_lines[6]};
}

bool Board::AnyHigh() const {
    for (const sim::Line& line : m_lines) {
        if (line.high()) {
            return true;
        }
    }
    return false;
}

namespace {

bool InReceiver(uint64_t address) {
    return address >= CLPDPFennel::kBase &&
           address < CLPDPFennel::kBase + sim::camera::LpdpReceiver::kSize;
}

}  // namespace

DepthReceiverLink::DepthReceiverLink() {
    sConnectivity& c = m_channels[0].connectivity;
    c.lanes = LPDPLaneList(kLane);
    c.AUX = kLPDPNoAuxLane;
    c.linkRate = 5'400'000'000;
    c.lpdpPort = kLink;
    c.lpdpPhy = 3;
    c.linkParams = {1, 15, 13, 7};
    // The view points into this object, hence the reset in the destructor.
    CDriverBoardView::vcList = m_channels.data();
    CDriverBoardView::totVCs = m_channels.size();
}

DepthReceiverLink::~DepthReceiverLink() {
    CDriverBoardView::vcList = nullptr;
    CDriverBoardView::totVCs = 0;
}

int DepthReceiverLink::Train() {
    // The driver lasts for this call alone; what it sets up stays in the register model.
    CLPDPFennel lpdp("LPDP", nullptr, CLPDPFennel::kBase);
    return lpdp.LinkTraining(0);
}

uint32_t DepthReceiverLink::Read(uint64_t address) {
    // The receiver model counts from its own base; another register reads 0 until written.
    return InReceiver(address) ? m_receiver.Read(address - CLPDPFennel::kBase) : m_other[address];
}

void DepthReceiverLink::Write(uint64_t address, uint32_t value) {
    if (InReceiver(address)) {
        m_receiver.Write(address - CLPDPFennel::kBase, value);
    } else {
        m_other[address] = value;
    }
}

}  // namespace sensor_rig
