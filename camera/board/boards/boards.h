// What each board adds to its description beyond its channel tables.
#pragma once

#include "camera/board/board.h"
#include "kfx/os/primitives.h"

void BoardAddV93(sBoard& board);
void BoardAddQ352(sBoard& board);
void BoardAddK512(sBoard& board);
void BoardAddV8x(sBoard& board);
// The K512's time-of-flight camera interrupt, on the Merlin chip's GPIO: true when done.
bool GannetIntRegisterK512(bool enable, SemaphoreId semaphore);
bool GannetIntClearK512();
