#pragma once

// The engine's one door to the operating system: every system call that the
// walk, the reading stage, the mover, the logs and the recycle-bin hand-off
// make goes through the FileSystem below (or, for the few steps that no test
// needs to make fail, through the free functions at the end). One
// implementation per system: posix.cpp (with gio_trash.cpp) and windows.cpp
// (with windows_trash.cpp). Private to the engine.
//
// Tests may put a file system of their own in place of the system's
// (ScopedFileSystem), mostly a FileSystemWrapper that passes every call on
// but those it makes fail: a full disk, a refused write, a file that is
// replaced between two calls, an online-only file, a junction.
//
// Paths are media paths: the folder as the user gave it, then names joined
// by the platform's separator. On Windows every path reaches the system in
// its \\?\ form, made without the system's own normalisation: only the
// separators and the "." and ".." steps are resolved, so that a name ending
// in a dot or a blank names itself and never its namesake without them.
//
// Thread safety: the system's file system may be called from any thread at
// once. The current one is swapped only while no engine call runs.

#include "photo_tool_v16.h"
#include "status.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace sorvane::platform {

// What a file is, read on an open handle (never from a name alone, which
// may have come to name another file).
struct FileState {
    FileIdentity identity;     // known, unless the system would not say
    std::int64_t size = 0;     // bytes
    double mod_date = 0;       // seconds since the epoch, with fraction
    bool regular = true;       // a file on disk: no folder, pipe, socket or device
    bool online_only = false;  // its data is not on this disk (a cloud file's placeholder)
    friend bool operator==(const FileState&, const FileState&) = default;
};

// The reasons the layer gives in its failures that callers tell apart.
inline constexpr const char* NOT_REGULAR = "not a regular file";
inline constexpr const char* ONLINE_ONLY = "online-only file, not downloaded";

enum class EntryType {
    File,          // a file, a link to one (even a dangling link), a pipe or a device
    Folder,        // a folder: the walk enters it
    LinkedFolder,  // a symbolic link, junction or mount point to a folder: never entered
};

struct FolderEntry {
    QString name;         // the name as text; empty when !name_is_text
    QByteArray raw_name;  // the name's own bytes when they are no valid text
    bool name_is_text = true;
    EntryType type = EntryType::File;
    // Read from the listing, so that such a file is never opened: opening
    // it would download it.
    bool online_only = false;
};

struct FolderListing {
    FileIdentity identity;             // the folder's own
    std::vector<FolderEntry> entries;  // in the system's order, without "." and ".."
};

// A folder reached from a root: `root` is opened as the system finds it (it
// may be a link: the user chose it), and then each name of `below` without
// following a link, a junction or a mount point's redirection.
struct FolderChain {
    QString root;
    QStringList below;
    // `root` and `below` joined by the platform's separator.
    QString path() const;
};

enum class Placement {
    Done,         // the file now lives at the new name; the old name is gone
    Taken,        // something already exists at the new name; nothing changed
    OtherVolume,  // the two names lie on different volumes; nothing changed
    NotThatFile,  // the name holds another file than the one expected; nothing changed
};

enum class Created {
    Opened,  // the file was made and is open
    Taken,   // something (a file, a folder, a link, a pipe) has the name; left alone
};

