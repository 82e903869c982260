// Paths that name one file (a symbolic link and its target, hard links) are
// never paired against each other, and no file leaves its place because
// another path to it was kept: in the matcher, in whole scans of real folders
// and in the move and recycle actions that follow them.
#include "faulty_file_system.h"
#include "file_helpers.h"
#include "platform/file_system.h"
#include "qt_printers.h"
#include "recording_control.h"
#include "stages.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace sorvane {
namespace {

using test::read_all;
using test::Sandbox;

// ---------------------------------------------------------------------------
// The matcher, in every reading order

FileIdentity identity(std::uint64_t index, bool symlink = false) {
    FileIdentity id;
    id.known = true;
    id.symlink = symlink;
    id.volume = 7;
    id.index_lo = index;
    return id;
}

struct Entry {
    QString path;
    double mod_date;
    FileIdentity id;
};

MatchResult match(const std::vector<Entry>& entries, int threshold) {
    QStringList files;
    HashTable phash, dhash;
    StatsTable stats;
    const HashValue same = HashValue::digest(QByteArray(16, 'x'));
    for (const Entry& e : entries) {
        files.append(e.path);
        phash.insert(e.path, same);
        dhash.insert(e.path, same);
        stats.insert(e.path, FileStats(0, 1000, e.mod_date, e.id));
    }
    return process(files, phash, dhash, stats, threshold, nullptr);
}

// Every reading order of a set of paths of which some name one file, with a
// copy B that is better, worse or equal: only one path of the file takes part
// (the real one where there is one), and the copy and that path are matched
// as any two files are: the better stays, on a tie the one met first.
TEST(SameFile, MatcherNeverPairsTwoPathsOfOneFileInAnyOrder) {
    const struct {
        const char* name;
        std::vector<Entry> one_file;  // paths of one file; the first listed takes part
    } sets[] = {
        {"link and target", {{"A", 100, identity(1)}, {"L", 100, identity(1, true)}}},
        {"two links and target",
         {{"A", 100, identity(1)}, {"L1", 100, identity(1, true)}, {"L2", 100, identity(1, true)}}},
        {"hard links", {{"H", 100, identity(1)}, {"H2", 100, identity(1)}}},
    };
    const struct {
        const char* name;
        double mod_date;  // against 100: older is better
    } copies[] = {{"copy better", 50}, {"copy worse", 200}, {"copy equal", 100}};

    for (const auto& set : sets) {
        for (const auto& copy : copies) {
            std::vector<Entry> entries = set.one_file;
            entries.push_back({"B", copy.mod_date, identity(2)});
            std::vector<int> order(entries.size());
            for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
            do {
                std::vector<Entry> bucket;
                QStringList names;
                for (const int i : order) {
                    bucket.push_back(entries[static_cast<std::size_t>(i)]);
                    names << entries[static_cast<std::size_t>(i)].path;
                }
                // Hard links have no real one among them: the first met takes part.
                QString part = set.one_file[0].path;
                if (!set.one_file[0].id.symlink && !set.one_file[1].id.symlink)
                    for (const QString& n : names)
                        if (n != "B") {
                            part = n;
                            break;
                        }
                const bool b_first = names.indexOf("B") < names.indexOf(part);
                const bool b_stays = copy.mod_date < 100 || (copy.mod_date == 100 && b_first);
                const QString kept = b_stays ? "B" : part;
                const QString moved = b_stays ? part : "B";
                for (const int threshold : {0, 2}) {
                    SCOPED_TRACE(QStringLiteral("%1, %2, order %3, threshold %4")
                                     .arg(set.name, copy.name, names.join(' '))
                                     .arg(threshold)
                                     .toStdString());
                    const MatchResult r = match(bucket, threshold);
                    EXPECT_EQ(r.strong_moves, QStringList{moved});
                    ASSERT_EQ(r.duplicate_groups.size(), 1u);
                    ASSERT_NE(r.duplicate_groups.find(kept), nullptr);
                    EXPECT_EQ(r.duplicate_groups.find(kept)->moved, QStringList{moved});
                    EXPECT_TRUE(r.review_moves.isEmpty() && r.review_groups.empty());
                }
            } while (std::next_permutation(order.begin(), order.end()));
        }
    }
}

TEST(SameFile, OnlyLinksToAFileOutsideTheBucketTakePartOnce) {
    // Two links to one file that is not in the bucket, and an older copy.
    const MatchResult r = match(
        {{"L1", 100, identity(1, true)}, {"L2", 100, identity(1, true)}, {"B", 50, identity(2)}},
        2);
    EXPECT_EQ(r.strong_moves, QStringList{"L1"});  // the link itself, never its target
    ASSERT_NE(r.duplicate_groups.find("B"), nullptr);
    EXPECT_EQ(r.duplicate_groups.find("B")->moved, QStringList{"L1"});
}

TEST(SameFile, UnknownIdentitiesAreNeverTakenForOneFile) {
    FileIdentity unknown;  // what a file system that will not say gives
    const MatchResult r = match({{"X", 100, unknown}, {"Y", 200, unknown}}, 0);
    EXPECT_EQ(r.strong_moves, QStringList{"Y"});
}

// ---------------------------------------------------------------------------
// Real folders

// What the tests that need symbolic links print where the system makes none.
[[maybe_unused]] constexpr char NEEDS_SYMLINKS[] =
    "needs symbolic links, which need an administrator or developer mode on Windows (and Wine "
    "makes none)";

// What a folder holds: for every entry its relative path, and a symbolic
// link's target or a file's bytes.
using Snapshot = std::map<QString, QByteArray>;

Snapshot snapshot(const QString& root) {
    Snapshot out;
    QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(root).relativeFilePath(path);
        if (rel.startsWith("log_") || rel.startsWith("skipped_files_log_")) continue;
        out[rel] =
            info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget()) : read_all(path);
    }
    return out;
}

