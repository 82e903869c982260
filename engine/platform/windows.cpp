// The platform layer on Windows (file_system.h).
//
// Every path reaches the system through native_path: in its \\?\ form, which
// the system takes as it is, so that no name loses a final dot or blank and
// no path is limited to 260 characters. A file's state is read on the handle
// it is read from. The mover reaches each file through handles of its
// folders, each opened relative to the one before without following a
// reparse point and held without sharing deletion while the step runs, and
// renames or removes the file through its own handle, once that handle has
// shown the file the scan read: a folder swapped for a junction is refused
// rather than followed, and no other file is ever touched.
#include "file_system.h"
#include "process.h"
#include "windows_internal.h"

#include "stages.h"

#include <fcntl.h>
#include <io.h>
#include <qt_windows.h>
#include <winternl.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvane::platform {

namespace {

// Attributes that MinGW's headers lack.
constexpr DWORD ATTRIBUTE_RECALL_ON_OPEN = 0x00040000;
constexpr DWORD ATTRIBUTE_RECALL_ON_DATA_ACCESS = 0x00400000;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// For what is held during a step: others may read and write it, but not
// rename or remove it.
constexpr DWORD SHARE_BUT_DELETE = FILE_SHARE_READ | FILE_SHARE_WRITE;

Status system_failure(DWORD code) {
    return Status::failure(qt_error_string(static_cast<int>(code)));
}

Status last_failure() { return system_failure(::GetLastError()); }

Status not_regular() { return Status::failure(QString::fromLatin1(NOT_REGULAR)); }

// --- Paths

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t ascii_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c; }

bool same_ascii_text(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](wchar_t x, wchar_t y) { return ascii_upper(x) == ascii_upper(y); });
}

bool has_drive(std::wstring_view path) {
    return path.size() >= 2 && ascii_upper(path[0]) >= L'A' && ascii_upper(path[0]) <= L'Z' &&
           path[1] == L':';
}

// A device path's prefix: \\?\ or \\.\, with either separator.
bool has_device_prefix(std::wstring_view path) {
    return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
           (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]);
}

// The next name of `text` from `pos`, past any separators; `pos` moves past it.
std::wstring next_name(std::wstring_view text, std::size_t& pos) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    std::size_t end = pos;
    while (end < text.size() && !is_separator(text[end])) ++end;
    std::wstring name(text.substr(pos, end - pos));
    pos = end;
    return name;
}

// An absolute path as its root, "\\?\C:" or "\\?\UNC\server\share", and the
// names below it.
struct SplitPath {
    std::wstring root;
    std::vector<std::wstring> names;
};

// Adds the names of `text` to `names`, resolving "." and ".." by the text; a
// ".." at the root stays there.
void add_names(std::vector<std::wstring>& names, std::wstring_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::wstring name = next_name(text, pos);
        if (name == L"..") {
            if (!names.empty()) names.pop_back();
        } else if (!name.empty() && name != L".") {
            names.push_back(std::move(name));
        }
    }
}

// `text` is "server\share..." (after the two leading separators).
SplitPath split_share(std::wstring_view text) {
    SplitPath split;
    std::size_t pos = 0;
    split.root = L"\\\\?\\UNC\\" + next_name(text, pos);
    const std::wstring share = next_name(text, pos);
    if (!share.empty()) split.root += L'\\' + share;
    add_names(split.names, text.substr(pos));
    return split;
}

// `text` starts with a drive, "X:".
SplitPath split_drive(std::wstring_view text) {
    SplitPath split;
    split.root = L"\\\\?\\" + std::wstring(text.substr(0, 2));
    add_names(split.names, text.substr(2));
    return split;
}

// `text` split when it is absolute ("X:\...", "\\server\share\...", or
// either with the \\?\ prefix, as the current folder may be given).
bool split_absolute(std::wstring_view text, SplitPath& out) {
    if (starts_with(text, L"\\\\?\\")) {
        const std::wstring_view rest = text.substr(4);
        if (rest.size() >= 4 && same_ascii_text(rest.substr(0, 3), L"UNC") &&
            is_separator(rest[3])) {
            out = split_share(rest.substr(4));
            return true;
        }
        if (!has_drive(rest) || (rest.size() > 2 && !is_separator(rest[2]))) return false;
        out = split_drive(rest);
        return true;
    }
    if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
        out = split_share(text.substr(2));
        return true;
    }
    if (!has_drive(text) || text.size() < 3 || !is_separator(text[2])) return false;
    out = split_drive(text);
    return true;
}

