// The window's system calls on Linux and the other POSIX systems.
#include "app_platform.h"

#include <QGuiApplication>

namespace sorvane::platform {

void set_desktop_identity(const QString& id) { QGuiApplication::setDesktopFileName(id); }

}  // namespace sorvane::platform
