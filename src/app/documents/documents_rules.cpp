// The documents area: the list's commands, undo, the password prompt and the
// events that bring documents in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/apply.h"
#include "app/dialog_service.h"
#include "app/documents/documents_intents.h"
#include "app/documents/documents_state.h"
#include "app/documents/intake.h"
#include "app/overloaded.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "config/app_config.h"
#include "config/output_naming.h"
#include "config/shared_types.h"
#include "util/text_fill.h"

namespace app {

namespace {

// An index past the list is ignored. The page is reset only when a different document is chosen,
// so selecting the same document again keeps its page.
void select_document(DocumentsState& d, uint64_t index) {
  if (index >= d.documents.size()) return;
  if (index != d.selected_entry) d.selected_page = 0;
  d.selected_entry = index;
}

void move_document(DocumentsState& d, const MoveDocument& m) {
  size_t n = d.documents.size();
  if (m.from >= n || m.to >= n || m.from == m.to) return;
  // The snapshot is taken after the checks, so a rejected move leaves no undo step.
  d.push_undo_snapshot();
  std::swap(d.documents[m.from], d.documents[m.to]);
  // The selection follows the moved document to its new place.
  d.selected_entry = m.to;
  d.selected_page = 0;
}

void remove_document(DocumentsState& d, uint64_t index) {
  if (index >= d.documents.size()) return;
  d.push_undo_snapshot();
  d.documents.erase(d.documents.begin() + ptrdiff_t(index));
  // The selection goes back to the first document, not to a neighbour of the removed one.
  d.selected_entry = 0;
  d.selected_page = 0;
}

void merge_documents(DocumentsState& d) {
  // With fewer than two documents nothing changes and no undo step is taken.
  if (d.documents.size() < 2) return;
  d.push_undo_snapshot();
  DocumentEntry merged;
  // The merged document keeps the first document's name and starts as not exported.
  merged.output_name = d.documents.front().output_name;
  for (const auto& doc : d.documents) {
    // A document made of one source keeps its name as that source's bookmark.
    bool single_source =
        !doc.pages.empty() &&
        std::all_of(doc.pages.begin(), doc.pages.end(), [&](const PageRef& p) {
          return config::same_path(p.source_path.native(), doc.pages.front().source_path.native());
        });
    // For example, a document whose pages all come from a.pdf records its name under a.pdf. A
    // document that mixes a.pdf and b.pdf records nothing.
    if (single_source) d.source_titles[doc.pages.front().source_path] = doc.output_name;
    merged.pages.insert(merged.pages.end(), doc.pages.begin(), doc.pages.end());
  }
  d.documents.assign(1, std::move(merged));
  d.selected_entry = 0;
  d.selected_page = 0;
}

void undo(DocumentsState& d) {
  if (d.undo_stack.empty()) return;
  // The newest snapshot replaces the whole list, including each document's exported flag.
  d.documents = std::move(d.undo_stack.back());
  d.undo_stack.pop_back();
  d.selected_entry = 0;
  d.selected_page = 0;
}

void wipe(std::string& secret) {
  // The characters are overwritten with zeros before the string is emptied and its buffer is
  // released.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
  secret.shrink_to_fit();
}

void close_password_prompt(FloatingState& f) {
  if (f.password_prompt) wipe(f.password_prompt->typed);
  f.password_prompt.reset();
}

}  // namespace

void apply_documents_intent(AppState& s, Services& sv, DocumentsIntent& intent) {
  std::visit(Overloaded{
                 [&](SelectDocument& i) { select_document(s.docs, i.index); },
                 [&](MoveDocument& i) { move_document(s.docs, i); },
                 [&](RemoveDocument& i) { remove_document(s.docs, i.index); },
                 [&](MergeDocuments&) { merge_documents(s.docs); },
                 [&](SaveAllDocuments&) { apply_now(s, sv, SaveDocuments{true}); },
                 [&](UndoDocuments&) { undo(s.docs); },
                 [&](OpenAddDialog&) { request_dialog(s, sv, add_files_dialog_request()); },
                 [&](AddFiles& i) { add_files(s, sv, i.files); },
                 [&](EditPassword& i) {
                   // With no prompt open, the typed text is still wiped before it is dropped.
                   if (!s.floating.password_prompt) return wipe(i.typed);
                   // The old text is wiped before the new text replaces it.
                   wipe(s.floating.password_prompt->typed);
                   s.floating.password_prompt->typed = std::move(i.typed);
                 },
                 [&](SubmitPassword&) {
                   auto& prompt = s.floating.password_prompt;
                   // An empty password does nothing, and the prompt stays open.
                   if (!prompt || prompt->typed.empty()) return;
                   start_conversion_job(s, sv, {prompt->path}, prompt->typed);
                   // The job is started first because it reads both the path and the typed text
                   // from the prompt, which closing wipes and resets.
                   close_password_prompt(s.floating);
                 },
                 [&](SkipPassword&) { close_password_prompt(s.floating); },
             },
             intent);
}

void on_document_loaded(AppState& s, Services& sv, DocumentLoaded& e) {
  auto& d = s.docs;
  // Marking the source as taken keeps the inbox scan from loading it again.
  d.taken_files.insert(e.source_path);
  config::RuleName named = sv.name_by_rule(s.config.rule, e.title);
  // The naming rule gives two names: document_name is kept per source for merge bookmarks, and
  // stem becomes the output name.
  d.source_titles[e.source_path] = std::move(named.document_name);
  DocumentEntry entry;
  entry.output_name = std::move(named.stem);
  entry.pages.reserve(size_t(e.page_count));
  // The loop makes one PageRef per source page, in order, with rotation 0: a 3-page file gives
  // pages 0, 1 and 2.
  for (uint64_t i = 0; i < e.page_count; ++i) entry.pages.push_back(PageRef{e.source_path, i, 0});
  d.documents.push_back(std::move(entry));
  d.selected_entry = d.documents.size() - 1;
  d.selected_page = 0;
  // The undo history is cleared because its snapshots would not contain the new document.
  d.undo_stack.clear();
  if (sv.restore_and_focus) sv.restore_and_focus();
}

void on_notice(AppState& s, Notice& e) { s.status.push_failure(e.message); }

void on_password_needed(AppState& s, PasswordNeeded& e) {
  if (!s.floating.password_prompt) {
    // Only one prompt is open at a time. A second locked file that arrives while one is open is
    // reported on the status line and skipped.
    s.floating.password_prompt = PasswordPrompt{e.path, {}};
    return;
  }
  s.status.push_failure(
      util::fill("{} 有密碼，已略過（請單獨拖進來）", e.path.filename().string()));
}

void on_conversion_done(AppState& s) {
  // The guard keeps an extra event from wrapping the counter below zero.
  if (s.docs.running_conversions > 0) --s.docs.running_conversions;
}

void on_loads_done(AppState& s, const LoadsDone& e) {
  // At most what is pending is subtracted: 2 pending and a count of 3 leave 0.
  s.docs.pending_loads -= std::min(s.docs.pending_loads, e.count);
}

}  // namespace app
