// The program: creates the forms and runs the event loop until the main
// window closes. The first command-line argument is opened at start-up.
#include <QApplication>
#include <QIcon>

#include "Quillarium_main.h"

namespace {

int ProgramMain(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/quillarium.png")));
  auto window = ql::CreateForms(QApplication::arguments().mid(1));
  window->show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
