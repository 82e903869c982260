// The Windows platform layer itself: paths made native without the system's
// normalisation, listing entries told apart by their reparse tags, and the
// file system's steps on real folders whose names end in a dot or a blank,
// beside their namesakes without them, which Win32's own path rules would
// take them for.
#include "file_helpers.h"
#include "picture_support.h"
#include "platform/file_system.h"
#include "platform/windows_internal.h"
#include "qt_printers.h"
#include "stages.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace sorvane::platform {
namespace {

#ifdef Q_OS_WIN

using test::Sandbox;

// Attributes that MinGW's headers lack.
constexpr DWORD RECALL_ON_OPEN = 0x00040000;
constexpr DWORD RECALL_ON_DATA_ACCESS = 0x00400000;
// Pinned and unpinned say what a cloud file may do later, not where its content is now: the
// entry-type table below expects both to count as on the disk.
constexpr DWORD PINNED = 0x00080000;
constexpr DWORD UNPINNED = 0x00100000;

// The helpers below reach the files without the layer, by the \\?\ form of
// an absolute path that has no "." or ".." steps (as Sandbox::path gives),
// so that what the layer does is checked against the files themselves.
std::wstring raw(const QString& absolute) {
    return L"\\\\?\\" + QDir::toNativeSeparators(absolute).toStdWString();
}

// CreateDirectoryW makes the last name alone and fails when the parent is missing or the name is
// taken, so RawSandbox::folders calls this one level at a time, after checking what exists.
bool make_raw_folder(const QString& path) { return CreateDirectoryW(raw(path).c_str(), nullptr); }

// Removes everything under `folder` by its raw names (a link itself, never
// what it leads to), which Qt, whose paths go through Win32's rules, would
// fold onto namesakes.
void remove_raw_contents(const std::wstring& folder) {
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    // A folder that cannot be listed is passed over in silence: this is tidying up, and it runs in
    // a destructor, where there is no caller to tell.
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::wstring name = data.cFileName;
        // These two entries stand for the folder itself and its parent, not for anything to
        // remove.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // A read-only file cannot be deleted, so the attributes are cleared first. The listing's
        // own copy in `data` keeps the old ones, which the checks below still need.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A junction or a folder link is a directory with a reparse point. Going into it would
            // delete what lies behind the link, so just the link is taken away on the next line.
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_raw_contents(path);
            // RemoveDirectoryW takes empty folders only, so the contents have to be gone by now.
            RemoveDirectoryW(path.c_str());
        } else {
            DeleteFileW(path.c_str());
        }
    } while (FindNextFileW(find, &data));
    // The search holds the folder open. It must be closed before returning, since the caller one
    // level up removes this very folder next.
    FindClose(find);
}

// A sandbox emptied by raw names before it removes itself.
class RawSandbox : public Sandbox {
public:
    // A derived destructor runs before its base's, so root() still exists here and the names Qt
    // would fold are gone by the time Sandbox cleans up.
    ~RawSandbox() { remove_raw_contents(raw(root())); }
    // Makes each folder of `relative` that is missing.
    void folders(const QString& relative) {
        // Builds the path one name at a time: "deep/Duplicates../x" makes "deep", then
        // "deep\Duplicates..", then "deep\Duplicates..\x".
        QString path = root();
        for (const QString& name : QDir::toNativeSeparators(relative).split('\\')) {
            path = join_path(path, name);
            // The check must be by exact name. An ordinary one would take "tw." for an existing
            // "tw", and the dotted folder would never be made.
            if (!test::exists_by_exact_name(path)) {
                EXPECT_TRUE(make_raw_folder(path)) << path.toStdString();
            }
        }
    }
    // Makes the file at `relative` (and its folders) by raw names.
    QString file(const QString& relative, const QByteArray& content) {
        const QString p = path(relative);
        // Making separators native swaps one character for another, so a position found in the
        // converted text is also right in `relative`. Without any separator the result is -1 and
        // the file goes straight into the sandbox's root.
        const qsizetype last = QDir::toNativeSeparators(relative).lastIndexOf('\\');
        if (last > 0) folders(relative.left(last));
        EXPECT_TRUE(test::write_by_exact_name(p, content)) << p.toStdString();
        return p;
    }
};

QString text_of(const std::wstring& text) { return QString::fromStdWString(text); }

std::wstring current_folder() {
    wchar_t buffer[32768];
    const DWORD n = GetCurrentDirectoryW(32768, buffer);
    // With a buffer that is large enough, the count returned leaves out the closing null, so these
    // are exactly the folder's characters. A failed call returns 0 and gives an empty string.
    return std::wstring(buffer, n);
}

// Sets the current folder for as long as it lives.
class InFolder {
public:
    // The old folder is saved in the initialiser, before the body changes it. The current folder
    // belongs to the whole process, so while this object lives any relative path elsewhere in the
    // test resolves against the new one.
    explicit InFolder(const QString& folder) : saved_(current_folder()) {
        EXPECT_TRUE(SetCurrentDirectoryW(QDir::toNativeSeparators(folder).toStdWString().c_str()));
    }
    ~InFolder() { SetCurrentDirectoryW(saved_.c_str()); }
    // A copy would set the folder back a second time, possibly after something else had changed
    // it.
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::wstring saved_;
};

// A drive letter that has no current folder of its own in this process.
QString drive_without_current_folder() {
    // Tries Q to Y and takes the first letter that fits; the drive itself need not exist, because
    // the result is used as text in a path.
    for (wchar_t letter = L'Q'; letter <= L'Y'; ++letter) {
        // Windows keeps a drive's own current folder in a hidden environment variable whose name
        // starts with an equals sign, such as "=Q:".
        const wchar_t variable[] = {L'=', letter, L':', L'\0'};
        // Asked with no buffer, the call returns the room needed for the value, and 0 when there
        // is no such variable.
        if (GetEnvironmentVariableW(variable, nullptr, 0) == 0)
            return QString(QChar(letter)) + QLatin1Char(':');
    }
    // Empty when all nine letters have a current folder; the caller asserts against that.
    return {};
}

