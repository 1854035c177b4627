// File associations: what each type was opened with before, kept in the
// settings; the stores that make the program the one that opens a type
// (a .desktop file and the default-application list on the free desktops,
// the class keys on Windows); and the dialog that applies the ticked types.
#include "ql_fileassoc.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

#include "ext_formats.h"
#include "ql_config.h"
#include "ui_ql_fileassoc.h"

#ifdef Q_OS_WIN
#include <windows.h>
// after windows.h
#include <shlobj.h>
#else
#include <QProcess>
#endif

// The program's icon lives in the shell library's resources.
static void InitResources() { Q_INIT_RESOURCE(quillarium); }

namespace ql {

TFFileAssociation* FFileAssociation = nullptr;

namespace {

QString Text(std::string_view S) {
  return QString::fromLatin1(S.data(), static_cast<qsizetype>(S.size()));
}

}  // namespace

QString AssociationName(int Index) { return Text(BoxFormat(Index).BoxCaption); }
QString AssociationExtension(int Index) { return Text(BoxFormat(Index).Extension); }

// ---------------------------------------------------------------------------
// The memory of earlier associations, below the settings key

namespace {

QString MemoryKey() { return QStringLiteral("FileAssociation"); }

void Flush(QSettings& Settings) {
  Settings.sync();
  if (Settings.status() != QSettings::NoError)
    throw std::runtime_error("Cannot write to " + Settings.fileName().toStdString());
}

}  // namespace

void RememberAssociation(const QString& Ext, bool Existed, const QString& OldType) {
  auto key = OpenSettingsKey(MemoryKey() + QLatin1Char('\\') + Ext);
  key->setValue(QStringLiteral("Exist"), Existed ? 1 : 0);
  key->setValue(QStringLiteral("Type"), OldType);
  Flush(*key);
}

std::optional<TAssociationMemory> RecallAssociation(const QString& Ext) {
  auto key = OpenSettingsKey(MemoryKey());
  if (!key->childGroups().contains(Ext)) return std::nullopt;
  key->beginGroup(Ext);
  // A memory without Exist says nothing about what to give back, so the
  // association stays rather than a type being lost.
  bool ok = false;
  const int existed = key->value(QStringLiteral("Exist")).toInt(&ok);
  if (!ok) return std::nullopt;
  return TAssociationMemory{existed != 0, key->value(QStringLiteral("Type")).toString()};
}

// ---------------------------------------------------------------------------
// The dialog's logic over a store

bool IsAssociated(TAssociationStore& Store, const QString& Ext) {
  const std::optional<QString> value = Store.ReadType(Ext);
  return value && Store.NamesProgram(Ext, *value);
}

std::array<bool, AssociationCount> CurrentAssociations(TAssociationStore& Store) {
  std::array<bool, AssociationCount> ticked{};
  if (Store.ProgramRegistered())
    for (int i = 0; i < AssociationCount; ++i)
      ticked[static_cast<size_t>(i)] = IsAssociated(Store, AssociationExtension(i));
  return ticked;
}

void ApplyAssociations(TAssociationStore& Store, const std::array<bool, AssociationCount>& Ticked) {
  std::vector<int> ticked;
  for (int i = 0; i < AssociationCount; ++i)
    if (Ticked[static_cast<size_t>(i)]) ticked.push_back(i);
  try {
    Store.WriteProgramKeys(ticked);
    for (int i = 0; i < AssociationCount; ++i) {
      const QString ext = AssociationExtension(i);
      if (Ticked[static_cast<size_t>(i)]) {
        const std::optional<QString> old = Store.ReadType(ext);
        const QString oldType = old.value_or(QString());
        if (Store.NamesProgram(ext, oldType)) continue;  // ours already: the earlier memory stays
        // Remembered first: should the memory not be written, the type
        // still holds what it held.
        RememberAssociation(ext, old.has_value(), oldType);
        Store.WriteType(ext, Store.ProgramValue(ext));
      } else if (IsAssociated(Store, ext)) {
        const std::optional<TAssociationMemory> memory = RecallAssociation(ext);
        if (!memory) continue;
        if (memory->Existed)
          Store.WriteType(ext, memory->Type);
        else
          Store.DeleteType(ext);
      }
    }
  } catch (...) {
    Store.Notify();
    throw;
  }
  Store.Notify();
}

namespace {

bool HasControlCharacter(const QString& Text) {
  return std::any_of(Text.begin(), Text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

}  // namespace

QString DesktopExecLine(const QString& Program) {
  if (HasControlCharacter(Program))
    throw std::runtime_error("The program's path holds a control character; a desktop file cannot name it.");
  // Inside double quotes: ", `, $ and \ take a backslash; % is doubled,
  // since it starts a field code.
  QString quoted;
  for (QChar c : Program) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      quoted += QLatin1Char('\\');
    quoted += c == QLatin1Char('%') ? QStringLiteral("%%") : QString(c);
  }
  // The file's own string escapes come on top: every backslash twice.
  quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
  return QLatin1Char('"') + quoted + QStringLiteral("\" %f");
}

// ---------------------------------------------------------------------------
// The desktop's own places

namespace {

#ifdef Q_OS_WIN

// Class keys below "Software\Classes" of the current user. A key's default
// value is the value "Default" to QSettings.
const QString ClassesKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Classes");

class TRegistryAssociations final : public TAssociationStore {
 public:
  bool ProgramRegistered() override {
    QSettings open(ClassesKey + QStringLiteral("\\Kavrel.Quillarium\\shell\\open"), QSettings::NativeFormat);
    return open.childGroups().contains(QStringLiteral("command"), Qt::CaseInsensitive);
  }
  void WriteProgramKeys(const std::vector<int>& Ticked) override {
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    for (int i : Ticked) {
      QSettings classes(ClassesKey, QSettings::NativeFormat);
      const QString id = ProgramValue(AssociationExtension(i));
      classes.setValue(id + QStringLiteral("/shell/open/command/Default"),
                       QLatin1Char('"') + program + QStringLiteral("\" \"%1\" "));
      classes.setValue(id + QStringLiteral("/DefaultIcon/Default"),
                       program + QLatin1Char(',') + QString::number(i + 1));
      Flush(classes);
    }
  }
  std::optional<QString> ReadType(const QString& Ext) override {
    QSettings classes(ClassesKey, QSettings::NativeFormat);
    if (!classes.childGroups().contains(QLatin1Char('.') + Ext, Qt::CaseInsensitive)) return std::nullopt;
    return classes.value(QLatin1Char('.') + Ext + QStringLiteral("/Default")).toString();
  }
  void WriteType(const QString& Ext, const QString& Value) override {
    QSettings classes(ClassesKey, QSettings::NativeFormat);
    classes.setValue(QLatin1Char('.') + Ext + QStringLiteral("/Default"), Value);
    Flush(classes);
  }
  void DeleteType(const QString& Ext) override {
    QSettings classes(ClassesKey, QSettings::NativeFormat);
    classes.remove(QLatin1Char('.') + Ext);
    classes.sync();
  }
  QString ProgramValue(const QString& Ext) const override { return QStringLiteral("Kavrel.Quillarium.") + Ext; }
  bool NamesProgram(const QString& Ext, const QString& Value) const override { return Value == ProgramValue(Ext); }
  void Notify() override { SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr); }
};

#else

const QString DesktopId = QStringLiteral("Kavrel.Quillarium.desktop");
const QString DefaultApplications = QStringLiteral("Default Applications");

// An XDG base folder (data or config home); a relative setting is ignored.
QString XdgFolder(const char* Variable, const QString& Fallback) {
  const QString value = qEnvironmentVariable(Variable);
  return QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QDir::homePath() + Fallback;
}

// QSaveFile writes beside the file and renames, following a symbolic link
// to the file it names: a failure leaves the old file whole.
void WriteFile(const QString& Path, const QByteArray& Bytes) {
  if (!QDir().mkpath(QFileInfo(Path).absolutePath()))
    throw std::runtime_error("Cannot make the folder of " + Path.toStdString());
  QSaveFile file(Path);
  if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size() || !file.commit())
    throw std::runtime_error("Cannot write " + Path.toStdString() + ": " + file.errorString().toStdString());
}

std::optional<QByteArray> ReadFile(const QString& Path) {
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// The user's default-application list, line by line: one key of the group
// "Default Applications" is read or changed, every other line stays as it is.
class TMimeAppsList {
 public:
  explicit TMimeAppsList(QString Path) : path_(std::move(Path)) {
    if (const std::optional<QByteArray> bytes = ReadFile(path_)) {
      lines_ = QString::fromUtf8(*bytes).split(QLatin1Char('\n'));
    } else {
      unreadable_ = QFileInfo::exists(path_);
    }
  }

  std::optional<QString> Value(const QString& Key) const {
    const int at = Find(Key);
    if (at < 0) return std::nullopt;
    const QString& line = lines_[at];
    return line.mid(line.indexOf(QLatin1Char('=')) + 1).trimmed();
  }

  void Set(const QString& Key, const QString& Value) {
    const QString line = Key + QLatin1Char('=') + Value;
    if (const int at = Find(Key); at >= 0) {
      lines_[at] = line;
      return;
    }
    int group = -1;
    for (int i = 0; i < lines_.size() && group < 0; ++i)
      if (GroupOf(lines_[i]) == DefaultApplications) group = i;
    if (group < 0) {
      // A new group at the end, after a blank line.
      while (!lines_.isEmpty() && lines_.last().trimmed().isEmpty()) lines_.removeLast();
      if (!lines_.isEmpty()) lines_ << QString();
      lines_ << QLatin1Char('[') + DefaultApplications + QLatin1Char(']') << line << QString();
      return;
    }
    // After the group's last line that is not blank.
    int end = group + 1;
    while (end < lines_.size() && GroupOf(lines_[end]).isNull()) ++end;
    while (end > group + 1 && lines_[end - 1].trimmed().isEmpty()) --end;
    lines_.insert(end, line);
  }

  void Remove(const QString& Key) {
    for (int at = Find(Key); at >= 0; at = Find(Key)) lines_.removeAt(at);
  }

  void Save() const {
    if (unreadable_) throw std::runtime_error("Cannot read " + path_.toStdString() + "; it is left as it is.");
    WriteFile(path_, lines_.join(QLatin1Char('\n')).toUtf8());
  }

 private:
  // The group a header line opens; a null text for any other line.
  static QString GroupOf(const QString& Line) {
    const QString t = Line.trimmed();
    return t.startsWith(QLatin1Char('[')) && t.endsWith(QLatin1Char(']')) ? t.mid(1, t.size() - 2) : QString();
  }

  int Find(const QString& Key) const {
    bool inGroup = false;
    for (int i = 0; i < lines_.size(); ++i) {
      const QString& line = lines_[i];
      if (const QString group = GroupOf(line); !group.isNull()) {
        inGroup = group == DefaultApplications;
        continue;
      }
      const int eq = line.indexOf(QLatin1Char('='));
      if (inGroup && eq > 0 && !line.trimmed().startsWith(QLatin1Char('#')) && line.left(eq).trimmed() == Key) return i;
    }
    return -1;
  }

  QString path_;
  QStringList lines_;
  bool unreadable_ = false;
};

// Runs a desktop tool that refreshes a cache, if it is installed; its
// outcome does not matter to the association.
void RunTool(const QString& Tool, const QStringList& Arguments) {
  const QString program = QStandardPaths::findExecutable(Tool);
  if (program.isEmpty()) return;
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(program, Arguments);
  if (!process.waitForFinished(30000)) {
    process.kill();
    process.waitForFinished(1000);
  }
}

// The free desktops' way: a .desktop file for the program in the user's
// applications folder, the user's default-application list for the MIME
// types, and a small MIME package for the types the shared database lacks.
class TXdgAssociations final : public TAssociationStore {
 public:
  TXdgAssociations()
      : data_(XdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"))),
        config_(XdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"))) {}

  bool ProgramRegistered() override { return QFileInfo::exists(DesktopFile()) || Installed(); }

  void WriteProgramKeys(const std::vector<int>& Ticked) override {
    // Once written, the desktop file follows the boxes, so that a type
    // no longer ticked is no longer offered to the program.
    if (!Ticked.empty() || QFileInfo::exists(DesktopFile())) WriteDesktopFile(Ticked);
    WritePackage(Ticked);
    for (int i : Ticked) InstallTypeIcon(BoxFormat(i));
  }

  std::optional<QString> ReadType(const QString& Ext) override { return TMimeAppsList(MimeApps()).Value(Mime(Ext)); }

  void WriteType(const QString& Ext, const QString& Value) override {
    TMimeAppsList list(MimeApps());
    list.Set(Mime(Ext), Value);
    list.Save();
    if (!NamesProgram(Ext, Value)) RemoveTypeIcon(Ext);
  }

  void DeleteType(const QString& Ext) override {
    TMimeAppsList list(MimeApps());
    if (!list.Value(Mime(Ext))) return;
    list.Remove(Mime(Ext));
    try {
      list.Save();
    } catch (const std::exception&) {
      return;  // left as it was, as a failed delete of a class key is
    }
    RemoveTypeIcon(Ext);
  }

  QString ProgramValue(const QString&) const override { return DesktopId; }

  // The list's first desktop file is the one that opens the type.
  bool NamesProgram(const QString&, const QString& Value) const override {
    return Value.split(QLatin1Char(';'), Qt::SkipEmptyParts).value(0).trimmed() == DesktopId;
  }

  void Notify() override {
    if (std::exchange(mimeChanged_, false))
      RunTool(QStringLiteral("update-mime-database"), {data_ + QStringLiteral("/mime")});
    if (QFileInfo(Applications()).isDir()) RunTool(QStringLiteral("update-desktop-database"), {Applications()});
    // A theme folder with a cache would hide the changed icons until the
    // cache is rebuilt; one without is read as it is.
    const QString theme = data_ + QStringLiteral("/icons/hicolor");
    if (std::exchange(iconsChanged_, false) && QFileInfo::exists(theme + QStringLiteral("/icon-theme.cache")))
      RunTool(QStringLiteral("gtk-update-icon-cache"),
              {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("-f"), theme});
  }

 private:
  QString Applications() const { return data_ + QStringLiteral("/applications"); }
  QString DesktopFile() const { return Applications() + QLatin1Char('/') + DesktopId; }
  // An entry of the program's name in the system's applications folders,
  // as cmake --install lays one down.
  bool Installed() const {
    const QStringList all = QStandardPaths::locateAll(QStandardPaths::ApplicationsLocation, DesktopId);
    return std::any_of(all.begin(), all.end(), [this](const QString& P) {
      return QFileInfo(P).absoluteFilePath() != QFileInfo(DesktopFile()).absoluteFilePath();
    });
  }
  QString IconFile() const { return data_ + QStringLiteral("/icons/Kavrel.Quillarium.png"); }
  // A type's icon in the user's icon theme, under the name the desktop
  // looks up for its MIME type: application/x-nrg -> application-x-nrg.png.
  QString TypeIconFile(const TFormat& F) const {
    const QString name = Text(F.Mime).replace(QLatin1Char('/'), QLatin1Char('-'));
    return data_ + QStringLiteral("/icons/hicolor/64x64/mimetypes/") + name + QStringLiteral(".png");
  }
  static std::optional<QByteArray> TypeIcon(const TFormat& F) {
    if (F.Icon.empty()) return std::nullopt;
    InitResources();
    return ReadFile(QStringLiteral(":/icons/types/") + Text(F.Icon) + QStringLiteral(".png"));
  }
  void InstallTypeIcon(const TFormat& F) {
    const std::optional<QByteArray> icon = TypeIcon(F);
    if (!icon || ReadFile(TypeIconFile(F)) == icon) return;
    WriteFile(TypeIconFile(F), *icon);
    iconsChanged_ = true;
  }
  // Only the program's own picture goes; a file the user put there stays.
  void RemoveTypeIcon(const QString& Ext) {
    const TFormat* f = FindFormat(Ext.toStdString());
    if (!f) return;
    const std::optional<QByteArray> icon = TypeIcon(*f);
    if (icon && ReadFile(TypeIconFile(*f)) == icon && QFile::remove(TypeIconFile(*f))) iconsChanged_ = true;
  }
  QString PackageFile() const { return data_ + QStringLiteral("/mime/packages/Kavrel.Quillarium.xml"); }
  QString MimeApps() const { return config_ + QStringLiteral("/mimeapps.list"); }

  static QString Mime(const QString& Ext) {
    if (const TFormat* f = FindFormat(Ext.toStdString())) return Text(f->Mime);
    throw std::logic_error("not an associated extension: " + Ext.toStdString());
  }

  void WriteDesktopFile(const std::vector<int>& Ticked) {
    QString types;
    for (int i : Ticked) types += Text(BoxFormat(i).Mime) + QLatin1Char(';');
    QString text = QStringLiteral(
                       "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Version=1.0\n"
                       "Name=Kavrel Quillarium\n"
                       "Comment=Opens disc images, floppy images and archives and extracts their files\n"
                       "Exec=") +
                   DesktopExecLine(QCoreApplication::applicationFilePath()) + QLatin1Char('\n');
    InitResources();
    // A path without control characters or backslashes needs no escapes;
    // any other goes without an icon.
    const QString icon = IconFile();
    if (const std::optional<QByteArray> image = ReadFile(QStringLiteral(":/icons/quillarium.png"));
        image && !HasControlCharacter(icon) && !icon.contains(QLatin1Char('\\'))) {
      WriteFile(icon, *image);
      text += QStringLiteral("Icon=") + icon + QLatin1Char('\n');
    }
    // This entry shadows an installed one of the same name, which shows in
    // the desktop's menus; only a program nobody installed stays out of them.
    text += QStringLiteral("Terminal=false\n") + (Installed() ? QString() : QStringLiteral("NoDisplay=true\n")) +
            QStringLiteral("Categories=Utility;Archiving;\nMimeType=") + types + QLatin1Char('\n');
    WriteFile(DesktopFile(), text.toUtf8());
  }

  void WritePackage(const std::vector<int>& Ticked) {
    QString types;
    for (int i : Ticked) {
      const TFormat& f = BoxFormat(i);
      if (f.MimeComment.empty()) continue;
      types +=
          QStringLiteral(
              "  <mime-type type=\"%1\">\n    <comment>%2</comment>\n    <glob pattern=\"*.%3\"/>\n  </mime-type>\n")
              .arg(Text(f.Mime), Text(f.MimeComment), Text(f.Extension));
    }
    const QString path = PackageFile();
    const std::optional<QByteArray> before = ReadFile(path);
    if (types.isEmpty()) {
      if (before) mimeChanged_ = QFile::remove(path) || mimeChanged_;
      return;
    }
    const QByteArray package =
        (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n") +
         types + QStringLiteral("</mime-info>\n"))
            .toUtf8();
    if (before == package) return;
    WriteFile(path, package);
    mimeChanged_ = true;
  }

  QString data_, config_;
  bool mimeChanged_ = false;
  bool iconsChanged_ = false;
};

#endif

}  // namespace

std::unique_ptr<TAssociationStore> MakeDesktopAssociations() {
#ifdef Q_OS_WIN
  return std::make_unique<TRegistryAssociations>();
#else
  return std::make_unique<TXdgAssociations>();
#endif
}

// ---------------------------------------------------------------------------
// The dialog

TFFileAssociation::TFFileAssociation(QWidget* Owner, std::unique_ptr<TAssociationStore> Store)
    : TQLForm(Owner, true), ui_(std::make_unique<Ui::TFFileAssociation>()), store_(std::move(Store)) {
  ui_->setupUi(this);
  CheckGroup1 = ui_->CheckGroup1;
  BBSelectAll = ui_->BBSelectAll;
  BBOK = ui_->BBOK;
  BBCancel = ui_->BBCancel;
  boxes_ = {ui_->CBISO, ui_->CBNRG, ui_->CBST,  ui_->CBMSA, ui_->CBMDS, ui_->CBMDF,
            ui_->CBCCD, ui_->CBIMG, ui_->CBBIN, ui_->CBRAR, ui_->CBCUE, ui_->CBCAB};
  if (!FFileAssociation) FFileAssociation = this;

  connect(BBSelectAll, &QPushButton::clicked, this, [this] { BBSelectAllClick(); });
  BindButton(BBOK, mrOk, [this] { BBOKClick(); });
  BindButton(BBCancel, mrCancel);
  BBOK->setFocus();
  FormCreate();
}

TFFileAssociation::~TFFileAssociation() {
  if (FFileAssociation == this) FFileAssociation = nullptr;
}

void TFFileAssociation::FormCreate() {
  const std::array<bool, AssociationCount> ticked = CurrentAssociations(*store_);
  for (int i = 0; i < AssociationCount; ++i) Box(i)->setChecked(ticked[static_cast<size_t>(i)]);
}

void TFFileAssociation::BBSelectAllClick() {
  for (QCheckBox* box : boxes_) box->setChecked(true);
}

void TFFileAssociation::BBOKClick() {
  std::array<bool, AssociationCount> ticked{};
  for (int i = 0; i < AssociationCount; ++i) ticked[static_cast<size_t>(i)] = Box(i)->isChecked();
  ApplyAssociations(*store_, ticked);
}

}  // namespace ql
