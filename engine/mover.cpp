// The mover: files into the kind sub-folders of a review folder, never replacing.
#include "file_ops.h"
#include "native_path.h"
#include "photo_tool_v16.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <filesystem>
#include <limits>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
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

namespace {
// Removes a file; fails with the file system's message.
Status remove_file(const QString& path);

// Flushes a folder's entries to disk where the platform allows it.
void sync_folder(const QString& dir);

// Removes what a failed step of this move made at `path` (`what` names it
// for the user); on failure, the reason names what is left behind.
Status remove_left_behind(const QString& path, const char* what) {
    const Status removed = remove_file(path);
    if (removed.ok()) return removed;
    return Status::failure(QStringLiteral("cannot remove the %1 %2: %3")
                               .arg(QLatin1String(what), path, removed.reason()));
}
}  // namespace

#ifdef Q_OS_WIN

Outcome<Placement> rename_no_replace(const QString& from, const QString& to) {
    const std::wstring f = win32_path(from);
    const std::wstring t = win32_path(to);
    // No MOVEFILE_REPLACE_EXISTING: an existing name is refused. No
    // MOVEFILE_COPY_ALLOWED: another volume is reported, and copied by us.
    if (::MoveFileExW(f.c_str(), t.c_str(), 0)) return Placement::Done;
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placement::Taken;
    if (code == ERROR_NOT_SAME_DEVICE) return Placement::OtherVolume;
    return Status::failure(qt_error_string(static_cast<int>(code)));
}

namespace {
Status remove_file(const QString& path) {
    const std::wstring p = win32_path(path);
    if (::DeleteFileW(p.c_str())) return {};
    return Status::failure(qt_error_string(static_cast<int>(::GetLastError())));
}

void sync_folder(const QString& /*dir*/) {}

bool flush_to_disk(QFile& file) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && ::FlushFileBuffers(handle);
}

bool copy_modification_time(const QFile& source, QFile& copy) {
    return copy.setFileTime(QFileInfo(source.fileName()).lastModified(),
                            QFileDevice::FileModificationTime);
}

// Access on Windows follows the folder's rules, which the copy takes.
Status copy_permissions(const QFile& /*source*/, QFile& /*copy*/) { return {}; }

// An open partial copy cannot be removed on Windows: the open handle is the mark.
CopyLock lock_copy(QFile& /*copy*/) { return CopyLock(); }

// Only a copy that no process holds open can be removed.
bool remove_if_unheld(const QString& path) { return remove_file(path).ok(); }
}  // namespace

CopyLock& CopyLock::operator=(CopyLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}
CopyLock::~CopyLock() = default;

#else

namespace {
Outcome<Placement> outcome_of_errno(int code) {
    if (code == EEXIST || code == ENOTEMPTY) return Placement::Taken;
    if (code == EXDEV) return Placement::OtherVolume;
    return Status::failure(qt_error_string(code));
}
}  // namespace

Outcome<Placement> rename_no_replace(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from);
    const QByteArray t = QFile::encodeName(to);
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0)
        return Placement::Done;
    // EINVAL and the like: this file system cannot refuse a replacing rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return outcome_of_errno(errno);
#endif
    // link() never replaces; the source name is dropped only once the new
    // one exists.
    if (::link(f.constData(), t.constData()) == 0) {
        if (::unlink(f.constData()) == 0) return Placement::Done;
        const int code = errno;
        return Status::failure(qt_error_string(code))
            .also_failed(remove_left_behind(to, "new link"));
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        return outcome_of_errno(errno);
    // No hard links here: claim the name with an exclusive create, then let
    // the rename replace only that empty placeholder of ours.
    const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return outcome_of_errno(errno);
    ::close(fd);
    if (::rename(f.constData(), t.constData()) == 0) return Placement::Done;
    const int code = errno;
    const Status undone = remove_left_behind(to, "empty placeholder");
    Outcome<Placement> failed = outcome_of_errno(code);
    if (undone.ok()) return failed;
    // The name is still ours, with the placeholder in it: a failure, whatever
    // the rename said.
    return (failed.ok() ? Status::failure(qt_error_string(code)) : failed.status())
        .also_failed(undone);
}

namespace {
Status remove_file(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) == 0) return {};
    return Status::failure(qt_error_string(errno));
}

