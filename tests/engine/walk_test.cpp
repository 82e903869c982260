/*
 * Checks the walk that lists a folder's files by kind, and the extension and path rules it rests
 * on. Most tests build a small real tree in a sandbox, run the scan over it and compare the paths
 * it returns with those expected, as sets where order does not matter. What an ordinary folder
 * cannot show is supplied in two ways: a forked child that changes its own privileges or mounts,
 * or a wrapper put in place of the file system's seam for as long as a scoped object lives. One
 * test goes on to the whole cleaner, to see that online-only files are reported and never opened.
 */
#include "file_helpers.h"
#include "picture_support.h"
#include "platform/file_system.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>

#include <functional>
#include <optional>
#include <utility>

#ifndef Q_OS_WIN
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvane {
namespace {

using test::Sandbox;

// Comparing as sets leaves the order of a listing free, but a set also hides a path listed twice,
// so tests that care about that check the list's size as well.
QSet<QString> as_set(const QStringList& list) { return {list.begin(), list.end()}; }

// Joins the four kinds in a fixed order, so the result is grouped by kind and does not show the
// order in which the walk met the files.
QStringList all_files(const Inventory& inv) {
    return inv.images + inv.videos + inv.audio + inv.others;
}

// The extension is what follows the last dot, in lower case, and it alone decides the kind:
// "photo.jpg.txt" is a text file, while ".jpg" is an image although nothing stands before its dot.
// Without a dot, or with nothing after the last one, the extension is empty and the kind is Other.
// Blanks are not trimmed, so "pic. jpg" gives " jpg" and matches no table.
TEST(ExtensionRule, KindFollowsTheTextAfterTheLastDot) {
    const struct {
        const char* name;
        const char* extension;
        MediaKind kind;
    } rows[] = {
        {"IMG_0042.JPG", "jpg", MediaKind::Image},
        {"IMG.JPG", "jpg", MediaKind::Image},
        {".jpg", "jpg", MediaKind::Image},
        {"a.TiFF", "tiff", MediaKind::Image},
        {"photo.raw", "raw", MediaKind::Image},
        {"clip.M4V", "m4v", MediaKind::Video},
        {"film.mpeg", "mpeg", MediaKind::Video},
        {"song.wma", "wma", MediaKind::Audio},
        {"song.Flac", "flac", MediaKind::Audio},
        {"archive.tar.gz", "gz", MediaKind::Other},
        {"photo.jpg.txt", "txt", MediaKind::Other},
        {"README", "", MediaKind::Other},
        {"ends.in.dot.", "", MediaKind::Other},
        // Near neighbours that are not in the tables.
        {"scan.tif", "tif", MediaKind::Other},
        {"anim.gif", "gif", MediaKind::Other},
        {"clip.mpg", "mpg", MediaKind::Other},
        {"pic.jpe", "jpe", MediaKind::Other},
        {"clip.webm", "webm", MediaKind::Other},
        {"voice.opus", "opus", MediaKind::Other},
        {"pic. jpg", " jpg", MediaKind::Other},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(extension_of(row.name), QString::fromLatin1(row.extension)) << row.name;
        EXPECT_EQ(kind_of(row.name), row.kind) << row.name;
    }
    // The rows above try only some of the formats; the total makes any format added or dropped
    // fail here, so that the change is a deliberate one.
    EXPECT_EQ(IMAGE_FORMATS.size() + VIDEO_FORMATS.size() + AUDIO_FORMATS.size(), 24u);
}

// The joined text must keep the folder exactly as given, since paths are compared and reported as
// text: ".." parts and blanks stay, and a separator is added only where the folder does not
// already end in one.
TEST(JoinPath, AddsOneSeparatorAndNormalisesNothing) {
#ifdef Q_OS_WIN
    // The platform's separator; a folder text ending in either is kept as given.
    EXPECT_EQ(join_path("C:/a/b", "c.jpg"), "C:/a/b\\c.jpg");
    EXPECT_EQ(join_path("C:\\a\\b\\", "c.jpg"), "C:\\a\\b\\c.jpg");
    EXPECT_EQ(join_path("C:/a/b/", "c.jpg"), "C:/a/b/c.jpg");
    EXPECT_EQ(join_path(".\\x\\..\\y", "Duplicates"), ".\\x\\..\\y\\Duplicates");
    EXPECT_EQ(join_path(" spaced ", "f"), " spaced \\f");
#else
    EXPECT_EQ(join_path("/a/b", "c.jpg"), "/a/b/c.jpg");
    EXPECT_EQ(join_path("/a/b/", "c.jpg"), "/a/b/c.jpg");
    EXPECT_EQ(join_path("./x/../y", "Duplicates"), "./x/../y/Duplicates");
    EXPECT_EQ(join_path(" spaced ", "f"), " spaced /f");
#endif
}

TEST(ScanFiles, ListsByKindPrunesExcludedNamesAtAnyDepth) {
    Sandbox box;
    for (const char* name :
         {"top.JPG", "README", ".jpg", "scan.tif", "clip.MP4", "song.flac", ".hidden.mp3",
          "a/b/deep.png", "a/b/c/deeper.wav", "duplicates/lower.jpg", "a/Duplicates/x.jpg",
          "a/b/For Review/y.mp3", "a/b/c/Deleted Files/z.txt", "Deleted Files/w.mp4",
          "For Review/v.jpg"})
        box.write_file(name);
    // An empty folder must leave no trace in the inventory, which holds files only.
    box.make_dir("a/empty");
    // Windows drops the dots and blanks that end a name, and its folder names
    // ignore case: there are no such names there, and "duplicates" is the
    // review folder.
    const bool literal_names = QDir::separator() == '/';
    // Two more names for systems that keep them as written: "ends." has an empty extension and
    // lands in others, and "Duplicates " with its final blank is not the review folder, so its
    // picture is listed.
    if (literal_names) {
        box.write_file("ends.");
        box.write_file("Duplicates /blank.jpg");
    }

    const Inventory inv = scan_files(box.root());
    const auto p = [&](const char* rel) { return box.path(rel); };
    QSet<QString> images = {p("top.JPG"), p(".jpg"), p("a/b/deep.png")};
    QSet<QString> others = {p("README"), p("scan.tif")};
    // Excluded names are matched with their case here, so "duplicates" in lower case is an
    // ordinary folder.
    if (literal_names) {
        images.insert(p("duplicates/lower.jpg"));
        images.insert(p("Duplicates /blank.jpg"));
        others.insert(p("ends."));
    }
    EXPECT_EQ(as_set(inv.images), images);
    EXPECT_EQ(inv.videos, QStringList{p("clip.MP4")});
    EXPECT_EQ(as_set(inv.audio),
              (QSet<QString>{p("song.flac"), p(".hidden.mp3"), p("a/b/c/deeper.wav")}));
    EXPECT_EQ(as_set(inv.others), others);
    // Three images, one video, three audio files and two others make 9; the two images and one
    // other added for literal names make 12. The sizes are summed over lists, so a file listed
    // twice or under two kinds would show.
    EXPECT_EQ(all_files(inv).size(), literal_names ? 12 : 9);
}

// All the files are .txt, so they land in the single list of others, and that list keeps the order
// of the walk. The order among siblings is left open; only the grouping is checked.
TEST(ScanFiles, FolderFilesComeBeforeSubFoldersAndEachSubtreeIsWhole) {
    Sandbox box;
    for (const char* name : {"x1.txt", "x2.txt", "a/a1.txt", "a/a2.txt", "a/sub/as1.txt",
                             "a/sub/as2.txt", "b/b1.txt", "b/sub/bs1.txt", "c/c1.txt"})
        box.write_file(name);
    const QStringList files = scan_files(box.root()).others;
    ASSERT_EQ(files.size(), 9);
    const QString root = box.path("");
    // The top folder's own files first.
    EXPECT_EQ(as_set(files.mid(0, 2)), (QSet<QString>{root + "x1.txt", root + "x2.txt"}));
    // Each folder's files come before its sub-folders', and a subtree is
    // listed whole before the next sibling: its files form one run.
    for (const char* relative : {"a/", "b/", "c/", "a/sub/", "b/sub/"}) {
        const QString folder = QDir::toNativeSeparators(QString::fromLatin1(relative));
        // Finds the first and last place of a file under this folder. For "a/" the two files of
        // its own and the two in "a/sub/" should fill four places in a row.
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < files.size(); ++i) {
            if (!files[i].startsWith(root + folder)) continue;
            if (first < 0) first = i;
            last = i;
        }
        // The first file of the run, told relative to the folder, must be the folder's own:
        // "a1.txt" or "a2.txt" passes, while "sub/as1.txt" holds a separator and would mean that a
        // sub-folder came first.
        const QString own_first = files[first].mid(root.size() + folder.size());
        EXPECT_FALSE(own_first.contains(QDir::separator()))
            << folder.toStdString() << ": " << own_first.toStdString();
        // A path from another folder between first and last would mean that the walk left this
        // subtree and came back to it.
        for (qsizetype i = first; i <= last; ++i)
            EXPECT_TRUE(files[i].startsWith(root + folder)) << folder.toStdString();
    }
}

TEST(ScanFiles, MediaPathsKeepTheFolderTextAsGiven) {
    Sandbox box;
    box.write_file("Trip/IMG_1.jpg");
    const QString sep = QDir::separator();
    // The slash that ends the folder text serves as the separator, so no second one appears before
    // "Trip".
    EXPECT_EQ(scan_files(box.root() + '/').images,
              QStringList{box.root() + "/Trip" + sep + "IMG_1.jpg"});
    EXPECT_EQ(scan_files(box.root() + "/Trip/../Trip").images,
              QStringList{box.root() + "/Trip/../Trip" + sep + "IMG_1.jpg"});
    // The working folder belongs to the whole process, so it is put back before the results are
    // checked. Both scans must run before that, as their relative names are resolved against it.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(box.root()));
    const Inventory relative = scan_files("Trip");
    const Inventory dot = scan_files(".");
    QDir::setCurrent(cwd);
    EXPECT_EQ(relative.images, QStringList{"Trip" + sep + "IMG_1.jpg"});
    // A dot given as the folder stays at the front of the paths and is not cleaned away.
    EXPECT_EQ(dot.images, QStringList{"." + sep + "Trip" + sep + "IMG_1.jpg"});
}

// A missing folder, a plain file, an empty text and an empty folder all give an inventory equal to
// a fresh one; none of them is told apart by the result.
TEST(ScanFiles, NothingToWalkGivesAnEmptyInventory) {
    Sandbox box;
    const QString file = box.write_file("plain.jpg");
    EXPECT_EQ(scan_files(box.path("missing")), Inventory{});
    EXPECT_EQ(scan_files(file), Inventory{});
    EXPECT_EQ(scan_files(""), Inventory{});
    EXPECT_EQ(scan_files(box.make_dir("empty")), Inventory{});
}

TEST(ScanFiles, FolderLinksAreNeitherEnteredNorListedFileLinksAre) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "links made by QFile::link are shell shortcuts on Windows, and symbolic links "
                    "need an administrator or developer mode there";
#else
    Sandbox box;
    box.write_file("real/inside.jpg");
    box.write_file("song.mp3");
    const QString root = box.root();
    ASSERT_TRUE(QFile::link(root + "/real", root + "/folder_link"));
    ASSERT_TRUE(QFile::link(root, root + "/real/loop_to_top"));  // a circle through a link
    ASSERT_TRUE(QFile::link(root + "/song.mp3", root + "/song_link.mp3"));
    // The target does not exist, so the link cannot be one to a folder; it is listed as a file,
    // with its kind taken from the link's own name.
    ASSERT_TRUE(QFile::link(root + "/gone.jpg", root + "/dangling.jpg"));

    const Inventory inv = scan_files(root);
    EXPECT_EQ(as_set(inv.images),
              (QSet<QString>{root + "/real/inside.jpg", root + "/dangling.jpg"}));
    EXPECT_EQ(as_set(inv.audio), (QSet<QString>{root + "/song.mp3", root + "/song_link.mp3"}));
    EXPECT_TRUE(inv.others.isEmpty());

    // A link named as the top folder is walked: the caller chose it.
    EXPECT_EQ(scan_files(root + "/folder_link").images,
              QStringList{root + "/folder_link/inside.jpg"});
#endif
}

