#pragma once

// What sorvane-scan's command line and help differ in from one operating
// system to another. One implementation file per system (options_posix.cpp,
// options_windows.cpp); CMake builds the one for the system the program is
// made for.

namespace sorvane::cli::platform {

// Whether the system passes the command line as bytes (POSIX systems): any
// bytes, which the text arguments are decoded from as UTF-8, so that a name
// that is not valid UTF-8 would be read as another one. False where it
// passes UTF-16 text (Windows): the text arguments are that text whole, and
// argv is only a lossy copy of it in the ANSI code page.
bool command_line_is_bytes();

// The help text's sentences on what stops the scan from the console and the
// exit status it then ends with: the requests that install_stop_handlers()
// (console_platform.h) takes on this system. Ends with a line end.
const char* stop_help_text();

}  // namespace sorvane::cli::platform