std::wstring current_folder() {
    std::wstring folder;
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    while (size > 0) {
        folder.assign(size, L'\0');
        const DWORD written = ::GetCurrentDirectoryW(size, folder.data());
        if (written < size) {
            folder.resize(written);
            return folder;
        }
        size = written;  // it changed meanwhile: the size it needs now
    }
    return {};
}

// The folder that "X:name" is relative to: the current folder when it lies on
// drive X, else the drive's own current folder, which the process keeps in
// its environment as "=X:", else the drive's root.
std::wstring current_folder_on(wchar_t drive) {
    const std::wstring current = current_folder();
    if (has_drive(current) && ascii_upper(current[0]) == ascii_upper(drive)) return current;
    const wchar_t variable[] = {L'=', drive, L':', L'\0'};
    const DWORD size = ::GetEnvironmentVariableW(variable, nullptr, 0);
    if (size > 0) {
        std::wstring value(size, L'\0');
        const DWORD written = ::GetEnvironmentVariableW(variable, value.data(), size);
        if (written > 0 && written < size) {
            value.resize(written);
            if (has_drive(value) && ascii_upper(value[0]) == ascii_upper(drive)) return value;
        }
    }
    return std::wstring{drive, L':', L'\\'};
}

// `name` after `folder`, a native path.
std::wstring child_path(const std::wstring& folder, std::wstring_view name) {
    std::wstring out = folder;
    if (out.empty() || out.back() != L'\\') out += L'\\';
    out += name;
    return out;
}

// Whether a native path leads to no file on a disk but to a device, a pipe
// or a mail slot, whose open alone may block or act: any \\?\ or \\.\ path but
// a drive's, a share's or a volume's, and a share's pipes and mail slots.
bool names_a_device(std::wstring_view path) {
    if (!has_device_prefix(path)) return false;
    const std::wstring_view rest = path.substr(4);
    if (has_drive(rest)) return rest.size() > 2 && !is_separator(rest[2]);
    if (rest.size() >= 4 && same_ascii_text(rest.substr(0, 3), L"UNC") && is_separator(rest[3])) {
        std::size_t pos = 4;
        next_name(rest, pos);
        const std::wstring share = next_name(rest, pos);
        return same_ascii_text(share, L"pipe") || same_ascii_text(share, L"mailslot");
    }
    return !(rest.size() >= 7 && same_ascii_text(rest.substr(0, 7), L"Volume{"));
}

// Whether `name` names one entry of a folder: no separator, no stream (':'),
// neither "." nor "..".
bool is_plain_name(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           name.size() < 32768 && !name.contains(QLatin1Char('\\')) &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char(':')) &&
           !name.contains(QChar(u'\0'));
}

Status not_a_name(const QString& name) {
    return Status::failure(QStringLiteral("%1 is not a file name").arg(name));
}

// --- Handles

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_) ::CloseHandle(handle_);
    }

    HANDLE get() const { return handle_; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HANDLE handle_ = nullptr;
};

