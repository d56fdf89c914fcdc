#pragma once

// One QEMU process that runs one core. It maps the chip's RAM file, talks to its monitor over two
// pipes and dies with its parent. No file on disk is made for it: QEMU reopens the descriptors it
// inherits as /proc/self/fd/N.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace sim::emulated {

struct QemuOptions {
    int ramFd = -1;                // The chip's RAM file.
    uint64_t ramSize = 0;          // Bytes of it that QEMU maps, from offset 0.
    uint64_t monitorAddress = 0;   // Where the monitor's first instruction lies, as QEMU sees it.
    bool waitForDebugger = false;  // Starts stopped, with a gdb server on a port of QEMU's own.
    std::vector<std::string> plugins;  // TCG plugins to load, each as -plugin takes it.
    // Where the monitor reads its reply, as QEMU sees it; 0 when QEMU is to block there at once.
    uint64_t replyReadAddress = 0;
    // How long each side of a round trip polls for the other's message before it sleeps: this
    // side for the next request, QEMU (at `replyReadAddress`) for the reply. Most messages come
    // within microseconds, and a thread that sleeps for each of them waits on the wake-up of an
    // idle processor, which on a quiet machine takes longer. It costs real time only: virtual
    // time counts the firmware's instructions. Zero sleeps at once.
    std::chrono::microseconds spin{0};
    // A reply that takes longer than this of real time means that QEMU hangs. It only turns a hang
    // into a failure; virtual time never depends on it.
    std::chrono::seconds patience{60};
};

class QemuProcess {
public:
    // The emulator, from $QEMU_SYSTEM_AARCH64 or the PATH. Empty when there is none.
    static std::filesystem::path Executable();

    // Starts it; fails the run when it cannot be started.
    explicit QemuProcess(const QemuOptions& options);
    // Kills it and waits for it.
    ~QemuProcess();
    QemuProcess(const QemuProcess&) = delete;
    QemuProcess& operator=(const QemuProcess&) = delete;

    // Reads one request of exactly `bytes.size()` bytes. Fails the run with what QEMU said when it
    // died or stopped answering.
    void Receive(std::span<uint8_t> bytes);
    void Send(std::span<const uint8_t> bytes);

    // The command line, for messages.
    const std::vector<std::string>& arguments() const { return arguments_; }
    pid_t pid() const { return pid_; }

private:
    [[noreturn]] void Died(const std::string& what);
    void Kill();
    std::string ErrorOutput() const;

    QemuOptions options_;
    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
    int requests_ = -1;  // Our ends of the pipes.
    int replies_ = -1;
    int errors_ = -1;  // An anonymous file that holds QEMU's standard error.
};

}  // namespace sim::emulated
