// fingerprint-bench: times the reading stage over the pictures of a folder
// (not its sub-folders) and reports files per second, CPU use and peak
// resident memory. Run by bench/fingerprint_bench.sh.
#include "process_clock.h"
#include "stages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

namespace {

// Handed to build_cache as its scan control. Each report overwrites the one before, so just the
// latest event is held.
class CountingControl : public sorvane::ScanControl {
public:
    void report_progress(const sorvane::ProgressEvent& event) override { last = event; }
    sorvane::ProgressEvent last;
};

using sorvane::bench::cpu_seconds;
using sorvane::bench::peak_rss_mb;

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: fingerprint-bench FOLDER\n", stderr);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    QStringList files;
    // Sorted by name, so repeated runs hand the files over in the same order.
    for (const QString& name : folder.entryList(QDir::Files, QDir::Name))
        if (sorvane::kind_of(name) != sorvane::MediaKind::Other)
            files << sorvane::join_path(folder.path(), name);

    CountingControl control;
    // Both clocks start after the folder is listed, so neither figure includes the listing.
    const double cpu_before = cpu_seconds();
    QElapsedTimer timer;
    timer.start();
    const sorvane::CacheResult cache = sorvane::build_cache(files, &control);
    const double wall = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    // The CPU time of the whole process, all threads together, so cpu / wall is the average number
    // of busy cores: 8 s of CPU in 2 s of wall time prints 4.00.
    const double cpu = cpu_seconds() - cpu_before;

    std::printf("files %lld fingerprinted %lld errors %lld workers %d\n",
                static_cast<long long>(files.size()),
                static_cast<long long>(cache.valid_files.size()),
                static_cast<long long>(cache.errors.size()), sorvane::max_workers());
    // Files that failed count too, since this is the number handed in.
    const double count = static_cast<double>(files.size());
    std::printf(
        "seconds %.3f files_per_second %.2f cpu_cores %.2f cpu_ms_per_file %.2f peak_rss_mb %.1f\n",
        wall, count / wall, cpu / wall, count > 0 ? 1000 * cpu / count : 0.0, peak_rss_mb());
    // Exit code 1 means that some file gave an error, 2 a wrong call.
    return cache.errors.isEmpty() ? 0 : 1;
}
