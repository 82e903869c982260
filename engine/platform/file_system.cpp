// What the file system layer shares on every system: the chain's path and
// the slot of the current file system.
#include "file_system.h"

#include "common.h"

#include <QStringEncoder>

#include <atomic>
#include <utility>

namespace sorvane::platform {

namespace {
// Null means no replacement is set, and file_system() then answers with the native one.
std::atomic<FileSystem*> current{nullptr};
}  // namespace

Status FileSystem::write_all(QFileDevice& file, const char* data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const qint64 put = file.write(data + done, size - done);
        // Zero counts as a failure too, since a write that takes nothing would repeat this loop
        // without end.
        if (put <= 0) return Status::failure(file.errorString());
        done += put;
    }
    return {};
}

QByteArray encode_with_qt(const QString& text) {
    QStringEncoder encoder(QStringConverter::System);
    if (encoder.isValid()) {
        QByteArray bytes = encoder.encode(text);
        // After an error these bytes are dropped and the whole text is encoded afresh, so the
        // result never mixes two encodings.
        if (!encoder.hasError()) return bytes;
    }
    return text.toUtf8();
}

CopyLock& CopyLock::operator=(CopyLock&& other) noexcept {
    // The descriptor held until now passes to `other`, whose destructor releases it.
    std::swap(fd_, other.fd_);
    return *this;
}

QString FolderChain::path() const {
    QString out = root;
    for (const QString& name : below) out = join_path(out, name);
    return out;
}

FileSystem& file_system() {
    FileSystem* fs = current.load(std::memory_order_acquire);
    return fs ? *fs : native_file_system();
}

// Each scope remembers the pointer it displaced, so nested scopes must end in reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

ScopedFileSystem::~ScopedFileSystem() { current.store(previous_, std::memory_order_release); }

}  // namespace sorvane::platform
