// The mover: files into the kind sub-folders of a review folder, never replacing.
#include "actions/file_actions.h"
#include "actions/file_ops.h"
#include "platform/file_system.h"
#include "scan/scan.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>

namespace sorvane {

MoveError::MoveError(QString file_, QString reason_, MoveResult moved_before_)
    : std::runtime_error(reason_.toStdString()),
      file(std::move(file_)),
      reason(std::move(reason_)),
      moved_before(std::move(moved_before_)) {}

namespace {

using platform::Placement;

QString kind_folder(MediaKind kind) {
    switch (kind) {
        case MediaKind::Image:
            return QStringLiteral("Images");
        case MediaKind::Video:
            return QStringLiteral("Videos");
        case MediaKind::Audio:
            return QStringLiteral("Audio");
        case MediaKind::Other:
            break;
    }
    return QStringLiteral("Others");
}

// Where a file lies for the platform's renames: its folder, reached from
// the scanned folder without following a link (or, for a path that does not
// lie below it, from the file's own folder), and its name.
struct Located {
    platform::FolderChain folder;
    QString name;
};

bool is_separator(QChar c) { return c == QLatin1Char('/') || c == QDir::separator(); }

Located locate(const QString& path, const QString& scanned_folder) {
    const QString prefix = join_path(scanned_folder, QString());
    if (!scanned_folder.isEmpty() && path.startsWith(prefix) && path.size() > prefix.size()) {
        QStringList names;
        QString name;
        for (const QChar c : path.mid(prefix.size())) {
            if (!is_separator(c)) {
                name += c;
                continue;
            }
            names.append(name);
            name.clear();
        }
        names.append(name);
        const bool plain = std::none_of(names.cbegin(), names.cend(), [](const QString& n) {
            return n.isEmpty() || n == QLatin1String(".") || n == QLatin1String("..");
        });
        if (plain) {
            const QString file = names.takeLast();
            return {{scanned_folder, names}, file};
        }
    }
    qsizetype cut = path.size() - 1;
    while (cut >= 0 && !is_separator(path[cut])) --cut;
    if (cut < 0) return {{QStringLiteral("."), {}}, path};
    QString folder = path.left(cut);
    // "/x" and "C:\x": the folder keeps its separator.
    if (folder.isEmpty() || folder.endsWith(QLatin1Char(':'))) folder = path.left(cut + 1);
    return {{folder, {}}, path.mid(cut + 1)};
}

// The folder chain of `dir`, itself a folder to be reached.
platform::FolderChain chain_to(const QString& dir, const QString& scanned_folder) {
    Located at = locate(dir, scanned_folder);
    at.folder.below.append(at.name);
    return at.folder;
}

struct Placed {
    QString dest;  // where the file went, when placement is Done
    Placement placement = Placement::Done;
};

// Renames `name` of `from` into `target` under `wanted`, or under the first
// free "{base_name}_{counter}{extension}" of it. A name that turns out to be
// taken at the moment of the rename is skipped like any other. Never Taken.
Outcome<Placed> place_at_free_name(const platform::FolderChain& from, const QString& name,
                                   const FileIdentity& expected,
                                   const platform::FolderChain& target, const QString& wanted) {
    platform::FileSystem& fs = platform::file_system();
    const QString target_dir = target.path();
    const qsizetype limit = platform::longest_name(target_dir);
    QString dest_name = wanted;
    for (int counter = 1;; ++counter) {
        const QString dest = join_path(target_dir, dest_name);
        if (!fs.something_at(dest)) {
            const Outcome<Placement> r = fs.rename_file(from, name, expected, target, dest_name);
            if (!r.ok()) return r.status();
            if (r.value() != Placement::Taken) return Placed{dest, r.value()};
        }
        if (counter == std::numeric_limits<int>::max())
            return Status::failure(QStringLiteral("no free name left in %1").arg(target_dir));
        dest_name = file_ops::numbered_name(wanted, counter, limit);
    }
}

// One call's walk through its list: the guard, and the kind folders already
// cleared of partial copies.
class Mover {
public:
    Mover(QString base_folder, const MoveGuard& guard)
        : base_folder_(std::move(base_folder)), guard_(guard) {}

    // False once the guard's stop is set; the result then says so.
    bool may_go_on() {
        if (guard_.stop && guard_.stop->load()) result.stopped = true;
        return !result.stopped;
    }

    // True when the guard leaves `source` in place (recorded). A file that
    // is missing is not asked about: moving it fails as it always did.
    bool left_in_place(const QString& source) {
        if (!guard_.check || !platform::file_system().something_at(source)) return false;
        std::optional<LeftFile> left = guard_.check(source);
        if (!left) return false;
        result.left_in_place.append(std::move(*left));
        return true;
    }

