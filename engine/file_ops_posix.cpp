// The file-system steps' POSIX system calls (file_ops.h).
#include "file_ops.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>

namespace sorvane::file_ops {

namespace {
Outcome<Placement> outcome_of_errno(int code) {
    if (code == EEXIST || code == ENOTEMPTY) return Placement::Taken;
    if (code == EXDEV) return Placement::OtherVolume;
    return Status::failure(qt_error_string(code));
}

// True when something other than a regular file (a link, even a dangling
// one, a folder, a pipe, a device) stands at `path`.
bool holds_other_than_a_file(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode);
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

Outcome<Rewrite> open_for_rewrite(const QString& path, EarlierFile earlier, QFile& file) {
    const QByteArray p = QFile::encodeName(path);
    // A pipe or a device is not even opened: opening one may block or act.
    if (holds_other_than_a_file(p)) return Rewrite::Taken;
    // Whatever stands there by the time of the open: O_NOFOLLOW refuses a
    // link, O_NONBLOCK keeps a pipe from blocking the open, and the file is
    // emptied only after fstat has shown it to be a regular file (O_TRUNC
    // would empty whatever was opened). O_EXCL refuses anything at all.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    if (earlier == EarlierFile::LeftAlone) flags |= O_EXCL;
    const int fd = ::open(p.constData(), flags, 0666);
    if (fd < 0) {
        const int code = errno;
        if ((code == EEXIST && earlier == EarlierFile::LeftAlone) || holds_other_than_a_file(p))
            return Rewrite::Taken;
        return Status::failure(qt_error_string(code));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int code = errno;
        ::close(fd);
        return Status::failure(qt_error_string(code));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Rewrite::Taken;
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (::ftruncate(fd, 0) != 0 || status_flags < 0 ||
        ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
        const int code = errno;
        ::close(fd);
        return Status::failure(qt_error_string(code));
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Status::failure(file.errorString());
    }
    return Rewrite::Opened;
}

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

qsizetype longest_name(const QString& dir) {
    const long limit = ::pathconf(QFile::encodeName(dir).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<qsizetype>(limit) : NAME_MAX;
}

qsizetype name_length(const QString& name) { return QFile::encodeName(name).size(); }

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

CopyLock& CopyLock::operator=(CopyLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

CopyLock::~CopyLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sorvane::file_ops
