/*
 * Hands the fields of each LED, torch and status-light record to one operation of the capture that
 * serves the record's channel. The handlers that read something back overwrite the same record and
 * set the reply length even when the read failed, so the host gets zeros with a failing status.
 * The setting handlers leave the reply length alone. Two commands carry rows behind their record,
 * and their handlers measure the frame before they pass a pointer to those rows on.
 */
#include "camera/controller/led_commands.h"

#include <cstring>

#include "camera/bases/CStrobeDriver/CStrobeDriver.h"
#include "camera/capture/CICBase.h"
#include "camera/controller/CIspController.h"
#include "camera/controller/module_device_commands.h"
#include "kfx/core/CLogger.h"

namespace led_commands {
namespace {

// Answered when the channel has no capture, or when the rows a record announces do not fit in the
// frame.
constexpr int kRefused = -1;

// Success adds nothing to the log line; any non-zero status, negative or positive, marks it as
// failed.
const char* Outcome(int status) {
    return status == 0 ? "" : "--- FAILED!!!";
}

// The result may be null, so each handler tests it before the call.
CICBase* CaptureOf(CIspController& c, const sCIspControllerCmdHdrCh& hdr) {
    return c.Capture(hdr.channel);
}

// Rows of `rowBytes` each that the frame carries after a record of `recordBytes`.
bool RowsFit(uint32_t length, size_t recordBytes, uint16_t count, size_t rowBytes) {
    // The first test keeps the subtraction from wrapping below zero, and dividing avoids a product
    // that could overflow. With a 20-byte record and 8-byte rows, a 40-byte frame holds 20 / 8 = 2
    // rows, so a count of 3 fails. A count of 0 needs just the record.
    return length >= recordBytes && (length - recordBytes) / rowBytes >= count;
}

}  // namespace

// The focus filter hears whether the torch is lit (its property 0x749: 1 after a switch-on
// command, 0 after a switch-off), whatever the command's result.

int TorchOff(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->LEDTurnOff(r.hdr.channel) : kRefused;
    // Runs after the status is taken and also without a capture, so the answer to the host stays
    // that of LEDTurnOff.
    module_device_commands::FocusHearsTheLight(c, r.hdr.channel, false);
    return status;
}

int TorchOn(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    const int status = capture ? capture->LEDTorchSet(r.hdr.channel, r.value) : kRefused;
    // The flag follows the command and not the level: a request whose value is 0 still reports
    // true here.
    module_device_commands::FocusHearsTheLight(c, r.hdr.channel, true);
    return status;
}

int TorchIndicator(CIspController& c, sCIspCmdChLedIndicator& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->LEDIndicatorSet(r.hdr.channel, r.led, r.mode, r.brightness)
                   : kRefused;
}

int TorchManualSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->LEDTorchManualSet(r.hdr.channel, r.value) : kRefused;
}

int TorchColorModeSet(CIspController& c, sCIspCmdChLedPair& r, uint32_t, uint32_t*) {
    // A mode beyond the four that the model knows changes nothing.
    if (r.first > 3)
        return 0;
    // Looked up after the mode test, so mode 4 answers 0 even on a channel that has no capture.
    CICBase* capture = CaptureOf(c, r.hdr);
    // The narrowing loses nothing, since first is at most 3 here.
    return capture ? capture->LEDTorchColorModeSet(r.hdr.channel, static_cast<uint8_t>(r.first),
                                                   r.second)
                   : kRefused;
}

int TorchCurrentsGet(CIspController& c, sCIspCmdChLedPair& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // Start at 0 because both go into the reply even if no capture filled them.
    uint16_t cool = 0;
    uint16_t warm = 0;
    const int status =
        capture ? capture->LEDTorchCurrentsGet(r.hdr.channel, &cool, &warm) : kRefused;
    r.first = cool;
    r.second = warm;
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = 0x%x   LED Torch Currents Get [%d, %d] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), cool, warm, Outcome(status));
    return status;
}

int NtcStatusGet(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // The reading itself; whether it could be taken is kept apart in result.
    uint8_t status = 0;
    const int result = capture ? capture->StrobeNTCStatusGet(r.hdr.channel, &status) : kRefused;
    r.value = status;
    *replyLength = sizeof r;
    CLogger::Print("[%s] CH = 0x%x   Strobe NTC status Get [%d] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), status, Outcome(result));
    return result;
}

int NtcStatusEnable(CIspController& c, sCIspCmdChByte& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // Any non-zero byte enables; the log below shows the byte as it was sent.
    const int result =
        capture ? capture->StrobeNTCStatusGetEnable(r.hdr.channel, r.value != 0) : kRefused;
    CLogger::Print("[%s] CH = 0x%x   Strobe NTC status Enabled [%d] %s\n", c.ChannelsName(),
                   static_cast<unsigned>(r.hdr.channel), r.value, Outcome(result));
    return result;
}

int StatusLedBrightnessSet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // The channel just selects the capture here; the operation itself takes no channel.
    return capture ? capture->StatusLEDBrightnessManSet(r.value) : kRefused;
}