struct FindCloser {
    void operator()(HANDLE find) const { ::FindClose(find); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

// CreateFileW on an existing file; an empty handle and GetLastError() on failure.
Handle open_path(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    return Handle(
        ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// What a handle tells of its file.
struct Information {
    BY_HANDLE_FILE_INFORMATION file{};
    DWORD reparse_tag = 0;  // when the file is a reparse point
    DWORD type = FILE_TYPE_UNKNOWN;

    DWORD attributes() const { return file.dwFileAttributes; }
    bool is_folder() const { return (attributes() & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool is_reparse_point() const { return (attributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    // A link of any kind: it names another file or folder.
    bool is_link() const { return is_reparse_point() && IsReparseTagNameSurrogate(reparse_tag); }
    bool on_disk() const { return type == FILE_TYPE_DISK; }
};

Outcome<Information> information_of(HANDLE handle) {
    Information info;
    if (!::GetFileInformationByHandle(handle, &info.file)) return last_failure();
    if (info.is_reparse_point()) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag))
            return last_failure();
        info.reparse_tag = tag.ReparseTag;
    }
    info.type = ::GetFileType(handle);
    return info;
}

FileIdentity identity_of(const Information& info) {
    FileIdentity id;
    id.known = true;
    id.volume = info.file.dwVolumeSerialNumber;
    id.index_lo =
        (static_cast<std::uint64_t>(info.file.nFileIndexHigh) << 32) | info.file.nFileIndexLow;
    return id;
}

bool same_file(const Information& info, const FileIdentity& expected) {
    const FileIdentity id = identity_of(info);
    return id.volume == expected.volume && id.index_lo == expected.index_lo;
}

// A file time (100 ns ticks since 1601) as seconds since 1970 with their
// fraction.
double seconds_since_epoch(const FILETIME& time) {
    const auto ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    constexpr std::int64_t TICKS_PER_SECOND = 10000000;
    constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000;
    const std::int64_t since_epoch = ticks - UNIX_EPOCH_TICKS;
    return static_cast<double>(since_epoch / TICKS_PER_SECOND) +
           static_cast<double>(since_epoch % TICKS_PER_SECOND) / TICKS_PER_SECOND;
}

FileState state_from(const Information& info) {
    FileState state;
    state.identity = identity_of(info);
    state.size =
        (static_cast<std::int64_t>(info.file.nFileSizeHigh) << 32) | info.file.nFileSizeLow;
    state.mod_date = seconds_since_epoch(info.file.ftLastWriteTime);
    state.regular = !info.is_folder() && info.on_disk();
    state.online_only = is_online_only(info.attributes());
    return state;
}

// The handle behind a QFile that this layer opened (on a C run-time
// descriptor); null when it has none.
HANDLE handle_of(const QFile& file) {
    if (file.handle() < 0) return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

// Gives `handle` to `file` through a C run-time descriptor, which the file
// then closes; on failure the handle is closed.
Status open_on_handle(Handle handle, int descriptor_flags, QIODevice::OpenMode mode, QFile& file) {
    const int fd =
        ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), descriptor_flags | _O_BINARY);
    if (fd < 0) return Status::failure(QStringLiteral("cannot open the file: no descriptor left"));
    handle.release();
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return Status::failure(file.errorString());
    }
    return {};
}

// --- Native calls
//
// Win32 cannot open a name relative to a folder's handle, nor rename a file
// into a folder given by its handle; ntdll, which every process has loaded,
// can. Its functions are looked up once.
class NativeCalls {
public:
    using CreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES,
                                            PIO_STATUS_BLOCK, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                            ULONG, PVOID, ULONG);
    using SetInformationCall = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                FILE_INFORMATION_CLASS);
    using ErrorOfStatusCall = ULONG(NTAPI*)(NTSTATUS);

    static const NativeCalls& get() {
        static const NativeCalls calls;
        return calls;
    }

    bool ok() const { return create_file && set_information && error_of_status; }

    CreateFileCall create_file = nullptr;
    SetInformationCall set_information = nullptr;
    ErrorOfStatusCall error_of_status = nullptr;

private:
    NativeCalls() {
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        if (!ntdll) return;
        create_file = function<CreateFileCall>(ntdll, "NtCreateFile");
        set_information = function<SetInformationCall>(ntdll, "NtSetInformationFile");
        error_of_status = function<ErrorOfStatusCall>(ntdll, "RtlNtStatusToDosError");
    }

    // Through void (*)(), which converts to any function pointer type.
    template <class Call>
    static Call function(HMODULE module, const char* name) {
        return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
    }
};

// A handle opened by open_in, or the system's error code.
struct Opened {
    Handle handle;
    DWORD error = NO_ERROR;
};

// Opens (or, by `disposition`, creates) `name` in the folder that `folder`
// holds: by that handle, never by a path that a renamed or swapped folder
// above could redirect. Names are compared ignoring case, as Win32 does.
Opened open_in(HANDLE folder, const QString& name, ACCESS_MASK access, ULONG share,
               ULONG disposition, ULONG options) {
    const NativeCalls& calls = NativeCalls::get();
    if (!calls.ok()) return {Handle(), ERROR_PROC_NOT_FOUND};
    std::wstring text = name.toStdWString();
    UNICODE_STRING unicode;
    unicode.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    unicode.MaximumLength = unicode.Length;
    unicode.Buffer = text.data();
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &unicode, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    const NTSTATUS status = calls.create_file(&handle, access | SYNCHRONIZE, &attributes, &io,
                                              nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                              options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status)) return {Handle(), calls.error_of_status(status)};
    return {Handle(handle), NO_ERROR};
}

