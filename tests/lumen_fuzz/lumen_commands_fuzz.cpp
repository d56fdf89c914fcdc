// The host's commands on Lumen's IO channel, on a freshly booted Lumen for each input, as the
// scenarios start it on the build machine's core, with board 172's wide camera on channel 0 and
// the firmware started, so that channel commands reach a channel. A command takes two bytes that
// pick its identifier among the commands the controller knows, a byte of frame length in words (the
// header's two at least), and the frame's words after the header. A length byte of 1, which would
// otherwise give the header alone as 0 does, makes a long frame: the next two bytes give its length
// in words, up to the longest frame a command takes. Each command waits for its answer. Whatever
// they hold, the firmware must answer or refuse every frame exactly once (but the one command the
// protocol leaves unanswered), without stopping or touching memory it was not given. The commands
// that power the firmware down or reset it on purpose are left out.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camera/abi/commands.h"
#include "sim/fuzz/booted_process.h"
#include "sim/host/lumen/camera_board.h"
#include "sim/host/lumen/lumen_commands.h"
#include "tests/lumen_fuzz/host_command.h"
#include "tests/lumen_fuzz/lumen_rig.h"

namespace {

using namespace lumen_fuzz;

// A little over the longest frame the controller takes, the distortion data's 1,091 words.
constexpr uint32_t kLongestWords = 1152;

struct CommandsRig {
    Rig rig{Config(), false};
    // Made after the blocks it is wired to, and gone before them.
    std::unique_ptr<sim::host::WideCamera172> camera;

    CommandsRig() {
        camera = std::make_unique<sim::host::WideCamera172>(rig.chip.clock(), rig.bus, *rig.isp,
                                                            *rig.spmi, rig.ispGates, rig.ispPads);
        rig.Boot();
        // Started with channel 0 set up, as a host starts it: the camera's start-up takes more
        // than a hundred milliseconds, which every input would otherwise spend before its first
        // channel command. A STOP and another START stay within an input's reach. The start must
        // be accepted and set channel 0 up: a start refused, or one that set up no channel, would
        // leave every channel command of every input refused while the runs still passed.
        sim::host::LumenCommands client(*rig.host);
        const std::pair<uint32_t, uint32_t> start[] = {{8, 1u << 4 | 1}};
        std::vector<sim::host::LumenCommands::Answer> answers;
        if (!client.Send(CISP_CMD_START, 12, std::nullopt, start) ||
            !rig.Until(
                [&] {
                    answers = client.TakeAnswers();
                    return !answers.empty();
                },
                sim::Seconds(1)))
            rig.Fail("lumen did not answer the start of its camera");
        if (answers.front().status != 0)
            rig.Fail("lumen refused the start of its camera (status " +
                     std::to_string(answers.front().status) + ")");
        // Channel 0 is set up: it serves a channel command that an idle channel, or a firmware
        // not started, refuses.
        answers.clear();
        if (!client.Send(CISP_CMD_CH_AE_FRAME_RATE_MAX_GET, sizeof(sCIspCmdChWord), 0) ||
            !rig.Until(
                [&] {
                    answers = client.TakeAnswers();
                    return !answers.empty();
                },
                sim::Seconds(1)))
            rig.Fail("lumen did not answer a command on channel 0 after its start");
        if (answers.front().status != 0)
            rig.Fail("lumen started but refused a command on channel 0 (status " +
                     std::to_string(answers.front().status) + ")");
    }

