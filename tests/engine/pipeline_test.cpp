#include "faulty_file_system.h"
#include "file_helpers.h"
#include "mounts.h"
#include "platform/file_system.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <sys/stat.h>
#endif

namespace sorvane {
namespace {

using test::RecordingControl;
using test::Sandbox;

// The reading stage fingerprints audio and video by their bytes, so equal
// bytes make exact duplicates whatever decoders are in place; a damaged
// picture is always an error line.

QSet<QString> as_set(const QStringList& list) { return {list.begin(), list.end()}; }

QString write_media(Sandbox& box, const QString& relative, const QByteArray& bytes,
                    qint64 mod_secs = 1600000000) {
    const QString path = box.write_file(relative, bytes);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(mod_secs),
                                 QFileDevice::FileModificationTime));
    return path;
}

QStringList skipped_logs_in(const QString& folder) {
    return QDir(folder).entryList({"skipped_files_log_*"}, QDir::Files);
}

// What the reading stage writes as diagnostic lines around its work, as
// standard output shows them.
constexpr const char* kCacheLines = "\nBuilding cache (threaded)...\n\nCache complete.\n";

// Runs a scan and keeps its diagnostic lines as standard output would show
// them, each line followed by a line ending.
struct Scan {
    ScanResult result;
    std::string output;
};
Scan scan(const QString& src, int threshold, RecordingControl* worker = nullptr) {
    RecordingControl own;
    RecordingControl& control = worker ? *worker : own;
    const qsizetype first = control.diagnostics.size();
    Scan s;
    s.result = run_cleaner(src, threshold, &control);
    for (const QString& line : control.diagnostics.mid(first))
        s.output += line.toStdString() + '\n';
    return s;
}

void expect_empty_shape(const ScanResult& r, const QString& src) {
    EXPECT_TRUE(r.empty);
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(r.duplicates.isEmpty() && r.review.isEmpty());
    EXPECT_TRUE(r.dup_groups.empty() && r.review_groups.empty());
    EXPECT_EQ(r.dup_folder, join_path(src, "Duplicates"));
    EXPECT_EQ(r.review_folder, join_path(src, "For Review"));
    EXPECT_FALSE(r.skipped_log.has_value());
    EXPECT_FALSE(r.recoverable_size.has_value());
}

TEST(RunCleaner, NothingToMatchGivesTheEmptyShape) {
    Sandbox box;
    const QString file = box.write_file("file.mp3", "abc");
    box.write_file("only_others/notes.txt", "n");
    box.write_file("only_others/scan.tif", "t");
    box.write_file("damaged/one.jpg", "not a picture");
    box.write_file("damaged/two.png", "not a picture either");
    box.write_file("damaged/readme.txt", "r");

    for (const QString& src : {box.path("missing"), file}) {
        const Scan s = scan(src, 2);
        expect_empty_shape(s.result, src);
        EXPECT_EQ(s.result.inventory, Inventory{});
        EXPECT_TRUE(s.result.errors.isEmpty());
        EXPECT_EQ(s.output, std::string(kCacheLines) +
                                "\n[DEBUG] Total groups created: 0\n[DEBUG] No groups created\n");
    }

    // Other files only: listed, but no skipped-files log.
    const Scan others = scan(box.path("only_others"), 2);
    expect_empty_shape(others.result, box.path("only_others"));
    EXPECT_EQ(others.result.inventory.others.size(), 2);
    EXPECT_TRUE(skipped_logs_in(box.path("only_others")).isEmpty());

    // Damaged pictures: one error line each, still the empty shape.
    const QString damaged = box.path("damaged");
    const Scan broken = scan(damaged, 2);
    expect_empty_shape(broken.result, damaged);
    ASSERT_EQ(broken.result.errors.size(), 2);
    QSet<QString> named;
    for (const QString& line : broken.result.errors) {
        const QRegularExpressionMatch m =
            QRegularExpression("^\\[ERROR\\] (.+?\\.(jpg|png)): .+$").match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        named.insert(m.captured(1));
    }
    EXPECT_EQ(named, as_set(broken.result.inventory.images));
    EXPECT_TRUE(skipped_logs_in(damaged).isEmpty());
}