#ifndef Q_OS_WIN

// Runs `scan_files(folder)` in a child process after `setup` has run there,
// so that privileges and mounts can be changed without touching the test
// process. Returns nothing when `setup` could not be done here.
std::optional<QStringList> walk_in_child(const QString& folder,
                                         const std::function<bool()>& setup) {
    int fds[2];
    if (pipe(fds) != 0) return std::nullopt;
    // Output still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Status 77 is kept for a setup that failed; the parent turns it into an empty optional,
        // which callers tell apart from an empty listing.
        if (!setup()) _exit(77);
        const QByteArray out = all_files(scan_files(folder)).join('\n').toUtf8();
        const ssize_t written = write(fds[1], out.constData(), static_cast<size_t>(out.size()));
        // Leaving by _exit skips destructors and exit handlers, so the child cannot remove the
        // sandbox that the parent still uses. A partial write gives 1, which fails the check in
        // the parent.
        _exit(written == out.size() ? 0 : 1);
    }
    // The parent must give up its own writing end, or the read below would never see the end of
    // the data.
    close(fds[1]);
    QByteArray out;
    char buf[4096];
    // Reads to the end before waiting for the child: a listing larger than the pipe holds would
    // otherwise block the child in its write while the parent waited for it.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Splitting an empty text gives one empty string, not an empty list, so a walk that found
    // nothing needs its own case.
    return out.isEmpty() ? QStringList{} : QString::fromUtf8(out).split('\n');
}

