// The action log: what was kept and what was moved in its favour.
#include "actions/file_actions.h"
#include "platform/file_system.h"

#include <QFile>
#include <QSet>

namespace sorvane {

namespace {

template <typename Record>
OrderedTable<Record> cut_down(const OrderedTable<Record>& table, QStringList Record::*members,
                              const QStringList& actual_moved_files) {
    const QSet<QString> moved(actual_moved_files.cbegin(), actual_moved_files.cend());
    OrderedTable<Record> kept_table;
    for (const auto& entry : table) {
        Record record = entry.value;
        QStringList kept;
        for (const QString& path : entry.value.*members)
            if (moved.contains(path)) kept.append(path);
        if (kept.isEmpty()) continue;
        record.*members = std::move(kept);
        kept_table.insert(entry.key, std::move(record));
    }
    return kept_table;
}

}  // namespace

DuplicateGroupTable moved_duplicate_groups(const DuplicateGroupTable& dup_groups,
                                           const QStringList& actual_moved_files) {
    return cut_down(dup_groups, &DuplicateGroup::moved, actual_moved_files);
}

ReviewGroupTable moved_review_groups(const ReviewGroupTable& review_groups,
                                     const QStringList& actual_moved_files) {
    return cut_down(review_groups, &ReviewGroup::candidates, actual_moved_files);
}

QString action_log_path(const QString& folder, const QDateTime& now) {
    const QString stamp = now.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    QString path = join_path(folder, QStringLiteral("log_%1.txt").arg(stamp));
    for (int n = 1;; ++n) {
        // The record of moves beside the log takes the log's name too.
        if (!platform::file_system().something_at(path) &&
            !platform::file_system().something_at(move_record_path(path)))
            return path;
        path = join_path(folder, QStringLiteral("log_%1_%2.txt").arg(stamp).arg(n));
    }
}

void write_logs(const DuplicateGroupTable& dup_groups, const ReviewGroupTable& review_groups,
                const QStringList& errors, const QString& log_path) {
    QString text;
    const auto line = [&text](const QString& s = {}) {
        text += s;
        text += QLatin1String(platform::line_ending());
    };

    line(QStringLiteral("===== DUPLICATE GROUPS ====="));
    line();
    int i = 0;
    for (const auto& entry : dup_groups) {
        line(QStringLiteral("--- GROUP %1 ---").arg(++i));
        line(QStringLiteral("Kept:"));
        line(entry.value.master);
        line(QStringLiteral("Moved:"));
        for (const QString& file : entry.value.moved) line(QStringLiteral("- ") + file);
        line();
    }
    line();
    line(QStringLiteral("===== REVIEW GROUPS ====="));
    line();
    i = 0;
    for (const auto& entry : review_groups) {
        line(QStringLiteral("--- GROUP %1 ---").arg(++i));
        line(QStringLiteral("Reference:"));
        line(entry.value.reference);
        line(QStringLiteral("Candidates:"));
        for (const QString& file : entry.value.candidates) line(QStringLiteral("- ") + file);
        line();
    }
    if (!errors.isEmpty()) {
        line();
        line(QStringLiteral("===== ERRORS ====="));
        line();
        for (const QString& error : errors) line(error);
    }

    // The log in the platform's default text encoding; when that encoding
    // cannot represent every character (a path in another script than the
    // system's code page), the whole log is in UTF-8, so that no path is lost.
    const QByteArray bytes = platform::encode_for_system(text);
    platform::FileSystem& fs = platform::file_system();
    // An earlier log at this name is never replaced.
    QFile file;
    const Outcome<platform::Created> made = fs.create_file(log_path, false, file);
    if (!made.ok() || made.value() != platform::Created::Opened)
        throw LogWriteError(QStringLiteral("cannot create %1: %2")
                                .arg(log_path, made.ok() ? QStringLiteral("the name is taken")
                                                         : made.status().reason())
                                .toStdString());
    Status written = fs.write_all(file, bytes.constData(), bytes.size());
    if (written.ok()) written = fs.flush_to_disk(file);
    file.close();
    if (written.ok() && file.error() != QFileDevice::NoError)
        written = Status::failure(file.errorString());
    if (!written.ok()) {
        // A log cut short is no record; the caller is told instead, and of
        // the part left behind if it cannot be removed.
        QString why = written.reason();
        if (const Status removed = fs.remove_file(log_path); !removed.ok())
            why += QStringLiteral("; cannot remove the part written: %1").arg(removed.reason());
        throw LogWriteError(QStringLiteral("cannot write %1: %2").arg(log_path, why).toStdString());
    }
}

}  // namespace sorvane
