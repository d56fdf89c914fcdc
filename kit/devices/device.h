#pragma once

// The device model. A driver's record derives from PLX_dev. Its method table starts with a
// PLX_dev_method_table and goes on with the driver's own slots:
//
//     struct widget_methods {
//         PLX_dev_method_table common;
//         PLX_dev_method unused2 = _plx_dev_bad_method;
//         PLX_status (*spin)(PLX_dev*, uint32_t turns);
//     };
//     PLX_METHOD_TABLE widget_methods kMethods{.common = {.control = control}, .spin = spin};

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kit/devices/vm.h"
#include "kit/status.h"

struct PLX_dev;

enum PLX_dev_control_code : uint32_t {
    PLX_DEV_INIT = 1,
    PLX_DEV_STOP = 2,
    PLX_DEV_RESET = 3,
    PLX_DEV_IDLE = 4,        // a: the power state being entered.
    PLX_DEV_WAKE = 5,        // a: the power state being left.
    PLX_DEV_GET_METHOD = 8,  // a: slot, b: where to store the method.
};

enum : uint32_t { PLX_XFER_DEV_TO_MEM = 1, PLX_XFER_MEM_TO_DEV = 2 };

// An argument of a control call: a number, or a pointer to data or to a function.
struct PLX_dev_argument {
    uint64_t value = 0;

    constexpr PLX_dev_argument() = default;
    constexpr PLX_dev_argument(std::nullptr_t) {}
    template <typename T>
        requires std::integral<T> || std::is_enum_v<T>
    constexpr PLX_dev_argument(T number) : value(static_cast<uint64_t>(number)) {}
    template <typename T>
    PLX_dev_argument(T* pointer) : value(reinterpret_cast<uintptr_t>(pointer)) {}

    template <typename T>
    T as() const {
        if constexpr (std::is_pointer_v<T>)
            return reinterpret_cast<T>(value);
        else
            return static_cast<T>(value);
    }
};

// Also the type of a slot that holds no method. `size` is updated to the bytes moved.
using PLX_dev_method = PLX_status (*)(PLX_dev*, uint32_t direction, void* buffer, size_t* size);
PLX_status _plx_dev_bad_method(PLX_dev* device, uint32_t, void*, size_t*);

struct PLX_dev_method_table {
    PLX_status (*control)(PLX_dev*, uint32_t code, PLX_dev_argument a, PLX_dev_argument b);
    PLX_dev_method transfer = _plx_dev_bad_method;
};

#define PLX_METHOD_TABLE [[gnu::section("_plx_mtab")]] constinit const

// A block of registers: at a physical address until it is mapped, then at a virtual one.
struct PLX_mmio {
    uint64_t base = 0;
    uint64_t size = 0;  // 0 means one page.
    bool mapped = false;

    RegisterBlock registers() const { return PLX_vm_registers(base); }
};

struct PLX_dev {
    const PLX_dev_method_table* methods = nullptr;
    PLX_mmio mmio = {};

    RegisterBlock registers() const { return mmio.registers(); }
    template <typename Table>
    const Table& methods_as() const {
        return *reinterpret_cast<const Table*>(methods);
    }
};

inline PLX_status PLX_dev_control(PLX_dev* device, uint32_t code, PLX_dev_argument a = {},
                                  PLX_dev_argument b = {}) {
    return device->methods->control(device, code, a, b);
}

inline PLX_status PLX_dev_transfer(PLX_dev* device, uint32_t direction, void* buffer,
                                   size_t* size) {
    return device->methods->transfer(device, direction, buffer, size);
}

// A driver's answer to PLX_DEV_GET_METHOD, from its method table of `slots` methods.
PLX_status plx_dev_get_method(const PLX_dev* device, PLX_dev_argument slot, PLX_dev_argument out,
                              size_t slots);
template <typename Table>
PLX_status plx_dev_get_method(const PLX_dev* device, PLX_dev_argument slot, PLX_dev_argument out) {
    return plx_dev_get_method(device, slot, out, sizeof(Table) / sizeof(PLX_dev_method));
}

// What a driver's control switch leaves to its default: the life-cycle and power codes it has
// nothing to do for succeed, PLX_DEV_GET_METHOD answers from its table, and any other code is
// unsupported. A driver that handles one of these codes itself has its own case for it.
PLX_status plx_dev_control_rest(const PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                PLX_dev_argument b, size_t slots);
template <typename Table>
PLX_status plx_dev_control_rest(const PLX_dev* device, uint32_t code, PLX_dev_argument a,
                                PLX_dev_argument b) {
    return plx_dev_control_rest(device, code, a, b, sizeof(Table) / sizeof(PLX_dev_method));
}

void PLX_dev_configure_mmio(PLX_dev* device, uint64_t physical_base, uint64_t size);
PLX_status PLX_dev_map_registers(PLX_dev* device);
PLX_status plx_mmio_map(PLX_mmio* block);

void plx_dev_spin_delay(int64_t microseconds);
