// A process that seems to run on another number of processors, as code that sizes itself by the affinity mask sees it.
#pragma once

namespace test {

/// While one lives, the process's affinity mask, as sched_getaffinity reports it to the library, holds `count`
/// processors (at most CPU_SETSIZE). Only one may live at a time.
class SimulatedProcessors {
public:
    explicit SimulatedProcessors(int count);
    ~SimulatedProcessors();
    SimulatedProcessors(const SimulatedProcessors&) = delete;
    SimulatedProcessors& operator=(const SimulatedProcessors&) = delete;
};

}  // namespace test
