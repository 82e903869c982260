#pragma once

// A media path as the standard library's file-system path, in the platform's
// own encoding (wide on Windows, the locale's bytes elsewhere). Private to the
// engine.

#include <QFile>
#include <QString>

#include <filesystem>

namespace sorvane {

inline std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace sorvane
