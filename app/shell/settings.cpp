/*
 * Stores each remembered choice as one QSettings value, with the prefixes folders/, types/ and
 * choices/ keeping the three kinds of key apart. A getter and its setter build the same key, so a
 * change to one must be made to the other. Each call opens its own default QSettings, which finds
 * its store by the organization and application names that run() sets before it builds the window.
 */
#include "app/shell/settings.hpp"

#include <QSettings>
#include <QStringList>

namespace sorvel::app::settings {
namespace {

// Saved ticks are found again by these strings, so changing one loses what was stored under it.
QString mode_key(Mode mode) {
  switch (mode) {
    case Mode::hard:
      return QStringLiteral("types/hard");
    case Mode::sd:
      return QStringLiteral("types/sd");
    case Mode::camera:
      return QStringLiteral("types/camera");
    case Mode::image:
      break;
  }
  return QStringLiteral("types/image");
}

}  // namespace

QString last_folder(const char* dialog) {
  return QSettings().value(QStringLiteral("folders/") + QString::fromUtf8(dialog)).toString();
}

void set_last_folder(const char* dialog, const QString& folder) {
  QSettings().setValue(QStringLiteral("folders/") + QString::fromUtf8(dialog), folder);
}

std::optional<std::set<std::string>> ticked_categories(Mode mode) {
  const QSettings s;
  // An absent key gives nullopt, while a stored list without names gives an empty set.
  if (!s.contains(mode_key(mode))) return std::nullopt;
  std::set<std::string> names;
  for (const QString& n : s.value(mode_key(mode)).toStringList()) names.insert(n.toStdString());
  return names;
}

void set_ticked_categories(Mode mode, const std::set<std::string>& names) {
  QStringList list;
  for (const std::string& n : names) list << QString::fromStdString(n);
  QSettings().setValue(mode_key(mode), list);
}

bool flag(const char* name, bool fallback) {
  return QSettings().value(QStringLiteral("choices/") + QString::fromUtf8(name), fallback).toBool();
}

void set_flag(const char* name, bool on) {
  QSettings().setValue(QStringLiteral("choices/") + QString::fromUtf8(name), on);
}

}  // namespace sorvel::app::settings
