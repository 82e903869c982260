// The main window and the scan controller: the window's state table and
// the handlers that move between its states.
#include "gui_test_v5.h"

#include "platform/app_platform.h"
#include "style_sheets.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

// The icon is compiled into the front-end library; a static library's
// resources must be registered by hand, from the global namespace.
static void register_front_end_resources() { Q_INIT_RESOURCE(sorvane); }

namespace sorvane {

namespace {

const QString ICON_FILE = QStringLiteral("QLX-Icon-v3.ico");
// The window's size where the screen has room for it.
constexpr QSize DESIGNED_SIZE(850, 600);

// What a window state resets on entry.
enum class Reset {
    Nothing,
    NewScan,  // the bar at 0, the three live counts at 0
    All,      // every count, the status line and the result text
};

// One row of the window's state table.
struct StateRow {
    bool start, stop, clear, actions, bar_shown;
    Reset reset;
};

// `actions` are Move Duplicates, Move Review, Move All and Secure Delete.
StateRow row_of(FrontEnd::WindowState state) {
    using S = FrontEnd::WindowState;
    // clang-format off
    switch (state) {
        //                                start  stop   clear  actions bar
        case S::Idle:            return {true,  false, false, false,  false, Reset::All};
        case S::Scanning:        return {false, true,  false, false,  true,  Reset::NewScan};
        case S::Stopping:        return {false, false, true,  false,  true,  Reset::Nothing};
        case S::StoppingCleared: return {false, false, false, false,  true,  Reset::All};
        case S::ScanEnded:       return {true,  false, true,  false,  false, Reset::Nothing};
        case S::Completed:       return {true,  false, true,  true,   false, Reset::Nothing};
        case S::Recycled:        return {true,  false, true,  false,  false, Reset::Nothing};
    }
    // clang-format on
    Q_UNREACHABLE();
    return {};
}

QPushButton* make_button(const QString& text, QWidget* parent, const QString& object_name = {}) {
    auto* button = new QPushButton(text, parent);
    if (!object_name.isEmpty()) button->setObjectName(object_name);
    return button;
}

// Why `folder` cannot be scanned, or empty when it can: it is not there, or
// it is something other than a folder, or one this process cannot list (its
// permissions, or on Windows another program that holds it).
QString folder_problem(const QString& folder) {
    const QFileInfo info(folder);
    if (!info.exists())  // a link to nothing too
        return QStringLiteral("Folder not found: %1").arg(folder);
    if (!info.isDir() || !info.isReadable() || !info.isExecutable() ||
        !platform::folder_can_be_listed(folder))
        return QStringLiteral("Cannot open the folder: %1").arg(folder);
    return {};
}

QLabel* make_count_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(COUNT_LABEL_STYLE);
    return label;
}

}  // namespace

void register_application_identity() {
    platform::set_desktop_identity(QString::fromLatin1(APP_USER_MODEL_ID));
}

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
    WindowArea& area = build_frame();
    auto* layout = new QVBoxLayout(contents);
    layout->setContentsMargins(40, 30, 40, 30);
    layout->setSpacing(12);
    add_header(*layout);
    add_folder_choice(*layout);
    add_level_choice(*layout);
    add_scan_controls(*layout);
    add_results(*layout);
    add_action_row(*layout);
    connect_buttons();

    // The start-up texts of the counts and messages, the enabled states and
    // the hidden bar.
    apply_state(WindowState::Idle);
    set_first_size(area);
}

WindowArea& FrontEnd::build_frame() {
    window = std::make_unique<QWidget>();
    window->setWindowIcon(QIcon(resource_path(ICON_FILE)));
    window->setWindowTitle(QStringLiteral("Sorvane"));
    window->setStyleSheet(MAIN_STYLE);
    window->installEventFilter(this);

    // Every widget sits in the contents, which scroll only on a screen too
    // small for them.
    auto* window_layout = new QVBoxLayout(window.get());
    window_layout->setContentsMargins(0, 0, 0, 0);
    auto* area = new WindowArea(window.get());
    area->setStyleSheet(WINDOW_AREA_STYLE);
    window_layout->addWidget(area);
    contents = new WindowContents(area);
    area->setWidget(contents);
    return *area;
}

// 1. Header.
void FrontEnd::add_header(QVBoxLayout& layout) {
    QWidget* w = contents;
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
    layout.addLayout(header_layout);
}

// 2-3. Folder.
void FrontEnd::add_folder_choice(QVBoxLayout& layout) {
    QWidget* w = contents;
    select_folder_label = new QLabel(QStringLiteral("Select Folder"), w);
    layout.addWidget(select_folder_label);
    auto* folder_row = new QHBoxLayout();
    folder_input = new QLineEdit(w);
    folder_input->setPlaceholderText(QStringLiteral("Select folder to clean..."));
    browse_btn = make_button(QStringLiteral("Browse"), w);
    folder_row->addWidget(folder_input, 4);
    folder_row->addWidget(browse_btn, 1);
    layout.addLayout(folder_row);
}

