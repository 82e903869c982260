// The platform layer on Linux and other POSIX systems (file_system.h).
//
// A file's state is read on the descriptor it is read from; the mover
// reaches each file through descriptors of its folders opened one by one
// with O_NOFOLLOW, and renames relative to them, so that a folder swapped for
// a link meanwhile is refused rather than followed.
#include "file_system.h"
#include "posix_internal.h"
#include "process.h"

#include "stages.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

namespace sorvane::platform {

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

Status errno_failure(int code) { return Status::failure(qt_error_string(code)); }

// An open descriptor, closed when it goes.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

FileIdentity identity_of(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.index_lo = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

FileState state_from(const struct stat& st) {
    FileState state;
    state.identity = identity_of(st);
    state.size = static_cast<std::int64_t>(st.st_size);
    state.mod_date =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    state.regular = S_ISREG(st.st_mode);
    return state;
}

bool same_file(const struct stat& st, const FileIdentity& expected) {
    return static_cast<std::uint64_t>(st.st_dev) == expected.volume &&
           static_cast<std::uint64_t>(st.st_ino) == expected.index_lo;
}

// Why `name` in `dir` could not be opened as a folder: a file or a link
// stands there, or the system's reason.
Status not_a_folder(int dir, const QByteArray& name, const QString& path, int code) {
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return Status::failure(QStringLiteral("%1 is a link, not a folder").arg(path));
        if (!S_ISDIR(st.st_mode))
            return Status::failure(QStringLiteral("%1 is a file, not a folder").arg(path));
    }
    return Status::failure(
        QStringLiteral("cannot open the folder %1: %2").arg(path, qt_error_string(code)));
}

// The chain's last folder, reached from its root without following a link;
// with `create`, missing folders below the root are made on the way.
Outcome<Fd> open_chain(const FolderChain& chain, bool create) {
    Fd dir(::open(native(chain.root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return Status::failure(QStringLiteral("cannot open the folder %1: %2")
                                   .arg(chain.root, qt_error_string(errno)));
    QString path = chain.root;
    for (const QString& name : chain.below) {
        path = join_path(path, name);
        const QByteArray n = native(name);
        if (create && ::mkdirat(dir.get(), n.constData(), 0777) != 0 && errno != EEXIST)
            return not_a_folder(dir.get(), n, path, errno);
        Fd next(
            ::openat(dir.get(), n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return not_a_folder(dir.get(), n, path, errno);
        dir = std::move(next);
    }
    return dir;
}

Outcome<Placement> placement_of_errno(int code) {
    if (code == EEXIST || code == ENOTEMPTY) return Placement::Taken;
    if (code == EXDEV) return Placement::OtherVolume;
    return errno_failure(code);
}

// Renames `from` in `from_dir` to `to` in `to_dir` only if nothing exists
// there: renameat2(RENAME_NOREPLACE), else linkat() and unlinkat(), else an
// exclusive placeholder that the rename then takes over.
Outcome<Placement> rename_at(int from_dir, const QByteArray& from, int to_dir,
                             const QByteArray& to) {
    if (::renameat2(from_dir, from.constData(), to_dir, to.constData(), RENAME_NOREPLACE) == 0)
        return Placement::Done;
    // EINVAL and the like: this file system cannot refuse a replacing rename.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return placement_of_errno(errno);
    // linkat() never replaces; the old name is dropped only once the new one
    // exists.
    if (::linkat(from_dir, from.constData(), to_dir, to.constData(), 0) == 0) {
        if (::unlinkat(from_dir, from.constData(), 0) == 0) return Placement::Done;
        const int code = errno;
        Status failed = errno_failure(code);
        if (::unlinkat(to_dir, to.constData(), 0) != 0)
            failed = failed.also_failed(
                Status::failure(QStringLiteral("cannot remove the new link %1: %2")
                                    .arg(QFile::decodeName(to), qt_error_string(errno))));
        return failed;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK)
        return placement_of_errno(errno);
    // No hard links here: claim the name with an exclusive create, then let
    // the rename replace only that empty placeholder of ours.
    const int fd = ::openat(to_dir, to.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return placement_of_errno(errno);
    ::close(fd);
    if (::renameat(from_dir, from.constData(), to_dir, to.constData()) == 0) return Placement::Done;
    const int code = errno;
    Outcome<Placement> failed = placement_of_errno(code);
    if (::unlinkat(to_dir, to.constData(), 0) == 0) return failed;
    // The name is still ours, with the placeholder in it: a failure, whatever
    // the rename said.
    return (failed.ok() ? errno_failure(code) : failed.status())
        .also_failed(Status::failure(QStringLiteral("cannot remove the empty placeholder %1: %2")
                                         .arg(QFile::decodeName(to), qt_error_string(errno))));
}

// Whether `name` in `dir` is `expected` (following a final link, whose
// target is what the scan read). NotThatFile when it is another; the
// system's reason when nothing is there.
Outcome<bool> is_expected(int dir, const QByteArray& name, const FileIdentity& expected) {
    if (!expected.known) return true;
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, 0) != 0) return errno_failure(errno);
    return same_file(st, expected);
}

class NativeFileSystem final : public FileSystem {
public:
    Outcome<FolderListing> list_folder(const QString& folder, bool follow_link) override {
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW);
        Fd fd(::open(native(folder).constData(), flags));
        if (!fd) return errno_failure(errno);
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return errno_failure(errno);
        FolderListing listing;
        listing.identity = identity_of(st);
        const int dir_fd = fd.get();
        struct DirCloser {
            void operator()(DIR* d) const { ::closedir(d); }
        };
        const std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dir_fd));
        if (!dir) return errno_failure(errno);
        fd.release();  // closedir closes it
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                // A listing that breaks off is no listing.
                if (errno != 0) return errno_failure(errno);
                return listing;
            }
            const char* raw_name = entry->d_name;
            if (raw_name[0] == '.' &&
                (raw_name[1] == '\0' || (raw_name[1] == '.' && raw_name[2] == '\0')))
                continue;
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                // Some file systems give no type in the listing: ask for this entry only.
                struct stat entry_st {};
                if (::fstatat(dir_fd, raw_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(entry_st.st_mode)   ? DT_DIR
                       : S_ISLNK(entry_st.st_mode) ? DT_LNK
                                                   : DT_REG;
            }
            FolderEntry out;
            if (type == DT_DIR) {
                out.type = EntryType::Folder;
            } else if (type == DT_LNK) {
                // A link to a folder is never entered; any other link (to a
                // file, or dangling) is listed like a file.
                struct stat target {};
                if (::fstatat(dir_fd, raw_name, &target, 0) == 0 && S_ISDIR(target.st_mode))
                    out.type = EntryType::LinkedFolder;
            }
            if (QUtf8StringView(raw_name).isValidUtf8()) {
                out.name = QFile::decodeName(raw_name);
            } else {
                out.name_is_text = false;
                out.raw_name = QByteArray(raw_name);
            }
            listing.entries.push_back(std::move(out));
        }
    }

    Outcome<FileState> open_for_reading(const QString& path, QFile& file) override {
        const QByteArray p = native(path);
        // A pipe, socket or device is never opened: an open may block or act.
        struct stat st {};
        if (::lstat(p.constData(), &st) != 0) return errno_failure(errno);
        const bool link = S_ISLNK(st.st_mode);
        if (link && ::stat(p.constData(), &st) != 0) return errno_failure(errno);
        if (S_ISDIR(st.st_mode)) return errno_failure(EISDIR);
        if (!S_ISREG(st.st_mode)) return Status::failure(QString::fromLatin1(NOT_REGULAR));
        // O_NONBLOCK keeps a pipe put there since from blocking the open;
        // fstat then tells what was opened. A regular file under a lease
        // (held by a file server) refuses such an open: it is waited for,
        // as any reader waits for it.
        int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if (!link) flags |= O_NOFOLLOW;
        Fd fd(::open(p.constData(), flags));
        if (!fd && errno == EWOULDBLOCK) fd = Fd(::open(p.constData(), flags & ~O_NONBLOCK));
        if (!fd) return errno_failure(errno);
        if (::fstat(fd.get(), &st) != 0) return errno_failure(errno);
        if (!S_ISREG(st.st_mode)) return Status::failure(QString::fromLatin1(NOT_REGULAR));
        const int status_flags = ::fcntl(fd.get(), F_GETFL);
        if (status_flags < 0 || ::fcntl(fd.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0)
            return errno_failure(errno);
        FileState state = state_from(st);
        state.identity.symlink = link;
        if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
            return Status::failure(file.errorString());
        fd.release();
        return state;
    }

    Outcome<FileState> state_of_open(const QFile& file) override {
        struct stat st {};
        if (::fstat(file.handle(), &st) != 0) return errno_failure(errno);
        return state_from(st);
    }

    Outcome<FileState> state_of(const QString& path) override {
        struct stat st {};
        if (::stat(native(path).constData(), &st) != 0) return errno_failure(errno);
        return state_from(st);
    }

    bool something_at(const QString& path) override {
        struct stat st {};
        return ::lstat(native(path).constData(), &st) == 0;
    }

    Outcome<Placement> rename_file(const FolderChain& from, const QString& name,
                                   const FileIdentity& expected, const FolderChain& to,
                                   const QString& new_name) override {
        Outcome<Fd> from_dir = open_chain(from, false);
        if (!from_dir.ok()) return from_dir.status();
        Outcome<Fd> to_dir = open_chain(to, false);
        if (!to_dir.ok()) return to_dir.status();
        const QByteArray n = native(name);
        const QByteArray nn = native(new_name);
        struct stat own {};
        if (::fstatat(from_dir.value().get(), n.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
            return errno_failure(errno);
        if (S_ISDIR(own.st_mode))
            return Status::failure(QStringLiteral("this is a folder, not a file"));
        const Outcome<bool> before = is_expected(from_dir.value().get(), n, expected);
        if (!before.ok()) return before.status();
        if (!before.value()) return Placement::NotThatFile;
        const Outcome<Placement> renamed =
            rename_at(from_dir.value().get(), n, to_dir.value().get(), nn);
        if (!renamed.ok() || renamed.value() != Placement::Done) return renamed;
        // Replaced between the check and the rename: the other file goes back.
        const Outcome<bool> after = is_expected(to_dir.value().get(), nn, expected);
        if (after.ok() && after.value()) return Placement::Done;
        const Outcome<Placement> back =
            rename_at(to_dir.value().get(), nn, from_dir.value().get(), n);
        if (back.ok() && back.value() == Placement::Done) return Placement::NotThatFile;
        return Status::failure(
            QStringLiteral("another file took the place of the file while it was moved, and "
                           "cannot be put back from %1")
                .arg(join_path(to.path(), new_name)));
    }

    Outcome<Placement> rename_no_replace(const QString& from, const QString& to) override {
        return rename_at(AT_FDCWD, native(from), AT_FDCWD, native(to));
    }

    Status make_folders(const FolderChain& chain) override {
        const Outcome<Fd> made = open_chain(chain, true);
        return made.ok() ? Status() : made.status();
    }

    Status remove_file_in(const FolderChain& from, const QString& name,
                          const FileIdentity& expected) override {
        const Outcome<Fd> dir = open_chain(from, false);
        if (!dir.ok()) return dir.status();
        const QByteArray n = native(name);
        const Outcome<bool> same = is_expected(dir.value().get(), n, expected);
        if (!same.ok()) return same.status();
        if (!same.value())
            return Status::failure(QStringLiteral("another file has taken its place"));
        if (::unlinkat(dir.value().get(), n.constData(), 0) != 0) return errno_failure(errno);
        return {};
    }

    Status remove_file(const QString& path) override {
        if (::unlink(native(path).constData()) == 0) return {};
        return errno_failure(errno);
    }

    Outcome<Created> create_file(const QString& path, bool private_to_owner, QFile& file) override {
        // O_EXCL with O_NOFOLLOW: anything at the name, a dangling link
        // included, refuses the create; nothing is ever opened through a link.
        const int fd =
            ::open(native(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                   private_to_owner ? 0600 : 0666);
        if (fd < 0) {
            if (errno == EEXIST) return Created::Taken;
            return errno_failure(errno);
        }
        if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return Status::failure(file.errorString());
        }
        return Created::Opened;
    }

    Status flush_to_disk(QFile& file) override {
        if (::fsync(file.handle()) == 0) return {};
        return errno_failure(errno);
    }

    Status ensure_recycle_bin() override { return gio_ensure_recycle_bin(); }
    Status send_to_trash(const QString& path) override { return gio_send_to_trash(path); }
};

}  // namespace

FileSystem& native_file_system() {
    static NativeFileSystem fs;
    return fs;
}

void prepare_process() {}

namespace {

// The processors in the calling thread's affinity mask (a new process's
// thread has the process's), on a set as large as the kernel's; 0 when it
// cannot be read.
int affinity_processors() {
    struct FreeSet {
        void operator()(cpu_set_t* set) const { CPU_FREE(set); }
    };
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
        const std::unique_ptr<cpu_set_t, FreeSet> set(CPU_ALLOC(count));
        if (!set) return 0;
        const std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set.get());
        if (::sched_getaffinity(0, size, set.get()) == 0) return CPU_COUNT_S(size, set.get());
        // EINVAL: the kernel knows more processors than the set holds.
        if (errno != EINVAL) return 0;
    }
    return 0;
}

// The fewest processors that a cpu.max quota allows on the process's own
// cgroup v2 folder or one above it (up to the root that this process sees,
// which in a container is the container's); 0 for no quota, and where
// cgroup v2 is not mounted at /sys/fs/cgroup.
int cgroup_processors() {
    std::ifstream groups("/proc/self/cgroup");
    std::string own;
    for (std::string line; std::getline(groups, line);) {
        if (line.starts_with("0::")) {
            own = line.substr(3);
            break;
        }
    }
    // A folder outside this process's view of the tree ("/.." in a nested
    // namespace) cannot be reached from here.
    if (!own.starts_with('/') || own.find("/..") != std::string::npos) return 0;
    while (own.ends_with('/')) own.pop_back();
    const std::string root = "/sys/fs/cgroup";
    int fewest = 0;
    for (std::string folder = root + own;; folder.erase(folder.rfind('/'))) {
        std::ifstream file(folder + "/cpu.max");
        std::string line;
        if (std::getline(file, line)) {
            const int processors = processors_of_cpu_max(line);
            if (processors > 0 && (fewest == 0 || processors < fewest)) fewest = processors;
        }
        if (folder.size() <= root.size()) break;
    }
    return fewest;
}

// `text` as a whole positive number, or 0.
long long positive_number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return 0;
    return value;
}

}  // namespace

