#pragma once

// The process's side of the platform layer. Private to the engine.

namespace sorvane::platform {

// Sets up what every process that runs scans needs on this system, before
// the application object is made (MinGW builds: Qt's regular expressions
// without JIT, since that runtime frees a pool thread's thread_local storage
// before the JIT stack kept there is destroyed). Defined in the platform file
// of each system.
void prepare_process();

}  // namespace sorvane::platform
