#include "ql_i18n.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "ext_api.h"

namespace ql {

TShellStrings ShellStrings;
std::unique_ptr<TMOFile> TranslationCatalog;

namespace {

// Sets a caption only when its translation differs: setting an edit's text
// again would move its cursor and drop its undo history for nothing.
template <class Get, class Set>
void Retext(Get&& Current, Set&& Assign) {
  const QString text = Current();
  const QString translated = TranslateText(text);
  if (translated != text) Assign(translated);
}

void TranslateCaption(QWidget* W) {
  if (W->isWindow()) {
    Retext([W] { return W->windowTitle(); }, [W](const QString& t) { W->setWindowTitle(t); });
  } else if (auto* tool = qobject_cast<QToolButton*>(W); tool && tool->defaultAction()) {
    // A toolbar button shows its action's text, and takes it again whenever
    // the action changes, so the text is translated on the action.
    QAction* a = tool->defaultAction();
    Retext([a] { return a->iconText(); }, [a](const QString& t) { a->setIconText(t); });
  } else if (auto* button = qobject_cast<QAbstractButton*>(W)) {
    Retext([button] { return button->text(); }, [button](const QString& t) { button->setText(t); });
  } else if (auto* label = qobject_cast<QLabel*>(W)) {
    Retext([label] { return label->text(); }, [label](const QString& t) { label->setText(t); });
  } else if (auto* group = qobject_cast<QGroupBox*>(W)) {
    Retext([group] { return group->title(); }, [group](const QString& t) { group->setTitle(t); });
  } else if (auto* edit = qobject_cast<QLineEdit*>(W)) {
    Retext([edit] { return edit->text(); }, [edit](const QString& t) { edit->setText(t); });
  } else if (auto* combo = qobject_cast<QComboBox*>(W); combo && combo->isEditable()) {
    // The text in the edit; the item list stays as it is.
    Retext([combo] { return combo->currentText(); }, [combo](const QString& t) { combo->setEditText(t); });
  }
  if (auto* pages = qobject_cast<QTabWidget*>(W))
    for (int i = 0; i < pages->count(); ++i)
      Retext([pages, i] { return pages->tabText(i); }, [pages, i](const QString& t) { pages->setTabText(i, t); });
}

// Controls whose inside is not walked: menus have their own walk; the
// status panels, lists (their column captions come from the resource
// strings), combo lists, tab bars and spin boxes keep their texts.
bool Opaque(QWidget* W) {
  return qobject_cast<QMenuBar*>(W) || qobject_cast<QStatusBar*>(W) || qobject_cast<QAbstractItemView*>(W) ||
         qobject_cast<QComboBox*>(W) || qobject_cast<QTabBar*>(W) || qobject_cast<QAbstractSpinBox*>(W);
}

void TranslateChildren(QWidget* Control) {
  for (QObject* o : Control->children()) {
    auto* child = qobject_cast<QWidget*>(o);
    // Dialogs and popup menus owned by a form are windows of their own.
    if (!child || child->isWindow() || qobject_cast<QMenuBar*>(child)) continue;
    TranslateCaption(child);
    if (!Opaque(child)) TranslateChildren(child);
  }
}

void TranslateAction(QAction* Action) {
  if (Action->isSeparator()) return;
  if (QMenu* menu = Action->menu()) {
    Retext([menu] { return menu->title(); }, [menu](const QString& t) { menu->setTitle(t); });
    TranslateMenuItems(menu);
  } else {
    Retext([Action] { return Action->text(); }, [Action](const QString& t) { Action->setText(t); });
  }
}

std::string Utf8(const std::string& Text) { return Text; }
std::string Utf8(const QString& Text) { return Text.toStdString(); }
void Assign(std::string& Field, const std::string& Text) { Field = Text; }
void Assign(QString& Field, const std::string& Text) { Field = QString::fromStdString(Text); }

// Each field's English text, as a default-made set holds it, is looked up.
template <class Strings, class Field>
void ReplaceStrings(Strings& Current, std::initializer_list<Field Strings::*> Fields) {
  const Strings english;
  for (Field Strings::*f : Fields) {
    const std::string translated = TranslationCatalog->Translate(Utf8(english.*f));
    if (!translated.empty()) Assign(Current.*f, translated);
  }
}

}  // namespace

QString FindCatalog(const QString& Name) {
  // Beside the program (the build folder), then where cmake --install puts
  // them, then the current folder.
  const QString program = QCoreApplication::applicationDirPath();
  for (const QString& folder : {program, program + QStringLiteral("/../share/quillarium"), QDir::currentPath()}) {
    const QString path = QDir(folder).filePath(Name);
    if (QFileInfo(path).isFile()) return path;
  }
  return Name;
}

void LoadCatalog(const QString& Name) {
  const QString path = FindCatalog(Name);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw ECatalogError("Cannot open the catalogue \"" + path.toStdString() +
                        "\": " + file.errorString().toStdString());
  if (file.size() > static_cast<qint64>(TMOFile::MaxSize))
    throw ECatalogError("\"" + path.toStdString() + "\" is not a message catalogue (too large).");
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw ECatalogError("Cannot read the catalogue \"" + path.toStdString() +
                        "\": " + file.errorString().toStdString());
  TranslationCatalog = std::make_unique<TMOFile>(
      TMOFile::Parse(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), path.toStdString()));
}

QString TranslateText(const QString& Text) {
  if (!TranslationCatalog || Text.isEmpty()) return Text;
  const std::string translated = TranslationCatalog->Translate(Text.toStdString());
  return translated.empty() ? Text : QString::fromStdString(translated);
}

void TranslateControls(QWidget* Control) {
  TranslateCaption(Control);
  TranslateChildren(Control);
}

void TranslateMenuItems(QMenu* Item) {
  for (QAction* a : Item->actions()) TranslateAction(a);
}

void TranslateForm(QWidget* Form) {
  if (!TranslationCatalog || !Form) return;
  TranslateControls(Form);
  // menuWidget(), not menuBar(): the latter would make a menu bar.
  if (auto* window = qobject_cast<QMainWindow*>(Form))
    if (auto* menu = qobject_cast<QMenuBar*>(window->menuWidget()))
      for (QAction* a : menu->actions()) TranslateAction(a);
}

void TranslateResourceStrings() {
  if (!TranslationCatalog) return;
  ReplaceStrings(ResourceStrings,
                 {&TResourceStrings::cpfilename, &TResourceStrings::cpsize, &TResourceStrings::cptype,
                  &TResourceStrings::cptime, &TResourceStrings::cpattributes, &TResourceStrings::cptitle,
                  &TResourceStrings::cpartist, &TResourceStrings::cpcomposer, &TResourceStrings::cpalbum,
                  &TResourceStrings::cpfile, &TResourceStrings::cpfolder});
  ReplaceStrings(ShellStrings,
                 {&TShellStrings::rsextractall, &TShellStrings::rsextractselected, &TShellStrings::rscannotconnect,
                  &TShellStrings::rsnoversion, &TShellStrings::rschecking});
}

}  // namespace ql