// Drops to an unprivileged user, so that folder permissions hold even when
// the tests run as root.
bool become_nobody() {
    if (geteuid() != 0) return true;
    // The group has to change first: once the user is no longer root, the process may not change
    // its group.
    return setgid(65534) == 0 && setuid(65534) == 0;
}

#endif

// On POSIX systems the folder's permissions lock it, for a user without
// root's privileges; on Windows another program holds it open without
// sharing.
TEST(ScanFiles, UnreadableFoldersArePassedOver) {
    Sandbox box;
    box.write_file("open/a.jpg");
    box.write_file("locked/b.jpg");
    box.write_file("locked/deeper/c.jpg");
    box.write_file("d.mp3");
#ifdef Q_OS_WIN
    const test::HeldWithoutSharing held(box.path("locked"));
    ASSERT_TRUE(held.held());
    EXPECT_EQ(as_set(all_files(scan_files(box.root()))),
              (QSet<QString>{box.path("open/a.jpg"), box.path("d.mp3")}));
    EXPECT_TRUE(all_files(scan_files(box.path("locked"))).isEmpty());
#else
    const QString root = box.root();
    const auto all = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                     QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup;
    // The child may run as another user, so the top folder and "open" must let others in;
    // otherwise the walk would find nothing for a reason unrelated to "locked".
    ASSERT_TRUE(QFile::setPermissions(root, all));
    ASSERT_TRUE(QFile::setPermissions(root + "/open", all));
    ASSERT_TRUE(QFile::setPermissions(root + "/locked", QFile::Permissions()));

    const std::optional<QStringList> listed = walk_in_child(root, become_nobody);
    // The locked folder is also tried as the top of a walk, where it must give an empty listing.
    const std::optional<QStringList> top = walk_in_child(root + "/locked", become_nobody);
    QFile::setPermissions(root + "/locked", all);  // so that the sandbox can be removed
    if (!listed || !top) GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(as_set(*listed), (QSet<QString>{root + "/open/a.jpg", root + "/d.mp3"}));
    EXPECT_TRUE(top->isEmpty());
#endif
}
// A folder that shows another one: the file system's seam lists `shows`,
// entries and identity, wherever `at` is listed, as a bind mount of `shows`
// at `at` does.
class FolderShownAgain : public platform::FileSystemWrapper {
public:
    FolderShownAgain(QString at, QString shows) : at_(std::move(at)), shows_(std::move(shows)) {}
    Outcome<platform::FolderListing> list_folder(const QString& folder, bool follow_link) override {
        // The comparison is on the path's text, so `at` must be spelled as the walk spells it;
        // other folders are listed unchanged.
        return FileSystemWrapper::list_folder(folder == at_ ? shows_ : folder, follow_link);
    }

private:
    QString at_, shows_;
};

