#include "camera/controller/sensor_link_commands.h"

#include <algorithm>
#include <iterator>

#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CICBase.h"
#include "camera/capture/capture_commands.h"
#include "camera/common/util/chip_id.h"
#include "camera/controller/CIspController.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/lens/controller/CLensController.h"
#include "camera/lens/controller/lens_controller_commands.h"
#include "kfx/core/CLogger.h"
#include "kfx/rtxc/CEnvironment.h"

namespace sensor_link_commands {
namespace {

constexpr int kRefused = -1;
constexpr uint32_t kLastBus = 15;
constexpr uint32_t kBusWordBytes = 4;

const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

// Runs `call` on the channel's capture interface; without one the command is refused.
template <class Call>
int OnCapture(CIspController& c, const sCIspControllerCmdHdrCh& hdr, Call call) {
    const size_t ch = hdr.channel;
    CICBase* capture = c.Capture(ch);
    if (!capture) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s] CH = 0x%zx CMD = %#04x: no sensor\n",
                       c.ChannelsName(), ch, static_cast<unsigned>(hdr.id));
        return kRefused;
    }
    return call(*capture, ch);
}

// A query that answers the capture's record in the host's `answer`, the last field of `r`.
template <class Record, class Host, class Field, class Call>
int WordQuery(CIspController& c, Host& r, Field& answer, uint32_t* replyLength, Call call) {
    static_assert(sizeof(Record) == sizeof(Field));
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        Record record{};
        const int status = call(capture, ch, &record);
        std::memcpy(&answer, &record, sizeof answer);
        *replyLength = sizeof r;
        return status;
    });
}

struct sConfigInForce {
    uint32_t number;
    uint32_t count;
};
sConfigInForce ConfigInForce(CIspController& c, CICBase& capture, size_t ch) {
    sCICHwInfo info{};
    uint32_t count = 0;
    if (capture.HwInfoGet(ch, &info, false) == 0)
        count = info.configCount;
    return {c.Channels() ? c.Channels()->ChannelConfigNumber(ch) : 0xFFFFu, count};
}

// A selection from one of the sensor's frequency tables.
template <class Record, class Call>
int FrequencySelect(CIspController& c, const sCIspCmdChWord& r, const char* what, Call call) {
    return OnCapture(c, r.hdr, [&](CICBase& capture, size_t ch) {
        Record record{};
        record.index = r.value;
        const int status = call(capture, ch, &record);
        const sConfigInForce config = ConfigInForce(c, capture, ch);
        CLogger::Print("[%s] CH = 0x%x   %s Set [%u] in config [%u/%u] %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), what, record.index, config.number, config.count,
                       Outcome(status));
        return status;
    });
}

CSMBusController* BusOf(uint32_t bus) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    return config ? config->SMBInstanceGet(bus) : nullptr;
}

bool OwnsBus(const sConnectivity& wiring, int32_t bus) {
    return wiring.sensorBus == bus || wiring.focusBus == bus || wiring.strobeABus == bus ||
           wiring.strobeBBus == bus;
}

// A write reaches a module's bus only where a camera on that bus lets the host reach the device:
// the camera that owns the bus is asked, whatever number the bus has.
bool WriteAllowed(CIspController& c, uint32_t bus, uint16_t device) {
    for (size_t ch = 0; ch < kCameraChannelCount; ch++) {
        if (!CSystemConfigurator::HasChannel(ch) ||
            !OwnsBus(*CSystemConfigurator::ConnectivitiesGet(ch), static_cast<int32_t>(bus)))
            continue;
        CICBase* capture = c.Capture(ch);
        bool allowed = false;
        if (capture && capture->DevAccessAllowed(ch, device, &allowed) == 0 && allowed)
            return true;
    }
    return false;
}

struct sI2cRequest {
    uint32_t bus;
    uint16_t device;
    uint32_t address;
    uint32_t addressLength;
    uint32_t data;
    uint32_t dataLength;
};
sI2cRequest I2cRequestOf(const sCIspCmdChI2c& f) {
    return {f.bus, f.device, f.address, f.addressLength, f.data, f.dataLength};
}

