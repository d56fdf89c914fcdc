#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "sim/scenario/process_ends.h"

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
        {"all --gdb", "--gdb waits on one emulated core"},
        {"raster --gdb --native", "--gdb waits on one emulated core"},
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

// A kit firmware's job runs in a program of its own, which must not outlive a killed socsim.
TEST(Socsim, AJobsProgramDiesWithSocsim) {
    const pid_t socsim = fork();
    ASSERT_GE(socsim, 0);
    if (socsim == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        execl(SOCSIM, SOCSIM, "vigil", "--native", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string children =
        "/proc/" + std::to_string(socsim) + "/task/" + std::to_string(socsim) + "/children";
    pid_t program = 0;
    for (int i = 0; i < 500 && program == 0; ++i) {
        std::ifstream(children) >> program;
        if (program == 0)
            usleep(10'000);
    }
    ASSERT_GT(program, 0) << "socsim started no program";
    // Stopped between fork and exec, the child would not yet have asked to die with its parent:
    // wait until it runs the job's program.
    const std::string cmdline = "/proc/" + std::to_string(program) + "/cmdline";
    bool running = false;
    for (int i = 0; i < 500 && !running; ++i) {
        std::string command;
        std::getline(std::ifstream(cmdline), command, '\0');
        running = command.find("socsim-vigil") != std::string::npos;
        if (!running)
            usleep(10'000);
    }
    ASSERT_TRUE(running) << "socsim's program " << program << " never started";
    // Held still, the program cannot end by finishing its job first.
    kill(program, SIGSTOP);
    kill(socsim, SIGKILL);
    waitpid(socsim, nullptr, 0);
    const bool gone = sim::ProcessEnds(program);
    EXPECT_TRUE(gone) << "socsim's program " << program << " outlived it";
    if (!gone)
        kill(program, SIGKILL);
}

// A kit firmware's job runs in a program of its own, which must carry --trace on.
TEST(Socsim, TracePrintsAKitFirmwaresRegisterAccesses) {
    for (const char* firmware : {"vigil", "warden"}) {
        const Outcome run = Socsim(std::string(firmware) + " --native --trace");
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(std::string("] ") + firmware + ": write32 0x"), std::string::npos)
            << firmware;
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
