// The mover: files into the kind sub-folders of a review folder, never replacing.
#include "file_ops.h"
#include "native_path.h"
#include "photo_tool_v16.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <limits>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#endif

namespace sorvane {

MoveError::MoveError(QString file_, QString reason_, MoveResult moved_before_)
    : std::runtime_error(reason_.toStdString()),
      file(std::move(file_)),
      reason(std::move(reason_)),
      moved_before(std::move(moved_before_)) {}

// ---------------------------------------------------------------------------
// File-system steps

namespace file_ops {

bool something_at(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

#ifdef Q_OS_WIN

PlaceOutcome rename_no_replace(const QString& from, const QString& to) {
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    // No MOVEFILE_REPLACE_EXISTING: an existing name is refused. No
    // MOVEFILE_COPY_ALLOWED: another volume is reported, and copied by us.
    if (::MoveFileExW(f.c_str(), t.c_str(), 0)) return {Placement::Done, {}};
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {Placement::Taken, {}};
    if (code == ERROR_NOT_SAME_DEVICE) return {Placement::OtherVolume, {}};
    return {Placement::Failed, qt_error_string(static_cast<int>(code))};
}

QString remove_file(const QString& path) {
    const std::wstring p = QDir::toNativeSeparators(path).toStdWString();
    if (::DeleteFileW(p.c_str())) return {};
    return qt_error_string(static_cast<int>(::GetLastError()));
}

void sync_folder(const QString& /*dir*/) {}

namespace {
bool flush_to_disk(QFile& file) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
}

bool copy_modification_time(const QFile& source, QFile& copy) {
    return copy.setFileTime(QFileInfo(source.fileName()).lastModified(),
                            QFileDevice::FileModificationTime);
}
}  // namespace

#else

namespace {
PlaceOutcome outcome_of_errno(int code) {
    if (code == EEXIST || code == ENOTEMPTY) return {Placement::Taken, {}};
    if (code == EXDEV) return {Placement::OtherVolume, {}};
    return {Placement::Failed, qt_error_string(code)};
}
}  // namespace

PlaceOutcome rename_no_replace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return {Placement::Done, {}};
    // EINVAL and the like: this file system cannot refuse a replacing rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return outcome_of_errno(errno);
#endif
    // link() never replaces; the source name is dropped only once the new
    // one exists.
    if (::link(f.constData(), t.constData()) == 0) {
        if (::unlink(f.constData()) == 0) return {Placement::Done, {}};
        const int code = errno;
        ::unlink(t.constData());
        return {Placement::Failed, qt_error_string(code)};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        return outcome_of_errno(errno);
    // No hard links here: claim the name with an exclusive create, then let
    // the rename replace only that empty placeholder of ours.
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return outcome_of_errno(errno);
    ::close(fd);
    if (::rename(f.constData(), t.constData()) == 0) return {Placement::Done, {}};
    const int code = errno;
    ::unlink(t.constData());
    return outcome_of_errno(code);
}

QString remove_file(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) == 0) return {};
    return qt_error_string(errno);
}

void sync_folder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

namespace {
bool flush_to_disk(QFile& file) { return ::fsync(file.handle()) == 0; }

// Copies the time to the nanosecond, which QFileDevice::setFileTime would
// cut to milliseconds.
bool copy_modification_time(const QFile& source, QFile& copy) {
    struct stat st {};
    if (::fstat(source.handle(), &st) != 0) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return ::futimens(copy.handle(), times) == 0;
}
}  // namespace

#endif

CopyOutcome copy_to_temp(const QString& source, const QString& target_dir) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {{}, QStringLiteral("cannot read the file: %1").arg(in.errorString())};
    const qint64 expected = in.size();

    QFile out;
    for (int n = 0;; ++n) {
        out.setFileName(join_path(target_dir, QStringLiteral(".sorvane-move-%1.part").arg(n)));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) break;
        if (!something_at(out.fileName()) || n >= 9999)
            return {{},
                    QStringLiteral("cannot create a file in %1: %2")
                        .arg(target_dir, out.errorString())};
    }

    const auto fail = [&out](const QString& why) {
        out.close();
        QFile::remove(out.fileName());
        return CopyOutcome{{}, why};
    };

    constexpr qint64 chunk_size = 1 << 20;
    QByteArray buffer(chunk_size, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), chunk_size);
        if (got < 0) return fail(QStringLiteral("cannot read the file: %1").arg(in.errorString()));
        if (got == 0) break;
        // A short write is retried; the retry reports why (a full disk).
        for (qint64 done = 0; done < got;) {
            const qint64 put = out.write(buffer.constData() + done, got - done);
            if (put <= 0)
                return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
            done += put;
        }
        copied += got;
    }
    if (copied != expected || in.size() != expected)
        return fail(QStringLiteral("the file changed while it was copied"));
    if (!copy_modification_time(in, out))
        return fail(QStringLiteral("cannot keep the modification time of the file"));
    if (!flush_to_disk(out))
        return fail(QStringLiteral("cannot write the copy to disk: %1").arg(out.errorString()));
    if (out.size() != expected) return fail(QStringLiteral("the copy has the wrong size"));
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
    return {out.fileName(), {}};
}

}  // namespace file_ops

// ---------------------------------------------------------------------------
// The mover

namespace {

using file_ops::Placement;

struct NameParts {
    QString base_name;
    QString extension;  // from the last dot, dot included; may be empty
};

// The extension runs from the last dot, unless only dots come before it (a
// leading dot belongs to the base name).
NameParts split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return {name.left(dot), name.mid(dot)};
    }
    return {name, {}};
}