// The checks both directions share; the bus controller, or null with the error logged.
CSMBusController* I2cBus(const sI2cRequest& r) {
    if (r.bus > kLastBus) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "invalid I2C: [0, %d]\n",
                       static_cast<int>(kLastBus));
        return nullptr;
    }
    if (r.addressLength > kBusWordBytes || r.dataLength == 0 || r.dataLength > kBusWordBytes) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__,
                       "I2C lengths subAddrLen %u dataLen %u out of [0, 4] and [1, 4]\n",
                       r.addressLength, r.dataLength);
        return nullptr;
    }
    // An engine bus that no module of the board is wired to has only a stand-in, which would
    // answer every read with zeros: it counts as missing.
    CSMBusController* controller = BusOf(r.bus);
    if (!controller || controller->IsDummy()) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "SMB controller %zu does not exisit!\n",
                       static_cast<size_t>(r.bus));
        return nullptr;
    }
    return controller;
}

constexpr uint32_t kBusTimeout = 0x7FFFFFFF;

// Factory-configuration keys.
enum eFactoryKey : uint16_t {
    kKeyProjectorCurrent = 0,
    kKeyCameraAlignment = 1,
    kKeyApsRecalibration = 2,
    kKeyLpdpEqualizer = 3,
    kKeyOisExtendedStroke = 4,
    kKeyProjectorSerial = 5,
    kKeyLedCalibration = 6,
};
constexpr size_t kProjectorKeyBytes = 16;
constexpr uint16_t kProjectorKeyVersion = 512;

// The wide link's receiver trims, one a byte of the key; the driver takes as many as its PHY
// groups and warns of the rest, so a few more than that are passed on.
int LpdpReceiverTuningSet(std::span<const uint8_t> data) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    CLPDP* link = config ? config->LPDPInstanceGet() : nullptr;
    if (!link)
        return kRefused;
    uint32_t values[2 * CLPDP::kPhyGroupCount]{};
    const size_t count = std::min(data.size(), std::size(values));
    std::copy_n(data.begin(), count, values);
    return link->ReceiverTuningSet(values, static_cast<uint32_t>(count));
}

}  // namespace

void BusBytesOf(uint32_t value, uint32_t length, uint8_t* out) {
    for (uint32_t i = 0; i < length; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * (length - 1 - i)));
}

uint32_t WordOfBusBytes(std::span<const uint8_t> bytes) {
    uint32_t word = 0;
    for (size_t i = 0; i < bytes.size() && i < kBusWordBytes; i++)
        word |= uint32_t{bytes[i]} << (24 - 8 * i);
    return word;
}

bool ProjectorCurrentKeyValid(std::span<const uint8_t> data) {
    if (data.size() < kProjectorKeyBytes)
        return false;
    uint8_t sum = 0;
    for (size_t i = 0; i < kProjectorKeyBytes; i++)
        sum = static_cast<uint8_t>(sum + data[i]);
    const uint16_t version = static_cast<uint16_t>(data[0] | data[1] << 8);
    return sum == 0 && version == kProjectorKeyVersion;
}

// ---- The sensor's frequency tables -------------------------------------------------------------

int MipiFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t* replyLength) {
    return WordQuery<sCICCurrentMipi>(c, f, f.value, replyLength,
                                      [](CICBase& capture, size_t ch, sCICCurrentMipi* r) {
                                          return capture.SensorCurrentMipiFreqGet(ch, r);
                                      });
}
int MipiFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t,
                     uint32_t* replyLength) {
    const uint32_t index = f.index;
    return WordQuery<sCICMipiFreq>(c, f, f.frequency, replyLength,
                                   [index](CICBase& capture, size_t ch, sCICMipiFreq* r) {
                                       return capture.SensorMipiFrequencyGet(ch, r, index);
                                   });
}
int MipiFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t*) {
    return FrequencySelect<sCICCmdSensorCurrentMipiFreqSet>(
        c, f, "MIPI FREQ",
        [](CICBase& capture, size_t ch, auto* r) { return capture.SensorMipiFreqSet(ch, r); });
}
int MipiFrequencyTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t* replyLength) {
    return WordQuery<sCICCurrCfgMIPITotal>(
        c, f, f.value, replyLength, [](CICBase& capture, size_t ch, sCICCurrCfgMIPITotal* r) {
            return capture.SensorCurrentMipiFrequencyTotalGet(ch, r);
        });
}

int PixFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t* replyLength) {
    return WordQuery<sCICCurrentPix>(c, f, f.value, replyLength,
                                     [](CICBase& capture, size_t ch, sCICCurrentPix* r) {
                                         return capture.SensorCurrentPixFreqGet(ch, r);
                                     });
}
int PixFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t,
                    uint32_t* replyLength) {
    const uint32_t index = f.index;
    return WordQuery<sCICPixFreq>(c, f, f.frequency, replyLength,
                                  [index](CICBase& capture, size_t ch, sCICPixFreq* r) {
                                      return capture.SensorPixFrequencyGet(ch, r, index);
                                  });
}
// A new pixel clock changes every frame length in ticks: the exposure's frame-rate limits are
// set again in the new clock, and the exposure is set up again for the configuration as the
// sensor now runs it.
int PixFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t*) {
    const size_t ch = f.hdr.channel;
    int status = FrequencySelect<sCICCmdSensorCurrentPixFreqSet>(
        c, f, "PIX FREQ", [](CICBase& capture, size_t channel, auto* r) {
            return capture.SensorPixFreqSet(channel, r);
        });
    const sChannelExposure& e = c.ExposureRecord(ch);
    if (c.Channels()) {
        if (e.frameRateMin != 0)
            status |= c.Channels()->AEMinMaxFrameRateSet(ch, e.frameRateMin, false);
        if (e.frameRateMax != 0)
            status |= c.Channels()->AEMinMaxFrameRateSet(ch, e.frameRateMax, true);
        if (c.Channels()->ChannelConfigSelected(ch))
            status |= c.Channels()->AEReconfigure(ch);
    }
    return status;
}

int ChargePumpFrequencyTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t,
                                uint32_t* replyLength) {
    return WordQuery<sCICCurrCfgChargePumpTotal>(
        c, f, f.value, replyLength, [](CICBase& capture, size_t ch, sCICCurrCfgChargePumpTotal* r) {
            return capture.SensorCurrentChargePumpFrequencyTotalGet(ch, r);
        });
}
int ChargePumpFreqCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t,
                             uint32_t* replyLength) {
    return WordQuery<sCICCurrentChargePump>(
        c, f, f.value, replyLength, [](CICBase& capture, size_t ch, sCICCurrentChargePump* r) {
            return capture.SensorCurrentChargePumpFreqGet(ch, r);
        });
}
int ChargePumpFrequencyGet(CIspController& c, sCIspCmdChLinkFrequencyGet& f, uint32_t,
                           uint32_t* replyLength) {
    const uint32_t index = f.index;
    return WordQuery<sCICChargePumpFreq>(
        c, f, f.frequency, replyLength,
        [index](CICBase& capture, size_t ch, sCICChargePumpFreq* r) {
            return capture.SensorChargePumpFrequencyGet(ch, r, index);
        });
}
int ChargePumpFreqSelect(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t*) {
    return FrequencySelect<sCICCmdSensorCurrentChargePumpFreqSet>(
        c, f, "ChargePump Freq", [](CICBase& capture, size_t ch, auto* r) {
            return capture.SensorChargePumpFreqSet(ch, r);
        });
}

int AgileFreqArrayCurrentSet(CIspController& c, sCIspCmdChCameraAgileFreqArrayCurrentSet& f,
                             uint32_t length, uint32_t*) {
    // The capture takes the frame as it came.
    auto& request = *reinterpret_cast<sCIspCmdChCameraAgileFreqArraySet*>(&f);
    const uint32_t index = f.index;
    const uint32_t count = f.count;
    constexpr uint32_t kExplicitList = sCIspCmdChCameraAgileFreqArrayCurrentSet::kExplicitList;
    constexpr size_t kList = sizeof f;
    static_assert(offsetof(sCIspCmdChCameraAgileFreqArraySet, list) == kList);
    // An explicit list lies in the frame.
    if (index == kExplicitList && (length < kList || count > (length - kList) / sizeof(uint32_t)))
        return kRefused;
    return OnCapture(c, f.hdr, [&](CICBase& capture, size_t ch) {
        const int status = capture.SensorCurrentAgileFreqArraySet(ch, &request);
        const sConfigInForce config = ConfigInForce(c, capture, ch);
        if (index == kExplicitList && count >= 4) {
            uint32_t list[4];
            std::memcpy(list, &f + 1, sizeof list);
            CLogger::Print(
                "[%s] CH = 0x%x  AGILE_FREQ_ARRAY Set [%u %u, %u %u] in config [%u/%u] %s\n",
                c.ChannelsName(), static_cast<unsigned>(ch), list[0], list[1], list[2], list[3],
                config.number, config.count, Outcome(status));
        } else {
            CLogger::Print("[%s] CH = 0x%x  AGILE_FREQ_ARRAY Set [%u] in config [%u/%u] %s\n",
                           c.ChannelsName(), static_cast<unsigned>(ch), index, config.number,
                           config.count, Outcome(status));
        }
        return status;
    });
}
int AgileFreqArrayCurrentGet(CIspController& c, sCIspCmdChWord& f, uint32_t,
                             uint32_t* replyLength) {
    return WordQuery<sCICCurrentAgileFreqArray>(
        c, f, f.value, replyLength, [](CICBase& capture, size_t ch, sCICCurrentAgileFreqArray* r) {
            return capture.SensorCurrentAgileFreqArrayGet(ch, r);
        });
}
int AgileFreqArrayTotalGet(CIspController& c, sCIspCmdChWord& f, uint32_t, uint32_t* replyLength) {
    return WordQuery<sCICAgileFreqArrayTotal>(
        c, f, f.value, replyLength, [](CICBase& capture, size_t ch, sCICAgileFreqArrayTotal* r) {
            return capture.SensorAgileFreqArrayTotalGet(ch, r);
        });
}

