// The record of moves: one JSON line per moved file.
#include "actions/move_record.h"

#include "actions/file_actions.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace sorvane {

// Writes the record of moves line by line and parses its lines again. Each add() passes through
// write(), which creates the file with its head line on first use and hands one JSON object per
// move to append(), the one place that writes and flushes. The first failure stays in failure_ and
// stops all later writing. For reading, record_folder() judges the head line and recorded_move() a
// move line; both parse through object_of() and give nullopt rather than a partly filled value.
QString move_record_path(const QString& log_path) {
    // A path that already names a record comes back unchanged, so callers may pass either the log
    // or its record.
    if (log_path.endsWith(QLatin1String(".moves.jsonl"))) return log_path;
    const QLatin1String txt(".txt");
    // "a.txt" gives "a.moves.jsonl"; any other ending is kept, so "a.log" gives
    // "a.log.moves.jsonl".
    const QString name = log_path.endsWith(txt) ? log_path.chopped(txt.size()) : log_path;
    return name + QStringLiteral(".moves.jsonl");
}

MoveRecordWriter::MoveRecordWriter(QString path, QString scanned_folder)
    : path_(std::move(path)), folder_(std::move(scanned_folder)) {}

Status MoveRecordWriter::append(const QByteArray& line) {
    platform::FileSystem& fs = platform::file_system();
    const QByteArray whole = line + platform::line_ending();
    if (const Status put = fs.write_all(file_, whole.constData(), whole.size()); !put.ok())
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path_, put.reason()));
    // A failed flush counts as a failed write, so ok means the line has been flushed, not just
    // handed over.
    if (const Status flushed = fs.flush_to_disk(file_); !flushed.ok())
        return Status::failure(QStringLiteral("cannot write %1: %2").arg(path_, flushed.reason()));
    return {};
}

void MoveRecordWriter::add(const QString& from, const QString& to,
                           const Outcome<platform::FileState>& now) {
    if (!failure_.ok()) return;
    // An unreadable state is stored as the failure too, so one such file also ends the record for
    // the files moved after it.
    failure_ = now.ok() ? write(from, to, now.value())
                        : Status::failure(QStringLiteral("cannot read the moved file %1: %2")
                                              .arg(to, now.status().reason()));
}

Status MoveRecordWriter::write(const QString& from, const QString& to,
                               const platform::FileState& now) {
    // The open handle doubles as the sign that the head was dealt with. If writing the head fails,
    // the file stays open, but add() keeps that failure and no move line can follow.
    if (!file_.isOpen()) {
        const Outcome<platform::Created> made =
            platform::file_system().create_file(path_, false, file_);
        if (!made.ok())
            return Status::failure(
                QStringLiteral("cannot create %1: %2").arg(path_, made.status().reason()));
        // An ok outcome can still mean that nothing was opened, so a taken name needs its own
        // check.
        if (made.value() != platform::Created::Opened)
            return Status::failure(
                QStringLiteral("cannot create %1: the name is taken").arg(path_));
        const QJsonObject head{{QStringLiteral("record"), QLatin1String(MOVE_RECORD_KIND)},
                               {QStringLiteral("version"), MOVE_RECORD_VERSION},
                               {QStringLiteral("folder"), folder_}};
        if (const Status put = append(QJsonDocument(head).toJson(QJsonDocument::Compact));
            !put.ok())
            return put;
    }
    const QJsonObject line{
        {QStringLiteral("from"), from},
        {QStringLiteral("to"), to},
        {QStringLiteral("size"), static_cast<qint64>(now.size)},
        {QStringLiteral("mod_date"), now.mod_date},
        {QStringLiteral("volume"), QString::number(now.identity.volume)},
        {QStringLiteral("index"), QString::number(now.identity.index_lo)},
    };
    return append(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

namespace {

std::optional<QJsonObject> object_of(const QByteArray& line) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

// Takes only text: a JSON number is refused, as is text that is empty, not a number or too large
// for 64 bits.
std::optional<std::uint64_t> number_text(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    bool ok = false;
    const std::uint64_t n = value.toString().toULongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

}  // namespace

std::optional<QString> record_folder(const QByteArray& line) {
    const std::optional<QJsonObject> head = object_of(line);
    // A missing key needs no check of its own: it reads as an empty string or as 0, and neither
    // matches the kind or the version.
    if (!head || (*head)[QStringLiteral("record")].toString() != QLatin1String(MOVE_RECORD_KIND) ||
        (*head)[QStringLiteral("version")].toInt() != MOVE_RECORD_VERSION ||
        !(*head)[QStringLiteral("folder")].isString() ||
        (*head)[QStringLiteral("folder")].toString().isEmpty())
        return std::nullopt;
    return (*head)[QStringLiteral("folder")].toString();
}

std::optional<RecordedMove> recorded_move(const QByteArray& line) {
    const std::optional<QJsonObject> o = object_of(line);
    if (!o) return std::nullopt;
    const QJsonValue from = (*o)[QStringLiteral("from")];
    const QJsonValue to = (*o)[QStringLiteral("to")];
    const QJsonValue size = (*o)[QStringLiteral("size")];
    const QJsonValue mod_date = (*o)[QStringLiteral("mod_date")];
    const std::optional<std::uint64_t> volume = number_text((*o)[QStringLiteral("volume")]);
    const std::optional<std::uint64_t> index = number_text((*o)[QStringLiteral("index")]);
    // A size of 0 is valid, since empty files are moved too; only a negative one marks the line as
    // damaged.
    if (!from.isString() || !to.isString() || !size.isDouble() || !mod_date.isDouble() || !volume ||
        !index || from.toString().isEmpty() || to.toString().isEmpty() || size.toDouble() < 0)
        return std::nullopt;
    RecordedMove move;
    move.from = from.toString();
    move.to = to.toString();
    move.size = size.toInteger();
    move.mod_date = mod_date.toDouble();
    move.identity.known = true;
    move.identity.volume = *volume;
    move.identity.index_lo = *index;
    return move;
}

}  // namespace sorvane
