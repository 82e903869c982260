#pragma once

// What sorvane-scan --restore prints about putting moved files back: the
// readable report and the JSON object. Pure functions of the engine's
// outcome; they print nothing themselves.

#include "photo_tool_v16.h"

#include <QJsonObject>
#include <QString>

namespace sorvane::cli {

// The readable report of a restore: "Restored: {original} (from {where the
// move had put it})" for each file put back, in the order they went back,
// and "Left in place: {path}: {reason}" for each one that stays (a damaged
// line of the record names the record and the line); then "Already back:
// {count}" and "Restore log: {path}". When the record could not be used,
// the one line "Nothing was put back: {error}". Lines end with '\n'; each
// is shown as visible() shows it, since paths and reasons come from outside.
QString readable_restore_report(const RestoreOutcome& outcome);

// The outcome as one JSON object. Keys: restored [{from, to}] (in the order
// they went back), not_restored [{path, original, reason}] ("original" null
// for a damaged line of the record), already_back (a count), restore_log and
// error (text, or null when there is none).
QJsonObject json_restore_report(const RestoreOutcome& outcome);

}  // namespace sorvane::cli