// Checks native_path against a table of texts. The paths on C:, on the share and on the other
// drive need not exist, because the answer must come from the text and the current folder, not
// from looking at the disk.
TEST(WindowsNativePath, MadeAbsoluteByTheTextWithEveryNameKept) {
    Sandbox box;
    // Declared after `box`, so it is destroyed first: the process leaves the folder before the
    // sandbox is removed, and Windows does not remove a folder that is some process's current one.
    const InFolder in(box.make_dir("cwd/inner"));
    const QString here = text_of(current_folder());
    // The expected values below are cut out of this text, so it has to start with a drive letter
    // and lie below the drive's root. A share would have no letter to take.
    ASSERT_TRUE(here.size() > 3 && here[1] == ':') << here.toStdString();
    const QString drive = here.left(2);
    // For a current folder C:\t\cwd\inner the drive is "C:" and the parent "C:\t\cwd", which is
    // where "..\a" has to lead.
    const QString parent = here.left(here.lastIndexOf('\\'));
    const QString other = drive_without_current_folder();
    ASSERT_FALSE(other.isEmpty());
    const QString prefix = "\\\\?\\";

    struct Case {
        QString in;
        QString out;
    };
    // Steps are worked out from left to right: in C:\x\.\y\..\z the "." is dropped and ".." takes
    // back y, leaving C:\x\z. A ".." at the root of a drive or share has nothing to take back and
    // is dropped. A separator at the end goes too, except after a bare root, which needs it:
    // \\server\share gains one. A drive-relative path uses the current folder when the drive is
    // the current one, and otherwise starts at that drive's root, as `other` has no folder of its
    // own.
    const Case cases[] = {
        // Absolute on a drive: separators, repeats, "." and "..".
        {"C:\\x\\y", "\\\\?\\C:\\x\\y"},
        {"C:/x/y", "\\\\?\\C:\\x\\y"},
        {"c:\\x//\\y\\", "\\\\?\\c:\\x\\y"},
        {"C:\\x\\.\\y\\..\\z", "\\\\?\\C:\\x\\z"},
        {"C:\\..\\..\\x", "\\\\?\\C:\\x"},
        {"C:\\x\\..", "\\\\?\\C:\\"},
        {"C:\\", "\\\\?\\C:\\"},
        {"C:/", "\\\\?\\C:\\"},
        // Names that Win32 would cut are kept, and ".." removes them whole.
        {"C:\\tw.\\a.jpg ", "\\\\?\\C:\\tw.\\a.jpg "},
        {"C:\\a\\b. \\..\\c...", "\\\\?\\C:\\a\\c..."},
        {"C:\\a\\...\\ \\x.", "\\\\?\\C:\\a\\...\\ \\x."},
        {"C:\\photos\\CON\\nul.jpg", "\\\\?\\C:\\photos\\CON\\nul.jpg"},
        // Shares: ".." never climbs above the share.
        {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
        {"//server/share/x/../../y", "\\\\?\\UNC\\server\\share\\y"},
        {"\\\\server\\share\\..\\..\\y.", "\\\\?\\UNC\\server\\share\\y."},
        {"\\\\server\\share", "\\\\?\\UNC\\server\\share\\"},
        // Already in the system's own form: kept exactly.
        {"\\\\?\\C:\\a/b\\..\\", "\\\\?\\C:\\a/b\\..\\"},
        {"\\\\?\\UNC\\server\\share\\.", "\\\\?\\UNC\\server\\share\\."},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
        // Nothing names nothing, not the current folder.
        {"", ""},
        // Relative to the current folder, on its drive, or on another drive.
        {"a\\b", prefix + here + "\\a\\b"},
        {"a/b./", prefix + here + "\\a\\b."},
        {"..\\a", prefix + parent + "\\a"},
        {".", prefix + here},
        {"\\x", prefix + drive + "\\x"},
        {"/x/../y ", prefix + drive + "\\y "},
        {drive + "x", prefix + here + "\\x"},
        {other + "x\\y", prefix + other + "\\x\\y"},
        {"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x",
         prefix + drive + "\\x"},
    };
    // Compared as whole text, so a changed case of the drive letter or a lost dot at the end
    // counts as a failure.
    for (const Case& c : cases)
        EXPECT_EQ(text_of(native_path(c.in)), c.out) << "from " << c.in.toStdString();
}

// Both functions take bare numbers, so links, junctions and cloud placeholders can be checked on a
// machine that has none of them.
TEST(WindowsEntryTypes, ByAttributesAndReparseTags) {
    constexpr DWORD FOLDER = FILE_ATTRIBUTE_DIRECTORY;
    constexpr DWORD REPARSE = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr DWORD PLAIN = FILE_ATTRIBUTE_ARCHIVE;
    // `what` is printed when a row fails; `tag` means something only together with the reparse
    // attribute.
    struct Case {
        const char* what;
        DWORD attributes;
        DWORD tag;
        EntryType type;
        bool online_only;
    };
    // Folders split by tag: the three linked ones carry tags beginning 0xA, which have the bit
    // 0x20000000 that Windows sets when an entry stands for another name. Cloud, deduplicated and
    // OneDrive tags begin 0x9 or 0x8, lack that bit and stay plain folders, or a scan would leave
    // out a user's synchronised pictures. The second row has a link's tag without the reparse
    // attribute, so the tag must be ignored. A link to a file is still a file.
    const Case cases[] = {
        {"a plain folder", FOLDER, 0, EntryType::Folder, false},
        {"a folder with a stray tag but no reparse point", FOLDER, 0xA000000C, EntryType::Folder,
         false},
        {"a symbolic link to a folder", FOLDER | REPARSE, 0xA000000C, EntryType::LinkedFolder,
         false},
        {"a junction", FOLDER | REPARSE, 0xA0000003, EntryType::LinkedFolder, false},
        {"a WSL symbolic link", FOLDER | REPARSE, 0xA000001D, EntryType::LinkedFolder, false},
        {"a cloud folder", FOLDER | REPARSE, 0x9000001A, EntryType::Folder, false},
        {"a cloud folder (provider 1)", FOLDER | REPARSE, 0x9000101A, EntryType::Folder, false},
        {"a cloud folder (provider F)", FOLDER | REPARSE, 0x9000F01A, EntryType::Folder, false},
        {"a cloud folder not yet listed", FOLDER | REPARSE | RECALL_ON_OPEN, 0x9000701A,
         EntryType::Folder, true},
        {"a deduplicated folder", FOLDER | REPARSE, 0x80000013, EntryType::Folder, false},
        {"a OneDrive folder", FOLDER | REPARSE, 0x80000021, EntryType::Folder, false},
        {"a plain file", PLAIN, 0, EntryType::File, false},
        {"a normal file", FILE_ATTRIBUTE_NORMAL, 0, EntryType::File, false},
        {"a symbolic link to a file", PLAIN | REPARSE, 0xA000000C, EntryType::File, false},
        {"a cloud file on the disk", PLAIN | REPARSE | PINNED, 0x9000001A, EntryType::File, false},
        {"a cloud file that may leave the disk", PLAIN | REPARSE | UNPINNED, 0x9000001A,
         EntryType::File, false},
        {"a cloud file's placeholder", PLAIN | REPARSE | RECALL_ON_DATA_ACCESS, 0x9000001A,
         EntryType::File, true},
        {"a file recalled on open", PLAIN | RECALL_ON_OPEN, 0, EntryType::File, true},
        {"an offline file", PLAIN | FILE_ATTRIBUTE_OFFLINE, 0, EntryType::File, true},
        {"a sparse, hidden, read-only file",
         PLAIN | FILE_ATTRIBUTE_SPARSE_FILE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 0,
         EntryType::File, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_type_of(c.attributes, c.tag), c.type) << c.what;
        // Decided by attributes alone, without the tag: a cloud file with its content on the disk
        // has the same tag as its placeholder, and the recall attribute is what separates them.
        EXPECT_EQ(is_online_only(c.attributes), c.online_only) << c.what;
    }
}

// Sorted so that a test does not depend on the order in which the file system lists names. The
// sort goes by character code, so "tw " comes before "tw.", and expected lists have to be written
// in that order.
QStringList names_of(const FolderListing& listing) {
    QStringList names;
    for (const FolderEntry& e : listing.entries) names.append(e.name);
    names.sort();
    return names;
}

// Compares names exactly, with case and any dot or blank at the end. The pointer leads into
// `listing`, which must outlive it; null means that no entry has the name.
const FolderEntry* entry_named(const FolderListing& listing, const QString& name) {
    for (const FolderEntry& e : listing.entries)
        if (e.name == name) return &e;
    return nullptr;
}

// Reads the whole of a file that the layer opened.
QByteArray read_through_layer(const QString& path, FileState* state = nullptr) {
    // The file is local, so it is closed on return and no handle is left to disturb later steps.
    QFile file;
    const Outcome<FileState> opened = native_file_system().open_for_reading(path, file);
    // A refusal comes back as text in place of the content. The caller's comparison then fails and
    // prints the reason, and `state` is left as it was.
    if (!opened.ok()) return "<refused: " + opened.status().reason().toUtf8() + ">";
    if (state) *state = opened.value();
    return file.readAll();
}

// Builds four folders and three files that Win32's rules would fold onto "tw" and "a.jpg", then
// checks that listing, opening and state by path each reach the right one.
TEST(WindowsPlatformFiles, NamesEndingInADotOrABlankAreListedAndReadApartFromTheirNamesakes) {
    RawSandbox box;
    struct Folder {
        const char* name;
        QByteArray content;  // of its a.jpg
    };
    // The contents differ, so a read that lands in a namesake's folder shows up as the wrong text.
    const Folder folders[] = {
        {"tw", "plain"}, {"tw.", "dotted"}, {"tw ", "blank"}, {"tw..", "two dots"}};
    for (const Folder& f : folders) box.file(QString(f.name) + "/a.jpg", f.content);
    box.file("a.jpg", "file");
    box.file("a.jpg.", "file with a dot");
    box.file("a.jpg ", "file with a blank");
    FileSystem& fs = native_file_system();

    // The flag decides whether the folder asked for may itself be a link; the junction test below
    // tries both settings.
    const Outcome<FolderListing> top = fs.list_folder(box.root(), true);
    ASSERT_TRUE(top.ok()) << top.status().reason().toStdString();
    EXPECT_EQ(names_of(top.value()),
              QStringList({"a.jpg", "a.jpg ", "a.jpg.", "tw", "tw ", "tw.", "tw.."}));
    for (const FolderEntry& e : top.value().entries) {
        EXPECT_EQ(e.type, e.name.startsWith("tw") ? EntryType::Folder : EntryType::File)
            << e.name.toStdString();
        EXPECT_FALSE(e.online_only);
    }

    // Gathers the identities of four files inside the folders, the four folders and three files at
    // the top: 11 in all, so 55 pairs are compared at the end.
    std::vector<FileIdentity> seen;
    for (const Folder& f : folders) {
        const QString folder = box.path(f.name);
        const Outcome<FolderListing> inside = fs.list_folder(folder, false);
        ASSERT_TRUE(inside.ok()) << f.name << ": " << inside.status().reason().toStdString();
        EXPECT_EQ(names_of(inside.value()), QStringList{"a.jpg"}) << f.name;
        const QString file = join_path(folder, "a.jpg");
        FileState state;
        EXPECT_EQ(read_through_layer(file, &state), f.content) << f.name;
        // The size has to come from the same file as the content: "plain" gives 5 and "two dots"
        // gives 8.
        EXPECT_EQ(state.size, f.content.size()) << f.name;
        EXPECT_TRUE(state.identity.known && !state.identity.symlink) << f.name;
        const Outcome<FileState> stated = fs.state_of(file);
        ASSERT_TRUE(stated.ok()) << f.name;
        // One state was taken from the open file and the other by path. They must agree in full,
        // because the engine identifies a file by what it read earlier.
        EXPECT_EQ(stated.value(), state) << f.name;
        EXPECT_TRUE(fs.something_at(file)) << f.name;
        seen.push_back(state.identity);
        // The listing reports the identity of the folder it listed, so a dotted folder mistaken
        // for its namesake would turn up twice in `seen`.
        seen.push_back(inside.value().identity);
    }
    for (const char* name : {"a.jpg", "a.jpg.", "a.jpg "}) {
        FileState state;
        // The expected content is read by raw name, without the layer, so both sides cannot go
        // wrong in the same way.
        EXPECT_EQ(read_through_layer(box.path(name), &state),
                  test::read_by_exact_name(box.path(name)))
            << name;
        seen.push_back(state.identity);
    }
    // Every folder and file is its own.
    for (std::size_t i = 0; i < seen.size(); ++i)
        for (std::size_t j = i + 1; j < seen.size(); ++j) EXPECT_NE(seen[i], seen[j]) << i << j;
    // No folder here has a b.jpg, so the answer must be no even though the dotted parent exists.
    EXPECT_FALSE(fs.something_at(box.path("tw.\\b.jpg")));
}

// Just "tw." is made, so "tw" and anything below it must be reported as missing and not led to the
// dotted folder.
TEST(WindowsPlatformFiles, ReadingRefusesFoldersAndWhatIsNotThere) {
    RawSandbox box;
    box.file("tw./a.jpg", "dotted");
    FileSystem& fs = native_file_system();
    struct Case {
        QString path;
        QString reason;  // empty: the system's own, whatever it says
    };
    // Folders and a device path are refused with the layer's own reason. For missing names and the
    // empty path the wording is the system's, so the test asks just that there is one.
    const Case cases[] = {
        {box.path("tw."), NOT_REGULAR},
        {box.root(), NOT_REGULAR},
        {box.path("tw"), {}},
        {box.path("tw\\a.jpg"), {}},
        {"\\\\.\\pipe\\sorvane-test", NOT_REGULAR},
        {"", {}},
    };
    for (const Case& c : cases) {
        QFile file;
        const Outcome<FileState> opened = fs.open_for_reading(c.path, file);
        ASSERT_FALSE(opened.ok()) << c.path.toStdString();
        // A refusal must not leave the caller's QFile open, since callers go by the outcome and
        // would not think to close it.
        EXPECT_FALSE(file.isOpen()) << c.path.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(opened.status().reason(), c.reason);
        }
        EXPECT_FALSE(opened.status().reason().isEmpty());
    }
    // Listing a file must fail as well, here one that is reached through a dotted folder.
    const Outcome<FolderListing> listed = fs.list_folder(box.path("tw.\\a.jpg"), true);
    EXPECT_FALSE(listed.ok());
    EXPECT_FALSE(fs.list_folder(box.path("tw"), true).ok());
    // An empty path names nothing. If it were taken for the current folder, a missing setting
    // could start a scan or a move there.
    EXPECT_FALSE(fs.list_folder("", true).ok());
    EXPECT_FALSE(fs.state_of("").ok());
    EXPECT_FALSE(fs.something_at(""));
}

