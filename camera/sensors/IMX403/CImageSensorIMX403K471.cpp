/*
 * Runs the IMX403 on K471 boards with register lists and readout positions of its own, taking
 * temperature, gains and frame count from the embedded data line that arrives with the frames.
 * ModuleInfoGet enables that stream and allocates its entry buffer, ParseEmbeddedData fills the
 * cache from each line, and SensorTemperatureReadGet prefers the cache to the bus. StreamingStart
 * empties the cache and, for a synchronised slave on board 'Z', moves the driver to a placeholder
 * bus, from which StreamingStop brings it back.
 */
#include "camera/sensors/IMX403/CImageSensorIMX403K471.h"

#include <algorithm>
#include <cstring>

#include "camera/bases/CImageSensor/sensor_board.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/data/imx403k471_settings.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = imx343_family::reg;

constexpr uint32_t kEmbeddedDataType = 8;
constexpr uint32_t kEmbeddedBytes = 672;

// Prints whole rows of 16 bytes only: a size of 40 prints 32 bytes and leaves out the last 8.
void Dump(const char* prefix, const uint8_t* bytes, size_t size) {
    for (size_t at = 0; at + 16 <= size; at += 16) {
        const uint8_t* b = bytes + at;
        CLogger::Print(
            "%s -  %04llx: %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x "
            "%02x %02x %02x %02x\n",
            prefix, static_cast<unsigned long long>(at), b[0], b[1], b[2], b[3], b[4], b[5], b[6],
            b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    }
}

}  // namespace

CImageSensorIMX403K471::CImageSensorIMX403K471(const char* name, CObject* parent,
                                               CSMBusController* bus,
                                               const sSensorModuleDeviceData* moduleData)
    : CImageSensorIMX403(name, parent, bus, moduleData, imx403k471::kModel) {
    // Zero differs from every real frame length, so a TotalVSizeSet made while it still stands
    // does queue the register.
    m_frameLength = 0;
    EmbeddedCacheClear();
    CLogger::Print("%s IMX403 on K471 created.\n", Name());
}

uint32_t CImageSensorIMX403K471::Board() const {
    return Platform();
}

// Forgets what earlier frames reported. Clearing the valid flag is what keeps
// SensorTemperatureReadGet from using the two temperature bytes.
void CImageSensorIMX403K471::EmbeddedCacheClear() {
    m_temperatureValid = false;
    m_embeddedFrameCount = 0;
    m_embeddedAnalogGain = 0;
    m_embeddedDigitalGain = 0;
    m_embeddedTemperature[0] = m_embeddedTemperature[1] = 0;
}

// Also steers the base class's StaticDefectTableGet, which looks up its windows through this
// method. The index is not checked here, so callers validate it first.
const imx403::sReadoutPosition& CImageSensorIMX403K471::ReadoutPositionGet(int config) const {
    return imx403k471::IMX403T_Readout_Position[static_cast<size_t>(config)];
}

void CImageSensorIMX403K471::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    const int config = CurrentIndex();
    *x = imx403k471::IMX403T_Readout_Position[static_cast<size_t>(config)].cropX;
    *y = imx403k471::IMX403T_Readout_Position[static_cast<size_t>(config)].cropY;
}

// Follows the base sequence of common list, chosen list and link settings, but takes its tables
// from the K471 settings and adds clock and board output setup between the lists and the link.
int CImageSensorIMX403K471::InitSettingsSet(uint32_t list) {
    Reset();
    int sent = 0;
    if (m_sensorRevision >= 2) {
        const bool kj = m_fabId == 3;
        const uint16_t build = m_recordLayout ? static_cast<uint16_t>(m_data[37] << 8 | m_data[38])
                                              : static_cast<uint16_t>(m_data[4] << 8 | m_data[5]);
        CLogger::Print("IMX%x ES2 %s Sensor C%04X Config, Cfg#: %d\n", kChipId, kj ? "KJ" : "KZ",
                       build, static_cast<int>(list));
        const auto& table = kj ? imx403k471::kSettingsKJ : imx403k471::kSettingsKZ;
        if (list >= table.size()) {
            return 1;
        }
        sent = FirstFailure({sendSensorConfig(table.back()), sendSensorConfig(table[list])});
    } else {
        KFX_ERROR("IMX403 ES1 not supported on K471\n");
        // The first silicon has no lists here. The failure is recorded, not returned at once, so
        // the register setup below still runs and the result is 1.
        sent = 1;
    }
    // Returns to the first agile array so that LinkSettingsProgram takes its rate from there.
    CurrAgileFreqArraySet(0, nullptr, 0);
    RegOneWordUpdate(reg::kClockInput, 0x0C00);
    RegOneByteUpdate(reg::kPllMultiplier, 1);
    RegOneByteUpdate(reg::kLinkEqualiserA, 0x02);
    RegOneByteUpdate(reg::kLinkEqualiserB, 0x02);
    if (CSensorBoard::instance != nullptr) {
        // The board object is optional; without one this output is skipped and the sensor setup
        // continues.
        CSensorBoard::instance->MiscOutputSet(3, 0.0f, 0, ChannelWordGet());
    }
    return FirstFailure({sent, LinkSettingsProgram()});
}