QString write_at(Sandbox& box, const QString& rel, const QByteArray& bytes, qint64 mod_secs) {
    const QString path = box.write_file(rel, bytes);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(mod_secs),
                                 QFileDevice::FileModificationTime));
    return path;
}

#ifndef Q_OS_WIN
void symlink_at(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()),
              0);
}
#endif

void hard_link_at(const QString& target, const QString& link) {
    ASSERT_TRUE(test::make_hard_link(target, link)) << link.toStdString();
}

// The bin that a case's Secure Delete sends to: on the free desktops a trash
// of the test's own; on Windows the system's, from which what came from the
// sandbox is taken out again; under Wine, whose shell sends no file to its
// bin, a bin of the test's own behind the file system's seam.
class BinOfTheCase {
public:
    explicit BinOfTheCase(QString root) : root_(std::move(root)) {
        if (test::running_under_wine()) {
            stand_in_.emplace(stand_in_folder_.path());
            in_place_.emplace(*stand_in_);
        }
    }
    ~BinOfTheCase() {
        for (const test::BinEntry& e : test::windows_bin_entries(root_)) {
            QFile::remove(e.stored);
            QFile::remove(e.record);
        }
    }
    BinOfTheCase(const BinOfTheCase&) = delete;
    BinOfTheCase& operator=(const BinOfTheCase&) = delete;

    // The files in the bin that came from the sandbox.
    QStringList files() const {
        QStringList out;
        if (stand_in_) {
            for (const test::StandInBin::Entry& e : stand_in_->entries) out << e.stored;
            return out;
        }
#ifdef Q_OS_WIN
        for (const test::BinEntry& e : test::windows_bin_entries(root_)) out << e.stored;
#else
        QDirIterator it(trash_.trash() + "/files", QDir::Files | QDir::System | QDir::Hidden);
        while (it.hasNext()) out << it.next();
#endif
        return out;
    }

private:
    test::TemporaryTrash trash_;
    QString root_;
    QTemporaryDir stand_in_folder_;
    std::optional<test::StandInBin> stand_in_;
    std::optional<platform::ScopedFileSystem> in_place_;
};

enum class Act { Move, Recycle };