// 4. Separator, drawn by the style sheet; 5-6. Cleaning level.
void FrontEnd::add_level_choice(QVBoxLayout& layout) {
    QWidget* w = contents;
    line = new QFrame(w);
    line->setObjectName(QStringLiteral("Separator"));
    line->setFrameShape(QFrame::NoFrame);
    // A frame without a shape has no size hint and the layout would give it
    // no height at all; the sheet's max-height caps it at the 2 pixels drawn.
    line->setMinimumHeight(2);
    layout.addWidget(line);

    cleaning_label = new QLabel(QStringLiteral("Cleaning Level"), w);
    layout.addWidget(cleaning_label);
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
    layout.addLayout(radio_row);
}

// 7. Scan buttons; 8. progress; 9. live counts.
void FrontEnd::add_scan_controls(QVBoxLayout& layout) {
    QWidget* w = contents;
    auto* scan_row = new QHBoxLayout();
    start_btn = make_button(QStringLiteral("Start Scan"), w, QStringLiteral("primary"));
    stop_btn = make_button(QStringLiteral("Stop Scan"), w, QStringLiteral("secondary"));
    start_btn->setFixedHeight(42);
    stop_btn->setFixedHeight(42);
    scan_row->addWidget(start_btn, 3);
    scan_row->addWidget(stop_btn, 1);
    layout.addLayout(scan_row);

    // A busy indicator until the first event with a total.
    progress_bar = new ProgressBar(w);
    progress_bar->setRange(0, 0);
    layout.addWidget(progress_bar);

    auto* status_layout = new QHBoxLayout();
    scanning_label = new CountLabel(w);
    scanning_label->setStyleSheet(COUNT_LABEL_STYLE);
    scanning_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    scanning_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    duplicates_label = make_count_label(w);
    review_label = make_count_label(w);
    status_layout->addWidget(scanning_label);
    status_layout->addStretch(2);
    status_layout->addWidget(duplicates_label);
    status_layout->addStretch(3);
    status_layout->addWidget(review_label);
    layout.addLayout(status_layout);
}

// 10. Result counts; 11-12. messages; 12-13. the result text.
void FrontEnd::add_results(QVBoxLayout& layout) {
    QWidget* w = contents;
    auto* results_info_row = new QHBoxLayout();
    result_duplicates = make_count_label(w);
    result_review = make_count_label(w);
    clear_btn = make_button(QStringLiteral("Clear Results"), w, QStringLiteral("actionBtn"));
    results_info_row->addWidget(result_duplicates);
    results_info_row->addWidget(result_review);
    results_info_row->addStretch();
    results_info_row->addWidget(clear_btn);
    layout.addLayout(results_info_row);

    status_label = new MessageLabel(w);
    status_label->setStyleSheet(STATUS_STYLE);
    layout.addWidget(status_label);

    // The result text at the top of the free height, so that the bottom row
    // sits at the bottom edge. A text taller than that space (a move's paths
    // and log path, wrapped) scrolls rather than being cut or making the
    // window grow.
    auto* result_area = new QScrollArea(w);
    result_area->setFrameShape(QFrame::NoFrame);
    result_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    result_area->setWidgetResizable(true);
    result_area->setStyleSheet(RESULT_AREA_STYLE);
    action_result_label = new MessageLabel(result_area);
    action_result_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    result_area->setWidget(action_result_label);
    // No taller a minimum than the one line of the label alone.
    result_area->setMinimumHeight(action_result_label->minimumSizeHint().height());
    layout.addWidget(result_area, 1);
}

// 14. Result actions and Exit.
void FrontEnd::add_action_row(QVBoxLayout& layout) {
    QWidget* w = contents;
    auto* bottom_row = new QHBoxLayout();
    move_dup_btn = make_button(QStringLiteral("Move Duplicates"), w, QStringLiteral("actionBtn"));
    move_review_btn = make_button(QStringLiteral("Move Review"), w, QStringLiteral("actionBtn"));
    move_all_btn = make_button(QStringLiteral("Move All"), w, QStringLiteral("actionBtn"));
    secure_delete_btn = make_button(QStringLiteral("Secure Delete"), w);
    secure_delete_btn->setStyleSheet(SECURE_DELETE_STYLE);
    exit_btn = make_button(QStringLiteral("Exit"), w, QStringLiteral("actionBtn"));
    for (QPushButton* b : {move_dup_btn, move_review_btn, move_all_btn, secure_delete_btn})
        bottom_row->addWidget(b);
    bottom_row->addStretch();
    bottom_row->addWidget(exit_btn);
    layout.addLayout(bottom_row);
}

