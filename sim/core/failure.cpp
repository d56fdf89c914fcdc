/*
 * Ends a run by throwing its message as a Failure.
 */
#include "sim/core/failure.h"

namespace sim {

void Fail(std::string message) {
    throw Failure(message);
}

}  // namespace sim
