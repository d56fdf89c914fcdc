#pragma once

// The host's requests that hand the camera buffers of its own to process: a general-processing
// request, its generic form, and the raw frame that is reprocessed. Each buffer is named by its
// planes (in the host's shared memory) and by the host's 64-bit handle; the firmware links it as
// one of its own. The host lays the frames out unaligned, so the records are packed.

#include <cstddef>
#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

// The host's name of a buffer, low word first.
struct [[gnu::packed]] sCIspHostHandle {
    uint32_t low;
    uint32_t high;

    constexpr uint64_t Value() const { return uint64_t{high} << 32 | low; }
};
static_assert(sizeof(sCIspHostHandle) == 8);

// A plane of an image: its address and size, then a third word (the filled length of a general
// request's plane, the line stride of a raw frame's).
struct [[gnu::packed]] sCIspHostPlane {
    uint32_t address;
    uint32_t size;
    uint32_t third;
};
static_assert(sizeof(sCIspHostPlane) == 12);
ASSERT_OFFSET(sCIspHostPlane, size, 4);
ASSERT_OFFSET(sCIspHostPlane, third, 8);

// A buffer of one plane: its address (0: none), size and handle.
struct [[gnu::packed]] sCIspHostList {
    uint32_t address;
    uint32_t size;
    sCIspHostHandle handle;
};
static_assert(sizeof(sCIspHostList) == 16);
ASSERT_OFFSET(sCIspHostList, handle, 8);

// ---- CISP_CMD_CH_GENERAL_PROCESS -------------------------------------------------------------

// What an output of a general request tells the frame history, copied to the request it gets.
struct [[gnu::packed]] sCIspGeneralProcessOutputWords {
    uint32_t words[5];
    uint16_t format;  // 0 to 25
    uint16_t word22;
    uint16_t word24;
    uint16_t word26;
    uint32_t word28;
};
static_assert(sizeof(sCIspGeneralProcessOutputWords) == 32);
ASSERT_OFFSET(sCIspGeneralProcessOutputWords, format, 20);
ASSERT_OFFSET(sCIspGeneralProcessOutputWords, word24, 24);
ASSERT_OFFSET(sCIspGeneralProcessOutputWords, word28, 28);

// One output of a general request: one or two planes by its format.
struct [[gnu::packed]] sCIspGeneralProcessOutput {
    sCIspGeneralProcessOutputWords described;
    sCIspHostPlane plane0;
    sCIspHostHandle handle;
    sCIspHostPlane plane1;
    uint8_t reserved64[8];
};
static_assert(sizeof(sCIspGeneralProcessOutput) == 72);
ASSERT_OFFSET(sCIspGeneralProcessOutput, plane0, 32);
ASSERT_OFFSET(sCIspGeneralProcessOutput, handle, 44);
ASSERT_OFFSET(sCIspGeneralProcessOutput, plane1, 52);

// The input's format words, copied to the request the frame history gets.
struct [[gnu::packed]] sCIspGeneralProcessInputWords {
    uint16_t format;  // 0 to 8; 0 and 2 have a second plane
    uint16_t word38;
    uint32_t word40;
};
static_assert(sizeof(sCIspGeneralProcessInputWords) == 8);

// The request; its outputs follow it, as many as `outputCount` (at most five) within the frame.
// The answer is `status`: bit 0 a resource failed, bit 1 the request is invalid.
struct [[gnu::packed]] sCIspCmdChGeneralProcess {
    static constexpr size_t kMaxOutputs = 5;
    sCIspControllerCmdHdrCh hdr;
    uint16_t session;  // 0 to 9
    uint8_t reserved14[2];
    uint32_t params[5];  // the request's parameters, copied to the frame history's request
    sCIspGeneralProcessInputWords input;
    uint8_t reserved44[4];
    sCIspHostPlane inputPlane0;
    sCIspHostHandle inputHandle;
    sCIspHostPlane inputPlane1;
    uint8_t reserved80[8];
    sCIspHostList paramBuffer;
    sCIspHostList metaBuffer;  // address 0: none
    uint16_t outputCount;
    uint16_t status;
};
static_assert(sizeof(sCIspCmdChGeneralProcess) == 124);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, session, 12);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, params, 16);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, input, 36);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, input.word40, 40);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, inputPlane0, 48);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, inputHandle, 60);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, inputPlane1, 68);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, paramBuffer, 88);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, metaBuffer, 104);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, outputCount, 120);
ASSERT_OFFSET(sCIspCmdChGeneralProcess, status, 122);

// ---- CISP_CMD_CH_GENERAL_PROCESS_GENERIC_REQUEST ---------------------------------------------

// A plane of a generic request's output: the size comes after the third word.
struct [[gnu::packed]] sCIspGenericProcessPlane {
    uint32_t address;
    uint32_t third;
    uint32_t size;
};
static_assert(sizeof(sCIspGenericProcessPlane) == 12);
ASSERT_OFFSET(sCIspGenericProcessPlane, size, 8);

struct [[gnu::packed]] sCIspGenericProcessOutput {
    uint16_t format;  // 0 and 18: two planes; 1, 3, 16 and 25: one
    uint8_t reserved2[10];
    sCIspGenericProcessPlane plane0;
    sCIspHostHandle handle;
    sCIspGenericProcessPlane plane1;
    uint8_t reserved44[28];
};
static_assert(sizeof(sCIspGenericProcessOutput) == 72);
ASSERT_OFFSET(sCIspGenericProcessOutput, plane0, 12);
ASSERT_OFFSET(sCIspGenericProcessOutput, handle, 24);
ASSERT_OFFSET(sCIspGenericProcessOutput, plane1, 32);

