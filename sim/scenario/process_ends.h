#pragma once

// Whether another process ends soon: for a case that kills a simulator and checks that what it
// started (QEMU, a firmware's program) does not outlive it.

#include <unistd.h>

#include <fstream>
#include <string>

namespace sim {

// Waits up to two seconds for process `pid` to end: its entry gone, or a zombie that no one has
// reaped yet (it need not be this process's child).
inline bool ProcessEnds(int pid) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        if (!status)
            return true;
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("State:", 0) == 0 && line.find('Z') != std::string::npos)
                return true;
        }
        usleep(10'000);
    }
    return false;
}

}  // namespace sim