// Settles whether this channel has an embedded data stream before the base class reads the module
// information. A missing board counts the same as a board that answers -1.
int CImageSensorIMX403K471::ModuleInfoGet() {
    const int32_t stream = CSensorBoard::instance != nullptr
                               ? CSensorBoard::instance->EmbeddedStreamGet(ChannelWordGet())
                               : -1;
    sSensorStream& embedded = m_streamInfo.streams[kSensorStreamSideband1];
    if (stream == -1) {
        embedded.enabled = false;
    } else {
        embedded.enabled = true;
        embedded.dataType = kEmbeddedDataType;
        embedded.size = kEmbeddedBytes;
        // The buffer is allocated once and reused on later calls. If allocation fails,
        // ParseEmbeddedData finds no buffer and refuses every line.
        if (m_embedded.data() == nullptr) {
            m_embedded = HeapArray<sEmbeddedEntry>(kEmbeddedEntries);
        }
        if (m_embedded.data() != nullptr) {
            // All bits set gives unused entries an address that matches none of the registers
            // ParseEmbeddedData looks for.
            std::memset(static_cast<void*>(m_embedded.data()), 0xFF,
                        kEmbeddedEntries * sizeof(sEmbeddedEntry));
        }
    }
    const int status = CImageSensorIMX403::ModuleInfoGet();
    // The dump reads a fixed 256 bytes, so a smaller image is not printed.
    if (m_data != nullptr && m_dataSize >= 256) {
        Dump("NVM", m_data, 256);
    }
    return status;
}

int CImageSensorIMX403K471::StreamingStart() {
    // Done before the start, so that a temperature from the previous run cannot pass for a current
    // one.
    EmbeddedCacheClear();
    const int started = CImageSensorIMX403::StreamingStart();
    if (started != 0) {
        return started;
    }
    CLogger::Print("%s IMX403: StreamingStart pID %x, syncMode %d\n", Name(),
                   static_cast<unsigned>(Board()), static_cast<int>(m_syncMode));
    // The switch comes only after a successful start, since the start itself has to reach the
    // sensor over its own bus. From here on, a slave's register traffic goes to the placeholder.
    if (Board() == 'Z' &&
        (m_syncMode == kSensorSyncSlave || m_syncMode == kSensorSyncSlaveExternal)) {
        CSMBusController* placeholder = CSensorBoard::instance != nullptr
                                            ? CSensorBoard::instance->PlaceholderBusGet()
                                            : nullptr;
        if (placeholder != nullptr) {
            CLogger::Print("switch from %s to dummy i2c\n", m_bus->Name());
            BusSet(placeholder);
        }
    }
    return 0;
}

int CImageSensorIMX403K471::StreamingStop() {
    // Must come first: the stop below has to reach the sensor, not the placeholder.
    if (Board() == 'Z') {
        BusRestore();
    }
    CSensorBoard* board = CSensorBoard::instance;
    // A master with the broadcast lines lowers both and sets the bus clock to 1 MHz, ending what
    // SpecialFn may have set up, before the base class stops the stream.
    if (board != nullptr && board->GpioExists(kBroadcastGpio0) && m_syncMode == kSensorSyncMaster) {
        board->GpioSet(kBroadcastGpio0, false);
        board->GpioSet(kBroadcastGpio1, false);
        m_bus->SetOutputClockFrequency(1'000'000);
    }
    return CImageSensorIMX403::StreamingStop();
}

