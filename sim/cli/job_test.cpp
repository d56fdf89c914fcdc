// The frame that every job stands on, shown with the probe image: an emulated core booted from
// the images folder, run until the host sees what it waits for, and each way a run goes wrong
// ending in one message that names the cause.

#include "sim/cli/job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "sim/core/failure.h"
#include "tests/probe/device/probe_device.h"

namespace sim::cli {
namespace {

constexpr uint64_t kRamBase = 0x1000'0000;

const std::filesystem::path kProbeImage = PROBE_IMAGE;

class Job : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kProbeImage))
            GTEST_SKIP() << kProbeImage.string() << " is not built; `make build` builds it";
    }
};

// A job's context with the probe's RAM and device on a core named "probe".
struct ProbeJob {
    std::ostringstream out, err;
    JobContext context;
    Core& core;
    probe::ProbeDevice device;

    ProbeJob(std::filesystem::path images, uint32_t command)
        : context(Options{.images = std::move(images)}, out, err),
          core(context.AddCore("probe")),
          device(context.chip().clock(), command) {
        core.bus().MapRam(kRamBase, context.chip().AddRam("ram", 16 << 20));
        core.bus().Map(probe::kDeviceBase, probe::kDeviceSize, device);
        device.interrupt().Watch([this](bool high) { core.interrupt().Set(high); });
    }

    // The message that ends the job, or empty when it succeeded.
    std::string Run() {
        try {
            context.Boot(core);
            context.RunUntil([&] { return device.result() != 0; }, Milliseconds(20), "probe");
        } catch (const Failure& failure) {
            return failure.what();
        }
        return {};
    }
};

TEST_F(Job, BootsTheImageOnTheEmulatedCoreAndRunsIt) {
    ProbeJob job(kProbeImage.parent_path(), probe::kCheck);
    EXPECT_EQ(job.Run(), "");
    EXPECT_EQ(job.device.result(), probe::kPassed);
}

TEST_F(Job, EndsWithOneMessageThatNamesWhatWentWrong) {
    const std::filesystem::path cut = testing::TempDir() + "job-cut";
    std::filesystem::create_directories(cut);
    std::vector<char> bytes(std::filesystem::file_size(kProbeImage) / 2);
    std::ifstream(kProbeImage, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(cut / "probe.bin", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::filesystem::copy_file(std::filesystem::path(kProbeImage).replace_extension(".elf"),
                               cut / "probe.elf",
                               std::filesystem::copy_options::overwrite_existing);

    const struct {
        const char* name;
        std::filesystem::path images;
        uint32_t command;
        const char* message;
    } cases[] = {
        {"missing image", "/nonexistent", probe::kCheck, "/nonexistent/probe.bin is missing"},
        {"truncated image", cut, probe::kCheck, "probe.bin is truncated"},
        {"unmapped access", kProbeImage.parent_path(), probe::kUnmapped,
         "probe: probe: read of 4 bytes at unmapped address 0x7f000000"},
        {"halt", kProbeImage.parent_path(), probe::kHalt,
         "probe: probe halted: halted with reason 7"},
        {"spin", kProbeImage.parent_path(), probe::kSpin, "probe: the deadline at"},
    };
    for (const auto& c : cases) {
        ProbeJob job(c.images, c.command);
        const std::string message = job.Run();
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ":\n" << message;
    }
    std::filesystem::remove_all(cut);
}

}  // namespace
}  // namespace sim::cli
