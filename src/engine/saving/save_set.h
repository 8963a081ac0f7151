// One save of one or more files, whole or absent.
//
// A save (one document's file, or its split into parts) places its files
// one by one. Every file goes in through its SaveSet, which records it; a
// save that fails or is stopped before it is whole takes back the files it
// created, so the folder holds the whole set or nothing of it, and a retry
// names its files as a first save would. A set is whole, and kept, once
// its last file is in place (a set told how many files make it), or when
// keep() says so: what is done after that (freeing, reporting) cannot
// take it back any more.
//
// Stopping is how the window's exit ends a save: after stop() returns, no
// file of the set is placed any more, and the files it created are gone
// (unless the save was already kept whole). The pipeline and the split ask
// stopped() between their stages and parts and end with a kStopped error;
// a qpdf run of a thread working for a stopped save (SaveScope) does not
// start, so a stage whose qpdf the exit ended tries no other way.
// Thread-safe throughout.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "util/result.h"

namespace engine {

inline constexpr const char* kSaveStoppedText = "儲存已停止";

class SaveSet {
 public:
  // Listed for stop_every_save() while it lives. `whole_at`: how many
  // files make the save whole; it is kept once that many are placed (0:
  // only keep() keeps it).
  explicit SaveSet(size_t whole_at = 0);
  ~SaveSet();
  SaveSet(const SaveSet&) = delete;
  SaveSet& operator=(const SaveSet&) = delete;

  // No file is placed after this returns; the files created so far are
  // removed unless the save was kept.
  void stop();
  bool stopped() const { return stopped_.load(); }

  // Runs `place` (the rename that puts one file in the folder) unless the
  // save is stopped, and records the path it returns. `created`: the file
  // is new (a free name); a file that replaced another is never taken back.
  util::Result<std::filesystem::path> place(
      const std::function<util::Result<std::filesystem::path>()>& place, bool created);

  // The save is whole: its files stay. False when it was stopped before it
  // was whole (its files are gone then).
  bool keep();
  bool kept() const;

  // A failed save: removes the files it created. How many went.
  size_t take_back();

  // The files placed, in order.
  std::vector<std::filesystem::path> placed() const;

 private:
  size_t remove_created_locked();

  mutable std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  const size_t whole_at_;
  bool kept_ = false;
  std::vector<std::filesystem::path> created_;
  std::vector<std::filesystem::path> placed_;
};

// The error of a stopped run.
util::Error save_stopped_error();

// Stops every save of the process that runs now (the window's exit). How
// many there were.
size_t stop_every_save();

// Whether `save` (when given) was stopped.
bool output_stopped(const SaveSet* save);

// While it lives, the work of this thread is for `save` (none: for no
// save): its qpdf runs do not start once the save is stopped.
class SaveScope {
 public:
  explicit SaveScope(SaveSet* save);
  ~SaveScope();
  SaveScope(const SaveScope&) = delete;
  SaveScope& operator=(const SaveScope&) = delete;

 private:
  SaveSet* previous_;
};

// The save this thread works for, if any.
SaveSet* current_save();

}  // namespace engine
