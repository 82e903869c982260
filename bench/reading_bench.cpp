// Peak memory of whole scans and the latency of a stop (see README.md).
//
//   reading_bench memory bombs|header-bombs|camera [COUNT]
//   reading_bench stop-decode [ROUNDS]
//   reading_bench stop-walk [FILES] [ROUNDS]
//
// Each mode builds its folder in a temporary directory, runs run_cleaner on
// it and removes it afterwards. Figures go to standard output; the engine's
// own diagnostic lines are sent to /dev/null.
#include "reading/memory_budget.h"
#include "stages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace sorvane;
using Clock = std::chrono::steady_clock;

std::FILE* g_out = stdout;  // the figures; standard output takes the diagnostics

// Ignores progress; stop_latency needs it only for the stop() it calls from outside the scan's
// thread.
class Control : public ScanControl {
public:
    void report_progress(const ProgressEvent&) override {}
};

// A high-water mark for the life of the process: it never falls when memory is freed. Whatever is
// allocated before a scan therefore sets a floor under that scan's figure.
double peak_rss_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The CRC-32 that PNG chunks carry, one bit at a time. 0u - (crc & 1u) is all ones when the bit
// shifted out is 1 and zero otherwise, so the polynomial is applied only for a 1, without a
// branch.
quint32 crc32(const QByteArray& bytes) {
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A small PNG whose header claims width x height (a decompression bomb's).
QByteArray png_claiming(int width, int height) {
    // The pixel data stays that of a 16 x 16 picture; only the size in the header is changed
    // below.
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(0x336699);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    // IHDR's data starts at byte 16: width, height; its CRC covers type and data.
    qToBigEndian<quint32>(static_cast<quint32>(width), png.data() + 16);
    qToBigEndian<quint32>(static_cast<quint32>(height), png.data() + 20);
    // Must follow both size writes. The chunk type is at bytes 12 to 15 and its 13 data bytes at
    // 16 to 28, which makes the 17 bytes summed here, and the CRC starts at byte 29. With the old
    // CRC a decoder could reject the file as corrupt before looking at its size.
    qToBigEndian<quint32>(crc32(png.mid(12, 17)), png.data() + 29);
    return png;
}

// A smooth picture with grain, like a camera's, at width x height.
QImage camera_like(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    // Seeded, so the same seed gives the same picture on every run. The seed also shifts the red
    // and blue patterns, so that pictures with different seeds differ in more than their grain.
    QRandomGenerator random(static_cast<quint32>(seed));
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int grain = static_cast<int>(random.bounded(16u));
            // The mask wraps large values round instead of clamping them: at x = 3999 of 4000 with
            // seed 5 and no grain, 254 + 200 = 454 becomes 198.
            const int r = (x * 255 / width + seed * 40 + grain) & 255;
            const int g = (y * 255 / height + grain) & 255;
            const int b =
                static_cast<int>(128 + 100 * std::sin((x + y + seed * 97) / 150.0)) + grain;
            line[x] = qRgb(r, g, std::clamp(b, 0, 255));
        }
    }
    return image;
}

