#pragma once

// A file system for tests that must fail: the system's own, but for the
// faults a test asks for (a disk that fills, a refused create, a refused
// removal, a volume boundary), as leveldb's fault-injection environment
// stands in for its Env. Put in place with platform::ScopedFileSystem; the
// faults then hit the engine on every system, with no mounts and no root.

#include "platform/file_system.h"
#include "stages.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <optional>

namespace sorvane::test {

// The reasons the faults give.
inline const QString NO_SPACE = QStringLiteral("No space left on device (the test's disk)");
inline const QString REFUSED = QStringLiteral("refused by the test");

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
        return FileSystemWrapper::create_file(path, private_to_owner, file);
    }
    Status remove_file(const QString& path) override {
        if (refuse_remove && refuse_remove(path)) return Status::failure(REFUSED);
        return FileSystemWrapper::remove_file(path);
    }
    Outcome<platform::Placement> rename_file(const platform::FolderChain& from, const QString& name,
                                             const FileIdentity& expected,
                                             const platform::FolderChain& to,
                                             const QString& new_name) override {
        const QString path = join_path(from.path(), name);
        if (other_volume && other_volume(path)) return platform::Placement::OtherVolume;
        if (refuse_rename && refuse_rename(path)) return Status::failure(REFUSED);
        return FileSystemWrapper::rename_file(from, name, expected, to, new_name);
    }
};

}  // namespace sorvane::test