// Tries to create names beside and on top of existing ones, all in one sandbox, so files made by
// earlier rows stay there for the later ones.
TEST(WindowsPlatformFiles, CreatingRefusesAnyNameInUseAndLeavesItAlone) {
    RawSandbox box;
    box.file("a.jpg", "kept");
    box.file("tw./a.jpg", "dotted");
    FileSystem& fs = native_file_system();
    struct Case {
        const char* name;
        Created answer;
    };
    // "A.JPG" is taken because the file system ignores case, and "tw." because a folder has the
    // name. "a.jpg." and "tw" are free: their namesakes are different entries.
    const Case cases[] = {
        {"a.jpg", Created::Taken},       {"A.JPG", Created::Taken},   {"tw.", Created::Taken},
        {"a.jpg.", Created::Opened},     {"a.jpg ", Created::Opened}, {"tw", Created::Opened},
        {"tw.\\b.jpg", Created::Opened},
    };
    for (const Case& c : cases) {
        const QString path = box.path(c.name);
        // For a name that is free there is nothing to read yet; the value is used only in the rows
        // that expect Taken.
        const QByteArray before = test::read_by_exact_name(path);
        QFile file;
        const Outcome<Created> created = fs.create_file(path, true, file);
        // A name in use is an answer, not a failure: the outcome is ok and its value is Taken,
        // which lets a caller go on to another name.
        ASSERT_TRUE(created.ok()) << c.name << ": " << created.status().reason().toStdString();
        EXPECT_EQ(created.value(), c.answer) << c.name;
        if (c.answer == Created::Taken) {
            EXPECT_FALSE(file.isOpen()) << c.name;
            EXPECT_EQ(test::read_by_exact_name(path), before) << c.name;
            continue;
        }
        ASSERT_TRUE(file.isOpen()) << c.name;
        // The row's name is part of the content, so a file written under a folded name would be
        // found out when it is read back.
        const QByteArray content = QByteArray("new ") + c.name;
        EXPECT_TRUE(fs.write_all(file, content.constData(), content.size()).ok()) << c.name;
        EXPECT_TRUE(fs.flush_to_disk(file).ok()) << c.name;
        file.close();
        EXPECT_EQ(test::read_by_exact_name(path), content) << c.name;
    }
    // Rows such as "a.jpg." and "tw.\b.jpg" must not have touched the files that were there first.
    EXPECT_EQ(test::read_by_exact_name(box.path("a.jpg")), "kept");
    EXPECT_EQ(test::read_by_exact_name(box.path("tw.\\a.jpg")), "dotted");
}

