#pragma once

// With --profile, in a program that runs one firmware's job: the emulated core's instruction
// profile over the whole job, printed to the job's account when the job ends.

#include <memory>
#include <ostream>
#include <string>

#include "sim/core/emulated/instruction_profile.h"
#include "sim/core/failure.h"

namespace sim::cli {

class JobProfile {
public:
    JobProfile(bool wanted, std::ostream& out, std::string firmware)
        : out_(out), firmware_(std::move(firmware)) {
        if (!wanted)
            return;
        if (!emulated::InstructionProfile::Available())
            Fail(
                "--profile: the emulator's counting plugin is not built (the tools preset builds "
                "it)");
        profile_ = std::make_unique<emulated::InstructionProfile>();
    }
    JobProfile(const JobProfile&) = delete;
    JobProfile& operator=(const JobProfile&) = delete;
    ~JobProfile() {
        if (profile_) {
            out_ << "\n"
                 << profile_->Report({}, profile_->Snapshot(), 20,
                                     "--- profile of " + firmware_ + ", the whole job");
        }
    }

    // For the emulated core's options; null without --profile.
    emulated::InstructionProfile* profile() { return profile_.get(); }

private:
    std::ostream& out_;
    std::string firmware_;
    std::unique_ptr<emulated::InstructionProfile> profile_;
};

}  // namespace sim::cli
