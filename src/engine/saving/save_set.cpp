/*
 * Keeps every live SaveSet in a process-wide list so stop_every_save can reach them, and records
 * per thread which save the current work is for. Each SaveSet's mutex_ orders stop(), place(),
 * keep() and take_back(). Once stop() has run, no place() can add a file. Once the set is kept,
 * stop() removes nothing.
 */
#include "engine/saving/save_set.h"

#include <algorithm>
#include <system_error>

#include "util/log.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

// The saves alive now. Never destroyed: a thread the exit gave up may still
// end its save after static destructors ran.
struct SaveList {
  std::mutex mutex;
  std::vector<SaveSet*> saves;
};

thread_local SaveSet* t_current_save = nullptr;

SaveList& save_list() {
  static SaveList* list = new SaveList;
  return *list;
}

}  // namespace

SaveSet::SaveSet(size_t whole_at) : whole_at_(whole_at) {
  SaveList& list = save_list();
  std::lock_guard lock(list.mutex);
  list.saves.push_back(this);
}

SaveSet::~SaveSet() {
  SaveList& list = save_list();
  std::lock_guard lock(list.mutex);
  // The constructor listed this set, so find always finds it.
  list.saves.erase(std::find(list.saves.begin(), list.saves.end(), this));
}

size_t SaveSet::remove_created_locked() {
  size_t removed = 0;
  for (const fs::path& p : created_) {
    std::error_code ec;
    if (fs::remove(p, ec)) ++removed;
  }
  created_.clear();
  return removed;
}

void SaveSet::stop() {
  std::lock_guard lock(mutex_);
  stopped_.store(true);
  if (kept_) return;
  if (size_t removed = remove_created_locked())
    util::append_log("儲存已停止，移除了已寫出的 " + std::to_string(removed) + " 個檔案");
}

util::Result<fs::path> SaveSet::place(const std::function<util::Result<fs::path>()>& place,
                                      bool created) {
  std::lock_guard lock(mutex_);
  // The flag is read under the same mutex_ that stop() holds while setting it, so no placement
  // starts after stop() returns.
  if (stopped_.load()) return save_stopped_error();
  auto placed = place();
  if (placed) {
    placed_.push_back(*placed);
    if (created) created_.push_back(*placed);
    // The last file is in: the set is whole from this moment on.
    if (whole_at_ != 0 && placed_.size() >= whole_at_) kept_ = true;
  }
  return placed;
}

bool SaveSet::keep() {
  std::lock_guard lock(mutex_);
  // Kept wins over stopped: a set kept before stop() still reports true.
  if (kept_) return true;
  if (stopped_.load()) return false;
  kept_ = true;
  return true;
}

bool SaveSet::kept() const {
  std::lock_guard lock(mutex_);
  return kept_;
}

size_t SaveSet::take_back() {
  std::lock_guard lock(mutex_);
  return remove_created_locked();
}

std::vector<fs::path> SaveSet::placed() const {
  std::lock_guard lock(mutex_);
  return placed_;
}

util::Error save_stopped_error() {
  return util::make_error(util::ErrorKind::kStopped, kSaveStoppedText);
}

size_t stop_every_save() {
  SaveList& list = save_list();
  std::lock_guard lock(list.mutex);
  size_t open = 0;
  // The list mutex is held across stop(), so no set can be destroyed mid-loop. The lock order is
  // always the list first, then the set's own mutex.
  for (SaveSet* save : list.saves) {
    if (!save->stopped() && !save->kept()) ++open;
    save->stop();
  }
  return open;
}

bool output_stopped(const SaveSet* save) { return save && save->stopped(); }

// Scopes nest: each one restores the save that was current when it began.
SaveScope::SaveScope(SaveSet* save) : previous_(t_current_save) { t_current_save = save; }

SaveScope::~SaveScope() { t_current_save = previous_; }

SaveSet* current_save() { return t_current_save; }

}  // namespace engine
