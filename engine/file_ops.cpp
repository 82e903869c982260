// The file-system steps that read the same on every system; their system
// calls are in file_ops_posix.cpp and file_ops_windows.cpp.
#include "file_ops.h"
#include "stages.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace sorvane::file_ops {

bool something_at(const QString& path) {
    const QFileInfo info(path);
    // exists() follows a link and is false for a dangling one; isSymLink() still finds the name
    // taken.
    return info.exists() || info.isSymLink();
}

Status remove_left_behind(const QString& path, const char* what) {
    const Status removed = remove_file(path);
    if (removed.ok()) return removed;
    // One arg() call fills all three places at once, so a "%1" inside a path stays as it is.
    return Status::failure(QStringLiteral("cannot remove the %1 %2: %3")
                               .arg(QLatin1String(what), path, removed.reason()));
}

bool write_all(QFileDevice& file, const char* data, qint64 size) {
    for (qint64 done = 0; done < size;) {
        const qint64 put = file.write(data + done, size - done);
        // Zero counts as a failure too; otherwise a write that makes no progress would loop
        // forever.
        if (put <= 0) return false;
        done += put;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Numbered names

namespace {

struct NameParts {
    QString base_name;
    QString extension;  // from the last dot, dot included; may be empty
};

NameParts split_name(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Looks for a character other than a dot before the last dot: "a.tar.gz" splits into "a.tar"
    // and ".gz", while ".profile" and "..x" stay whole. Without a dot, the index is -1 and the
    // loop never runs.
    for (qsizetype i = 0; i < dot; ++i) {
        if (name[i] != QLatin1Char('.')) return {name.left(dot), name.mid(dot)};
    }
    return {name, {}};
}

// `text` without its last character (a surrogate pair is one character).
void drop_last_character(QString& text) {
    // Needs a non-empty text, which numbered_name checks before each call.
    qsizetype cut = text.size() - 1;
    if (cut > 0 && text[cut].isLowSurrogate() && text[cut - 1].isHighSurrogate()) --cut;
    text.truncate(cut);
}

}  // namespace

QString numbered_name(const QString& name, int counter, qsizetype limit) {
    const NameParts parts = split_name(name);
    QString base = parts.base_name;
    QString extension = parts.extension;
    const QString number = QLatin1Char('_') + QString::number(counter);
    // Measured anew after each cut, as one character may take several units. With limit 10,
    // "holiday.jpg" and counter 2 give "holiday_2.jpg" (13), then "holi_2.jpg". The number is
    // never cut, nor the extension's dot, so a very small limit can still be exceeded.
    while (name_length(base + number + extension) > limit) {
        if (!base.isEmpty())
            drop_last_character(base);
        else if (extension.size() > 1)
            drop_last_character(extension);
        else
            break;
    }
    return base + number + extension;
}

// ---------------------------------------------------------------------------
// Partial copies

namespace {
constexpr char PARTIAL_PREFIX[] = ".sorvane-move-";
constexpr char PARTIAL_SUFFIX[] = ".part";
constexpr int PARTIAL_DIGITS = 16;
}  // namespace

bool is_partial_copy_name(const QString& name) {
    // sizeof counts the closing null, hence the -1: 14 + 16 + 5 makes 35 characters.
    const qsizetype prefix = sizeof PARTIAL_PREFIX - 1;
    const qsizetype suffix = sizeof PARTIAL_SUFFIX - 1;
    if (name.size() != prefix + PARTIAL_DIGITS + suffix ||
        !name.startsWith(QLatin1String(PARTIAL_PREFIX)) ||
        !name.endsWith(QLatin1String(PARTIAL_SUFFIX)))
        return false;
    for (qsizetype i = prefix; i < prefix + PARTIAL_DIGITS; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
    }
    return true;
}

void remove_partial_copies(const QString& dir) {
    // Hidden is needed because the names start with a dot. The pattern only narrows the list;
    // is_partial_copy_name decides.
    const QStringList names =
        QDir(dir).entryList({QLatin1String(PARTIAL_PREFIX) + '*' + QLatin1String(PARTIAL_SUFFIX)},
                            QDir::Files | QDir::Hidden | QDir::System);
    bool removed = false;
    for (const QString& name : names) {
        if (is_partial_copy_name(name)) removed |= remove_if_unheld(join_path(dir, name));
    }
    if (removed) sync_folder(dir);
}

Outcome<PartialCopy> copy_to_temp(const QString& source, const QString& target_dir) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Status::failure(QStringLiteral("cannot read the file: %1").arg(in.errorString()));
    // Taken before the first read, to be compared with the bytes copied and the size afterwards.
    const qint64 expected = in.size();

    // Private while it fills: the source's permissions come at the end.
    QFile out;
    for (int n = 0;; ++n) {
        // A 64-bit number has at most 16 hex digits; padding keeps short ones at the length
        // is_partial_copy_name demands, so 0x2f ends in "002f" after twelve more zeros.
        const QString digits = QString::number(QRandomGenerator::global()->generate64(), 16)
                                   .rightJustified(PARTIAL_DIGITS, QLatin1Char('0'));
        out.setFileName(join_path(
            target_dir, QLatin1String(PARTIAL_PREFIX) + digits + QLatin1String(PARTIAL_SUFFIX)));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            break;
        // Only a name already in use is worth another random one, up to 100 tries; any other
        // failure, such as a missing folder, ends here.
        if (!something_at(out.fileName()) || n >= 99)
            return Status::failure(QStringLiteral("cannot create a file in %1: %2")
                                       .arg(target_dir, out.errorString()));
    }
    // Locked before the first byte is written, so that a cleanup running meanwhile can tell this
    // copy from a leftover.
    CopyLock lock = lock_copy(out);

    // Closes before removing, since Windows refuses to delete a file open this way. `why` is built
    // before the call, so closing cannot alter its error text.
    const auto fail = [&out](const QString& why) -> Outcome<PartialCopy> {
        out.close();
        return Status::failure(why).also_failed(remove_left_behind(out.fileName(), "partial copy"));
    };

    constexpr qint64 chunk_size = 1 << 20;
    QByteArray buffer(chunk_size, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        const qint64 got = in.read(buffer.data(), chunk_size);
        if (got < 0) return fail(QStringLiteral("cannot read the file: %1").arg(in.errorString()));
        if (got == 0) break;
        if (!write_all(out, buffer.constData(), got))
            return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
        copied += got;
    }
    if (copied != expected || in.size() != expected)
        return fail(QStringLiteral("the file changed while it was copied"));
    if (const Status kept = copy_permissions(in, out); !kept.ok()) return fail(kept.reason());
    // Set after the last write, which would otherwise move the time again, and before the flush,
    // so that it covers permissions and time too.
    if (!copy_modification_time(in, out))
        return fail(QStringLiteral("cannot keep the modification time of the file"));
    if (!flush_to_disk(out))
        return fail(QStringLiteral("cannot write the copy to disk: %1").arg(out.errorString()));
    if (out.size() != expected) return fail(QStringLiteral("the copy has the wrong size"));
    out.close();
    // Closing can itself report a failed write, so the error is checked once more before the copy
    // counts as finished.
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write the copy: %1").arg(out.errorString()));
    // The lock leaves with the path and stays held for as long as the caller keeps the result.
    return PartialCopy{out.fileName(), std::move(lock)};
}

}  // namespace sorvane::file_ops
