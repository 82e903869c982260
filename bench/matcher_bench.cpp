// Matcher benchmark on synthetic fingerprints.
//
//   (a) a scan-sized library: 200,000 pictures spread over realistic
//       resolutions and sizes, with copies and near copies, bucketed and
//       matched the way a scan does it, at every cleaning level;
//   (b) the worst case: one sub-bucket of 20,000 pictures that all pass the
//       pre-filters and match nothing, at Broad, so every file walks every
//       slot opened before it.
//
// Prints slot visits, wall time and slot visits per second. The times are
// those of `process`, the matcher as a scan runs it; the slot visits come
// from a second pass through `process_counted`, which is not timed.
#include "scan/matcher_internal.h"
#include "stages.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace {

using namespace sorvane;

struct Tables {
    QStringList files;
    HashTable phash;
    HashTable dhash;
    StatsTable stats;

    // Each picture is a file of its own, with the identity a scan reads.
    void add(const QString& path, std::uint64_t p, std::uint64_t d, FileStats s) {
        s.identity.known = true;
        s.identity.volume = 1;
        s.identity.index_lo = static_cast<std::uint64_t>(files.size()) + 1;
        files.append(path);
        phash.insert(path, HashValue::image(p));
        dhash.insert(path, HashValue::image(d));
        stats.insert(path, s);
    }

    // The same tables without identities, which the matcher then need not
    // look at: the difference is what telling paths of one file apart costs.
    Tables without_identities() const {
        Tables t = *this;
        for (FileStats& s : t.stats) s.identity = {};
        return t;
    }
};

struct Run {
    MatchWork work;          // from the counted pass
    double seconds = 0;      // wall time
    double cpu_seconds = 0;  // processor time, less disturbed by other load
    qsizetype duplicates = 0;
    qsizetype review = 0;
    std::size_t buckets = 0;
    qsizetype largest = 0;
};

Run match_scan(const Tables& t, int threshold) {
    Run run;
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const BucketTable buckets =
        split_large_groups(group_files_by_resolution(t.files, t.stats), t.stats);
    int offset = 0;
    MatchCounts counts;
    for (const Bucket& bucket : buckets) {
        const MatchResult r = process(bucket.files, t.phash, t.dhash, t.stats, threshold, nullptr,
                                      offset, static_cast<int>(t.files.size()), counts);
        offset += static_cast<int>(bucket.files.size());
        counts.duplicates += static_cast<int>(r.strong_moves.size());
        counts.review += static_cast<int>(r.review_moves.size());
        run.largest = std::max(run.largest, bucket.files.size());
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    run.duplicates = counts.duplicates;
    run.review = counts.review;
    run.buckets = buckets.size();
    for (const Bucket& bucket : buckets)
        (void)process_counted(bucket.files, t.phash, t.dhash, t.stats, threshold, run.work);
    return run;
}

void print(const char* label, const Run& run) {
    const auto per_second = [&](double seconds) {
        return seconds > 0 ? static_cast<double>(run.work.slot_visits) / seconds / 1e6 : 0.0;
    };
    std::printf(
        "%-16s %4zu buckets (largest %5lld) %10llu visits  wall %6.3f s  cpu %6.3f s"
        "  %6.1f M visits/cpu-s  %6lld dup %5lld review\n",
        label, run.buckets, static_cast<long long>(run.largest),
        static_cast<unsigned long long>(run.work.slot_visits), run.seconds, run.cpu_seconds,
        per_second(run.cpu_seconds), static_cast<long long>(run.duplicates),
        static_cast<long long>(run.review));
}

std::uint64_t flip_bits(std::uint64_t h, int n, std::mt19937_64& rng) {
    for (int i = 0; i < n; ++i) h ^= 1ULL << (rng() % 64);
    return h;
}

// (a) A library of camera pictures, phone pictures, screenshots and scans.
Tables library(int n) {
    struct Camera {
        std::int64_t pixels;
        double share;
        double bytes_per_pixel;
    };
    const Camera cameras[] = {{12192768, 0.35, 0.28}, {8000000, 0.15, 0.30}, {24000000, 0.08, 0.25},
                              {16000000, 0.10, 0.27}, {3145728, 0.12, 0.35}, {2073600, 0.10, 0.20},
                              {786432, 0.06, 0.40},   {307200, 0.04, 0.50}};
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0, 1);
    Tables t;
    struct Original {
        std::uint64_t p, d;
        FileStats s;
    };
    std::vector<Original> originals;
    for (int i = 0; i < n; ++i) {
        const QString path = QStringLiteral("/library/%1/IMG_%2.jpg").arg(i / 1000).arg(i);
        const double roll = unit(rng);
        if (!originals.empty() && roll < 0.12) {
            // A copy: resized or re-encoded, a few bits off, a slightly other size.
            const Original& o = originals[rng() % originals.size()];
            const auto size = static_cast<std::int64_t>(static_cast<double>(o.s.size) *
                                                        (0.97 + 0.06 * unit(rng)));
            t.add(path, flip_bits(o.p, static_cast<int>(rng() % 4), rng),
                  flip_bits(o.d, static_cast<int>(rng() % 3), rng), {o.s.pixels, size, 0});
            continue;
        }
        if (!originals.empty() && roll < 0.16) {
            // A near copy: an edit or a burst shot.
            const Original& o = originals[rng() % originals.size()];
            t.add(path, flip_bits(o.p, 6 + static_cast<int>(rng() % 8), rng),
                  flip_bits(o.d, static_cast<int>(rng() % 8), rng), o.s);
            continue;
        }
        double pick = unit(rng);
        const Camera* camera = &cameras[0];
        for (const Camera& c : cameras) {
            camera = &c;
            if ((pick -= c.share) < 0) break;
        }
        const auto size =
            static_cast<std::int64_t>(static_cast<double>(camera->pixels) *
                                      camera->bytes_per_pixel * (0.6 + 0.8 * unit(rng)));
        const Original o{rng(), rng(), {camera->pixels, size, static_cast<double>(i)}};
        originals.push_back(o);
        t.add(path, o.p, o.d, o.s);
    }
    return t;
}

