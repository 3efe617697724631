#include "app/shell/name_elide.hpp"

#include <QTextBoundaryFinder>
#include <vector>

namespace sorvel::app {
namespace {

const QString kEllipsis = QStringLiteral("…");

// The offsets at which `text`'s characters (grapheme clusters) start, and its length.
std::vector<qsizetype> character_bounds(const QString& text) {
  std::vector<qsizetype> at;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (qsizetype p = finder.toNextBoundary(); p >= 0; p = finder.toNextBoundary()) at.push_back(p);
  return at;
}

// The stem cut around "…" to the most characters that fit with `tail` after it.
QString cut_middle(const QString& stem, const QString& tail, const QFontMetrics& metrics, int width) {
  const std::vector<qsizetype> ends = character_bounds(stem);  // ends[i]: where character i ends
  const auto count = static_cast<qsizetype>(ends.size());
  const auto with = [&](qsizetype keep) {
    const qsizetype head = (keep + 1) / 2, back = keep / 2;
    const qsizetype head_end = head == 0 ? 0 : ends[static_cast<std::size_t>(head - 1)];
    const qsizetype back_start = back == 0 ? stem.size() : ends[static_cast<std::size_t>(count - back - 1)];
    return stem.left(head_end) + kEllipsis + stem.mid(back_start) + tail;
  };
  // The widest that fits: more characters never make the text narrower.
  qsizetype lo = 0, hi = count - 1;
  while (lo < hi) {
    const qsizetype mid = (lo + hi + 1) / 2;
    if (metrics.horizontalAdvance(with(mid)) <= width) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return with(std::max<qsizetype>(lo, 0));
}

}  // namespace

QString elide_name(const QString& name, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(name) <= width || name.isEmpty()) return name;
  // The extension starts at the last dot that has something before it.
  const qsizetype dot = name.lastIndexOf(u'.');
  if (dot > 0 && dot + 1 < name.size()) {
    const QString ext = name.mid(dot);
    if (metrics.horizontalAdvance(kEllipsis + ext) <= width) return cut_middle(name.left(dot), ext, metrics, width);
  }
  return cut_middle(name, QString(), metrics, width);
}

}  // namespace sorvel::app
