// What the documents panel and the password prompt ask for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace app {

struct AppState;
struct Services;

struct SelectDocument {
  uint64_t index = 0;
};
struct MoveDocument {  // swap with the neighbour at `to`
  uint64_t from = 0;
  uint64_t to = 0;
};
struct RemoveDocument {
  uint64_t index = 0;
};
struct MergeDocuments {};
struct SaveAllDocuments {};
struct UndoDocuments {};
struct OpenAddDialog {};
struct AddFiles {
  std::vector<std::filesystem::path> files;
};
struct EditPassword {  // what is typed so far
  std::string typed;
};
struct SubmitPassword {};  // "開啟並轉檔"
struct SkipPassword {};    // "略過"

using DocumentsIntent = std::variant<SelectDocument, MoveDocument, RemoveDocument, MergeDocuments,
                                     SaveAllDocuments, UndoDocuments, OpenAddDialog, AddFiles,
                                     EditPassword, SubmitPassword, SkipPassword>;

void apply_documents_intent(AppState& state, Services& services, DocumentsIntent& intent);

// Events of this area (ui_event.h).
struct DocumentLoaded;
struct Notice;
struct PasswordNeeded;
struct LoadsDone;
void on_document_loaded(AppState& state, Services& services, DocumentLoaded& event);
void on_notice(AppState& state, Notice& event);
void on_password_needed(AppState& state, PasswordNeeded& event);
void on_conversion_done(AppState& state);
void on_loads_done(AppState& state, const LoadsDone& event);

}  // namespace app
