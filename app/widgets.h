#pragma once

// The window's own widgets: the message texts, the count label and the
// progress bar. Interface thread only.

#include <QLabel>
#include <QList>
#include <QProgressBar>
#include <QString>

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

}  // namespace sorvane
