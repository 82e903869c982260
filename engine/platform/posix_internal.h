#pragma once

// Shared by the POSIX platform files (posix.cpp, gio_trash.cpp) and their
// tests.

#include "status.h"

#include <QString>

#include <string_view>

namespace sorvane::platform {

// GIO's freedesktop.org trash (gio_trash.cpp).
Status gio_ensure_recycle_bin();
Status gio_send_to_trash(const QString& path);

// The processors that a cgroup v2 cpu.max line ("QUOTA PERIOD", or "max
// PERIOD" for none) lets a process keep busy: QUOTA / PERIOD rounded up. 0
// for no quota, and for a line that does not read as one.
int processors_of_cpu_max(std::string_view line);

}  // namespace sorvane::platform
