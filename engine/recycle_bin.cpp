// The recycle-bin hand-off.
#include "photo_tool_v16.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cstdio>

namespace sorvane {

namespace {

// Throws RecycleBinUnavailable unless the platform's recycle bin can take
// files. On Windows and macOS the system's bin is always there (a file it
// refuses is reported on its own). Elsewhere the freedesktop.org home trash
// must exist, or be creatable, and be writable: a probe file is created in
// it, since permission bits alone say nothing when running as root.
void ensure_recycle_bin() {
#if !defined(Q_OS_WIN) && !defined(Q_OS_DARWIN)
    const QString data_home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data_home.isEmpty())
        throw RecycleBinUnavailable("The recycle bin is not available: no folder for the trash");
    const QString trash = data_home + QStringLiteral("/Trash");
    const auto unavailable = [&trash](const QString& why) {
        return RecycleBinUnavailable(QStringLiteral("The recycle bin is not available: %1 (%2)")
                                         .arg(why, trash)
                                         .toStdString());
    };
    if (!QDir().mkpath(trash + QStringLiteral("/files")) ||
        !QDir().mkpath(trash + QStringLiteral("/info")))
        throw unavailable(QStringLiteral("cannot create the trash folder"));
    QTemporaryFile probe(trash + QStringLiteral("/info/.sorvane-probe-XXXXXX"));
    if (!probe.open()) throw unavailable(QStringLiteral("cannot write to the trash folder"));
#endif
}

void print_line(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

std::vector<DeletionFailure> stage_for_deletion(const QStringList& files,
                                                const QString& /*src_folder*/) {
    ensure_recycle_bin();
    std::vector<DeletionFailure> failures;
    for (const QString& path : files) {
        QFile file(QDir::toNativeSeparators(QDir::cleanPath(path)));
        if (file.moveToTrash()) continue;
        QString reason = file.errorString();
        if (file.error() == QFileDevice::NoError || reason.isEmpty())
            reason = QStringLiteral("the recycle bin refused the file");
        print_line(QStringLiteral("Error deleting %1: %2").arg(path, reason));
        failures.push_back({path, reason});
    }
    return failures;
}

}  // namespace sorvane
