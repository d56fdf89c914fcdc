// What each board adds to its description beyond its channel tables.
#pragma once

#include "camera/board/board.h"

void BoardAddV93(sBoard& board);
void BoardAddQ352(sBoard& board);
// The Q352's early boards: another super-wide supply, and one more line of the chip in use.
bool Q352IsEarly(const sBoardIdentity& identity);
