#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string output;  // Standard output and error together.
};

Outcome Socsim(const std::string& arguments) {
    const std::string command = std::string(SOCSIM) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> chunk;
    while (size_t n = fread(chunk.data(), 1, chunk.size(), pipe)) {
        output.append(chunk.data(), n);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(Socsim, HelpNamesEveryFirmwareAndTheOptions) {
    const Outcome help = Socsim("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"lumen", "vigil", "neuron", "raster", "warden", "all", "--log",
                             "--trace", "--gdb", "--native"}) {
        EXPECT_NE(help.output.find(word), std::string::npos) << word << " in\n" << help.output;
    }
}

TEST(Socsim, RefusesWhatItDoesNotKnowWithOneMessage) {
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"--frobnicate lumen", "The following argument was not expected: --frobnicate"},
        {"pixel", "firmware: pixel not in {lumen,vigil,neuron,raster,warden,all}"},
        {"", "firmware is required"},
        {"lumen warden", "The following argument was not expected: warden"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Socsim(c.arguments);
        EXPECT_NE(outcome.status, 0) << c.arguments;
        EXPECT_NE(outcome.output.find(c.message), std::string::npos) << outcome.output;
    }
}

// Each job runs its image on the emulated core; without one it fails rather than run elsewhere.
TEST(Socsim, AMissingImageFailsTheJob) {
    for (const char* firmware : {"lumen", "vigil", "neuron", "raster", "warden", "all"}) {
        const Outcome run = Socsim(std::string(firmware) + " --images /nonexistent");
        EXPECT_EQ(run.status, 1) << firmware << ":\n" << run.output;
        EXPECT_NE(run.output.find("/nonexistent/"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(".bin is missing"), std::string::npos) << run.output;
    }
}

// With --log a kit firmware's job ends with the system log as the host read it, lines in order.
TEST(Socsim, LogPrintsAKitFirmwaresSystemLog) {
    const Outcome run = Socsim("vigil --native --log");
    const size_t log = run.output.find("--- system log of vigil ---");
    ASSERT_NE(log, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("===( VGL IS READY )===", log), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("--- crash log of vigil ---"), std::string::npos) << run.output;
    EXPECT_EQ(Socsim("vigil --native").output.find("--- system log"), std::string::npos);
}

}  // namespace
