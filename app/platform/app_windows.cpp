// The window's system calls on Windows.
#include "app_platform.h"

#include <QDir>

#include <qt_windows.h>
// After windows.h, whose types it needs.
#include <shobjidl.h>

namespace sorvane::platform {

void set_desktop_identity(const QString& id) {
    // The status is of no consequence to the program: without an ID its
    // windows are grouped by the executable's path instead.
    SetCurrentProcessExplicitAppUserModelID(id.toStdWString().c_str());
}

bool folder_can_be_listed(const QString& folder) {
    // Opened as for a listing, sharing everything.
    const HANDLE handle =
        CreateFileW(QDir::toNativeSeparators(folder).toStdWString().c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

}  // namespace sorvane::platform