// The file `relative` in the sandbox as the scan read it.
FileIdentity identity_at(const QString& path) {
    // A failure is recorded and the default identity returned. rename_file accepts any file for an
    // identity that is not known, so without the recorded failure such a test could pass without
    // checking anything.
    const Outcome<FileState> state = native_file_system().state_of(path);
    EXPECT_TRUE(state.ok()) << path.toStdString();
    return state.ok() ? state.value().identity : FileIdentity{};
}

// Each row starts from the same pair, a.jpg under "Duplicates." and under "Duplicates", and asks
// for the dotted one to be moved.
TEST(WindowsPlatformFiles, RenamingMovesThatVeryFileOutOfAFolderEndingInADot) {
    enum class Expect { TheFile, Unknown, TheNamesake };
    struct Case {
        const char* what;
        Expect expected;
        const char* in_the_way;  // made at the new name first: "file", "folder" or nothing
        Placement answer;
    };
    // With the namesake's identity the file at the old name is not the one meant, so it must stay:
    // NotThatFile. A name in use gives Taken whether a file or a folder has it, so nothing is
    // replaced.
    const Case cases[] = {
        {"the file the scan read", Expect::TheFile, "", Placement::Done},
        {"an identity not known", Expect::Unknown, "", Placement::Done},
        {"the namesake's identity", Expect::TheNamesake, "", Placement::NotThatFile},
        {"a file at the new name", Expect::TheFile, "file", Placement::Taken},
        {"a folder at the new name", Expect::TheFile, "folder", Placement::Taken},
    };
    for (const Case& c : cases) {
        // Made anew for each row, because a row that succeeds uses up the source file.
        RawSandbox box;
        const QString dotted = box.file("Duplicates./Images/a.jpg", "dotted");
        const QString plain = box.file("Duplicates/Images/a.jpg", "plain");
        box.folders("Moved");
        const QString moved = box.path("Moved\\a.jpg");
        // Wrapped in QByteArray so that the text is compared; two plain char pointers would be
        // compared by address.
        if (QByteArray(c.in_the_way) == "file") box.file("Moved/a.jpg", "in the way");
        if (QByteArray(c.in_the_way) == "folder") box.folders("Moved/a.jpg");
        // Remembered so that a refused rename can be shown to have left the new name as it was,
        // whatever stood there.
        const QByteArray at_new_name = test::read_by_exact_name(moved);

        // Left as made, this is the identity that is not known, and the rename must then go by
        // name alone.
        FileIdentity expected;
        if (c.expected == Expect::TheFile) expected = identity_at(dotted);
        if (c.expected == Expect::TheNamesake) expected = identity_at(plain);
        // Both places are given as a root and the folder names below it, with the file's name
        // apart. That lets the layer check the folders one by one instead of trusting one joined
        // path.
        const Outcome<Placement> placed =
            native_file_system().rename_file({box.root(), {"Duplicates.", "Images"}}, "a.jpg",
                                             expected, {box.root(), {"Moved"}}, "a.jpg");
        ASSERT_TRUE(placed.ok()) << c.what << ": " << placed.status().reason().toStdString();
        EXPECT_EQ(placed.value(), c.answer) << c.what;
        if (c.answer == Placement::Done) {
            EXPECT_FALSE(test::exists_by_exact_name(dotted)) << c.what;
            EXPECT_EQ(test::read_by_exact_name(moved), "dotted") << c.what;
        } else {
            EXPECT_EQ(test::read_by_exact_name(dotted), "dotted") << c.what;
            EXPECT_EQ(test::read_by_exact_name(moved), at_new_name) << c.what;
        }
        EXPECT_EQ(test::read_by_exact_name(plain), "plain") << c.what;
        // The undotted namesake folder must still hold its one file: had the dot been cut, that
        // file would have been moved instead.
        EXPECT_EQ(test::file_tree(box.path("Duplicates")), QStringList{"Images/a.jpg"}) << c.what;
    }
}

