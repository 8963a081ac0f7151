// The bundled components, PDFium and qpdf: libpdfium.so, the qpdf program
// and its libqpdf.so.29. They live in this module because PDFium came first;
// the qpdf runner (engine/qpdf/qpdf_runner.h) gets its program from here too.
// Stored in the executable as raw deflate streams and written
// into the components folder "bin-1.0.0" of the data folder on first use.
//
// extract_embedded_components() runs the set-up once per process (first
// caller on any thread; concurrent callers wait) and keeps its result, the
// folder or a message, for every later caller. Several processes may run
// the set-up on one folder at the same time: each writes "<name>.<pid>.tmp"
// and renames it into place, and a file that already holds the right bytes
// is never rewritten (its inode and time stay, and mapped copies in other
// processes are undisturbed). "<name>.stamp" beside each file records the
// stored stream it came from and the file's inode, size, mode and change
// time: while they all match, a process trusts the file without inflating.
//
// The dynamic loader does not look beside a program for its libraries: run
// the folder's qpdf with LD_LIBRARY_PATH set to the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.h"

namespace pdfium {

inline constexpr char kComponentsFolderName[] = "bin-1.0.0";
inline constexpr char kPdfiumFileName[] = "libpdfium.so";
inline constexpr char kQpdfFileName[] = "qpdf";
inline constexpr char kQpdfLibraryFileName[] = "libqpdf.so.29";

struct EmbeddedComponent {
  const char* name;     // bare file name in the components folder
  const uint8_t* data;  // raw deflate stream (RFC 1951, no framing)
  size_t size;
  bool executable;  // written 0755 (else 0644)
  // stored_stream_identity() of the stream, worked out when it was
  // compressed; null: worked out here when needed.
  const char* identity = nullptr;
};

// The built-in table, in set-up order: libpdfium.so, qpdf, libqpdf.so.29.
std::span<const EmbeddedComponent> embedded_components();

// The components folder, or the kept message: "內嵌元件 {} 損壞",
// "寫不出 {}：{}", "元件 {} 被佔用，無法更新".
const util::Result<std::filesystem::path>& extract_embedded_components();

// The set-up itself on a given folder and table, with nothing kept (tests).
util::Result<std::filesystem::path> extract_components_into(
    const std::filesystem::path& folder, std::span<const EmbeddedComponent> table);

// The text by which a stamp names a stored stream: its CRC-32 and Adler-32
// in hex and its size.
std::string stored_stream_identity(const uint8_t* data, size_t size);

// Inflates a whole raw deflate stream; nullopt unless it decodes to its end.
std::optional<std::vector<uint8_t>> inflate_raw(const uint8_t* data, size_t size);

}  // namespace pdfium