Outcome<Placement> placement_of_error(DWORD code) {
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return Placement::Taken;
    if (code == ERROR_NOT_SAME_DEVICE) return Placement::OtherVolume;
    return system_failure(code);
}

// Renames the file open at `file` (with DELETE access) to `new_name` in the
// folder that `folder` holds, never replacing anything there.
Outcome<Placement> rename_into(HANDLE file, HANDLE folder, const QString& new_name) {
    const NativeCalls& calls = NativeCalls::get();
    if (!calls.ok()) return system_failure(ERROR_PROC_NOT_FOUND);
    const std::wstring name = new_name.toStdWString();
    const std::size_t name_offset = offsetof(FILE_RENAME_INFORMATION, FileName);
    const std::size_t name_bytes = name.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(
        std::max(sizeof(FILE_RENAME_INFORMATION), name_offset + name_bytes + sizeof(wchar_t)));
    auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = folder;
    info->FileNameLength = static_cast<ULONG>(name_bytes);
    std::memcpy(buffer.data() + name_offset, name.c_str(), name_bytes + sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = calls.set_information(
        file, &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
    if (NT_SUCCESS(status)) return Placement::Done;
    return placement_of_error(calls.error_of_status(status));
}

// Marks the file open at `file` (with DELETE access) for removal when its
// last handle closes.
Status remove_through(HANDLE file) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition))
        return {};
    return last_failure();
}

// --- Folder chains

Status cannot_open_folder(const QString& path, DWORD code) {
    return Status::failure(QStringLiteral("cannot open the folder %1: %2")
                               .arg(path, qt_error_string(static_cast<int>(code))));
}

// Refuses what a chain must not pass through: a link or junction, or a file.
Status must_be_folder(const Information& info, const QString& path) {
    if (info.is_link())
        return Status::failure(QStringLiteral("%1 is a link, not a folder").arg(path));
    if (!info.is_folder() || !info.on_disk())
        return Status::failure(QStringLiteral("%1 is a file, not a folder").arg(path));
    return {};
}

// The folders of a chain, each held open from the root down for as long as
// this lives, sharing reading and writing but not deletion: while a step
// runs, no one can rename, remove or replace any of them.
class HeldChain {
public:
    HANDLE last() const { return folders_.back().get(); }
    void hold(Handle folder) { folders_.push_back(std::move(folder)); }

private:
    std::vector<Handle> folders_;
};

// Opens the folder `name` in `parent` (`path` names it for the user) without
// following a reparse point; with `create`, makes it when it is missing.
Outcome<Handle> open_folder_in(HANDLE parent, const QString& name, const QString& path,
                               bool create) {
    if (!is_plain_name(name)) return not_a_name(name);
    constexpr ULONG options =
        FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_NO_RECALL;
    // Twice at most: a folder made by another between our open and our
    // create is opened the second time.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Opened opened =
            open_in(parent, name, FILE_READ_ATTRIBUTES, SHARE_BUT_DELETE, FILE_OPEN, options);
        if (!opened.handle) {
            const bool missing =
                opened.error == ERROR_FILE_NOT_FOUND || opened.error == ERROR_PATH_NOT_FOUND;
            if (!create || !missing) return cannot_open_folder(path, opened.error);
            opened = open_in(parent, name, FILE_READ_ATTRIBUTES, SHARE_BUT_DELETE, FILE_CREATE,
                             FILE_DIRECTORY_FILE | options);
            if (!opened.handle) {
                if (opened.error == ERROR_ALREADY_EXISTS || opened.error == ERROR_FILE_EXISTS)
                    continue;
                return Status::failure(
                    QStringLiteral("cannot create the folder %1: %2")
                        .arg(path, qt_error_string(static_cast<int>(opened.error))));
            }
        }
        const Outcome<Information> info = information_of(opened.handle.get());
        if (!info.ok()) return info.status();
        if (const Status folder = must_be_folder(info.value(), path); !folder.ok()) return folder;
        return std::move(opened.handle);
    }
    return cannot_open_folder(path, ERROR_ALREADY_EXISTS);
}

