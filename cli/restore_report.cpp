/*
 * Turns a finished RestoreOutcome into text for a person or into a JSON object, without changing
 * it. Both forms walk the restored and not_restored lists in stored order. The text form passes
 * each line through visible(), while the JSON form keeps paths and reasons as they are.
 */
#include "restore_report.h"

#include "report.h"

#include <QJsonArray>
#include <QJsonValue>

namespace sorvane::cli {

namespace {

// An empty text means there is none, so it becomes JSON null, not "".
QJsonValue text_or_null(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The line end is added after visible() has run, so it stays outside the text that visible()
// treats.
QString line(const QString& text) { return visible(text) + '\n'; }

}  // namespace

QString readable_restore_report(const RestoreOutcome& outcome) {
    // An error replaces the whole readable report; the JSON form still carries its lists and count
    // beside the error.
    if (!outcome.error.isEmpty())
        return line(QStringLiteral("Nothing was put back: ") + outcome.error);
    QString out;
    // The two-argument arg() fills both places in one pass, so a path containing "%2" is not
    // itself expanded.
    for (const RestoredFile& file : outcome.restored)
        out += line(QStringLiteral("Restored: %1 (from %2)").arg(file.to, file.from));
    for (const FileNotRestored& file : outcome.not_restored)
        out += line(QStringLiteral("Left in place: %1: %2").arg(file.path, file.reason));
    // The blank line only separates; with both lists empty the report starts at "Already back".
    if (!out.isEmpty()) out += '\n';
    out += line(QStringLiteral("Already back: %1").arg(outcome.already_back));
    out += outcome.restore_log.isEmpty()
               ? line(QStringLiteral("Restore log: none, it could not be written"))
               : line(QStringLiteral("Restore log: ") + outcome.restore_log);
    return out;
}

QJsonObject json_restore_report(const RestoreOutcome& outcome) {
    QJsonArray restored;
    for (const RestoredFile& file : outcome.restored)
        restored.append(
            QJsonObject{{QStringLiteral("from"), file.from}, {QStringLiteral("to"), file.to}});
    QJsonArray not_restored;
    for (const FileNotRestored& file : outcome.not_restored)
        not_restored.append(QJsonObject{{QStringLiteral("path"), file.path},
                                        {QStringLiteral("original"), text_or_null(file.original)},
                                        {QStringLiteral("reason"), file.reason}});
    return QJsonObject{
        {QStringLiteral("restored"), restored},
        {QStringLiteral("not_restored"), not_restored},
        {QStringLiteral("already_back"), outcome.already_back},
        {QStringLiteral("restore_log"), text_or_null(outcome.restore_log)},
        {QStringLiteral("error"), text_or_null(outcome.error)},
    };
}

}  // namespace sorvane::cli
