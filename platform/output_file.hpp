#pragma once
// The one way sorvel writes a file: created new under a temporary name in the folder it
// belongs in, never through a link and never over an existing file, and given its name
// only once it is complete. A file dropped unfinished (an error, a cancel, a destructor)
// is removed, so a failed copy leaves nothing behind.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sorvel::platform {

// What commit() does when a file already has the final name.
enum class NameClash {
  refuse,     // fail with the OS's "file exists" error
  replace,    // put the new file in its place (never writing through it)
  next_free,  // take the first free numbered_name(name, 1), (name, 2), ...
};

class OutputFile {
 public:
  // Creates the temporary file for `path` (UTF-8) in path's folder. Throws
  // std::system_error with the OS error when it cannot be created.
  explicit OutputFile(const std::string& path);
  ~OutputFile();  // removes the file unless it was committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Appends all of `bytes`; throws std::system_error with the OS error (a full disk).
  void write(std::span<const std::uint8_t> bytes);
  // Closes the file and gives it its final name; returns the path it now has (another
  // name than the one asked for under next_free). Throws std::system_error, and the
  // file is removed, when it cannot be closed or named.
  std::string commit(NameClash clash = NameClash::refuse);
  // Closes and removes the unfinished file; harmless after commit.
  void abort() noexcept;

  [[nodiscard]] const std::string& path() const { return path_; }            // the name asked for
  [[nodiscard]] const std::string& temp_path() const { return temp_path_; }  // where the bytes go meanwhile

 private:
  struct Native;
  std::string path_;
  std::string temp_path_;
  std::unique_ptr<Native> native_;
};

// `name` with "_n" before its extension: IMG_0001.JPG, 1 gives IMG_0001_1.JPG;
// archive.tar.gz gives archive.tar_1.gz; a name whose only dots lead it (.profile) or
// without a dot (README) gets the number at its end.
std::string numbered_name(const std::string& name, unsigned n);

// Removes every output file not committed yet. Async-signal-safe: made for the handler of
// a signal that ends the process, so that even then no unfinished file stays behind.
void remove_unfinished_outputs() noexcept;

}  // namespace sorvel::platform