void sync_folder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool flush_to_disk(QFile& file) { return ::fsync(file.handle()) == 0; }

// Copies the time to the nanosecond, which QFileDevice::setFileTime would
// cut to milliseconds.
bool copy_modification_time(const QFile& source, QFile& copy) {
    struct stat st {};
    if (::fstat(source.handle(), &st) != 0) return false;
    const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    return ::futimens(copy.handle(), times) == 0;
}

// What a rename keeps: the permission bits, and the owner and group where we
// may set them (root). The owner goes first: changing it clears the set-id bits.
Status copy_permissions(const QFile& source, QFile& copy) {
    struct stat st {};
    if (::fstat(source.handle(), &st) != 0)
        return Status::failure(QStringLiteral("cannot read the permissions of the file: %1")
                                   .arg(qt_error_string(errno)));
    if (::geteuid() == 0 && ::fchown(copy.handle(), st.st_uid, st.st_gid) != 0)
        return Status::failure(
            QStringLiteral("cannot keep the owner of the file: %1").arg(qt_error_string(errno)));
    if (::fchmod(copy.handle(), st.st_mode & 07777) != 0)
        return Status::failure(QStringLiteral("cannot keep the permissions of the file: %1")
                                   .arg(qt_error_string(errno)));
    return {};
}

// The lock lives on a descriptor of its own, so that it outlasts the
// QFile that wrote the copy; the kernel drops it if the process dies.
CopyLock lock_copy(QFile& copy) {
    if (::flock(copy.handle(), LOCK_EX | LOCK_NB) != 0) return CopyLock();
    return CopyLock(::fcntl(copy.handle(), F_DUPFD_CLOEXEC, 0));
}

// Removes `path` only when it is a plain file that no living process holds
// locked, that is, a copy whose mover is gone.
bool remove_if_unheld(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(p.constData()) == 0;
    ::close(fd);
    return removed;
}
}  // namespace

