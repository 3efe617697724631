#pragma once
// Makes what the preview pane shows of one tile, on a worker thread of its own: the
// larger picture of an image and the first bytes of any file. Only the newest wish is
// made: tiles passed over on the way (an arrow key held down) are never read.

#include <QImage>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/results/runs_read.hpp"

namespace sorvel::app {

struct DetailJob {
  std::uint32_t tile = 0;
  std::vector<Extent> runs;
  std::uint64_t size = 0;
  std::string ext;
  int box = 0;            // the picture's square, in pixels
  SharedFileData data{};  // how to read the file where its runs alone do not tell (NTFS)
};

struct Detail {
  std::uint32_t tile = 0;
  std::optional<QImage> picture;   // images only, fitted to the box
  std::vector<std::uint8_t> head;  // the first HEAD_BYTES of the file, fewer when it is shorter
};

class DetailLoader {
 public:
  static constexpr std::uint64_t HEAD_BYTES = 4096;
  // Called on the worker with each finished detail.
  using Deliver = std::function<void(Detail detail)>;

  DetailLoader(MediumRead read, Deliver deliver);
  // Stops and joins the worker: waits for the item it is making, never for more.
  ~DetailLoader();
  DetailLoader(const DetailLoader&) = delete;
  DetailLoader& operator=(const DetailLoader&) = delete;

  // The tile wanted now, in place of any still waiting.
  void want(DetailJob job);
  // No further item starts; returns at once.
  void stop();
  // Nothing is being made.
  [[nodiscard]] bool idle() const;

 private:
  void work();

  MediumRead read_;
  Deliver deliver_;
  mutable std::mutex mutex_;
  // A plain condition and a flag under the mutex, not a stop token: with mingw-w64's
  // libstdc++ a stop request can be lost to a waiting worker, and the join then waits
  // for good.
  std::condition_variable wake_;
  std::optional<DetailJob> waiting_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace sorvel::app