TEST(RunCleaner, SingleMediaFileGivesTheNormalShapeWithNoFindings) {
    Sandbox box;
    write_media(box, "song.mp3", "tune");
    const Scan s = scan(box.root(), 10);
    const ScanResult& r = s.result;
    EXPECT_FALSE(r.empty || r.aborted);
    EXPECT_TRUE(r.duplicates.isEmpty() && r.review.isEmpty() && r.dup_groups.empty());
    EXPECT_EQ(r.recoverable_size, "0 Bytes");
    EXPECT_FALSE(r.skipped_log.has_value());
    EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
    EXPECT_EQ(r.dup_folder, box.path("Duplicates"));
    EXPECT_EQ(r.review_folder, box.path("For Review"));
    EXPECT_EQ(
        s.output,
        std::string(kCacheLines) +
            "\n[DEBUG] Total groups created: 1\n[DEBUG] Largest group size: 1\n"
            "[DEBUG] Processing group media_0 with 1 files\n[DEBUG] Recoverable Size: 0 Bytes\n");
}

TEST(RunCleaner, FindsExactCopiesAcrossTheTreeAndWritesTheSkippedLog) {
    Sandbox box;
    const QByteArray tune(600000, 'x');  // bucket media_1
    const QString one = write_media(box, "music/one.mp3", tune, 3000);
    const QString two = write_media(box, "music/two.mp3", tune, 1000);  // the oldest stays
    const QString three = write_media(box, "three.mp3", tune, 2000);
    write_media(box, "other.mp3", QByteArray(700000, 'y'));
    const QString c1 = write_media(box, "clips/c1.mp4", QByteArray(1000, 'v'), 500);
    const QString c2 = write_media(box, "clips/deep/c2.mp4", QByteArray(1000, 'v'), 800);
    write_media(box, "Duplicates/old.mp3", tune);  // never entered
    const QString broken = box.write_file("broken.jpg", "not a picture");
    box.write_file("notes.txt", "n");
    box.write_file(QString::fromUtf8("caf\xc3\xa9 \xe2\x98\x95.txt"), "u");

    RecordingControl control;
    const Scan s = scan(box.root(), 2, &control);
    const ScanResult& r = s.result;
    EXPECT_FALSE(r.empty || r.aborted);
    EXPECT_EQ(as_set(r.duplicates), (QSet<QString>{one, three, c2}));
    EXPECT_TRUE(r.review.isEmpty() && r.review_groups.empty());
    ASSERT_EQ(r.dup_groups.size(), 2u);
    ASSERT_NE(r.dup_groups.find(two), nullptr);
    EXPECT_EQ(as_set(r.dup_groups.find(two)->moved), (QSet<QString>{one, three}));
    ASSERT_NE(r.dup_groups.find(c1), nullptr);
    EXPECT_EQ(r.dup_groups.find(c1)->moved, QStringList{c2});
    EXPECT_EQ(r.recoverable_size, "1.1 MB");  // 2 x 600,000 + 1,000 bytes
    ASSERT_EQ(r.errors.size(), 1);
    EXPECT_TRUE(r.errors[0].startsWith("[ERROR] " + broken + ": ")) << r.errors[0].toStdString();
    EXPECT_EQ(r.inventory.audio.size(), 4);
    EXPECT_EQ(r.inventory.others.size(), 2);

    const std::string& out = s.output;
    EXPECT_NE(out.find("\n[DEBUG] Total groups created: 2\n[DEBUG] Largest group size: 4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[DEBUG] Processing group media_1 with 4 files\n"), std::string::npos);
    EXPECT_NE(out.find("[DEBUG] Processing group media_0 with 2 files\n"), std::string::npos);
    EXPECT_NE(out.find("[DEBUG] Recoverable Size: 1.1 MB\n"), std::string::npos);

    // Reading events carry -1; the matcher's run on across both buckets.
    std::vector<int> reading;
    for (const ProgressEvent& e : control.events)
        if (e.duplicates < 0) {
            reading.push_back(e.scanned);
            EXPECT_EQ(e.total, 7);
            EXPECT_EQ(e.review, -1);
        }
    EXPECT_EQ(reading, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    const std::vector<ProgressEvent> matching = control.matcher_events();
    ASSERT_EQ(matching.size(), 3u);  // one per file not settled as an exact copy
    for (std::size_t i = 0; i < matching.size(); ++i) {
        EXPECT_EQ(matching[i].total, 6);
        EXPECT_EQ(matching[i].review, 0);
        if (i > 0) {
            EXPECT_GT(matching[i].scanned, matching[i - 1].scanned);
            EXPECT_GE(matching[i].duplicates, matching[i - 1].duplicates);
        }
    }

    // The skipped-files log: UTF-8, CR LF on every line, stamps from one reading.
    ASSERT_TRUE(r.skipped_log.has_value());
    const QRegularExpressionMatch name =
        QRegularExpression("^" + QRegularExpression::escape(box.path("")) +
                           "skipped_files_log_(\\d\\d)(\\d\\d)(\\d\\d)\\.txt$")
            .match(*r.skipped_log);
    ASSERT_TRUE(name.hasMatch()) << r.skipped_log->toStdString();
    QFile log(*r.skipped_log);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray bytes = log.readAll();
    const QRegularExpressionMatch date =
        QRegularExpression("^Scan Date: (\\d{4}-\\d\\d-\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d)\r$")
            .match(QString::fromUtf8(bytes.split('\n').value(1)));
    ASSERT_TRUE(date.hasMatch()) << bytes.toStdString();
    EXPECT_EQ(name.captured(1) + name.captured(2) + name.captured(3),
              date.captured(2) + date.captured(3) + date.captured(4));
    const QByteArray expected =
        "===== SKIPPED FILES (2) =====\r\nScan Date: " + date.captured(0).mid(11, 19).toUtf8() +
        "\r\n\r\n" + r.inventory.others[0].toUtf8() + "\r\n" + r.inventory.others[1].toUtf8() +
        "\r\n";
    EXPECT_EQ(bytes, expected);

    // The next scan lists that log as an other file.
    const Scan again = scan(box.root(), 2);
    EXPECT_TRUE(again.result.inventory.others.contains(*r.skipped_log));
}

TEST(RunCleaner, StopBeforeAnyFingerprintGivesTheEmptyShape) {
    Sandbox box;
    write_media(box, "a.mp3", "aaa");
    write_media(box, "b.mp3", "aaa");
    box.write_file("notes.txt");
    RecordingControl control;
    control.stop();
    const Scan s = scan(box.root(), 2, &control);
    expect_empty_shape(s.result, box.root());
    EXPECT_EQ(s.result.inventory.audio.size(), 2);
    EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
}

TEST(RunCleaner, StopWhileReadingGivesTheEarlyAbortedShape) {
    Sandbox box;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) write_media(box, name, "same");
    box.write_file("notes.txt");
    RecordingControl control([](const ProgressEvent& e) { return e.duplicates < 0; });
    const ScanResult r = scan(box.root(), 2, &control).result;
    EXPECT_TRUE(r.aborted);
    EXPECT_FALSE(r.empty);
    EXPECT_EQ(r.inventory, Inventory{});
    EXPECT_TRUE(r.duplicates.isEmpty() && r.dup_groups.empty() && r.errors.isEmpty());
    EXPECT_TRUE(r.dup_folder.isEmpty() && r.review_folder.isEmpty());
    EXPECT_FALSE(r.skipped_log.has_value() || r.recoverable_size.has_value());
    EXPECT_TRUE(control.matcher_events().empty());
    EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
}

