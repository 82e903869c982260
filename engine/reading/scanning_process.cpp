// What a process that runs scans sets up at its start and waits for at its
// end: the tasks of released pools that ran on past their scan's wait.

#include "platform/process.h"
#include "reading/reading.h"

#include <cstdio>
#include <cstdlib>

namespace sorvane {

void prepare_scanning_process() { platform::prepare_process(); }

ScanningProcess::ScanningProcess(std::chrono::milliseconds grace) : grace_(grace) {
    prepare_scanning_process();
}

ScanningProcess::~ScanningProcess() {
    if (end_background_tasks(grace_)) return;
    std::fflush(nullptr);
    std::_Exit(status_);
}

}  // namespace sorvane
