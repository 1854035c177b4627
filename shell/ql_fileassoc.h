// File associations: the dialog that makes the program, for the current
// user, the one that opens twelve kinds of image and archive file, and
// undoes that again, giving each type back to whatever opened it before.
//
// The desktop keeps, per file type, which program opens it: on Windows the
// default value of the class key "Software\Classes\.<ext>", which names a
// programmatic identifier "Kavrel.Quillarium.<ext>" with its open command
// and icon; on the free desktops the user's default-application list
// (mimeapps.list) names a .desktop file per MIME type. TAssociationStore is
// that place; the dialog's logic runs over it. What a type was associated
// with before is remembered below the settings key, in
// "FileAssociation\<ext>" (Exist, Type), and stays after a restore.
#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ext_formats.h"
#include "ql_form.h"

class QCheckBox;
class QGroupBox;
class QPushButton;

namespace Ui {
class TFFileAssociation;
}

namespace ql {

// The dialog's boxes, in index order from the table of formats: "ISO",
// "NRG", "ST", "MSA", "MDS", "MDF", "CCD", "IMG", "BIN", "RAR", "CUE", "CAB".
constexpr int AssociationCount = FormatCount;
// The caption of box Index ("ISO") and its lower-case extension ("iso").
QString AssociationName(int Index);
QString AssociationExtension(int Index);

class TAssociationStore {
 public:
  virtual ~TAssociationStore() = default;

  // Whether the desktop knows the program at all; without that the dialog
  // starts with every box clear.
  virtual bool ProgramRegistered() = 0;
  // Writes the program's open command and icons for the boxes ticked
  // (their indexes, ascending), before any type is pointed at them.
  virtual void WriteProgramKeys(const std::vector<int>& Ticked) = 0;
  // The type's entry: absent, or the value it holds (possibly empty).
  virtual std::optional<QString> ReadType(const QString& Ext) = 0;
  virtual void WriteType(const QString& Ext, const QString& Value) = 0;
  // Removes the entry; the outcome is not reported.
  virtual void DeleteType(const QString& Ext) = 0;
  // The value that points a type at the program, and whether Value does.
  virtual QString ProgramValue(const QString& Ext) const = 0;
  virtual bool NamesProgram(const QString& Ext, const QString& Value) const = 0;
  // Tells the desktop that associations changed.
  virtual void Notify() = 0;
};

// The store of this platform.
std::unique_ptr<TAssociationStore> MakeDesktopAssociations();

// What a type was associated with before the program took it over.
struct TAssociationMemory {
  bool Existed = false;
  QString Type;
};
void RememberAssociation(const QString& Ext, bool Existed, const QString& OldType);
// None when there is no memory, or one without its Exist value.
std::optional<TAssociationMemory> RecallAssociation(const QString& Ext);

bool IsAssociated(TAssociationStore& Store, const QString& Ext);
// The boxes as the dialog starts with them.
std::array<bool, AssociationCount> CurrentAssociations(TAssociationStore& Store);
// OK: associates the ticked types, gives the cleared ones back where the
// program holds them and remembers what they held. Throws on a refused write.
void ApplyAssociations(TAssociationStore& Store, const std::array<bool, AssociationCount>& Ticked);

// The Exec line of a .desktop file that opens one file with Program:
// the path quoted and escaped as the desktop-entry format wants, then %f.
// Throws on a path that the format cannot carry (control characters).
QString DesktopExecLine(const QString& Program);

class TFFileAssociation : public TQLForm {
  Q_OBJECT

 public:
  explicit TFFileAssociation(QWidget* Owner, std::unique_ptr<TAssociationStore> Store = MakeDesktopAssociations());
  ~TFFileAssociation() override;

  QGroupBox* CheckGroup1 = nullptr;
  QPushButton* BBSelectAll = nullptr;
  QPushButton* BBOK = nullptr;
  QPushButton* BBCancel = nullptr;
  QCheckBox* Box(int Index) const { return boxes_[static_cast<size_t>(Index)]; }

  void BBSelectAllClick();
  // Writes the boxes (OK); throws on a refused write.
  void BBOKClick();

 private:
  void FormCreate();

  std::unique_ptr<Ui::TFFileAssociation> ui_;
  std::unique_ptr<TAssociationStore> store_;
  std::array<QCheckBox*, AssociationCount> boxes_{};
};

// Created at start-up after the about box; keeps its boxes between showings.
extern TFFileAssociation* FFileAssociation;

}  // namespace ql