// One folder as a test builds it, and where each of its entries must be after
// a scan at Balanced and Move All (into Duplicates) or Secure Delete.
struct Case {
    const char* name;
    std::function<void(Sandbox&)> build;
    QStringList stay;   // relative paths that must still be there, unchanged
    QStringList leave;  // relative paths that must have left their place
};

void run_case(const Case& c, Act act) {
    SCOPED_TRACE(std::string(c.name) + (act == Act::Move ? ", move" : ", recycle"));
    Sandbox box;
    const BinOfTheCase bin(box.root());
    c.build(box);
    const Snapshot before = snapshot(box.root());

    test::RecordingControl control;  // keeps the diagnostic lines off the test's output
    const ScanResult scan = run_cleaner(box.root(), 2, &control);
    QString log_text;
    if (act == Act::Move) {
        const MoveActionOutcome out = run_move_action(MoveAction::All, scan, box.root());
        EXPECT_FALSE(out.failure.has_value()) << out.critical_text.toStdString();
        if (!out.log_path.isEmpty()) log_text = QString::fromLocal8Bit(read_all(out.log_path));
    } else {
        test::RecordingSink diagnostics;
        const SecureDeleteOutcome out = run_secure_delete(scan, box.root(), diagnostics);
        EXPECT_TRUE(out.failures.empty());
    }
    const Snapshot after = snapshot(box.root());

    for (const QString& rel : c.stay) {
        EXPECT_TRUE(after.count(rel)) << "gone: " << rel.toStdString();
        if (after.count(rel)) {
            EXPECT_EQ(after.at(rel), before.at(rel)) << rel.toStdString();
        }
    }
    for (const QString& rel : c.leave) EXPECT_FALSE(after.count(rel)) << rel.toStdString();

    // Nothing else changed, and whatever left is in Duplicates or the trash,
    // whole: nothing lost, nothing overwritten.
    Snapshot elsewhere;
    for (const auto& [rel, bytes] : after)
        if (rel.startsWith("Duplicates/")) elsewhere[rel] = bytes;
    for (const QString& path : bin.files()) {
        const QFileInfo info(path);
        elsewhere["trash/" + info.fileName()] =
            info.isSymLink() ? "-> " + QFile::encodeName(info.symLinkTarget()) : read_all(path);
    }
    EXPECT_EQ(elsewhere.size(), static_cast<std::size_t>(c.leave.size()));
    for (const auto& [rel, bytes] : before) {
        if (c.leave.contains(rel)) {
            const bool found = std::any_of(elsewhere.begin(), elsewhere.end(),
                                           [&](const auto& e) { return e.second == bytes; });
            EXPECT_TRUE(found) << "lost: " << rel.toStdString();
        } else {
            EXPECT_TRUE(after.count(rel) && after.at(rel) == bytes) << rel.toStdString();
        }
    }
    // The log keeps only files that stayed.
    const QStringList lines = log_text.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].trimmed() != "Kept:") continue;
        const QString kept = lines[i + 1].trimmed();
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
        EXPECT_FALSE(QFileInfo(kept).isSymLink()) << kept.toStdString();
    }
}

// Two names of one file: neither leaves its place, after either action.
TEST(SameFile, ScansOfRealFoldersNeverActOnOneFileThroughItsHardLink) {
    const QByteArray tune(600000, 't');
    const Case c{
        "hard links",
        [&](Sandbox& b) { hard_link_at(write_at(b, "h1.mp3", tune, 2000), b.path("h2.mp3")); },
        {"h1.mp3", "h2.mp3"},
        {}};
    run_case(c, Act::Move);
    run_case(c, Act::Recycle);
}

