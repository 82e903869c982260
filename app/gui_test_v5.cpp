#include "gui_test_v5.h"

#include <QWidget>

namespace sorvane {

QString resource_path(const QString& relative_path) {
    return QStringLiteral(":/resources/") + relative_path;
}

FrontEnd::FrontEnd(Worker::Engine engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)) {
    build_window();
}

FrontEnd::~FrontEnd() = default;

void FrontEnd::build_window() { window = std::make_unique<QWidget>(); }

int FrontEnd::get_selected_level() const { return 2; }
void FrontEnd::browse_folder() {}
void FrontEnd::start_scan() {}
void FrontEnd::stop_scan() {}
void FrontEnd::clear_results() {}
void FrontEnd::update_live_counts(int, int, int, int) {}
void FrontEnd::scan_finished(const ScanResult&) {}
void FrontEnd::scan_failed(const QString&) {}

}  // namespace sorvane
