// The capture filter's numbered properties and its special functions.

#include <cstring>

#include "camera/IspEngine/IspEngineTypes.h"
#include "camera/bases/CAutoFocusDevice/CAutoFocusDevice.h"
#include "camera/bases/CImageSensor/CImageSensor.h"
#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/board/CSystemConfigurator.h"
#include "camera/capture/CImageCaptureCore.h"
#include "camera/capture/motion_link.h"
#include "camera/capture/projector_control.h"
#include "camera/drivers/LPDP/CLPDP.h"
#include "camera/drivers/MIPI/CMipiCsi2.h"
#include "camera/drivers/POWER/CPowerSupply.h"
#include "kfx/core/CLogger.h"
#include "kfx/os/kernel.h"

using namespace kfx::os;

// One row serves a range of ids. A row either stores the value in a setting (as a flag when
// `boolean`) and reads it back, or calls its handler; `readActs` runs the write side on a read
// too, with the value the read brought.
struct CImageCaptureCore::sPropertyRow {
    uint32_t first;
    uint32_t last;
    uint32_t (CImageCaptureCore::*access)(uint32_t value, bool write);
    uint32_t sICSettings::* stored;
    bool boolean;
    bool readActs;
};

const CImageCaptureCore::sPropertyRow CImageCaptureCore::kProperties[] = {
    {0x010D, 0x010D, &CImageCaptureCore::PropNeedsIllumination, nullptr, false, false},
    {0x0500, 0x0500, nullptr, &sICSettings::framePath, false, false},
    {0x0501, 0x0501, &CImageCaptureCore::PropMipiError, nullptr, false, true},
    {0x0502, 0x0502, &CImageCaptureCore::PropHostSection, nullptr, false, false},
    {0x0503, 0x0503, &CImageCaptureCore::PropRawInputSource, nullptr, false, false},
    {0x0504, 0x0504, &CImageCaptureCore::PropHdrRatio, nullptr, false, false},
    {0x0507, 0x0507, nullptr, &sICSettings::blackLevelFlag, true, false},
    {0x0509, 0x0509, &CImageCaptureCore::PropSlaveRatio, nullptr, false, false},
    {0x050A, 0x050A, &CImageCaptureCore::PropLpdpExternalFilter, nullptr, false, false},
    {0x050C, 0x050C, nullptr, &sICSettings::debugHalt, true, true},
    {0x050D, 0x050D, &CImageCaptureCore::PropNeedsLpdp, nullptr, false, false},
    {0x050E, 0x050E, &CImageCaptureCore::PropSectionsRebuild, nullptr, false, true},
    {0x0530, 0x0530, &CImageCaptureCore::PropStatsInterval, nullptr, false, false},
    {0x0533, 0x0536, &CImageCaptureCore::PropWrapperOnly, nullptr, false, false},
    {0x0537, 0x0537, &CImageCaptureCore::PropSensorOption, nullptr, false, true},
    {0x0538, 0x0538, &CImageCaptureCore::PropWrapperOnly, nullptr, false, false},
    {0x0539, 0x0539, &CImageCaptureCore::PropSensorOption, nullptr, false, true},
    {0x053A, 0x053A, nullptr, &sICSettings::exposureMatching, false, false},
    {0x053B, 0x053B, nullptr, &sICSettings::projectorSafety, false, false},
    {0x053C, 0x053C, &CImageCaptureCore::PropKeepExposure, nullptr, false, false},
    {0x053E, 0x053E, &CImageCaptureCore::PropReplayFromFile, nullptr, false, true},
    {0x053F, 0x053F, nullptr, &sICSettings::replayFrameEnd, true, false},
    {0x0540, 0x0540, &CImageCaptureCore::PropSyncMode, nullptr, false, false},
    {0x0541, 0x0541, &CImageCaptureCore::PropDeviceReset, nullptr, false, false},
    {0x0542, 0x0542, nullptr, &sICSettings::storedOption542, false, false},
    {0x0543, 0x0543, nullptr, &sICSettings::storedOption543, true, false},
    {0x0544, 0x0545, &CImageCaptureCore::PropWrapperOnly, nullptr, false, false},
    {0x0551, 0x0551, nullptr, &sICSettings::frameOptions, false, false},
    {0x0552, 0x0553, &CImageCaptureCore::PropNeedsFocus, nullptr, false, false},
    {0x0558, 0x0559, &CImageCaptureCore::PropNeedsFocus, nullptr, false, false},
    {0x0570, 0x0570, &CImageCaptureCore::PropSifrSkipRatio, nullptr, false, false},
    {0x0571, 0x0571, nullptr, &sICSettings::sifrBufferMode, false, false},
    {0x0572, 0x0572, nullptr, &sICSettings::sifrMetaFlag, true, false},
    {0x0573, 0x0573, nullptr, &sICSettings::replayMeta, false, false},
    {0x0574, 0x0574, nullptr, &sICSettings::sifrBufferOption, false, false},
    {0x0580, 0x0580, &CImageCaptureCore::PropStateOption, nullptr, false, false},
    {0x0599, 0x0599, &CImageCaptureCore::PropModuleBus, nullptr, false, false},
    {0x05A0, 0x05A0, nullptr, &sICSettings::sifErrorReporting, false, false},
    {0x05A1, 0x05A1, &CImageCaptureCore::PropDebugOptions, nullptr, false, false},
    {0x05A2, 0x05A2, &CImageCaptureCore::PropTorchOptions, nullptr, false, false},
    {0x05A3, 0x05A3, &CImageCaptureCore::PropOffsetOption, nullptr, false, false},
    {0x05A4, 0x05A4, &CImageCaptureCore::PropProjectorControl, nullptr, false, false},
    {0x05B0, 0x05B0, &CImageCaptureCore::PropFakeSensor, nullptr, false, false},
    {0x05C0, 0x05C0, nullptr, &sICSettings::visionRawResize, true, false},
    {0x05C1, 0x05C1, nullptr, &sICSettings::storedOption5C1, true, false},
    {0x05C2, 0x05C2, nullptr, &sICSettings::logicalFocus, true, false},
    {0x05D0, 0x05D9, &CImageCaptureCore::PropTof, nullptr, false, false},
    {0x070F, 0x070F, &CImageCaptureCore::PropSidebandDisable, nullptr, false, true},
    {0x071A, 0x071D, &CImageCaptureCore::PropNeedsFocus, nullptr, false, true},
    {0x0731, 0x0731, &CImageCaptureCore::PropProjectorScript, nullptr, false, false},
    {0x0735, 0x0735, &CImageCaptureCore::PropNeedsFocus, nullptr, false, true},
    {0x3000, 0x3000, &CImageCaptureCore::PropNeedsIllumination, nullptr, false, false},
    {0x3101, 0x310E, &CImageCaptureCore::PropStrobe, nullptr, false, false},
};