// ---- The wide link -----------------------------------------------------------------------------

int LpdpFrequencyGet(CIspController& c, sCIspCmdChCameraLpdpFrequencyGet& f, uint32_t,
                     uint32_t* replyLength) {
    CLogger::Print("CISP_CMD_CH_CAMERA_LPDP_FREQUENCY_GET: Line:%d \n", __LINE__);
    const uint32_t index = f.index;
    return WordQuery<sCICLpdpFreq>(c, f, f.frequency, replyLength,
                                   [index](CICBase& capture, size_t ch, sCICLpdpFreq* r) {
                                       return capture.SensorLpdpFrequencyGet(ch, r, index);
                                   });
}

int LpdpEqualization(CIspController&, sCIspCmdChLpdpEqualization& f, uint32_t, uint32_t*) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    CLPDP* link = config ? config->LPDPInstanceGet() : nullptr;
    if (!link)
        return kRefused;
    link->PHYAdaptiveEqualization(EqualizationOf(f));
    return 0;
}

sLPDPEqualization EqualizationOf(const sCIspCmdChLpdpEqualization& f) {
    sLPDPEqualization settings;
    settings.mode = f.mode;
    settings.p1 = f.p1;
    settings.p2 = f.p2;
    settings.p3 = f.p3;
    settings.p4 = f.p4;
    settings.p5 = f.p5;
    settings.vmMode = static_cast<uint16_t>(f.vmMode);
    settings.last = f.last;
    return settings;
}

int LpdpEqualizationCoefficientsGet(CIspController&, sCIspCmdChLpdpEqualizationCoeGet& f, uint32_t,
                                    uint32_t* replyLength) {
    CSystemConfigurator* config = CSystemConfigurator::instance;
    CLPDP* link = config ? config->LPDPInstanceGet() : nullptr;
    if (!link)
        return kRefused;
    const LPDPCoefficients& coefficients = link->GetAdaptiveEqualizationCoefficients();
    static_assert(sizeof coefficients == sizeof f.coefficients);
    std::memcpy(f.coefficients, coefficients.data(), sizeof f.coefficients);
    *replyLength = sizeof f;
    return 0;
}

// ---- The sensor interface ----------------------------------------------------------------------

sSifFormat SifFormatResolved(const sSifFormat& asked, const sSifFormat* replay,
                             bool compressionAllowed) {
    sSifFormat f = asked;
    if (replay) {
        f = *replay;
        CLogger::Print("Reply with SIFDMA disable\n");
        CLogger::Print(
            "Forcing this format:  Fmt %d (was %d) packType %d (was %d) DmaCompress %d "
            "(was %d) Companding %d (was %d)\n",
            f.format, asked.format, f.packType, asked.packType, f.compression ? 1 : 0,
            asked.compression ? 1 : 0, f.companding ? 1 : 0, asked.companding ? 1 : 0);
    }
    f.compression = f.compression && compressionAllowed;
    if (f.compression && f.companding) {
        CLogger::Print("Force SIF compander to disable since compression is enable\n");
        f.companding = false;
    }
    const auto pixelFormat = static_cast<eFEPixelFormat>(f.format);
    if (f.companding &&
        (pixelFormat == eFEPixelFormat::Raw14 || pixelFormat == eFEPixelFormat::Raw16)) {
        CLogger::Print("No companding for RAW14 or RAW16 format\n");
        f.companding = false;
    }
    return f;
}

