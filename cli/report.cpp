/*
 * Turns a finished scan's result into text for a terminal or into a JSON object, changing nothing
 * and printing nothing. The readable report starts from the outcome text, adds the sections that
 * the result's state allows, and passes each path, error line and the outcome through the escaping
 * functions, so that a file name cannot add lines or control the terminal. The JSON object takes
 * the same strings unescaped and has the same keys whatever the state, so a program reading it
 * gets the real names.
 */
#include "report.h"

#include <QJsonArray>
#include <QJsonValue>

#include <algorithm>

namespace sorvane::cli {

namespace {

// A text that is present but empty stays an empty JSON string; null means only that there is no
// value.
QJsonValue optional_text(const std::optional<QString>& text) {
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QJsonArray text_array(const QStringList& texts) { return QJsonArray::fromStringList(texts); }

}  // namespace

namespace {

// These are all above the control ranges and below 0x10000, so one UTF-16 unit holds each of them.
bool breaks_or_turns_text(char32_t c) {
    return c == 0x2028 || c == 0x2029 || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

QString visible(const QString& text, bool keep_line_breaks) {
    // This test and the branches of the loop below must agree: a character escaped only in the
    // loop would slip through the early return when nothing else in the text needs escaping.
    const auto needs_escape = [keep_line_breaks](QChar ch) {
        const char16_t c = ch.unicode();
        if (keep_line_breaks && c == u'\n') return false;
        return c < 0x20 || (c >= 0x7f && c <= 0x9f) || breaks_or_turns_text(c);
    };
    if (std::none_of(text.cbegin(), text.cend(), needs_escape)) return text;
    QString out;
    out.reserve(text.size());
    // Goes by code points, so a surrogate pair is copied whole. The kept line break is tested
    // first because '\n' is also below 0x20 and would otherwise be escaped as a control character.
    for (const char32_t c : text.toUcs4()) {
        const bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        if (keep_line_breaks && c == U'\n') {
            out += QLatin1Char('\n');
        } else if (control) {
            out += escaped_byte(static_cast<unsigned char>(c));
        } else if (breaks_or_turns_text(c)) {
            out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

QString visible_text(const QString& text, const QStringList& paths) {
    QStringList longest_first = paths;
    // Drops null and empty entries alike, since they compare equal; readable_report passes one
    // when there is no skipped log.
    longest_first.removeAll(QString());
    // A path can be the start of another. With "/a\n" and "/a\nb\nc", replacing the short one
    // first would alter the long one, which would then no longer match and would keep its second
    // line break.
    std::sort(longest_first.begin(), longest_first.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString out = text;
    for (const QString& path : longest_first) out.replace(path, visible(path));
    // The paths are plain characters by now, and backslashes are not escaped, so this second pass
    // leaves them alone and treats only the text around them.
    return visible(out, true);
}

QString outcome_text(const ScanResult& result) {
    if (result.aborted) return QString::fromLatin1(ABORTED_STATUS);
    if (result.empty) return QString::fromLatin1(EMPTY_STATUS);
    return summary_text(result);
}

QString readable_report(const ScanResult& result, bool stopped) {
    QString out =
        visible_text(outcome_text(result), {result.skipped_log.value_or(QString())}) + '\n';
    if (stopped) out += QStringLiteral("\n") + QLatin1String(STOPPED_LINE) + '\n';
    // Not the opposite of `stopped`: a stopped scan that is neither aborted nor empty still lists
    // the groups it found.
    const bool completed = !result.aborted && !result.empty;
    if (completed) {
        out += QStringLiteral("\nDuplicates Found: %1\n").arg(result.duplicates.size());
        for (const auto& entry : result.dup_groups) {
            out += QStringLiteral("  Keep: ") + visible(entry.value.master) + '\n';
            for (const QString& moved : entry.value.moved)
                out += QStringLiteral("    Duplicate: ") + visible(moved) + '\n';
        }
        out += QStringLiteral("\nReview Required: %1\n").arg(result.review.size());
        for (const auto& entry : result.review_groups) {
            out += QStringLiteral("  Reference: ") + visible(entry.value.reference) + '\n';
            for (const QString& candidate : entry.value.candidates)
                out += QStringLiteral("    Review: ") + visible(candidate) + '\n';
        }
    }
    // Outside the test above, so an aborted or empty scan shows its errors too.
    if (!result.errors.isEmpty()) {
        out += QStringLiteral("\nErrors: %1\n").arg(result.errors.size());
        for (const QString& error : result.errors)
            out += QStringLiteral("  ") + visible(error) + '\n';
    }
    return out;
}

// Keys: folder, level, stopped, aborted, empty, inventory {images, videos,
// audio, others, online_only}, duplicates, review [{file, reference}],
// dup_groups [{master, moved}], review_groups [{reference, candidates}] (both
// in table order), errors, not_read [{path, reason}], dup_folder,
// review_folder, skipped_log (text or null), recoverable_size (text or null).
QJsonObject json_report(const QString& folder, int level, const ScanResult& result, bool stopped) {
    QJsonObject inventory{
        {QStringLiteral("images"), text_array(result.inventory.images)},
        {QStringLiteral("videos"), text_array(result.inventory.videos)},
        {QStringLiteral("audio"), text_array(result.inventory.audio)},
        {QStringLiteral("others"), text_array(result.inventory.others)},
        {QStringLiteral("online_only"), text_array(result.inventory.online_only)},
    };

    QJsonArray not_read;
    for (const NotRead& file : result.not_read)
        not_read.append(QJsonObject{{QStringLiteral("path"), file.path},
                                    {QStringLiteral("reason"), file.reason}});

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

    // QJsonObject sorts its keys, so the order written here does not reach the output; the arrays
    // keep theirs.
    return QJsonObject{
        {QStringLiteral("folder"), folder},
        {QStringLiteral("level"), level},
        {QStringLiteral("stopped"), stopped},
        {QStringLiteral("aborted"), result.aborted},
        {QStringLiteral("empty"), result.empty},
        {QStringLiteral("inventory"), inventory},
        {QStringLiteral("duplicates"), text_array(result.duplicates)},
        {QStringLiteral("review"), review},
        {QStringLiteral("dup_groups"), dup_groups},
        {QStringLiteral("review_groups"), review_groups},
        {QStringLiteral("errors"), text_array(result.errors)},
        {QStringLiteral("not_read"), not_read},
        {QStringLiteral("dup_folder"), result.dup_folder},
        {QStringLiteral("review_folder"), result.review_folder},
        {QStringLiteral("skipped_log"), optional_text(result.skipped_log)},
        {QStringLiteral("recoverable_size"), optional_text(result.recoverable_size)},
    };
}

}  // namespace sorvane::cli
