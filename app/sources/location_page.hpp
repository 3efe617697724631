#pragma once
// The location page of the modes "hard", "sd" and "camera": a card per disk or volume of
// this machine, listed when the page is made, and the cards of "Common Location". It
// says what the user picked; the App decides what follows.

#include <QFrame>
#include <QString>
#include <functional>
#include <vector>

#include "app/shell/mode.hpp"
#include "app/shell/source.hpp"
#include "app/sources/device_card.hpp"
#include "platform/devices.hpp"

class QGridLayout;

namespace sorvel::app {

// Where a location page gets its devices; an empty function: the platform's enumeration.
struct DeviceLists {
  std::function<std::vector<platform::PhysicalDisk>()> disks;
  std::function<std::vector<platform::Volume>()> volumes;
};

class LocationPage : public QFrame {
  Q_OBJECT

 public:
  LocationPage(Mode mode, const DeviceLists& lists, QWidget* parent);

 signals:
  void refresh_requested();
  void source_chosen(const sorvel::app::Source& source);
  void image_requested();
  void mode_requested(sorvel::app::Mode mode);

 private:
  void fill(Mode mode, const DeviceLists& lists);
  // One device card at (row, col) of the card grid, `span` columns wide.
  DeviceCard* _device_card(DeviceCardInfo info, int row, int col, int span = 1);
  QFrame* _simple_card(int row, int col, const QString& glyph, const QString& title, const QString& sub,
                       std::function<void()> action);

  QWidget* body_ = nullptr;
  QGridLayout* cards_ = nullptr;
};

}  // namespace sorvel::app
