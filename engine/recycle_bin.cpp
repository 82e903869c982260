// The recycle-bin hand-off.
#include "photo_tool_v16.h"
#include "status.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdlib>
#include <memory>

#ifdef SORVANE_GIO_TRASH
#include <gio/gio.h>
#endif

namespace sorvane {

namespace {

#ifdef SORVANE_GIO_TRASH

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The home trash as GIO will use it: its data folder is read once per process
// (XDG_DATA_HOME, else ~/.local/share), so this is the one to test.
QString home_trash() {
    const char* data_home = g_get_user_data_dir();
    if (!data_home || !*data_home) return {};
    return QFile::decodeName(data_home) + QStringLiteral("/Trash");
}

#endif

// Throws RecycleBinUnavailable unless the platform's recycle bin can take
// files. On Windows and macOS the system's bin is always there (a file it
// refuses is reported on its own). Elsewhere (GIO's freedesktop.org trash,
// which also writes the restore path percent-encoded) the home trash
// must exist, or be creatable, and be writable: a probe file is created in
// it, since permission bits alone say nothing when running as root.
void ensure_recycle_bin() {
#ifdef SORVANE_GIO_TRASH
    const QString trash = home_trash();
    if (trash.isEmpty())
        throw RecycleBinUnavailable("The recycle bin is not available: no folder for the trash");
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

#ifdef SORVANE_GIO_TRASH

bool has_parent_step(const QByteArray& native) {
    for (const QByteArray& part : native.split('/'))
        if (part == "..") return true;
    return false;
}

// The path as the system itself resolves it. GIO folds ".." by the text
// alone, but through a symbolic link "link/../x" names a file beside the
// link's target, not beside the link: so when the path has a ".." step, its
// folder is resolved by the system first. The last step is kept as it is,
// so that a link handed over goes to the trash itself, not its target.
// Empty, with errno set, when the folder cannot be resolved.
QByteArray resolved_for_trash(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (!has_parent_step(native)) return native;
    const qsizetype slash = native.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArray(".") : native.left(slash);
    QByteArray name = native.mid(slash + 1);
    if (folder.isEmpty()) folder = "/";
    if (name.isEmpty() || name == "." || name == "..") {
        folder = native;  // names a folder: resolve the whole of it
        name.clear();
    }
    const std::unique_ptr<char, FreeDeleter> real(realpath(folder.constData(), nullptr));
    if (!real) return {};
    QByteArray out(real.get());
    if (!name.isEmpty()) out += (out.endsWith('/') ? "" : "/") + name;
    return out;
}

// Sends one file to the freedesktop.org trash.
Status send_to_trash(const QString& path) {
    const QByteArray target = resolved_for_trash(path);
    if (target.isEmpty()) {
        const QString reason = qt_error_string(errno);
        return Status::failure(reason.isEmpty() ? QStringLiteral("the folder cannot be resolved")
                                                : reason);
    }
    const std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(target.constData()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
    const std::unique_ptr<GError, GErrorFree> error(raw_error);
    QString reason = error ? QString::fromUtf8(error->message) : QString();
    return Status::failure(reason.isEmpty() ? QStringLiteral("the recycle bin refused the file")
                                            : reason);
}

#else

// Sends one file to the system's recycle bin. Windows folds "." and ".." by
// the text, as its own path rules do.
Status send_to_trash(const QString& path) {
#ifdef Q_OS_WIN
    QFile file(QDir::toNativeSeparators(QDir::cleanPath(path)));
#else
    QFile file(path);
#endif
    if (file.moveToTrash()) return {};
    QString reason = file.errorString();
    if (file.error() == QFileDevice::NoError || reason.isEmpty())
        reason = QStringLiteral("the recycle bin refused the file");
    return Status::failure(reason);
}

#endif

}  // namespace

std::vector<DeletionFailure> stage_for_deletion(const QStringList& files,
                                                const QString& /*src_folder*/,
                                                DiagnosticSink& diagnostics) {
    ensure_recycle_bin();
    std::vector<DeletionFailure> failures;
    for (const QString& path : files) {
        const Status sent = send_to_trash(path);
        if (sent.ok()) continue;
        const QString& reason = sent.reason();
        diagnostics.diagnostic(QStringLiteral("Error deleting %1: %2").arg(path, reason));
        failures.push_back({path, reason});
    }
    return failures;
}

}  // namespace sorvane
