// Putting moved files back from the record of moves beside an action log.
#include "actions/file_actions.h"
#include "actions/file_ops.h"
#include "actions/move_record.h"
#include "platform/file_system.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <optional>

namespace sorvane {

namespace {

using platform::FolderChain;

bool is_separator(QChar c) { return c == QLatin1Char('/') || c == QDir::separator(); }

// The names of `path` below `folder`, when it lies inside it: its text
// starts with the folder's and every name after that is a plain name (no
// empty, "." or ".." step, which could lead out of it). Nothing otherwise.
std::optional<QStringList> names_below(const QString& folder, const QString& path) {
    const QString prefix = join_path(folder, QString());
    if (folder.isEmpty() || !path.startsWith(prefix) || path.size() == prefix.size())
        return std::nullopt;
    QStringList names{QString()};
    for (const QChar c : path.mid(prefix.size())) {
        if (is_separator(c))
            names.append(QString());
        else
            names.last() += c;
    }
    for (const QString& name : names)
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            return std::nullopt;
    return names;
}

// Where a recorded path lies: its folder reached from the scanned folder
// without following links, and its name.
struct Place {
    FolderChain folder;
    QString name;
};

Place place_of(const QString& folder, QStringList names) {
    const QString name = names.takeLast();
    return {{folder, names}, name};
}

bool same_state(const platform::FileState& now, const RecordedMove& move) {
    constexpr double ONE_MILLISECOND = 1e-3;
    return now.size == move.size && std::abs(now.mod_date - move.mod_date) < ONE_MILLISECOND &&
           same_file(now.identity, move.identity);
}

// One restore: the record's moves, and what became of each.
class Restore {
public:
    Restore(QString folder, RestoreOutcome& out) : folder_(std::move(folder)), out_(out) {}

    void put_back(const RecordedMove& move) {
        const std::optional<QStringList> from = names_below(folder_, move.from);
        const std::optional<QStringList> to = names_below(folder_, move.to);
        if (!from || !to)
            return leave(move, QStringLiteral("the record names a place outside the scanned "
                                              "folder %1; refused")
                                   .arg(folder_));
        // The mover puts every file straight into a kind folder of a review
        // folder: a line that names any other place was not written by it.
        if (to->size() != 3 || !is_review_folder((*to)[0]) || !is_kind_folder((*to)[1]))
            return leave(move, QStringLiteral("the record names a place outside the review "
                                              "folders; refused"));
        platform::FileSystem& fs = platform::file_system();
        const Outcome<platform::FileState> there = fs.state_of(move.to);
        if (!there.ok()) {
            const Outcome<platform::FileState> back = fs.state_of(move.from);
            if (back.ok() && same_state(back.value(), move)) {
                ++out_.already_back;
                return;
            }
            return leave(move, QStringLiteral("it is no longer at its recorded place"));
        }
        if (!same_state(there.value(), move))
            return leave(move, QStringLiteral("it changed since it was moved"));
        if (fs.something_at(move.from))
            return leave(move, QStringLiteral("something else is at its original path"));

        const Place origin = place_of(folder_, *from);
        const Place moved = place_of(folder_, *to);
        if (const Status made = fs.make_folders(origin.folder); !made.ok())
            return leave(move, made.reason());
        const Outcome<platform::Placement> renamed =
            fs.rename_file(moved.folder, moved.name, move.identity, origin.folder, origin.name);
        if (!renamed.ok()) return leave(move, renamed.status().reason());
        switch (renamed.value()) {
            case platform::Placement::Done:
                out_.restored.append({move.to, move.from});
                emptied_.append(moved.folder);
                return;
            case platform::Placement::Taken:
                return leave(move, QStringLiteral("something else is at its original path"));
            case platform::Placement::NotThatFile:
                return leave(move, QStringLiteral("it changed since it was moved"));
            case platform::Placement::OtherVolume:
                return leave(move, QStringLiteral("it lies on another volume than its original "
                                                  "path"));
        }
    }

    // Removes the kind folders and review folders that files went back
    // from, when they are empty now; never any other folder.
    void remove_emptied_folders() {
        QStringList kind_folders;
        QStringList review_folders;
        for (const FolderChain& chain : emptied_) {
            if (chain.below.size() != 2 || !is_review_folder(chain.below[0]) ||
                !is_kind_folder(chain.below[1]))
                continue;
            if (!kind_folders.contains(chain.path())) kind_folders.append(chain.path());
            const QString review = FolderChain{chain.root, {chain.below[0]}}.path();
            if (!review_folders.contains(review)) review_folders.append(review);
        }
        for (const QString& folder : kind_folders + review_folders)
            platform::remove_folder_if_empty(folder);
    }

