// What sorvane-scan reports about real folders: the JSON object's keys and
// types, the result's shapes, the inventory, the skipped-files log and the
// readable report.
#include "file_helpers.h"
#include "scan_process.h"
#include "test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <vector>

namespace sorvane::test {
namespace {

// Every key of the report with its JSON type; nothing more, nothing less.
void expect_report_structure(const QJsonObject& report) {
    const QStringList keys = {"folder",     "level",         "stopped",     "aborted",
                              "empty",      "inventory",     "duplicates",  "review",
                              "dup_groups", "review_groups", "errors",      "not_read",
                              "dup_folder", "review_folder", "skipped_log", "recoverable_size"};
    QStringList got = report.keys();
    QStringList want = keys;
    got.sort();
    want.sort();
    EXPECT_EQ(got, want);

    EXPECT_TRUE(report["folder"].isString());
    EXPECT_TRUE(report["level"].isDouble());
    EXPECT_TRUE(report["stopped"].isBool());
    EXPECT_TRUE(report["aborted"].isBool());
    EXPECT_TRUE(report["empty"].isBool());
    EXPECT_TRUE(report["dup_folder"].isString());
    EXPECT_TRUE(report["review_folder"].isString());
    EXPECT_TRUE(report["skipped_log"].isString() || report["skipped_log"].isNull());
    EXPECT_TRUE(report["recoverable_size"].isString() || report["recoverable_size"].isNull());

    const QJsonObject inventory = report["inventory"].toObject();
    QStringList kinds = inventory.keys();
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"audio", "images", "online_only", "others", "videos"}));
    for (const QString& kind : kinds) EXPECT_TRUE(inventory[kind].isArray()) << kind.toStdString();

    for (const char* key :
         {"duplicates", "review", "dup_groups", "review_groups", "errors", "not_read"})
        EXPECT_TRUE(report[key].isArray()) << key;
    for (const QJsonValue& file : report["not_read"].toArray()) {
        EXPECT_TRUE(file["path"].isString());
        EXPECT_TRUE(file["reason"].isString());
    }
    for (const QJsonValue& pair : report["review"].toArray()) {
        EXPECT_TRUE(pair["file"].isString());
        EXPECT_TRUE(pair["reference"].isString());
    }
    for (const QJsonValue& group : report["dup_groups"].toArray()) {
        EXPECT_TRUE(group["master"].isString());
        EXPECT_TRUE(group["moved"].isArray());
    }
    for (const QJsonValue& group : report["review_groups"].toArray()) {
        EXPECT_TRUE(group["reference"].isString());
        EXPECT_TRUE(group["candidates"].isArray());
    }
}

// toArray() turns a missing or mistyped key into an empty array, which would pass here unnoticed.
// Call expect_report_structure first, as the tests below do, so that the keys are known to hold
// arrays.
void expect_no_findings(const QJsonObject& report) {
    for (const char* key : {"duplicates", "review", "dup_groups", "review_groups"})
        EXPECT_TRUE(report[key].toArray().isEmpty()) << key;
}