// The evaluations of a Boolean polynomial of degree at most two in six
// variables, picked by the 22 bits of `code`, over all 64 points: two
// different ones differ in at least 16 bits, beyond Broad's review band.
std::uint64_t reed_muller_word(std::uint32_t code) {
    std::uint64_t word = 0;
    for (unsigned x = 0; x < 64; ++x) {
        unsigned bit = code & 1u;
        int k = 1;
        for (unsigned i = 0; i < 6; ++i, ++k) bit ^= ((code >> k) & 1u) & ((x >> i) & 1u);
        for (unsigned i = 0; i < 6; ++i)
            for (unsigned j = i + 1; j < 6; ++j, ++k)
                bit ^= ((code >> k) & 1u) & ((x >> i) & 1u) & ((x >> j) & 1u);
        word |= static_cast<std::uint64_t>(bit) << x;
    }
    return word;
}

// (b) One sub-bucket of `n` pictures alike in pixels and size, all hashes far apart.
Tables worst_case(int n) {
    Tables t;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t h = reed_muller_word(static_cast<std::uint32_t>(i) * 2654435761u >> 10);
        t.add(QStringLiteral("/worst/IMG_%1.jpg").arg(i), h, ~h,
              {12000000, 3500000 + i % 1000, static_cast<double>(i)});
    }
    return t;
}

}  // namespace

int main() {
    std::printf("(a) 200,000 pictures in realistic buckets\n");
    const Tables lib = library(200000);
    for (const auto& [label, threshold] :
         {std::pair{"    Strict (0)", 0}, std::pair{"    Balanced (2)", 2},
          std::pair{"    Similar (5)", 5}, std::pair{"    Broad (10)", 10}})
        print(label, match_scan(lib, threshold));
    print("    Strict, no ids", match_scan(lib.without_identities(), 0));

    std::printf("(b) one sub-bucket of 20,000 pictures that match nothing\n");
    const Tables worst = worst_case(20000);
    Run run;
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    const MatchResult r =
        process(worst.files, worst.phash, worst.dhash, worst.stats, 10, nullptr, 0, 0, {});
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    (void)process_counted(worst.files, worst.phash, worst.dhash, worst.stats, 10, run.work);
    run.buckets = 1;
    run.largest = worst.files.size();
    run.duplicates = r.strong_moves.size();
    run.review = r.review_moves.size();
    print("    Broad (10)", run);
    const auto n = static_cast<unsigned long long>(worst.files.size());
    if (run.work.slot_visits != n * (n - 1) / 2 || run.duplicates != 0 || run.review != 0) {
        std::printf("unexpected: the worst case should visit n(n-1)/2 slots and find nothing\n");
        return 1;
    }
    return 0;
}
