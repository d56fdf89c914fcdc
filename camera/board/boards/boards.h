// What each board adds to its description beyond its channel tables.
#pragma once

#include "camera/board/board.h"

void BoardAddV93(sBoard& board);
