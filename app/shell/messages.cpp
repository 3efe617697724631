/*
 * Names a message's kind by visiting the variant, with the choice made at compile time for each
 * alternative; the views returned point to string literals and stay valid.
 */
#include "app/shell/messages.hpp"

#include <type_traits>

namespace sorvel::app {

std::string_view kind_of(const UiMessage& msg) {
  return std::visit(
      [](const auto& m) -> std::string_view {
        using M = std::decay_t<decltype(m)>;
        // Each alternative of UiMessage needs its line here: a kind without one would run off the
        // end of the lambda without returning a value.
        if constexpr (std::is_same_v<M, ModeMsg>) return "mode";
        if constexpr (std::is_same_v<M, ProgressMsg>) return "progress";
        if constexpr (std::is_same_v<M, FileMsg>) return "file";
        if constexpr (std::is_same_v<M, VolumeMsg>) return "volume";
        if constexpr (std::is_same_v<M, ScanDoneMsg>) return "scandone";
        if constexpr (std::is_same_v<M, ErrorMsg>) return "error";
        if constexpr (std::is_same_v<M, RecoveredMsg>) return "recovered";
        if constexpr (std::is_same_v<M, PreviewMsg>) return "preview";
        if constexpr (std::is_same_v<M, DetailMsg>) return "detail";
        if constexpr (std::is_same_v<M, OpenMsg>) return "open";
      },
      msg);
}

}  // namespace sorvel::app
