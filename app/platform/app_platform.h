#pragma once

// What the window needs from the operating system, one implementation file
// per system (app_posix.cpp, app_windows.cpp); CMake builds the one for the
// system the program is made for.

#include <QString>

namespace sorvane::platform {

// Gives the process `id` as its identity on the desktop. On Windows it is
// the explicit application user model ID, which must be set before the
// process shows any window; elsewhere it is the desktop file name, matched
// against the launcher entry. Call before the application object exists.
// Never fails: without the ID the desktop groups the windows by the
// executable instead.
void set_desktop_identity(const QString& id);

// Whether the folder at `folder` can be opened for its listing by this
// process now: not when this user may not list it, nor (on Windows) while
// another program holds it without sharing.
bool folder_can_be_listed(const QString& folder);

}  // namespace sorvane::platform
