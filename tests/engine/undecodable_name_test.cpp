// A name whose bytes are not valid UTF-8 cannot be told as text without
// loss, and the lossy text may name another file: such a file is reported by
// the walk and left alone by everything after it, and such a folder is not
// entered. On real folders, through the scan, Move All and Secure Delete.
#include "file_helpers.h"
#include "photo_tool_v16.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace sorvane {
namespace {

// One escaping of a name's bytes for every message: the walk's error lines
// and sorvane-scan's refusal of a folder name.
TEST(UndecodableNames, EscapedNameShowsEachBadByteInLowerCaseHex) {
    struct Case {
        const char* raw;
        const char* shown;  // UTF-8
    };
    const Case cases[] = {
        {"", ""},
        {"plain.jpg", "plain.jpg"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},                    // valid: shown as itself
        {"\xf0\x9f\x98\x80.png", "\xf0\x9f\x98\x80.png"},  // four bytes, valid
        {"caf\xe9", "caf\\xe9"},                           // Latin-1
        {"\xff\xfe\x80", "\\xff\\xfe\\x80"},
        {"half\xe2\x98", "half\\xe2\\x98"},            // a character cut short
        {"\xe2\x98x", "\\xe2\\x98x"},                  // cut short before another
        {"over\xc0\xaf", "over\\xc0\\xaf"},            // an overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"tab\tesc\x1b", "tab\tesc\x1b"},  // valid: a terminal's escaping is the printer's
        {"back\\xe9", "back\\xe9"},        // a backslash stays as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(escaped_name(QByteArray(c.raw)), QString::fromUtf8(c.shown));
    }
}

#ifndef Q_OS_WIN

namespace fs = std::filesystem;

// Every file under `root`, by its relative path in raw bytes, with its bytes.
std::map<std::string, std::string> raw_tree(const QString& root) {
    std::map<std::string, std::string> out;
    const fs::path top(QFile::encodeName(root).toStdString());
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), top).native()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

void write_raw(const QString& root, const std::string& relative, const std::string& bytes) {
    const fs::path path = fs::path(QFile::encodeName(root).toStdString()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Removes everything under a folder by raw names when it goes.
struct RemoveRaw {
    std::string folder;
    ~RemoveRaw() {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            fs::remove_all(entry.path(), ec);
    }
};

struct Row {
    std::string raw;    // the name on disk, relative to the folder scanned
    const char* shown;  // how the error line shows it
    bool folder;        // a folder, with a file inside
};

#endif

TEST(UndecodableNames, ReportedByTheWalkAndNeverActedOn) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows names are UTF-16: no name is bytes that do not decode";
#else
    const std::string tune(600000, 't');
    const Row rows[] = {
        {"caf\xe9.mp3", "caf\\xe9.mp3", false},  // Latin-1
        {"\xff\xfe.mp3", "\\xff\\xfe.mp3", false},
        {"half\xe2\x98.mp3", "half\\xe2\\x98.mp3", false},  // a character cut short
        {"over\xc0\xaf.mp3", "over\\xc0\\xaf.mp3", false},  // an overlong '/'
        {"notes\x80.txt", "notes\\x80.txt", false},         // an other file too
        {"d\xe9", "d\\xe9", true},                          // not entered
        {"sub/\xe9t\xe9.mp3", "sub/\\xe9t\\xe9.mp3", false},
    };
    for (const bool recycle : {false, true}) {
        SCOPED_TRACE(recycle ? "Secure Delete" : "Move All");
        test::TemporaryTrash trash;
        test::Sandbox box;
        const QString root = box.root();
        // The sandbox's own removal cannot name these files; this can.
        const RemoveRaw remove_raw{QFile::encodeName(root).toStdString()};
        // The text that a lossy reading of the first name gives is a file of
        // its own; it and a copy are what the scan may act on.
        const QString lossy = box.path(QString::fromUtf8("caf\xef\xbf\xbd.mp3"));
        write_raw(root, "caf\xef\xbf\xbd.mp3", tune);
        write_raw(root, "sub/ok.mp3", tune);
        QStringList expected_errors;
        for (const Row& row : rows) {
            write_raw(root, row.folder ? row.raw + "/inside.mp3" : row.raw, tune);
            expected_errors << QStringLiteral("[ERROR] %1/%2: %3")
                                   .arg(root, QString::fromLatin1(row.shown),
                                        row.folder
                                            ? "folder name is not valid UTF-8; folder not scanned"
                                            : "file name is not valid UTF-8; file left alone");
        }
        const auto before = raw_tree(root);

        QStringList walk_errors;
        const Inventory inv = scan_files(root, &walk_errors);
        EXPECT_EQ(QSet<QString>(walk_errors.begin(), walk_errors.end()),
                  QSet<QString>(expected_errors.begin(), expected_errors.end()));
        EXPECT_EQ(walk_errors.size(), expected_errors.size());
        EXPECT_EQ(QSet<QString>(inv.audio.begin(), inv.audio.end()),
                  (QSet<QString>{lossy, box.path("sub/ok.mp3")}));
        EXPECT_TRUE(inv.images.isEmpty() && inv.videos.isEmpty() && inv.others.isEmpty());
        EXPECT_EQ(scan_files(root), inv);  // the same without a list for the errors

        test::RecordingControl control;  // keeps the diagnostic lines off the test's output
        const ScanResult scan = run_cleaner(root, 2, &control);
        EXPECT_EQ(scan.errors.mid(0, walk_errors.size()), walk_errors);  // walk first
        ASSERT_EQ(scan.duplicates.size(), 1);

        std::string left;  // relative raw path of the one file that may leave
        if (recycle) {
            test::RecordingSink diagnostics;
            const SecureDeleteOutcome out = run_secure_delete(scan, root, diagnostics);
            EXPECT_TRUE(out.failures.empty());
            EXPECT_EQ(out.sent_count, 1);
        } else {
            const MoveActionOutcome out = run_move_action(MoveAction::All, scan, root);
            EXPECT_FALSE(out.failure.has_value());
            EXPECT_EQ(out.total_moved, 1);
            // The log names every such file among its errors.
            const QString log = QString::fromLocal8Bit(test::read_all(out.log_path));
            for (const QString& e : expected_errors)
                EXPECT_TRUE(log.contains(e)) << e.toStdString();
        }
        left = QFile::encodeName(scan.duplicates[0].mid(root.size() + 1)).toStdString();

        // Every undecodable file is where it was, unchanged; the one duplicate
        // that left is in Duplicates or the trash, whole.
        auto after = raw_tree(root);
        for (auto it = after.begin(); it != after.end();)
            it = it->first.rfind("log_", 0) == 0 ? after.erase(it) : std::next(it);
        auto expected = before;
        expected.erase(left);
        if (!recycle) expected["Duplicates/Audio/" + fs::path(left).filename().native()] = tune;
        EXPECT_EQ(after, expected);
        if (recycle) {
            EXPECT_EQ(raw_tree(trash.trash() + "/files").size(), 1u);
        }
    }
#endif
}

}  // namespace
}  // namespace sorvane
