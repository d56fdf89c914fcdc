// The main of a scenario program. A native firmware keeps its state in this process's globals,
// as its image does in RAM, so one process runs one firmware's life: a program asked for one case
// runs it here, and one asked for several (a filter with a wildcard or a list) runs each case in
// a process of its own, one after another, and sums them up. ctest asks for one case at a time.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr const char* kOneCase = "SCENARIO_ONE_CASE";

// The full names of the cases that `filter` selects, as the program itself lists them.
std::vector<std::string> CasesOf(const char* program, const std::string& filter) {
    std::vector<std::string> cases;
    const std::string command = std::string(kOneCase) + "=1 '" + program +
                                "' --gtest_list_tests '--gtest_filter=" + filter + "'";
    FILE* listing = popen(command.c_str(), "r");
    if (!listing)
        return cases;
    std::string suite;
    char line[4096];
    while (std::fgets(line, sizeof line, listing)) {
        std::string text(line);
        text = text.substr(0, text.find_first_of("#\n"));
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (text.empty())
            continue;
        if (text[0] != ' ')
            suite = text;
        else
            cases.push_back(suite + text.substr(text.find_first_not_of(' ')));
    }
    pclose(listing);
    return cases;
}

// Runs one case in a child of its own; true when it passed.
bool RunAlone(char** argv, const std::string& name) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        setenv(kOneCase, "1", 1);
        // As under ctest: the fibres of a firmware that never ends are not leaks.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(sanitizer ? sanitizer : "") + (sanitizer ? ":" : "") + "detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        const std::string filter = "--gtest_filter=" + name;
        std::vector<char*> arguments{argv[0], const_cast<char*>(filter.c_str()), nullptr};
        execv(argv[0], arguments.data());
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool several = filter.find_first_of("*?:-") != std::string::npos;
    if (std::getenv(kOneCase) || GTEST_FLAG_GET(list_tests) || !several || argc > 1)
        return RUN_ALL_TESTS();
    const std::vector<std::string> cases = CasesOf(argv[0], filter);
    std::vector<std::string> failed;
    for (const std::string& name : cases)
        if (!RunAlone(argv, name))
            failed.push_back(name);
    std::printf("[==========] %zu cases, each in a process of its own\n", cases.size());
    std::printf("[  PASSED  ] %zu cases\n", cases.size() - failed.size());
    for (const std::string& name : failed)
        std::printf("[  FAILED  ] %s\n", name.c_str());
    return failed.empty() ? 0 : 1;
}