CopyLock& CopyLock::operator=(CopyLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

CopyLock::~CopyLock() {
    if (fd_ >= 0) ::close(fd_);
}

#endif

namespace {
constexpr char PARTIAL_PREFIX[] = ".sorvane-move-";
constexpr char PARTIAL_SUFFIX[] = ".part";
constexpr int PARTIAL_DIGITS = 16;
}  // namespace

bool is_partial_copy_name(const QString& name) {
    const qsizetype prefix = sizeof PARTIAL_PREFIX - 1;
    const qsizetype suffix = sizeof PARTIAL_SUFFIX - 1;
    if (name.size() != prefix + PARTIAL_DIGITS + suffix ||
        !name.startsWith(QLatin1String(PARTIAL_PREFIX)) ||
        !name.endsWith(QLatin1String(PARTIAL_SUFFIX)))
        return false;
    for (qsizetype i = prefix; i < prefix + PARTIAL_DIGITS; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

void remove_partial_copies(const QString& dir) {
    const QStringList names =
        QDir(dir).entryList({QLatin1String(PARTIAL_PREFIX) + '*' + QLatin1String(PARTIAL_SUFFIX)},
                            QDir::Files | QDir::Hidden | QDir::System);
    bool removed = false;
    for (const QString& name : names) {
        if (is_partial_copy_name(name)) removed |= remove_if_unheld(join_path(dir, name));
    }
    if (removed) sync_folder(dir);
}

Outcome<PartialCopy> copy_to_temp(const QString& source, const QString& target_dir) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Status::failure(QStringLiteral("cannot read the file: %1").arg(in.errorString()));
    const qint64 expected = in.size();

    // Private while it fills: the source's permissions come at the end.
    QFile out;
    for (int n = 0;; ++n) {
        const QString digits = QString::number(QRandomGenerator::global()->generate64(), 16)
                                   .rightJustified(PARTIAL_DIGITS, QLatin1Char('0'));
        out.setFileName(join_path(
            target_dir, QLatin1String(PARTIAL_PREFIX) + digits + QLatin1String(PARTIAL_SUFFIX)));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
        if (!something_at(out.fileName()) || n >= 99)
            return Status::failure(QStringLiteral("cannot create a file in %1: %2")
                                       .arg(target_dir, out.errorString()));
    }
    CopyLock lock = lock_copy(out);

    const auto fail = [&out](const QString& why) -> Outcome<PartialCopy> {
        out.close();
        return Status::failure(why).also_failed(remove_left_behind(out.fileName(), "partial copy"));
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
    if (const Status kept = copy_permissions(in, out); !kept.ok()) return fail(kept.reason());
    if (!copy_modification_time(in, out))
        return fail(QStringLiteral("cannot keep the modification time of the file"));
    if (!flush_to_disk(out))
        return fail(QStringLiteral("cannot write the copy to disk: %1").arg(out.errorString()));
    if (out.size() != expected) return fail(QStringLiteral("the copy has the wrong size"));
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
    return PartialCopy{out.fileName(), std::move(lock)};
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

// Creates `dir` and every missing folder above it.
Status make_folders(const QString& dir) {
    if (QFileInfo(dir).isDir()) return {};
    std::error_code ec;
    std::filesystem::create_directories(fs_path(dir), ec);
    if (!ec && QFileInfo(dir).isDir()) return {};
    const QString blocker = blocking_non_folder(dir);
    if (!blocker.isEmpty())
        return Status::failure(QStringLiteral("%1 is a file, not a folder").arg(blocker));
    return Status::failure(
        QStringLiteral("cannot create the folder %1: %2")
            .arg(dir, ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("unknown error")));
}

struct Placed {
    QString dest;  // where the file went, when placement is Done
    Placement placement = Placement::Done;
};

// The longest file name that `dir` takes, in the units of name_length().
qsizetype longest_name(const QString& dir) {
#ifdef Q_OS_WIN
    Q_UNUSED(dir);
    return 255;  // UTF-16 code units
#else
    const long limit = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<qsizetype>(limit) : NAME_MAX;  // bytes
#endif
}

qsizetype name_length(const QString& name) {
#ifdef Q_OS_WIN
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

// `text` without its last character (a surrogate pair is one character).
void drop_last_character(QString& text) {
    qsizetype cut = text.size() - 1;
    if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
}

// "{base_name}_{counter}{extension}", taken literally. When that is longer
// than the folder takes, the base name loses characters from its end until
// it fits; only a base name used up entirely lets the extension lose its end.
QString numbered_name(const NameParts& parts, int counter, qsizetype limit) {
    QString base = parts.base_name;
    QString extension = parts.extension;
    const QString number = QLatin1Char('_') + QString::number(counter);
    while (name_length(base + number + extension) > limit) {
        if (!base.isEmpty())
            drop_last_character(base);
        else if (extension.size() > 1)
            drop_last_character(extension);
        else
            break;
    }
    return base + number + extension;
}

// Renames `from` into `target_dir` under `name`, or under the first free
// "{base_name}_{counter}{extension}". A name that turns out to be taken at
// the moment of the rename is skipped like any other.
// Never Taken.
Outcome<Placed> place_at_free_name(const QString& from, const QString& target_dir,
                                   const QString& name) {
    const NameParts parts = split_name(name);
    const qsizetype limit = longest_name(target_dir);
    QString dest = join_path(target_dir, name);
    for (int counter = 1;; ++counter) {
        if (!file_ops::something_at(dest)) {
            const Outcome<Placement> r = file_ops::rename_no_replace(from, dest);
            if (!r.ok()) return r.status();
            if (r.value() != Placement::Taken) return Placed{dest, r.value()};
        }
        if (counter == std::numeric_limits<int>::max())
            return Status::failure(QStringLiteral("no free name left in %1").arg(target_dir));
        dest = join_path(target_dir, numbered_name(parts, counter, limit));
    }
}

// One call's walk through its list: the guard, and the kind folders already
// cleared of partial copies.
class Mover {
public:
    Mover(QString base_folder, const MoveGuard& guard)
        : base_folder_(std::move(base_folder)), guard_(guard) {}

    // False once the guard's stop is set; the result then says so.
    bool may_go_on() {
        if (guard_.stop && guard_.stop->load()) result.stopped = true;
        return !result.stopped;
    }

    // True when the guard leaves `source` in place (recorded). A file that
    // is missing is not asked about: moving it fails as it always did.
    bool left_in_place(const QString& source) {
        if (!guard_.check || !file_ops::something_at(source)) return false;
        std::optional<LeftFile> left = guard_.check(source);
        if (!left) return false;
        result.left_in_place.append(std::move(*left));
        return true;
    }

    void move(const QString& source) {
        result.recovered_size = format_size(result.recovered_bytes);
        const QString dest = move_one(source);
        result.actual_moved_files.append(source);
        result.moved_count = static_cast<int>(result.actual_moved_files.size());
        const QFileInfo moved(dest);
        if (moved.exists()) result.recovered_bytes += moved.size();
    }

    MoveResult finish() {
        result.recovered_size = format_size(result.recovered_bytes);
        return std::move(result);
    }

    MoveResult result;

private:
    QString move_one(const QString& source);

    const QString base_folder_;
    const MoveGuard& guard_;
    QSet<QString> cleared_;  // kind folders rid of leftover partial copies
};

// Moves one file; returns its new path or throws MoveError.
QString Mover::move_one(const QString& source) {
    const auto fail = [&](const QString& reason) { throw MoveError(source, reason, finish()); };

    const QString name = QFileInfo(source).fileName();
    const QString target_dir = join_path(base_folder_, kind_folder(kind_of(name)));
    if (const Status made = make_folders(target_dir); !made.ok()) fail(made.reason());
    if (!cleared_.contains(target_dir)) {
        file_ops::remove_partial_copies(target_dir);
        cleared_.insert(target_dir);
    }

    const QFileInfo info(source);
    if (!info.exists() && !info.isSymLink()) fail(QStringLiteral("the file no longer exists"));
    if (info.isDir() && !info.isSymLink()) fail(QStringLiteral("this is a folder, not a file"));

    const Outcome<Placed> same_volume = place_at_free_name(source, target_dir, name);
    if (!same_volume.ok())
        fail(QStringLiteral("cannot move the file: %1").arg(same_volume.status().reason()));
    if (same_volume.value().placement == Placement::Done) return same_volume.value().dest;

    // Another volume: a finished, flushed copy is renamed into a free name
    // before the source goes.
    if (info.isSymLink()) fail(QStringLiteral("a link cannot be moved to another volume"));
    const Outcome<file_ops::PartialCopy> copy = file_ops::copy_to_temp(source, target_dir);
    if (!copy.ok()) fail(copy.status().reason());
    const QString& copy_path = copy.value().path;
    const Outcome<Placed> placed = place_at_free_name(copy_path, target_dir, name);
    if (!placed.ok() || placed.value().placement != Placement::Done) {
        // (The copy already lies on the kind folder's volume.)
        const QString why = placed.ok() ? QString() : placed.status().reason();
        fail(Status::failure(QStringLiteral("cannot move the copy into place: %1").arg(why))
                 .also_failed(file_ops::remove_left_behind(copy_path, "partial copy"))
                 .reason());
    }
    const QString& dest = placed.value().dest;
    file_ops::sync_folder(target_dir);
    if (const Status removed = file_ops::remove_file(source); !removed.ok()) {
        // Both copies are whole; keep the original where it was.
        fail(
            Status::failure(
                QStringLiteral("cannot remove the file after copying it: %1").arg(removed.reason()))
                .also_failed(file_ops::remove_left_behind(dest, "copy"))
                .reason());
    }
    return dest;
}

}  // namespace

MoveResult move_files(const QStringList& files, const QString& base_folder,
                      const MoveGuard& guard) {
    Mover mover(base_folder, guard);
    for (const QString& source : files) {
        if (!mover.may_go_on()) break;
        if (mover.left_in_place(source)) continue;
        mover.move(source);
    }
    return mover.finish();
}

MoveResult move_review_files(const QList<ReviewPair>& pairs, const QString& base_folder,
                             const MoveGuard& guard) {
    Mover mover(base_folder, guard);
    for (const ReviewPair& pair : pairs) {
        if (!mover.may_go_on()) break;
        if (mover.left_in_place(pair.file_to_move)) continue;
        if (const Status made = make_folders(base_folder); !made.ok())
            throw MoveError(pair.file_to_move, made.reason(), mover.finish());
        mover.move(pair.file_to_move);
    }
    return mover.finish();
}

}  // namespace sorvane
