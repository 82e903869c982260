// The file steps that read the same on every system, on the platform layer.
#include "actions/file_ops.h"
#include "actions/file_actions.h"

#include <QRandomGenerator>

#include <limits>

namespace sorvane::file_ops {

using platform::file_system;

// Success passes through unchanged. On failure the path and `what` are added, so the message still
// makes sense when it is appended to an earlier failure, as copy_to_temp does.
Status remove_left_behind(const QString& path, const char* what) {
    const Status removed = file_system().remove_file(path);
    if (removed.ok()) return removed;
    return Status::failure(QStringLiteral("cannot remove the %1 %2: %3")
                               .arg(QLatin1String(what), path, removed.reason()));
}

// ---------------------------------------------------------------------------
// Numbered names

namespace {

struct NameParts {
    QString base_name;
    QString extension;  // from the last dot, dot included; may be empty
};

// Splits at the last dot only when some character before it is not a dot. "a.tar.gz" gives "a.tar"
// and ".gz", while ".profile", "..x" and a name without a dot stay whole with an empty extension.
NameParts split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return {name.left(dot), name.mid(dot)};
    }
    return {name, {}};
}

// `text` without its last character (a surrogate pair is one character).
void drop_last_character(QString& text) {
    // The text must not be empty; numbered_name checks that before each call. Cutting through a
    // surrogate pair would leave half a character that cannot be encoded.
    qsizetype cut = text.size() - 1;
    if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
}

}  // namespace

// The counter is never shortened, since it is what makes the name differ. For "photo.jpg", counter
// 2 and a limit of 10, counting one per character, "photo_2.jpg" is 11 long and becomes
// "phot_2.jpg".
QString numbered_name(const QString& name, int counter, qsizetype limit) {
    const NameParts parts = split_name(name);
    QString base = parts.base_name;
    QString extension = parts.extension;
    const QString number = QLatin1Char('_') + QString::number(counter);
    // The base gives way first, then the extension down to its first character. When nothing more
    // can go the loop ends, so the result can still exceed a very small limit.
    while (platform::name_length(base + number + extension) > limit) {
        if (!base.isEmpty())
            drop_last_character(base);
        else if (extension.size() > 1)
            drop_last_character(extension);
        else
            break;
    }
    return base + number + extension;
}

// Creating the file is itself the test for a free name, so there is no gap between a check and the
// creation. On success `file` is open at the returned path.
Outcome<QString> create_at_free_name(const QString& dir, const QString& name, QFile& file) {
    const qsizetype limit = platform::longest_name(dir);
    QString path = join_path(dir, name);
    for (int counter = 1;; ++counter) {
        const Outcome<platform::Created> made = file_system().create_file(path, false, file);
        if (!made.ok()) return made.status();
        if (made.value() == platform::Created::Opened) return path;
        // Stops before ++counter would overflow, which is undefined for a signed int.
        if (counter == std::numeric_limits<int>::max())
            return Status::failure(QStringLiteral("no free name left in %1").arg(dir));
        // Built from the original name each time, so the tries run "a.jpg", "a_1.jpg", "a_2.jpg"
        // and suffixes don't pile up.
        path = join_path(dir, numbered_name(name, counter, limit));
    }
}

// ---------------------------------------------------------------------------
// Partial copies

namespace {
constexpr char PARTIAL_PREFIX[] = ".sorvane-move-";
constexpr char PARTIAL_SUFFIX[] = ".part";
// Sixteen hexadecimal digits hold any 64-bit number.
constexpr int PARTIAL_DIGITS = 16;
}  // namespace