// An empty folder: the empty shape, with the folder text kept exactly as
// given. (A folder text that names nothing or a file is a usage error.)
TEST(SorvaneScanReport, NothingToScanGivesTheEmptyShape) {
    // A relative name of blanks, scanned as typed, not trimmed. Windows drops
    // the blanks that end a name, so there they start it.
#ifdef Q_OS_WIN
    const QString blanks = QStringLiteral("   blanks");
#else
    // Three spaces and nothing else: a scanner that trimmed its argument would be left with an
    // empty folder text.
    const QString blanks = QStringLiteral("   ");
#endif
    Sandbox box;
    box.make_dir("empty");
    box.make_dir(blanks);
    struct Case {
        const char* name;
        QString folder;
    };
    // The first two cases name the same folder and differ only in the separator at the end, which
    // has to come back in the report's folder text and must not be doubled in the paths built from
    // it.
    std::vector<Case> cases = {
        {"empty folder", box.path("empty")},
        {"trailing separator", box.path("empty") + '/'},
        {"blanks, relative", blanks},
    };
#ifdef Q_OS_WIN
    cases.push_back({"trailing backslash", box.path("empty") + '\\'});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sandbox's root is the scanner's working directory, so the relative name of blanks
        // resolves to the folder made above. The absolute paths of the other cases do not depend
        // on it.
        const QJsonObject report = scan_json(c.folder, {}, box.root());
        expect_report_structure(report);
        EXPECT_EQ(report["folder"].toString(), c.folder);
        EXPECT_TRUE(report["empty"].toBool());
        EXPECT_FALSE(report["aborted"].toBool());
        const QJsonObject inventory = report["inventory"].toObject();
        for (const QString& kind : inventory.keys())
            EXPECT_TRUE(inventory[kind].toArray().isEmpty()) << kind.toStdString();
        expect_no_findings(report);
        EXPECT_TRUE(report["errors"].toArray().isEmpty());
        // No separator is added after one that ends the folder text.
        const auto joined = [&](const QString& name) {
            // Both '/' and the platform's separator count as an ending. For example "x/empty/"
            // gives "x/empty/Duplicates", while "x/empty" first gets a separator from native_join
            // and gives the same path on a platform that uses '/'.
            return c.folder.endsWith('/') || c.folder.endsWith(QDir::separator())
                       ? c.folder + name
                       : native_join(c.folder, name);
        };
        EXPECT_EQ(report["dup_folder"].toString(), joined("Duplicates"));
        EXPECT_EQ(report["review_folder"].toString(), joined("For Review"));
        EXPECT_TRUE(report["skipped_log"].isNull());
        // The empty shape has null here, whereas a completed scan that finds nothing to recover
        // reports the text "0 Bytes".
        EXPECT_TRUE(report["recoverable_size"].isNull());
    }
    // Nothing was created: no review folders, no log.
    for (const QString& folder : {QStringLiteral("empty"), blanks})
        EXPECT_TRUE(
            QDir(box.path(folder)).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << folder.toStdString();
    // The whole sandbox is listed, not just the scanned folders, so anything dropped into the
    // working directory by the relative case would show up too. The name of blanks is expected
    // first because a space (0x20) sorts before 'e'.
    EXPECT_EQ(file_tree(box.root(), true), QStringList({blanks + '/', "empty/"}));
}

TEST(SorvaneScanReport, ReadableReportOfNothingToScan) {
    Sandbox box;
    const ScanRun run = run_scan({box.make_dir("empty")});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0);
    // The full output is compared, so no other line may be printed around it. The "\n" holds on
    // Windows as well, since run_scan has already turned "\r\n" into "\n".
    EXPECT_EQ(run.out, "No files found to scan\n");
}