TEST(RunCleaner, StopWhileMatchingKeepsFinishedBucketsOnly) {
    // Two buckets of two exact copies each: the first file of each bucket
    // sends an event, its copy is settled without one.
    Sandbox box;
    write_media(box, "small/a.mp3", QByteArray(1000, 's'), 100);
    write_media(box, "small/b.mp3", QByteArray(1000, 's'), 200);
    write_media(box, "large/a.mp4", QByteArray(600000, 'l'), 100);
    write_media(box, "large/b.mp4", QByteArray(600000, 'l'), 200);
    box.write_file("notes.txt");

    // Stopped at the first event: the first bucket's findings are dropped.
    RecordingControl first([](const ProgressEvent& e) { return e.duplicates >= 0; });
    const ScanResult r1 = scan(box.root(), 2, &first).result;
    EXPECT_TRUE(r1.aborted);
    EXPECT_FALSE(r1.empty);
    EXPECT_TRUE(r1.duplicates.isEmpty() && r1.dup_groups.empty());
    EXPECT_EQ(r1.recoverable_size, "0 Bytes");
    EXPECT_EQ(r1.dup_folder, box.path("Duplicates"));
    EXPECT_EQ(r1.inventory.audio.size() + r1.inventory.videos.size(), 4);
    EXPECT_EQ(first.matcher_events().size(), 1u);
    // The log is written on a stopped scan too.
    ASSERT_TRUE(r1.skipped_log.has_value());
    EXPECT_TRUE(QFile::exists(*r1.skipped_log));

    // Stopped at the second event: the first bucket was finished and stays;
    // the event already counts its duplicate.
    RecordingControl second(
        [](const ProgressEvent& e) { return e.duplicates >= 0 && e.scanned == 3; });
    const ScanResult r2 = scan(box.root(), 2, &second).result;
    EXPECT_TRUE(r2.aborted);
    ASSERT_EQ(r2.duplicates.size(), 1);
    ASSERT_EQ(r2.dup_groups.size(), 1u);
    const auto& group = r2.dup_groups.begin()->value;
    EXPECT_EQ(group.moved, r2.duplicates);
    EXPECT_TRUE(group.master == box.path("small/a.mp3") || group.master == box.path("large/a.mp4"));
    EXPECT_EQ(r2.recoverable_size, r2.duplicates[0].endsWith(".mp3") ? "1000 Bytes" : "585.9 KB");
    const std::vector<ProgressEvent> events = second.matcher_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], (ProgressEvent{3, 4, 1, 0}));
}