uint32_t CImageCaptureCore::PropertyAccess(uint32_t property, uint32_t value, bool write) {
    m_lastProperty = property;
    for (const sPropertyRow& row : kProperties) {
        if (property < row.first || property > row.last)
            continue;
        if (row.stored) {
            if (write || row.readActs)
                m_settings.*row.stored = row.boolean ? uint32_t{value != 0} : value;
            // One that acts on a read has no read side.
            return write || row.readActs ? 0 : m_settings.*row.stored;
        }
        const bool acts = write || row.readActs;
        const uint32_t result = (this->*row.access)(value, acts);
        return write ? 0 : result;
    }
    return 0;
}

uint32_t CImageCaptureCore::PropWrapperOnly(uint32_t, bool) {
    // The multi-camera wrapper answers these before its cameras see them.
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Property not supported: 0x%x\n",
                       static_cast<unsigned>(m_lastProperty));
    return 0;
}

// The focus actuator's settings and controls; without one these do nothing. The gains are
// signed 8.8 values.
uint32_t CImageCaptureCore::PropNeedsFocus(uint32_t value, bool write) {
    if (!write || !m_focusDevice)
        return 0;
    const float scaled = static_cast<float>(static_cast<int32_t>(value)) / 256.0f;
    switch (m_lastProperty) {
    case 0x0552:
        m_focusDevice->VelocityDampingGainSet(scaled);
        break;
    case 0x0553:
        m_focusDevice->MoveGainSet(scaled);
        break;
    case 0x0558:
        m_focusDevice->BzClampEnableSet(value != 0);
        break;
    case 0x0559:
        // The host's manual offset of the position system's height.
        m_focusDevice->ApsSetZOffsetEst(scaled);
        break;
    case 0x071A:
        m_focusDevice->FocusARCControlSet(value);
        break;
    case 0x071B:
        m_focusDevice->FocusDACLimitingEnable(value != 0);
        break;
    case 0x071C:
        m_focusDevice->FocusISRCEnableSet(value != 0);
        break;
    case 0x071D:
        m_focusDevice->FocusEnable((value & 0xFFFFu) != 0, static_cast<uint16_t>(value >> 16));
        break;
    case 0x0735:
        m_focusDevice->FocusMacroLimitingMode(value);
        break;
    default:
        break;
    }
    return 0;
}

