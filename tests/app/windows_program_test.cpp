// The two programs as Windows sees them: the version information, manifest,
// icon and subsystem of the built executables, read with the system's own
// functions, the way Explorer and the program loader read them.
#include <QtGlobal>

#ifdef Q_OS_WIN

#include "qt_printers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

namespace sorvane {
namespace {

// The build names its files by Unix paths when it cross-compiles; Wine
// resolves such a path ("/work/...") to Z:, the drive that maps the Unix file
// system, whichever drive is current. A native build's paths have a drive.
QString native_path(const char* built_path) {
    return QDir::toNativeSeparators(QFileInfo(QString::fromUtf8(built_path)).absoluteFilePath());
}

// The subsystem the loader starts the program in, from its PE headers.
std::optional<WORD> subsystem_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    IMAGE_DOS_HEADER dos{};
    if (file.read(reinterpret_cast<char*>(&dos), sizeof dos) != qint64{sizeof dos} ||
        dos.e_magic != IMAGE_DOS_SIGNATURE)
        return std::nullopt;
    IMAGE_NT_HEADERS64 nt{};
    if (!file.seek(dos.e_lfanew) ||
        file.read(reinterpret_cast<char*>(&nt), sizeof nt) != qint64{sizeof nt} ||
        nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        return std::nullopt;
    return nt.OptionalHeader.Subsystem;
}

// The file's version resource, as GetFileVersionInfoW hands it to Explorer.
class VersionInfo {
public:
    explicit VersionInfo(const QString& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(qUtf16Printable(path), &ignored);
        if (size == 0) return;
        data_.resize(size);
        if (!GetFileVersionInfoW(qUtf16Printable(path), 0, size, data_.data())) data_.clear();
    }

    bool loaded() const { return !data_.isEmpty(); }

    const VS_FIXEDFILEINFO* fixed() const {
        const auto* info = static_cast<const VS_FIXEDFILEINFO*>(query(QStringLiteral("\\")));
        return info && info->dwSignature == VS_FFI_SIGNATURE ? info : nullptr;
    }

    // A string of the first string table that the translation list names,
    // the one Explorer shows.
    QString string(const char* name) const {
        struct Translation {
            WORD language;
            WORD code_page;
        };
        const auto* translation =
            static_cast<const Translation*>(query(QStringLiteral("\\VarFileInfo\\Translation")));
        if (!translation) return {};
        const QString key = QStringLiteral("\\StringFileInfo\\%1%2\\%3")
                                .arg(translation->language, 4, 16, QLatin1Char('0'))
                                .arg(translation->code_page, 4, 16, QLatin1Char('0'))
                                .arg(QLatin1String(name));
        UINT length = 0;
        const auto* text = static_cast<const wchar_t*>(query(key, &length));
        // The length counts the terminating zero.
        return text && length > 0
                   ? QString::fromWCharArray(text, static_cast<qsizetype>(length - 1))
                   : QString();
    }

private:
    const void* query(const QString& key, UINT* length = nullptr) const {
        void* value = nullptr;
        UINT size = 0;
        if (!loaded() || !VerQueryValueW(data_.constData(), qUtf16Printable(key), &value, &size))
            return nullptr;
        if (length) *length = size;
        return value;
    }

