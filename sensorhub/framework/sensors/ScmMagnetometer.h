#pragma once

// A magnetometer read by the bus sequencer, which its data-ready line starts. The sequencer's
// default slots and the line's trigger are set up before the chip is probed and again whenever
// the read program starts over; each run's results reach the driver through its run loop. The
// chip's driver gives its own read program (its steps and runs) and reads the results.

#include <cstdint>

#include "sensorhub/framework/Board.h"
#include "sensorhub/framework/RunLoop.h"
#include "sensorhub/framework/bus/SCM.h"

template <class Chip>
class ScmMagnetometer : public Chip {
public:
    SNXStatus probe(RunLoop* loop, uint32_t* priority) override {
        armDataReady();
        return Chip::probe(loop, priority);
    }

    SNXStatus start(RunLoop* loop) override {
        if (const SNXStatus s = Chip::start(loop))
            return s;
        results_.init(resultsEvent, this);
        (loop ? loop : &gMainRunLoop)->addSource(&results_);
        startReadProgram();
        return kSNXSuccess;
    }

    void restartReadProgram() override {
        bus_.enable(false);
        armDataReady();
        startReadProgram();
    }

protected:
    // The chip sits on the "i2cm1" master's sequencer.
    ScmMagnetometer(uint8_t address8, uint16_t commandChannel, uint16_t readChannel, uint16_t pin)
        : bus_(&gVGLSequencer[2], address8, commandChannel, readChannel, pin, 2) {}
    ~ScmMagnetometer() = default;

    // Loads the chip's read steps into steps_ and starts them on the data-ready trigger.
    virtual void startReadProgram() = 0;

    SCMSensorDevice bus_;
    ScmStep steps_[2] = {};
    RunLoopEvent results_{};

private:
    // Transactions 0 (commands) and 1 (the read program) at their defaults, and the data-ready
    // trigger armed on transaction 1.
    void armDataReady() {
        bus_.configureDefault(0, nullptr);
        bus_.configureDefault(1, nullptr);
        bus_.arm(1);
    }

    static uint32_t resultsEvent(void* driver) {
        static_cast<ScmMagnetometer*>(driver)->processResults();
        return 0;
    }
};
