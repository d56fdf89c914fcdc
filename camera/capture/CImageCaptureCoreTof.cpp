// The capture filter's time-of-flight commands and the sequencer's place in the channel.

#include "camera/bases/CImageSensor/CTOFSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/drivers/EEPROM/CNVStorageEEPROM.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"

namespace {

// The SPAD bias rail of the board's power supply.
class CSpadRail final : public TofBiasRail {
public:
    explicit constexpr CSpadRail(size_t channel) : m_channel(channel) {}
    void SpadBiasSet(float millivolts) override {
        if (CPowerSupply::instance != nullptr) {
            CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VNEG, millivolts, -1, m_channel);
        }
    }
    // The board's one laser supply: no channel of its own.
    void LaserSupplySet(float millivolts) override {
        if (CPowerSupply::instance != nullptr) {
            CPowerSupply::instance->MiscOutputSet(POWER_OUTPUT_VPOS, millivolts, -1,
                                                  static_cast<size_t>(-1));
        }
    }

private:
    size_t m_channel;
};

constinit CSpadRail s_spadRails[] = {CSpadRail(0), CSpadRail(1), CSpadRail(2), CSpadRail(3),
                                     CSpadRail(4), CSpadRail(5), CSpadRail(6), CSpadRail(7)};

}  // namespace

void CImageCaptureCore::TofInitModuleNVM(CTOFSensor* sensor) {
    if (m_storage == nullptr) {
        return;
    }
    const uint32_t size = m_storage->SizeGet();
    if (size == 0) {
        return;
    }
    m_tofModuleImage = std::make_unique<uint8_t[]>(size);
    if (!m_storage->Read(0, m_tofModuleImage.get(), size)) {
        CLogger::Log("%s: module memory not read\n", Name());
        return;
    }
    sensor->TofSetExternalNVM(m_tofModuleImage.get(), size);
}

TofBiasRail* CImageCaptureCore::TofRailGet() const {
    return &s_spadRails[m_channel % std::size(s_spadRails)];
}

void CImageCaptureCore::TofAttach() {
    if (m_sensor == nullptr || !m_sensor->IsSensorKind4() || m_tof != nullptr) {
        return;
    }
    // A time-of-flight kind of sensor is a CTOFSensor.
    auto* sensor = static_cast<CTOFSensor*>(m_sensor);
    TofInitModuleNVM(sensor);
    m_tof = std::make_unique<CTofSequencer>(this);
    m_tof->TofFrameSeqInit(sensor, sensor->TofRevisionGet() != 0, TofLaserGet(), TofRailGet());
}

int CImageCaptureCore::CmdTofPreloadFrameSet(int32_t, sICCmdTofPreloadFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.frame == nullptr) {
        return 1;
    }
    return m_tof->TofPreloadFrame(r.bank, r.frame, true);
}

int CImageCaptureCore::CmdTofFrameSet(int32_t, sICCmdTofFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.frame == nullptr) {
        return 1;
    }
    return m_tof->TofFrameSeqAddFrame(r.bank, r.frame, r.slot, true);
}

int CImageCaptureCore::CmdTofOffsetFrameSet(int32_t, sICCmdTofOffsetFrameSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.bank == nullptr || r.shift == nullptr || r.offsets == nullptr || r.global == nullptr) {
        return 1;
    }
    // The frame id, then the offset flags.
    return m_tof->TofFrameSeqAddOffsetFrame(r.bank, r.shift, r.offsets, r.global, r.first,
                                            r.second);
}

int CImageCaptureCore::CmdTofFrameSequenceSet(int32_t, sICCmdTofFrameSequenceSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    if (r.sequences == nullptr) {
        return 1;
    }
    return m_tof->TofFrameSeqCreateSequence(r.sequences);
}

int CImageCaptureCore::CmdTofComplianceModeSet(int32_t, sICCmdTofComplianceModeSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    return m_tof->TofStartComplianceMode(r.mode, r.on != 0);
}

int CImageCaptureCore::CmdTofBuiltinSequenceSet(int32_t, sICCmdTofBuiltinSequenceSet& r) {
    if (m_tof == nullptr) {
        return 0;
    }
    return m_tof->TofConfigureBuiltinSequence(r.values[0], r.values[1], r.values[2], r.values[3],
                                              r.values[4]);
}

uint32_t CImageCaptureCore::PropTof(uint32_t value, bool write) {
    if (m_tof == nullptr) {
        return 0;
    }
    CTofSequencer& tof = *m_tof;
    auto* sensor = static_cast<CTOFSensor*>(m_sensor);
    switch (m_lastProperty) {
    case 0x5D0:
        if (write) {
            tof.vbdDebugFlags = value;
        }
        return tof.vbdDebugFlags;
    case 0x5D1:
        if (write) {
            tof.vbd.SetVSet(value != 0 ? static_cast<uint16_t>(value) : tof.calibration.vset);
        }
        return 0;
    case 0x5D2:
        if (write) {
            // Microvolts of a negative bias; the manual value holds until a sequence clears it.
            tof.vbdDebugFlags |= 1;
            tof.vbd.SetVSPAD(static_cast<float>(static_cast<int32_t>(value)) / -1000000.0f,
                             TofRailGet());
            return 0;
        }
        return static_cast<uint32_t>(static_cast<int32_t>(tof.vbd.vspad * -1000000.0f));
    case 0x5D3:
        if (write) {
            tof.TofSetInternalFSync(value);
        }
        return tof.internalFSyncMode;
    case 0x5D4:
        if (write) {
            tof.internalFSyncFps = value;
        }
        return tof.internalFSyncFps;
    case 0x5D5:
        if (write && m_strobe != nullptr) {
            m_strobe->TofSetLaserIntensityScale(static_cast<float>(value) / 1000.0f);
        }
        return 0;
    case 0x5D6:
        if (write) {
            sensor->TofPllVtMpySet(static_cast<uint16_t>(value), true);
        }
        return 0;
    case 0x5D7:
        if (write) {
            sensor->SpecialFn(4, value, 0, 0);
        }
        return 0;
    case 0x5D8:
        if (write) {
            tof.TofUseFrameConfigLaserIntensity(value != 0);
        }
        return 0;
    default:  // 0x5D9
        if (write) {
            tof.TofUseFrameSequenceTbc(value != 0);
        }
        return 0;
    }
}
