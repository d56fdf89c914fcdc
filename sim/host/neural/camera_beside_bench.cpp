// The round trip of one program call between the camera's image and Neuron's, on one chip as
// `socsim all` runs them: the camera's face network calls built-in program 0 over the media bus,
// and the job reads each call and its answer off the rings as they cross. Its figures, as the job
// prints them in its account, averaged over the calls of its face identification:
//   faces.neuron_call_round_trip: the virtual time from the camera's call to Neuron's answer, in
//     nanoseconds (an instruction of either core is one nanosecond);
//   faces.neuron_call_camera_instructions, faces.neuron_call_neuron_instructions: the
//     instructions each core ran meanwhile.
// Runs build/bin/socsim, which `make bench` builds beside the images.

#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>

int main() {
    const std::filesystem::path socsim =
        std::filesystem::path(LUMEN_IMAGES).parent_path() / "bin" / "socsim";
    if (!std::filesystem::exists(socsim)) {
        std::cerr << "faces: " << socsim << " is missing; `make tools` builds it\n";
        return 1;
    }
    const std::string command = socsim.string() + " all --frames 1 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> job(popen(command.c_str(), "r"), pclose);
    if (!job) {
        std::cerr << "faces: socsim did not start\n";
        return 1;
    }
    std::string account;
    std::array<char, 4096> chunk{};
    while (fgets(chunk.data(), static_cast<int>(chunk.size()), job.get()) != nullptr)
        account += chunk.data();
    const int status = pclose(job.release());
    const std::regex line(
        R"(lumen: faces: a program call's round trip (\d+) ns: (\d+) of the camera's instructions, (\d+) of Neuron's)");
    std::smatch m;
    if (status != 0 || !std::regex_search(account, m, line)) {
        std::cerr << "faces: `socsim all` failed or measured no call:\n" << account;
        return 1;
    }
    std::cout << "faces.neuron_call_round_trip " << m[1] << "\n"
              << "faces.neuron_call_camera_instructions " << m[2] << "\n"
              << "faces.neuron_call_neuron_instructions " << m[3] << "\n";
    return 0;
}
