// The main window and the scan controller.
#include "gui_test_v5.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>

// The icon is compiled into the front-end library; a static library's
// resources must be registered by hand, from the global namespace.
static void register_front_end_resources() { Q_INIT_RESOURCE(sorvane); }

namespace sorvane {

namespace {

const QString MAIN_STYLE = QStringLiteral(R"(
QWidget { background-color: #0D1117; color: #FFFFFF; font-family: 'Segoe UI', sans-serif; }
QLabel { font-weight: 500; color: #8B949E; background: transparent; }
#TitleLabel { color: #FFFFFF; font-size: 30px; font-weight: bold; }
QLineEdit { background-color: #010409; border: 1px solid #30363D; border-radius: 6px; padding: 10px; color: #C9D1D9; }
QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 6px; padding: 10px 18px; color: #C9D1D9; font-weight: 600; font-size: 13px; }
QPushButton:hover { background-color: #30363D; border: 1px solid #484F58; color: #C9D1D9; }
QPushButton#primary { background-color: #26FFB1; color: #0D1117; border: none; font-weight: bold; font-size: 15px; letter-spacing: 0.5px; }
QPushButton#primary:hover { background-color: #1FE09B; }
QPushButton#secondary { background-color: #21262D; border: 1px solid #30363D; border-radius: 6px; color: #C9D1D9; font-weight: bold; font-size: 15px; letter-spacing: 0.5px; }
QPushButton#secondary:hover { background-color: #30363D; border-color: #8B949E; }
QRadioButton::indicator { width: 18px; height: 18px; border-radius: 11px; border: 2px solid #30363D; background-color: #161B22; }
QRadioButton::indicator:checked { background-color: #26FFB1; border: 2px solid #26FFB1; }
#Separator { border-top: 2px solid #26FFB1; max-height: 2px; }
QProgressBar { border: none; background-color: #161B22; height: 4px; }
QProgressBar::chunk { background-color: #26FFB1; }
QMessageBox { background-color: #0D1117; icon-size: 40px; }
QMessageBox QLabel { color: #C9D1D9; font-size: 13px; padding-left: 10px; }
QMessageBox QPushButton { min-width: 70px; font-size: 12px; }
)");

// The header buttons ABOUT and SUPPORT.
const QString MINI_STYLE = QStringLiteral(R"(
QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 4px; color: #8B949E; font-size: 11px; font-weight: bold; padding: 2px 10px; }
QPushButton:hover { background-color: #30363D; color: #C9D1D9; }
)");

// Secure Delete: a red outline button.
const QString SECURE_DELETE_STYLE = QStringLiteral(R"(
QPushButton { background-color: transparent; color: #FF6B6B; border: 1px solid #442D2D; border-radius: 6px; padding: 10px 18px; font-weight: 600; }
QPushButton:hover { background-color: #1A1F24; border: 1px solid #FF6B6B; color: #FF8787; }
QPushButton:pressed { background-color: #2A1A1A; border: 1px solid #FF8787; color: #FFB3B3; }
QPushButton:disabled { color: #5A2E2E; border: 1px solid #2A1A1A; }
)");

const QString COUNT_LABEL_STYLE = QStringLiteral("color: #C9D1D9; font-weight: 600;");
const QString STATUS_STYLE = QStringLiteral("color: #26FFB1; font-weight: bold;");

const QString ICON_FILE = QStringLiteral("QLX-Icon-v3.ico");

QPushButton* make_button(const QString& text, QWidget* parent, const QString& object_name = {}) {
    auto* button = new QPushButton(text, parent);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    return button;
}

QLabel* make_count_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(COUNT_LABEL_STYLE);
    return label;
}

}  // namespace

QString resource_path(const QString& relative_path) {
    static const bool registered = (register_front_end_resources(), true);
    Q_UNUSED(registered);
    return QDir(QStringLiteral(":/resources")).filePath(relative_path);
}

FrontEnd::FrontEnd(Worker::Engine engine, QObject* parent)
    : QObject(parent), engine_(std::move(engine)) {
    build_window();
}

FrontEnd::~FrontEnd() { release_worker(); }

void FrontEnd::build_window() {
    window = std::make_unique<QWidget>();
    window->setWindowIcon(QIcon(resource_path(ICON_FILE)));
    window->setWindowTitle(QStringLiteral("Sorvane"));
    window->resize(850, 600);
    window->setStyleSheet(MAIN_STYLE);
    window->installEventFilter(this);
    QWidget* w = window.get();

    auto* main_layout = new QVBoxLayout(w);
    main_layout->setContentsMargins(40, 30, 40, 30);
    main_layout->setSpacing(12);

    // 1. Header.
    auto* header_layout = new QHBoxLayout();
    title = new QLabel(QStringLiteral("Sorvane"), w);
    title->setObjectName(QStringLiteral("TitleLabel"));
    about_btn = make_button(QStringLiteral("ABOUT"), w);
    support_btn = make_button(QStringLiteral("SUPPORT"), w);
    for (QPushButton* b : {about_btn, support_btn}) {
        b->setStyleSheet(MINI_STYLE);
        b->setFixedHeight(26);
    }
    header_layout->addWidget(title);
    header_layout->addStretch();
    header_layout->addWidget(about_btn);
    header_layout->addWidget(support_btn);
    main_layout->addLayout(header_layout);

    // 2-3. Folder.
    select_folder_label = new QLabel(QStringLiteral("Select Folder"), w);
    main_layout->addWidget(select_folder_label);
    auto* folder_row = new QHBoxLayout();
    folder_input = new QLineEdit(w);
    folder_input->setPlaceholderText(QStringLiteral("Select folder to clean..."));
    browse_btn = make_button(QStringLiteral("Browse"), w);
    folder_row->addWidget(folder_input, 4);
    folder_row->addWidget(browse_btn, 1);
    main_layout->addLayout(folder_row);

    // 4. Separator, drawn by the style sheet.
    line = new QFrame(w);
    line->setObjectName(QStringLiteral("Separator"));
    line->setFrameShape(QFrame::NoFrame);
    // A frame without a shape has no size hint and the layout would give it
    // no height at all; the sheet's max-height caps it at the 2 pixels drawn.
    line->setMinimumHeight(2);
    main_layout->addWidget(line);

    // 5-6. Cleaning level.
    cleaning_label = new QLabel(QStringLiteral("Cleaning Level"), w);
    main_layout->addWidget(cleaning_label);
    auto* radio_row = new QHBoxLayout();
    strict_radio = new QRadioButton(QStringLiteral("Strict"), w);
    balanced_radio = new QRadioButton(QStringLiteral("Balanced"), w);
    similar_radio = new QRadioButton(QStringLiteral("Similar"), w);
    broad_radio = new QRadioButton(QStringLiteral("Broad"), w);
    balanced_radio->setChecked(true);
    button_group = new QButtonGroup(w);
    int id = 0;
    for (QRadioButton* r : {strict_radio, balanced_radio, similar_radio, broad_radio}) {
        button_group->addButton(r, id++);
        radio_row->addWidget(r);
    }
    main_layout->addLayout(radio_row);

    // 7. Scan buttons.
    auto* scan_row = new QHBoxLayout();
    start_btn = make_button(QStringLiteral("Start Scan"), w, QStringLiteral("primary"));
    stop_btn = make_button(QStringLiteral("Stop Scan"), w, QStringLiteral("secondary"));
    start_btn->setFixedHeight(42);
    stop_btn->setFixedHeight(42);
    stop_btn->setEnabled(false);
    scan_row->addWidget(start_btn, 3);
    scan_row->addWidget(stop_btn, 1);
    main_layout->addLayout(scan_row);

    // 8. Progress: a busy indicator until the first event with a total.
    progress_bar = new QProgressBar(w);
    progress_bar->setRange(0, 0);
    progress_bar->hide();
    main_layout->addWidget(progress_bar);

    // 9. Live counts.
    auto* status_layout = new QHBoxLayout();
    scanning_label = make_count_label(QStringLiteral("Scanning: 0"), w);
    scanning_label->setFixedWidth(180);
    scanning_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    duplicates_label = make_count_label(QStringLiteral("Analyzing Duplicates: 0"), w);
    review_label = make_count_label(QStringLiteral("Analyzing Review: 0"), w);
    status_layout->addWidget(scanning_label);
    status_layout->addStretch(2);
    status_layout->addWidget(duplicates_label);
    status_layout->addStretch(3);
    status_layout->addWidget(review_label);
    main_layout->addLayout(status_layout);

    // 10. Result counts.
    auto* results_info_row = new QHBoxLayout();
    result_duplicates = make_count_label(QStringLiteral("Duplicates Found: 0"), w);
    result_review = make_count_label(QStringLiteral("Review Required: 0"), w);
    clear_btn = make_button(QStringLiteral("Clear Results"), w, QStringLiteral("actionBtn"));
    clear_btn->setEnabled(false);
    results_info_row->addWidget(result_duplicates);
    results_info_row->addWidget(result_review);
    results_info_row->addStretch();
    results_info_row->addWidget(clear_btn);
    main_layout->addLayout(results_info_row);

    // 11-12. Messages.
    status_label = new QLabel(QString(), w);
    status_label->setStyleSheet(STATUS_STYLE);
    main_layout->addWidget(status_label);
    action_result_label = new QLabel(QString(), w);
    main_layout->addWidget(action_result_label);

    // 13. Free height, so the bottom row sits at the bottom edge.
    main_layout->addStretch();

    // 14. Result actions and Exit.
    auto* bottom_row = new QHBoxLayout();
    move_dup_btn = make_button(QStringLiteral("Move Duplicates"), w, QStringLiteral("actionBtn"));
    move_review_btn = make_button(QStringLiteral("Move Review"), w, QStringLiteral("actionBtn"));
    move_all_btn = make_button(QStringLiteral("Move All"), w, QStringLiteral("actionBtn"));
    secure_delete_btn = make_button(QStringLiteral("Secure Delete"), w);
    secure_delete_btn->setStyleSheet(SECURE_DELETE_STYLE);
    exit_btn = make_button(QStringLiteral("Exit"), w, QStringLiteral("actionBtn"));
    for (QPushButton* b : {move_dup_btn, move_review_btn, move_all_btn, secure_delete_btn}) {
        b->setEnabled(false);
        bottom_row->addWidget(b);
    }
    bottom_row->addStretch();
    bottom_row->addWidget(exit_btn);
    main_layout->addLayout(bottom_row);

    connect(about_btn, &QPushButton::clicked, this, &FrontEnd::show_about);
    connect(support_btn, &QPushButton::clicked, this, &FrontEnd::show_support);
    connect(browse_btn, &QPushButton::clicked, this, &FrontEnd::browse_folder);
    connect(start_btn, &QPushButton::clicked, this, &FrontEnd::start_scan);
    connect(stop_btn, &QPushButton::clicked, this, &FrontEnd::stop_scan);
    connect(clear_btn, &QPushButton::clicked, this, &FrontEnd::clear_results);
    connect(move_dup_btn, &QPushButton::clicked, this, &FrontEnd::move_duplicates);
    connect(move_review_btn, &QPushButton::clicked, this, &FrontEnd::move_review);
    connect(move_all_btn, &QPushButton::clicked, this, &FrontEnd::move_all);
    connect(secure_delete_btn, &QPushButton::clicked, this, &FrontEnd::secure_delete_logic);
    connect(exit_btn, &QPushButton::clicked, w, &QWidget::close);
}

int FrontEnd::get_selected_level() const {
    switch (button_group->checkedId()) {
        case 0:
            return 0;
        case 1:
            return 2;
        case 2:
            return 5;
        case 3:
            return 10;
        default:
            return 2;
    }
}

void FrontEnd::browse_folder() {
    const QString folder =
        QFileDialog::getExistingDirectory(window.get(), QStringLiteral("Select Folder"));
    if (!folder.isEmpty()) folder_input->setText(folder);
}

bool FrontEnd::eventFilter(QObject* watched, QEvent* event) {
    // The program ends when the window closes: a scan still running must not
    // outlive it, nor its thread be torn down under it. The window goes at
    // once; the scan returns within moments of the stop, without waiting for
    // the pictures being decoded (the program's end waits for those).
    if (watched == window.get() && event->type() == QEvent::Close) {
        window->hide();
        end_running_scan();
    }
    return QObject::eventFilter(watched, event);
}

void FrontEnd::end_running_scan() {
    if (worker && worker->isRunning()) {
        worker->stop();
        worker->wait();
    }
}

void FrontEnd::release_worker() {
    if (!worker) return;
    // Start Scan is disabled until a scan's outcome arrives, so this is a
    // thread in its last moments after its final signal; stop() only guards
    // against a caller that starts a scan while one runs.
    if (worker->isRunning()) worker->stop();
    worker->wait();
    worker.reset();
}

void FrontEnd::start_scan() {
    const QString folder = folder_input->text();
    const int level = get_selected_level();
    if (folder.isEmpty()) {
        std::fputs("No folder selected\n", stdout);
        std::fflush(stdout);
        return;
    }

    progress_bar->show();
    status_label->setText(QStringLiteral("Scanning..."));
    start_btn->setEnabled(false);
    stop_btn->setEnabled(true);
    for (QPushButton* b :
         {move_dup_btn, move_review_btn, move_all_btn, clear_btn, secure_delete_btn})
        b->setEnabled(false);
    scan_in_progress = true;
    scanning_label->setText(QStringLiteral("Scanning: 0"));
    duplicates_label->setText(QStringLiteral("Analyzing Duplicates: 0"));
    review_label->setText(QStringLiteral("Analyzing Review: 0"));

    release_worker();
    worker = std::make_unique<Worker>(folder, level, engine_);
    connect(worker.get(), &Worker::finished, this, &FrontEnd::scan_finished, Qt::QueuedConnection);
    connect(worker.get(), &Worker::progress_update, this, &FrontEnd::update_live_counts,
            Qt::QueuedConnection);
    connect(worker.get(), &Worker::failed, this, &FrontEnd::scan_failed, Qt::QueuedConnection);
    worker->start();
}

void FrontEnd::stop_scan() {
    if (worker && worker->isRunning()) {
        worker->stop();
        status_label->setText(QStringLiteral("Stopping scan... Please wait."));
    }
    scan_in_progress = false;
    stop_btn->setEnabled(false);
    clear_btn->setEnabled(true);
    for (QPushButton* b : {move_dup_btn, move_review_btn, move_all_btn}) b->setEnabled(false);
}

void FrontEnd::clear_results() {
    result_duplicates->setText(QStringLiteral("Duplicates Found: 0"));
    result_review->setText(QStringLiteral("Review Required: 0"));
    status_label->setText(QString());
    clear_btn->setEnabled(false);
    action_result_label->setText(QString());
    scanning_label->setText(QStringLiteral("Scanning: 0"));
    duplicates_label->setText(QStringLiteral("Analyzing Duplicates: 0"));
    review_label->setText(QStringLiteral("Analyzing Review: 0"));
    for (QPushButton* b : {secure_delete_btn, move_dup_btn, move_review_btn, move_all_btn})
        b->setEnabled(false);
}

void FrontEnd::update_live_counts(int scanned, int total, int duplicates, int review) {
    if (!scan_in_progress) return;

    if (duplicates == -1) {
        status_label->setText(QStringLiteral("Reading images..."));
        scanning_label->setText(QStringLiteral("Scanning: %1/%2").arg(scanned).arg(total));
    } else {
        scanning_label->setText(QStringLiteral("Analyzing: %1/%2").arg(scanned).arg(total));
        duplicates_label->setText(QStringLiteral("Analyzing Duplicates: %1").arg(duplicates));
        review_label->setText(QStringLiteral("Analyzing Review: %1").arg(review));
        const double fraction = static_cast<double>(scanned) / std::max(total, 1);
        if (fraction < 0.3)
            status_label->setText(QStringLiteral("Analyzing image signatures..."));
        else if (fraction < 0.7)
            status_label->setText(QStringLiteral("Comparing images... This may take a moment."));
        else
            status_label->setText(QStringLiteral("Finalizing results..."));
    }

    if (total > 0) {
        progress_bar->setRange(0, 100);
        progress_bar->setValue(static_cast<int>(static_cast<double>(scanned) / total * 100));
    }
}

void FrontEnd::scan_finished(const ScanResult& result) {
    if (result.aborted) {
        status_label->setText(QStringLiteral("Scan Aborted by User"));
        return_to_idle();
        return;
    }
    if (result.empty) {
        status_label->setText(QStringLiteral("No files found to scan"));
        result_duplicates->setText(QStringLiteral("Duplicates Found: 0"));
        result_review->setText(QStringLiteral("Review Required: 0"));
        return_to_idle();
        return;
    }

    scan_in_progress = false;
    scan_result = result;
    action_result_label->setText(summary_text(result));
    result_duplicates->setText(
        QStringLiteral("Duplicates Found: %1").arg(result.duplicates.size()));
    result_review->setText(QStringLiteral("Review Required: %1").arg(result.review.size()));
    for (QPushButton* b :
         {move_dup_btn, move_review_btn, move_all_btn, start_btn, clear_btn, secure_delete_btn})
        b->setEnabled(true);
    for (QPushButton* b : {move_dup_btn, move_review_btn, move_all_btn, clear_btn}) {
        b->style()->unpolish(b);
        b->style()->polish(b);
    }
    const Inventory& inv = result.inventory;
    const qsizetype valid = inv.images.size() + inv.videos.size() + inv.audio.size();
    scanning_label->setText(QStringLiteral("Analyzed Files: %1/%1").arg(valid));
    duplicates_label->setText(
        QStringLiteral("Analyzed Duplicates: %1").arg(result.duplicates.size()));
    review_label->setText(QStringLiteral("Analyzed Review: %1").arg(result.review.size()));
    status_label->setText(QStringLiteral("Scan Completed"));
    progress_bar->hide();
    stop_btn->setEnabled(false);
}

void FrontEnd::scan_failed(const QString& message) {
    status_label->setText(QStringLiteral("Scan failed: ") + message);
    return_to_idle();
}

void FrontEnd::return_to_idle() {
    progress_bar->hide();
    start_btn->setEnabled(true);
    stop_btn->setEnabled(false);
    clear_btn->setEnabled(true);
    scan_in_progress = false;
}

}  // namespace sorvane
