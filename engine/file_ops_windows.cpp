// The file-system steps' Windows system calls (file_ops.h). Every path goes
// through win32_path, so that none is limited to 260 characters.
#include "file_ops.h"
#include "native_path.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>

namespace sorvane::file_ops {

namespace {
// True when a folder or a reparse point (a symbolic link, a junction) stands
// at `path`.
bool holds_other_than_a_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}
}  // namespace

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

Outcome<Rewrite> open_for_rewrite(const QString& path, EarlierFile earlier, QFile& file) {
    const std::wstring p = win32_path(path);
    if (holds_other_than_a_file(p)) return Rewrite::Taken;
    // FILE_FLAG_OPEN_REPARSE_POINT: a link put there since is opened itself,
    // never its target, and then left alone; nothing is emptied before the
    // handle has shown a regular file on disk. CREATE_NEW refuses anything.
    const DWORD disposition = earlier == EarlierFile::LeftAlone ? CREATE_NEW : OPEN_ALWAYS;
    const HANDLE handle =
        ::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS || holds_other_than_a_file(p))
            return Rewrite::Taken;
        return Status::failure(qt_error_string(static_cast<int>(code)));
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return Status::failure(qt_error_string(static_cast<int>(code)));
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        ::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        return Rewrite::Taken;
    }
    // Just opened, the file's position is 0: its end moves there.
    if (!::SetEndOfFile(handle)) {
        const DWORD code = ::GetLastError();
        ::CloseHandle(handle);
        return Status::failure(qt_error_string(static_cast<int>(code)));
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return Status::failure(QStringLiteral("cannot open the file"));
    }
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return Status::failure(file.errorString());
    }
    return Rewrite::Opened;
}

Status remove_file(const QString& path) {
    const std::wstring p = win32_path(path);
    if (::DeleteFileW(p.c_str())) return {};
    return Status::failure(qt_error_string(static_cast<int>(::GetLastError())));
}

void sync_folder(const QString& /*dir*/) {}

qsizetype longest_name(const QString& /*dir*/) { return 255; }

qsizetype name_length(const QString& name) { return name.size(); }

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

CopyLock& CopyLock::operator=(CopyLock&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
}

CopyLock::~CopyLock() = default;

}  // namespace sorvane::file_ops