// A non-zero write installs the projector's loaded control script.
uint32_t CImageCaptureCore::PropProjectorScript(uint32_t value, bool write) {
    if (write && value != 0 && m_projector)
        m_projector->ProjectorScriptEnable();
    return 0;
}

// 0x010D hands the projector driver its debug request (it opens nothing unless the word is one
// of the driver's configured keys); 0x3000 is the strobe's debug entry.
uint32_t CImageCaptureCore::PropNeedsIllumination(uint32_t value, bool write) {
    constexpr uint32_t kProjectorDebugRequest = 0x010D;
    constexpr uint64_t kProjectorDebugWord = 0xDEADBEEF;
    if (!m_strobe)
        return 0;
    if (m_lastProperty == kProjectorDebugRequest) {
        if (write && HasProjector())
            m_strobe->SpecialFn(1, kProjectorDebugWord, 0, 1000);
        return 0;
    }
    if (write) {
        m_strobe->SetDebugEntry(value);
        m_strobeDebugEntry = value;
    }
    return m_strobeDebugEntry;
}

// The flash LEDs' thresholds, limits and external-strobe parameters: written only, and only with
// a strobe.
uint32_t CImageCaptureCore::PropStrobe(uint32_t value, bool write) {
    if (!write || !m_strobe)
        return 0;
    const uint16_t low = static_cast<uint16_t>(value);
    switch (m_lastProperty) {
    case 0x3101:
        m_strobe->StrobeEnableFlagSet(value != 0);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_NTC_ENABLE: value: 0x%x\n", value);
        return 0;
    case 0x3102:
        m_strobe->StrobeOverride1Set(value);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_NTC_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3103:
        m_strobe->StrobeOverride2Set(value);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_IVFM_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3104:
        m_strobe->LEDMainFlashCurrentLimitSet(0, low);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_STROBE_CURRENT_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3105:
        m_strobe->LEDPreFlashCurrentLimitSet(0, low);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_PREFLASH_CURRENT_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3106:
        m_strobe->LEDTorchCurrentLimitSet(0, low);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_MOVIETORCH_CURRENT_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3107:
        m_strobe->LEDFlashlightCurrentLimitSet(0, low);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_FLASHLIGHT_CURRENT_OVERRIDE: value: 0x%x\n", value);
        return 0;
    case 0x3108:
        m_strobe->StrobeOverride3Set(value);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_TX_PIN_FORCE_DISABLE: value: 0x%x\n", value);
        return 0;
    default:
        break;
    }
    sExternalFlashParams external;
    m_strobe->GetExtFlashParams(&external);
    switch (m_lastProperty) {
    case 0x3109:
        // The host's enable word has its two bytes the other way round.
        external.internalEnable = static_cast<uint8_t>(low >> 8);
        external.externalEnable = static_cast<uint8_t>(low);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_INT_EXT_ENABLE: L:%d 0x%04X\n", 6601, low);
        break;
    case 0x310A:
        external.optionType = static_cast<uint8_t>(value);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_EXT_OPT_TYPE: 0x%02X\n", value & 0xFF);
        break;
    case 0x310B:
        external.flashType = static_cast<uint8_t>(value);
        CLogger::Print("ISP_PROPERTY_IC_STROBE_EXT_FLASH_TYPE: 0x%02X \n", value & 0xFF);
        break;
    case 0x310C:
        external.flashTemperature = low;
        CLogger::Print("ISP_PROPERTY_IC_STROBE_EXT_FLASH_TEMP: 0x%04X\n", low);
        break;
    case 0x310D:
        external.preflashRatio = low;
        CLogger::Print("ISP_PROPERTY_IC_STROBE_EXT_PRE_MAIN_RATIO: 0x%04X\n", low);
        break;
    default:  // 0x310E
        external.onLatency = static_cast<uint16_t>(value >> 16);
        external.offLatency = low;
        CLogger::Print("ISP_PROPERTY_IC_STROBE_EXT_ON_OFF_LATENCY: On: %d, Off: %d\n",
                       external.onLatency, external.offLatency);
        break;
    }
    m_strobe->SetExtFlashParams(&external);
    return 0;
}

