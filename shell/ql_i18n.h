// The shell's translatable texts built at run time, and the translation of
// the forms through a gettext catalogue.
//
// The interface is written in English. A language command loads a
// catalogue and passes the captions of chosen forms through it, control by
// control and menu item by menu item; for Polish it also replaces the
// texts below and the engine's ResourceStrings. Nothing is remembered: each
// start begins in English.
#pragma once

#include <QString>
#include <memory>

#include "ql_mofile.h"

class QMenu;
class QWidget;

namespace ql {

struct TShellStrings {
  QString rsextractall = QStringLiteral("Extract all");
  QString rsextractselected = QStringLiteral("Extract selected");
  QString rscannotconnect = QStringLiteral("Cannot connect to Kavrel Quillarium website.");
  // The server answered, but not with a version text.
  QString rsnoversion = QStringLiteral("Kavrel Quillarium website did not tell the latest version.");
  // The manual update check's wait.
  QString rschecking = QStringLiteral("Checking for updates...");
};
extern TShellStrings ShellStrings;

// The loaded catalogue; none until a language command runs.
extern std::unique_ptr<TMOFile> TranslationCatalog;

// Where a catalogue of that bare name is: beside the executable, else in
// the current folder. The name itself when it is in neither, so that the
// reader's message names it.
QString FindCatalog(const QString& Name);
// Reads the catalogue FindCatalog gives and makes it the loaded one. On an
// error (ECatalogError) the loaded catalogue stays as it was.
void LoadCatalog(const QString& Name);

// Text's translation; Text itself without a catalogue or without a
// (non-empty) translation.
QString TranslateText(const QString& Text);
// The captions of a control and of every control on it, at any depth;
// other windows on it (dialogs it owns) are forms of their own.
void TranslateControls(QWidget* Control);
// The items of a menu and of its submenus.
void TranslateMenuItems(QMenu* Item);
// A form's caption, its controls and its main menu; nothing without a catalogue.
void TranslateForm(QWidget* Form);
// Replaces ShellStrings and the engine's ResourceStrings by the loaded
// catalogue's translations of their English texts, where it has one.
void TranslateResourceStrings();

}  // namespace ql