// Holds `chain`: its root as the system finds it (the user chose it, and it
// may be a link), then each name below relative to the folder before.
Outcome<HeldChain> hold_chain(const FolderChain& chain, bool create) {
    const std::wstring root = native_path(chain.root);
    if (names_a_device(root)) return cannot_open_folder(chain.root, ERROR_DIRECTORY);
    Handle handle = open_path(root, FILE_READ_ATTRIBUTES, SHARE_BUT_DELETE,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL);
    if (!handle) return cannot_open_folder(chain.root, ::GetLastError());
    const Outcome<Information> info = information_of(handle.get());
    if (!info.ok()) return info.status();
    if (!info.value().is_folder() || !info.value().on_disk())
        return cannot_open_folder(chain.root, ERROR_DIRECTORY);
    HeldChain held;
    held.hold(std::move(handle));
    QString path = chain.root;
    for (const QString& name : chain.below) {
        path = join_path(path, name);
        Outcome<Handle> next = open_folder_in(held.last(), name, path, create);
        if (!next.ok()) return next.status();
        held.hold(std::move(next.value()));
    }
    return held;
}

// The file `name` in the folder that `folder` holds, opened itself (a link
// too, never its target) for renaming or removal, with its information.
// A folder is refused.
struct FileToMove {
    Handle handle;
    Information info;
};

Outcome<FileToMove> open_to_move(HANDLE folder, const QString& name) {
    Opened opened =
        open_in(folder, name, DELETE | FILE_READ_ATTRIBUTES, SHARE_BUT_DELETE, FILE_OPEN,
                FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_REPARSE_POINT | FILE_OPEN_NO_RECALL);
    if (!opened.handle) return system_failure(opened.error);
    const Outcome<Information> info = information_of(opened.handle.get());
    if (!info.ok()) return info.status();
    if (info.value().is_folder())
        return Status::failure(QStringLiteral("this is a folder, not a file"));
    return FileToMove{std::move(opened.handle), info.value()};
}

// Whether `file`, `name` in the folder that `folder` holds, is `expected`;
// for a link, its target is compared, which is what the scan read.
Outcome<bool> is_expected(HANDLE folder, const QString& name, const FileToMove& file,
                          const FileIdentity& expected) {
    if (!expected.known) return true;
    if (!file.info.is_link()) return same_file(file.info, expected);
    // The link itself is held without sharing deletion: the name still
    // holds it while its target is opened.
    const Opened target = open_in(folder, name, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN,
                                  FILE_OPEN_FOR_BACKUP_INTENT | FILE_OPEN_NO_RECALL);
    if (!target.handle) return system_failure(target.error);
    const Outcome<Information> info = information_of(target.handle.get());
    if (!info.ok()) return info.status();
    return same_file(info.value(), expected);
}

class NativeFileSystem final : public FileSystem {
public:
    Outcome<FolderListing> list_folder(const QString& folder, bool follow_link) override {
        const std::wstring path = native_path(folder);
        if (names_a_device(path)) return system_failure(ERROR_DIRECTORY);
        // The folder is held while it is listed, so that the listing is that
        // of the folder whose identity is read.
        DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL;
        if (!follow_link) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
        const Handle handle = open_path(path, FILE_READ_ATTRIBUTES, SHARE_BUT_DELETE, flags);
        if (!handle) return last_failure();
        const Outcome<Information> info = information_of(handle.get());
        if (!info.ok()) return info.status();
        if (!follow_link && info.value().is_link())
            return Status::failure(QStringLiteral("%1 is a link, not a folder").arg(folder));
        if (!info.value().is_folder() || !info.value().on_disk())
            return system_failure(ERROR_DIRECTORY);

        FolderListing listing;
        listing.identity = identity_of(info.value());
        WIN32_FIND_DATAW data;
        const std::wstring pattern = child_path(path, L"*");
        const HANDLE first =
            ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                               nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (first == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            // A drive's root has no "." and ".." entries: empty, it lists nothing.
            if (code == ERROR_FILE_NOT_FOUND) return listing;
            return system_failure(code);
        }
        const FindHandle find(first);
        do {
            const std::wstring_view name(data.cFileName);
            if (name == L"." || name == L"..") continue;
            const bool reparse = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            FolderEntry entry;
            entry.name =
                QString::fromWCharArray(data.cFileName, static_cast<qsizetype>(name.size()));
            entry.type = entry_type_of(data.dwFileAttributes, reparse ? data.dwReserved0 : 0);
            entry.online_only = is_online_only(data.dwFileAttributes);
            listing.entries.push_back(std::move(entry));
        } while (::FindNextFileW(find.get(), &data));
        const DWORD code = ::GetLastError();
        // A listing that breaks off is no listing.
        if (code != ERROR_NO_MORE_FILES) return system_failure(code);
        return listing;
    }