// All rows must fail, so they can share one sandbox; the tree at the end proves that none of them
// changed anything.
TEST(WindowsPlatformFiles, RenamingRefusesChainsThroughFilesAndNamesThatAreNoNames) {
    RawSandbox box;
    box.file("From/a.jpg", "a");
    box.file("To/file.jpg", "a file");
    box.folders("To/Folder");
    FileSystem& fs = native_file_system();
    struct Case {
        FolderChain from;
        QString name;
        FolderChain to;
        QString new_name;
        QString reason;
    };
    // A file is refused both as a folder below the root and as the root itself, where the reason
    // is the system's. The last three rows give names that are more than a name: "..\a.jpg" would
    // climb out of the folder, "a.jpg:stream" would write into a stream of another file, and
    // "From\a.jpg" would bring in a folder that was not checked.
    const Case cases[] = {
        {{box.root(), {"From"}},
         "a.jpg",
         {box.root(), {"To", "file.jpg"}},
         "a.jpg",
         box.path("To\\file.jpg") + " is a file, not a folder"},
        {{box.root(), {"From"}}, "a.jpg", {box.path("To\\file.jpg"), {}}, "a.jpg", {}},
        {{box.root(), {"From"}}, "a.jpg", {box.root(), {"Missing"}}, "a.jpg", {}},
        {{box.root(), {"To"}},
         "Folder",
         {box.root(), {"From"}},
         "Folder",
         "this is a folder, not a file"},
        {{box.root(), {"From"}},
         "a.jpg",
         {box.root(), {"To"}},
         "..\\a.jpg",
         "..\\a.jpg is not a file name"},
        {{box.root(), {"From"}},
         "a.jpg",
         {box.root(), {"To"}},
         "a.jpg:stream",
         "a.jpg:stream is not a file name"},
        {{box.root(), {}},
         "From\\a.jpg",
         {box.root(), {"To"}},
         "a.jpg",
         "From\\a.jpg is not a file name"},
    };
    for (const Case& c : cases) {
        // The identity is left unknown, so a refusal must come from the folders or the names and
        // cannot be a mismatch of identity.
        const Outcome<Placement> placed = fs.rename_file(c.from, c.name, {}, c.to, c.new_name);
        ASSERT_FALSE(placed.ok()) << c.new_name.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(placed.status().reason(), c.reason);
        }
        EXPECT_FALSE(placed.status().reason().isEmpty());
    }
    EXPECT_EQ(test::file_tree(box.root(), true),
              QStringList({"From/", "From/a.jpg", "To/", "To/Folder/", "To/file.jpg"}));
}

