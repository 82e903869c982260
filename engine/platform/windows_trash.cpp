// The Recycle Bin on Windows: the shell's file operation, through COM.
#include "file_system.h"
#include "windows_internal.h"

#include <qt_windows.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace sorvane::platform {

namespace {

using Microsoft::WRL::ComPtr;

// COM on the calling thread in a single-threaded apartment, the only kind in
// which the shell's file operation runs. Every successful initialisation,
// S_FALSE (already initialised so) included, is balanced when the guard goes;
// a failed one, such as RPC_E_CHANGED_MODE on a thread already in the
// multithreaded apartment, is not.
class ComApartment {
public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComApartment() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

// The system's message for an HRESULT.
QString hresult_text(HRESULT hr) {
    const QString text = qt_error_string(static_cast<int>(hr));
    if (!text.isEmpty()) return text;
    return QStringLiteral("error 0x%1").arg(static_cast<quint32>(hr), 8, 16, QLatin1Char('0'));
}

// Watches the delete of one file. The shell offers the file to PreDeleteItem
// with TSF_DELETE_RECYCLE_IF_POSSIBLE only when it is going to recycle it;
// without that flag (a network folder, a drive without a recycle bin, a file
// larger than the bin may hold) it is about to erase the file for good, and
// FOF_NOCONFIRMATION would answer its own question about that with yes. An
// error returned there cancels the delete before the file is touched.
// PostDeleteItem tells whether the file reached the bin: the new item is
// null when it was erased instead.
//
// It lives on the stack of the call that performs the operation and is
// released by the operation before it goes; the count is kept for COM's
// rules only. A COM interface has no virtual destructor, nor needs one: no
// object is ever deleted through it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class RecycleSink final : public IFileOperationProgressSink {
public:
    RecycleSink() = default;
    ~RecycleSink() = default;
    RecycleSink(const RecycleSink&) = delete;
    RecycleSink& operator=(const RecycleSink&) = delete;

