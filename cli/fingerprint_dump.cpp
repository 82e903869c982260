#include "fingerprint_dump.h"

#include "console.h"
#include "photo_tool_v16.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace sorvane {

namespace {

// `text` as a JSON string literal, quotes included.
QByteArray json_string(const QString& text) {
    // QJsonDocument takes an array or an object but no bare string, so a one-element array borrows
    // Qt's escaping: x becomes ["x"], and what stands between the brackets is kept.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);  // drop the brackets
}

void put_line(std::FILE* stream, const QByteArray& line) { cli::write_text(stream, line + '\n'); }

// A control that shows no progress and is never stopped: it only passes the
// diagnostic lines on.
class DiagnosticsOnly final : public ScanControl {
public:
    explicit DiagnosticsOnly(DiagnosticSink& sink) : sink_(sink) {}
    void report_progress(const ProgressEvent& /*event*/) override {}
    void diagnostic(const QString& line) override { sink_.diagnostic(line); }

private:
    DiagnosticSink& sink_;
};

}  // namespace

CacheResult fingerprint_folder(const QString& folder, DiagnosticSink& diagnostics) {
    // The walk's own error lines (a name that is not valid UTF-8, an
    // online-only file) come first, as in a scan.
    QStringList walk_errors;
    const Inventory inventory = scan_files(folder, &walk_errors);
    DiagnosticsOnly control(diagnostics);
    CacheResult cache = build_cache(media_to_read(inventory), &control);
    cache.errors = walk_errors + cache.errors;
    return cache;
}

void write_fingerprints(const CacheResult& cache, std::FILE* out, std::FILE* err) {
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
        // The shortest form that still reads back as the same double, so no digits of the time are
        // lost.
        line += ",\"mod_date\":" +
                QByteArray::number(stats.mod_date, 'g', QLocale::FloatingPointShortest);
        line += '}';
        put_line(out, line);
    }
    // write_text may leave bytes in the stream's buffer; flushing here puts the JSON ahead of the
    // errors when both streams end in one place.
    std::fflush(out);
    for (const QString& error : cache.errors) put_line(err, error.toUtf8());
    std::fflush(err);
}

}  // namespace sorvane
