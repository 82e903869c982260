// The command line and help on Linux and the other POSIX systems.
#include "options_platform.h"

namespace sorvane::cli::platform {

bool command_line_is_bytes() { return true; }

const char* stop_help_text() {
    return "Ctrl-C, SIGTERM or SIGHUP stops the scan,\n"
           "or a move after the file in progress; the result and the log are still written,\n"
           "and the exit status is 128 + the signal's number (130 for Ctrl-C).\n";
}

}  // namespace sorvane::cli::platform
