#pragma once
// A file name fitted into a tile's caption: cut in the middle of its stem with "…",
// so that its start and its extension stay readable, and never through a character
// (a surrogate pair, an emoji sequence, a letter with its accents).

#include <QFontMetrics>
#include <QString>

namespace sorvel::app {

// `name` as it fits in `width` pixels of `metrics`: whole when it fits; else the stem's
// first and last characters around "…", then the extension whole; a name whose extension
// alone does not fit is cut in the middle as a whole.
[[nodiscard]] QString elide_name(const QString& name, const QFontMetrics& metrics, int width);

}  // namespace sorvel::app
