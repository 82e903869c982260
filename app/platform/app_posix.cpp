// The window's system calls on Linux and the other POSIX systems.
#include "app_platform.h"

#include <QFile>
#include <QGuiApplication>

#include <dirent.h>

namespace sorvane::platform {

void set_desktop_identity(const QString& id) { QGuiApplication::setDesktopFileName(id); }

bool folder_can_be_listed(const QString& folder) {
    DIR* const dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

}  // namespace sorvane::platform