    static sim::host::LumenHost::Config Config() {
        sim::host::LumenHost::Config config;
        sim::host::WideCamera172::Describe(config);
        return config;
    }
};

// A long frame off the front of `input`: the identifier's two bytes, the length byte of 1, the
// two of its words, then its words after the header.
std::optional<HostCommand> ReadLongCommand(std::span<const uint8_t>& input) {
    if (input.size() < 5)
        return std::nullopt;
    HostCommand c;
    c.id = kCommands[(input[0] | input[1] << 8) % std::size(kCommands)];
    c.words = std::clamp<uint32_t>(input[3] | input[4] << 8, 2, kLongestWords);
    input = input.subspan(5);
    for (uint32_t w = 2; w < c.words && input.size() >= 4; w++, input = input.subspan(4)) {
        uint32_t value;
        std::memcpy(&value, input.data(), 4);
        c.body.emplace_back(w * 4, value);
    }
    if (StopsOnPurpose(c.id))
        return std::nullopt;
    return c;
}

// The one command the host sends here that is never answered (the power-down is not sent).
bool Unanswered(uint16_t id) {
    return id == CISP_CMD_CH_MC_VGL_ISP_INFO_SET;
}

// Every other command is owed one answer. The wait is long beside what any command takes (a
// camera's start, answered when it streams, takes up to about 160 ms, and the lens calibrations,
// answered when they are done, up to about a second and a half), so that a command left
// unanswered is told apart from a slow one.
constexpr sim::Time kAnswerWait = sim::Seconds(5);

// The host's buffer doorbells, held for the cadence it sets: it sees the firmware's buffer
// requests only that often, and a camera's start takes some thirty of them, so the wait grows by
// forty cadences. The host here sets cadences up to 50 ms, which keeps its waits within seconds.
constexpr uint32_t kLongestCadenceMicroseconds = 50'000;
constexpr uint32_t kCadenceRounds = 40;

// The answers the host was given in the frame at `address`.
size_t Answers(CommandsRig& s, uint32_t address) {
    const auto& answers = s.rig.host->answers("IO");
    return static_cast<size_t>(std::count_if(answers.begin(), answers.end(),
                                             [&](const auto& e) { return e.address == address; }));
}

std::string Describe(const char* what, uint16_t id, size_t step) {
    char text[96];
    std::snprintf(text, sizeof text, "command 0x%x (the input's command %zu) %s", id, step, what);
    return text;
}

void Run(CommandsRig& s, const uint8_t* data, size_t size) {
    sim::host::LumenCommands client(*s.rig.host);
    std::span<const uint8_t> input(data, size);
    struct Sent {
        uint32_t address;
        uint16_t id;
    };
    std::vector<Sent> sent;
    uint32_t cadence = 0;  // in microseconds
    for (int steps = 0; steps < 32 && input.size() >= 3; steps++) {
        std::optional<HostCommand> c = input[2] == 1 ? ReadLongCommand(input) : ReadCommand(input);
        if (!c)
            continue;
        std::optional<uint32_t> cadenceSet;
        if (c->id == CISP_CMD_FRAME_COALESCE_FREQ_SET)
            for (auto& [offset, value] : c->body)
                if (offset == 8)
                    cadenceSet = value %= kLongestCadenceMicroseconds + 1;
        const uint32_t address = client.Send(c->id, c->words * 4, std::nullopt, c->body);
        if (!address) {
            s.rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        if (Unanswered(c->id)) {
            s.rig.Until([] { return false; }, sim::Milliseconds(1));
            continue;
        }
        sent.push_back({address, c->id});
        const sim::Time wait = kAnswerWait + sim::Microseconds(uint64_t{kCadenceRounds} * cadence);
        if (!s.rig.Until([&] { return Answers(s, address) > 0; }, wait))
            s.rig.Fail(Describe("was never answered", c->id, sent.size() - 1));
        // The longest cadence set so far bounds the waits after it (a frame the firmware refused
        // set none, and a longer wait costs nothing when the answer comes).
        if (cadenceSet)
            cadence = std::max(cadence, *cadenceSet);
    }
    s.rig.Until([] { return false; }, sim::Milliseconds(2));
    for (size_t i = 0; i < sent.size(); i++)
        if (Answers(s, sent[i].address) != 1)
            s.rig.Fail(Describe("was answered more than once", sent[i].id, i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::fuzz::FromBootedState<CommandsRig>(
        {data, size},
        [](CommandsRig& s, std::span<const uint8_t> input) { Run(s, input.data(), input.size()); });
    return 0;
}
