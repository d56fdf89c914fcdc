#pragma once

// Where the C library's formatted output goes. Until a route is set it goes to a sink that drops
// it; on the build machine the host's standard output stays the host's and only the route is kept.

using ConsolePut = void (*)(void* context, char c);

extern "C" void init_printf(void* context, ConsolePut put);

// The route set last, or null; `context` receives its argument.
ConsolePut ConsoleRoute(void** context);