// Keeps a partial copy marked as in use (POSIX: an flock held on it;
// Windows: a handle on it that shares everything) for as long as it lives,
// so that another mover never takes it for a leftover.
class CopyLock {
public:
    CopyLock() = default;
    explicit CopyLock(int fd) : fd_(fd) {}
    CopyLock(CopyLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    CopyLock& operator=(CopyLock&& other) noexcept;
    CopyLock(const CopyLock&) = delete;
    CopyLock& operator=(const CopyLock&) = delete;
    ~CopyLock();

private:
    int fd_ = -1;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // --- The walk

    // Lists `folder`: its identity and its entries. The folder itself is
    // entered through a link only when `follow_link` (the scanned folder,
    // which the user chose). Fails when it cannot be opened, is no folder,
    // or its listing breaks off.
    virtual Outcome<FolderListing> list_folder(const QString& folder, bool follow_link) = 0;

    // --- Reading

    // Opens the file at `path` for reading, following a final link (and then
    // setting identity.symlink), and reads its state on the handle. `file`
    // receives the open file, at its start. Refused, with `file` left closed:
    // a pipe, socket or device (NOT_REGULAR: never opened for its data, which
    // might block or act), a folder, an online-only file (ONLINE_ONLY), and
    // whatever the system refuses (its own message).
    virtual Outcome<FileState> open_for_reading(const QString& path, QFile& file) = 0;

    // The state of a file that open_for_reading opened, read on its handle
    // again (identity.symlink is never set: compare identities with
    // same_file()). REQUIRES: `file` was opened by this layer.
    virtual Outcome<FileState> state_of_open(const QFile& file) = 0;

    // The state of the file at `path`, following links, without reading its
    // data (on Windows, without recalling an online-only file).
    virtual Outcome<FileState> state_of(const QString& path) = 0;

    // True when a file, folder or link (even a dangling one) has `path`.
    virtual bool something_at(const QString& path) = 0;

    // --- Moves

    // Renames `name` in the folder `from` to `new_name` in the folder `to`,
    // atomically and never replacing anything (nor writing through a link).
    // When `expected` is known, only while the file at `name` is that file
    // (NotThatFile otherwise): on Windows the rename goes through the handle
    // whose identity was checked; elsewhere the identity is read before the
    // rename and that of the file at `new_name` after it, and a file found to
    // be another is put back. A link at `name` is renamed itself, its identity being
    // its target's. Never copies; never renames a folder ("this is a folder,
    // not a file"). Fails with the system's message otherwise.
    virtual Outcome<Placement> rename_file(const FolderChain& from, const QString& name,
                                           const FileIdentity& expected, const FolderChain& to,
                                           const QString& new_name) = 0;

    // Renames `from` to `to` (two full paths) only if nothing exists at
    // `to`: for the engine's own files, such as a finished partial copy.
    virtual Outcome<Placement> rename_no_replace(const QString& from, const QString& to) = 0;

    // Creates each missing folder of `chain` below its root (which must
    // exist), never through a link. Fails naming the part that is a file or
    // a link, or with the system's message.
    virtual Status make_folders(const FolderChain& chain) = 0;

    // Removes the file `name` in `from` when it is `expected` (when known);
    // never a folder, never through a link in the chain.
    virtual Status remove_file_in(const FolderChain& from, const QString& name,
                                  const FileIdentity& expected) = 0;

    // Removes the file at `path` (never a folder); fails with the system's
    // message.
    virtual Status remove_file(const QString& path) = 0;

    // --- Writing

    // Creates `path` as a new, empty regular file open for writing
    // (unbuffered), exclusively: anything at the name (a file, a folder, a
    // link even a dangling one, a pipe) makes the answer Taken and is left
    // alone. `private_to_owner`: readable and writable by its owner only
    // (POSIX; on Windows access follows the folder's rules, which a file
    // renamed into place must keep).
    // Fails with the system's message (no permission, a read-only volume).
    virtual Outcome<Created> create_file(const QString& path, bool private_to_owner,
                                         QFile& file) = 0;

    // Writes all `size` bytes of `data` to `file`, retrying a short write;
    // the retry reports why the rest cannot be written (a full disk). The
    // same on every system (Qt's own writes); a test may make it fail.
    virtual Status write_all(QFileDevice& file, const char* data, qint64 size);

    // Flushes the file's data to the disk.
    virtual Status flush_to_disk(QFile& file) = 0;

    // --- The recycle bin

    // Fails, saying why, unless the system's recycle bin can take files.
    virtual Status ensure_recycle_bin() = 0;
    // Sends one file to the recycle bin, never erasing it: a file the bin
    // cannot take stays where it is, and the failure says why.
    virtual Status send_to_trash(const QString& path) = 0;
};

// The system's own file system.
FileSystem& native_file_system();

// The file system that the engine uses: the system's, unless a test has put
// its own in place.
FileSystem& file_system();

// Puts `replacement` in place of the current file system for as long as it
// lives. Only while no engine call runs.
class ScopedFileSystem {
public:
    explicit ScopedFileSystem(FileSystem& replacement);
    ~ScopedFileSystem();
    ScopedFileSystem(const ScopedFileSystem&) = delete;
    ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

private:
    FileSystem* previous_;
};

// Passes every call on to `target`: what a test derives from to make only
// some calls fail.
class FileSystemWrapper : public FileSystem {
public:
    explicit FileSystemWrapper(FileSystem& target = native_file_system()) : target_(target) {}