    Outcome<FileState> open_for_reading(const QString& path, QFile& file) override {
        const std::wstring p = native_path(path);
        if (names_a_device(p)) return not_regular();
        // The name itself is opened first, a link or another reparse point
        // included, so that an online-only file is refused before anything
        // could recall it and a link is known as one.
        constexpr DWORD flags = FILE_FLAG_OPEN_NO_RECALL | FILE_FLAG_SEQUENTIAL_SCAN;
        Handle handle = open_path(p, GENERIC_READ, SHARE_ALL, flags | FILE_FLAG_OPEN_REPARSE_POINT);
        if (!handle) return open_failure(p, ::GetLastError());
        Outcome<Information> info = information_of(handle.get());
        if (!info.ok()) return info.status();
        if (is_online_only(info.value().attributes()))
            return Status::failure(QString::fromLatin1(ONLINE_ONLY));
        const bool link = info.value().is_link();
        if (info.value().is_reparse_point()) {
            // A link is followed; a reparse point of another kind (a cloud
            // file that is on the disk, deduplicated data) is read through
            // the driver that owns it, as every program reads it.
            handle = open_path(p, GENERIC_READ, SHARE_ALL, flags);
            if (!handle) return open_failure(p, ::GetLastError());
            info = information_of(handle.get());
            if (!info.ok()) return info.status();
            if (is_online_only(info.value().attributes()))
                return Status::failure(QString::fromLatin1(ONLINE_ONLY));
        }
        if (info.value().is_folder() || !info.value().on_disk()) return not_regular();
        FileState state = state_from(info.value());
        state.identity.symlink = link;
        if (const Status opened =
                open_on_handle(std::move(handle), _O_RDONLY, QIODevice::ReadOnly, file);
            !opened.ok())
            return opened;
        return state;
    }

    Outcome<FileState> state_of_open(const QFile& file) override {
        const HANDLE handle = handle_of(file);
        if (!handle) return system_failure(ERROR_INVALID_HANDLE);
        const Outcome<Information> info = information_of(handle);
        if (!info.ok()) return info.status();
        return state_from(info.value());
    }

    Outcome<FileState> state_of(const QString& path) override {
        const std::wstring p = native_path(path);
        if (names_a_device(p)) return not_regular();
        const Handle handle = open_path(p, FILE_READ_ATTRIBUTES, SHARE_ALL,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_NO_RECALL);
        if (!handle) return last_failure();
        const Outcome<Information> info = information_of(handle.get());
        if (!info.ok()) return info.status();
        return state_from(info.value());
    }