    QByteArray data_;
};

// The "Major.Minor.Patch" of a version resource's two 32-bit halves; the
// project's version has no fourth part, so that one must be 0.
QString version_text(DWORD most_significant, DWORD least_significant) {
    if (LOWORD(least_significant) != 0) return QStringLiteral("(fourth part is not 0)");
    return QStringLiteral("%1.%2.%3")
        .arg(HIWORD(most_significant))
        .arg(LOWORD(most_significant))
        .arg(HIWORD(least_significant));
}

// The executable loaded for its resources only; nothing of it runs.
struct ModuleRelease {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

Module load_resources(const QString& path) {
    return Module(LoadLibraryExW(qUtf16Printable(path), nullptr,
                                 LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    reinterpret_cast<QStringList*>(names)->append(
        IS_INTRESOURCE(name) ? QStringLiteral("#%1").arg(reinterpret_cast<ULONG_PTR>(name))
                             : QString::fromWCharArray(name));
    return TRUE;
}

// The names of the module's resources of one type, in the order of its
// resource directory, which is the order Explorer picks the icon by. Numbers
// are written "#n", a form FindResourceW takes as well.
QStringList resource_names(HMODULE module, LPCWSTR type) {
    QStringList names;
    EnumResourceNamesW(module, type, collect_name, reinterpret_cast<LONG_PTR>(&names));
    return names;
}

QByteArray resource_bytes(HMODULE module, const QString& name, LPCWSTR type) {
    HRSRC found = FindResourceW(module, qUtf16Printable(name), type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data) return {};
    return QByteArray(static_cast<const char*>(data),
                      static_cast<qsizetype>(SizeofResource(module, found)));
}

struct ManifestElement {
    QString name_space;
    QString name;
    QString text;
    QXmlStreamAttributes attributes;
};

// Every element of the manifest with its namespace, since Windows reads each
// setting only in its own namespace; empty if the XML is not well formed, as
// Windows then refuses to start the program.
QList<ManifestElement> manifest_elements(const QByteArray& xml) {
    QList<ManifestElement> elements;
    QList<qsizetype> open;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                open.append(elements.size());
                elements.append({reader.namespaceUri().toString(),
                                 reader.name().toString(),
                                 {},
                                 reader.attributes()});
                break;
            case QXmlStreamReader::EndElement:
                open.removeLast();
                break;
            case QXmlStreamReader::Characters:
                if (!open.isEmpty()) elements[open.last()].text += reader.text();
                break;
            default:
                break;
        }
    }
    if (reader.hasError()) return {};
    return elements;
}

// The trimmed texts of the elements of that name in that namespace.
QStringList texts(const QList<ManifestElement>& elements, const QString& name_space,
                  const QString& name) {
    QStringList found;
    for (const ManifestElement& element : elements)
        if (element.name_space == name_space && element.name == name)
            found.append(element.text.trimmed());
    return found;
}

constexpr char ASM_V3[] = "urn:schemas-microsoft-com:asm.v3";
constexpr char SETTINGS_2005[] = "http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr char SETTINGS_2016[] = "http://schemas.microsoft.com/SMI/2016/WindowsSettings";
constexpr char COMPATIBILITY[] = "urn:schemas-microsoft-com:compatibility.v1";

struct ProgramCase {
    const char* name;
    const char* built_path;
    WORD subsystem;

    friend void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.built_path; }
};

class WindowsProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(WindowsProgramTest, CarriesItsVersionAndManifest) {
    const ProgramCase& c = GetParam();
    const QString path = native_path(c.built_path);
    ASSERT_TRUE(QFileInfo::exists(path)) << path.toStdString();

    // The desktop program must not open a console window, the command-line
    // one must have the console it is started from.
    EXPECT_EQ(subsystem_of(path), std::optional<WORD>(c.subsystem));

    const VersionInfo version(path);
    ASSERT_TRUE(version.loaded()) << "no version resource, error " << GetLastError();
    const QString project_version = QStringLiteral(SORVANE_PROJECT_VERSION);
    EXPECT_EQ(version.string("ProductName"), QStringLiteral("Sorvane"));
    EXPECT_EQ(version.string("CompanyName"), QStringLiteral("QLX"));
    EXPECT_EQ(version.string("ProductVersion"), project_version);
    EXPECT_EQ(version.string("FileVersion"), project_version);
    // Task Manager and the "Open with" list name the program by this.
    EXPECT_FALSE(version.string("FileDescription").isEmpty());
    EXPECT_EQ(version.string("InternalName") + ".exe", QFileInfo(path).fileName());
    EXPECT_EQ(version.string("OriginalFilename"), QFileInfo(path).fileName());
    EXPECT_EQ(version.string("LegalCopyright"), QStringLiteral(u"\u00a9 QLX"));
    const VS_FIXEDFILEINFO* fixed = version.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(version_text(fixed->dwFileVersionMS, fixed->dwFileVersionLS), project_version);
    EXPECT_EQ(version_text(fixed->dwProductVersionMS, fixed->dwProductVersionLS), project_version);
    EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});

    const Module module = load_resources(path);
    ASSERT_TRUE(module) << "LoadLibraryExW failed, error " << GetLastError();
    // One manifest, where the loader looks for a program's: a second one (a
    // toolchain's default) would leave which of them counts to chance.
    ASSERT_EQ(resource_names(module.get(), RT_MANIFEST), QStringList{"#1"});
    const QByteArray manifest = resource_bytes(module.get(), QStringLiteral("#1"), RT_MANIFEST);
    const QList<ManifestElement> elements = manifest_elements(manifest);
    ASSERT_FALSE(elements.isEmpty()) << "the manifest is not well-formed XML:\n"
                                     << manifest.toStdString();

