#pragma once
// The thin bar under a device card: how much of the device is used, at least 3 % filled
// so that an empty or unknown device still shows a sliver of accent.

#include <QWidget>
#include <cstdint>
#include <optional>

namespace sorvel::app {

class UsageBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int HEIGHT = 6;

  UsageBar(std::optional<std::int64_t> used, std::int64_t total, QWidget* parent = nullptr);

  // The filled fraction: used / total kept within 0.03 and 1.0; an absent `used` counts as 0.
  [[nodiscard]] double fraction() const;
  // Pixels filled for a bar `width` wide (200 when it reports 0).
  [[nodiscard]] int filled_width(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::int64_t> used_;
  std::int64_t total_;
};

}  // namespace sorvel::app
