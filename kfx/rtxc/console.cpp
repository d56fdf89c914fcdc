/*
 * Keeps one output route and its context, which init_printf replaces and ConsoleRoute hands to the
 * writer.
 */
#include "kfx/rtxc/console.h"

namespace {
constinit ConsolePut route = nullptr;
constinit void* routeContext = nullptr;
}  // namespace

extern "C" void init_printf(void* context, ConsolePut put) {
    routeContext = context;
    route = put;
}

ConsolePut ConsoleRoute(void** context) {
    if (context)
        *context = routeContext;
    return route;
}