int SifPixelFormatSet(CIspController& c, sCIspCmdChSifPixelFormatSet& f, uint32_t length,
                      uint32_t*) {
    const size_t ch = f.hdr.channel;
    sSifFormat asked{f.format, f.packType, f.compression != 0, false};
    // Older hosts send no companding byte: their frames configure none.
    if (length >= sizeof f)
        asked.companding = f.companding != 0;
    else
        f.companding = 0;
    sChannelCapture& record = c.CaptureRecord(ch);
    // A replay that the boot arguments tell to bypass the interface's DMA keeps the format it
    // recorded.
    constexpr size_t kBootArgReplay = 16;
    constexpr uint32_t kReplayOwnFormat = 1u << 2;
    uint32_t replayArgs = 0;
    CICBase* capture = c.Capture(ch);
    sSifFormat replay{};
    bool replayed = false;
    if (record.sifKind == kSifKindReplay && capture && CEnvironment::instance &&
        CEnvironment::instance->BootArg(kBootArgReplay, &replayArgs) == 0 &&
        (replayArgs & kReplayOwnFormat) != 0) {
        eFEPixelFormat format{};
        eFEPixelPackType packType{};
        bool compression = false;
        eDMACompandExpandType compand = eDMACompandExpandType::None;
        replayed =
            capture->ReplayPixelFormatGet(ch, &format, &packType, &compression, &compand) == 0;
        replay = {static_cast<uint8_t>(format), static_cast<uint8_t>(packType), compression,
                  compand != eDMACompandExpandType::None};
    }
    // The first revision of the tenth generation cannot compress the interface's DMA.
    const bool compressionAllowed = !(ChipIDGet() == kChipId10 && ChipRevGet() == 0);
    const sSifFormat resolved =
        SifFormatResolved(asked, replayed ? &replay : nullptr, compressionAllowed);
    // The host reads back the format that the replay forced in place of its own.
    if (replayed) {
        f.format = resolved.format;
        f.packType = resolved.packType;
        f.compression = resolved.compression ? 1 : 0;
        f.companding = resolved.companding ? 1 : 0;
    }
    const uint8_t format = resolved.format, packType = resolved.packType;
    const bool compression = resolved.compression, companding = resolved.companding;
    const auto pixelFormat = static_cast<eFEPixelFormat>(format);
    const int status = OnCapture(c, f.hdr, [&](CICBase& capture, size_t channel) {
        return capture.SensorInterfaceConfig(
            channel, pixelFormat, static_cast<eFEPixelPackType>(packType), compression, companding);
    });
    record.sifFormat = format;
    record.sifPackType = packType;
    record.sifCompression = compression;
    record.sifCompanding = companding;
    // The channel's local raw buffers are laid out as the sensor interface now writes them.
    if (status == 0 && c.Channels())
        c.Channels()->RawPackTypeSet(ch, packType);
    CLogger::Print("[%s] CH = 0x%x   Sif Pixel Format%x, type %x DmaCompress %d Companding %d %s\n",
                   c.ChannelsName(), static_cast<unsigned>(ch), format, packType,
                   compression ? 1 : 0, companding ? 1 : 0, Outcome(status));
    return status;
}

// ---- Direct bus access -------------------------------------------------------------------------

int I2cRead(CIspController& c, sCIspCmdChI2c& f, uint32_t, uint32_t* replyLength) {
    const sI2cRequest r = I2cRequestOf(f);
    CLogger::Print("[%s] CH = 0x%x I2C read addr %#x subAddr %#x subAddrLen %u dataLen %u\n",
                   c.ChannelsName(), r.bus, r.device, r.address, r.addressLength, r.dataLength);
    CSMBusController* bus = I2cBus(r);
    if (!bus)
        return kRefused;
    uint8_t address[kBusWordBytes];
    uint8_t data[kBusWordBytes]{};
    BusBytesOf(r.address, r.addressLength, address);
    const int status =
        bus->Read(r.device, address, r.addressLength, data, r.dataLength, kBusTimeout);
    if (status == 0) {
        f.data = WordOfBusBytes({data, r.dataLength});
        *replyLength = sizeof f;
    }
    return status;
}

