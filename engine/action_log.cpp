// The action log: what was kept and what was moved in its favour.
#include "file_ops.h"
#include "stages.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringEncoder>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace sorvane {

namespace {

#ifdef Q_OS_WIN
constexpr char NEWLINE[] = "\r\n";
#else
constexpr char NEWLINE[] = "\n";
#endif

// The log in the platform's default text encoding. When that encoding cannot
// represent every character (a path in another script than the system's code
// page), the whole log is written in UTF-8 instead, so that no path is lost.
QByteArray encode_for_platform(const QString& text) {
#ifdef Q_OS_WIN
    const UINT code_page = ::GetACP();
    if (code_page != CP_UTF8 && !text.isEmpty()) {
        const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
        const int wide_len = static_cast<int>(text.size());
        BOOL used_default = FALSE;
        const int len = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_len,
                                              nullptr, 0, nullptr, &used_default);
        if (len > 0 && !used_default) {
            QByteArray bytes(len, Qt::Uninitialized);
            if (::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_len, bytes.data(),
                                      len, nullptr, &used_default) == len &&
                !used_default)
                return bytes;
        }
        // Qt's encoder for this code page reports no unrepresentable
        // characters (it writes '?' for them), so it must not be asked again.
        if (used_default) return text.toUtf8();
    }
#endif
    QStringEncoder encoder(QStringConverter::System);
    if (encoder.isValid()) {
        QByteArray bytes = encoder.encode(text);
        if (!encoder.hasError()) return bytes;
    }
    return text.toUtf8();
}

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
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) return path;
        path = join_path(folder, QStringLiteral("log_%1_%2.txt").arg(stamp).arg(n));
    }
}

void write_logs(const DuplicateGroupTable& dup_groups, const ReviewGroupTable& review_groups,
                const QStringList& errors, const QString& log_path) {
    QString text;
    const auto line = [&text](const QString& s = {}) {
        text += s;
        text += QLatin1String(NEWLINE);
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

    const QByteArray bytes = encode_for_platform(text);
    // NewOnly: an earlier log at this name is never replaced.
    QFile file(log_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        throw LogWriteError(
            QStringLiteral("cannot create %1: %2").arg(log_path, file.errorString()).toStdString());
    bool written = file_ops::write_all(file, bytes.constData(), bytes.size());
    QString why = file.errorString();
    file.close();
    if (written && file.error() != QFileDevice::NoError) {
        written = false;
        why = file.errorString();
    }
    if (!written) {
        // A log cut short is no record; the caller is told instead, and of
        // the part left behind if it cannot be removed.
        if (!file.remove())
            why += QStringLiteral("; cannot remove the part written: %1").arg(file.errorString());
        throw LogWriteError(QStringLiteral("cannot write %1: %2").arg(log_path, why).toStdString());
    }
}

}  // namespace sorvane