int StatusLedBrightnessGet(CIspController& c, sCIspCmdChHalf& r, uint32_t, uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    uint16_t brightness = 0;
    const int result = capture ? capture->StatusLEDBrightnessManGet(&brightness) : kRefused;
    r.value = brightness;
    *replyLength = sizeof r;
    return result;
}

int StatusLedDebugSet(CIspController& c, sCIspCmdChStatusLedDebug& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->StatusLEDDebugSet(r.on, r.first, r.second) : kRefused;
}

int FlashlightSelect(CIspController& c, sCIspCmdChWord& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->LEDFlashlightSelectSet(r.hdr.channel, r.value) : kRefused;
}

int ColorConfigSet(CIspController& c, sCIspCmdChLedColorConfig& r, uint32_t length, uint32_t*) {
    // The count is the host's: read once, and the rows it names must lie in the frame.
    const uint16_t count = r.count;
    // Tested before the capture is looked up, so a frame that is too short is refused on every
    // channel.
    if (!RowsFit(length, sizeof r, count, sCIspCmdChLedColorConfig::kRowBytes))
        return kRefused;
    CICBase* capture = CaptureOf(c, r.hdr);
    // The rows start right behind the record, at &r + 1, and go on with the count that was
    // checked.
    return capture
               ? capture->LEDColorConfigParamsSet(r.hdr.channel, r.minCCT, r.maxCCT, count, &r + 1)
               : kRefused;
}

int LumaConfigSet(CIspController& c, sCIspCmdChLedLumaConfig& r, uint32_t length, uint32_t*) {
    // Held in a local so that the count checked and the count passed on are the same value.
    const uint16_t count = r.count;
    if (!RowsFit(length, sizeof r, count, sCIspCmdChLedLumaConfig::kRowBytes))
        return kRefused;
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->LEDLumaConfigParamsSet(r.hdr.channel, r.scale2, count, &r + 1)
                   : kRefused;
}

int CurrentLimitSet(CIspController& c, sCIspCmdChLedPair& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    if (!capture)
        return kRefused;
    const uint64_t ch = r.hdr.channel;
    switch (r.hdr.id) {
    case CISP_CMD_CH_LED_PREFLASH_MAX_CURR_SET:
        return capture->LEDPreFlashCurrentSet(ch, r.first, r.second);
    case CISP_CMD_CH_LED_MAINFLASH_MAX_CURR_SET:
        return capture->LEDMainFlashCurrentSet(ch, r.first, r.second);
    case CISP_CMD_CH_LED_TORCH_MAX_CURR_SET:
        return capture->LEDTorchCurrentSet(ch, r.first, r.second);
    // Flashlight is the fallback: any other id routed to this handler would set the flashlight
    // limit.
    default:
        return capture->LEDFlashlightCurrentSet(ch, r.first, r.second);
    }
}

int TotalStrobeOverrideSet(CIspController& c, sCIspCmdChLedOverride& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    return capture ? capture->LEDTotalStrobeOverrideSet(r.hdr.channel, r.preFlash, r.mainFlash)
                   : kRefused;
}

int ExternalStrobeSet(CIspController& c, sCIspCmdChExtStrobeParams& r, uint32_t, uint32_t*) {
    CICBase* capture = CaptureOf(c, r.hdr);
    sExternalFlashParams params;
    // Copies the size of the driver's structure, so the record's params area must be at least that
    // large.
    std::memcpy(&params, r.params, sizeof params);
    return capture ? capture->ExternalStrobeParamSet(r.hdr.channel, &params) : kRefused;
}

int ExternalStrobeGet(CIspController& c, sCIspCmdChExtStrobeParams& r, uint32_t,
                      uint32_t* replyLength) {
    CICBase* capture = CaptureOf(c, r.hdr);
    // Zeroed so that a refused or failed read sends zeros to the host and not leftover stack
    // bytes.
    sExternalFlashParams params{};
    const int result = capture ? capture->ExternalStrobeParamGet(r.hdr.channel, &params) : kRefused;
    std::memcpy(r.params, &params, sizeof params);
    *replyLength = sizeof r;
    return result;
}

}  // namespace led_commands
