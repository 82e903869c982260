// The duplicate matcher: one call per comparison bucket.
#include "scan/matcher_internal.h"
#include "scan/scan.h"

#include <QHash>

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace sorvane {

bool is_better(const FileStats& new_stats, const FileStats& old_stats) {
    if (new_stats.pixels != old_stats.pixels) return new_stats.pixels > old_stats.pixels;
    if (new_stats.size != old_stats.size) return new_stats.size > old_stats.size;
    return new_stats.mod_date < old_stats.mod_date;
}

namespace {

// A bucket's file with its table entries looked up once.
struct FileData {
    HashValue p;  // first hash value
    HashValue d;  // second hash value
    FileStats stats;
};

// What the similarity walk reads of a slot with an image slot hash, laid out
// side by side so that the walk runs over contiguous memory. The pre-filters
// are kept as bounds on the file's numbers, worked out once per keeper: a
// keeper of m pixels is compared with a file of c pixels when
// 5 * |m - c| <= 2 * m, that is 3m <= 5c <= 7m; a keeper of m bytes with a
// file of c bytes when 2 * |m - c| <= m, that is m <= 2c <= 3m.
struct ImageSlot {
    std::uint64_t slot_hash;
    std::uint64_t keeper_dhash;
    std::int64_t pixels_lo;  // 3 * keeper pixels (no bound for a keeper of 0 pixels)
    std::int64_t pixels_hi;  // 7 * keeper pixels
    std::int64_t size_lo;    // keeper size
    std::int64_t size_hi;    // 3 * keeper size

    void set_keeper(std::uint64_t dhash, std::int64_t pixels, std::int64_t size) {
        keeper_dhash = dhash;
        pixels_lo = pixels > 0 ? 3 * pixels : std::numeric_limits<std::int64_t>::min();
        pixels_hi = pixels > 0 ? 7 * pixels : std::numeric_limits<std::int64_t>::max();
        size_lo = size;
        size_hi = 3 * size;
    }
};

// A file as the similarity walk measures it against the image slots.
struct Probe {
    std::uint64_t p;
    std::uint64_t d;
    bool check_pixels;     // the file has a pixel count
    std::int64_t pixels5;  // 5 * the file's pixels
    std::int64_t size2;    // 2 * the file's size
    int threshold;
    std::int64_t review_limit;  // threshold + 5
};

// Where the walk ends: the place of the first slot that gives an outcome
// (`n` when none does), and whether that outcome is a duplicate.
struct WalkEnd {
    std::size_t slot;
    bool duplicate;
};

// The similarity walk over the image slots, in table order: the whole-number
// pre-filters first, then the pHash distance to the slot hash, then (only in
// the review band) the dHash distance to the keeper. Inlined into a plain
// build and one for processors with a population-count instruction; the
// processor picks one at the first walk, on every system alike.
[[gnu::always_inline]] inline WalkEnd walk_slots(const ImageSlot* slots, std::size_t n,
                                                 const Probe& probe) {
    for (std::size_t j = 0; j < n; ++j) {
        const ImageSlot& s = slots[j];
        if (probe.check_pixels && (probe.pixels5 < s.pixels_lo || probe.pixels5 > s.pixels_hi))
            continue;
        if (probe.size2 < s.size_lo || probe.size2 > s.size_hi) continue;
        const int p_diff = __builtin_popcountll(probe.p ^ s.slot_hash);
        if (p_diff <= probe.threshold) return {j, true};
        if (p_diff <= probe.review_limit &&
            __builtin_popcountll(probe.d ^ s.keeper_dhash) <= probe.threshold)
            return {j, false};
    }
    return {n, false};
}

WalkEnd walk_plain(const ImageSlot* slots, std::size_t n, const Probe probe) {
    return walk_slots(slots, n, probe);
}

[[gnu::target("popcnt")]] WalkEnd walk_popcnt(const ImageSlot* slots, std::size_t n,
                                              const Probe probe) {
    return walk_slots(slots, n, probe);
}

WalkEnd walk_image_slots(const ImageSlot* slots, std::size_t n, const Probe probe) {
    static const auto walk = __builtin_cpu_supports("popcnt") ? walk_popcnt : walk_plain;
    return walk(slots, n, probe);
}

// Everything else about a slot, in the order the slots were opened.
struct SlotState {
    int keeper;                           // place of the keeper in the bucket
    int walk_index;                       // its place in image_slots_; -1 for a digest
    std::vector<qsizetype> review_pairs;  // review pairs naming the keeper as reference
};

// Counts nothing: the matcher's work as a scan runs it.
struct NoCount {
    void exact_hit() {}
    void visits(std::uint64_t) {}
};

// Counts into a MatchWork, for the benchmark.
struct WorkCount {
    MatchWork& work;
    void exact_hit() { ++work.exact_hits; }
    void visits(std::uint64_t n) { work.slot_visits += n; }
};

class BucketMatcher {
public:
    BucketMatcher(const QStringList& files, std::vector<FileData> data, int threshold)
        : files_(files), data_(std::move(data)), threshold_(threshold) {}

    // Settles file `f` on the exact path when its first hash value is a slot
    // hash; returns whether it did.
    bool exact_path(int f) {
        const auto it = slot_of_hash_.constFind(data_[f].p);
        if (it == slot_of_hash_.constEnd()) return false;
        duplicate(*it, f);
        return true;
    }

    // Walks the image slots in table order; returns whether a slot took
    // file `f`. A content digest (a video, a song, a picture that could not
    // be hashed) has no similarity path: a digest that differs from a slot
    // hash stands at distance 999 from it, beyond every cleaning level and
    // its review band, and an equal one took the exact path.
    template <class Count>
    bool similarity_path(int f, Count& count) {
        const FileData& file = data_[f];
        if (!file.p.is_image()) return false;
        const std::int64_t c_pixels = file.stats.pixels;
        const std::int64_t c_size = file.stats.size;
        const Probe probe{file.p.hi,
                          file.d.hi,
                          c_pixels > 0,
                          5 * c_pixels,
                          2 * c_size,
                          threshold_,
                          static_cast<std::int64_t>(threshold_) + 5};
        const WalkEnd end = walk_image_slots(image_slots_.data(), image_slots_.size(), probe);
        if (end.slot == image_slots_.size()) {
            count.visits(end.slot);
            return false;
        }
        count.visits(end.slot + 1);
        if (end.duplicate)
            duplicate(image_state_[end.slot], f);
        else
            review(image_state_[end.slot], f);
        return true;
    }

    void open_slot(int f) {
        const FileData& file = data_[f];
        const int slot = static_cast<int>(slots_.size());
        slot_of_hash_.insert(file.p, slot);
        if (!file.p.is_image()) {
            slots_.push_back({f, -1, {}});  // found by the exact path only
            return;
        }
        slots_.push_back({f, static_cast<int>(image_slots_.size()), {}});
        ImageSlot slot_data{file.p.hi, 0, 0, 0, 0, 0};
        slot_data.set_keeper(file.d.hi, file.stats.pixels, file.stats.size);
        image_slots_.push_back(slot_data);
        image_state_.push_back(slot);
    }

    MatchResult take_result() { return std::move(result_); }
    const MatchResult& result() const { return result_; }

private:
    // File `f` is a duplicate of the keeper of `slot`; `is_better` decides
    // which of the two stays.
    void duplicate(int slot, int f) {
        SlotState& state = slots_[static_cast<std::size_t>(slot)];
        const QString& keeper = files_[state.keeper];
        const QString& file = files_[f];
        if (!is_better(data_[f].stats, data_[state.keeper].stats)) {
            result_.strong_moves.append(file);
            result_.duplicate_groups.get_or_insert(keeper, DuplicateGroup{keeper, {}})
                .moved.append(file);
            return;
        }
        // The keeper is displaced: it becomes a duplicate, and every record
        // filed under it passes to the new keeper in its place, so that a
        // `master` or `reference` is always a file that stays.
        result_.strong_moves.append(keeper);
        if (DuplicateGroup* group = result_.duplicate_groups.find(keeper)) {
            group->master = file;
            group->moved.append(keeper);
            result_.duplicate_groups.rekey(keeper, file);
        } else {
            result_.duplicate_groups.insert(file, DuplicateGroup{file, {keeper}});
        }
        if (ReviewGroup* group = result_.review_groups.find(keeper)) {
            group->reference = file;
            result_.review_groups.rekey(keeper, file);
            for (const qsizetype pair : state.review_pairs)
                result_.review_moves[pair].reference_file = file;
        }
        // The slot keeps its hash and its place; only the keeper changes.
        state.keeper = f;
        const FileData& now = data_[f];
        if (state.walk_index >= 0) {
            image_slots_[static_cast<std::size_t>(state.walk_index)].set_keeper(
                now.d.hi, now.stats.pixels, now.stats.size);
        }
    }

    // File `f` is a review candidate of the keeper of `slot`.
    void review(int slot, int f) {
        SlotState& state = slots_[static_cast<std::size_t>(slot)];
        const QString& keeper = files_[state.keeper];
        state.review_pairs.push_back(result_.review_moves.size());
        result_.review_moves.append(ReviewPair{files_[f], keeper});
        result_.review_groups.get_or_insert(keeper, ReviewGroup{keeper, {}})
            .candidates.append(files_[f]);
    }

    const QStringList& files_;
    const std::vector<FileData> data_;
    const int threshold_;

    std::vector<SlotState> slots_;
    QHash<HashValue, int> slot_of_hash_;  // slot hash -> slot, for the exact path
    std::vector<ImageSlot> image_slots_;
    std::vector<int> image_state_;  // image slot -> slot

    MatchResult result_;
};

// Marks every path of the bucket that names the same file as another one
// taking part: of each set of such paths, only the first that is not a
// symbolic link takes part (the first of all when every one is a link), so
// a link never stands for its target when the target itself is in the
// bucket. Returns an empty list when every path names a file of its own.
std::vector<bool> other_paths_of_one_file(const std::vector<FileData>& data) {
    std::vector<bool> aside;
    QHash<FileIdentity, int> taking_part;  // file -> place of the path taking part, plus one
    taking_part.reserve(static_cast<qsizetype>(data.size()));
    for (int f = 0; f < static_cast<int>(data.size()); ++f) {
        const FileIdentity& id = data[static_cast<std::size_t>(f)].stats.identity;
        if (!id.known) continue;
        // The place of the path taking part, plus one; 0 for a new entry.
        int& taking = taking_part[file_of(id)];
        if (taking == 0) {
            taking = f + 1;
            continue;
        }
        if (aside.empty()) aside.assign(data.size(), false);
        const std::size_t first = static_cast<std::size_t>(taking - 1);
        if (!id.symlink && data[first].stats.identity.symlink) {
            aside[first] = true;
            taking = f + 1;
        } else {
            aside[static_cast<std::size_t>(f)] = true;
        }
    }
    return aside;
}

// `process`, counting its work into `count` (NoCount compiles to nothing).
template <class Count>
MatchResult match_bucket(const QStringList& files, const HashTable& phash_cache,
                         const HashTable& dhash_cache, const StatsTable& stats_cache, int threshold,
                         ScanControl* worker, int offset, int total_files, MatchCounts earlier,
                         Count count) {
    const int n = static_cast<int>(files.size());
    std::vector<FileData> data;
    data.reserve(static_cast<std::size_t>(n));
    for (const QString& path : files)
        data.push_back({phash_cache.value(path), dhash_cache.value(path), stats_cache.value(path)});

    const std::vector<bool> aside = other_paths_of_one_file(data);
    BucketMatcher matcher(files, std::move(data), threshold);
    const int total = total_files != 0 ? total_files : n;
    for (int f = 0; f < n; ++f) {
        if (worker && !worker->_is_running.load()) return {};
        if (!aside.empty() && aside[static_cast<std::size_t>(f)]) continue;  // no event either
        if (matcher.exact_path(f)) {
            count.exact_hit();
            continue;  // settled: no walk, no slot, no event
        }
        if (threshold <= 0 || !matcher.similarity_path(f, count)) matcher.open_slot(f);
        if (worker) {
            const MatchResult& so_far = matcher.result();
            worker->report_progress(
                {offset + f + 1, total,
                 earlier.duplicates + static_cast<int>(so_far.strong_moves.size()),
                 earlier.review + static_cast<int>(so_far.review_moves.size())});
        }
    }
    return matcher.take_result();
}

}  // namespace

MatchResult process(const QStringList& files, const HashTable& phash_cache,
                    const HashTable& dhash_cache, const StatsTable& stats_cache, int threshold,
                    ScanControl* worker, int offset, int total_files, MatchCounts earlier) {
    return match_bucket(files, phash_cache, dhash_cache, stats_cache, threshold, worker, offset,
                        total_files, earlier, NoCount{});
}

MatchResult process_counted(const QStringList& files, const HashTable& phash_cache,
                            const HashTable& dhash_cache, const StatsTable& stats_cache,
                            int threshold, MatchWork& work) {
    return match_bucket(files, phash_cache, dhash_cache, stats_cache, threshold, nullptr, 0, 0, {},
                        WorkCount{work});
}

}  // namespace sorvane
