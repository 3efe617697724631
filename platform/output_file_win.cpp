/*
 * Writes an output under a temporary name in the target's folder and gives it its final name only
 * once it is complete, so a failed run leaves no half-written file under that name. The
 * constructor creates the temporary file, write appends to it, and commit closes and renames it;
 * abort, which the destructor also calls, closes and deletes it unless commit has succeeded. Until
 * then its path also stands in g_pending, from which remove_unfinished_outputs deletes it.
 */
#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/output_file.hpp"
#include "platform/output_file_parts.hpp"
#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

// A path is entered before its file is created and taken out only after the move or the delete, so
// there is no moment at which a file exists unlisted.
output_detail::PendingPaths<wchar_t, 1024> g_pending;

[[noreturn]] void throw_error(DWORD err, const std::string& what) {
  throw std::system_error(static_cast<int>(err), std::system_category(), what);
}

bool name_taken(DWORD err) { return err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS; }

}  // namespace

struct OutputFile::Native {
  // Invalid again once commit or abort has closed it, which is how write and commit refuse a
  // finished file.
  HANDLE h = INVALID_HANDLE_VALUE;
  std::wstring temp;
  int slot = -1;
  bool done = false;  // committed or removed
};

OutputFile::OutputFile(const std::string& path) : path_(path), native_(std::make_unique<Native>()) {
  const std::string folder = output_detail::folder_of(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_path_ = folder + output_detail::temp_file_name();
    native_->temp = utf8_to_wide(temp_path_);
    native_->slot = g_pending.remember(native_->temp);
    // CREATE_NEW fails on any existing name, a link included. Sharing delete lets the
    // cleanup at process end remove the file while this handle is still open.
    const HANDLE h = CreateFileW(native_->temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      native_->h = h;
      return;
    }
    // Taken before forget runs, since later calls may overwrite the thread's last error. Only a
    // taken name earns another try; a refused folder, say, fails at once.
    const DWORD err = GetLastError();
    g_pending.forget(native_->slot);
    native_->slot = -1;
    if (!name_taken(err)) throw_error(err, "cannot create " + path);
  }
  throw_error(ERROR_FILE_EXISTS, "cannot create " + path);
}

OutputFile::~OutputFile() { abort(); }

void OutputFile::write(std::span<const std::uint8_t> bytes) {
  if (native_->h == INVALID_HANDLE_VALUE) throw_error(ERROR_INVALID_HANDLE, "cannot write " + path_);
  // 150 MiB goes out as 64, 64 and 22 MiB if each call takes all it is offered. After a short
  // write the loop goes on from the n bytes taken.
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit length.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 64u << 20));
    DWORD n = 0;
    if (!WriteFile(native_->h, bytes.data(), want, &n, nullptr)) throw_error(GetLastError(), "cannot write " + path_);
    // Success with no bytes taken would otherwise repeat this loop for ever.
    if (n == 0) throw_error(ERROR_WRITE_FAULT, "cannot write " + path_);
    bytes = bytes.subspan(n);
  }
}

std::string OutputFile::commit(NameClash clash) {
  Native& n = *native_;
  if (n.h == INVALID_HANDLE_VALUE) throw_error(ERROR_INVALID_HANDLE, "cannot write " + path_);
  const HANDLE h = n.h;
  // Cleared before closing, so that abort does not close the same handle a second time when
  // CloseHandle fails.
  n.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) {
    const DWORD err = GetLastError();
    abort();
    throw_error(err, "cannot write " + path_);
  }
  DWORD err = 0;
  // The callback answers whether the name was taken; err keeps the outcome of the last move tried,
  // 0 for success.
  const std::string target = output_detail::name_in_turn(path_, clash, [&](const std::string& name) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    const DWORD flags = clash == NameClash::replace ? MOVEFILE_REPLACE_EXISTING : 0;
    err = MoveFileExW(n.temp.c_str(), utf8_to_wide(name).c_str(), flags) ? 0 : GetLastError();
    return name_taken(err);
  });
  if (err != 0) {
    abort();
    throw_error(err, "cannot name " + target);
  }
  // Keeps the destructor's abort from deleting anything after the move.
  n.done = true;
  g_pending.forget(n.slot);
  n.slot = -1;
  return target;
}

// Does nothing on a second call or after a commit. The handle is closed first so that the delete
// takes effect at once.
void OutputFile::abort() noexcept {
  if (!native_ || native_->done) return;
  if (native_->h != INVALID_HANDLE_VALUE) CloseHandle(native_->h);
  native_->h = INVALID_HANDLE_VALUE;
  if (!native_->temp.empty()) DeleteFileW(native_->temp.c_str());
  g_pending.forget(native_->slot);
  native_->slot = -1;
  native_->done = true;
}

void remove_unfinished_outputs() noexcept {
  // Works from the list alone, so it needs no OutputFile object and no destructor to have run.
  g_pending.for_each([](const wchar_t* path) { DeleteFileW(path); });
}

}  // namespace sorvel::platform