uint32_t CImageCaptureCore::PropLpdpExternalFilter(uint32_t value, bool write) {
    if (write && m_lpdp)
        m_lpdp->PHYExternalFilterEnable(value != 0);
    return 0;
}

uint32_t CImageCaptureCore::PropNeedsLpdp(uint32_t value, bool write) {
    if (write && m_lpdp)
        m_lpdp->SidebandSettingSet(value != 0);
    return 0;
}

uint32_t CImageCaptureCore::PropMipiError(uint32_t, bool acts) {
    if (acts && m_signals[kICSignalMipiError])
        SemaphoreSignal(m_signals[kICSignalMipiError]);
    return 0;
}

void CImageCaptureCore::MipiErrorProcess() {
    m_mipiErrors++;
    m_errorFlags |= 1;
    if (DbgLevelGet() >= kDbgLevelError)
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "Got mipiError!");
    // The low four bits of the frame-path setting's debug-control byte ask for the receiver's
    // own account of the error.
    if (m_mipi && (m_settings.framePath & kDebugControlReceiverReport))
        m_mipi->ErrorReport();
}

uint32_t CImageCaptureCore::PropHostSection(uint32_t value, bool write) {
    if (value >= kHostSectionCount)
        return 0;
    if (write)
        m_hostSections.Enable(value, !m_hostSections.Enabled(value));
    return m_hostSections.Enabled(value);
}

uint32_t CImageCaptureCore::PropHdrRatio(uint32_t value, bool write) {
    if (!write)
        return m_sensor ? m_sensor->HdrRatioGet() : 0;
    const sMetaData* meta = Meta(m_metaCurrent);
    if (!meta)
        return 0;
    // The exposure in force with a new ratio: the frame that applies it keeps all else.
    sAEMetaData manual = meta->ae;
    manual.hdrRatio = static_cast<uint16_t>(value);
    manual.updateFlags =
        kAEUpdateExposure | kAEUpdateAnalogGain | kAEUpdateDigitalGain | kAEUpdateFrameLength;
    AEUpdateSplitAndEnque(manual);
    return 0;
}

uint32_t CImageCaptureCore::PropSlaveRatio(uint32_t value, bool write) {
    if (write && value != 0 && m_projector && HasProjector()) {
        // With a projector the value is its filler frames before each pattern frame, plus one;
        // the control table follows when it changed.
        m_projector->DarkFramesSet(value);
        return 0;
    }
    if (write) {
        m_settings.slaveRatio = static_cast<uint16_t>(value);
        m_settings.slaveRatioApplied = m_settings.slaveRatio;
        m_settings.slaveRatioSet = true;
    }
    return m_settings.slaveRatio;
}

uint32_t CImageCaptureCore::PropProjectorControl(uint32_t value, bool write) {
    // The projector's control byte itself, its table left as it is.
    if (!m_projector)
        return 0;
    if (write)
        m_projector->darkFrames = static_cast<uint8_t>(value);
    return m_projector->darkFrames;
}

uint32_t CImageCaptureCore::PropSectionsRebuild(uint32_t, bool acts) {
    if (acts)
        HostMetadataSectionInit();
    return 0;
}

uint32_t CImageCaptureCore::PropStatsInterval(uint32_t value, bool write) {
    if (write)
        StatisticsIntervalSet(value);
    return m_statsInterval;
}

