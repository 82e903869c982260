#include "report.h"

#include <QJsonArray>
#include <QJsonValue>

namespace sorvane::cli {

namespace {

QJsonValue optional_text(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonArray text_array(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

}  // namespace

QString outcome_text(const ScanResult& result) {
    if (result.aborted) return QString::fromLatin1(ABORTED_STATUS);
    if (result.empty) return QString::fromLatin1(EMPTY_STATUS);
    return summary_text(result);
}

QString readable_report(const ScanResult& result) {
    QString out = outcome_text(result) + QLatin1Char('\n');
    const bool completed = !result.aborted && !result.empty;
    if (completed) {
        out += QStringLiteral("\nDuplicates Found: %1\n").arg(result.duplicates.size());
        for (const auto& entry : result.dup_groups) {
            out += QStringLiteral("  Keep: %1\n").arg(entry.value.master);
            for (const QString& moved : entry.value.moved)
                out += QStringLiteral("    Duplicate: %1\n").arg(moved);
        }
        out += QStringLiteral("\nReview Required: %1\n").arg(result.review.size());
        for (const auto& entry : result.review_groups) {
            out += QStringLiteral("  Reference: %1\n").arg(entry.value.reference);
            for (const QString& candidate : entry.value.candidates)
                out += QStringLiteral("    Review: %1\n").arg(candidate);
        }
    }
    if (!result.errors.isEmpty()) {
        out += QStringLiteral("\nErrors: %1\n").arg(result.errors.size());
        for (const QString& error : result.errors) out += QStringLiteral("  ") + error + '\n';
    }
    return out;
}

// Keys: folder, level, aborted, empty, inventory {images, videos, audio,
// others}, duplicates, review [{file, reference}], dup_groups [{master,
// moved}], review_groups [{reference, candidates}] (both in table order),
// errors, dup_folder, review_folder, skipped_log (text or null),
// recoverable_size (text or null).
QJsonObject json_report(const QString& folder, int level, const ScanResult& result) {
    QJsonObject inventory{
        {QStringLiteral("images"), text_array(result.inventory.images)},
        {QStringLiteral("videos"), text_array(result.inventory.videos)},
        {QStringLiteral("audio"), text_array(result.inventory.audio)},
        {QStringLiteral("others"), text_array(result.inventory.others)},
    };

    QJsonArray review;
    for (const ReviewPair& pair : result.review)
        review.append(QJsonObject{{QStringLiteral("file"), pair.file_to_move},
                                  {QStringLiteral("reference"), pair.reference_file}});

    QJsonArray dup_groups;
    for (const auto& entry : result.dup_groups)
        dup_groups.append(QJsonObject{{QStringLiteral("master"), entry.value.master},
                                      {QStringLiteral("moved"), text_array(entry.value.moved)}});

    QJsonArray review_groups;
    for (const auto& entry : result.review_groups)
        review_groups.append(
            QJsonObject{{QStringLiteral("reference"), entry.value.reference},
                        {QStringLiteral("candidates"), text_array(entry.value.candidates)}});

    return QJsonObject{
        {QStringLiteral("folder"), folder},
        {QStringLiteral("level"), level},
        {QStringLiteral("aborted"), result.aborted},
        {QStringLiteral("empty"), result.empty},
        {QStringLiteral("inventory"), inventory},
        {QStringLiteral("duplicates"), text_array(result.duplicates)},
        {QStringLiteral("review"), review},
        {QStringLiteral("dup_groups"), dup_groups},
        {QStringLiteral("review_groups"), review_groups},
        {QStringLiteral("errors"), text_array(result.errors)},
        {QStringLiteral("dup_folder"), result.dup_folder},
        {QStringLiteral("review_folder"), result.review_folder},
        {QStringLiteral("skipped_log"), optional_text(result.skipped_log)},
        {QStringLiteral("recoverable_size"), optional_text(result.recoverable_size)},
    };
}

}  // namespace sorvane::cli