    EXPECT_EQ(texts(elements, SETTINGS_2016, "longPathAware"), QStringList{"true"});
    EXPECT_EQ(texts(elements, SETTINGS_2005, "dpiAware"), QStringList{"true/pm"});
    const QStringList awareness = texts(elements, SETTINGS_2016, "dpiAwareness");
    ASSERT_EQ(awareness.size(), 1);
    EXPECT_EQ(awareness.first().split(',').first().trimmed(), QStringLiteral("PerMonitorV2"));
    // The action log is written in the system's ANSI code page: the programs
    // must not swap it for UTF-8.
    for (const ManifestElement& element : elements)
        EXPECT_NE(element.name, QStringLiteral("activeCodePage"));

    QStringList levels;
    for (const ManifestElement& element : elements)
        if (element.name_space == ASM_V3 && element.name == "requestedExecutionLevel")
            levels.append(element.attributes.value("level").toString());
    EXPECT_EQ(levels, QStringList{"asInvoker"});

    QStringList systems;
    for (const ManifestElement& element : elements)
        if (element.name_space == COMPATIBILITY && element.name == "supportedOS")
            systems.append(element.attributes.value("Id").toString().toLower());
    for (const char* windows : {
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // 10 and 11
         })
        EXPECT_TRUE(systems.contains(windows)) << windows;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, WindowsProgramTest,
    ::testing::Values(ProgramCase{"sorvane", SORVANE_EXE, IMAGE_SUBSYSTEM_WINDOWS_GUI},
                      ProgramCase{"sorvane_scan", SORVANE_SCAN_EXE, IMAGE_SUBSYSTEM_WINDOWS_CUI}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Explorer shows a program's first icon group: it must be the project's icon,
// every image of it, byte for byte.
TEST(WindowsProgramIconTest, DesktopProgramShowsTheProjectIcon) {
    QFile ico(native_path(SORVANE_ICON_FILE));
    ASSERT_TRUE(ico.open(QIODevice::ReadOnly)) << ico.fileName().toStdString();
    const QByteArray file = ico.readAll();
    const Module module = load_resources(native_path(SORVANE_EXE));
    ASSERT_TRUE(module) << "LoadLibraryExW failed, error " << GetLastError();
    const QStringList groups = resource_names(module.get(), RT_GROUP_ICON);
    ASSERT_FALSE(groups.isEmpty());
    const QByteArray group = resource_bytes(module.get(), groups.first(), RT_GROUP_ICON);

    // Both start with the same header (reserved, type 1 = icon, count); an
    // entry of the file (16 bytes) gives its image's offset in the file, one
    // of the group (14 bytes) the number of its RT_ICON resource instead.
    const auto word = [](const QByteArray& bytes, qsizetype at) {
        return at + 2 <= bytes.size()
                   ? static_cast<unsigned>(static_cast<unsigned char>(bytes[at]) |
                                           static_cast<unsigned char>(bytes[at + 1]) << 8)
                   : 0u;
    };
    const auto dword = [&](const QByteArray& bytes, qsizetype at) {
        return word(bytes, at) | word(bytes, at + 2) << 16;
    };
    ASSERT_GE(file.size(), 6);
    ASSERT_EQ(group.left(6), file.left(6));
    const unsigned count = word(file, 4);
    ASSERT_GT(count, 0u);
    ASSERT_GE(group.size(), 6 + 14 * qsizetype{count});
    for (unsigned i = 0; i < count; ++i) {
        const qsizetype in_file = 6 + 16 * qsizetype{i};
        const qsizetype in_group = 6 + 14 * qsizetype{i};
        SCOPED_TRACE(::testing::Message() << "image " << i);
        // Width, height, colours, reserved, planes, bits per pixel, size.
        EXPECT_EQ(group.mid(in_group, 12), file.mid(in_file, 12));
        const qsizetype size = dword(file, in_file + 8);
        const qsizetype offset = dword(file, in_file + 12);
        const QByteArray image = resource_bytes(
            module.get(), QStringLiteral("#%1").arg(word(group, in_group + 12)), RT_ICON);
        EXPECT_TRUE(image == file.mid(offset, size)) << "the RT_ICON differs from the file's image";
    }
}

}  // namespace
}  // namespace sorvane

#endif  // Q_OS_WIN