// Ends the program on a failed open or a short write, so that no figures are taken from an
// incomplete folder.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// For PNG, Qt takes quality as the choice of compression, with 0 for the smallest file and 100 for
// an uncompressed one; the pixels are the same either way. For JPEG it is the usual loss of
// detail.
QByteArray encode(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Builds the folder, scans it once and prints the peaks. Any kind other than the two bomb kinds
// gets the camera pictures.
int memory(const QString& kind, int count) {
    QTemporaryDir dir;
    const QString root = dir.path();
    if (kind == QLatin1String("header-bombs")) {
        const QByteArray bomb = png_claiming(16384, 16384);
        for (int i = 0; i < count; ++i) write(root + QStringLiteral("/bomb%1.png").arg(i), bomb);
    } else if (kind == QLatin1String("bombs")) {
        // Made by a child process, so that this one's peak is the scan's.
        const QString first = root + QStringLiteral("/bomb0.png");
        // execute waits for the child to end, so the first bomb is complete before the others are
        // linked to it. A child that fails or cannot start gives a value other than 0.
        if (QProcess::execute(QCoreApplication::applicationFilePath(),
                              {QStringLiteral("make-bomb"), first}) != 0) {
            std::fputs("cannot make the bomb\n", stderr);
            return 1;
        }
        for (int i = 1; i < count; ++i)
            QFile::link(first, root + QStringLiteral("/bomb%1.png").arg(i));
    } else {
        // Half 12-megapixel JPEGs, half 12-megapixel PNGs; a few distinct
        // pictures, the rest hard links to them (each name is read in full).
        const int distinct = std::min(count, 6);
        // Even numbers are JPEGs and odd ones PNGs. With a count of 0 neither loop runs, so the
        // remainder by distinct below is never taken with 0.
        for (int i = 0; i < distinct; ++i) {
            const QImage picture = camera_like(4000, 3000, i);
            const bool png = i % 2 == 1;
            const QString first = root + QStringLiteral("/p%1.%2").arg(i).arg(png ? "png" : "jpg");
            write(first, encode(picture, png ? "PNG" : "JPEG", png ? 50 : 90));
        }
        for (int i = distinct; i < count; ++i) {
            // The extension follows the source's number: with six distinct pictures, p15 links to
            // p3 and is a PNG like it.
            const int source = i % distinct;
            const char* ext = source % 2 == 1 ? "png" : "jpg";
            QFile::link(root + QStringLiteral("/p%1.%2").arg(source).arg(ext),
                        root + QStringLiteral("/p%1.%2").arg(i).arg(ext));
        }
    }
    // Making camera pictures takes memory in this process too, 48 MB for each 4000 x 3000 image
    // before encoding. The figure is printed beside the final peak so that a reader can tell
    // whether the scan raised it.
    const double before = peak_rss_mb();
    const auto start = Clock::now();
    const ScanResult result = run_cleaner(root, 2, nullptr);
    const double wall = ms_since(start);
    std::fprintf(g_out,
                 "memory %s: %d files, %d threads, %.0f ms, %lld error lines, peak RSS %.1f MB "
                 "(%.1f MB before the scan), reading budget peak %.1f MB of %.0f MB\n",
                 qPrintable(kind), count, max_workers(), wall,
                 static_cast<long long>(result.errors.size()), peak_rss_mb(), before,
                 imaging::reading_budget()->peak() / 1048576.0,
                 imaging::READING_BUDGET_BYTES / 1048576.0);
    return 0;
}

// print sorts the samples in place. With an even number of them the median is the upper of the
// middle two: of four, the third smallest.
struct Latencies {
    std::vector<double> ms;
    void print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::fprintf(g_out, "%s: %zu stops, latency min %.1f ms, median %.1f ms, max %.1f ms\n",
                     what, ms.size(), ms.front(), ms[ms.size() / 2], ms.back());
    }
};

// Time from stop() to run_cleaner's return, with the stop `delay` after
// `ready` first answers yes.
double stop_latency(const QString& root, const std::function<bool()>& ready,
                    std::chrono::milliseconds delay) {
    // The scan's thread uses control and the two variables below by reference; the join further
    // down keeps them alive until it is done.
    Control control;
    std::atomic<bool> returned{false};
    Clock::time_point returned_at;
    std::thread scan([&] {
        (void)run_cleaner(root, 2, &control);
        // Written before the atomic flag and read only after join, so this plain variable needs no
        // lock. The flag lets the waiting loop end when the scan finishes before ready ever says
        // yes.
        returned_at = Clock::now();
        returned = true;
    });
    while (!ready() && !returned) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(delay);
    // Taken before stop(), so the time that call needs counts as latency.
    const auto stopped_at = Clock::now();
    control.stop();
    scan.join();
    // Callers leave out the negative value, as a scan that was already over says nothing about
    // stopping.
    if (returned_at < stopped_at) return -1;  // ended before the stop
    return std::chrono::duration<double, std::milli>(returned_at - stopped_at).count();
}