int processors_of_cpu_max(std::string_view line) {
    while (line.ends_with('\n') || line.ends_with(' ')) line.remove_suffix(1);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    const long long quota = positive_number(line.substr(0, blank));
    const long long period = positive_number(line.substr(blank + 1));
    if (quota == 0 || period == 0) return 0;
    const long long processors = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<int>(std::min<long long>(processors, INT_MAX));
}

int usable_processors() {
    const int affinity = affinity_processors();
    if (affinity == 0) return 0;
    const int quota = cgroup_processors();
    return quota == 0 ? affinity : std::min(affinity, quota);
}

bool same_folder_name(const QString& a, const QString& b) { return a == b; }

void sync_folder(const QString& dir) {
    const Fd fd(::open(native(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

bool remove_folder_if_empty(const QString& path) {
    // rmdir removes only an empty folder, and no link.
    return ::rmdir(native(path).constData()) == 0;
}

qsizetype longest_name(const QString& dir) {
    const long limit = ::pathconf(native(dir).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<qsizetype>(limit) : NAME_MAX;
}

qsizetype name_length(const QString& name) { return native(name).size(); }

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
    const QByteArray p = native(path);
    const Fd fd(::open(p.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlink(p.constData()) == 0;
}

QStringList files_named(const QString& dir, const QString& prefix, const QString& suffix) {
    QStringList names;
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    const std::unique_ptr<DIR, DirCloser> listing(::opendir(native(dir).constData()));
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing.get())) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (name.startsWith(prefix) && name.endsWith(suffix)) names.append(name);
    }
    return names;
}

const char* line_ending() { return "\n"; }

QByteArray encode_for_system(const QString& text) { return encode_with_qt(text); }

CopyLock::~CopyLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace sorvane::platform