// The request; its outputs follow it, as many as `outputCount` (at most sixteen) within the
// frame. The answer is `status`, as for the general request.
struct [[gnu::packed]] sCIspCmdChGeneralProcessGeneric {
    sCIspControllerCmdHdrCh hdr;
    uint8_t reserved12[2];
    uint16_t status;
    uint16_t outputCount;
    uint8_t reserved18[2];
    sCIspHostList operationList;
    sCIspHostList actionList;
    sCIspHostList metadata;  // address 0: none
    uint8_t reserved68[20];
};
static_assert(sizeof(sCIspCmdChGeneralProcessGeneric) == 88);
ASSERT_OFFSET(sCIspCmdChGeneralProcessGeneric, status, 14);
ASSERT_OFFSET(sCIspCmdChGeneralProcessGeneric, outputCount, 16);
ASSERT_OFFSET(sCIspCmdChGeneralProcessGeneric, operationList, 20);
ASSERT_OFFSET(sCIspCmdChGeneralProcessGeneric, actionList, 36);
ASSERT_OFFSET(sCIspCmdChGeneralProcessGeneric, metadata, 52);

// ---- CISP_CMD_CH_RAW_FRAME_PROCESS -----------------------------------------------------------

// A raw frame handed back with its metadata, and where its reprocessed image goes.
struct [[gnu::packed]] sCIspCmdChRawFrameProcess {
    sCIspControllerCmdHdrCh hdr;
    sCIspHostPlane raw;  // with its line stride
    sCIspHostHandle rawHandle;
    sCIspHostList meta;
    sCIspHostPlane output;  // address 0: no output
    sCIspHostHandle outputHandle;
    sCIspHostPlane outputPlane1;
    uint8_t reserved80[12];
    uint16_t noGo;  // non-zero: a later go starts the reprocessing
    uint8_t reserved94[2];
    sCIspHostList secondMeta;  // address 0: none
};
static_assert(sizeof(sCIspCmdChRawFrameProcess) == 112);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, raw, 12);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, rawHandle, 24);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, meta, 32);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, output, 48);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, outputHandle, 60);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, outputPlane1, 68);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, noGo, 92);
ASSERT_OFFSET(sCIspCmdChRawFrameProcess, secondMeta, 96);

// ---- The parameter buffer of a general request --------------------------------------------------

// It names its sections by their offsets in the buffer; 0, or a section that the buffer does not
// hold whole, is none.
struct [[gnu::packed]] sCIspGeneralProcessParamsHead {
    uint8_t reserved0[8];
    uint32_t rawSection;
    uint32_t settingsSection;
    uint32_t operationList;
};
static_assert(sizeof(sCIspGeneralProcessParamsHead) == 20);
ASSERT_OFFSET(sCIspGeneralProcessParamsHead, rawSection, 8);
ASSERT_OFFSET(sCIspGeneralProcessParamsHead, settingsSection, 12);
ASSERT_OFFSET(sCIspGeneralProcessParamsHead, operationList, 16);

// The operation list's head: the count of its entries, and the formats of the input and of the
// first output, which the firmware fills in.
struct [[gnu::packed]] sCIspGeneralProcessOperationListHead {
    uint8_t count;  // at most kMaxEntries
    uint8_t reserved1;
    uint8_t inputFormat;
    uint8_t outputFormat;
    uint8_t reserved4[16];

    static constexpr size_t kMaxEntries = 32;
};
static_assert(sizeof(sCIspGeneralProcessOperationListHead) == 20);
ASSERT_OFFSET(sCIspGeneralProcessOperationListHead, inputFormat, 2);
ASSERT_OFFSET(sCIspGeneralProcessOperationListHead, outputFormat, 3);

// An operation of the list, which follows its head: which one, and the data size it works on.
struct [[gnu::packed]] sCIspGeneralProcessOperation {
    uint16_t operation;  // at most kMaxOperation
    uint16_t width;      // 0x10, 0x20, 0x40 or 0x80
    uint8_t reserved4[16];

    static constexpr uint16_t kMaxOperation = 48;
};
static_assert(sizeof(sCIspGeneralProcessOperation) == 20);
ASSERT_OFFSET(sCIspGeneralProcessOperation, width, 2);

// How the raw image was captured.
struct [[gnu::packed]] sCIspGeneralProcessRawSection {
    uint32_t sensorId;
    uint32_t noise[4];
    uint16_t firstPixel;
    uint16_t blackLevel;
    uint16_t bitDepth;
    uint16_t whiteLevel;
    uint16_t gains[2];
    uint8_t rangeExpansion;
    uint8_t reserved33[3];
    uint32_t copyWord;
};
static_assert(sizeof(sCIspGeneralProcessRawSection) == 40);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, noise, 4);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, firstPixel, 20);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, bitDepth, 24);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, gains, 28);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, rangeExpansion, 32);
ASSERT_OFFSET(sCIspGeneralProcessRawSection, copyWord, 36);

// The settings to process it with: each block's mode, then the manual values.
struct [[gnu::packed]] sCIspGeneralProcessSettingsSection {
    uint8_t aeMode;
    uint8_t awbMode;
    uint8_t toneMode;
    uint8_t ltmMode;
    uint32_t referenceFrame;
    uint16_t digitalGain;
    uint16_t awbGains[3];
    uint16_t colour[9];
    uint8_t reserved34[532];
};
static_assert(sizeof(sCIspGeneralProcessSettingsSection) == 566);
ASSERT_OFFSET(sCIspGeneralProcessSettingsSection, referenceFrame, 4);
ASSERT_OFFSET(sCIspGeneralProcessSettingsSection, digitalGain, 8);
ASSERT_OFFSET(sCIspGeneralProcessSettingsSection, awbGains, 10);
ASSERT_OFFSET(sCIspGeneralProcessSettingsSection, colour, 16);