    bool refused() const { return refused_; }
    // Whether the delete ran, how it ended, and whether the file is in the bin.
    bool finished() const { return finished_; }
    HRESULT result() const { return result_; }
    bool recycled() const { return finished_ && SUCCEEDED(result_) && in_bin_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IFileOperationProgressSink)) {
            *object = static_cast<IFileOperationProgressSink*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override { return --references_; }

    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
        if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
        refused_ = true;
        return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT result,
                                             IShellItem* in_bin) override {
        finished_ = true;
        result_ = result;
        in_bin_ = in_bin != nullptr;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                             IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                          IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

private:
    std::atomic<ULONG> references_{1};
    bool refused_ = false;
    bool finished_ = false;
    HRESULT result_ = S_OK;
    bool in_bin_ = false;
};
#pragma GCC diagnostic pop

// Whether nothing is left at `extended`, a path from native_path.
bool is_gone(const std::wstring& extended) {
    if (GetFileAttributesW(extended.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// `extended` without its \\?\ prefix, as the shell parses paths.
std::wstring without_prefix(const std::wstring& extended) {
    if (extended.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + extended.substr(8);
    if (extended.rfind(L"\\\\?\\", 0) == 0) return extended.substr(4);
    return extended;
}

// Whether `name` is one that Win32 takes for a device whatever follows it
// ("NUL", "con.jpg", "LPT1 .mp3"): the part before its first dot, without the
// blanks that end it, is CON, PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9.
bool is_device_name(std::wstring_view name) {
    name = name.substr(0, std::min(name.find(L'.'), name.size()));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    const auto is = [](std::wstring_view text, std::wstring_view upper_word) {
        return text.size() == upper_word.size() &&
               std::equal(text.begin(), text.end(), upper_word.begin(), [](wchar_t a, wchar_t b) {
                   return (a >= L'a' && a <= L'z' ? a - L'a' + L'A' : a) == b;
               });
    };
    if (is(name, L"CON") || is(name, L"PRN") || is(name, L"AUX") || is(name, L"NUL")) return true;
    return name.size() == 4 && name[3] >= L'1' && name[3] <= L'9' &&
           (is(name.substr(0, 3), L"COM") || is(name.substr(0, 3), L"LPT"));
}

// Whether a name of `path` (a path without prefix) is one that the shell
// would take for another: one ending in a dot or a blank, which the shell
// parses as Win32 does, dropping those ends (its namesake without them), or
// a device's name (the device).
bool has_name_the_shell_folds(const std::wstring& path) {
    std::size_t start = path.rfind(L"\\\\", 0) == 0 ? 2 : 0;
    while (start < path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        if (end > start && (path[end - 1] == L'.' || path[end - 1] == L' ')) return true;
        if (end > start && is_device_name(std::wstring_view(path).substr(start, end - start)))
            return true;
        start = end + 1;
    }
    return false;
}

// The path as the shell is to parse it. The shell takes paths shorter than
// MAX_PATH only, and no "\\?\" prefix: a longer path is given in its short
// (8.3) form, which the volume may keep; without one the file cannot be sent.
Outcome<std::wstring> shell_path(const std::wstring& native, const std::wstring& extended) {
    if (native.size() < MAX_PATH) return native;
    const DWORD needed = GetShortPathNameW(extended.c_str(), nullptr, 0);
    std::wstring short_path(needed, L'\0');
    const DWORD written =
        needed ? GetShortPathNameW(extended.c_str(), short_path.data(), needed) : 0;
    if (written == 0 || written >= needed)
        return Status::failure(hresult_text(HRESULT_FROM_WIN32(GetLastError())));
    short_path.resize(written);
    if (short_path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        short_path.replace(0, 8, L"\\\\");
    else if (short_path.rfind(L"\\\\?\\", 0) == 0)
        short_path.erase(0, 4);
    if (short_path.size() >= MAX_PATH)
        return Status::failure(
            QStringLiteral(
                "the path is too long for the recycle bin (%1 characters, and no short form of "
                "it fits in %2)")
                .arg(native.size())
                .arg(MAX_PATH - 1));
    return short_path;
}

// Hands one file to the shell to recycle, on a thread in a single-threaded
// apartment. Only a file that the shell reports as now in the bin, and that
// is gone from its place, counts as sent; anything else leaves it reported.
Status recycle_in_apartment(const std::wstring& target, const std::wstring& extended) {
    ComPtr<IShellItem> item;
    HRESULT hr = SHCreateItemFromParsingName(target.c_str(), nullptr, IID_PPV_ARGS(&item));
    if (FAILED(hr)) return Status::failure(hresult_text(hr));

    RecycleSink sink;  // outlives the operation, which holds it until released
    ComPtr<IFileOperation> operation;
    hr = CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&operation));
    if (FAILED(hr)) return Status::failure(hresult_text(hr));
    // Recycle, never erase (FOF_ALLOWUNDO, FOFX_RECYCLEONDELETE); no dialog
    // of any kind (FOF_SILENT, FOF_NOCONFIRMATION, FOF_NOERRORUI,
    // FOF_NOCONFIRMMKDIR); the first error stops the operation
    // (FOFX_EARLYFAILURE). What the shell would erase is refused by the sink.
    hr = operation->SetOperationFlags(FOF_ALLOWUNDO | FOFX_RECYCLEONDELETE | FOF_SILENT |
                                      FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR |
                                      FOFX_EARLYFAILURE);
    if (SUCCEEDED(hr)) hr = operation->DeleteItem(item.Get(), &sink);
    if (FAILED(hr)) return Status::failure(hresult_text(hr));

    const HRESULT performed = operation->PerformOperations();
    BOOL aborted = FALSE;
    if (FAILED(operation->GetAnyOperationsAborted(&aborted))) aborted = TRUE;
    operation.Reset();

    const bool gone = is_gone(extended);
    if (sink.recycled() && gone) return {};
    if (gone)  // never asked for, and not expected after the sink's refusal
        return Status::failure(
            QStringLiteral("the file was removed without reaching the recycle bin"));
    if (sink.refused())
        return Status::failure(QStringLiteral(
            "the recycle bin cannot take this file (a network folder, a drive without a recycle "
            "bin, or a file larger than the bin holds); it was left in place"));
    if (sink.finished() && FAILED(sink.result()))
        return Status::failure(hresult_text(sink.result()));
    if (FAILED(performed)) return Status::failure(hresult_text(performed));
    if (sink.recycled())
        return Status::failure(QStringLiteral("the file is still in its place after recycling"));
    return Status::failure(aborted ? QStringLiteral("the recycle bin operation was stopped")
                                   : QStringLiteral("the recycle bin did not take the file"));
}

}  // namespace

// Sends one file to the system's recycle bin, never erasing it: a file the
// bin cannot take stays where it is and is reported. The path is made
// absolute as every other call of this layer makes it (the shell keeps no
// undo information for a path that is not absolute), and a path that the
// shell would fold onto another file is never handed to it.
Status windows_send_to_trash(const QString& path) {
    const std::wstring extended = native_path(path);
    const std::wstring native = without_prefix(extended);
    if (has_name_the_shell_folds(native))
        return Status::failure(QStringLiteral(
            "the recycle bin cannot take a name that ends in a dot or a blank, or a device's "
            "name; it was left in place"));
    const Outcome<std::wstring> target = shell_path(native, extended);
    if (!target.ok()) return target.status();

    const ComApartment apartment;
    if (SUCCEEDED(apartment.result())) return recycle_in_apartment(target.value(), extended);
    if (apartment.result() != RPC_E_CHANGED_MODE)
        return Status::failure(hresult_text(apartment.result()));
    // This thread is in the multithreaded apartment, where the shell's file
    // operation does not run: the file is sent from a thread of its own.
    Status sent;
    std::thread([&] {
        const ComApartment own;
        sent = SUCCEEDED(own.result()) ? recycle_in_apartment(target.value(), extended)
                                       : Status::failure(hresult_text(own.result()));
    }).join();
    return sent;
}

}  // namespace sorvane::platform