uint32_t CImageCaptureCore::PropReplayFromFile(uint32_t, bool) {
    // Ten frames from the host's recording, their file names formed from its name; the sender is
    // answered when the replay is done with them. Both families ask the replay machine, as the
    // replay command does and under its rules: a request that finds one waiting or a loop-back
    // running is refused, where posting it would take the waiting request's place and answer its
    // sender for these frames.
    if (ReplayRequestRefused()) {
        m_propertyRefused = true;
        return 0;
    }
    static constexpr char kRecording[] = "/VuzUde";
    replay::sRequest request;
    request.name = kRecording;
    request.frameCount = 10;
    request.inputOption = replay::kNamesFormed;
    uint8_t block[replay::kRequestBytes] = {};
    replay::RequestInto(request, block);
    sHeldCmd* held = ReplaySenderSlot();
    if (held)
        *held = CommandOwner().CmdHold();
    const int posted = ReplayRequestPost(block, true);
    if (posted != 0) {
        m_propertyRefused = true;
        if (held)
            CommandOwner().CmdRelease(*held, posted);
    }
    return 0;
}

// 0x503 is the raw input source itself: the host may choose it, and with 255 the first frame it
// sends back names it, which a read then gives. A number past the ISP's data sources names no
// source (the configuration driver stops on one), so it is refused, the host hears -1 and the
// source is kept.
uint32_t CImageCaptureCore::PropRawInputSource(uint32_t value, bool write) {
    if (write && value != kNoRawInputSource && value >= kDataSourceCount) {
        CLogger::Error("ERR: ", __FILE_NAME__, __LINE__, "%s: no data source %u for raw frames",
                       Name(), value);
        m_propertyRefused = true;
    } else if (write)
        m_rawInputSource = value;
    return m_rawInputSource;
}

uint32_t CImageCaptureCore::PropKeepExposure(uint32_t value, bool write) {
    if (write) {
        m_settings.keepExposure = value != 0;
        if (!value)
            m_settings.keepExposureSaved = 0;
    }
    return m_settings.keepExposure;
}

uint32_t CImageCaptureCore::PropSensorOption(uint32_t value, bool acts) {
    if (acts && m_sensor) {
        if (m_lastProperty == 0x0537)
            m_sensor->OptionWordSet(value);
        else
            m_sensor->OptionFlagSet(value != 0);
    }
    return 0;
}

uint32_t CImageCaptureCore::PropSyncMode(uint32_t value, bool write) {
    if (write && m_sensor)
        m_sensor->SetSyncMode(static_cast<eImageSensorMultiSync>(value));
    return 0;
}

uint32_t CImageCaptureCore::PropDeviceReset(uint32_t value, bool write) {
    if (!write)
        return 0;
    switch (value) {
    case 0:
        // The module's bus, the one 0x0599 selects: the sensor may be on the dummy bus then.
        if (m_i2c)
            m_i2c->Reset();
        return 0;
    case 1:
        if (m_mipi)
            m_mipi->Reset();
        return 0;
    case 7:
        if (HasProjector())
            m_strobe->Resume();
        return 0;
    case 8:
        if (m_lpdp)
            m_lpdp->Reset();
        return 0;
    case 10:
        if (CPowerSupply::instance)
            CPowerSupply::instance->Reset();
        return 0;
    default:
        return 0;
    }
}

uint32_t CImageCaptureCore::PropSifrSkipRatio(uint32_t value, bool write) {
    if (!m_sensor)
        return 0;
    if (write)
        m_sensor->SifrSkipRatioSet(value);
    return m_sensor->SifrSkipRatioGet();
}

uint32_t CImageCaptureCore::PropStateOption(uint32_t value, bool write) {
    uint32_t& state = m_settings.stateOption580;
    if (write) {
        if (value != 0 && state != 2)
            state = 3;
        else if (value == 0 && state != 0)
            state = 1;
    }
    return state;
}

uint32_t CImageCaptureCore::PropModuleBus(uint32_t value, bool write) {
    if (write) {
        // 0xFFFF keeps the sensor off its bus (it talks to the dummy one); any other value gives
        // the sensor its own bus back and makes bus `value` the module's. A number the board has
        // no bus for is refused before the sensor's bus is touched, and nothing is stored.
        CSystemConfigurator* board = CSystemConfigurator::instance;
        CSMBusController* bus = board && value != 0xFFFF ? board->SMBInstanceGet(value) : nullptr;
        if (board && value != 0xFFFF && !bus) {
            m_propertyRefused = true;
            return m_settings.moduleBusSelect;
        }
        m_settings.moduleBusSelect = value;
        if (board) {
            if (value == 0xFFFF) {
                if (m_sensor)
                    m_sensor->BusSet(board->DummyInstanceGet());
            } else {
                if (m_sensor)
                    m_sensor->BusRestore();
                m_i2c = bus;
            }
        }
    }
    return m_settings.moduleBusSelect;
}

