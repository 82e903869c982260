#pragma once

// The process's side of the platform layer. Private to the engine.

namespace sorvane::platform {

// Sets up what every process that runs scans needs on this system, before
// the application object is made (MinGW builds: Qt's regular expressions
// without JIT, since that runtime frees a pool thread's thread_local storage
// before the JIT stack kept there is destroyed). Defined in the platform file
// of each system.
void prepare_process();

// The processors this process may run on: those of its affinity mask, and on
// Linux no more than the CPU quota of its control group (cgroup v2's cpu.max
// on its folder or one above, rounded up). 0 when they cannot be told.
int usable_processors();

}  // namespace sorvane::platform
