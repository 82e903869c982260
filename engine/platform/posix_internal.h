#pragma once

// Shared by the POSIX platform files (posix.cpp, gio_trash.cpp) alone.

#include "status.h"

#include <QString>

namespace sorvane::platform {

// GIO's freedesktop.org trash (gio_trash.cpp).
Status gio_ensure_recycle_bin();
Status gio_send_to_trash(const QString& path);

}  // namespace sorvane::platform