// Makes chains of folders, then lists the whole sandbox and compares it with what the row expects
// to be there.
TEST(WindowsPlatformFiles, FoldersAreMadeUnderTheirOwnNamesAndNeverThroughAFile) {
    struct Case {
        QStringList below;
        QString failure;   // relative to the sandbox, the part that is a file
        QStringList tree;  // the folders afterwards, beside "Review/" and "file.jpg"
    };
    // A folder that exists already is a success and adds nothing. In "Review\a.jpg\Images" the
    // chain stops at the file a.jpg, the failure names that part, and no "Images" may appear
    // anywhere.
    const Case cases[] = {
        {{"Review.", "Images"}, {}, {"Review./", "Review./Images/"}},
        {{"Review ", "Images."}, {}, {"Review /", "Review /Images./"}},
        {{"Review"}, {}, {}},
        {{"Review", "Images"}, {}, {"Review/Images/"}},
        {{"file.jpg", "Images"}, "file.jpg", {}},
        {{"Review", "a.jpg", "Images"}, "Review\\a.jpg", {}},
    };
    for (const Case& c : cases) {
        // Folders made for one row would spoil the expected tree of the next, so each row has its
        // own sandbox.
        RawSandbox box;
        box.file("Review/a.jpg", "a");
        box.file("file.jpg", "file");
        const Status made = native_file_system().make_folders({box.root(), c.below});
        const std::string what = c.below.join('\\').toStdString();
        if (c.failure.isEmpty()) {
            EXPECT_TRUE(made.ok()) << what << ": " << made.reason().toStdString();
        } else {
            EXPECT_EQ(made.reason(), box.path(c.failure) + " is a file, not a folder") << what;
        }
        // The three entries made above plus the row's own; sorted because the walk below finds
        // them in another order.
        QStringList tree = QStringList({"Review/", "Review/a.jpg", "file.jpg"}) + c.tree;
        tree.sort();
        QStringList found;
        // Listed by the layer itself: Qt would fold the names.
        std::vector<QString> pending{box.root()};
        // The root's length and one separator, so that cutting this much off a path leaves it
        // relative to the sandbox.
        const qsizetype root_size = box.root().size() + 1;
        while (!pending.empty()) {
            // Copied before pop_back destroys the element; a reference would be left dangling.
            const QString folder = pending.back();
            pending.pop_back();
            const Outcome<FolderListing> listing = native_file_system().list_folder(folder, false);
            ASSERT_TRUE(listing.ok()) << folder.toStdString();
            for (const FolderEntry& e : listing.value().entries) {
                const QString path = join_path(folder, e.name);
                QString relative = path.mid(root_size).replace('\\', '/');
                if (e.type == EntryType::Folder) {
                    // A slash at the end marks a folder, so a file and a folder with the same name
                    // cannot be mistaken for each other in the comparison.
                    relative += '/';
                    pending.push_back(path);
                }
                found.append(relative);
            }
        }
        found.sort();
        EXPECT_EQ(found, tree) << what;
    }
}

// Removal must go by identity as well as by name: given the identity of the namesake's a.jpg, the
// dotted a.jpg has to stay.
TEST(WindowsPlatformFiles, RemovingInAFolderTakesOnlyTheFileTheScanRead) {
    struct Case {
        const char* what;
        bool namesake_identity;
        bool removed;
    };
    const Case cases[] = {
        {"the file the scan read", false, true},
        {"another file's identity", true, false},
    };
    for (const Case& c : cases) {
        RawSandbox box;
        const QString dotted = box.file("Duplicates./a.jpg", "dotted");
        const QString plain = box.file("Duplicates/a.jpg", "plain");
        // The path is the same in both rows; the identity passed is the one thing that changes.
        const Status removed =
            native_file_system().remove_file_in({box.root(), {"Duplicates."}}, "a.jpg",
                                                identity_at(c.namesake_identity ? plain : dotted));
        EXPECT_EQ(removed.ok(), c.removed) << c.what << ": " << removed.reason().toStdString();
        EXPECT_EQ(test::exists_by_exact_name(dotted), !c.removed) << c.what;
        // The namesake survives in both rows, even in the one where its own identity was passed: a
        // match of identity must not send the removal to another folder.
        EXPECT_EQ(test::read_by_exact_name(plain), "plain") << c.what;
        if (!c.removed) {
            EXPECT_EQ(removed.reason(), "another file has taken its place");
        }
    }
}

// The shell goes by Win32's path rules, so "a.jpg." would send a.jpg to the bin in its place. The
// layer has to refuse such names before the shell sees them.
TEST(WindowsPlatformFiles, TheRecycleBinNeverTakesANameTheShellWouldFold) {
    RawSandbox box;
    // The offending part may be the file's name or a folder anywhere above it, as in
    // "deep/Duplicates../x/a.jpg". A device's name counts in any case and with any extension: in
    // "Nul .tar.gz" the part before the first dot is "Nul ", which without its blank is the
    // device.
    const char* const names[] = {"Duplicates./a.jpg",
                                 "Duplicates /a.jpg",
                                 "a.jpg.",
                                 "a.jpg ",
                                 "deep/Duplicates../x/a.jpg",
                                 "LPT1.mp3",
                                 "con.jpg",
                                 "Nul .tar.gz",
                                 "aux/a.jpg",
                                 "com9.png"};
    // Content equal to the name shows later that each file is still in place and is the right one.
    for (const char* name : names) box.file(name, name);
    box.file("Duplicates/a.jpg", "plain");
    box.file("a.jpg", "plain");
    box.file("console.jpg", "not a device");
    for (const char* name : names) {
        const Status sent = native_file_system().send_to_trash(box.path(name));
        EXPECT_EQ(sent.reason(),
                  "the recycle bin cannot take a name that ends in a dot or a blank, or a device's "
                  "name; it was left in place")
            << name;
        EXPECT_EQ(test::read_by_exact_name(box.path(name)), name);
    }
    // These two are what the shell would have taken for "Duplicates.\a.jpg" and "a.jpg.".
    EXPECT_EQ(test::read_by_exact_name(box.path("Duplicates\\a.jpg")), "plain");
    EXPECT_EQ(test::read_by_exact_name(box.path("a.jpg")), "plain");
    // A name that only starts like a device's is a file's.
    const Status console = native_file_system().send_to_trash(box.path("console.jpg"));
    // Whether the bin accepts the file is not asked, as that depends on the machine; the reason
    // must simply not be the refusal for device names.
    EXPECT_FALSE(console.reason().contains("device")) << console.reason().toStdString();
}

