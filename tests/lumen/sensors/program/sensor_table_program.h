#pragma once

// The sensor table's program: Lumen's start-up, then a "MAIN" that finds the sensor of the row
// the host names on an ISP bus, sets up each of its configurations, streams it and asks an
// exposure and a gain, posting each step in the report of sensor_table_report.h.

extern "C" {
// main of the image; natively called by this name.
int sensor_table_main();
// The build machine's entry: what the reset code and the C start-up do on the processor.
void sensor_table_native_entry();
}
