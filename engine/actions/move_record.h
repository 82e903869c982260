#pragma once

// The record of a move action's moves (move_record_path in photo_tool_v16.h):
// written as each file moves, read back by restore_moves. Private to the
// engine.
//
// Lines, each one compact JSON object:
//   {"record":"sorvane-moves","version":1,"folder":FOLDER}   first, once
//   {"from":PATH,"to":PATH,"size":N,"mod_date":SECONDS,"volume":"N","index":"N"}
// `volume` and `index` are the moved file's identity as decimal text (64 bits
// do not fit a JSON number's exact range).

#include "platform/file_system.h"
#include "status.h"

#include <QFile>
#include <QString>

#include <optional>

namespace sorvane {

inline constexpr const char* MOVE_RECORD_KIND = "sorvane-moves";
inline constexpr int MOVE_RECORD_VERSION = 1;

// One moved file as the record keeps it.
struct RecordedMove {
    QString from;
    QString to;
    std::int64_t size = 0;
    double mod_date = 0;
    FileIdentity identity;
};

// Writes one record, made at its first line: never before a file has moved,
// so that an action that moves nothing leaves no record.
class MoveRecordWriter {
public:
    MoveRecordWriter(QString path, QString scanned_folder);

    // Appends the line of one moved file, flushed to the disk before it
    // returns. The first call creates the record (never replacing anything)
    // with its first line. After a failure nothing more is written: the
    // record keeps the lines before it whole, and failure() says why.
    void add(const QString& from, const QString& to, const Outcome<platform::FileState>& now);

    // The record's path once it exists; empty before.
    QString written_path() const { return file_.isOpen() ? path_ : QString(); }
    // Why a moved file has no line; ok while every moved file has one.
    const Status& failure() const { return failure_; }

private:
    Status append(const QByteArray& line);
    Status write(const QString& from, const QString& to, const platform::FileState& now);

    QString path_;
    QString folder_;
    QFile file_;
    Status failure_;
};

// The scanned folder a record's first line names; nullopt when the line is
// not a record's first line.
std::optional<QString> record_folder(const QByteArray& line);
// The moved file a record's line names; nullopt when the line is damaged.
std::optional<RecordedMove> recorded_move(const QByteArray& line);

}  // namespace sorvane