    bool something_at(const QString& path) override {
        return ::GetFileAttributesW(native_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    Outcome<Placement> rename_file(const FolderChain& from, const QString& name,
                                   const FileIdentity& expected, const FolderChain& to,
                                   const QString& new_name) override {
        if (!is_plain_name(name)) return not_a_name(name);
        if (!is_plain_name(new_name)) return not_a_name(new_name);
        const Outcome<HeldChain> source = hold_chain(from, false);
        if (!source.ok()) return source.status();
        const Outcome<HeldChain> target = hold_chain(to, false);
        if (!target.ok()) return target.status();
        const Outcome<FileToMove> file = open_to_move(source.value().last(), name);
        if (!file.ok()) return file.status();
        const Outcome<bool> same = is_expected(source.value().last(), name, file.value(), expected);
        if (!same.ok()) return same.status();
        if (!same.value()) return Placement::NotThatFile;
        // Through the handle that was checked: the file renamed is that one,
        // whatever has come to the name since.
        return rename_into(file.value().handle.get(), target.value().last(), new_name);
    }

    Outcome<Placement> rename_no_replace(const QString& from, const QString& to) override {
        const std::wstring f = native_path(from);
        const std::wstring t = native_path(to);
        // No MOVEFILE_REPLACE_EXISTING: an existing name is refused. No
        // MOVEFILE_COPY_ALLOWED: another volume is reported, and copied by us.
        if (::MoveFileExW(f.c_str(), t.c_str(), 0)) return Placement::Done;
        return placement_of_error(::GetLastError());
    }

    Status make_folders(const FolderChain& chain) override {
        const Outcome<HeldChain> made = hold_chain(chain, true);
        return made.ok() ? Status() : made.status();
    }

    Status remove_file_in(const FolderChain& from, const QString& name,
                          const FileIdentity& expected) override {
        if (!is_plain_name(name)) return not_a_name(name);
        const Outcome<HeldChain> folder = hold_chain(from, false);
        if (!folder.ok()) return folder.status();
        const Outcome<FileToMove> file = open_to_move(folder.value().last(), name);
        if (!file.ok()) return file.status();
        const Outcome<bool> same = is_expected(folder.value().last(), name, file.value(), expected);
        if (!same.ok()) return same.status();
        if (!same.value())
            return Status::failure(QStringLiteral("another file has taken its place"));
        return remove_through(file.value().handle.get());
    }

    Status remove_file(const QString& path) override {
        if (::DeleteFileW(native_path(path).c_str())) return {};
        return last_failure();
    }

    // `private_to_owner` asks nothing more here: the file takes the access
    // rules of its folder, which a moved file keeps. A file made private by
    // its own rules would keep them after the rename that puts it in place,
    // since nothing here copies a source's access rules.
    Outcome<Created> create_file(const QString& path, bool /*private_to_owner*/,
                                 QFile& file) override {
        const std::wstring p = native_path(path);
        if (names_a_device(p)) return not_regular();
        // CREATE_NEW refuses anything at the name; FILE_FLAG_OPEN_REPARSE_POINT
        // keeps a dangling link there from being created through.
        Handle handle(::CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS ||
                ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES)
                return Created::Taken;
            return system_failure(code);
        }
        const Status opened = open_on_handle(std::move(handle), _O_WRONLY,
                                             QIODevice::WriteOnly | QIODevice::Unbuffered, file);
        if (!opened.ok()) return opened;
        return Created::Opened;
    }

    Status flush_to_disk(QFile& file) override {
        const HANDLE handle = handle_of(file);
        if (!handle) return system_failure(ERROR_INVALID_HANDLE);
        if (::FlushFileBuffers(handle)) return {};
        return last_failure();
    }

    // The system's recycle bin is always there; a file it refuses is
    // reported on its own.
    Status ensure_recycle_bin() override { return {}; }
    Status send_to_trash(const QString& path) override { return windows_send_to_trash(path); }

private:
    // Why `path` could not be opened for reading: a folder (which opens only
    // for its listing) is no regular file; otherwise the system's reason.
    static Status open_failure(const std::wstring& path, DWORD code) {
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return not_regular();
        return system_failure(code);
    }
};

}  // namespace

std::wstring native_path(const QString& path) {
    std::wstring in = path.toStdWString();
    if (in.empty() || starts_with(in, L"\\\\?\\") || starts_with(in, L"\\\\.\\")) return in;
    if (has_device_prefix(in)) {
        std::replace(in.begin(), in.end(), L'/', L'\\');
        return in;
    }
    SplitPath split;
    if (!split_absolute(in, split)) {
        std::wstring_view rest = in;
        std::wstring base;
        bool from_root = false;
        if (has_drive(rest)) {
            base = current_folder_on(rest[0]);
            rest.remove_prefix(2);
        } else {
            base = current_folder();
            from_root = !rest.empty() && is_separator(rest[0]);
        }
        // Without an absolute current folder the path is the system's to judge.
        if (!split_absolute(base, split)) return in;
        if (from_root) split.names.clear();
        add_names(split.names, rest);
    }
    std::wstring out = std::move(split.root);
    if (split.names.empty()) out += L'\\';
    for (const std::wstring& name : split.names) {
        out += L'\\';
        out += name;
    }
    return out;
}

EntryType entry_type_of(std::uint32_t attributes, std::uint32_t reparse_tag) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return EntryType::File;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag))
        return EntryType::LinkedFolder;
    return EntryType::Folder;
}

bool is_online_only(std::uint32_t attributes) {
    return (attributes & (ATTRIBUTE_RECALL_ON_DATA_ACCESS | ATTRIBUTE_RECALL_ON_OPEN |
                          FILE_ATTRIBUTE_OFFLINE)) != 0;
}