QString kind_folder(MediaKind kind) {
    switch (kind) {
        case MediaKind::Image:
            return QStringLiteral("Images");
        case MediaKind::Video:
            return QStringLiteral("Videos");
        case MediaKind::Audio:
            return QStringLiteral("Audio");
        case MediaKind::Other:
            break;
    }
    return QStringLiteral("Others");
}

// The nearest part of `path` (itself or a folder above it) that exists but is
// not a folder; empty when there is none.
QString blocking_non_folder(const QString& path) {
    QString p = path;
    for (;;) {
        const QFileInfo info(p);
        if (info.exists() || info.isSymLink()) return info.isDir() ? QString() : p;
        const QString parent = info.path();
        if (parent == p || parent.isEmpty() || parent == QLatin1String(".")) return {};
        p = parent;
    }
}

// Creates `dir` and every missing folder above it; empty on success,
// otherwise why it failed.
QString make_folders(const QString& dir) {
    if (QFileInfo(dir).isDir()) return {};
    std::error_code ec;
    std::filesystem::create_directories(fs_path(dir), ec);
    if (!ec && QFileInfo(dir).isDir()) return {};
    const QString blocker = blocking_non_folder(dir);
    if (!blocker.isEmpty()) return QStringLiteral("%1 is a file, not a folder").arg(blocker);
    return QStringLiteral("cannot create the folder %1: %2")
        .arg(dir, ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("unknown error"));
}

struct Placed {
    QString dest;  // where the file went, when placement is Done
    Placement placement = Placement::Failed;
    QString error;  // for Failed
};

// Renames `from` into `target_dir` under `name`, or under the first free
// "{base_name}_{counter}{extension}". A name that turns out to be taken at
// the moment of the rename is skipped like any other.
Placed place_at_free_name(const QString& from, const QString& target_dir, const QString& name) {
    const NameParts parts = split_name(name);
    QString dest = join_path(target_dir, name);
    for (int counter = 1;; ++counter) {
        if (!file_ops::something_at(dest)) {
            const file_ops::PlaceOutcome r = file_ops::rename_no_replace(from, dest);
            if (r.placement != Placement::Taken) return {dest, r.placement, r.error};
        }
        if (counter == std::numeric_limits<int>::max())
            return {
                {}, Placement::Failed, QStringLiteral("no free name left in %1").arg(target_dir)};
        dest = join_path(
            target_dir,
            QStringLiteral("%1_%2%3").arg(parts.base_name).arg(counter).arg(parts.extension));
    }
}

// Moves one file; returns its new path or throws MoveError.
QString move_one(const QString& source, const QString& base_folder, const MoveResult& so_far) {
    const auto fail = [&](const QString& reason) { throw MoveError(source, reason, so_far); };

    const QString name = QFileInfo(source).fileName();
    const QString target_dir = join_path(base_folder, kind_folder(kind_of(name)));
    if (const QString why = make_folders(target_dir); !why.isEmpty()) fail(why);

    const QFileInfo info(source);
    if (!info.exists() && !info.isSymLink()) fail(QStringLiteral("the file no longer exists"));
    if (info.isDir() && !info.isSymLink()) fail(QStringLiteral("this is a folder, not a file"));

    const Placed same_volume = place_at_free_name(source, target_dir, name);
    if (same_volume.placement == Placement::Done) return same_volume.dest;
    if (same_volume.placement == Placement::Failed)
        fail(QStringLiteral("cannot move the file: %1").arg(same_volume.error));

    // Another volume: a finished, flushed copy is renamed into a free name
    // before the source goes.
    if (info.isSymLink()) fail(QStringLiteral("a link cannot be moved to another volume"));
    const file_ops::CopyOutcome copy = file_ops::copy_to_temp(source, target_dir);
    if (!copy.error.isEmpty()) fail(copy.error);
    const Placed placed = place_at_free_name(copy.temp_path, target_dir, name);
    if (placed.placement != Placement::Done) {
        file_ops::remove_file(copy.temp_path);
        fail(QStringLiteral("cannot move the copy into place: %1").arg(placed.error));
    }
    file_ops::sync_folder(target_dir);
    if (const QString why = file_ops::remove_file(source); !why.isEmpty()) {
        // Both copies are whole; keep the original where it was.
        file_ops::remove_file(placed.dest);
        fail(QStringLiteral("cannot remove the file after copying it: %1").arg(why));
    }
    return placed.dest;
}

void record_move(MoveResult& result, const QString& source, const QString& dest) {
    result.actual_moved_files.append(source);
    result.moved_count = static_cast<int>(result.actual_moved_files.size());
    const QFileInfo moved(dest);
    if (moved.exists()) result.recovered_bytes += moved.size();
}

}  // namespace

MoveResult move_files(const QStringList& files, const QString& base_folder) {
    MoveResult result;
    for (const QString& source : files) {
        result.recovered_size = format_size(result.recovered_bytes);
        record_move(result, source, move_one(source, base_folder, result));
    }
    result.recovered_size = format_size(result.recovered_bytes);
    return result;
}

MoveResult move_review_files(const QList<ReviewPair>& pairs, const QString& base_folder) {
    MoveResult result;
    for (const ReviewPair& pair : pairs) {
        result.recovered_size = format_size(result.recovered_bytes);
        if (const QString why = make_folders(base_folder); !why.isEmpty())
            throw MoveError(pair.file_to_move, why, result);
        record_move(result, pair.file_to_move, move_one(pair.file_to_move, base_folder, result));
    }
    result.recovered_size = format_size(result.recovered_bytes);
    return result;
}

}  // namespace sorvane
