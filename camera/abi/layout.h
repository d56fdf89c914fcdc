#pragma once

#include <cstddef>

// Pins a field to its byte offset. A macro because offsetof needs the field's name.
#define ASSERT_OFFSET(Record, field, offset) static_assert(offsetof(Record, field) == (offset))
