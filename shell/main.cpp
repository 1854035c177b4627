// The program: creates the forms and runs the event loop until the main
// window closes, or a signal to end comes. The first command-line argument
// is opened at start-up.
#include <QApplication>
#include <QByteArrayList>
#include <QIcon>

#include "Quillarium_main.h"

namespace {

int ProgramMain(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setWindowIcon(QIcon(QStringLiteral(":/icons/quillarium.png")));
  // The arguments as bytes (Qt has taken its own out of argv): a file name
  // need not be valid UTF-8, and QApplication::arguments() would replace
  // what is not, so that no such file could be opened.
  QByteArrayList arguments;
  for (int i = 1; i < argc; ++i) arguments << QByteArray(argv[i]);
  auto window = ql::CreateForms(arguments);
  ql::InstallQuitSignals();
  window->show();
  const int status = QApplication::exec();
  // However the loop ended, the drag-out copies go.
  ql::DeleteFolder(ql::TempFolder);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return ProgramMain(argc, argv); }
