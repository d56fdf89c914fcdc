#pragma once

// The account of a job's checks: each check prints one line, "ok" or "FAIL" and what was checked,
// and the failures are counted for the job's status.

#include <ostream>
#include <string>

namespace sim::cli {

class Checks {
public:
    explicit Checks(std::ostream& out) : out_(out) {}
    bool Check(bool ok, const std::string& what) {
        out_ << "  " << (ok ? "ok   " : "FAIL ") << what << "\n";
        failures_ += !ok;
        return ok;
    }
    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

}  // namespace sim::cli
