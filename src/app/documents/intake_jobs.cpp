/*
 * Runs the slow parts of the intake on worker threads: opening received PDFs, turning added files
 * into PDFs in the inbox, and sending files to a CUPS queue by their content. Each body reports
 * only through the JobLink's sender and asks for a repaint after each result. The load and
 * conversion bodies build a FinalEvent first, so their closing event goes out when the function
 * leaves, even by an exception. Conversions are serialised by a process-wide mutex held for a
 * job's whole file list, and loads note each file as in hand while it is opened.
 */
#include "app/documents/intake_jobs.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "app/documents/print_kinds.h"
#include "app/documents_in_hand.h"
#include "app/repaint.h"
#include "app/services.h"
#include "app/ui_event.h"
#include "engine/document_ops.h"
#include "office/office_convert.h"
#include "platform/cups.h"
#include "util/data_folder.h"
#include "util/file_kinds.h"
#include "util/job_name_file.h"
#include "util/result_file.h"
#include "util/text_fill.h"
#include "web/browser_convert.h"

namespace app {

namespace {

// Conversion jobs of one window run one after the other.
std::mutex g_conversion_lock;

// Sends its event when the scope ends, however it ends.
template <class Event>
class FinalEvent {
 public:
  // Keeps only a reference to the link, so the JobLink must outlive this object.
  FinalEvent(const JobLink& link, Event event) : link_(link), event_(std::move(event)) {}
  // Sends first and then requests a repaint, so the window wakes up and handles the event it was
  // just sent.
  ~FinalEvent() {
    link_.sender.send(std::move(event_));
    link_.repaint.request();
  }
  Event& event() { return event_; }

 private:
  const JobLink& link_;
  Event event_;
};

// clear() alone leaves the characters in the string's buffer; the zero fill overwrites them first.
void wipe(std::string& secret) {
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

std::string file_name(const fs::path& p) { return p.filename().string(); }

}  // namespace

void load_documents_thread(const std::vector<fs::path>& files, const JobLink& link) {
  // The count is taken from the list up front, so LoadsDone reports every file given, including
  // those that failed to open.
  FinalEvent<LoadsDone> done(link, LoadsDone{uint64_t(files.size())});
  for (const auto& path : files) {
    // The scope ends with each loop iteration, so a file stays noted as in hand only while it is
    // opened and read.
    const InHandScope in_hand({path}, util::read_job_name(path));
    auto doc = engine::open_pdf_file(path);
    if (!doc) {
      // A file that cannot be opened gets only this Notice and no DocumentLoaded; the loop goes on
      // to the next file.
      link.sender.send(Notice{util::fill("收到的文件打不開：{}", doc.error().text)});
      continue;
    }
    // The name the job was printed under, where its sender gave one.
    std::string title = util::received_job_title(path, engine::doc_title(*doc));
    uint64_t pages = engine::page_count(*doc);
    link.sender.send(DocumentLoaded{path, std::move(title), pages});
  }
}

Converters real_converters() {
  Converters c;
  // Thin wrappers, so that a Converters value holds std::functions that tests can replace.
  c.office = [](const fs::path& s, const fs::path& d, const office::ConvertOptions& o, int t) {
    return office::convert_office_document(s, d, o, t);
  };
  c.browser = [](const fs::path& s, const fs::path& d, int t) {
    return web::convert_with_browser(s, d, t);
  };
  return c;
}

void convert_added_files_thread(ConversionRequest request, const fs::path& inbox,
                                const Converters& converters, const JobLink& link) {
  // Declared before the Wipe and the lock, so it is destroyed after them: ConversionDone is sent
  // only after the password is wiped and the mutex is released.
  FinalEvent<ConversionDone> done(link, ConversionDone{});
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe(s); }
  } wipe_password{request.options.password};
  // Held across the whole list, so a second job waits until every file of the first has been
  // handled.
  std::lock_guard lock(g_conversion_lock);
  for (const auto& source : request.files) {
    // Only the file name of the new work path is kept, and it is placed in the inbox.
    fs::path target = inbox / util::new_work_file_path("conv").filename();
    util::Status converted = util::Ok{};
    // Office kinds are tested first, then browser kinds; anything else is copied byte for byte.
    if (util::is_office_file(source.native()) != util::OfficeKind::kNone) {
      converted = converters.office(source, target, request.options, 180);
    } else if (util::is_browser_kind(source.native())) {
      converted = converters.browser(source, target, 120);
    } else {
      converted = util::copy_file_with_message(source, target);
    }
    std::string failure;
    bool password_needed = false;
    uint64_t pages = 0;
    // An empty failure text is what marks success below: either the conversion failed, or its
    // output would not open, or the pages were counted.
    if (!converted) {
      failure = converted.error().text;
      password_needed = util::needs_password(converted.error());
    } else if (auto doc = engine::open_pdf_file(target); !doc) {
      failure = doc.error().text;
    } else {
      pages = engine::page_count(*doc);
    }
    if (failure.empty()) {
      link.sender.send(DocumentLoaded{target, source.stem().string(), pages});
    } else {
      std::error_code ec;
      // The error code is ignored, because the target may never have been created.
      fs::remove(target, ec);
      if (password_needed && !request.options.password.empty()) {
        // The prompt would come back empty: the password given does not open it.
        link.sender.send(Notice{file_name(source) + "：" + office::kWrongPasswordText});
      } else if (password_needed) {
        // Sent only when no password was given, so the window can ask for one and start the file
        // again.
        link.sender.send(PasswordNeeded{source});
      } else {
        link.sender.send(Notice{file_name(source) + "：" + failure});
      }
    }
    // Requested after each file, so results show while the rest of the list is still being
    // converted.
    link.repaint.request();
  }
}

void print_with_own_program_thread(const PrintRequest& request, const JobLink& link,
                                   const std::function<void(std::chrono::milliseconds)>& pause) {
  bool first = true;
  for (const auto& file : request.files) {
    // The pause comes only between files. With three files it is called twice, with 2000 ms each
    // time.
    if (!first) pause(std::chrono::milliseconds(2000));
    first = false;
    std::ifstream in(file, std::ios::binary);
    bool opened = in.is_open();
    // When the file did not open, bytes stays empty and no format is looked for.
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    auto format = opened ? printable_format_of(bytes) : std::nullopt;
    bool sent = false;
    if (format) {
      platform::CupsJob job;
      job.queue = request.queue;
      job.title = file_name(file);
      job.document_format = *format;
      // sent is true only when CUPS accepts the job.
      sent = platform::submit_cups_job(job, bytes).ok();
    }
    // Covers three cases: a file that could not be read, content of no known format, and a job
    // CUPS refused.
    if (!sent) link.sender.send(Notice{file_name(file) + "：這個檔案的程式沒有辦法列印"});
    link.repaint.request();
  }
}

}  // namespace app
