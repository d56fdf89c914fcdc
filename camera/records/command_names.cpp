/*
 * Names a command number by expanding the command list into switch cases; duplicate numbers cannot
 * compile.
 */
#include "camera/records/command_names.h"

const char* GetString_eCIspCmdID(unsigned long id) {
    switch (id) {
#define CISP_COMMAND(number, name) \
    case number:                   \
        return #name;
#include "camera/abi/command_ids.inc"
#undef CISP_COMMAND
    default:
        return nullptr;
    }
}
