#pragma once

#include "kit/devices/mbi.h"
#include "kit/kernel/workqueue.h"

// The queue on which endpoints do what their receive handlers cannot do in interrupt context.
extern PLX_workqueue plx_ep_work;

// Builds route 0 and the system endpoints from the firmware's endpoint table.
PLX_status plx_endpoints_start();

// Adds `work` to plx_ep_work and makes every message on `endpoint` queue and signal it.
PLX_status plx_endpoint_attach_work(uint32_t endpoint, PLX_work* work);
