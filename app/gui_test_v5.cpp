// The main window and the scan controller.
#include "gui_test_v5.h"

#include <QAction>
#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegion>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

#ifdef Q_OS_WIN
#include <qt_windows.h>
// After windows.h, whose types it needs.
#include <shobjidl.h>
#endif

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
QPushButton:disabled { color: #484F58; border: 1px solid #21262D; }
QPushButton#primary:disabled { background-color: #145845; color: #0D1117; }
QPushButton#secondary:disabled { color: #484F58; border: 1px solid #21262D; }
QRadioButton::indicator { width: 18px; height: 18px; border-radius: 11px; border: 2px solid #30363D; background-color: #161B22; }
QRadioButton::indicator:checked { background-color: #26FFB1; border: 2px solid #26FFB1; }
#Separator { border-top: 2px solid #26FFB1; max-height: 2px; }
QProgressBar { border: none; background-color: #161B22; height: 4px; selection-color: #0D1117; }
QProgressBar::chunk { background-color: #26FFB1; }
QMessageBox { background-color: #0D1117; icon-size: 40px; }
QMessageBox QLabel { color: #C9D1D9; font-size: 13px; padding-left: 10px; }
QMessageBox QPushButton { min-width: 70px; font-size: 12px; }
)");

// The header buttons ABOUT and SUPPORT.
const QString MINI_STYLE = QStringLiteral(R"(
QPushButton { background-color: #21262D; border: 1px solid #30363D; border-radius: 4px; color: #8B949E; font-size: 11px; font-weight: bold; padding: 2px 10px; }
QPushButton:hover { background-color: #30363D; color: #C9D1D9; }
QPushButton:disabled { color: #484F58; border: 1px solid #21262D; }
)");

// Secure Delete: a red outline button.
const QString SECURE_DELETE_STYLE = QStringLiteral(R"(
QPushButton { background-color: transparent; color: #FF6B6B; border: 1px solid #442D2D; border-radius: 6px; padding: 10px 18px; font-weight: 600; }
QPushButton:hover { background-color: #1A1F24; border: 1px solid #FF6B6B; color: #FF8787; }
QPushButton:pressed { background-color: #2A1A1A; border: 1px solid #FF8787; color: #FFB3B3; }
QPushButton:disabled { color: #5A2E2E; border: 1px solid #2A1A1A; }
)");

// The result text's scroll area: a slim scroll bar in the colours of the
// buttons, with no arrows.
const QString RESULT_AREA_STYLE = QStringLiteral(R"(
QScrollBar:vertical { background: transparent; border: none; width: 8px; margin: 0px; }
QScrollBar::handle:vertical { background-color: #30363D; border-radius: 4px; min-height: 12px; }
QScrollBar::handle:vertical:hover { background-color: #484F58; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
)");

const QString COUNT_LABEL_STYLE = QStringLiteral("color: #C9D1D9; font-weight: 600;");
const QString STATUS_STYLE = QStringLiteral("color: #26FFB1; font-weight: bold;");

const QString ICON_FILE = QStringLiteral("QLX-Icon-v3.ico");

// The count label's least width, which keeps the row as it always looked
// where short counts fit in it.
constexpr int COUNT_LABEL_WIDTH = 180;
// The texts of the count label, each shown whole with totals of up to this
// many digits.
const char* const COUNT_TEXTS[] = {"Scanning: %1/%1", "Analyzing: %1/%1", "Analyzed Files: %1/%1"};
constexpr int COUNT_DIGITS = 7;

// The zero-width space: a line may break after it, and it shows nothing.
constexpr char16_t BREAK = u'\u200B';
constexpr char16_t JOINER = u'\u200D';
// The longest run of characters that a message shows without a break
// opportunity: far narrower than the window, and longer than any word.
constexpr int LONGEST_RUN = 32;

bool is_path_separator(QChar c) { return c == u'/' || c == u'\\'; }

// True when a line break before position `i` of `text` would split a
// character: a surrogate pair, a letter and its marks, a joined sequence.
bool inside_character(const QString& text, qsizetype i) {
    const QChar c = text.at(i);
    if (c.isLowSurrogate() || c == JOINER || text.at(i - 1) == JOINER) return true;
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
        code = QChar::surrogateToUcs4(c, text.at(i + 1));
    return QChar::isMark(code);
}

// `text` as shown by a MessageLabel: a break opportunity after every path
// separator and after every LONGEST_RUN characters without one. `breaks`
// receives the positions of the inserted breaks.
QString with_breaks(const QString& text, QList<qsizetype>& breaks) {
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        shown += c;
        if (c.isSpace() || c == BREAK) {
            run = 0;
            continue;
        }
        ++run;
        if (i + 1 == text.size()) break;
        const QChar next = text.at(i + 1);
        if (next.isSpace() || next == BREAK || inside_character(text, i + 1)) continue;
        if (is_path_separator(c) || run >= LONGEST_RUN) {
            breaks.append(shown.size());
            shown += QChar(BREAK);
            run = 0;
        }
    }
    return shown;
}

// The count label: as wide as the widest of its texts with COUNT_DIGITS-digit
// totals needs, and at least COUNT_LABEL_WIDTH, so that a count is never cut
// and the row does not shift as the numbers grow. A longer text widens it.
class CountLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override { return widened(QLabel::sizeHint()); }
    QSize minimumSizeHint() const override { return widened(QLabel::minimumSizeHint()); }

private:
    QSize widened(QSize size) const {
        ensurePolished();  // the style sheet sets the font
        const QFontMetrics metrics(font());
        QChar widest_digit = u'0';
        for (char16_t d = u'1'; d <= u'9'; ++d)
            if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(widest_digit))
                widest_digit = QChar(d);
        const QString total(COUNT_DIGITS, widest_digit);
        int text_width = metrics.horizontalAdvance(QLabel::text());
        for (const char* count_text : COUNT_TEXTS)
            text_width = std::max(
                text_width, metrics.horizontalAdvance(QString::fromLatin1(count_text).arg(total)));
        const QMargins margins = contentsMargins();
        const int width = text_width + margins.left() + margins.right() + 2 * margin();
        size.setWidth(std::max({size.width(), width, COUNT_LABEL_WIDTH}));
        return size;
    }
};

// The progress bar. Its percentage text is drawn in two colours, split where
// the chunk ends: the style sheet's selection-color over the chunk and its
// color over the groove, so that the text stays readable on the light chunk
// and on the dark groove alike.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionProgressBar option;
        initStyleOption(&option);
        const bool text_shown = option.textVisible && !option.text.isEmpty();
        option.textVisible = false;
        painter.drawControl(QStyle::CE_ProgressBar, option);
        if (!text_shown) return;

        const QRect contents =
            style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
        const QRect label = style()->subElementRect(QStyle::SE_ProgressBarLabel, &option, this);
        const qint64 span = qint64(option.maximum) - option.minimum;
        const qint64 done = std::clamp(qint64(option.progress) - option.minimum, qint64(0), span);
        QRect chunk = contents;
        chunk.setWidth(span > 0 ? static_cast<int>(done * contents.width() / span) : 0);
        const bool from_right = option.invertedAppearance != (layoutDirection() == Qt::RightToLeft);
        if (from_right) chunk.moveRight(contents.right());

        const int flags = static_cast<int>(option.textAlignment) | Qt::TextSingleLine;
        painter.save();
        painter.setClipRect(chunk);
        painter.setPen(option.palette.color(QPalette::HighlightedText));
        painter.drawText(label, flags, option.text);
        painter.restore();
        painter.setClipRegion(QRegion(rect()).subtracted(chunk));
        painter.setPen(option.palette.color(QPalette::Text));
        painter.drawText(label, flags, option.text);
    }
};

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

QLabel* make_count_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(COUNT_LABEL_STYLE);
    return label;
}

}  // namespace

void register_application_identity() {
    // The status is of no consequence to the program: without an ID its
    // windows are grouped by the executable's path instead.
#ifdef Q_OS_WIN
    SetCurrentProcessExplicitAppUserModelID(
        QString::fromLatin1(APP_USER_MODEL_ID).toStdWString().c_str());
#else
    QGuiApplication::setDesktopFileName(QString::fromLatin1(APP_USER_MODEL_ID));
#endif
}

QString resource_path(const QString& relative_path) {
    static const bool registered = (register_front_end_resources(), true);
    Q_UNUSED(registered);
    return QDir(QStringLiteral(":/resources")).filePath(relative_path);
}

MessageLabel::MessageLabel(QWidget* parent) : QLabel(parent) {
    // Only the height follows the text; the width is the layout's.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setWordWrap(true);
    setTextFormat(Qt::PlainText);  // a name with '<' is never markup
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void MessageLabel::setText(const QString& text) {
    text_ = text;
    breaks_.clear();
    QLabel::setText(with_breaks(text, breaks_));
}

QString MessageLabel::selected_text() const {
    if (!hasSelectedText()) return {};
    const QString shown = QLabel::text();
    const qsizetype start = selectionStart();
    const qsizetype end = std::min(start + QLabel::selectedText().size(), shown.size());
    auto next_break = std::lower_bound(breaks_.cbegin(), breaks_.cend(), start);
    QString selected;
    for (qsizetype i = start; i < end; ++i) {
        if (next_break != breaks_.cend() && *next_break == i) {
            ++next_break;
            continue;
        }
        selected += shown.at(i);
    }
    return selected;
}

void MessageLabel::copy_selection() const {
    if (hasSelectedText()) QGuiApplication::clipboard()->setText(selected_text());
}

void MessageLabel::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        copy_selection();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void MessageLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // The label has just put the text on screen into the selection clipboard.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && hasSelectedText())
        clipboard->setText(selected_text(), QClipboard::Selection);
}

void MessageLabel::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(hasSelectedText());
    connect(copy, &QAction::triggered, this, [this] { copy_selection(); });
    menu.addSeparator();
    QAction* select_all = menu.addAction(tr("Select All"));
    connect(select_all, &QAction::triggered, this,
            [this] { setSelection(0, static_cast<int>(QLabel::text().size())); });
    menu.exec(event->globalPos());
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
    scan_row->addWidget(start_btn, 3);
    scan_row->addWidget(stop_btn, 1);
    main_layout->addLayout(scan_row);

    // 8. Progress: a busy indicator until the first event with a total.
    progress_bar = new ProgressBar(w);
    progress_bar->setRange(0, 0);
    main_layout->addWidget(progress_bar);

    // 9. Live counts.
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
    main_layout->addLayout(status_layout);

    // 10. Result counts.
    auto* results_info_row = new QHBoxLayout();
    result_duplicates = make_count_label(w);
    result_review = make_count_label(w);
    clear_btn = make_button(QStringLiteral("Clear Results"), w, QStringLiteral("actionBtn"));
    results_info_row->addWidget(result_duplicates);
    results_info_row->addWidget(result_review);
    results_info_row->addStretch();
    results_info_row->addWidget(clear_btn);
    main_layout->addLayout(results_info_row);

    // 11-12. Messages.
    status_label = new MessageLabel(w);
    status_label->setStyleSheet(STATUS_STYLE);
    main_layout->addWidget(status_label);

    // 12-13. The result text at the top of the free height, so that the
    // bottom row sits at the bottom edge. A text taller than that space (a
    // move's paths and log path, wrapped) scrolls rather than being cut or
    // making the window grow.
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
    main_layout->addWidget(result_area, 1);

    // 14. Result actions and Exit.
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

    // The start-up texts of the counts and messages, the enabled states and
    // the hidden bar.
    apply_state(WindowState::Idle);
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