// The seconds a scan started now may stamp its skipped-files log with, and a
// little before: "HHmmss".
QStringList stamps_around_now() {
    QStringList stamps;
    const QTime now = QTime::currentTime();
    for (int s = -2; s <= 120; ++s) stamps << now.addSecs(s).toString("HHmmss");
    return stamps;
}

// The "HHmmss" of the scan date that a skipped-files log carries.
QString stamp_in_log(const QByteArray& log) {
    const QRegularExpressionMatch date =
        QRegularExpression("\nScan Date: \\d{4}-\\d\\d-\\d\\d (\\d\\d):(\\d\\d):(\\d\\d)\r\n")
            .match(QString::fromUtf8(log));
    return date.captured(1) + date.captured(2) + date.captured(3);
}

// What stands at the log's name, for every second the scan may take, and
// must be left as it is.
struct Occupant {
    const char* name;
    // Puts it at `path`; false where this system cannot make it.
    std::function<bool(const QString& path, const QString& elsewhere)> make;
    // Whether it is still there, as made, at `path`.
    std::function<bool(const QString& path, const QString& elsewhere)> intact;
    // Also a file of the user's at the first numbered name, "..._1.txt".
    bool first_number_taken = false;
};

bool is_link_to(const QString& path, const QString& target) {
    const QFileInfo info(path);
    return info.isSymLink() && QDir::cleanPath(info.symLinkTarget()) == QDir::cleanPath(target);
}

// A folder, and on POSIX systems a named pipe: every system makes them.
std::vector<Occupant> occupants_that_are_no_links() {
    std::vector<Occupant> rows = {
        {"a folder", [](const QString& p, const QString&) { return QDir().mkdir(p); },
         [](const QString& p, const QString&) {
             return QFileInfo(p).isDir() && !QFileInfo(p).isSymLink() && QDir(p).isEmpty();
         }},
    };
#ifndef Q_OS_WIN
    rows.push_back({"a named pipe",
                    [](const QString& p, const QString&) {
                        return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0;
                    },
                    [](const QString& p, const QString&) {
                        struct stat st {};
                        return ::lstat(QFile::encodeName(p).constData(), &st) == 0 &&
                               S_ISFIFO(st.st_mode);
                    }});
#endif
    return rows;
}

// Symbolic links, which a system may not make.
std::vector<Occupant> links() {
    const auto file_target = [](const QString& elsewhere) { return elsewhere + "/precious.txt"; };
    const auto folder_target = [](const QString& elsewhere) { return elsewhere + "/folder"; };
    const auto missing_target = [](const QString& elsewhere) { return elsewhere + "/missing.txt"; };
    return {
        {"a link to a file",
         [=](const QString& p, const QString& e) { return test::make_symlink(file_target(e), p); },
         [=](const QString& p, const QString& e) { return is_link_to(p, file_target(e)); }},
        {"a dangling link",
         [=](const QString& p, const QString& e) {
             return test::make_symlink(missing_target(e), p);
         },
         [=](const QString& p, const QString& e) {
             return is_link_to(p, missing_target(e)) && !QFileInfo::exists(missing_target(e));
         }},
        {"a link to a folder",
         [=](const QString& p, const QString& e) {
             return test::make_symlink(folder_target(e), p);
         },
         [=](const QString& p, const QString& e) { return is_link_to(p, folder_target(e)); }},
        {"a link, and a file at the first numbered name",
         [=](const QString& p, const QString& e) { return test::make_symlink(file_target(e), p); },
         [=](const QString& p, const QString& e) { return is_link_to(p, file_target(e)); }, true},
    };
}

