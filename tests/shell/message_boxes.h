// Answers every message box from a timer with OK and keeps its text, so
// that a test can say what the program told the user.
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

class MessageBoxes : public QObject {
 public:
  QStringList Texts;

  MessageBoxes() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // Every box shows its text as it stands: one that would read it as
        // markup is marked, and no test expects the mark.
        Texts << (box->textFormat() == Qt::PlainText ? box->text() : QStringLiteral("[markup] ") + box->text());
        box->done(QMessageBox::Ok);
      }
    });
    timer_.start();
  }

 private:
  QTimer timer_;
};
