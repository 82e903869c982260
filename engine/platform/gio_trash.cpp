// The recycle bin on Linux and other free desktops: GIO's freedesktop.org
// trash, which also writes the restore path percent-encoded.
#include "file_system.h"
#include "posix_internal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <gio/gio.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace sorvane::platform {

namespace {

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

}  // namespace

// Sends one file to the freedesktop.org trash.
Status gio_send_to_trash(const QString& path) {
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

// The home trash must exist, or be creatable, and be writable: a probe file
// is created in it, since permission bits alone say nothing when running as
// root.
Status gio_ensure_recycle_bin() {
    const QString trash = home_trash();
    if (trash.isEmpty())
        return Status::failure(
            QStringLiteral("The recycle bin is not available: no folder for the trash"));
    const auto unavailable = [&trash](const QString& why) {
        return Status::failure(
            QStringLiteral("The recycle bin is not available: %1 (%2)").arg(why, trash));
    };
    if (!QDir().mkpath(trash + QStringLiteral("/files")) ||
        !QDir().mkpath(trash + QStringLiteral("/info")))
        return unavailable(QStringLiteral("cannot create the trash folder"));
    QTemporaryFile probe(trash + QStringLiteral("/info/.sorvane-probe-XXXXXX"));
    if (!probe.open()) return unavailable(QStringLiteral("cannot write to the trash folder"));
    return {};
}

}  // namespace sorvane::platform
