// The window's own widgets (widgets.h).
#include "widgets.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QRegion>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace sorvane {

namespace {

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

}  // namespace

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
    // Screen readers read the accessible name, which would otherwise be the
    // text on screen, breaks and all.
    setAccessibleName(text);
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

QSize CountLabel::sizeHint() const { return widened(QLabel::sizeHint()); }
QSize CountLabel::minimumSizeHint() const { return widened(QLabel::minimumSizeHint()); }

QSize CountLabel::widened(QSize size) const {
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

int WindowContents::heightForWidth(int width) const {
    const QLayout* contents = layout();
    if (!contents || !contents->hasHeightForWidth()) return QWidget::heightForWidth(width);
    return contents->totalMinimumHeightForWidth(width);
}

WindowArea::WindowArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
}

void WindowArea::set_room(QSize room) {
    room_ = room;
    updateGeometry();
}

QSize WindowArea::minimumSizeHint() const {
    if (!widget()) return QScrollArea::minimumSizeHint();
    const QSize least = widget()->minimumSizeHint();
    return room_.isValid() ? least.boundedTo(room_) : least;
}

bool WindowArea::eventFilter(QObject* watched, QEvent* event) {
    // The contents' least size may change with their texts (a longer count):
    // the window's least size follows.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

QSize window_room(QSize available) {
    return {std::max(1, available.width() * 8 / 9 - 1),
            std::max(1, available.height() * 8 / 9 - 1)};
}

QSize first_window_size(QSize designed, QSize least, QSize available) {
    const QSize room = window_room(available);
    return designed.boundedTo(room).expandedTo(least.boundedTo(room));
}

void ProgressBar::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    const bool text_shown = option.textVisible && !option.text.isEmpty();
    option.textVisible = false;
    painter.drawControl(QStyle::CE_ProgressBar, option);
    if (!text_shown) return;

    const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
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

}  // namespace sorvane