uint32_t CImageCaptureCore::PropDebugOptions(uint32_t value, bool write) {
    if (write) {
        m_settings.debugOptions = value;
        if (m_projector)
            m_projector->errorFilterMode = value;
        // Bit 2 deletes the projector's driver and leaves the channel without one.
        constexpr uint32_t kDropProjector = 1u << 2;
        if ((value & kDropProjector) && HasProjector()) {
            ProjectorDelete();
            if (CPowerSupply::instance)
                CPowerSupply::instance->RegisterDevice(nullptr, m_channel, POWER_RAIL_STROBE);
            delete m_strobe;
            m_strobe = nullptr;
        }
    }
    return m_settings.debugOptions;
}

uint32_t CImageCaptureCore::PropTorchOptions(uint32_t value, bool write) {
    if (m_projector) {
        // The projector's flags word: a change of bit 19 switches its output stage first.
        if (write)
            m_projector->ProjectorFlagsSet(value);
        return m_projector->projectorFlags;
    }
    if (write) {
        constexpr uint32_t kTorch = 1u << 19;
        m_settings.torchOptions = value & ~kTorch;
    }
    return m_settings.torchOptions;
}

uint32_t CImageCaptureCore::PropOffsetOption(uint32_t value, bool write) {
    if (write && m_projector)
        m_projector->quietWindowMin = static_cast<int32_t>(value + 1020);
    if (write)
        m_settings.offsetOption5A3 = value + 1020;
    return m_settings.offsetOption5A3 - 1020;
}

uint32_t CImageCaptureCore::PropFakeSensor(uint32_t value, bool write) {
    // As the install command: the streaming sensor stays until the stream stops.
    if (write && m_streaming)
        m_propertyRefused = true;
    else if (write) {
        // The new sensor is brought up, and its module read, at the next reset.
        m_moduleInfoRead = false;
        m_devicesDiscovered = false;
        InstallFakeSensor(value);
    }
    return 0;
}

uint32_t CImageCaptureCore::PropSidebandDisable(uint32_t value, bool acts) {
    if (acts && m_sensor)
        m_sensor->SidebandDisable(value);
    return 0;
}

// The radar's quiet window around the projector's pulses: off, with a monitor capture of `value`
// us for the monitor's request, or with the radar told `value` for the radar's; or on again.
void CImageCaptureCore::TambourWindowSet(bool monitor, bool off, uint32_t value) {
    constexpr uint32_t kMonitorCapture = 1u << 28;
    constexpr uint32_t kWindowFlags =
        CProjectorControl::kIgnoreDepth | CProjectorControl::kIgnoreRadar;
    constexpr uint32_t kWindowBits = 0x70000000u;
    CProjectorControl& p = *m_projector;
    if (off) {
        if (monitor) {
            p.projectorFlags |= kMonitorCapture;
            p.quietWindowLen = static_cast<int32_t>(value);
        } else if (value != 0 && m_motionLink) {
            m_motionLink->ProjectorStateSend(1, 1, value);
        }
        p.projectorFlags |= kWindowFlags;
        p.quietWindowMin =
            static_cast<int32_t>(static_cast<uint32_t>(p.quietWindowMin) | kWindowBits);
        CLogger::Print("%s: disable tambour window %x %x\n", Name(),
                       static_cast<unsigned>(p.projectorFlags),
                       static_cast<unsigned>(p.quietWindowMin));
    } else {
        p.projectorFlags &= ~kWindowFlags;
        p.quietWindowMin =
            static_cast<int32_t>(static_cast<uint32_t>(p.quietWindowMin) & ~kWindowBits);
        CLogger::Print("%s: enable tambour window %x %x\n", Name(),
                       static_cast<unsigned>(p.projectorFlags),
                       static_cast<unsigned>(p.quietWindowMin));
    }
}