TEST(SameFile, ScansOfRealFoldersNeverActOnOneFileThroughAnother) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << NEEDS_SYMLINKS;
#else
    const QByteArray tune(600000, 't');
    const Case cases[] = {
        {"link named before its target",
         [&](Sandbox& b) {
             write_at(b, "m_photo.mp3", tune, 2000);
             symlink_at("m_photo.mp3", b.path("a_link.mp3"));
         },
         {"m_photo.mp3", "a_link.mp3"},
         {}},
        {"link named after its target",
         [&](Sandbox& b) {
             write_at(b, "m_photo.mp3", tune, 2000);
             symlink_at(b.path("m_photo.mp3"), b.path("z_link.mp3"));
         },
         {"m_photo.mp3", "z_link.mp3"},
         {}},
        {"link in another folder",
         [&](Sandbox& b) {
             write_at(b, "Trip/photo.mp3", tune, 2000);
             b.make_dir("Album");
             symlink_at("../Trip/photo.mp3", b.path("Album/photo.mp3"));
         },
         {"Trip/photo.mp3", "Album/photo.mp3"},
         {}},
        // A link L to A, and a real copy B.
        {"link, target, older copy: the copy stays, the target leaves, the link stays",
         [&](Sandbox& b) {
             write_at(b, "m_a.mp3", tune, 2000);
             symlink_at("m_a.mp3", b.path("a_link.mp3"));
             write_at(b, "z_b.mp3", tune, 1000);
         },
         {"z_b.mp3", "a_link.mp3"},
         {"m_a.mp3"}},
        {"link, target, newer copy: the target and its link stay, the copy leaves",
         [&](Sandbox& b) {
             write_at(b, "m_a.mp3", tune, 2000);
             symlink_at("m_a.mp3", b.path("z_link.mp3"));
             write_at(b, "a_b.mp3", tune, 3000);
         },
         {"m_a.mp3", "z_link.mp3"},
         {"a_b.mp3"}},
    };
    for (const Case& c : cases) {
        run_case(c, Act::Move);
        run_case(c, Act::Recycle);
    }
#endif
}

// What the reading stage records of each path: two hard links name one
// file, a copy does not, and neither is a link; a link and its target name
// one file, and only the link is a link.
TEST(SameFile, ReadingStageTellsHardLinksFromCopies) {
    Sandbox box;
    const QByteArray tune(1000, 't');
    const QString a = write_at(box, "a.mp3", tune, 2000);
    const QString copy = write_at(box, "copy.mp3", tune, 2000);
    const QString hard = box.path("hard.mp3");
    hard_link_at(a, hard);

    test::RecordingControl control;  // keeps the diagnostic lines off the test's output
    const CacheResult r = build_cache({a, copy, hard}, &control);
    ASSERT_EQ(r.valid_files.size(), 3);
    const auto id = [&](const QString& p) { return r.stats_cache.value(p).identity; };
    EXPECT_TRUE(id(a).known && id(copy).known && id(hard).known);
    EXPECT_TRUE(same_file(id(a), id(hard)));
    EXPECT_FALSE(same_file(id(a), id(copy)));
    EXPECT_FALSE(id(a).symlink || id(hard).symlink || id(copy).symlink);
}

TEST(SameFile, ReadingStageRecordsWhichFileEachPathNames) {
#ifdef Q_OS_WIN
    GTEST_SKIP() << NEEDS_SYMLINKS;
#else
    Sandbox box;
    const QByteArray tune(1000, 't');
    const QString a = write_at(box, "a.mp3", tune, 2000);
    const QString link = box.path("link.mp3");
    symlink_at("a.mp3", link);

    test::RecordingControl control;  // keeps the diagnostic lines off the test's output
    const CacheResult r = build_cache({a, link}, &control);
    ASSERT_EQ(r.valid_files.size(), 2);
    const auto id = [&](const QString& p) { return r.stats_cache.value(p).identity; };
    EXPECT_TRUE(id(a).known && id(link).known);
    EXPECT_TRUE(same_file(id(a), id(link)));
    EXPECT_TRUE(id(link).symlink);
    EXPECT_FALSE(id(a).symlink);
    // The link's size and time are its target's.
    EXPECT_EQ(r.stats_cache.value(link).size, 1000);
    EXPECT_EQ(r.stats_cache.value(link).mod_date, r.stats_cache.value(a).mod_date);
#endif
}

}  // namespace
}  // namespace sorvane
