#pragma once

// A media path as the standard library's file-system path, in the platform's
// own encoding (wide on Windows; elsewhere UTF-8 bytes, as QFile::encodeName
// gives them, whatever the locale). Private to the engine.

#include <QFile>
#include <QString>

#include <filesystem>
#include <string>
#include <system_error>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <QDir>
#endif

namespace sorvane {

inline std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

#ifdef Q_OS_WIN
// `path` as Windows' own calls take it at any length: made absolute and
// normalised by the system as each of its calls would (separators, "." and
// "..", the dots and blanks that end a name), then given the \\?\ prefix
// (\\?\UNC\ for a share), which lifts the limit of 260 characters whatever
// the system's long-path setting. A path with a prefix is kept as it is.
inline std::wstring win32_path(const QString& path) {
    const std::wstring in = QDir::toNativeSeparators(path).toStdWString();
    if (in.rfind(L"\\\\?\\", 0) == 0 || in.rfind(L"\\\\.\\", 0) == 0) return in;
    const DWORD needed = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return in;
    std::wstring full(needed, L'\0');
    const DWORD written = GetFullPathNameW(in.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) return in;
    full.resize(written);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}
#endif

// Whether `path` names a pipe, a socket or a device rather than a file or a
// folder. The reading stage never opens one: opening a pipe that has no
// writer blocks for ever, and a device may never reach its end. A path that
// cannot be examined is not one (its open reports why).
inline bool is_special_file(const QString& path) {
    std::error_code ec;
    return std::filesystem::is_other(std::filesystem::status(fs_path(path), ec));
}

}  // namespace sorvane
