#pragma once
// A plain card of a location page's "Common Location": a glyph, a title and a line; the
// whole card is one target.

#include <QString>

#include "app/shell/theme.hpp"

namespace sorvel::app {

class LocationCard : public PlainFrame {
  Q_OBJECT

 public:
  LocationCard(const QString& glyph, const QString& title, const QString& sub, QWidget* parent);

 signals:
  void clicked();
};

}  // namespace sorvel::app
