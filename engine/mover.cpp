// The mover: files into the kind sub-folders of a review folder, never replacing.
#include "file_ops.h"
#include "native_path.h"
#include "stages.h"

#include <QFileInfo>
#include <QSet>

#include <filesystem>
#include <limits>
#include <system_error>

namespace sorvane {

MoveError::MoveError(QString file_, QString reason_, MoveResult moved_before_)
    : std::runtime_error(reason_.toStdString()),
      file(std::move(file_)),
      reason(std::move(reason_)),
      moved_before(std::move(moved_before_)) {}

namespace {

using file_ops::Placement;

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

// The nearest part of `path` (itself or a folder above it) that exists but is
// not a folder; empty when there is none.
QString blocking_non_folder(const QString& path) {
    QString p = path;
    for (;;) {
        const QFileInfo info(p);
        if (info.exists() || info.isSymLink()) return info.isDir() ? QString() : p;
        const QString parent = info.path();
        if (parent == p || parent.isEmpty() || parent == QLatin1String(".")) return {};
        p = parent;
    }
}

// Creates `dir` and every missing folder above it.
Status make_folders(const QString& dir) {
    if (QFileInfo(dir).isDir()) return {};
    std::error_code ec;
    std::filesystem::create_directories(fs_path(dir), ec);
    if (!ec && QFileInfo(dir).isDir()) return {};
    const QString blocker = blocking_non_folder(dir);
    if (!blocker.isEmpty())
        return Status::failure(QStringLiteral("%1 is a file, not a folder").arg(blocker));
    return Status::failure(
        QStringLiteral("cannot create the folder %1: %2")
            .arg(dir, ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("unknown error")));
}

struct Placed {
    QString dest;  // where the file went, when placement is Done
    Placement placement = Placement::Done;
};

// Renames `from` into `target_dir` under `name`, or under the first free
// "{base_name}_{counter}{extension}". A name that turns out to be taken at
// the moment of the rename is skipped like any other.
// Never Taken.
Outcome<Placed> place_at_free_name(const QString& from, const QString& target_dir,
                                   const QString& name) {
    const qsizetype limit = file_ops::longest_name(target_dir);
    QString dest = join_path(target_dir, name);
    for (int counter = 1;; ++counter) {
        if (!file_ops::something_at(dest)) {
            const Outcome<Placement> r = file_ops::rename_no_replace(from, dest);
            if (!r.ok()) return r.status();
            if (r.value() != Placement::Taken) return Placed{dest, r.value()};
        }
        if (counter == std::numeric_limits<int>::max())
            return Status::failure(QStringLiteral("no free name left in %1").arg(target_dir));
        dest = join_path(target_dir, file_ops::numbered_name(name, counter, limit));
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
        if (!guard_.check || !file_ops::something_at(source)) return false;
        std::optional<LeftFile> left = guard_.check(source);
        if (!left) return false;
        result.left_in_place.append(std::move(*left));
        return true;
    }

    void move(const QString& source) {
        result.recovered_size = format_size(result.recovered_bytes);
        const QString dest = move_one(source);
        result.actual_moved_files.append(source);
        result.moved_count = static_cast<int>(result.actual_moved_files.size());
        const QFileInfo moved(dest);
        if (moved.exists()) result.recovered_bytes += moved.size();
    }

    MoveResult finish() {
        result.recovered_size = format_size(result.recovered_bytes);
        return std::move(result);
    }

    MoveResult result;

private:
    QString move_one(const QString& source);

    const QString base_folder_;
    const MoveGuard& guard_;
    QSet<QString> cleared_;  // kind folders rid of leftover partial copies
};

// Moves one file; returns its new path or throws MoveError.
QString Mover::move_one(const QString& source) {
    const auto fail = [&](const QString& reason) { throw MoveError(source, reason, finish()); };

    const QString name = QFileInfo(source).fileName();
    const QString target_dir = join_path(base_folder_, kind_folder(kind_of(name)));
    if (const Status made = make_folders(target_dir); !made.ok()) fail(made.reason());
    if (!cleared_.contains(target_dir)) {
        file_ops::remove_partial_copies(target_dir);
        cleared_.insert(target_dir);
    }

    const QFileInfo info(source);
    if (!info.exists() && !info.isSymLink()) fail(QStringLiteral("the file no longer exists"));
    if (info.isDir() && !info.isSymLink()) fail(QStringLiteral("this is a folder, not a file"));

    const Outcome<Placed> same_volume = place_at_free_name(source, target_dir, name);
    if (!same_volume.ok())
        fail(QStringLiteral("cannot move the file: %1").arg(same_volume.status().reason()));
    if (same_volume.value().placement == Placement::Done) return same_volume.value().dest;

    // Another volume: a finished, flushed copy is renamed into a free name
    // before the source goes.
    if (info.isSymLink()) fail(QStringLiteral("a link cannot be moved to another volume"));
    const Outcome<file_ops::PartialCopy> copy = file_ops::copy_to_temp(source, target_dir);
    if (!copy.ok()) fail(copy.status().reason());
    const QString& copy_path = copy.value().path;
    const Outcome<Placed> placed = place_at_free_name(copy_path, target_dir, name);
    if (!placed.ok() || placed.value().placement != Placement::Done) {
        // (The copy already lies on the kind folder's volume.)
        const QString why = placed.ok() ? QString() : placed.status().reason();
        fail(Status::failure(QStringLiteral("cannot move the copy into place: %1").arg(why))
                 .also_failed(file_ops::remove_left_behind(copy_path, "partial copy"))
                 .reason());
    }
    const QString& dest = placed.value().dest;
    file_ops::sync_folder(target_dir);
    if (const Status removed = file_ops::remove_file(source); !removed.ok()) {
        // Both copies are whole; keep the original where it was.
        fail(
            Status::failure(
                QStringLiteral("cannot remove the file after copying it: %1").arg(removed.reason()))
                .also_failed(file_ops::remove_left_behind(dest, "copy"))
                .reason());
    }
    return dest;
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
        if (const Status made = make_folders(base_folder); !made.ok())
            throw MoveError(pair.file_to_move, made.reason(), mover.finish());
        mover.move(pair.file_to_move);
    }
    return mover.finish();
}

}  // namespace sorvane