// The top folder bound again inside itself: by a bind mount where the system
// makes one, else through the file system's seam.
TEST(ScanFiles, FolderReachedAgainThroughABindMountIsNotWalkedTwice) {
    Sandbox box;
    box.write_file("a.jpg");
    box.write_file("sub/b.jpg");
    const QString cycle = box.make_dir("sub/cycle");
    std::optional<QStringList> listed;
#ifndef Q_OS_WIN
    const QByteArray root = QFile::encodeName(box.root());
    const QByteArray target = QFile::encodeName(cycle);
    // The mount lives in the child's own mount namespace and ends with it.
    listed = walk_in_child(box.root(), [&] {
        // Mount changes can spread between namespaces, so all mounts are made private before the
        // bind; without that step it could show up outside the child. Any step that is refused
        // makes the setup fail and leads to the seam below.
        return unshare(CLONE_NEWNS) == 0 &&
               mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount(root.constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
    });
#endif
    if (!listed) {
        FolderShownAgain bound(cycle, box.root());
        const platform::ScopedFileSystem in_place(bound);
        listed = all_files(scan_files(box.root()));
    }
    EXPECT_EQ(as_set(*listed), (QSet<QString>{box.path("a.jpg"), box.path("sub/b.jpg")}));
    // Followed blindly, the cycle would add paths such as "sub/cycle/a.jpg", which the set above
    // would show; the size also rules out the same path listed twice.
    EXPECT_EQ(listed->size(), 2);
}

// Bin names match whatever their case, but as whole names: ".Trash-" counts when digits follow,
// and "Trash" only directly under ".local/share". The lower rows each miss one of these conditions
// and must be walked.
TEST(Walk, RecycleBinsAndSystemFoldersAreNeverWalked) {
    const struct {
        const char* folder;
        bool walked;
    } rows[] = {
        {"$RECYCLE.BIN/S-1-5-21/$RABC.jpg", false},
        {"$Recycle.Bin/$RABC.jpg", false},
        {"deep/er/$recycle.bin/x.jpg", false},
        {"System Volume Information/x.jpg", false},
        {"SYSTEM VOLUME INFORMATION/x.jpg", false},
        {".Trash/files/x.jpg", false},
        {".Trash-1000/files/x.jpg", false},
        {"mnt/usb/.trash-0/files/x.jpg", false},
        {"home/.local/share/Trash/files/x.jpg", false},
        {"home/.LOCAL/Share/trash/files/x.jpg", false},
        // Names that only resemble them are a user's folders.
        {"Trash/x.jpg", true},
        {"share/Trash/x.jpg", true},
        {".Trash-old/x.jpg", true},
        {"My $RECYCLE.BIN/x.jpg", true},
        {"home/.local/share/Trashcan/x.jpg", true},
    };
    Sandbox box;
    for (const auto& row : rows) box.write_file(row.folder, "x");
    const QSet<QString> found = as_set(scan_files(box.root()).images);
    for (const auto& row : rows)
        EXPECT_EQ(found.contains(box.path(row.folder)), row.walked) << row.folder;
    // Scanned directly, the data home's trash is still passed over below it.
    const QSet<QString> in_share = as_set(scan_files(box.path("home/.local/share")).images);
    // Here ".local/share" is part of the folder given and is not met during the walk, so the rule
    // must look at the full path to know this "Trash".
    EXPECT_FALSE(in_share.contains(box.path("home/.local/share/Trash/files/x.jpg")));
}

// Shows the files and folders that `names` holds as a cloud-synced folder
// shows them: online-only files, and junctions to folders. Records every
// file opened for reading.
class CloudFolder : public platform::FileSystemWrapper {
public:
    // Both lists hold bare names, not paths, so a name is matched in whichever folder it appears.
    explicit CloudFolder(QStringList online_only, QStringList junctions = {})
        : online_only_(std::move(online_only)), junctions_(std::move(junctions)) {}

    Outcome<platform::FolderListing> list_folder(const QString& folder, bool follow_link) override {
        Outcome<platform::FolderListing> listing =
            FileSystemWrapper::list_folder(folder, follow_link);
        // A folder that could not be listed has no entries to change, and its failure is passed on
        // as it came.
        if (!listing.ok()) return listing;
        for (platform::FolderEntry& entry : listing.value().entries) {
            if (online_only_.contains(entry.name)) entry.online_only = true;
            // Only the reported type changes; on the disk the entry is still a real folder with
            // its files in it.
            if (junctions_.contains(entry.name)) entry.type = platform::EntryType::LinkedFolder;
        }
        return listing;
    }
    Outcome<platform::FileState> open_for_reading(const QString& path, QFile& file) override {
        // Noted before the file is opened, so an attempt that fails is recorded too.
        opened.append(path);
        return FileSystemWrapper::open_for_reading(path, file);
    }

    QStringList opened;

private:
    QStringList online_only_;
    QStringList junctions_;
};

TEST(Walk, OnlineOnlyFilesAreListedButNeverOpened) {
    Sandbox box;
    const QImage photo = test::photo_like_picture(96, 64);
    QStringList local;
    for (const char* name : {"a.png", "b.png"}) {
        local << box.path(name);
        ASSERT_TRUE(test::save_picture(photo, local.last(), "PNG"));
    }
    const QString cloud = box.path("cloud.png");
    ASSERT_TRUE(test::save_picture(photo, cloud, "PNG"));
    const QString cloud_song = box.write_file("cloud.mp3", "a tune");
    const QString notes = box.write_file("cloud.txt", "not media");
    // The three names exist on the disk with real content, so opening one would succeed; only the
    // flag in the listing tells the scan to keep away.
    CloudFolder folder({"cloud.png", "cloud.mp3", "cloud.txt"});
    const platform::ScopedFileSystem in_place(folder);

    test::RecordingControl control;
    const ScanResult r = run_cleaner(box.root(), 0, &control);

    EXPECT_EQ(as_set(r.inventory.images), as_set(local + QStringList{cloud}));
    EXPECT_EQ(r.inventory.audio, QStringList{cloud_song});
    // "cloud.txt" carries the flag as well, but is expected neither here nor among the errors: it
    // is not media, and it stays an ordinary entry of the others.
    EXPECT_EQ(as_set(r.inventory.online_only), as_set({cloud, cloud_song}));
    EXPECT_EQ(as_set(r.errors),
              as_set({"[ERROR] " + cloud + ": online-only file, not downloaded",
                      "[ERROR] " + cloud_song + ": online-only file, not downloaded"}));
    EXPECT_FALSE(folder.opened.contains(cloud));
    EXPECT_FALSE(folder.opened.contains(cloud_song));
    // The files on the disk are read and matched as usual.
    EXPECT_EQ(r.duplicates.size(), 1);
    // All three pictures are the same, so "a.png" and "b.png" give the one duplicate, and a cloud
    // picture that had been read would have made a second.
    EXPECT_FALSE(r.duplicates.contains(cloud));
    EXPECT_EQ(r.inventory.others, QStringList{notes});
}

TEST(Walk, AJunctionToAFolderIsNeitherEnteredNorListed) {
    Sandbox box;
    box.write_file("Photos/a.jpg", "a");
    box.write_file("Legacy/b.jpg", "b");
    CloudFolder folder({}, {"Legacy"});
    const platform::ScopedFileSystem in_place(folder);
    // "b.jpg" can really be reached under "Legacy", so its absence shows that the reported type
    // alone kept the walk out.
    EXPECT_EQ(all_files(scan_files(box.root())), QStringList{box.path("Photos/a.jpg")});
}

}  // namespace
}  // namespace sorvane