    Outcome<FolderListing> list_folder(const QString& folder, bool follow_link) override {
        return target_.list_folder(folder, follow_link);
    }
    Outcome<FileState> open_for_reading(const QString& path, QFile& file) override {
        return target_.open_for_reading(path, file);
    }
    Outcome<FileState> state_of_open(const QFile& file) override {
        return target_.state_of_open(file);
    }
    Outcome<FileState> state_of(const QString& path) override { return target_.state_of(path); }
    bool something_at(const QString& path) override { return target_.something_at(path); }
    Outcome<Placement> rename_file(const FolderChain& from, const QString& name,
                                   const FileIdentity& expected, const FolderChain& to,
                                   const QString& new_name) override {
        return target_.rename_file(from, name, expected, to, new_name);
    }
    Outcome<Placement> rename_no_replace(const QString& from, const QString& to) override {
        return target_.rename_no_replace(from, to);
    }
    Status make_folders(const FolderChain& chain) override { return target_.make_folders(chain); }
    Status remove_file_in(const FolderChain& from, const QString& name,
                          const FileIdentity& expected) override {
        return target_.remove_file_in(from, name, expected);
    }
    Status remove_file(const QString& path) override { return target_.remove_file(path); }
    Outcome<Created> create_file(const QString& path, bool private_to_owner, QFile& file) override {
        return target_.create_file(path, private_to_owner, file);
    }
    Status write_all(QFileDevice& file, const char* data, qint64 size) override {
        return target_.write_all(file, data, size);
    }
    Status flush_to_disk(QFile& file) override { return target_.flush_to_disk(file); }
    Status ensure_recycle_bin() override { return target_.ensure_recycle_bin(); }
    Status send_to_trash(const QString& path) override { return target_.send_to_trash(path); }

protected:
    FileSystem& target() { return target_; }

private:
    FileSystem& target_;
};

// ---------------------------------------------------------------------------
// Steps that no test needs to make fail, one definition per system.

// Whether two folder names name one folder on this system (Windows ignores
// case; elsewhere names are compared exactly).
bool same_folder_name(const QString& a, const QString& b);

// Flushes a folder's entries to disk where the system allows it.
void sync_folder(const QString& dir);

// Removes the folder at `path` when it is an empty folder (never a link, nor
// anything in it); whether it did.
bool remove_folder_if_empty(const QString& path);

// The longest file name that `dir` takes, in the units of name_length():
// bytes on POSIX, UTF-16 code units on Windows.
qsizetype longest_name(const QString& dir);
qsizetype name_length(const QString& name);

// The steps of a partial copy that differ by system: giving the copy the
// source's modification time (to the nanosecond where the system keeps it),
// its permission bits and owner (nothing to do on Windows, where access
// follows the folder's rules); marking it as held while it lives; and
// removing a leftover copy only when it is a plain file that no living
// process holds.
bool copy_modification_time(const QFile& source, QFile& copy);
Status copy_permissions(const QFile& source, QFile& copy);
CopyLock lock_copy(QFile& copy);
bool remove_if_unheld(const QString& path);

// The names in `dir` of the regular files whose names start with `prefix`
// and end with `suffix` (the partial copies); none when it cannot be listed.
QStringList files_named(const QString& dir, const QString& prefix, const QString& suffix);

// The line ending of the text files the program writes ("\r\n" on Windows).
const char* line_ending();

// `text` in the system's default text encoding (Windows: its ANSI code
// page), or in UTF-8 when that encoding cannot represent every character.
QByteArray encode_for_system(const QString& text);
// The same through Qt's encoder for the system's encoding (file_system.cpp),
// for systems whose own calls say no more.
QByteArray encode_with_qt(const QString& text);

}  // namespace sorvane::platform