// Covers a partial copy still being written, two left over, a folder with such a name and one that
// is missing.
TEST(WindowsPlatformFiles, APartialCopyIsRemovedOnlyWhenNoOneHoldsItAndIsAPlainFile) {
    RawSandbox box;
    FileSystem& fs = native_file_system();
    const QString held = box.path("held.part");
    // `holder` stays open throughout the loop and plays the part of a copy still under way.
    QFile holder;
    const Outcome<Created> created = fs.create_file(held, true, holder);
    ASSERT_TRUE(created.ok() && created.value() == Created::Opened);
    const QString free = box.file("free.part", "left over");
    const QString dotted = box.file("dotted.part.", "left over, with a dot");
    box.file("dotted.part", "its namesake");
    box.folders("folder.part");
    struct Case {
        QString path;
        bool removed;
    };
    // False covers both a refusal and nothing to remove, so the existence check in the loop is
    // what tells the two apart.
    const Case cases[] = {
        {held, false},
        {free, true},
        {dotted, true},
        {box.path("folder.part"), false},
        {box.path("missing.part"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remove_if_unheld(c.path), c.removed) << c.path.toStdString();
        // After the call a path must exist exactly when it was not removed, apart from
        // missing.part, which was never there.
        EXPECT_EQ(test::exists_by_exact_name(c.path),
                  !c.removed && c.path != box.path("missing.part"))
            << c.path.toStdString();
    }
    EXPECT_EQ(test::read_by_exact_name(box.path("dotted.part")), "its namesake");
    // The same file can go once its holder is closed, so the refusal in the loop was due to the
    // open handle and not to the name.
    holder.close();
    EXPECT_TRUE(remove_if_unheld(held));
    EXPECT_FALSE(test::exists_by_exact_name(held));
}

// Sets a known time on the source, copies it through open handles and reads it back three ways:
// from the source, from the open copy and from the closed copy.
TEST(WindowsPlatformFiles, TheCopyTakesTheSourcesModificationTimeToTheTick) {
    RawSandbox box;
    FileSystem& fs = native_file_system();
    const QString source_path = box.file("source.jpg.", "source");
    {
        // The right to write attributes is enough to set a time, and the raw path reaches
        // "source.jpg." with its dot.
        const HANDLE h = CreateFileW(raw(source_path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // 2021-03-04 05:06:07 and 1234567 ticks of 100 ns.
        const ULONGLONG ticks = 132593079670000000ULL + 1234567;
        // A FILETIME holds its 64-bit count as two halves: the cast keeps the low 32 bits and the
        // shift brings down the high ones.
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
        CloseHandle(h);
    }
    QFile source;
    const Outcome<FileState> read = fs.open_for_reading(source_path, source);
    ASSERT_TRUE(read.ok()) << read.status().reason().toStdString();
    // FILETIME counts from 1601 and mod_date from 1970, which is 11644473600 seconds later:
    // 13259307967.1234567 - 11644473600 = 1614834367.1234567.
    EXPECT_DOUBLE_EQ(read.value().mod_date, 1614834367.1234567);
    QFile copy;
    const Outcome<Created> created = fs.create_file(box.path("copy.part"), true, copy);
    ASSERT_TRUE(created.ok() && created.value() == Created::Opened);
    ASSERT_TRUE(fs.write_all(copy, "source", 6).ok());
    // Has to follow the write, because writing sets the modification time to the present and would
    // undo it.
    ASSERT_TRUE(copy_modification_time(source, copy));
    const Outcome<FileState> copied = fs.state_of_open(copy);
    ASSERT_TRUE(copied.ok());
    copy.close();
    EXPECT_EQ(copied.value().mod_date, read.value().mod_date);
    // Asked again by path once the copy is closed, since a late update of the write time at
    // closing would show here and not in the state taken before.
    const Outcome<FileState> after = fs.state_of(box.path("copy.part"));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value().mod_date, read.value().mod_date);
    EXPECT_EQ(after.value().size, 6);
}

TEST(WindowsPlatformFiles, AnOfflineFileIsListedAsOnlineOnlyAndNeverRead) {
    RawSandbox box;
    const QString path = box.file("far.jpg", "far away");
    ASSERT_TRUE(SetFileAttributesW(raw(path).c_str(), FILE_ATTRIBUTE_OFFLINE));
    // Setting the attribute can succeed and still not be kept, so it is read back. Under Wine that
    // skips the test; on real Windows it is a failure.
    if (!(GetFileAttributesW(raw(path).c_str()) & FILE_ATTRIBUTE_OFFLINE)) {
        if (test::running_under_wine()) GTEST_SKIP() << "Wine 8 keeps no offline attribute";
        FAIL() << "the offline attribute was not kept";
    }
    FileSystem& fs = native_file_system();
    const Outcome<FolderListing> listing = fs.list_folder(box.root(), true);
    ASSERT_TRUE(listing.ok());
    const FolderEntry* entry = entry_named(listing.value(), "far.jpg");
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->online_only);
    QFile file;
    // Opening must be refused before any content is read, as reading such a file could fetch it
    // from far away.
    const Outcome<FileState> opened = fs.open_for_reading(path, file);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.status().reason(), ONLINE_ONLY);
    EXPECT_FALSE(file.isOpen());
    // Asking for the state is still allowed, because it needs no content: the size, 8 for "far
    // away", comes from the folder's data.
    const Outcome<FileState> state = fs.state_of(path);
    ASSERT_TRUE(state.ok());
    EXPECT_TRUE(state.value().online_only);
    EXPECT_EQ(state.value().size, 8);
}