// Takes the list by value, so the caller's list keeps its order, and a braced list of paths can be
// passed directly.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// The extension rule and the excluded folders, as the inventory shows them.
TEST(SorvaneScanReport, InventoryFollowsTheExtensionRuleAndSkipsExcludedFolders) {
    Sandbox box;
    // Windows names ignore case, so there "duplicates" and "for review" are
    // the excluded folders themselves; and Windows drops the dot that ends
    // "name.". Those names are left out there.
    const auto names_here = [](QStringList names) {
#ifdef Q_OS_WIN
        // Of the names below, this drops "duplicates/w.jpeg" from the pictures, leaving four of
        // five, and "name." and "for review/y.txt" from the others.
        names.removeIf([](const QString& name) {
            return name.startsWith("duplicates/") || name.startsWith("for review/") ||
                   name == "name.";
        });
#endif
        return names;
    };
    // The case of an extension does not matter, and a name that is nothing but ".jpg" still counts
    // as a picture.
    const QStringList images =
        names_here({"IMG.JPG", "a.png", ".jpg", "sub/deep/b.WebP", "duplicates/w.jpeg"});
    const QStringList videos = {"clip.MOV", "sub/c.mkv"};
    // "Duplicates2" begins like an excluded folder but is scanned: the whole folder name has to
    // match.
    const QStringList audio = {"song.mp3", "Duplicates2/t.flac"};
    // Only the last extension decides, so "photo.jpg.txt" belongs here and not with the pictures.
    // So do names without an extension, hidden files, and picture or video formats outside the
    // scanner's media kinds, such as .tif, .gif, .mpg and .webm.
    const QStringList others =
        names_here({"scan.tif", "README", "name.", "photo.jpg.txt", "archive.tar.gz", "movie.mpg",
                    "anim.gif", "sub/deep/x.webm", "for review/y.txt", "sub/.hidden"});
    // Excluded folders are left out at any depth, along with the folders inside them. The files
    // have extensions of all four kinds, so a folder scanned by mistake adds an unexpected path to
    // one of the lists compared below.
    const QStringList excluded = {"Duplicates/d.jpg",           "For Review/r.mp3",
                                  "Deleted Files/z.txt",        "sub/Duplicates/d2.png",
                                  "sub/deep/For Review/r2.mp4", "sub/Deleted Files/n/z2.wav"};
    // Each file's content includes its own name, so no two files are byte-equal.
    for (const QStringList* list : {&images, &videos, &audio, &others, &excluded})
        for (const QString& name : *list) box.write_file(name, "content of " + name.toUtf8());

    const QString folder = box.root();
    const QJsonObject report = scan_json(folder);
    expect_report_structure(report);
    const QJsonObject inventory = report["inventory"].toObject();

    // The lists above are written with '/', while the report uses the platform's separators, so
    // each name is converted before it is joined to the folder.
    const auto paths = [&](const QStringList& names) {
        QStringList list;
        for (const QString& name : names)
            list.append(native_join(folder, QDir::toNativeSeparators(name)));
        return sorted(list);
    };
    // Both sides are sorted: the test fixes which files are listed, not the order in which the
    // folders are walked.
    EXPECT_EQ(sorted(texts(inventory["images"])), paths(images));
    EXPECT_EQ(sorted(texts(inventory["videos"])), paths(videos));
    EXPECT_EQ(sorted(texts(inventory["audio"])), paths(audio));
    EXPECT_EQ(sorted(texts(inventory["others"])), paths(others));

    // The pictures are not real pictures: one error line for each.
    const QStringList errors = texts(report["errors"]);
    // Together with the loop below this rules out extra errors: the made-up videos and audio
    // files, which hold text as well, must not produce any.
    EXPECT_EQ(errors.size(), images.size());
    for (const QString& image : paths(images)) {
        // The prefix stops after the colon, so the wording of the reason is left open. It holds
        // the full path, which keeps the line for ".jpg" from being confused with that for
        // "IMG.JPG".
        const QString prefix = QStringLiteral("[ERROR] ") + image + QStringLiteral(": ");
        EXPECT_EQ(errors.filter(prefix).size(), 1) << prefix.toStdString();
    }
}

// The skipped-files log: written into the scanned folder when the scan gets
// as far as matching and other files were found; its path is in the report.
TEST(SorvaneScanReport, SkippedFilesLogWrittenForANormalScanWithOtherFiles) {
    Sandbox box;
    // A single audio file is enough to take the scan to matching, and having no partner it leaves
    // all the finding lists empty.
    box.write_file("song.mp3", QByteArray(3000, 's'));
    box.write_file("notes.txt", "notes");
    box.write_file("sub/README", "read me");
    const QString folder = box.root();

    const QJsonObject report = scan_json(folder);
    expect_report_structure(report);
    EXPECT_FALSE(report["empty"].toBool());
    EXPECT_FALSE(report["aborted"].toBool());
    expect_no_findings(report);
    EXPECT_EQ(report["recoverable_size"].toString(), "0 Bytes");

    const QStringList logs = skipped_logs_in(folder);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(report["skipped_log"].toString(), native_join(folder, logs[0]));
    // The three captured pairs are hour, minute and second, used again below: a log named
    // skipped_files_log_142305.txt must have 14:23:05 in its header.
    const QRegularExpression name_form(
        QStringLiteral("^skipped_files_log_(\\d\\d)(\\d\\d)(\\d\\d)\\.txt$"));
    const QRegularExpressionMatch name = name_form.match(logs[0]);
    ASSERT_TRUE(name.hasMatch()) << logs[0].toStdString();

    // Opened without the Text flag, so the line endings arrive as they are in the file; the log
    // has to use "\r\n" on every platform.
    QFile file(box.path(logs[0]));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    const QStringList others = texts(report["inventory"].toObject()["others"]);
    // Stops the test here if the count is wrong, since others[0] and others[1] are read below.
    ASSERT_EQ(others.size(), 2);
    const QRegularExpression log_form(
        QStringLiteral("^===== SKIPPED FILES \\(2\\) =====\r\n"
                       "Scan Date: \\d{4}-\\d\\d-\\d\\d %1:%2:%3\r\n"
                       "\r\n")
            .arg(name.captured(1), name.captured(2), name.captured(3)));
    const QRegularExpressionMatch head = log_form.match(QString::fromUtf8(content));
    ASSERT_TRUE(head.hasMatch()) << content.toStdString();
    // capturedLength() counts characters and mid() counts bytes. The two agree because the matched
    // header is pure ASCII; a header with other characters would need its length taken in UTF-8.
    // What remains must be the two paths in the inventory's order, with nothing after them.
    EXPECT_EQ(content.mid(head.capturedLength()),
              (others[0] + "\r\n" + others[1] + "\r\n").toUtf8());
}

