#pragma once

// A media path as the standard library's file-system path, in the platform's
// own encoding (wide on Windows, the locale's bytes elsewhere). Private to the
// engine.

#include <QFile>
#include <QString>

#include <filesystem>
#include <system_error>

namespace sorvane {

inline std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Whether `path` names a pipe, a socket or a device rather than a file or a
// folder. The reading stage never opens one: opening a pipe that has no
// writer blocks for ever, and a device may never reach its end. A path that
// cannot be examined is not one (its open reports why).
inline bool is_special_file(const QString& path) {
    std::error_code ec;
    return std::filesystem::is_other(std::filesystem::status(fs_path(path), ec));
}

}  // namespace sorvane
