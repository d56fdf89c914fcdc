// The VD56G0's key material, the host's boot sequence and the secure start.

#include <algorithm>
#include <cstring>

#include "camera/common/util/isp_clock.h"
#include "camera/drivers/I2C/CSMBusController.h"
#include "camera/sensors/VD56G0/CImageSensorVD56G0.h"
#include "kfx/core/CLogger.h"
#include "kfx/core/log.h"

namespace {

namespace reg = vd56_family::reg;
constexpr uint8_t kStreamNonceUpdate = 0x10;
constexpr uint8_t kStreamSecureStart = 4;
constexpr uint8_t kStateReady = 7;
constexpr uint8_t kStateStreaming = 8;

}  // namespace

sBootSequenceCommands CImageSensorVD56G0::BootFileCommands() const {
    return {m_map.bootCommand, 0x04, 0x08, 0x10};
}

int CImageSensorVD56G0::Boot() {
    m_booted = false;
    return BootSequence(kBootPartial | kBootNoKeyExchange);
}

int CImageSensorVD56G0::SecureBootSeqSet(void* data, uint32_t size) {
    if (HostSequenceGiven()) {
        KFX_ERROR("boot sequence already uploaded.\n");
        return 1;
    }
    if (data == nullptr) {
        return 1;
    }
    sBootSequenceLists lists;
    const eBootFileStatus status = BootSequenceFileConvert(
        {static_cast<const uint8_t*>(data), size}, BootFileCommands(), &lists);
    if (status != eBootFileStatus::kConverted) {
        KFX_ERROR("boot sequence refused (%d): %u bytes\n", static_cast<int>(status), size);
        return 1;
    }
    m_hostLists = std::move(lists);
    BootListsLoad();
    m_boot.certificate = m_hostLists.Certificate();
    m_boot.patch = m_hostLists.Patch();
    m_boot.extra = m_hostLists.Extra();
    return 0;
}

int CImageSensorVD56G0::PublicKeySet(uint8_t* key, uint32_t keyLength, uint64_t nonce, uint8_t* kdf,
                                     uint32_t kdfLength) {
    // The store holds 32 bytes of derivation input; a longer one is refused whole.
    if (kdf != nullptr && kdfLength > vd56_family::kKdfBytes) {
        KFX_ERROR("PublicKeySet: KDF input of %u bytes refused\n", kdfLength);
        return 1;
    }
    if (key != nullptr && keyLength == vd56_family::kKeyBytes) {
        std::copy_n(key, vd56_family::kKeyBytes, m_hostKey.begin());
        m_hostKeyGiven = true;
    }
    if (nonce != 0) {
        m_streamNonce = nonce;
    }
    if (kdf != nullptr && kdfLength != 0) {
        m_kdfInput = {};
        std::copy_n(kdf, kdfLength, m_kdfInput.begin());
        m_kdfLength = kdfLength;
    }
    return 0;
}

int CImageSensorVD56G0::PublicKeyGet(uint8_t* out, uint32_t outLength, uint8_t* kcv,
                                     uint32_t kcvLength) {
    if (out == nullptr || outLength < vd56_family::kKeyBytes || !Provisioned()) {
        KFX_WARN("PublicKeyGet: Not Available. %d\n", static_cast<int>(outLength));
        return 0;
    }
    // The KCV answer fills bytes 3 to 7.
    if (kcv != nullptr && kcvLength < 8) {
        KFX_WARN("PublicKeyGet: Not Available. %d\n", static_cast<int>(kcvLength));
        return 0;
    }
    if (!m_sensorKeyRead) {
        CLogger::Print("%s %s reading ...\n", Name(), "PublicKeyGet");
        ISP_delay(5);
        if (BootSequence(kBootQuiet) == 0) {
            return 0;
        }
        // A sensor that was already booted skips the exchange: ask it for the key now.
        if (!m_sensorKeyRead) {
            SensorKeyRead(true);
        }
        if (!m_sensorKeyRead) {
            return 0;
        }
    }
    std::copy(m_sensorKey.begin(), m_sensorKey.end(), out);
    if (kcv == nullptr) {
        return static_cast<int>(vd56_family::kKeyBytes);
    }
    std::memset(kcv, 0, kcvLength);
    const auto& s = m_kcvStatus;
    const bool blank = std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0; }) ||
                       std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0xFF; });
    if (blank) {
        KFX_ERROR("PublicKeyGet: Invalid nvm rev & kcv status. %x %x %x %x\n", s[0], s[1], s[2],
                  s[3]);
        return 0;
    }
    kcv[3] = s[0];
    kcv[5] = s[3];
    kcv[6] = s[2];
    kcv[7] = s[1];
    return static_cast<int>(vd56_family::kKeyBytes);
}

int CImageSensorVD56G0::KDF_HMACBoot() {
    const uint8_t filler = s_defaults != nullptr ? s_defaults->kdfFiller : 0;
    std::array<sSensorRegister, vd56_family::kKdfBytes> list{};
    for (size_t i = 0; i < list.size(); i++) {
        list[i] = {static_cast<uint16_t>(reg::kKdfInput + i), filler};
    }
    const bool hostless =
        std::all_of(m_kdfInput.begin(), m_kdfInput.begin() + 8, [](uint8_t b) { return b == 0; });
    if (hostless) {
        if (s_defaults != nullptr && s_defaults->kdfInput != nullptr) {
            for (size_t i = 0; i < list.size(); i++) {
                list[i].value = s_defaults->kdfInput[i];
            }
        }
    } else {
        for (size_t i = 0; i < m_kdfLength; i++) {
            list[i].value = m_kdfInput[i];
        }
    }
    return SensorConfigUpdate(list);
}

int CImageSensorVD56G0::SecureStreamingStart() {
    const uint16_t state = m_map.systemState;
    uint8_t value = 0;
    RegistersRead(state, {&value, 1});
    if (value != kStateReady && value != kStateStreaming) {
        KFX_ERROR("SecureStreamingStart: Unexpected sensor state %x\n", value);
    }
    if (value == kStateStreaming) {
        InfoOut()("%s", m_model.texts.stillStreaming);
        if (!WaitForState(state, kStateReady, 0xFF, 50, nullptr)) {
            RegistersRead(state, {&value, 1});
            KFX_ERROR("Wait for streaming off time out %x\n", value);
        }
    }
    std::array<sSensorRegister, vd56_family::kNonceBytes + 1> list{};
    for (size_t i = 0; i < vd56_family::kNonceBytes; i++) {
        const auto byte = static_cast<uint8_t>(m_streamNonce >> (8 * (7 - i)));
        list[i] = {static_cast<uint16_t>(reg::kStreamNonce + i),
                   m_streamNonce == 0 ? uint8_t{0xFF} : byte};
    }
    list.back() = {m_map.streamCommand, kStreamNonceUpdate};
    SensorConfigUpdate(list);
    // The sensor clears the update bit once it holds the nonce. Without it the stream would not
    // be the secure one that configuration 2 promises, so the start fails.
    if (!WaitForState(m_map.streamCommand, 0, kStreamNonceUpdate, 20, &value)) {
        KFX_ERROR("Wait for nonce update time out %x\n", value);
        return 1;
    }
    CLogger::Print(m_model.texts.streamingOn, 'S',
                   static_cast<unsigned long long>(IspTimeCodeGet() / 6));
    return RegisterWrite(m_map.streamCommand, kStreamSecureStart);
}