int I2cWrite(CIspController& c, sCIspCmdChI2c& f, uint32_t, uint32_t*) {
    const sI2cRequest r = I2cRequestOf(f);
    CLogger::Print(
        "[%s] CH = 0x%x I2C write addr %#x subAddr %#x subAddrLen %u data %#x dataLen %u\n",
        c.ChannelsName(), r.bus, r.device, r.address, r.addressLength, r.data, r.dataLength);
    CSMBusController* bus = I2cBus(r);
    if (!bus)
        return kRefused;
    if (!WriteAllowed(c, r.bus, r.device)) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "I2C access to (%lu %02x) don't allowed\n",
                       static_cast<unsigned long>(r.bus), r.device);
        return kRefused;
    }
    uint8_t address[kBusWordBytes];
    uint8_t data[kBusWordBytes];
    BusBytesOf(r.address, r.addressLength, address);
    BusBytesOf(r.data, r.dataLength, data);
    return bus->Write(r.device, address, r.addressLength, data, r.dataLength, kBusTimeout);
}

// ---- Factory configuration ---------------------------------------------------------------------

int FactoryConfigKeySet(CIspController& c, sCIspCmdChFaccfgKeySet& f, uint32_t length, uint32_t*) {
    const size_t ch = f.hdr.channel;
    const uint16_t key = f.key;
    const uint32_t size = f.size;
    CLogger::Print("Data Type %x, ch %d, size %d\n", key, static_cast<int>(ch),
                   static_cast<int>(size));
    // The key's data lies in the frame.
    if (size > length - sizeof f)
        return kRefused;
    const std::span<const uint8_t> data{reinterpret_cast<const uint8_t*>(&f + 1), size};
    // A word of the key's data, as the host lays it out.
    const auto word = [&](size_t at, auto w) {
        std::memcpy(&w, data.data() + at, sizeof w);
        return w;
    };
    CICBase* capture = c.Capture(ch);
    switch (key) {
    case kKeyProjectorCurrent: {
        if (!ProjectorCurrentKeyValid(data)) {
            CLogger::Print("FacCfgKey corrupted. %x %x %x\n", size,
                           size > 1 ? word(0, uint16_t{}) : 0u,
                           size >= kProjectorKeyBytes ? data[kProjectorKeyBytes - 1] : 0u);
            return kRefused;
        }
        uint32_t current = word(4, uint32_t{});
        const int status = capture ? capture->ProjectorCalCurrentSet(ch, &current) : kRefused;
        CLogger::Print("[%s] CH = 0x%x   FacCfg Marten Calibrated Current[2] %u %s\n",
                       c.ChannelsName(), static_cast<unsigned>(ch), current, Outcome(status));
        return status;
    }
    case kKeyCameraAlignment:
        return capture ? capture->CameraAlignmentCalSet(ch, data.data(), data.size()) : kRefused;
    case kKeyApsRecalibration: {
        // The closed-loop focus recalibration goes to the lens controller, which reads it while
        // the command waits.
        CLensController* lens = c.LensController(ch);
        if (!lens)
            return kRefused;
        const sLCCmdAPSRecalibrationSet record{data.data(), data.size()};
        return lens->Post(kLcCmdApsReCalSet, ch, &record, sizeof record, nullptr, 0) == 0
                   ? 0
                   : kRefused;
    }
    case kKeyLpdpEqualizer:
        return LpdpReceiverTuningSet(data);
    case kKeyOisExtendedStroke:
        return capture && size >= 1 ? capture->CameraOisVideoExtendedStroke(ch, data[0] != 0)
                                    : kRefused;
    case kKeyProjectorSerial: {
        const uint32_t serial = size >= 4 ? word(0, uint32_t{}) : 0;
        const int status =
            capture ? capture->ProjectorSerialNumSet(ch, serial, data.data(), size) : kRefused;
        CLogger::Print("[%s] CH = 0x%x   FacCfg Marten SN %u %s\n", c.ChannelsName(),
                       static_cast<unsigned>(ch), serial, Outcome(status));
        return status;
    }
    case kKeyLedCalibration:
        return capture ? capture->LEDPerModuleCalibDataSet(ch, data.data(), data.size()) : kRefused;
    default:
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "[%s]: UNKNOWN FacCfgKey %d\n",
                       c.ChannelsName(), key);
        return kRefused;
    }
}

}  // namespace sensor_link_commands
