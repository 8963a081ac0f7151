// The documents the window has in PDFium's hands now, noted where the next
// start finds them.
//
// A document whose reading crashes the process would crash it again at
// every start that opens it (a received job stays in the inbox). So while
// a document is being opened, drawn or previewed, its file is noted in the
// data folder ("in_hand_<pid>.txt", one "<path>\t<name>" a line, replaced
// whole, without fsync: it has to outlive the process, not the machine).
// The note is written only when the set of documents in hand changes, and
// removed once none is; the renderer holds one document from its first page
// until it runs out of pages to draw, not per page. A process that dies
// leaves its note: the next window start sets the received jobs it names
// aside (set_aside_documents_left_in_hand) instead of opening them.
//
// Thread-safe; every function may be called from any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace app {

namespace fs = std::filesystem;

// Notes the files as in hand while it lives (a load, a preview build).
// `name`: the document as the user knows it, where known.
class InHandScope {
 public:
  InHandScope(std::vector<fs::path> files, std::string name);
  ~InHandScope();
  InHandScope(const InHandScope&) = delete;
  InHandScope& operator=(const InHandScope&) = delete;

 private:
  std::vector<fs::path> files_;
};

// One document at a time, held until released (the page renderer): holding
// the one held already writes nothing.
class InHandSlot {
 public:
  InHandSlot() = default;
  ~InHandSlot() { release(); }
  InHandSlot(const InHandSlot&) = delete;
  InHandSlot& operator=(const InHandSlot&) = delete;

  void hold(const fs::path& file, const std::string& name);
  void release();

 private:
  fs::path held_;
  std::vector<fs::path> files_;  // what held_ stands for
};

// A file made from documents (a preview): holding it holds them. Only the
// last few made are remembered.
void note_made_from(const fs::path& made, const std::vector<fs::path>& sources);

// The window has ended in good order: its note goes, and none is written
// any more (a thread left drawing at the exit ends with the process).
void end_documents_in_hand();

// A received job the window had in hand when its process died.
struct SetAsideDocument {
  std::string name;    // its print job's name, else the name noted, else "未命名"
  fs::path path;       // where it is now
  bool moved = false;  // false: it could not be moved and is still in the inbox
};

// At the start of a window: the notes of processes that no longer run are
// read and removed; each received job they name ("pdf" in `inbox`) is moved
// into `aside` under its name (never replacing a file), its side file with
// it. Files that are not received jobs, or gone, are passed over.
std::vector<SetAsideDocument> set_aside_documents_left_in_hand(const fs::path& data,
                                                               const fs::path& inbox,
                                                               const fs::path& aside);

// The notice of a document set aside.
std::string set_aside_notice(const SetAsideDocument& document);

}  // namespace app