    void leave(const RecordedMove& move, const QString& reason) {
        out_.not_restored.append({move.to, move.from, reason});
    }

private:
    static bool is_review_folder(const QString& name) {
        return name == QLatin1String("Duplicates") || name == QLatin1String("For Review");
    }
    static bool is_kind_folder(const QString& name) {
        for (const char* kind : {"Images", "Videos", "Audio", "Others"})
            if (name == QLatin1String(kind)) return true;
        return false;
    }

    QString folder_;
    RestoreOutcome& out_;
    QList<FolderChain> emptied_;
};

// The restore's own short log beside the record: what went back, what
// stays and why. Its path, or empty when it cannot be written.
QString write_restore_log(const QString& record_path, const RestoreOutcome& out) {
    const QString eol = QLatin1String(platform::line_ending());
    QString text = QStringLiteral("===== RESTORED (%1) =====").arg(out.restored.size()) + eol;
    for (const RestoredFile& file : out.restored)
        text += file.to + QStringLiteral(" <- ") + file.from + eol;
    text +=
        eol + QStringLiteral("===== LEFT IN PLACE (%1) =====").arg(out.not_restored.size()) + eol;
    for (const FileNotRestored& file : out.not_restored)
        text += file.path + QStringLiteral(": ") + file.reason + eol;
    if (out.already_back > 0)
        text += eol + QStringLiteral("Already back: %1").arg(out.already_back) + eol;

    const qsizetype slash = [&] {
        qsizetype i = record_path.size() - 1;
        while (i >= 0 && !is_separator(record_path[i])) --i;
        return i;
    }();
    const QString dir = slash < 0 ? QStringLiteral(".") : record_path.left(slash + 1);
    const QString base = record_path.mid(slash + 1);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString name = base.chopped(QStringLiteral(".moves.jsonl").size()) +
                         QStringLiteral(".restore_%1.txt").arg(stamp);
    QFile file;
    const Outcome<QString> made = file_ops::create_at_free_name(dir, name, file);
    if (!made.ok()) return {};
    const QByteArray bytes = text.toUtf8();
    platform::FileSystem& fs = platform::file_system();
    if (!fs.write_all(file, bytes.constData(), bytes.size()).ok()) return {};
    if (!fs.flush_to_disk(file).ok()) return {};
    return made.value();
}

}  // namespace

RestoreOutcome restore_moves(const QString& log_path) {
    RestoreOutcome out;
    const QString record_path = move_record_path(log_path);
    platform::FileSystem& fs = platform::file_system();
    QFile record;
    const Outcome<platform::FileState> opened = fs.open_for_reading(record_path, record);
    if (!opened.ok()) {
        out.error = fs.something_at(record_path)
                        ? QStringLiteral("cannot read the record of moves %1: %2")
                              .arg(record_path, opened.status().reason())
                        : QStringLiteral("no record of moves beside the log: %1 does not exist")
                              .arg(record_path);
        return out;
    }
    // A record is a few hundred bytes a file; its size was read on the handle.
    const QByteArray all = record.read(opened.value().size);
    if (record.error() != QFileDevice::NoError) {
        out.error = QStringLiteral("cannot read the record of moves %1: %2")
                        .arg(record_path, record.errorString());
        return out;
    }
    QList<QByteArray> lines = all.split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    const std::optional<QString> folder =
        lines.isEmpty() ? std::nullopt : record_folder(lines.first());
    if (!folder) {
        out.error = QStringLiteral("%1 is not a record of moves").arg(record_path);
        return out;
    }

    std::vector<RecordedMove> moves;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (std::optional<RecordedMove> move = recorded_move(lines[i]))
            moves.push_back(std::move(*move));
        else
            out.not_restored.append(
                {QStringLiteral("%1, line %2").arg(record_path).arg(i + 1), QString(),
                 QStringLiteral("the line is damaged; the file it named, if any, was not "
                                "touched")});
    }

    // The last moved first: a name numbered because an earlier file took it
    // is freed before that file goes back.
    Restore restore(*folder, out);
    std::for_each(moves.rbegin(), moves.rend(),
                  [&](const RecordedMove& move) { restore.put_back(move); });
    restore.remove_emptied_folders();
    out.restore_log = write_restore_log(record_path, out);
    return out;
}

}  // namespace sorvane