// Puts `row` at the log's name for every second the scan may take, scans,
// and checks that the log took the next free name and left `row` and what it
// names as they were. False, having checked nothing, where the system cannot
// make `row`.
bool skipped_log_beside(const Occupant& row) {
    SCOPED_TRACE(row.name);
    const QByteArray precious = "the file a link names: never to be emptied or written\n";
    Sandbox box;
    Sandbox outside;
    const QString elsewhere = outside.root();
    const QString target = outside.write_file("precious.txt", precious);
    outside.make_dir("folder");
    write_media(box, "song.mp3", "tune");
    box.write_file("notes.txt");
    const QStringList stamps = stamps_around_now();
    for (const QString& stamp : stamps) {
        const QString at = box.path("skipped_files_log_" + stamp + ".txt");
        if (!row.make(at, elsewhere)) return false;
        if (row.first_number_taken)
            box.write_file("skipped_files_log_" + stamp + "_1.txt", "the user's own");
    }

    const ScanResult r = scan(box.root(), 2).result;
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    EXPECT_TRUE(r.skipped_log.has_value());
    if (!r.skipped_log) return true;
    const QByteArray log = test::read_all(*r.skipped_log);
    EXPECT_TRUE(log.startsWith("===== SKIPPED FILES (")) << log.toStdString();
    const QString stamp = stamp_in_log(log);
    EXPECT_TRUE(stamps.contains(stamp)) << log.toStdString();
    const QString number = row.first_number_taken ? "_2" : "_1";
    EXPECT_EQ(*r.skipped_log, box.path("skipped_files_log_" + stamp + number + ".txt"));

    for (const QString& s : stamps) {
        const QString at = box.path("skipped_files_log_" + s + ".txt");
        EXPECT_TRUE(row.intact(at, elsewhere)) << at.toStdString();
        if (row.first_number_taken) {
            EXPECT_EQ(test::read_all(box.path("skipped_files_log_" + s + "_1.txt")),
                      "the user's own");
        }
    }
    EXPECT_EQ(test::read_all(target), precious);
    EXPECT_TRUE(QDir(outside.path("folder")).isEmpty());
    EXPECT_EQ(test::file_tree(elsewhere, true), (QStringList{"folder/", "precious.txt"}));
    return true;
}

TEST(RunCleaner, SkippedLogLeavesWhatIsNoFileAloneAndTakesTheNextFreeName) {
    for (const Occupant& row : occupants_that_are_no_links())
        EXPECT_TRUE(skipped_log_beside(row)) << "could not make " << row.name;
}

TEST(RunCleaner, SkippedLogLeavesALinkAloneAndTakesTheNextFreeName) {
    QStringList not_made;
    for (const Occupant& row : links())
        if (!skipped_log_beside(row)) not_made << row.name;
    if (!not_made.isEmpty())
        GTEST_SKIP() << "not made on this system: " << not_made.join(", ").toStdString()
                     << " (symbolic links need an administrator or developer mode on Windows, "
                        "and Wine's are not reparse points)";
}

TEST(RunCleaner, SkippedLogNeverReplacesAnEarlierLogOfTheSameSecond) {
    Sandbox box;
    write_media(box, "song.mp3", "tune");
    box.write_file("notes.txt");
    const QByteArray earlier = "an earlier log, or a user's file of that name";
    const QStringList stamps = stamps_around_now();
    for (const QString& stamp : stamps)
        box.write_file("skipped_files_log_" + stamp + ".txt", earlier);

    const ScanResult r = scan(box.root(), 2).result;
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    ASSERT_TRUE(r.skipped_log.has_value());
    const QByteArray log = test::read_all(*r.skipped_log);
    const QString stamp = stamp_in_log(log);
    ASSERT_TRUE(stamps.contains(stamp)) << log.toStdString();
    EXPECT_EQ(*r.skipped_log, box.path("skipped_files_log_" + stamp + "_1.txt"));
    EXPECT_TRUE(log.startsWith("===== SKIPPED FILES (")) << log.toStdString();
    EXPECT_TRUE(log.contains("\r\n" + box.path("notes.txt").toUtf8() + "\r\n"))
        << log.toStdString();
    for (const QString& s : stamps)
        EXPECT_EQ(test::read_all(box.path("skipped_files_log_" + s + ".txt")), earlier);
}