int stop_decode(int rounds) {
    QTemporaryDir dir;
    const QString root = dir.path();
    // 64 megapixels of noise: seconds to decode whole.
    QImage image(9248, 6936, QImage::Format_RGB32);
    // Noise hardly compresses, which keeps the PNG large and its decode long enough to be stopped
    // midway. The fixed seed gives each run the same picture.
    QRandomGenerator random(3);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) line[x] = random.generate();
    }
    write(root + QStringLiteral("/large.png"), encode(image, "PNG", 90));
    const auto budget = imaging::reading_budget();
    Latencies latencies;
    for (int i = 0; i < rounds; ++i) {
        // Budget in use is the sign that reading has begun; the 300 ms after it aim the stop at
        // the middle of the decode rather than at the walk before it.
        const double ms = stop_latency(
            root, [&] { return budget->in_use() > 0; }, std::chrono::milliseconds(300));
        if (ms >= 0) latencies.ms.push_back(ms);
        // This starts right after run_cleaner has returned, so adding ms gives the time since the
        // stop: a return after 5 ms and a further wait of 400 ms print 405.
        const auto exit_start = Clock::now();
        // Run between rounds because a decode left over from this one could still hold budget, and
        // the next round's ready would then say yes before its own decode began.
        end_background_tasks(std::chrono::minutes(2));
        if (i == 0)
            std::fprintf(g_out, "a stopped decode ended %.0f ms after the stop\n",
                         ms_since(exit_start) + ms);
    }
    latencies.print("stop during a 64-megapixel PNG decode");
    return 0;
}

int stop_walk(int files, int rounds) {
    QTemporaryDir dir;
    const QString root = dir.path();
    const int per_folder = 200;
    // Up to 200 empty files to a folder, the last one taking the rest: 450 files make folders of
    // 200, 200 and 50.
    for (int f = 0; f * per_folder < files; ++f) {
        const QString folder = root + QStringLiteral("/f%1/g").arg(f);
        QDir().mkpath(folder);
        for (int i = 0; i < per_folder && f * per_folder + i < files; ++i)
            write(folder + QStringLiteral("/n%1.txt").arg(i), {});
    }
    auto start = Clock::now();
    // One walk without a stop, to learn how long it takes; the delays below are shares of that
    // time.
    const Inventory whole = scan_files(root);
    const double walk_ms = ms_since(start);
    std::fprintf(g_out, "walk of %lld files: %.0f ms\n",
                 static_cast<long long>(whole.others.size()), walk_ms);
    Latencies latencies;
    for (int i = 0; i < rounds; ++i) {
        // Spreads the stops evenly over the walk and keeps clear of its end: for a walk of 700 ms
        // and 5 rounds they come at 100, 200, 300, 400 and 500 ms.
        const auto delay =
            std::chrono::milliseconds(static_cast<int>(walk_ms * (i + 1) / (rounds + 2)));
        // ready says yes at once, so the delay counts from the start of the scan's thread.
        const double ms = stop_latency(
            root, [] { return true; }, delay);
        if (ms >= 0) latencies.ms.push_back(ms);
    }
    latencies.print("stop during the walk");
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Made first, ended last: see ScanningProcess.
    ScanningProcess process(std::chrono::minutes(2));
    const QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    // The duplicate must be made before stdout is reopened: it keeps the original output for the
    // figures, while whatever the engine prints to stdout goes to /dev/null. The other way round,
    // the figures would be lost as well.
    g_out = fdopen(dup(STDOUT_FILENO), "w");
    if (!g_out || !std::freopen("/dev/null", "w", stdout)) return 1;  // the engine's diagnostics
    const QString mode = args.value(1);
    if (mode == QLatin1String("make-bomb")) {
        // 16384 x 16384 black pixels: a few hundred kilobytes of PNG that
        // decode to a gigabyte.
        QImage black(16384, 16384, QImage::Format_RGB32);
        black.fill(0);
        // Quality 0 asks for the strongest compression. A failed save gives exit code 1, on which
        // memory() in the parent process gives up.
        return black.save(args.value(2), "PNG", 0) ? 0 : 1;
    }
    // Stays 2 for an unknown mode, which prints the usage text.
    int code = 2;
    // Arguments left out take the defaults given here, while a count that is not a number becomes
    // 0.
    if (mode == QLatin1String("memory"))
        code = memory(args.value(2, QStringLiteral("camera")),
                      args.value(3, QStringLiteral("40")).toInt());
    else if (mode == QLatin1String("stop-decode"))
        code = stop_decode(args.value(2, QStringLiteral("5")).toInt());
    else if (mode == QLatin1String("stop-walk"))
        code = stop_walk(args.value(2, QStringLiteral("200000")).toInt(),
                         args.value(3, QStringLiteral("5")).toInt());
    else
        std::fputs(
            "usage: reading_bench memory bombs|header-bombs|camera [COUNT] | stop-decode [ROUNDS] "
            "| "
            "stop-walk [FILES] [ROUNDS]\n",
            stderr);
    // g_out is buffered when it goes to a file or pipe, so it is flushed before ends_with takes
    // over the end of the process.
    std::fflush(g_out);
    return process.ends_with(code);
}
