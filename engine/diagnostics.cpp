// The engine's diagnostic lines and their default destination.
#include "common.h"

#include <QByteArray>

#include <cstdio>

namespace sorvane {

// Writes diagnostic lines to standard output as UTF-8, flushing after each. diagnostics_of picks
// the given worker as the sink, or the shared default when the pointer is null.
void write_standard_output_line(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void DiagnosticSink::diagnostic(const QString& line) { write_standard_output_line(line); }

DiagnosticSink& standard_output_sink() {
    // Built on the first call; C++ runs this initialisation once even if threads race.
    static DiagnosticSink sink;
    return sink;
}

DiagnosticSink& diagnostics_of(ScanControl* worker) {
    if (worker) return *worker;
    return standard_output_sink();
}

}  // namespace sorvane