// Handles two board commands, and only on board 'Z' with broadcast lines. The answer is 0 in every
// case, so a caller cannot tell a handled command from an ignored one.
uint64_t CImageSensorIMX403K471::SpecialFn(uint64_t op, uint64_t arg, uint64_t, uint64_t) {
    CSensorBoard* board = CSensorBoard::instance;
    if (board == nullptr || Board() != 'Z' || !board->GpioExists(kBroadcastGpio0)) {
        return 0;
    }
    if (op == kBroadcastCommand) {
        CLogger::Print("enabling i2c broadcast...\n");
        // Both lines move together: any nonzero argument raises them and 0 lowers them.
        board->GpioSet(kBroadcastGpio0, arg != 0);
        board->GpioSet(kBroadcastGpio1, arg != 0);
    } else if (op == kSlowBusCommand && ChannelWordGet() == 0) {
        CLogger::Print("lower i2c speed of %s to 400KHz...\n", m_bus->Name());
        // The sensor's own bus is put back first, so that the lower speed is applied to it and not
        // to a placeholder.
        BusRestore();
        m_bus->SetOutputClockFrequency(400'000);
    }
    return 0;
}

int CImageSensorIMX403K471::TotalVSizeSet(uint32_t frameLength, uint32_t second) {
    if (frameLength != m_frameLength) {
        // The mask keeps 19 bits and forces an even length: 3301 is written as 3300.
        TripleBytesUpdateQueue(reg::kFrameLength, frameLength & 0x7FFFE);
    }
    if (second != 0) {
        TripleBytesUpdateQueue(reg::kSecondFrameLength, second);
        UpdateSifrQuietTime();
    }
    const int status = TriggerInBlanking(kSensorUpdateFrameLength);
    // The lengths are stored only after a successful trigger. After a failure m_frameLength still
    // differs from the request, so repeating the call queues the register again.
    if (status == 0) {
        m_secondFrameLength = second;
        m_frameLength = frameLength;
    }
    return status;
}

// Tries three sources in order: the temperature from the embedded line, a plain 0 where the bus is
// not to be used, and the base class's register read.
float CImageSensorIMX403K471::SensorTemperatureReadGet() {
    if (m_streaming && !m_forceTemperatureRead && m_temperatureValid) {
        RegOneByteUpdate(reg::kTemperature, 1);
        // The high byte comes first: 0x02 and 0x58 make 600, about 20.8 degrees on the same scale
        // as the base class. The write above arms the next conversion.
        const uint32_t code = uint32_t{m_embeddedTemperature[0]} << 8 | m_embeddedTemperature[1];
        TemperatureStore(static_cast<float>(code) * 105.0f / 2047.0f - 10.0f);
        return m_temperatureValue;
    }
    // On a synchronised board 'Z' no bus read is attempted, and the stored temperature is left as
    // it was.
    if (Board() == 'Z' && m_syncMode != kSensorSyncOff) {
        return 0.0f;
    }
    return CImageSensorIMX403::SensorTemperatureReadGet();
}

// Updates only the second sideband stream, because ModuleInfoGet uses the first for embedded data.
// No register is queued and the factors are not kept.
int CImageSensorIMX403K471::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    const sCImageSensorConfig& entry = CurrentConfig();
    const uint32_t w = horizontal == 0 ? 0 : entry.width / horizontal;
    const uint32_t g = vertical == 0 ? 0 : entry.height / vertical;
    sSensorStream& stream = m_streamInfo.streams[kSensorStreamSideband2];
    stream.width = w / 2;
    stream.height = g / 2;
    stream.size = ((2 * w) & 0x1FFFC) * (g & 0xFFFE);
    return 0;
}

// Walks a tagged byte line and collects register address and value pairs. 0xAA and 0xA5 set the
// high and low address byte, 0x5A stores a value and 0x55 passes over one, both then advancing the
// address. The bytes AA 01 A5 2A 5A 02 5A 58 give 0x02 at 0x012A and 0x58 at 0x012B. The entry
// buffer must exist before the call.
bool CImageSensorIMX403K471::EmbeddedLineDecode(const uint8_t* line, size_t size) {
    uint16_t reg = 0;
    size_t entries = 0;
    // Stopping one byte short of the end guarantees that a tag's following byte lies inside the
    // line.
    for (size_t i = 0; i + 1 < size; i++) {
        switch (line[i]) {
        case 0x07:
        case 0x0A:
            break;
        case 0x55:
            i++;
            reg++;
            break;
        case 0x5A:
            i++;
            // Values beyond the buffer's capacity are dropped, but the address still advances and
            // decoding goes on.
            if (entries < kEmbeddedEntries) {
                m_embedded.data()[entries++] = {reg, line[i]};
            }
            reg++;
            break;
        case 0xA5:
            i++;
            reg = static_cast<uint16_t>((reg & 0xFF00) | line[i]);
            break;
        case 0xAA:
            i++;
            reg = static_cast<uint16_t>((reg & 0x00FF) | line[i] << 8);
            break;
        default:
            CLogger::Print("ERR: unrecognized embedded data tag %02x @ offset 0x%llx!\n", line[i],
                           static_cast<unsigned long long>(i));
            // After an unknown tag the position in the line can no longer be relied on, so the
            // line is dumped and decoding stops.
            Dump("emb", line, size);
            return false;
        }
    }
    return true;
}

// Decodes the line into the buffer, then picks out the few registers the driver caches. False
// means there was no buffer, no data or an unknown tag, and the cached values are then unchanged.
bool CImageSensorIMX403K471::ParseEmbeddedData(const void* data, size_t size) {
    if (m_embedded.data() == nullptr || data == nullptr) {
        return false;
    }
    if (!EmbeddedLineDecode(static_cast<const uint8_t*>(data), size)) {
        return false;
    }
    for (size_t i = 0; i < kEmbeddedEntries; i++) {
        const sEmbeddedEntry& entry = m_embedded.data()[i];
        const uint8_t value = static_cast<uint8_t>(entry.value);
        switch (entry.address) {
        case 0x0018:
            m_embeddedFrameCount = value;
            break;
        case 0x012A:
            m_embeddedTemperature[0] = value;
            break;
        case 0x012B:
            m_embeddedTemperature[1] = value;
            // The low byte completes the pair, as the high byte sits at the address before it, so
            // only now may the temperature be used.
            m_temperatureValid = true;
            break;
        case 0x0149:
            m_embeddedAnalogGain = value;
            break;
        case 0x014B:
            m_embeddedDigitalGain = value;
            break;
        default:
            break;
        }
    }
    return true;
}
