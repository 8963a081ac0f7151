// What background jobs send to the window: one UiEvent per report, on the
// window's event channel, each send followed by a repaint request. The window
// thread applies them at the start of its next frame (apply_event).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/channel.h"
#include "app/dialog_request.h"
#include "config/shared_types.h"
#include "platform/image_codec.h"

namespace app {

namespace fs = std::filesystem;

using config::PageRef;

// The renderer's request and the key of the page-image cache.
struct PageImageRequest {
  PageImageRequest() = default;
  PageImageRequest(fs::path source, uint64_t page, int32_t turn = 0, uint32_t long_side = 0,
                   std::string name = {})
      : source_path(std::move(source)),
        page_index(page),
        rotation(turn),
        long_side_px(long_side),
        document_name(std::move(name)) {}

  fs::path source_path;
  uint64_t page_index = 0;
  int32_t rotation = 0;
  uint32_t long_side_px = 0;
  // What the user calls the document drawn, for the log (no part of the key).
  std::string document_name;
  friend bool operator<(const PageImageRequest& a, const PageImageRequest& b) {
    auto ka = config::path_key(a.source_path.native());
    auto kb = config::path_key(b.source_path.native());
    if (ka != kb) return ka < kb;
    if (a.page_index != b.page_index) return a.page_index < b.page_index;
    if (a.rotation != b.rotation) return a.rotation < b.rotation;
    return a.long_side_px < b.long_side_px;
  }
};

// A document the window takes in. Its title is as the job or file gave it (a
// print job's name, the PDF's Title, a source file's stem): the window names
// the document from it by the file-name rule, cleaning it there once.
struct DocumentLoaded {
  fs::path source_path;
  std::string title;
  uint64_t page_count = 0;
};

struct Notice {
  std::string message;
};

struct PasswordNeeded {
  fs::path path;
};

struct ConversionDone {};

// The loader has answered for `count` files (DocumentLoaded or a Notice each).
struct LoadsDone {
  uint64_t count = 0;
};

struct JobFinished {
  bool ok = false;
  std::string message;
  std::vector<fs::path> outputs;
  std::vector<std::vector<PageRef>> page_lists;
};

struct PreviewFile {
  fs::path path;
  uint64_t page_count = 0;
};

struct PreviewReady {
  uint64_t job_no = 0;
  std::variant<PreviewFile, std::string> result;  // the file, or why it failed
};

struct QuickSavePrinters {
  std::vector<std::pair<std::string, std::string>> printers;  // (printer name, port name)
};

struct PageImage {
  PageImageRequest request;
  std::optional<platform::RgbaImage> image;
};

// The answer of a native dialog (dialog_service.h).
struct DialogResult {
  DialogPurpose purpose = DialogPurpose::kAddFiles;
  std::vector<fs::path> paths;  // empty: cancelled
  std::string error;            // not empty: the dialog could not be shown
};

// Files to offer to a phone, asked for where AppState is out of reach
// (Services::start_phone_share); the window starts the share.
struct PhoneShareRequested {
  std::vector<fs::path> files;
};

using UiEvent =
    std::variant<DocumentLoaded, Notice, PasswordNeeded, ConversionDone, LoadsDone, JobFinished,
                 PreviewReady, config::PrinterList, config::PrinterState, config::SetupResult,
                 QuickSavePrinters, PageImage, DialogResult, PhoneShareRequested>;

using EventChannel = Channel<UiEvent>;
using EventSender = EventChannel::Sender;
using EventReceiver = EventChannel::Receiver;

}  // namespace app