    void move(const QString& source) {
        result.recovered_size = format_size(result.recovered_bytes);
        const std::optional<Moved> moved = move_one(source);
        if (!moved) {
            // Another file had taken its name since the check: never moved.
            result.left_in_place.append({source, QString::fromLatin1(LEFT_CHANGED), QString()});
            return;
        }
        result.actual_moved_files.append(source);
        result.moved_count = static_cast<int>(result.actual_moved_files.size());
        result.recovered_bytes += moved->size;
        if (!guard_.on_moved) return;
        // What the file is at its new place, as a restore will check it.
        const Outcome<platform::FileState> now = platform::file_system().state_of(moved->dest);
        guard_.on_moved(source, moved->dest, now);
    }

    MoveResult finish() {
        result.recovered_size = format_size(result.recovered_bytes);
        return std::move(result);
    }

    MoveResult result;

private:
    struct Moved {
        QString dest;  // where the file is now
        qint64 size;   // its size, a link counting as its target
    };
    std::optional<Moved> move_one(const QString& source);

    // The identity the scan read of `source`; unknown without a record.
    FileIdentity expected_identity(const QString& source) const {
        if (!guard_.seen) return {};
        const auto found = guard_.seen->constFind(source);
        return found == guard_.seen->cend() ? FileIdentity{} : found->identity;
    }

    const QString base_folder_;
    const MoveGuard& guard_;
    QSet<QString> cleared_;  // kind folders rid of leftover partial copies
};

// Moves one file; returns where it went, nullopt when the name held another
// file than the scan's (nothing moved), or throws MoveError.
std::optional<Mover::Moved> Mover::move_one(const QString& source) {
    const auto fail = [&](const QString& reason) { throw MoveError(source, reason, finish()); };
    platform::FileSystem& fs = platform::file_system();

    const Located from = locate(source, guard_.scanned_folder);
    const QString target_dir = join_path(base_folder_, kind_folder(kind_of(from.name)));
    platform::FolderChain target = chain_to(base_folder_, guard_.scanned_folder);
    target.below.append(kind_folder(kind_of(from.name)));
    if (const Status made = fs.make_folders(target); !made.ok()) fail(made.reason());
    if (!cleared_.contains(target_dir)) {
        file_ops::remove_partial_copies(target_dir);
        cleared_.insert(target_dir);
    }

    if (!fs.something_at(source)) fail(QStringLiteral("the file no longer exists"));
    const FileIdentity expected = expected_identity(source);
    // What the rename moves is this size; a link counts as its target.
    const Outcome<platform::FileState> before = fs.state_of(source);
    const qint64 size = before.ok() ? before.value().size : 0;

    const Outcome<Placed> same_volume =
        place_at_free_name(from.folder, from.name, expected, target, from.name);
    if (!same_volume.ok())
        fail(QStringLiteral("cannot move the file: %1").arg(same_volume.status().reason()));
    if (same_volume.value().placement == Placement::NotThatFile) return std::nullopt;
    if (same_volume.value().placement == Placement::Done)
        return Moved{same_volume.value().dest, size};

    // Another volume: a finished, flushed copy is renamed into a free name
    // before the source goes.
    if (before.ok() && before.value().identity.symlink)
        fail(QStringLiteral("a link cannot be moved to another volume"));
    const Outcome<file_ops::PartialCopy> copy =
        file_ops::copy_to_temp(source, expected, target_dir);
    if (!copy.ok()) fail(copy.status().reason());
    const QString& copy_path = copy.value().path;
    const Located copy_at = locate(copy_path, guard_.scanned_folder);
    const Outcome<Placed> placed =
        place_at_free_name(copy_at.folder, copy_at.name, {}, target, from.name);
    if (!placed.ok() || placed.value().placement != Placement::Done) {
        // (The copy already lies on the kind folder's volume.)
        const QString why = placed.ok() ? QString() : placed.status().reason();
        fail(Status::failure(QStringLiteral("cannot move the copy into place: %1").arg(why))
                 .also_failed(file_ops::remove_left_behind(copy_path, "partial copy"))
                 .reason());
    }
    const QString& dest = placed.value().dest;
    platform::sync_folder(target_dir);
    if (const Status removed = fs.remove_file_in(from.folder, from.name, expected); !removed.ok()) {
        // Both copies are whole; keep the original where it was.
        fail(
            Status::failure(
                QStringLiteral("cannot remove the file after copying it: %1").arg(removed.reason()))
                .also_failed(file_ops::remove_left_behind(dest, "copy"))
                .reason());
    }
    return Moved{dest, size};
}

}  // namespace

MoveResult move_files(const QStringList& files, const QString& base_folder,
                      const MoveGuard& guard) {
    Mover mover(base_folder, guard);
    for (const QString& source : files) {
        if (!mover.may_go_on()) break;
        if (mover.left_in_place(source)) continue;
        mover.move(source);
    }
    return mover.finish();
}

MoveResult move_review_files(const QList<ReviewPair>& pairs, const QString& base_folder,
                             const MoveGuard& guard) {
    Mover mover(base_folder, guard);
    for (const ReviewPair& pair : pairs) {
        if (!mover.may_go_on()) break;
        if (mover.left_in_place(pair.file_to_move)) continue;
        mover.move(pair.file_to_move);
    }
    return mover.finish();
}

}  // namespace sorvane
