// The page content streams of a file that qpdf wrote in QDF form
// (--qdf --object-streams=disable --stream-data=preserve), and the same file
// with some of them replaced.
//
// QDF form is plain to walk: one classic cross-reference table, every
// object at the offset it names, each page's dictionary after a
// "%% Page N" line, and each stream's length in an object of its own. That
// lets a content stream be swapped without qpdf reading the whole file
// again, and without PDFium regenerating a page inside the whole document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct QdfStream {
  size_t data_begin = 0, data_size = 0;     // the stream's bytes as stored
  size_t length_begin = 0, length_end = 0;  // the digits of its length object
  bool flate = false;                       // stored with /FlateDecode alone
};

struct QdfPage {
  // The page's one content stream, decoded; nullopt when the page cannot be
  // handled here (several content streams, a stream that another page draws
  // among others, an unknown filter, a damaged stream). A page without
  // content has an empty one.
  std::optional<std::string> content;
  std::optional<QdfStream> stream;
  uint64_t stream_object = 0;  // the stream's object number
  // Other pages have the same stream as their one content stream: it is
  // replaced for all of them at once.
  bool shared = false;
  // The XObjects its own /Resources name (not inherited ones), by name
  // without "/".
  std::map<std::string, uint64_t> xobjects;
};

// A form XObject: its decoded content and the XObjects it names.
struct QdfForm {
  std::string content;
  std::map<std::string, uint64_t> xobjects;
};

struct QdfFile {
  std::vector<QdfPage> pages;
  std::vector<uint64_t> offsets;  // by object number; 0 for free entries
  size_t xref_at = 0;             // where "xref" starts
};

// nullopt when the text is not a QDF file of that form.
std::optional<QdfFile> read_qdf_file(std::string_view file);

// The form XObject stored as that object; nullopt when it is no form or
// cannot be read (an unknown filter, for one).
std::optional<QdfForm> read_qdf_form(std::string_view file, const QdfFile& qdf, uint64_t object);

// The file with the content of the pages in `contents` (by 0-based index)
// replaced, each stored as its old stream was (flate or plain), with the
// lengths and the cross-reference table made right; a shared stream is
// named by one of its pages only. nullopt when a replacement cannot be
// written.
std::optional<std::string> write_qdf_file(std::string_view file, const QdfFile& qdf,
                                          const std::map<size_t, std::string>& contents);

}  // namespace engine