void FrontEnd::connect_buttons() {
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
    connect(exit_btn, &QPushButton::clicked, window.get(), &QWidget::close);
}

// The first size on the screen the window opens on, with the style sheet's
// fonts and paddings in the contents' least size.
void FrontEnd::set_first_size(WindowArea& area) {
    window->ensurePolished();
    const QScreen* screen = window->screen();
    if (!screen) {
        window->resize(DESIGNED_SIZE);
        return;
    }
    const QSize available = screen->availableGeometry().size();
    area.set_room(window_room(available));
    window->resize(first_window_size(DESIGNED_SIZE, contents->minimumSizeHint(), available));
}

void FrontEnd::apply_state(WindowState state) {
    const StateRow row = row_of(state);
    start_btn->setEnabled(row.start);
    stop_btn->setEnabled(row.stop);
    clear_btn->setEnabled(row.clear);
    for (QPushButton* b : {move_dup_btn, move_review_btn, move_all_btn, secure_delete_btn})
        b->setEnabled(row.actions);
    progress_bar->setVisible(row.bar_shown);
    if (row.reset == Reset::NewScan) {
        // A bar that an earlier scan left at its last value starts again at 0.
        progress_bar->setValue(0);
    }
    if (row.reset != Reset::Nothing) {
        scanning_label->setText(QStringLiteral("Scanning: 0"));
        duplicates_label->setText(QStringLiteral("Analyzing Duplicates: 0"));
        review_label->setText(QStringLiteral("Analyzing Review: 0"));
    }
    if (row.reset == Reset::All) {
        show_result_counts(0, 0);
        status_label->clear();
        action_result_label->clear();
    }
    state_ = state;
    scan_in_progress = state == WindowState::Scanning;
}

void FrontEnd::show_result_counts(qsizetype duplicates, qsizetype review) {
    result_duplicates->setText(QStringLiteral("Duplicates Found: %1").arg(duplicates));
    result_review->setText(QStringLiteral("Review Required: %1").arg(review));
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
    // The chooser answers with '/' on every system. The field shows the
    // system's own separators: the scan takes the folder text as it stands and
    // adds the system's separator after it, so on Windows every path the
    // window and the logs show would otherwise mix '/' and '\'.
    if (!folder.isEmpty()) folder_input->setText(QDir::toNativeSeparators(folder));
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
        diagnostics->diagnostic(QStringLiteral("No folder selected"));
        return;
    }
    // A folder that is not there, or cannot be listed, is said so here:
    // the scan would only find nothing in it.
    if (const QString why = folder_problem(folder); !why.isEmpty()) {
        status_label->setText(why);
        return;
    }

    apply_state(WindowState::Scanning);
    status_label->setText(QStringLiteral("Scanning..."));

    release_worker();
    worker = std::make_unique<Worker>(folder, level, engine_);
    connect(worker.get(), &Worker::finished, this, &FrontEnd::scan_finished, Qt::QueuedConnection);
    connect(worker.get(), &Worker::progress_update, this, &FrontEnd::update_live_counts,
            Qt::QueuedConnection);
    connect(worker.get(), &Worker::failed, this, &FrontEnd::scan_failed, Qt::QueuedConnection);
    worker->start();
}

void FrontEnd::stop_scan() {
    // Stop Scan is enabled in Scanning only.
    if (state_ != WindowState::Scanning) return;
    // A thread that has already ended has its outcome on the way.
    if (worker && worker->isRunning()) {
        worker->stop();
        status_label->setText(QStringLiteral("Stopping scan... Please wait."));
    }
    apply_state(WindowState::Stopping);
}

void FrontEnd::clear_results() {
    switch (state_) {
        case WindowState::Scanning:
            return;  // Clear Results is disabled there
        case WindowState::Stopping:
        case WindowState::StoppingCleared:
            // The stopped scan's outcome is still to come.
            apply_state(WindowState::StoppingCleared);
            return;
        case WindowState::Idle:
        case WindowState::ScanEnded:
        case WindowState::Completed:
        case WindowState::Recycled:
            apply_state(WindowState::Idle);
            return;
    }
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
        status_label->setText(QString::fromLatin1(ABORTED_STATUS));
        apply_state(WindowState::ScanEnded);
        return;
    }
    if (result.empty) {
        status_label->setText(QString::fromLatin1(EMPTY_STATUS));
        show_result_counts(0, 0);
        apply_state(WindowState::ScanEnded);
        return;
    }

    scan_result = result;
    action_result_label->setText(summary_text(result));
    show_result_counts(result.duplicates.size(), result.review.size());
    apply_state(WindowState::Completed);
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
}

void FrontEnd::scan_failed(const QString& message) {
    status_label->setText(QStringLiteral("Scan failed: ") + message);
    apply_state(WindowState::ScanEnded);
}

}  // namespace sorvane
