#pragma once

// The window's own widgets: the message texts, the count label, the
// progress bar, and the scroll area that holds the window's contents.
// Interface thread only.

#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QScrollArea>
#include <QSize>
#include <QString>
#include <QWidget>

class QContextMenuEvent;
class QKeyEvent;
class QMouseEvent;
class QPaintEvent;

namespace sorvane {

// A message text of the window: the green status line and the result text
// under it. It wraps within the width that the layout gives it and never asks
// for more, so that no path can widen the window: the text on screen carries
// zero-width break opportunities after every path separator and inside every
// long run of characters without a break. The text is plain (a name with '<'
// is never markup) and can be selected with the mouse; copying it gives the
// text as set, without those breaks, and so does its accessible name, which
// screen readers read.
//
// setText(), clear() and text() hide QLabel's and work on the text as set;
// called through a QLabel pointer they see the text on screen.
class MessageLabel : public QLabel {
    Q_OBJECT
public:
    explicit MessageLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    void clear() { setText(QString()); }
    QString text() const { return text_; }
    // The selected part of the text as set; empty without a selection.
    QString selected_text() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void copy_selection() const;
    QString text_;
    // Positions in the text on screen of the inserted breaks, ascending.
    QList<qsizetype> breaks_;
};

// The count label: as wide as the widest of its texts with COUNT_DIGITS-digit
// totals needs, and at least COUNT_LABEL_WIDTH (both in widgets.cpp), so that
// a count is never cut and the row does not shift as the numbers grow. A
// longer text widens it.
class CountLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    QSize widened(QSize size) const;
};

// The progress bar. Its percentage text is drawn in two colours, split where
// the chunk ends: the style sheet's selection-color over the chunk and its
// color over the groove, so that the text stays readable on the light chunk
// and on the dark groove alike.
class ProgressBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The window's contents, inside a WindowArea. Their height for a width is
// the least they need at that width, so that the area scrolls only when the
// window is smaller than that: any height above it goes to the result text,
// which scrolls in its own area.
class WindowContents : public QWidget {
public:
    using QWidget::QWidget;

    int heightForWidth(int width) const override;
};

// The scroll area that fills the window. Where the screen has room for the
// contents, the window is never smaller than their least size, and no scroll
// bar shows; on a screen too small for them (a small screen at a high scale
// factor), the window may be as small as that room, and they scroll.
class WindowArea : public QScrollArea {
public:
    explicit WindowArea(QWidget* parent = nullptr);

    // The most of the screen that the window may need: see window_room.
    void set_room(QSize room);
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSize room_;
};

// The most of a screen's available area `available` that the window takes:
// eight ninths of it each way, less a pixel, which leaves room for a frame
// and title bar that are not known before the window is shown. (Below that,
// Qt also centres a new window on its screen rather than leaving it where
// the frame may not show.)
QSize window_room(QSize available);

// The window's first size on a screen whose available area is `available`:
// `designed`, made smaller to fit window_room(available), but never below
// `least` (the contents' least size) where that fits.
QSize first_window_size(QSize designed, QSize least, QSize available);

}  // namespace sorvane