// No log with the empty shape, even with other files present: other files
// only, or media that cannot be fingerprinted (damaged pictures).
TEST(SorvaneScanReport, NoSkippedFilesLogWithoutAScan) {
    struct Case {
        const char* name;
        QStringList files;
        int errors;
    };
    // "scan.tif" counts as an other file, so it is never read as a picture and the first case
    // expects no error.
    const Case cases[] = {
        {"other files only", {"notes.txt", "README", "scan.tif"}, 0},
        {"damaged pictures and other files", {"bad.jpg", "bad.png", "notes.txt"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        // Both damaged pictures get the same bytes, yet the scan must still end in the empty
        // shape, with one error for each of them.
        for (const QString& name : c.files) box.write_file(name, "not a picture");
        const QJsonObject report = scan_json(box.root());
        expect_report_structure(report);
        EXPECT_TRUE(report["empty"].toBool());
        EXPECT_TRUE(report["skipped_log"].isNull());
        EXPECT_EQ(report["errors"].toArray().size(), c.errors);
        EXPECT_TRUE(skipped_logs_in(box.root()).isEmpty());
    }
}

// The readable report starts with the window's summary text of a completed
// scan, then the duplicate groups, the review groups and the errors.
TEST(SorvaneScanReport, ReadableReportOfACompletedScan) {
    Sandbox box;
    // One file of each kind, so that every count in the first line of the summary is 1. The
    // damaged picture is counted as an image and appears again under the errors.
    box.write_file("song.mp3", QByteArray(3000, 's'));
    box.write_file("clip.mp4", QByteArray(5000, 'c'));
    box.write_file("notes.txt", "notes");
    box.write_file("bad.jpg", "not a picture");
    const QString folder = box.root();

    const ScanRun run = run_scan({"--level", "strict", folder});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    // The log's name contains the time of the scan, so it is read back from the folder and then
    // put into the expected text.
    const QStringList logs = skipped_logs_in(folder);
    ASSERT_EQ(logs.size(), 1);
    const QString bad = native_join(folder, "bad.jpg");
    const QString out = QString::fromUtf8(run.out);
    // The text ends right after the damaged file's path, since the reason that follows is not
    // fixed here. The two-argument form of arg() fills both places in one pass, so a "%2" inside
    // the first path would not be replaced.
    const QString expected_head = QStringLiteral(
                                      "Found: 1 Images, 1 Videos, 1 Audio Files (1 files skipped)\n"
                                      "\n"
                                      "Skipped Files Log at: %1\n"
                                      "\n"
                                      "Potential Storage Recovery: 0 Bytes\n"
                                      "\n"
                                      "Duplicates Found: 0\n"
                                      "\n"
                                      "Review Required: 0\n"
                                      "\n"
                                      "Errors: 1\n"
                                      "  [ERROR] %2: ")
                                      .arg(native_join(folder, logs[0]), bad);
    EXPECT_TRUE(out.startsWith(expected_head)) << out.toStdString();
    // The expected head has 11 line breaks, so the output must have 12: the extra one ends the
    // error line, and nothing may follow it.
    EXPECT_EQ(out.count('\n'), expected_head.count('\n') + 1) << out.toStdString();
}

// Two copies of one audio file and an unrelated one: one group, in the JSON
// object and in the readable report.
TEST(SorvaneScanReport, DuplicateGroupsInBothReports) {
    Sandbox box;
    const QByteArray tune(3000, 't');
    box.write_file("a/tune.mp3", tune);
    box.write_file("b/tune copy.mp3", tune);
    // The same size as the two copies but other bytes, so equal size alone must not make a match.
    box.write_file("other.mp3", QByteArray(3000, 'o'));
    const QString folder = box.root();
    const QString a = native_join(folder, QDir::toNativeSeparators("a/tune.mp3"));
    const QString b = native_join(folder, QDir::toNativeSeparators("b/tune copy.mp3"));

    const QJsonObject report = scan_json(folder);
    expect_report_structure(report);
    EXPECT_FALSE(report["empty"].toBool());
    const QJsonArray groups = report["dup_groups"].toArray();
    ASSERT_EQ(groups.size(), 1);
    const QString master = groups[0]["master"].toString();
    const QStringList moved = texts(groups[0]["moved"]);
    ASSERT_EQ(moved.size(), 1);
    // No file times are set here, so either copy may be the one that stays; only the pair as a
    // whole is checked.
    EXPECT_EQ(sorted({master, moved[0]}), sorted({a, b}));
    EXPECT_EQ(texts(report["duplicates"]), moved);
    // The one duplicate has 3000 bytes, and 3000 / 1024 = 2.93, shown with one decimal.
    EXPECT_EQ(report["recoverable_size"].toString(), "2.9 KB");
    EXPECT_TRUE(report["review"].toArray().isEmpty());
    EXPECT_EQ(report["dup_folder"].toString(), native_join(folder, "Duplicates"));
    EXPECT_EQ(report["review_folder"].toString(), native_join(folder, "For Review"));

    // A second scan of the same folder, possible because a scan without an action leaves the files
    // in place. The check below relies on this run keeping the same copy as the JSON run did.
    const ScanRun run = run_scan({folder});
    EXPECT_EQ(run.exit_code, 0);
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(QStringLiteral("Potential Storage Recovery: 2.9 KB\n")))
        << out.toStdString();
    EXPECT_TRUE(
        out.contains(QStringLiteral("\nDuplicates Found: 1\n  Keep: %1\n    Duplicate: %2\n")
                         .arg(master, moved[0])))
        << out.toStdString();
}

// File names may hold anything but '/' and NUL (on Windows, not the
// characters below 0x20 either). The readable report (and the action's texts
// after it) shows every control character and every character that breaks
// lines or turns text around escaped, so that a name cannot drive the
// terminal; the JSON object keeps each name exactly.
TEST(SorvaneScanReport, ControlCharactersInNamesAreShownEscaped) {
    struct Name {
        QString raw;
        const char* shown;
    };
    // Some literals are split in two because a hex escape takes in every hex digit that follows:
    // unsplit, "\x9b2J" would be read as the escape \x9b2, and "\xae3pm" as \xae3.
    std::vector<Name> names = {
        {"esc\x1b[31mred.mp3", "esc\\x1b[31mred.mp3"},
        {"title\x1b]0;owned\x07.mp3", "title\\x1b]0;owned\\x07.mp3"},
        {"new\nline.mp3", "new\\x0aline.mp3"},
        {"carriage\rreturn.mp3", "carriage\\x0dreturn.mp3"},
        {"tab\there.mp3", "tab\\x09here.mp3"},
        {"del\x7f.mp3", "del\\x7f.mp3"},
        {QString::fromUtf8("c1\xc2\x9b"
                           "2J.mp3"),
         "c1\\x9b2J.mp3"},
        {QString::fromUtf8("turn\xe2\x80\xae"
                           "3pm.mp3"),
         "turn\\u{202e}3pm.mp3"},
        {QString::fromUtf8("caf\xc3\xa9 100%.mp3"), "caf\xc3\xa9 100%.mp3"},  // left as it is
    };
#ifdef Q_OS_WIN
    // Five of the nine names go, leaving those with 0x7f, U+009B, U+202E and the accented letter.
    std::erase_if(names, [](const Name& name) {
        return std::any_of(name.raw.cbegin(), name.raw.cend(),
                           [](QChar c) { return c.unicode() < 0x20; });
    });
#endif
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "readable");
        // Each form of the report gets a fresh folder, since --move changes the one it scans.
        Sandbox box;
        QStringList kept, copies;
        int i = 0;
        for (const Name& name : names) {
            // The digit differs from name to name: the first pair holds 2000 times '1', the second
            // 2000 times '2'. Equal content across names would join the pairs into one group and
            // break the counts below.
            const QByteArray tune = QByteArray::number(++i).repeated(2000);
            kept.append(box.write_file("Keep/" + name.raw, tune));
            copies.append(box.write_file("Copy/" + name.raw, tune));
            // The older one is kept.
            for (const auto& [path, year] : {std::pair{kept.back(), 2020}, {copies.back(), 2024}}) {
                QFile f(path);
                // The file is opened first because setFileTime() works only on an open file.
                ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                ASSERT_TRUE(f.setFileTime(QDateTime(QDate(year, 1, 1), QTime(12, 0)),
                                          QFileDevice::FileModificationTime));
            }
        }
        const ScanRun run = run_scan(json ? QStringList{"--json", "--move", "all", box.root()}
                                          : QStringList{"--move", "all", box.root()});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
        const QString engine_root = box.root();

        if (json) {
            const QJsonObject report = parse_report(run.out);
            // Sets, because neither the order of the groups nor the role of each file matters
            // here; which copy stayed and which moved is checked on the disk at the end.
            QSet<QString> reported;
            for (const QJsonValue& group : report["dup_groups"].toArray()) {
                reported.insert(group["master"].toString());
                for (const QString& moved : texts(group["moved"])) reported.insert(moved);
            }
            QSet<QString> expected;
            for (const Name& name : names) {
                expected.insert(native_join(native_join(engine_root, "Keep"), name.raw));
                expected.insert(native_join(native_join(engine_root, "Copy"), name.raw));
            }
            EXPECT_EQ(reported, expected);
        } else {
            const QByteArray& out = run.out;
            for (const char c : out) {
                // Where char is signed, the bytes of UTF-8 sequences are negative and would fail
                // the comparison with 0x20, hence the cast.
                const auto b = static_cast<unsigned char>(c);
                EXPECT_TRUE(b >= 0x20 || b == '\n') << "raw control byte " << int(b);
                EXPECT_NE(b, 0x7f);
            }
            // U+009B and U+202E are encoded in bytes of 0x80 and above, which the loop over single
            // bytes lets through, so their whole sequences are looked for here.
            EXPECT_FALSE(out.contains("\xc2\x9b"));
            EXPECT_FALSE(out.contains("\xe2\x80\xae"));
            for (const Name& name : names) {
                // The separator in front and the line break behind make this match a complete file
                // name at the end of a line, not a part of a longer one.
                const QByteArray shown = QString(QDir::separator()).toUtf8() + name.shown + "\n";
                EXPECT_EQ(out.count(shown), 2) << name.shown;  // kept and duplicate
            }
            EXPECT_TRUE(
                out.contains(QString("\n%1 files moved successfully\n").arg(names.size()).toUtf8()))
                << out.toStdString();
        }
        // Each copy went to Duplicates under its own exact name; the kept
        // files stayed.
        for (const QString& path : kept) EXPECT_TRUE(QFile::exists(path));
        for (const Name& name : names) {
            EXPECT_FALSE(QFile::exists(box.path("Copy/" + name.raw)));
            EXPECT_TRUE(QFile::exists(box.path("Duplicates/Audio/" + name.raw))) << name.shown;
        }
        // One file for each name and no more, so no copy was moved twice or under an additional
        // name.
        EXPECT_EQ(file_tree(box.path("Duplicates/Audio")).size(), names.size());
    }
}

