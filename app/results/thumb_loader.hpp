#pragma once
// Makes the pictures and photo dates of the tiles in view, on three worker threads, from
// as few bytes of the medium as each picture needs. What is wanted is said anew whenever
// the view moves: the newest wish list replaces the waiting one, so tiles scrolled out of
// sight before a worker took them are never read.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/results/runs_read.hpp"
#include "app/thumbs/preview.hpp"

namespace sorvel::app {

// A MediumRead is called from the workers, several at once: the session that hands it in
// serialises the reads on its one preview handle.
struct PreviewJob {
  std::uint32_t tile = 0;
  std::vector<Extent> runs;  // where the file's bytes lie, in order
  std::uint64_t size = 0;
  std::string ext;
  SharedFileData data{};  // how to read the file where its runs alone do not tell (NTFS)
};

class ThumbLoader {
 public:
  static constexpr int WORKERS = 3;
  // Called on a worker thread with each finished tile's picture and date.
  using Deliver = std::function<void(std::uint32_t tile, Preview preview)>;

  ThumbLoader(MediumRead read, Deliver deliver, int workers = WORKERS);
  // Stops and joins the workers: waits for the items they are making, never for more.
  ~ThumbLoader();
  ThumbLoader(const ThumbLoader&) = delete;
  ThumbLoader& operator=(const ThumbLoader&) = delete;

  // The tiles wanted now, most urgent first. What waits and is not in the list is
  // dropped; a tile a worker is making, or has made and not yet seen acknowledged, is
  // not queued again.
  void want(std::vector<PreviewJob> jobs);
  // The UI has taken the tile's picture in: a later wish for it is a new one.
  void acknowledge(std::uint32_t tile);
  // No further item starts; returns at once.
  void stop();
  // No worker is making an item: after stop(), the workers end without delay.
  [[nodiscard]] bool idle() const;

  [[nodiscard]] std::vector<std::uint32_t> waiting() const;
  [[nodiscard]] std::vector<std::uint32_t> in_flight() const;

 private:
  void work();
  void join_all();

  MediumRead read_;
  Deliver deliver_;
  mutable std::mutex mutex_;
  // The workers stop on a flag under mutex_, never on stop tokens: with mingw-w64's C++
  // library a stop token's wait can miss its wake-up, and the join then hangs for good.
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<PreviewJob> waiting_;
  std::set<std::uint32_t> in_flight_;
  std::set<std::uint32_t> delivered_;  // made, on its way to the UI
  std::vector<std::thread> workers_;
};

}  // namespace sorvel::app
