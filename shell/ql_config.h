// The settings store: every preference, the list's column widths and the
// date of the last update check live under one key of the user's native
// settings store (the registry on Windows, an INI file in the user's config
// folder elsewhere). Each operation opens the key, reads or writes one value
// and closes it again; a write is on disk when its operation returns.
#pragma once

#include <QDate>
#include <QString>
#include <memory>
#include <stdexcept>

class QSettings;

namespace ql {

// The key below the user's hive: "Software\Kavrel\Quillarium".
extern const QString SettingsKey;

// A date as days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;
TDateTime DateToDateTime(const QDate& Date);
QDate DateTimeToDate(TDateTime Value);
TDateTime Today();

// A write the store refused (a read-only or broken settings file).
class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sub-keys are paths below SettingsKey with "\" between their parts, such as
// "ViewParam\TISOTree\Name". A value that is absent, or that does not read as
// its kind, gives the default: 0, true, the empty text, day 0.
int ReadSubKeyInteger(const QString& SubKey, const QString& Name);
void WriteSubKeyInteger(const QString& SubKey, const QString& Name, int Value);
int ReadSettingInteger(const QString& Name);
void WriteSettingInteger(const QString& Name, int Value);
bool ReadSettingBool(const QString& Name);
void WriteSettingBool(const QString& Name, bool Value);
QString ReadSettingString(const QString& Name);
void WriteSettingString(const QString& Name, const QString& Value);
// Reads whole days only (the time of day is cut off).
TDateTime ReadSettingDate(const QString& Name);
void WriteSettingDate(const QString& Name, TDateTime Value);

// The key SubKey below SettingsKey (SettingsKey itself when empty) on a
// settings object of its own, for callers that need more than one value
// or the key's sub-keys; the key is flushed when the object goes.
std::unique_ptr<QSettings> OpenSettingsKey(const QString& SubKey);

}  // namespace ql
