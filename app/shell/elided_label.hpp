#pragma once
// A one-line label that, when its room is narrower than its text, shows the text cut in
// the middle with "…" (whole characters) and the whole text as its tooltip, instead of
// clipping it or widening the window.

#include <QLabel>

namespace sorvel::app {

class ElidedLabel : public QLabel {
 public:
  explicit ElidedLabel(QWidget* parent = nullptr);

  void set_full_text(const QString& text);
  [[nodiscard]] const QString& full_text() const { return full_; }
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  QString full_;
};

}  // namespace sorvel::app
