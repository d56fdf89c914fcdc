#pragma once

// How Vigil comes up after the kit's own start-up has called the application's main: the platform
// on the start-up thread, the hand-over to the main run loop, and the bring-up of every service,
// which ends with "===( VGL IS READY )===".

#include <cstdint>

#include "sensorhub/framework/snx.h"

class SharedMemoryEndpoint;

// A row of the endpoint binding table: which services an endpoint carries, under which client id.
struct SNXEndpointBinding {
    const char* endpoint;
    uint8_t number;
    uint32_t channel;
    const char* service;
};

// The image's part of the start-up: builds the service objects and the endpoints (the static
// construction) before the platform comes up.
using VGLConstruction = void (*)();
void VGL_set_construction(VGLConstruction construct);

// The application's main, on the kit's start-up thread.
int VGL_main();
void VGL_platform_init();
void VGL_start_phase1();
void VGL_phase1_main();
void VGL_board_early_init();

void SNX_init();
void SNX_init_early();
void SNX_init_services();
void SNX_probe_services();
void SNX_start_services();
void SNX_attach_endpoints();
void SNX_system_ready();
void SNX_announce_services();

// Set once the ready line has been logged.
bool SNX_ready();
