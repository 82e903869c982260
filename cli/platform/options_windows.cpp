// The command line and help on Windows.
#include "options_platform.h"

namespace sorvane::cli::platform {

bool command_line_is_bytes() { return false; }

// Windows has no SIGTERM or SIGHUP; its Ctrl-Break stops the scan as Ctrl-C
// does, and both end it with 130.
const char* stop_help_text() {
    return "Ctrl-C or Ctrl-Break stops the scan,\n"
           "or a move after the file in progress; the result and the log are still written,\n"
           "and the exit status is 130.\n";
}

}  // namespace sorvane::cli::platform
