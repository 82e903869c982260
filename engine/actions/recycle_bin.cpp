// The recycle-bin hand-off.
#include "actions/file_actions.h"
#include "platform/file_system.h"
#include "status.h"

namespace sorvane {

// Sends the listed files to the recycle bin one at a time. A failure is reported to the sink and
// returned with its reason, and the remaining files are still tried; an empty result means none
// failed.
std::vector<DeletionFailure> stage_for_deletion(const QStringList& files,
                                                const QString& /*src_folder*/,
                                                DiagnosticSink& diagnostics) {
    platform::FileSystem& fs = platform::file_system();
    // Checked before the loop, so without a bin the call throws before any file is sent.
    if (const Status bin = fs.ensure_recycle_bin(); !bin.ok())
        throw RecycleBinUnavailable(bin.reason().toStdString());
    std::vector<DeletionFailure> failures;
    for (const QString& path : files) {
        const Status sent = fs.send_to_trash(path);
        if (sent.ok()) continue;
        const QString& reason = sent.reason();
        diagnostics.diagnostic(QStringLiteral("Error deleting %1: %2").arg(path, reason));
        failures.push_back({path, reason});
    }
    return failures;
}

}  // namespace sorvane
