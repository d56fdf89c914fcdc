// What each board adds to its description beyond its channel tables.
#pragma once

#include "camera/board/board.h"

void BoardAddV93(sBoard& board);
void BoardAddQ352(sBoard& board);
void BoardAddK512(sBoard& board);
void BoardAddV8x(sBoard& board);
