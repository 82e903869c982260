// The window's system calls on Windows.
#include "app_platform.h"

#include <qt_windows.h>
// After windows.h, whose types it needs.
#include <shobjidl.h>

namespace sorvane::platform {

void set_desktop_identity(const QString& id) {
    // The status is of no consequence to the program: without an ID its
    // windows are grouped by the executable's path instead.
    SetCurrentProcessExplicitAppUserModelID(id.toStdWString().c_str());
}

}  // namespace sorvane::platform
