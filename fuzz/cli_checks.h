#pragma once

// What must hold for any command line and any name that sorvane-scan shows,
// checked by the fuzz targets and by the tests that replay the inputs those
// targets once caught (tests/fuzz_inputs/). Each returns empty when it holds,
// else what went wrong.

#include <QByteArray>

#include <string>

namespace sorvane::fuzz {

// `bytes` split at every NUL byte into the arguments after the program's
// name, as the system would pass them (bytes that need not be UTF-8), read by
// read_command_line twice: the same outcome both times; a valid command line
// names a folder and a known level, or a log to restore from and nothing of a scan; a refused one
// gives a reason on one line that shows no raw control or direction character.
std::string check_command_line(const QByteArray& bytes);

// `bytes` as text (as UTF-8, and as raw UTF-16 that may hold lone
// surrogates) through visible() and visible_text(): no raw control or
// direction character comes out, and a line break only where kept.
std::string check_visible(const QByteArray& bytes);

}  // namespace sorvane::fuzz
