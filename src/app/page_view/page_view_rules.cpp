// The page view area: page selection and the page-list edits, the output
// preview's results and the page images.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "app/overloaded.h"
#include "app/page_view/page_image_cache.h"
#include "app/page_view/page_view_intents.h"
#include "app/page_view/page_view_state.h"
#include "app/services.h"
#include "app/texture.h"
#include "app/ui_event.h"
#include "config/shared_types.h"
#include "platform/image_codec.h"

namespace app {

namespace {

// Every edit of a page list can be undone and makes the document unsaved.
DocumentEntry* begin_page_edit(DocumentsState& d) {
  DocumentEntry* doc = d.selected_document();
  if (!doc) return nullptr;
  // The snapshot is taken before any change, so undo restores the list as it was. The document is
  // then looked up again rather than reused through the earlier pointer.
  d.push_undo_snapshot();
  doc = d.selected_document();
  // Clearing exported marks the document as unsaved.
  doc->exported = false;
  return doc;
}

void rotate_page(DocumentsState& d, const RotatePage& r) {
  const DocumentEntry* doc = d.selected_document();
  // The index is checked before begin_page_edit, so a bad index leaves no undo step.
  if (!doc || r.index >= doc->pages.size()) return;
  DocumentEntry* edit = begin_page_edit(d);
  int32_t& rot = edit->pages[r.index].rotation;
  // Any stored angle is normalised into 0..359, then 90 is added, or 270 for a quarter turn back.
  // Example: −90 becomes 270, and clockwise then gives 0.
  rot = ((rot % 360 + 360) % 360 + (r.clockwise ? 90 : 270)) % 360;
}

void delete_page(DocumentsState& d, const DeletePage& r) {
  const DocumentEntry* doc = d.selected_document();
  if (!doc || r.index >= doc->pages.size()) return;
  DocumentEntry* edit = begin_page_edit(d);
  edit->pages.erase(edit->pages.begin() + ptrdiff_t(r.index));
  // The selection keeps its position, or moves to the new last page when the last one was deleted;
  // it is 0 for an empty list.
  d.selected_page = edit->pages.empty() ? 0 : std::min<uint64_t>(r.index, edit->pages.size() - 1);
}

void move_page(DocumentsState& d, const MovePage& m) {
  const DocumentEntry* doc = d.selected_document();
  // to is an index in the list after removal, so both indexes must be under the current size;
  // equal indexes make no edit and no undo step.
  if (!doc || m.from >= doc->pages.size() || m.to >= doc->pages.size() || m.from == m.to) return;
  DocumentEntry* edit = begin_page_edit(d);
  PageRef page = std::move(edit->pages[m.from]);
  edit->pages.erase(edit->pages.begin() + ptrdiff_t(m.from));
  edit->pages.insert(edit->pages.begin() + ptrdiff_t(m.to), std::move(page));
  // The selection follows the moved page.
  d.selected_page = m.to;
}

// The name the window shows for the document a page image is drawn for:
// the selected document's (its pages and its output preview are what the
// page view shows), else the name its file came in with.
std::string document_name_of(const AppState& s, const fs::path& path) {
  const auto same = [&](const fs::path& p) { return config::same_path(p.native(), path.native()); };
  if (const DocumentEntry* doc = s.docs.selected_document()) {
    const auto& preview = s.page_view.preview_file;
    // A page image of the output preview file also counts as the selected document's.
    if ((preview && same(preview->path)) ||
        std::any_of(doc->pages.begin(), doc->pages.end(),
                    [&](const PageRef& p) { return same(p.source_path); }))
      return doc->output_name;
  }
  const auto it = s.docs.source_titles.find(path);
  // A file the titles do not know gives an empty name.
  return it == s.docs.source_titles.end() ? std::string() : it->second;
}

}  // namespace

void apply_page_view_intent(AppState& s, Services&, PageViewIntent& intent) {
  std::visit(Overloaded{
                 [&](SelectPage& i) {
                   // It may point past the preview's pages; every use clamps it.
                   if (s.docs.selected_document()) s.docs.selected_page = i.page;
                 },
                 [&](RequestPageImage& i) {
                   // The name is filled in on the window thread, at request time, before the
                   // request reaches the cache.
                   i.request.document_name = document_name_of(s, i.request.source_path);
                   request_page_image(s.page_view, std::move(i.request));
                 },
                 [&](RotatePage& i) { rotate_page(s.docs, i); },
                 [&](DeletePage& i) { delete_page(s.docs, i); },
                 [&](MovePage& i) { move_page(s.docs, i); },
             },
             intent);
}

void discard_preview(AppState& s) {
  auto& v = s.page_view;
  if (v.preview_file) {
    // The file's cached images and pending requests go first; an error from the remove is ignored.
    drop_page_images_of(v, v.preview_file->path);
    std::error_code ec;
    fs::remove(v.preview_file->path, ec);
  }
  v.preview_file.reset();
  v.preview_error.reset();
}

void on_preview_ready(AppState& s, PreviewReady& e) {
  auto& v = s.page_view;
  // Only the reply to the latest preview job is kept; any other reply only has its file deleted.
  if (e.job_no == v.preview_job_no) {
    // The previous preview's file and images are removed before the new result is stored.
    discard_preview(s);
    if (auto* f = std::get_if<PreviewFile>(&e.result)) {
      v.preview_file = *f;
    } else {
      v.preview_error = std::get<std::string>(e.result);
    }
    return;
  }
  if (auto* f = std::get_if<PreviewFile>(&e.result)) {
    std::error_code ec;
    fs::remove(f->path, ec);
  }
}

void on_page_image(AppState& s, Services& sv, PageImage& e) {
  auto& v = s.page_view;
  // Replies no longer pending are dropped before any texture is made for them.
  if (!v.pending_page_images.count(e.request)) return;
  TextureRef texture;
  uint64_t bytes = 0;
  if (e.image) {
    // The size is worked out in 64 bits: width × height × 4 bytes.
    bytes = uint64_t(e.image->width) * e.image->height * 4;
    // With no create_texture the image is still recorded as ready through has_image, with an empty
    // texture.
    if (sv.create_texture) texture = sv.create_texture(*e.image);
  }
  store_page_image(v, e.request, e.image.has_value(), std::move(texture), bytes);
}

}  // namespace app
