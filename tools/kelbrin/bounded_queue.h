#pragma once
// A small queue between two pipeline stages, bounded in video frames and in
// packets separately so that neither kind can pile up, in input order.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "tools/kelbrin/media/av_types.h"

namespace kelbrin::tool {

class ItemQueue {
 public:
  ItemQueue(size_t maxFrames, size_t maxPackets) : maxFrames_(maxFrames), maxPackets_(maxPackets) {}

  // Blocks while the item's kind is full; false once the queue is aborted.
  bool push(MediaItem item) {
    const bool frame = item.kind == MediaItem::Kind::kVideo;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(
        lock, [&] { return aborted_ || (frame ? frames_ < maxFrames_ : packets_ < maxPackets_); });
    if (aborted_) return false;
    (frame ? frames_ : packets_) += 1;
    items_.push_back(std::move(item));
    changed_.notify_all();
    return true;
  }

  // Blocks until an item comes; false at the end (closed and empty) or
  // once aborted.
  bool pop(MediaItem& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
    if (aborted_ || items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    (item.kind == MediaItem::Kind::kVideo ? frames_ : packets_) -= 1;
    changed_.notify_all();
    return true;
  }

  // No more items: pop() ends once the queue is empty.
  void close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  // Both sides stop at once; what is queued is dropped.
  void abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    items_.clear();
    changed_.notify_all();
  }

 private:
  const size_t maxFrames_, maxPackets_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<MediaItem> items_;
  size_t frames_ = 0, packets_ = 0;
  bool closed_ = false, aborted_ = false;
};

}  // namespace kelbrin::tool