// Files and folders that the scan lists but cannot read have no error line:
// the report accounts for them in `not_read`, with the reason. The video is
// a named pipe on POSIX systems, and on Windows, which has none in a folder,
// a file that another program holds without sharing.
TEST(SorvaneScanReport, WhatCouldNotBeReadIsListedWithItsReason) {
    Sandbox box;
    box.write_file("song.mp3", "tune");
    const QString clip = box.path("clip.mp4");
#ifdef Q_OS_WIN
    box.write_file("clip.mp4", QByteArray(4000, 'v'));
    const HeldWithoutSharing held(clip);
    ASSERT_TRUE(held.held());
    const QString reason = qt_error_string(ERROR_SHARING_VIOLATION);
#else
    ASSERT_EQ(::mkfifo(QFile::encodeName(clip).constData(), 0600), 0);
    const QString reason = QStringLiteral("not a regular file");
#endif
    const QJsonObject report = scan_json(box.root());
    expect_report_structure(report);
    EXPECT_FALSE(report["stopped"].toBool());
    EXPECT_TRUE(report["errors"].toArray().isEmpty());
    const QJsonArray not_read = report["not_read"].toArray();
    ASSERT_EQ(not_read.size(), 1);
    EXPECT_EQ(not_read[0]["path"].toString(), clip);
    EXPECT_EQ(not_read[0]["reason"].toString(), reason);
}

}  // namespace
}  // namespace sorvane::test