FileSystem& native_file_system() {
    static NativeFileSystem fs;
    return fs;
}

void prepare_process() {
#ifdef Q_CC_MINGW
    // MinGW's runtime frees a pool thread's thread_local storage before the
    // regular-expression JIT stack that Qt keeps there is destroyed.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

int usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    // No mask: the process has threads in more than one processor group,
    // whose processors all count.
    if (process == 0) return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
    return std::popcount(process);
}

bool same_folder_name(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void sync_folder(const QString& /*dir*/) {}

bool remove_folder_if_empty(const QString& path) {
    // RemoveDirectoryW takes only an empty folder, but a junction or a link
    // to a folder too: those are left alone.
    const std::wstring p = native_path(path);
    const DWORD attributes = ::GetFileAttributesW(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    return ::RemoveDirectoryW(p.c_str()) != 0;
}

qsizetype longest_name(const QString& /*dir*/) { return 255; }

qsizetype name_length(const QString& name) { return name.size(); }

// Copied from handle to handle, in the file time's own 100 ns ticks.
bool copy_modification_time(const QFile& source, QFile& copy) {
    const HANDLE from = handle_of(source);
    const HANDLE to = handle_of(copy);
    FILETIME written;
    return from && to && ::GetFileTime(from, nullptr, nullptr, &written) &&
           ::SetFileTime(to, nullptr, nullptr, &written);
}

// Access on Windows follows the folder's rules, which the copy takes.
Status copy_permissions(const QFile& /*source*/, QFile& /*copy*/) { return {}; }

// A partial copy is marked by a second handle on it, for reading and
// sharing everything, from its making until its rename into place (the
// handle that writes it is closed before): remove_if_unheld's open, which
// shares nothing, fails while it lives, and the rename, which shares
// everything, goes on.
CopyLock lock_copy(QFile& copy) {
    const HANDLE writing = handle_of(copy);
    if (!writing) return CopyLock();
    Handle held(::ReOpenFile(writing, GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
    if (!held) return CopyLock();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(held.get()), _O_RDONLY | _O_BINARY);
    if (fd < 0) return CopyLock();
    held.release();
    return CopyLock(fd);
}

// Removes `path` only when it is a plain file on disk that no process has
// open: it is opened sharing nothing, which fails while any other handle
// lives, and removed through that handle.
bool remove_if_unheld(const QString& path) {
    const Handle handle = open_path(native_path(path), DELETE | FILE_READ_ATTRIBUTES, 0,
                                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_OPEN_NO_RECALL);
    if (!handle) return false;
    const Outcome<Information> info = information_of(handle.get());
    return info.ok() && !info.value().is_folder() && !info.value().is_reparse_point() &&
           info.value().on_disk() && remove_through(handle.get()).ok();
}

QStringList files_named(const QString& dir, const QString& prefix, const QString& suffix) {
    QStringList names;
    WIN32_FIND_DATAW data;
    const std::wstring pattern = child_path(native_path(dir), L"*");
    const HANDLE first =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (first == INVALID_HANDLE_VALUE) return names;
    const FindHandle find(first);
    do {
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0)
            continue;
        const QString name = QString::fromWCharArray(data.cFileName);
        if (name.startsWith(prefix) && name.endsWith(suffix)) names.append(name);
    } while (::FindNextFileW(find.get(), &data));
    return names;
}

const char* line_ending() { return "\r\n"; }

QByteArray encode_for_system(const QString& text) {
    const UINT code_page = ::GetACP();
    if (code_page != CP_UTF8 && !text.isEmpty()) {
        const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
        const int wide_len = static_cast<int>(text.size());
        BOOL used_default = FALSE;
        const int len = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_len,
                                              nullptr, 0, nullptr, &used_default);
        if (len > 0 && !used_default) {
            QByteArray bytes(len, Qt::Uninitialized);
            if (::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_len, bytes.data(),
                                      len, nullptr, &used_default) == len &&
                !used_default)
                return bytes;
        }
        // Qt's encoder for this code page reports no unrepresentable
        // characters (it writes '?' for them), so it must not be asked again.
        if (used_default) return text.toUtf8();
    }
    return encode_with_qt(text);
}

CopyLock::~CopyLock() {
    if (fd_ >= 0) ::_close(fd_);
}

}  // namespace sorvane::platform
