#pragma once

// How a run fails. A model that sees an access it does not allow, a bus access to an unmapped
// address, a core that halts or misses its deadline: each ends the run with one clear message.

#include <stdexcept>
#include <string>

namespace sim {

// Thrown by Fail(). The core whose step it interrupts catches it and stops; nothing of the
// firmware is unwound by it.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(std::string message);

}  // namespace sim
