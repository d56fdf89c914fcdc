#pragma once

// The host's data files: a file's kind, where it lies in shared memory and its size. The host
// lays the fields out unaligned, so the records are packed.

#include <cstdint>

#include "camera/abi/commands.h"
#include "camera/abi/layout.h"

struct [[gnu::packed]] sCIspDataFile {
    uint32_t kind;
    uint32_t address;
    uint32_t size;
};
static_assert(sizeof(sCIspDataFile) == 12);
ASSERT_OFFSET(sCIspDataFile, address, 4);
ASSERT_OFFSET(sCIspDataFile, size, 8);

// CISP_CMD_CH_DATA_FILE_LOAD: one file.
struct [[gnu::packed]] sCIspCmdChDataFileLoad {
    sCIspControllerCmdHdrCh hdr;
    sCIspDataFile file;
};
static_assert(sizeof(sCIspCmdChDataFileLoad) == 24);
ASSERT_OFFSET(sCIspCmdChDataFileLoad, file, 12);

// CISP_CMD_CH_DATA_FILE_MULTIPLE_LOAD: `count` files (`sCIspDataFile`) follow the record.
struct [[gnu::packed]] sCIspCmdChDataFileMultipleLoad {
    sCIspControllerCmdHdrCh hdr;
    uint32_t count;
};
static_assert(sizeof(sCIspCmdChDataFileMultipleLoad) == 16);
ASSERT_OFFSET(sCIspCmdChDataFileMultipleLoad, count, 12);
