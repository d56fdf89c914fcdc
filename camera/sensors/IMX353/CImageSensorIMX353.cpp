#include "camera/sensors/IMX353/CImageSensorIMX353.h"

#include <algorithm>

#include "camera/drivers/I2C/CSMBusController.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = imx343_family::reg;

// The four quiet-time registers, 24 bits each.
constexpr std::array<uint16_t, 4> kQuietRegisters = {0x0369, 0x036D, 0x0371, 0x0375};

constexpr uint32_t Even(uint32_t value) {
    return value & ~1u;
}

}  // namespace

CImageSensorIMX353::CImageSensorIMX353(const char* name, CObject* parent, CSMBusController* bus,
                                       const sSensorModuleDeviceData* moduleData,
                                       const imx343_family::sModel& model)
    : CImageSensorIMX403(name, parent, bus, moduleData, model) {
    m_lineLength = 4224;
    m_frameLength = 3024;
    m_agileArrays = 1;
}

const sCImageSensorConfig& CImageSensorIMX353::Imx353Config(int config) const {
    KFX_ASSERT(config >= 0 && static_cast<size_t>(config) < imx353::kConfigCount);
    const imx353::eTable table = m_sensorRevision < 2  ? imx353::kTableC
                                 : m_pixFreqIndex == 1 ? imx353::kTableA
                                                       : imx353::kTableB;
    return imx353::kConfigs[table][static_cast<size_t>(config)];
}

const sCImageSensorConfig* CImageSensorIMX353::ConfigGet(int config) const {
    return &Imx353Config(config);
}

uint32_t CImageSensorIMX353::PixFreqGet(uint16_t choice) const {
    const int config = std::max(CurrentIndex(), 0);
    const imx353::eTable table = m_sensorRevision < 2 ? imx353::kTableC
                                 : choice == 1        ? imx353::kTableA
                                                      : imx353::kTableB;
    return 2 * imx353::kConfigs[table][static_cast<size_t>(config)].pixelClock;
}

uint32_t CImageSensorIMX353::FrameRateSet(uint16_t frameRate) {
    const sCImageSensorConfig& entry = Imx353Config(CurrentIndex());
    const uint16_t rate = std::clamp(frameRate, entry.minFrameRate, entry.maxFrameRate);
    const uint64_t divisor = uint64_t{m_lineLength} * rate;
    const uint32_t lines = divisor == 0 ? 0 : static_cast<uint32_t>(m_mainClock * 256 / divisor);
    RegOneByteUpdate(reg::kFrameLength, static_cast<uint8_t>((lines >> 16) & 0x7F));
    RegOneWordUpdate(reg::kFrameLengthLow, static_cast<uint16_t>(lines & 0xFFFE));
    m_frameLength = lines;
    return rate;
}

uint32_t CImageSensorIMX353::GetMinVSizeForBracketing() const {
    const int config = CurrentIndex();
    if (config == 0 || config == 1) {
        return m_lineLength == 0
                   ? 0
                   : static_cast<uint32_t>(m_mainClock * 256 / (uint64_t{m_lineLength} * 12800));
    }
    return Imx353Config(config).frameLength;
}

int CImageSensorIMX353::MipiFreqConfigSet(uint16_t index) {
    const auto value = static_cast<int16_t>(index);
    if (value < -1 || (value > 3 && value <= 4096)) {
        return 1;
    }
    return LinkRateSet(value);
}

uint64_t CImageSensorIMX353::LpdpFreqGet(uint16_t index) const {
    const std::span<const uint16_t> rates = LinkRates();
    if (m_linkRateIndex >= -1 && m_linkRateIndex <= 3) {
        if (index < rates.size()) {
            return uint64_t{rates[index]} * 200000;
        }
        CLogger::Print("%s: Invalid out of bound index %zi\n", "LpdpFreqGet",
                       static_cast<ssize_t>(static_cast<int16_t>(index)));
    }
    return uint64_t{m_linkRateOverride} * 200000;
}

uint64_t CImageSensorIMX353::MipiFreqGet(uint16_t index) const {
    return LpdpFreqGet(index) / 2;
}