// Refuses to create the skipped-files log, as a read-only folder or a full
// disk would; everything else goes to the system.
class NoNewFiles : public platform::FileSystemWrapper {
public:
    Outcome<platform::Created> create_file(const QString& path, bool private_to_owner,
                                           QFile& file) override {
        if (QFileInfo(path).fileName().startsWith("skipped_files_log_"))
            return Status::failure(QStringLiteral("refused by the test"));
        return FileSystemWrapper::create_file(path, private_to_owner, file);
    }
};

// Writes nothing of the skipped-files log, as a full disk would.
class FullDisk : public platform::FileSystemWrapper {
public:
    Status write_all(QFileDevice& file, const char* data, qint64 size) override {
        if (size > 0 && QByteArray(data, std::min<qint64>(size, 20)).startsWith("===== SKIPPED"))
            return Status::failure(QStringLiteral("no space left (the test)"));
        return FileSystemWrapper::write_all(file, data, size);
    }
};

TEST(RunCleaner, UnwritableSkippedLogBecomesAnErrorLine) {
    NoNewFiles refusing;
    FullDisk full;
    for (platform::FileSystem* fs : {static_cast<platform::FileSystem*>(&refusing),
                                     static_cast<platform::FileSystem*>(&full)}) {
        Sandbox box;
        write_media(box, "song.mp3", "tune");
        box.write_file("notes.txt");
        const platform::ScopedFileSystem faulty(*fs);
        const ScanResult r = scan(box.root(), 2).result;
        EXPECT_FALSE(r.empty || r.aborted);
        EXPECT_FALSE(r.skipped_log.has_value());
        EXPECT_EQ(r.recoverable_size, "0 Bytes");
        ASSERT_EQ(r.errors.size(), 1);
        EXPECT_TRUE(QRegularExpression("^\\[ERROR\\] " + QRegularExpression::escape(box.path("")) +
                                       "skipped_files_log_\\d{6}\\.txt: .*the test\\)?$")
                        .match(r.errors[0])
                        .hasMatch())
            << r.errors[0].toStdString();
        EXPECT_EQ(test::read_all(box.path("notes.txt")), "");
    }
}

// Refuses to list the folders and to open the files it is given, as a folder
// without permission or a file held by another program would.
class Unreadable : public platform::FileSystemWrapper {
public:
    explicit Unreadable(QStringList paths) : paths_(std::move(paths)) {}
    Outcome<platform::FolderListing> list_folder(const QString& folder, bool follow) override {
        if (paths_.contains(folder)) return Status::failure(test::REFUSED);
        return FileSystemWrapper::list_folder(folder, follow);
    }
    Outcome<platform::FileState> open_for_reading(const QString& path, QFile& file) override {
        if (paths_.contains(path)) return Status::failure(test::REFUSED);
        return FileSystemWrapper::open_for_reading(path, file);
    }

private:
    QStringList paths_;
};

TEST(RunCleaner, EveryListedFileOrFolderIsReadOrAccountedFor) {
    Sandbox box;
    write_media(box, "a/song.mp3", "tune");
    write_media(box, "b/song.mp3", "tune");
    box.write_file("locked/photo.jpg", "x");
    const QString held = box.write_file("held.mp4", "clip");
    Unreadable unreadable({box.path("locked"), held});
    const platform::ScopedFileSystem in_place(unreadable);

    const ScanResult r = scan(box.root(), 2).result;
    EXPECT_EQ(r.duplicates.size(), 1);
    EXPECT_TRUE(r.errors.isEmpty()) << r.errors.join('\n').toStdString();
    EXPECT_EQ(r.inventory.videos, QStringList{held});
    EXPECT_EQ(r.not_read,
              (QList<NotRead>{{box.path("locked"), test::REFUSED}, {held, test::REFUSED}}));

    // The scanned folder itself: nothing to scan, and the reason why.
    Unreadable top({box.root()});
    const platform::ScopedFileSystem nothing(top);
    const ScanResult none = scan(box.root(), 2).result;
    EXPECT_TRUE(none.empty);
    EXPECT_EQ(none.not_read, (QList<NotRead>{{box.root(), test::REFUSED}}));
}

}  // namespace
}  // namespace sorvane
