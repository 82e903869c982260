#pragma once

// A file system for tests that must fail: the system's own, but for the
// faults a test asks for (a disk that fills, a refused create, a refused
// removal, a volume boundary, a read-only volume), as leveldb's
// fault-injection environment stands in for its Env. Put in place with
// platform::ScopedFileSystem; the faults then hit the engine on every system,
// with no mounts and no root. And a recycle bin of the test's own, for where
// the system's cannot be used.

#include "platform/file_system.h"
#include "stages.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

#include <algorithm>
#include <functional>
#include <optional>

namespace sorvane::test {

// The reasons the faults give.
inline const QString NO_SPACE = QStringLiteral("No space left on device (the test's disk)");
inline const QString REFUSED = QStringLiteral("refused by the test");
inline const QString READ_ONLY = QStringLiteral("Read-only file system (the test's volume)");

class FaultyFileSystem : public platform::FileSystemWrapper {
public:
    // Bytes that may still be written, counted over every write; a write
    // past them puts what fits and fails with NO_SPACE.
    std::optional<qint64> disk_room;
    // Paths whose create_file, remove_file or rename (by the file's old
    // path) fail with REFUSED.
    std::function<bool(const QString& path)> refuse_create;
    std::function<bool(const QString& path)> refuse_remove;
    std::function<bool(const QString& path)> refuse_rename;
    // Files whose renames say that the target lies on another volume.
    std::function<bool(const QString& path)> other_volume;
    // Paths on a read-only volume: making a file or a folder there, a rename
    // into or out of it and a removal there fail with READ_ONLY.
    std::function<bool(const QString& path)> read_only;
    // Called before every write, as another program writing meanwhile.
    std::function<void()> before_write;

    Status write_all(QFileDevice& file, const char* data, qint64 size) override {
        if (before_write) before_write();
        if (!disk_room) return FileSystemWrapper::write_all(file, data, size);
        const qint64 fits = std::min(size, *disk_room);
        if (const Status put = FileSystemWrapper::write_all(file, data, fits); !put.ok())
            return put;
        *disk_room -= fits;
        if (fits < size) return Status::failure(NO_SPACE);
        return {};
    }
    Outcome<platform::Created> create_file(const QString& path, bool private_to_owner,
                                           QFile& file) override {
        if (refuse_create && refuse_create(path)) return Status::failure(REFUSED);
        if (on_read_only(path)) return Status::failure(READ_ONLY);
        return FileSystemWrapper::create_file(path, private_to_owner, file);
    }
    Status make_folders(const platform::FolderChain& chain) override {
        // The first folder that is missing is the first one made.
        QString path = chain.root;
        for (const QString& name : chain.below) {
            path = join_path(path, name);
            if (!something_at(path)) {
                if (on_read_only(path)) return Status::failure(READ_ONLY);
                break;
            }
        }
        return FileSystemWrapper::make_folders(chain);
    }
    Status remove_file(const QString& path) override {
        if (refuse_remove && refuse_remove(path)) return Status::failure(REFUSED);
        if (on_read_only(path)) return Status::failure(READ_ONLY);
        return FileSystemWrapper::remove_file(path);
    }
    Status remove_file_in(const platform::FolderChain& from, const QString& name,
                          const FileIdentity& expected) override {
        if (on_read_only(join_path(from.path(), name))) return Status::failure(READ_ONLY);
        return FileSystemWrapper::remove_file_in(from, name, expected);
    }
    Outcome<platform::Placement> rename_no_replace(const QString& from,
                                                   const QString& to) override {
        if (on_read_only(from) || on_read_only(to)) return Status::failure(READ_ONLY);
        return FileSystemWrapper::rename_no_replace(from, to);
    }
    Outcome<platform::Placement> rename_file(const platform::FolderChain& from, const QString& name,
                                             const FileIdentity& expected,
                                             const platform::FolderChain& to,
                                             const QString& new_name) override {
        const QString path = join_path(from.path(), name);
        if (other_volume && other_volume(path)) return platform::Placement::OtherVolume;
        if (refuse_rename && refuse_rename(path)) return Status::failure(REFUSED);
        if (on_read_only(path) || on_read_only(join_path(to.path(), new_name)))
            return Status::failure(READ_ONLY);
        return FileSystemWrapper::rename_file(from, name, expected, to, new_name);
    }

private:
    bool on_read_only(const QString& path) const { return read_only && read_only(path); }
};

// A recycle bin of the test's own, for a system whose own a test cannot use
// (Wine's shell has no IFileOperation): each file sent goes, by a rename, to
// a numbered name in `folder`, and `entries` records where it was. The rest
// of the file system is the one it wraps.
class StandInBin : public platform::FileSystemWrapper {
public:
    struct Entry {
        QString original;
        QString stored;
    };

    explicit StandInBin(const QString& folder,
                        platform::FileSystem& target = platform::native_file_system())
        : FileSystemWrapper(target), folder_(folder) {}

    QList<Entry> entries;

    Status ensure_recycle_bin() override {
        if (!QDir().mkpath(folder_)) return Status::failure("cannot make " + folder_);
        return {};
    }
    Status send_to_trash(const QString& path) override {
        if (const Status bin = ensure_recycle_bin(); !bin.ok()) return bin;
        if (!something_at(path)) return Status::failure(path + " is not there");
        const QString stored = join_path(folder_, QString::number(entries.size()));
        const Outcome<platform::Placement> moved = rename_no_replace(path, stored);
        if (!moved.ok()) return moved.status();
        if (moved.value() != platform::Placement::Done)
            return Status::failure("the test's bin cannot take " + path);
        entries.append({path, stored});
        return {};
    }

private:
    QString folder_;
};

}  // namespace sorvane::test