void CImageSensorIMX353::SifrQuietTimes() {
    const int k = CurrentIndex();
    const uint32_t d = m_readoutEnd > m_readoutStart ? m_readoutEnd - m_readoutStart : 0;
    const uint32_t v = m_secondFrameLength;
    if (k > 5 && IsSifrOnGet(k) && m_sifrSkipRatio != 0) {
        m_quiet[2] = Even(d + v + 121);
        m_quiet[3] = v > 128 ? Even(v - 128) : 0;
    } else {
        m_quiet[2] = 4;
        m_quiet[3] = 4;
    }
}

uint32_t CImageSensorIMX353::ComputeQuietTime(uint32_t, bool) {
    if (m_bus->IsDummy()) {
        return 0;
    }
    const int k = CurrentIndex();
    const uint32_t d = m_readoutEnd > m_readoutStart ? m_readoutEnd - m_readoutStart : 0;
    if (k >= 0 && k <= 2) {
        m_quiet[0] = Even(d + 73);
    } else if (k == 3 || k == 4) {
        m_quiet[0] = (d / 2 + 132) & ~3u;
    } else if (k == 5) {
        m_quiet[0] = (d + 140) & ~3u;
    } else {
        m_quiet[0] = Even(d + 89);
    }
    m_quiet[1] = 4;
    SifrQuietTimes();
    m_quietTimeUpdate = true;
    return 0;
}

void CImageSensorIMX353::UpdateSifrQuietTime() {
    SifrQuietTimes();
    m_quietTimeUpdate = true;
}

void CImageSensorIMX353::UpdateQuietTime() {
    if (!m_quietTimeUpdate) {
        return;
    }
    for (size_t i = 0; i < kQuietRegisters.size(); i++) {
        TripleBytesUpdateQueue(kQuietRegisters[i], m_quiet[i]);
    }
    if (TriggerInBlanking(kSensorUpdateOther) == 0) {
        m_quietTimeUpdate = false;
    }
}

int CImageSensorIMX353::ThumbnailSet(uint32_t horizontal, uint32_t vertical) {
    // The geometry follows table A on the second silicon whatever the pixel-clock choice.
    m_thumbnailH = static_cast<uint8_t>(horizontal);
    m_thumbnailV = static_cast<uint8_t>(vertical);
    const int config = std::max(CurrentIndex(), 0);
    const imx353::eTable table = m_sensorRevision < 2 ? imx353::kTableC : imx353::kTableA;
    const sCImageSensorConfig& entry = imx353::kConfigs[table][static_cast<size_t>(config)];
    const uint32_t w = horizontal == 0 ? 0 : entry.width / horizontal;
    const uint32_t g = vertical == 0 ? 0 : entry.height / vertical;
    for (const size_t type : {kSensorStreamSideband1, kSensorStreamSideband2}) {
        sSensorStream& stream = m_streamInfo.streams[type];
        stream.width = w / 2;
        stream.height = g / 2;
        stream.size = ((2 * w) & 0x1FFFC) * (g & 0xFFFE);
    }
    if (!m_streamInfo.streams[kSensorStreamSideband1].enabled) {
        return 0;
    }
    const uint16_t decimation = static_cast<uint16_t>(vertical | horizontal << 8);
    OneWordUpdateQueue(reg::kThumbnail1Decimation, decimation);
    OneWordUpdateQueue(reg::kThumbnail2Decimation, decimation);
    return TriggerInBlanking(kSensorUpdateOther);
}

const imx403::sReadoutPosition& CImageSensorIMX353::ReadoutPositionGet(int config) const {
    return imx353::kReadoutPosition[static_cast<size_t>(config)];
}

void CImageSensorIMX353::SensorDigitalCropGet(uint16_t* x, uint16_t* y) const {
    const int config = CurrentIndex();
    if (config < 0 || static_cast<size_t>(config) >= ConfigCountGet()) {
        *x = *y = 0;
        KFX_ERROR("Sensor readout info not available (confg = %d)!", config);
        return;
    }
    const imx403::sReadoutPosition& p = ReadoutPositionGet(config);
    *x = p.cropX;
    *y = p.cropY;
}