uint64_t CImageCaptureCore::SpecialFn(uint64_t code, uint64_t a, uint64_t b, uint64_t c) {
    constexpr uint64_t kReceiverErrorTest = 0x20170616;
    constexpr uint64_t kStreamPauseOrResume = 0;
    constexpr uint32_t kExposurePause = 0x30000000;
    constexpr uint32_t kExposureResume = 0x30000001;
    constexpr uint64_t kProjectorPauseCounters = 0x20170705;
    constexpr uint64_t kTambourWindowMonitor = 0x20180118;
    constexpr uint64_t kTambourWindowRadar = 0x20171013;
    switch (code) {
    case 0:
        if (a == kReceiverErrorTest) {
            // A receiver error as the hardware would raise it.
            m_settings.projectorStatus |= 1u << 8;
            if (m_signals[kICSignalMipiError])
                SemaphoreSignal(m_signals[kICSignalMipiError]);
        }
        if (a == kProjectorPauseCounters)
            // The first three of the stream-pause counters that the projector's usage reports.
            return uint64_t{m_coolDown[0]} << 32 | uint64_t{m_coolDown[1]} << 16 | m_coolDown[2];
        if ((a == kTambourWindowMonitor || a == kTambourWindowRadar) && m_projector)
            TambourWindowSet(a == kTambourWindowMonitor,
                             QuietWindowOffWord() != 0 && b == QuietWindowOffWord(),
                             static_cast<uint32_t>(c));
        return 0;
    case 1:
        // The exposure's pause or resume request, as if it came on the exposure input. The
        // message is queued without waiting; the caller learns nothing of it.
        if (a == kStreamPauseOrResume && b <= 1)
            InputMessagePost(b == 1 ? kExposureResume : kExposurePause);
        // The projector's last pulse and its check; its tambour dump (a = 2) has nothing to show
        // in this filter.
        if (a == 1 && m_projector) {
            const CProjectorControl& p = *m_projector;
            const size_t at = p.historyLast % p.history.size();
            const ProjectorHistoryEntry& last = p.history[at];
            const ProjectorHistoryEntry& before =
                p.history[(at + p.history.size() - 1) % p.history.size()];
            CLogger::Print("pulse index: %d, ls %llu es %llu pw %d rv %llu\n",
                           static_cast<int>(p.historyLast),
                           static_cast<unsigned long long>(last.pulseStart),
                           static_cast<unsigned long long>(last.previousFrameStart),
                           static_cast<int>(last.pulseWidth),
                           static_cast<unsigned long long>(before.pulseStart));
            m_projector->ProjectorConfigCheck(2);
        }
        return 0;
    case 5: {
        // A nine-entry agile-frequency array for this channel's sensor, through the channel's
        // own command: a, then b and c four times over.
        sAgileFreqArrayRecord record{};
        record.count = 9;
        record.list[0] = static_cast<uint32_t>(a & 0xFFFF);
        for (size_t i = 1; i < std::size(record.list); i++)
            record.list[i] = static_cast<uint32_t>(i % 2 ? b : c);
        AgileFreqArrayPost(record);
        return 0;
    }
    case 0xFD:
        m_settings.streamSlave = a;
        return 0;
    default:
        return 0;
    }
}

bool CImageCaptureCore::AgileFreqArrayPost(sAgileFreqArrayRecord& record) {
    // The post waits for the filter's task: from that task itself it would wait for ever.
    if (TaskSelf() == CommandOwner().Task())
        return false;
    SensorCurrentAgileFreqArraySet(m_channel,
                                   reinterpret_cast<sCIspCmdChCameraAgileFreqArraySet*>(&record));
    return true;
}

int CImageCaptureCore::InputMessagePost(uint32_t first) {
    sCIOObjectCmd frame{};
    frame.header = NextHeader(kICInputMessageBytes);
    frame.id = kICCmdInputMessage;
    frame.ParamSet(0, m_channel);
    const uint32_t words[2] = {first, 0};
    std::memcpy(frame.params + kICInputMessageAt, words, sizeof words);
    // Copied into the task's mailbox: the caller does not wait, and the message is taken in
    // order with the task's other work.
    return Cmd(&frame, kNoWait);
}
