#pragma once

// The name of a host command, or null for a number that has none.
const char* GetString_eCIspCmdID(unsigned long id);
