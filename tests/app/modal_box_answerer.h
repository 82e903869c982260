#pragma once

// Answers the message boxes that a handler runs modally, as a user would:
// a timer polls for the active modal widget, records what the box shows and
// clicks one of its buttons (or presses Escape, or closes the box). Boxes that
// appear after the planned replies run out are recorded and dismissed with
// Escape, so a test never hangs on an unexpected box.

#include <QAbstractButton>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

namespace sorvane::test {

// Return is pressed where the box has its focus, as a user's key reaches it.
enum class Reply { Yes, No, Ok, Escape, Close, Return };

// What one box showed when it was answered.
struct SeenBox {
    QString title;
    QString text;             // the box's own text
    QStringList label_texts;  // every non-empty QLabel of the box
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;  // button texts without '&', in the box's order
};

class ModalBoxAnswerer {
public:
    // `inspect` runs on the first box while it is open, for checks of its
    // widgets and layout.
    explicit ModalBoxAnswerer(std::vector<Reply> replies,
                              std::function<void(QMessageBox*)> inspect = {})
        : replies_(replies.begin(), replies.end()), inspect_(std::move(inspect)) {
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }

    const std::vector<SeenBox>& seen() const { return seen_; }
    // Replies planned but not used (a box that should have come did not).
    std::size_t unused_replies() const { return replies_.size(); }

    static QAbstractButton* button_with_text(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons()) {
            if (QString(b->text()).remove('&') == text) return b;
        }
        return nullptr;
    }

private:
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->property("sorvane_test_answered").toBool()) return;
        box->setProperty("sorvane_test_answered", true);

        SeenBox s;
        s.title = box->windowTitle();
        s.text = box->text();
        s.icon = box->icon();
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) s.label_texts << label->text();
        }
        for (QAbstractButton* b : box->buttons()) s.buttons << QString(b->text()).remove('&');
        if (inspect_ && seen_.empty()) inspect_(box);
        seen_.push_back(s);

        const Reply reply = replies_.empty() ? Reply::Escape : replies_.front();
        if (!replies_.empty()) replies_.pop_front();
        // Answer from a fresh event so that the box is fully shown first.
        QPointer<QMessageBox> guard(box);
        QTimer::singleShot(0, [guard, reply] {
            if (!guard) return;
            switch (reply) {
                case Reply::Yes:
                    click(guard, QStringLiteral("Yes"));
                    break;
                case Reply::No:
                    click(guard, QStringLiteral("No"));
                    break;
                case Reply::Ok:
                    click(guard, QStringLiteral("OK"));
                    break;
                case Reply::Escape:
                    QTest::keyClick(guard.data(), Qt::Key_Escape);
                    break;
                case Reply::Close:
                    guard->close();
                    break;
                case Reply::Return: {
                    QWidget* focus = guard->focusWidget();
                    QTest::keyClick(focus ? focus : guard.data(), Qt::Key_Return);
                    break;
                }
            }
        });
    }

    static void click(QMessageBox* box, const QString& text) {
        QAbstractButton* b = button_with_text(box, text);
        if (b) {
            QTest::mouseClick(b, Qt::LeftButton);
        } else {
            ADD_FAILURE() << "no button " << text.toStdString() << " in box "
                          << box->windowTitle().toStdString();
            box->reject();
        }
    }

    std::deque<Reply> replies_;
    std::function<void(QMessageBox*)> inspect_;
    std::vector<SeenBox> seen_;
    QTimer timer_;
};

}  // namespace sorvane::test