// Sets the file's modification time to `days` ago.
void age_raw(const QString& path, int days) {
    const HANDLE h = CreateFileW(raw(path).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path.toStdString();
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // Joins the two halves into one count and takes off the days in ticks of 100 ns: 2 days are
    // 1728000000000. `days` is widened before the multiplication, as that product does not fit in
    // 32 bits.
    const ULONGLONG ticks =
        ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) -
        static_cast<ULONGLONG>(days) * 24 * 3600 * 10000000;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
    CloseHandle(h);
}

// The whole engine on a folder ending in a dot beside its namesake: the
// walk enters both, the reading stage reads each file of its own, and the
// move takes the copy out of the dotted folder alone.
TEST(WindowsPlatformScan, AFolderEndingInADotIsScannedAndMovedApartFromItsNamesake) {
    RawSandbox box;
    // Three different pictures: `photo` goes into the dotted folder twice, and the other two lie
    // under the same file names in "tw". If the dot were lost, the pair would read as two unlike
    // pictures and no duplicate would be found.
    const QByteArray photo = test::encode_picture(test::photo_like_picture(320, 240, 7), "jpg", 90);
    const QByteArray other = test::encode_picture(test::photo_like_picture(320, 240, 3), "jpg", 90);
    const QByteArray third =
        test::encode_picture(test::photo_like_picture(240, 320, 11), "jpg", 90);
    const QString kept = box.file("tw./a.jpg", photo);
    const QString copy = box.file("tw./b.jpg", photo);
    const QString namesake_a = box.file("tw/a.jpg", other);
    const QString namesake_b = box.file("tw/b.jpg", third);
    // Makes a.jpg the older of the two equal files, which decides that it is kept and that b.jpg
    // is the duplicate.
    age_raw(kept, 2);

    const ScanResult r = run_cleaner(box.root(), 2, nullptr);
    ASSERT_FALSE(r.aborted || r.empty);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    QStringList images = r.inventory.images;
    images.sort();
    // A dot sorts before either kind of separator, so the two paths under "tw." come first.
    EXPECT_EQ(images, QStringList({kept, copy, namesake_a, namesake_b}));
    EXPECT_EQ(r.duplicates, QStringList{copy});

    const MoveActionOutcome out = run_move_action(MoveAction::Duplicates, r, box.root());
    ASSERT_FALSE(out.failure) << out.failure->reason.toStdString();
    EXPECT_EQ(out.total_moved, 1);
    EXPECT_FALSE(test::exists_by_exact_name(copy));
    // The copy arrives under its own name, with the content of the dotted b.jpg and not of the one
    // in "tw".
    EXPECT_EQ(test::read_by_exact_name(join_path(join_path(r.dup_folder, "Images"), "b.jpg")),
              photo);
    EXPECT_EQ(test::read_by_exact_name(kept), photo);
    EXPECT_EQ(test::read_by_exact_name(namesake_a), other);
    EXPECT_EQ(test::read_by_exact_name(namesake_b), third);
}

// Checks a link to a folder from both sides: a listing may follow it when asked to, while moving
// and making folders must stop at it.
TEST(WindowsPlatformFiles, AJunctionIsListedAsALinkedFolderAndNeverPassedThrough) {
    RawSandbox box;
    box.file("target/a.jpg", "behind the link");
    box.folders("From");
    box.file("From/b.jpg", "b");
    // Not every system can make such a link: under Wine the test is skipped, elsewhere it fails,
    // so that it cannot quietly stop checking.
    if (!test::make_folder_link(box.path("target"), box.path("link"))) {
        if (test::running_under_wine())
            GTEST_SKIP() << "Wine 8 makes neither junctions nor links to folders";
        FAIL() << "neither a junction nor a link to a folder could be made";
    }
    FileSystem& fs = native_file_system();
    const Outcome<FolderListing> listing = fs.list_folder(box.root(), true);
    ASSERT_TRUE(listing.ok());
    const FolderEntry* link = entry_named(listing.value(), "link");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->type, EntryType::LinkedFolder);
    const FolderEntry* target = entry_named(listing.value(), "target");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->type, EntryType::Folder);

    // The same folder with both settings: false refuses the link by name, and true lists what lies
    // behind it.
    const Outcome<FolderListing> not_followed = fs.list_folder(box.path("link"), false);
    ASSERT_FALSE(not_followed.ok());
    EXPECT_EQ(not_followed.status().reason(), box.path("link") + " is a link, not a folder");
    const Outcome<FolderListing> followed = fs.list_folder(box.path("link"), true);
    ASSERT_TRUE(followed.ok());
    EXPECT_EQ(names_of(followed.value()), QStringList{"a.jpg"});

    // Neither a move nor the folders of one go through it.
    const Outcome<Placement> placed =
        fs.rename_file({box.root(), {"From"}}, "b.jpg", {}, {box.root(), {"link"}}, "b.jpg");
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.status().reason(), box.path("link") + " is a link, not a folder");
    // The link is in the middle of this chain, so it has to be noticed before "Images" is made on
    // the other side.
    const Status made = fs.make_folders({box.root(), {"link", "Images"}});
    EXPECT_EQ(made.reason(), box.path("link") + " is a link, not a folder");
    EXPECT_EQ(test::read_by_exact_name(box.path("From\\b.jpg")), "b");
    EXPECT_EQ(names_of(followed.value()), QStringList{"a.jpg"});
    // Looked for in the target itself, which is where anything that went through the link would
    // have landed.
    EXPECT_FALSE(test::exists_by_exact_name(box.path("target\\Images")));
    EXPECT_FALSE(test::exists_by_exact_name(box.path("target\\b.jpg")));
}

#endif  // Q_OS_WIN

}  // namespace
}  // namespace sorvane::platform
