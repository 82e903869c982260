#include "qt_printers.h"
#include "recording_control.h"
#include "stages.h"

#include <gtest/gtest.h>

#include <QSet>

#include <random>

namespace sorvane {
namespace {

using test::RecordingControl;

// One file of a bucket as the matcher sees it.
struct Entry {
    QString path;
    std::int64_t pixels;
    std::int64_t size;
    double mod_date;
    HashValue p;
    HashValue d;
};

Entry pic(const QString& path, std::int64_t pixels, std::int64_t size, double mod_date,
          std::uint64_t p, std::uint64_t d = 0) {
    return {path, pixels, size, mod_date, HashValue::image(p), HashValue::image(d)};
}

HashValue digest(char tag) { return HashValue::digest(QByteArray(16, tag)); }

Entry av(const QString& path, std::int64_t size, double mod_date, char tag) {
    return {path, 0, size, mod_date, digest(tag), digest(tag)};
}

// A bucket and its three tables.
struct Bucket {
    QStringList files;
    HashTable phash;
    HashTable dhash;
    StatsTable stats;

    explicit Bucket(const std::vector<Entry>& entries) {
        for (const Entry& e : entries) {
            files.append(e.path);
            phash.insert(e.path, e.p);
            dhash.insert(e.path, e.d);
            stats.insert(e.path, {e.pixels, e.size, e.mod_date});
        }
    }
    MatchResult match(int threshold, ScanControl* worker = nullptr, int offset = 0,
                      int total_files = 0, MatchCounts earlier = {}) const {
        return process(files, phash, dhash, stats, threshold, worker, offset, total_files, earlier);
    }
};

DuplicateGroupTable dup_table(const std::vector<DuplicateGroup>& groups) {
    DuplicateGroupTable t;
    for (const DuplicateGroup& g : groups) t.insert(g.master, g);
    return t;
}
ReviewGroupTable review_table(const std::vector<ReviewGroup>& groups) {
    ReviewGroupTable t;
    for (const ReviewGroup& g : groups) t.insert(g.reference, g);
    return t;
}

// Six pictures of one bucket in which, at Balanced, the keeper changes twice
// (a, then b, then f) and each new keeper takes over the records of the one
// before. Pa = 0; Pb at distance 1, Pc at 6 and Pe at 9 from Pa; c's dHash at
// distance 2 from b's.
constexpr std::uint64_t Pa = 0, Pb = 0x1, Pc = 0x3f, Pe = 0x1ff00, Db = 0xf0f0;
Bucket six_pictures() {
    return Bucket(
        {pic("a", 12000000, 3000000, 10, Pa, 0x5555), pic("b", 12190000, 3600000, 20, Pb, Db),
         pic("c", 12190000, 3700000, 30, Pc, Db ^ 0x3), pic("d", 12000000, 2000000, 5, Pa, 0x1234),
         pic("e", 12000000, 3000000, 40, Pe, 0x9999), pic("f", 12190000, 4000000, 50, Pa, 0x7777)});
}

constexpr int T = 100;

TEST(Matcher, SixPicturesBalancedHandsDisplacedRecordsToTheNewKeeper) {
    RecordingControl control;
    const MatchResult r = six_pictures().match(2, &control, 0, T);
    EXPECT_EQ(r.strong_moves, (QStringList{"a", "d", "b"}));
    EXPECT_EQ(r.review_moves, (QList<ReviewPair>{{"c", "f"}}));
    EXPECT_EQ(r.duplicate_groups, dup_table({{"f", {"a", "d", "b"}}}));
    EXPECT_EQ(r.review_groups, review_table({{"f", {"c"}}}));
    EXPECT_EQ(control.events,
              (std::vector<ProgressEvent>{{1, T, 0, 0}, {2, T, 1, 0}, {3, T, 1, 1}, {5, T, 2, 1}}));
}

TEST(Matcher, SixPicturesStrict) {
    RecordingControl control;
    const MatchResult r = six_pictures().match(0, &control, 0, T);
    EXPECT_EQ(r.strong_moves, (QStringList{"d", "a"}));
    EXPECT_TRUE(r.review_moves.isEmpty());
    EXPECT_EQ(r.duplicate_groups, dup_table({{"f", {"d", "a"}}}));
    EXPECT_TRUE(r.review_groups.empty());
    EXPECT_EQ(control.events,
              (std::vector<ProgressEvent>{{1, T, 0, 0}, {2, T, 0, 0}, {3, T, 0, 0}, {5, T, 1, 0}}));
}

TEST(Matcher, AudioAndVideoMatchOnlyByEqualDigest) {
    const Bucket bucket(
        {av("x", 5000000, 300, 'A'), av("y", 5000000, 200, 'A'), av("z", 4900000, 100, 'B')});
    for (const int threshold : {0, 2, 5, 10}) {
        RecordingControl control;
        const MatchResult r = bucket.match(threshold, &control, 0, T);
        EXPECT_EQ(r.strong_moves, QStringList{"x"});  // y is older: it stays
        EXPECT_EQ(r.duplicate_groups, dup_table({{"y", {"x"}}}));
        EXPECT_TRUE(r.review_moves.isEmpty());
        EXPECT_EQ(control.events, (std::vector<ProgressEvent>{{1, T, 0, 0}, {3, T, 1, 0}}));
    }
}

TEST(Matcher, EmptyAndSingleFileBuckets) {
    RecordingControl control;
    const MatchResult none = Bucket({}).match(2, &control);
    EXPECT_TRUE(none.strong_moves.isEmpty() && none.duplicate_groups.empty());
    EXPECT_TRUE(control.events.empty());

    const MatchResult one = Bucket({pic("a", 100, 100, 0, 7)}).match(2, &control, 41, 0);
    EXPECT_TRUE(one.strong_moves.isEmpty() && one.review_moves.isEmpty());
    EXPECT_TRUE(one.duplicate_groups.empty() && one.review_groups.empty());
    // total_files 0 stands for the bucket's own size.
    EXPECT_EQ(control.events, (std::vector<ProgressEvent>{{42, 1, 0, 0}}));
}

TEST(Matcher, CountsInEventsRunOnFromEarlierBuckets) {
    RecordingControl control;
    six_pictures().match(2, &control, 10, T, {3, 4});
    EXPECT_EQ(control.events, (std::vector<ProgressEvent>{
                                  {11, T, 3, 4}, {12, T, 4, 4}, {13, T, 4, 5}, {15, T, 5, 5}}));
}

TEST(Matcher, StopDropsTheBucketsFindings) {
    // Stopped before the first file: nothing, and no event.
    RecordingControl before;
    before.stop();
    const MatchResult r0 = six_pictures().match(2, &before, 0, T);
    EXPECT_TRUE(r0.strong_moves.isEmpty() && r0.duplicate_groups.empty());
    EXPECT_TRUE(before.events.empty());

    // Stopped after place 3: places 1 to 3 had found a duplicate and a review
    // pair; all of it is dropped and no further event is sent.
    RecordingControl mid([](const ProgressEvent& e) { return e.scanned == 3; });
    const MatchResult r3 = six_pictures().match(2, &mid, 0, T);
    EXPECT_TRUE(r3.strong_moves.isEmpty() && r3.review_moves.isEmpty());
    EXPECT_TRUE(r3.duplicate_groups.empty() && r3.review_groups.empty());
    EXPECT_EQ(mid.events.size(), 3u);
}

TEST(Matcher, FullTieKeepsTheFileMetFirst) {
    const Bucket bucket({pic("first", 1000, 1000, 5, 0xabc), pic("second", 1000, 1000, 5, 0xabc)});
    const MatchResult r = bucket.match(0);
    EXPECT_EQ(r.strong_moves, QStringList{"second"});
    EXPECT_EQ(r.duplicate_groups, dup_table({{"first", {"second"}}}));
}

TEST(Matcher, IsBetterIsOneStrictOrder) {
    const struct {
        FileStats a;
        FileStats b;
        bool a_better;
    } rows[] = {
        {{2, 1, 9}, {1, 9, 1}, true},  // more pixels first
        {{1, 2, 9}, {1, 1, 1}, true},  // then the larger file
        {{1, 1, 1}, {1, 1, 2}, true},  // then the older one
        {{0, 5, 9}, {0, 4, 1}, true},  // audio and video: size, then age
        {{0, 5, 1}, {0, 5, 2}, true}, {{1, 1, 1}, {1, 1, 1}, false},  // a full tie keeps the keeper
        {{1, 1, 0}, {0, 9, 0}, true},                                 // pixels win over none
    };
    for (const auto& row : rows) {
        EXPECT_EQ(is_better(row.a, row.b), row.a_better);
        if (!(row.a == row.b)) {
            EXPECT_FALSE(is_better(row.b, row.a));
        }
    }
}

TEST(Matcher, FirstSlotInTableOrderWins) {
    // B is 6 bits from A with a dHash 9 bits away: it opens slot 2. X is 5
    // bits from A (dHash 1 bit away) and 1 bit from B: a review candidate of
    // A, never compared with B.
    const Bucket bucket({pic("A", 1000000, 1000000, 0, 0x00, 0x000),
                         pic("B", 1000000, 1000000, 0, 0x3f, 0x1ff),
                         pic("X", 1000000, 1000000, 0, 0x1f, 0x001)});
    const MatchResult r = bucket.match(2);
    EXPECT_TRUE(r.strong_moves.isEmpty());
    EXPECT_EQ(r.review_moves, (QList<ReviewPair>{{"X", "A"}}));
    EXPECT_EQ(r.review_groups, review_table({{"A", {"X"}}}));
}

TEST(Matcher, ExactPathComesBeforeAnEarlierSlotWithinThreshold) {
    // B is 1 bit from A but twice its size, so the size pre-filter keeps them
    // apart and B opens its own slot. X equals B's hash and A's size: it takes
    // the exact path to B, skipping the pre-filters, though A lies within reach.
    RecordingControl control;
    const Bucket bucket({pic("A", 1000000, 1000000, 0, 0x0), pic("B", 1000000, 2000001, 0, 0x1),
                         pic("X", 1000000, 1000000, 0, 0x1)});
    const MatchResult r = bucket.match(2, &control);
    EXPECT_EQ(r.strong_moves, QStringList{"X"});
    EXPECT_EQ(r.duplicate_groups, dup_table({{"B", {"X"}}}));
    EXPECT_EQ(control.events.size(), 2u);  // none for X
}

TEST(Matcher, PreFiltersAreStrictAndMeasuredAgainstTheKeeper) {
    const struct {
        std::int64_t keeper_pixels, keeper_size, file_pixels, file_size;
        bool compared;
    } rows[] = {
        {100000, 1000, 150000, 1000, false},   // 50k more than 2/5 of 100k
        {150000, 1000, 100000, 1000, true},    // the same pair the other way round
        {1000000, 1000, 1400000, 1000, true},  // exactly two fifths more
        {1000000, 1000, 1400001, 1000, false},
        {1000000, 1000, 600000, 1000, true},  // exactly two fifths less
        {1000000, 1000, 599999, 1000, false},
        {1000, 1000000, 1000, 1500000, true},  // exactly half more
        {1000, 1000000, 1000, 1500001, false},
        {1000, 1500001, 1000, 1000000, true},  // keeper the larger one
        {1000, 1000000, 1000, 500000, true},   // exactly half less
        {1000, 1000000, 1000, 499999, false},
        {0, 1000, 5000000, 1000, true},  // a pixel count of 0 is not compared
    };
    for (const auto& row : rows) {
        // The file is 1 bit from the keeper and worse on every count but the
        // ones under test, so it is a duplicate exactly when compared.
        const Bucket bucket({pic("K", row.keeper_pixels, row.keeper_size, 0, 0x0),
                             pic("F", row.file_pixels, row.file_size, 0, 0x1)});
        const MatchResult r = bucket.match(2);
        EXPECT_EQ(r.strong_moves.size(), row.compared ? 1 : 0)
            << row.keeper_pixels << "/" << row.keeper_size << " vs " << row.file_pixels << "/"
            << row.file_size;
    }
}

TEST(Matcher, SlotHashStaysWhenTheKeeperChanges) {
    // B displaces A on the similarity path; the slot keeps A's hash 0.
    // C has B's very hash but a size far from B's: no exact path, and the size
    // pre-filter passes over the slot, so C opens a slot of its own.
    // D is 1 bit from B but 3 bits from the slot hash: a review candidate.
    const Bucket bucket(
        {pic("A", 1000000, 1000000, 0, 0x0, 0x10), pic("B", 1200000, 1000000, 0, 0x3, 0x20),
         pic("C", 1200000, 3000000, 0, 0x3, 0x20), pic("D", 1200000, 1000000, 0, 0x7, 0x21)});
    const MatchResult r = bucket.match(2);
    EXPECT_EQ(r.strong_moves, QStringList{"A"});
    EXPECT_EQ(r.duplicate_groups, dup_table({{"B", {"A"}}}));
    EXPECT_EQ(r.review_moves, (QList<ReviewPair>{{"D", "B"}}));
}

TEST(Matcher, DisplacedReviewReferencePassesToTheNewKeeper) {
    // R is a review candidate of A; later B displaces A on the exact path.
    const Bucket bucket({pic("A", 1000000, 1000000, 0, 0x00, 0x0),
                         pic("R", 1000000, 1000000, 0, 0x3f, 0x1),
                         pic("B", 1000000, 1200000, 0, 0x00, 0x0)});
    const MatchResult r = bucket.match(2);
    EXPECT_EQ(r.strong_moves, QStringList{"A"});
    EXPECT_EQ(r.review_moves, (QList<ReviewPair>{{"R", "B"}}));
    EXPECT_EQ(r.review_groups, review_table({{"B", {"R"}}}));
    EXPECT_EQ(r.duplicate_groups, dup_table({{"B", {"A"}}}));
}

// ---------------------------------------------------------------------------
// Random buckets against a plain model of the matching rules.

struct ModelSlot {
    HashValue slot_hash;
    QString keeper;
};

MatchResult model(const Bucket& b, int threshold) {
    MatchResult r;
    std::vector<ModelSlot> masters;
    const auto kept_by = [&](const QString& path, const QString& keeper) {
        // `path` displaces `keeper`: its records pass to `path`.
        r.strong_moves.append(keeper);
        if (DuplicateGroup* g = r.duplicate_groups.find(keeper)) {
            g->master = path;
            g->moved.append(keeper);
            r.duplicate_groups.rekey(keeper, path);
        } else {
            r.duplicate_groups.insert(path, {path, {keeper}});
        }
        if (ReviewGroup* g = r.review_groups.find(keeper)) {
            g->reference = path;
            r.review_groups.rekey(keeper, path);
        }
        for (ReviewPair& pair : r.review_moves)
            if (pair.reference_file == keeper) pair.reference_file = path;
    };
    const auto duplicate = [&](ModelSlot& slot, const QString& path) {
        if (is_better(b.stats[path], b.stats[slot.keeper])) {
            kept_by(path, slot.keeper);
            slot.keeper = path;
        } else {
            r.strong_moves.append(path);
            r.duplicate_groups.get_or_insert(slot.keeper, {slot.keeper, {}}).moved.append(path);
        }
    };
    for (const QString& path : b.files) {
        const HashValue p = b.phash[path];
        const HashValue d = b.dhash[path];
        const FileStats c = b.stats[path];
        bool settled = false;
        for (ModelSlot& slot : masters) {
            if (slot.slot_hash == p) {
                duplicate(slot, path);
                settled = true;
            }
        }
        if (settled) continue;
        bool found = false;
        for (std::size_t i = 0; threshold > 0 && i < masters.size() && !found; ++i) {
            ModelSlot& slot = masters[i];
            if (slot.slot_hash.is_image() != p.is_image()) continue;
            const FileStats k = b.stats[slot.keeper];
            if (k.pixels > 0 && c.pixels > 0 && 5 * std::abs(k.pixels - c.pixels) > 2 * k.pixels)
                continue;
            if (2 * std::abs(k.size - c.size) > k.size) continue;
            const int p_diff = p.is_image() ? hash_distance(p.hi, slot.slot_hash.hi) : 999;
            const int d_diff = p.is_image() ? hash_distance(d.hi, b.dhash[slot.keeper].hi) : 0;
            if (p_diff <= threshold) {
                duplicate(slot, path);
                found = true;
            } else if (p_diff <= threshold + 5 && d_diff <= threshold) {
                r.review_moves.append({path, slot.keeper});
                r.review_groups.get_or_insert(slot.keeper, {slot.keeper, {}})
                    .candidates.append(path);
                found = true;
            }
        }
        if (!found) masters.push_back({p, path});
    }
    return r;
}

// A bucket of near-alike pictures (and a few audio files): hashes drawn
// around a handful of centres, stats over a narrow range so that both
// pre-filters and every tie-break come into play.
Bucket random_bucket(std::mt19937_64& rng, int n) {
    std::vector<std::uint64_t> centres(1 + rng() % 4);
    for (std::uint64_t& c : centres) c = rng();
    std::vector<Entry> entries;
    for (int i = 0; i < n; ++i) {
        const QString path = "f" + QString::number(i);
        if (rng() % 10 == 0) {
            entries.push_back(av(path, 1000 + static_cast<std::int64_t>(rng() % 3),
                                 static_cast<double>(rng() % 3),
                                 static_cast<char>('A' + rng() % 3)));
            continue;
        }
        std::uint64_t p = centres[rng() % centres.size()];
        std::uint64_t d = p * 0x9e3779b97f4a7c15ULL;
        for (std::uint64_t flips = rng() % 12; flips > 0; --flips) p ^= 1ULL << (rng() % 64);
        for (std::uint64_t flips = rng() % 12; flips > 0; --flips) d ^= 1ULL << (rng() % 64);
        entries.push_back(pic(path, 100000 + static_cast<std::int64_t>(rng() % 4) * 30000,
                              1000 + static_cast<std::int64_t>(rng() % 4) * 400,
                              static_cast<double>(rng() % 3), p, d));
    }
    return Bucket(entries);
}

TEST(Matcher, RandomBucketsFollowTheRulesAndKeepTheirInvariants) {
    std::mt19937_64 rng(20240611);
    for (int round = 0; round < 400; ++round) {
        const Bucket bucket = random_bucket(rng, 1 + static_cast<int>(rng() % 60));
        const int threshold = std::array{0, 2, 5, 10}[round % 4];
        RecordingControl control;
        const MatchResult r = bucket.match(threshold, &control);
        const MatchResult expected = model(bucket, threshold);
        ASSERT_EQ(r.strong_moves, expected.strong_moves) << "round " << round;
        ASSERT_EQ(r.review_moves, expected.review_moves) << "round " << round;
        ASSERT_EQ(r.duplicate_groups, expected.duplicate_groups) << "round " << round;
        ASSERT_EQ(r.review_groups, expected.review_groups) << "round " << round;

        const QSet<QString> moved(r.strong_moves.begin(), r.strong_moves.end());
        ASSERT_EQ(moved.size(), r.strong_moves.size()) << "a path moved twice";
        QSet<QString> candidates;
        for (const ReviewPair& pair : r.review_moves) {
            ASSERT_FALSE(candidates.contains(pair.file_to_move)) << "a candidate twice";
            candidates.insert(pair.file_to_move);
            ASSERT_FALSE(moved.contains(pair.file_to_move));
            const ReviewGroup* g = r.review_groups.find(pair.reference_file);
            ASSERT_NE(g, nullptr);
            ASSERT_TRUE(g->candidates.contains(pair.file_to_move));
        }
        qsizetype in_groups = 0;
        for (const auto& [key, group] : r.duplicate_groups) {
            ASSERT_EQ(key, group.master);
            ASSERT_FALSE(moved.contains(group.master)) << "a kept file is moved";
            ASSERT_FALSE(candidates.contains(group.master));
            for (const QString& m : group.moved) ASSERT_TRUE(moved.contains(m));
            in_groups += group.moved.size();
        }
        ASSERT_EQ(in_groups, r.strong_moves.size());
        qsizetype candidate_count = 0;
        for (const auto& [key, group] : r.review_groups) {
            ASSERT_EQ(key, group.reference);
            ASSERT_FALSE(moved.contains(group.reference)) << "a reference is moved";
            ASSERT_FALSE(candidates.contains(group.reference));
            candidate_count += group.candidates.size();
        }
        ASSERT_EQ(candidate_count, r.review_moves.size());

        // One event per file not settled on the exact path, counts rising.
        int last_scanned = 0;
        for (const ProgressEvent& e : control.events) {
            ASSERT_GT(e.scanned, last_scanned);
            last_scanned = e.scanned;
            ASSERT_EQ(e.total, bucket.files.size());
        }
        if (!control.events.empty()) {
            EXPECT_LE(control.events.back().duplicates, r.strong_moves.size());
            EXPECT_EQ(control.events.back().review, r.review_moves.size());
        }
    }
}

}  // namespace
}  // namespace sorvane
