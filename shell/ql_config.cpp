/*
 * Reads and writes single preferences under SettingsKey, turning its backslash path into the
 * organisation and application names of a user-scope QSettings in the native format. Each call
 * opens its own QSettings object. A write is synced at once and throws ESettingsError when the
 * store reports a failure. Dates are counted in days from 1899-12-30; on Windows they are kept as
 * the raw bytes of a little-endian double, elsewhere as a number.
 */
#include "ql_config.h"

#include <QByteArray>
#include <QSettings>
#include <QStringList>
#include <QVariant>
#include <QtEndian>
#include <bit>
#include <cmath>
#include <memory>

namespace ql {

const QString SettingsKey = QStringLiteral("Software\\Kavrel\\Quillarium");

namespace {

const QDate DayZero(1899, 12, 30);

// "Software\<organisation>\<application>" is exactly the key QSettings
// uses for that pair on Windows; elsewhere the pair names the INI file.
std::unique_ptr<QSettings> OpenKey(const QString& SubKey) {
  const QStringList parts = SettingsKey.split(QLatin1Char('\\'));
  auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, parts.value(1), parts.value(2));
  // QSettings nests groups with "/", so "ViewParam\TISOTree\Name" becomes the group
  // ViewParam/TISOTree/Name.
  if (!SubKey.isEmpty()) s->beginGroup(QString(SubKey).replace(QLatin1Char('\\'), QLatin1Char('/')));
  return s;
}

QVariant Read(const QString& SubKey, const QString& Name) { return OpenKey(SubKey)->value(Name); }

void Write(const QString& SubKey, const QString& Name, const QVariant& Value) {
  auto s = OpenKey(SubKey);
  s->setValue(Name, Value);
  // Syncing here writes to disk now, so status() reflects this write.
  s->sync();
  if (s->status() != QSettings::NoError)
    throw ESettingsError("Cannot write the setting " + Name.toStdString() + " to " + s->fileName().toStdString());
}

int ToInteger(const QVariant& v, int Default) {
  bool ok = false;
  // An absent value, or text such as "abc", leaves ok false and yields Default.
  int i = v.isValid() ? v.toInt(&ok) : 0;
  return ok ? i : Default;
}

}  // namespace

std::unique_ptr<QSettings> OpenSettingsKey(const QString& SubKey) { return OpenKey(SubKey); }

TDateTime DateToDateTime(const QDate& Date) { return static_cast<TDateTime>(DayZero.daysTo(Date)); }

// Truncation drops the time of day: 2.75 gives day 2, which is 1900-01-01.
QDate DateTimeToDate(TDateTime Value) { return DayZero.addDays(static_cast<qint64>(std::trunc(Value))); }

TDateTime Today() { return DateToDateTime(QDate::currentDate()); }

int ReadSubKeyInteger(const QString& SubKey, const QString& Name) { return ToInteger(Read(SubKey, Name), 0); }

void WriteSubKeyInteger(const QString& SubKey, const QString& Name, int Value) { Write(SubKey, Name, Value); }

int ReadSettingInteger(const QString& Name) { return ReadSubKeyInteger({}, Name); }

void WriteSettingInteger(const QString& Name, int Value) { Write({}, Name, Value); }

// Defaulting to 1 makes an absent flag read as true.
bool ReadSettingBool(const QString& Name) { return ToInteger(Read({}, Name), 1) != 0; }

void WriteSettingBool(const QString& Name, bool Value) { Write({}, Name, Value ? 1 : 0); }

QString ReadSettingString(const QString& Name) {
  const QVariant v = Read({}, Name);
  return v.isValid() ? v.toString() : QString();
}

void WriteSettingString(const QString& Name, const QString& Value) { Write({}, Name, Value); }

// The registry keeps a date as the 8 bytes of a little-endian double; the
// INI file keeps the number as text. Both read back either way.
TDateTime ReadSettingDate(const QString& Name) {
  const QVariant v = Read({}, Name);
  if (!v.isValid()) return 0;
  double d = 0;
  // Exactly 8 bytes are taken as the bit pattern of a little-endian double; any other value is
  // parsed as a number.
  if (v.typeId() == QMetaType::QByteArray && v.toByteArray().size() == 8) {
    d = std::bit_cast<double>(qFromLittleEndian<quint64>(v.toByteArray().constData()));
  } else {
    bool ok = false;
    d = v.toDouble(&ok);
    if (!ok) return 0;
  }
  // NaN and infinity read as day 0.
  return std::isfinite(d) ? std::trunc(d) : 0;
}

void WriteSettingDate(const QString& Name, TDateTime Value) {
#ifdef Q_OS_WIN
  char raw[8];
  qToLittleEndian(std::bit_cast<quint64>(Value), raw);
  Write({}, Name, QByteArray(raw, 8));
#else
  Write({}, Name, Value);
#endif
}

}  // namespace ql
