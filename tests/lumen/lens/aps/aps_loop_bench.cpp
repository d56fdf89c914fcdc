// The focus loop's figure through the whole loop (the lens control driver, the AD5844 driver, its
// chip model and the lens plant of 70 Hz, Q 0.9): lens.focus_step_settle_ticks, the control ticks
// a 50 um step of the host's target takes to stay within 1 um.
//
// Prints "name value" lines.

#include <cstdio>

#include "tests/lumen/lens/aps/aps_rig.h"

namespace {

class Figure final : public aps_rig::ApsLoop {
public:
    void TestBody() override {}
    int Run() {
        SetUp();
        Build(aps_rig::DesignAxis(), kApsControllerV7xMTM, false);
        m_drv->Start(false);
        m_drv->ApsModeSet(kApsModeClosedLoop);
        for (int k = 0; k < 200; k++)
            Tick();
        const Step step = StepBy(50, 100);
        TearDown();
        return step.settled;
    }
};

}  // namespace

int main() {
    Figure figure;
    std::printf("lens.focus_step_settle_ticks %d\n", figure.Run());
    return 0;
}