bool is_partial_copy_name(const QString& name) {
    // sizeof counts the closing zero of the literal, hence the minus one.
    const qsizetype prefix = sizeof PARTIAL_PREFIX - 1;
    const qsizetype suffix = sizeof PARTIAL_SUFFIX - 1;
    if (name.size() != prefix + PARTIAL_DIGITS + suffix ||
        !name.startsWith(QLatin1String(PARTIAL_PREFIX)) ||
        !name.endsWith(QLatin1String(PARTIAL_SUFFIX)))
        return false;
    // Only lowercase digits count, as QString::number writes them. The length test above keeps the
    // index in range.
    for (qsizetype i = prefix; i < prefix + PARTIAL_DIGITS; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

// The prefix and suffix only find candidates; the stricter name test then spares a file such as
// ".sorvane-move-notes.part".
void remove_partial_copies(const QString& dir) {
    const QStringList names =
        platform::files_named(dir, QLatin1String(PARTIAL_PREFIX), QLatin1String(PARTIAL_SUFFIX));
    bool removed = false;
    for (const QString& name : names) {
        // |= does not short-circuit, so removal is still tried for later names after one has
        // succeeded.
        if (is_partial_copy_name(name)) removed |= platform::remove_if_unheld(join_path(dir, name));
    }
    if (removed) platform::sync_folder(dir);
}

// On success the copy is complete, flushed and closed under its temporary name, and the source is
// still there; giving it a final name and removing the source are left to the caller.
Outcome<PartialCopy> copy_to_temp(const QString& source, const FileIdentity& expected_file,
                                  const QString& target_dir) {
    platform::FileSystem& fs = file_system();
    QFile in;
    const Outcome<platform::FileState> opened = fs.open_for_reading(source, in);
    if (!opened.ok())
        return Status::failure(
            QStringLiteral("cannot read the file: %1").arg(opened.status().reason()));
    // The identity comes from the opened file, not from a second look at the path, so the file
    // checked is the one read. An unknown identity skips the test.
    if (expected_file.known && !same_file(opened.value().identity, expected_file))
        return Status::failure(QStringLiteral("another file has taken its place"));
    const qint64 expected = opened.value().size;

    // Private while it fills: the source's permissions come at the end.
    QFile out;
    QString out_path;
    for (int n = 0;; ++n) {
        // Padding keeps short numbers at full width; without it is_partial_copy_name would not
        // recognise the leftover later.
        const QString digits = QString::number(QRandomGenerator::global()->generate64(), 16)
                                   .rightJustified(PARTIAL_DIGITS, QLatin1Char('0'));
        out_path = join_path(
            target_dir, QLatin1String(PARTIAL_PREFIX) + digits + QLatin1String(PARTIAL_SUFFIX));
        const Outcome<platform::Created> made = fs.create_file(out_path, true, out);
        if (!made.ok())
            return Status::failure(QStringLiteral("cannot create a file in %1: %2")
                                       .arg(target_dir, made.status().reason()));
        if (made.value() == platform::Created::Opened) break;
        // Gives up after 100 taken names, n running from 0 to 99.
        if (n >= 99)
            return Status::failure(
                QStringLiteral("cannot create a file in %1: every name tried is taken")
                    .arg(target_dir));
    }
    // The lock moves into the result, so it outlives this function and the closing of `out`.
    platform::CopyLock lock = platform::lock_copy(out);

    // Closes before removing, because Windows normally refuses to delete an open file. From here
    // on every failure must go through this, or the partial copy stays behind.
    const auto fail = [&out, &out_path](const QString& why) -> Outcome<PartialCopy> {
        out.close();
        return Status::failure(why).also_failed(remove_left_behind(out_path, "partial copy"));
    };

    constexpr qint64 chunk_size = 1 << 20;
    QByteArray buffer(chunk_size, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        // A read may return less than a chunk, so only `got` bytes are written. A file of 2.5 MiB
        // can take reads of 1, 1 and 0.5 MiB, then 0 ends the loop.
        const qint64 got = in.read(buffer.data(), chunk_size);
        if (got < 0) return fail(QStringLiteral("cannot read the file: %1").arg(in.errorString()));
        if (got == 0) break;
        if (const Status put = fs.write_all(out, buffer.constData(), got); !put.ok())
            return fail(QStringLiteral("cannot write the copy: %1").arg(put.reason()));
        copied += got;
    }
    // Looks at the source again after the last read: the byte count and size reveal growth or
    // truncation, and the modification time can reveal a rewrite of equal length.
    const Outcome<platform::FileState> after = fs.state_of_open(in);
    if (copied != expected || !after.ok() || after.value().size != expected ||
        after.value().mod_date != opened.value().mod_date ||
        !same_file(after.value().identity, opened.value().identity))
        return fail(QStringLiteral("the file changed while it was copied"));
    if (const Status kept = platform::copy_permissions(in, out); !kept.ok())
        return fail(kept.reason());
    // Comes after the last write, since writing would set a new time.
    if (!platform::copy_modification_time(in, out))
        return fail(QStringLiteral("cannot keep the modification time of the file"));
    if (const Status flushed = fs.flush_to_disk(out); !flushed.ok())
        return fail(QStringLiteral("cannot write the copy to disk: %1").arg(flushed.reason()));
    if (out.size() != expected) return fail(QStringLiteral("the copy has the wrong size"));
    out.close();
    // Closing can itself report a write error, so success is decided only after it.
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
    return PartialCopy{out_path, std::move(lock)};
}

}  // namespace sorvane::file_ops
