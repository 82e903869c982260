// The recycle-bin hand-off.
#include "stages.h"
#include "status.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdlib>
#include <memory>

#ifdef SORVANE_GIO_TRASH
#include <gio/gio.h>
#elif defined(Q_OS_WIN)
#include <qt_windows.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <atomic>
#include <string>
#include <thread>
#endif

namespace sorvane {

namespace {

#ifdef SORVANE_GIO_TRASH

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The home trash as GIO will use it: its data folder is read once per process
// (XDG_DATA_HOME, else ~/.local/share), so this is the one to test.
QString home_trash() {
    const char* data_home = g_get_user_data_dir();
    if (!data_home || !*data_home) return {};
    return QFile::decodeName(data_home) + QStringLiteral("/Trash");
}

#endif

// Throws RecycleBinUnavailable unless the platform's recycle bin can take
// files. On Windows and macOS the system's bin is always there (a file it
// refuses is reported on its own). Elsewhere (GIO's freedesktop.org trash,
// which also writes the restore path percent-encoded) the home trash
// must exist, or be creatable, and be writable: a probe file is created in
// it, since permission bits alone say nothing when running as root.
void ensure_recycle_bin() {
#ifdef SORVANE_GIO_TRASH
    const QString trash = home_trash();
    if (trash.isEmpty())
        throw RecycleBinUnavailable("The recycle bin is not available: no folder for the trash");
    const auto unavailable = [&trash](const QString& why) {
        return RecycleBinUnavailable(QStringLiteral("The recycle bin is not available: %1 (%2)")
                                         .arg(why, trash)
                                         .toStdString());
    };
    if (!QDir().mkpath(trash + QStringLiteral("/files")) ||
        !QDir().mkpath(trash + QStringLiteral("/info")))
        throw unavailable(QStringLiteral("cannot create the trash folder"));
    QTemporaryFile probe(trash + QStringLiteral("/info/.sorvane-probe-XXXXXX"));
    if (!probe.open()) throw unavailable(QStringLiteral("cannot write to the trash folder"));
#endif
}

#ifdef SORVANE_GIO_TRASH

bool has_parent_step(const QByteArray& native) {
    for (const QByteArray& part : native.split('/'))
        if (part == "..") return true;
    return false;
}

// The path as the system itself resolves it. GIO folds ".." by the text
// alone, but through a symbolic link "link/../x" names a file beside the
// link's target, not beside the link: so when the path has a ".." step, its
// folder is resolved by the system first. The last step is kept as it is,
// so that a link handed over goes to the trash itself, not its target.
// Empty, with errno set, when the folder cannot be resolved.
QByteArray resolved_for_trash(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    if (!has_parent_step(native)) return native;
    const qsizetype slash = native.lastIndexOf('/');
    QByteArray folder = slash < 0 ? QByteArray(".") : native.left(slash);
    QByteArray name = native.mid(slash + 1);
    if (folder.isEmpty()) folder = "/";
    if (name.isEmpty() || name == "." || name == "..") {
        folder = native;  // names a folder: resolve the whole of it
        name.clear();
    }
    const std::unique_ptr<char, FreeDeleter> real(realpath(folder.constData(), nullptr));
    if (!real) return {};
    QByteArray out(real.get());
    if (!name.isEmpty()) out += (out.endsWith('/') ? "" : "/") + name;
    return out;
}

// Sends one file to the freedesktop.org trash.
Status send_to_trash(const QString& path) {
    const QByteArray target = resolved_for_trash(path);
    if (target.isEmpty()) {
        const QString reason = qt_error_string(errno);
        return Status::failure(reason.isEmpty() ? QStringLiteral("the folder cannot be resolved")
                                                : reason);
    }
    const std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(target.constData()));
    GError* raw_error = nullptr;
    if (g_file_trash(file.get(), nullptr, &raw_error)) return {};
    const std::unique_ptr<GError, GErrorFree> error(raw_error);
    QString reason = error ? QString::fromUtf8(error->message) : QString();
    return Status::failure(reason.isEmpty() ? QStringLiteral("the recycle bin refused the file")
                                            : reason);
}

#elif defined(Q_OS_WIN)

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

// The path with the "\\?\" prefix, for the file system's own calls, which
// then take paths of any length.
std::wstring extended_path(const QString& native) {
    if (native.startsWith(QLatin1String("\\\\")))
        return L"\\\\?\\UNC\\" + native.mid(2).toStdWString();
    return L"\\\\?\\" + native.toStdWString();
}

// Whether nothing is left at `extended`, a path from extended_path.
bool is_gone(const std::wstring& extended) {
    if (GetFileAttributesW(extended.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// The path as the shell is to parse it. The shell takes paths shorter than
// MAX_PATH only, and no "\\?\" prefix: a longer path is given in its short
// (8.3) form, which the volume may keep; without one the file cannot be sent.
Outcome<std::wstring> shell_path(const QString& native, const std::wstring& extended) {
    if (native.size() < MAX_PATH) return native.toStdWString();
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

// Sends one file to the system's recycle bin, never erasing it: a file the
// bin cannot take stays where it is and is reported. Windows folds "." and
// ".." by the text, as its own path rules do; the shell keeps no undo
// information for a path that is not absolute.
Status send_to_trash(const QString& path) {
    const QString native = QDir::toNativeSeparators(QDir::cleanPath(QDir().absoluteFilePath(path)));
    const std::wstring extended = extended_path(native);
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

#else

// Sends one file to the system's recycle bin.
Status send_to_trash(const QString& path) {
    QFile file(path);
    if (file.moveToTrash()) return {};
    QString reason = file.errorString();
    if (file.error() == QFileDevice::NoError || reason.isEmpty())
        reason = QStringLiteral("the recycle bin refused the file");
    return Status::failure(reason);
}

#endif

}  // namespace

std::vector<DeletionFailure> stage_for_deletion(const QStringList& files,
                                                const QString& /*src_folder*/,
                                                DiagnosticSink& diagnostics) {
    ensure_recycle_bin();
    std::vector<DeletionFailure> failures;
    for (const QString& path : files) {
        const Status sent = send_to_trash(path);
        if (sent.ok()) continue;
        const QString& reason = sent.reason();
        diagnostics.diagnostic(QStringLiteral("Error deleting %1: %2").arg(path, reason));
        failures.push_back({path, reason});
    }
    return failures;
}

}  // namespace sorvane
