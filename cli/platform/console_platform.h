#pragma once

// What sorvane-scan's console needs from the operating system: standard
// error's kind, text for a console that shows text rather than bytes, and
// the handlers of the requests to stop. One implementation file per system
// (console_posix.cpp, console_windows.cpp); CMake builds the one for the
// system the program is made for.

#include <QByteArray>

#include <cstdio>

namespace sorvane::cli::platform {

// Whether standard error is a terminal.
bool stderr_is_terminal();

// When `stream` is a console that shows text rather than bytes (a Windows
// console, which would show the bytes in its own code page), writes the
// UTF-8 text `utf8` to it whole, after what the stream's buffer already
// holds, and returns true; also when the console stopped taking the text
// part-way, since what it refuses can be shown in no other way. Otherwise
// writes nothing and returns false, and the caller writes the bytes to the
// stream: so always on POSIX systems, whose terminals take the bytes.
bool write_to_text_console(std::FILE* stream, const QByteArray& utf8);

// Called for each request to stop: in signal context on POSIX systems, on a
// thread of the console's own on Windows, so it may use nothing but
// lock-free atomics. `signal_number` is the signal that came (SIGINT,
// SIGTERM or SIGHUP); Windows' Ctrl-C and Ctrl-Break both give SIGINT.
using StopHandler = void (*)(int signal_number);

// From now on each request to stop calls `handler`: Ctrl-C, SIGTERM and
// SIGHUP on POSIX systems, Ctrl-C and Ctrl-Break on Windows. Until
// hold_stop_handlers(), a repeated request has the system's default effect
// and ends the process: on POSIX systems a second signal of a kind already
// handled, on Windows any press once one has been handled in the process. A
// POSIX signal that the process was started with ignored (a background job,
// nohup) stays ignored. One installation at a time.
void install_stop_handlers(StopHandler handler);

// From now on no request to stop ends the process: each only calls the
// handler, also one of a kind that has come before.
// Meant for while the handlers are installed.
void hold_stop_handlers();

// Gives back the handling that the requests had before
// install_stop_handlers(), and forgets hold_stop_handlers().
void remove_stop_handlers();

}  // namespace sorvane::cli::platform
