#include "fingerprint_dump.h"

#include "photo_tool_v16.h"

#include <QJsonArray>
#include <QJsonDocument>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace sorvane {

namespace {

// `text` as a JSON string literal, quotes included.
QByteArray json_string(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // drop the brackets
}

int dup_fd(int fd) {
#ifdef Q_OS_WIN
    return _dup(fd);
#else
    return dup(fd);
#endif
}

void dup2_fd(int from, int to) {
#ifdef Q_OS_WIN
    _dup2(from, to);
#else
    dup2(from, to);
#endif
}

int stream_fd(std::FILE* stream) {
#ifdef Q_OS_WIN
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

// While alive, whatever is written to standard output goes to standard error.
class StdoutToStderr {
public:
    StdoutToStderr() {
        std::fflush(stdout);
        saved_ = dup_fd(stream_fd(stdout));
        if (saved_ >= 0) dup2_fd(stream_fd(stderr), stream_fd(stdout));
    }
    ~StdoutToStderr() {
        std::fflush(stdout);
        if (saved_ < 0) return;
        dup2_fd(saved_, stream_fd(stdout));
#ifdef Q_OS_WIN
        _close(saved_);
#else
        close(saved_);
#endif
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    int saved_ = -1;
};

void put_line(std::FILE* stream, const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stream);
    std::fputc('\n', stream);
}

CacheResult read_folder(const QString& folder) {
    const Inventory inventory = scan_files(folder);
    const QStringList media = inventory.images + inventory.videos + inventory.audio;
    return build_cache(media, nullptr);
}

void write_results(const CacheResult& cache, std::FILE* out, std::FILE* err) {
    for (const QString& path : cache.valid_files) {
        const HashValue h1 = cache.phash_cache.value(path);
        const HashValue h2 = cache.dhash_cache.value(path);
        const FileStats stats = cache.stats_cache.value(path);
        QByteArray line = "{\"path\":" + json_string(path);
        line += ",\"kind\":";
        line += h1.is_image() ? "\"image\"" : "\"media\"";
        line += ",\"h1\":\"" + h1.to_hex().toLatin1() + '"';
        line += ",\"h2\":\"" + h2.to_hex().toLatin1() + '"';
        line += ",\"pixels\":" + QByteArray::number(stats.pixels);
        line += ",\"size\":" + QByteArray::number(stats.size);
        line += ",\"mod_date\":" +
                QByteArray::number(stats.mod_date, 'g', QLocale::FloatingPointShortest);
        line += '}';
        put_line(out, line);
    }
    std::fflush(out);
    for (const QString& error : cache.errors) put_line(err, error.toUtf8());
    std::fflush(err);
}

}  // namespace

int dump_fingerprints(const QString& folder, std::FILE* out, std::FILE* err) {
    write_results(read_folder(folder), out, err);
    return 0;
}

int dump_fingerprints(const QString& folder) {
    CacheResult cache;
    {
        const StdoutToStderr diagnostics_aside;
        cache = read_folder(folder);
    }
    write_results(cache, stdout, stderr);
    return 0;
}

}  // namespace sorvane
