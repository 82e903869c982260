#pragma once

// Shared by the Windows platform files (windows.cpp, windows_trash.cpp) alone,
// and by the tests that drive their pure parts.

#include "file_system.h"
#include "status.h"

#include <QString>

#include <cstdint>
#include <string>

namespace sorvane::platform {

// `path` as Windows' own calls take it at any length, in its \\?\ form
// (\\?\UNC\ for a share), made without the system's normalisation: made
// absolute against the current folder (a path rooted without a drive, "\x",
// on the current folder's drive or share; "D:x" in drive D's own current
// folder), its separators made '\' and repeated ones collapsed, its "." and
// ".." steps resolved by the text (".." never climbs above the drive's root
// or the share); nothing else changes, so that a name ending in a dot or a
// blank keeps them. A path that already starts with \\?\ or \\.\ is kept as
// it is, and so is the empty path, which names nothing (never the current
// folder). A root alone ends with '\' ("\\?\C:\"), any other path without one.
std::wstring native_path(const QString& path);

// What a listing's entry is, from its attributes and, when they have
// FILE_ATTRIBUTE_REPARSE_POINT, its reparse tag (ignored otherwise): a folder
// whose reparse point redirects to another name (a name surrogate: a
// symbolic link, a junction or mount point) is LinkedFolder; a folder with a
// reparse point of another kind (a cloud folder, deduplication) is a Folder;
// anything that is no folder, a link to a file included, is a File.
EntryType entry_type_of(std::uint32_t attributes, std::uint32_t reparse_tag);

// Whether attributes say that the data is not on this disk, so that opening
// or reading the file would download or recall it: recall on data access,
// recall on open (a cloud placeholder), or offline (moved to other storage).
bool is_online_only(std::uint32_t attributes);

// The shell's Recycle Bin (windows_trash.cpp).
Status windows_send_to_trash(const QString& path);

}  // namespace sorvane::platform
