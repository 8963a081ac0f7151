/*
 * Answers the --convert child's automation calls with JSON requests, each naming an op, sent to
 * one UnoSession per application object. create_application starts the session and returns an
 * Application. Its collection member yields a Collection whose Open loads the file and returns a
 * Document; from the Document, Calc reaches Sheets, Sheet and PageSetup. Every object holds the
 * same Shared record, so the session lives while any of them does. The app kind chosen at creation
 * picks member sets, export filters and argument positions, and the document_open flag is what
 * Count reports.
 */
#include "office/uno_backend.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "office/automation.h"
#include "office/libreoffice.h"
#include "office/uno_session.h"
#include "platform/file_url.h"
#include "util/log.h"
#include "util/result.h"

namespace office {
namespace {

using nlohmann::json;
using Members = std::set<std::string, std::less<>>;

enum class App { kWriter, kCalc, kImpress };

// A failing call with a description, as an Office exception would carry.
constexpr int32_t kCallFailed = static_cast<int32_t>(0x80020009u);
// Returned by create_application, with no object, when the session cannot start.
constexpr int32_t kStartFailed = static_cast<int32_t>(0x80080005u);

InvokeOutcome failure(std::string text) { return {kCallFailed, std::move(text), {}}; }
InvokeOutcome done() { return {}; }
InvokeOutcome object(ObjectRef o) { return {0, {}, std::move(o)}; }

// On success the reply's JSON is dropped: only the error text of a failure travels back to the
// caller.
InvokeOutcome from(const util::Result<json>& r) { return r ? done() : failure(r.error().text); }

// A missing argument, or one that is not text, reads as empty.
std::string text_arg(const std::vector<DispatchArg>& args, size_t i) {
  if (i < args.size())
    if (auto* t = std::get_if<ArgText>(&args[i])) return t->text;
  return {};
}

int32_t int_arg(const std::vector<DispatchArg>& args, size_t i) {
  if (i < args.size()) {
    if (auto* n = std::get_if<ArgInt>(&args[i])) return n->value;
    // Booleans follow the automation convention: true is -1 and false is 0.
    if (auto* b = std::get_if<ArgBool>(&args[i])) return b->value ? -1 : 0;
  }
  return 0;
}

std::string file_url(const std::string& path) { return platform::to_file_url_path(fs::path(path)); }

// What the objects of one application share: the LibreOffice and whether a
// document is open in it.
struct Shared {
  std::unique_ptr<UnoSession> session;
  App app;
  // Set only after Open succeeds, and cleared by Close before the close request is sent, so it
  // reads false even when that request fails.
  bool document_open = false;
  util::Result<json> call(json message) { return session->request(message); }
};
using SharedRef = std::shared_ptr<Shared>;

class UnoObject : public AutomationObject {
 public:
  UnoObject(SharedRef shared, Members members)
      : shared_(std::move(shared)), members_(std::move(members)) {}
  // Each object's member set is fixed at construction, so invoke is only reached for these names.
  bool has_member(std::string_view name) override { return members_.count(name) > 0; }

 protected:
  SharedRef shared_;

 private:
  Members members_;
};

class PageSetup : public UnoObject {
 public:
  PageSetup(SharedRef s, int32_t sheet)
      : UnoObject(std::move(s), {"Zoom", "FitToPagesWide", "FitToPagesTall"}), sheet_(sheet) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>& args) override {
    // Calc drops its zoom by itself once a page count is set.
    if (member == "Zoom") return done();
    // "false" for a direction means "as many pages as needed": 0 in Calc.
    const int32_t pages = std::max(0, int_arg(args, 0));
    return from(shared_->call({{"op", "page_setup"},
                               {"sheet", sheet_},
                               {"name", std::string(member)},
                               {"value", pages}}));
  }

 private:
  int32_t sheet_;
};

class Sheet : public UnoObject {
 public:
  Sheet(SharedRef s, int32_t index)
      : UnoObject(std::move(s), {"Visible", "PageSetup", "ExportAsFixedFormat"}), index_(index) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>& args) override {
    if (member == "Visible")
      return from(shared_->call(
          {{"op", "set_visible"}, {"sheet", index_}, {"visible", int_arg(args, 0) != 0}}));
    // The PageSetup object issues no request of its own; it only carries the sheet index into
    // later page_setup calls.
    if (member == "PageSetup") return object(std::make_shared<PageSetup>(shared_, index_));
    // ExportAsFixedFormat(Type, Filename, ...): this sheet alone.
    return from(shared_->call({{"op", "export"},
                               {"url", file_url(text_arg(args, 1))},
                               {"filter", "calc_pdf_Export"},
                               {"sheet", index_}}));
  }

 private:
  int32_t index_;
};

class Sheets : public UnoObject {
 public:
  explicit Sheets(SharedRef s) : UnoObject(std::move(s), {"Count", "Item"}) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>& args) override {
    // The count is fetched on every call, Item included, and a failed fetch fails the member.
    auto count = shared_->call({{"op", "sheet_count"}});
    if (!count) return failure(count.error().text);
    const int32_t n = count->value("value", 0);
    if (member == "Count") return {0, {}, n};
    const int32_t number = int_arg(args, 0);  // 1-based
    if (number < 1 || number > n) return failure("工作表 " + std::to_string(number) + " 不存在");
    // Example: with 3 sheets, Item(1) becomes sheet index 0, while Item(0) and Item(4) fail.
    return object(std::make_shared<Sheet>(shared_, number - 1));
  }
};

// A document, workbook or presentation.
class Document : public UnoObject {
 public:
  explicit Document(SharedRef s)
      : UnoObject(s, s->app == App::kCalc
                         ? Members{"Sheets", "ActiveSheet", "ExportAsFixedFormat", "Close"}
                     : s->app == App::kImpress ? Members{"SaveAs", "Close"}
                                               : Members{"ExportAsFixedFormat", "Close"}) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>& args) override {
    if (member == "Close") {
      shared_->document_open = false;
      return from(shared_->call({{"op", "close"}}));
    }
    if (member == "Sheets") return object(std::make_shared<Sheets>(shared_));
    if (member == "ActiveSheet") {
      auto active = shared_->call({{"op", "active_sheet"}});
      if (!active) return failure(active.error().text);
      // The session's value is used as the sheet index as it is, without the 1-based shift Item
      // applies.
      return object(std::make_shared<Sheet>(shared_, active->value("value", 0)));
    }
    // Word: ExportAsFixedFormat(OutputFileName, ...); Excel:
    // ExportAsFixedFormat(Type, Filename, ...); PowerPoint: SaveAs(FileName, 32).
    const char* filter = shared_->app == App::kCalc      ? "calc_pdf_Export"
                         : shared_->app == App::kImpress ? "impress_pdf_Export"
                                                         : "writer_pdf_Export";
    // Calc takes the file name from the second argument and the others from the first; SaveAs's
    // format argument is not read.
    const std::string out = text_arg(args, shared_->app == App::kCalc ? 1 : 0);
    return from(shared_->call({{"op", "export"}, {"url", file_url(out)}, {"filter", filter}}));
  }
};

// PowerPoint's file argument of a protected file: "file::password::".
std::pair<std::string, std::string> split_file_and_password(const std::string& arg) {
  // Tries each "::" from the left, and the first prefix that is an existing regular file wins.
  // Example: "a.pptx::pw::" (12 chars) finds "::" at 6, so the path is "a.pptx" and the password
  // is substr(8, 2), "pw". If no prefix is a file, the whole argument is the path and the password
  // is empty.
  if (arg.size() > 4 && arg.ends_with("::")) {
    for (size_t at = arg.find("::"); at != std::string::npos && at + 2 < arg.size();
         at = arg.find("::", at + 1)) {
      std::error_code ec;
      if (fs::is_regular_file(arg.substr(0, at), ec))
        return {arg.substr(0, at), arg.substr(at + 2, arg.size() - at - 4)};
    }
  }
  return {arg, {}};
}

// Documents, Workbooks or Presentations.
class Collection : public UnoObject {
 public:
  explicit Collection(SharedRef s) : UnoObject(std::move(s), {"Open", "Count"}) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>& args) override {
    // At most one document is tracked, so Count is 0 or 1.
    if (member == "Count") return {0, {}, int32_t{shared_->document_open ? 1 : 0}};
    std::string path = text_arg(args, 0);
    std::string password;
    if (shared_->app == App::kImpress) {
      std::tie(path, password) = split_file_and_password(path);
    } else {
      // Word and Excel pass the password as the fifth argument of Open.
      password = text_arg(args, 4);
    }
    json message = {{"op", "open"},
                    {"url", file_url(path)},
                    {"path", path},
                    {"password", password},
                    // Calc hides sheets and sets page styles only in an
                    // editable document; the working copy is never saved.
                    {"read_only", shared_->app != App::kCalc}};
    // When csv_filter_options yields options for this path, the load uses LibreOffice's text CSV
    // filter with them.
    if (auto options = csv_filter_options(path)) {
      message["filter"] = "Text - txt - csv (StarCalc)";
      message["filter_options"] = *options;
    }
    auto opened = shared_->call(message);
    if (!opened) return failure(opened.error().text);
    // Set only after a successful load, so a failed Open leaves Count at 0.
    shared_->document_open = true;
    return object(std::make_shared<Document>(shared_));
  }
};

class Application : public UnoObject {
 public:
  explicit Application(SharedRef s)
      : UnoObject(s, {"DisplayAlerts", "AutomationSecurity", "Quit",
                      s->app == App::kCalc      ? "Workbooks"
                      : s->app == App::kImpress ? "Presentations"
                                                : "Documents"}) {}
  InvokeOutcome invoke(std::string_view member, InvokeKind,
                       const std::vector<DispatchArg>&) override {
    // Nothing ever asks (every question of the loader is refused) and macros
    // never run (each load says so): both settings hold already.
    if (member == "DisplayAlerts" || member == "AutomationSecurity" || member == "Quit")
      return done();
    // The only member left is the app's collection, so every call to it returns a new Collection
    // over the same session.
    return object(std::make_shared<Collection>(shared_));
  }
};

class UnoBackend : public AutomationBackend {
 public:
  // The prog id is ignored, so every class is registered or none is.
  bool class_registered(std::string_view) override { return uno_available(); }
  std::pair<int32_t, ObjectRef> create_application(std::string_view prog_id) override {
    auto shared = std::make_shared<Shared>();
    // Any prog id not starting with Excel or PowerPoint is served by Writer.
    shared->app = prog_id.starts_with("Excel")        ? App::kCalc
                  : prog_id.starts_with("PowerPoint") ? App::kImpress
                                                      : App::kWriter;
    auto session = UnoSession::start();
    if (!session) {
      util::append_log(
          "LibreOffice（UNO）無法啟動：" + session.error().text +
          (session.error().detail.empty() ? "" : "（" + session.error().detail + "）"));
      return {kStartFailed, nullptr};
    }
    shared->session = std::move(*session);
    return {0, std::make_shared<Application>(shared)};
  }
  // LibreOffice runs in this process's group and ends with the session:
  // there is never an application process for the parent to clean up.
  std::vector<uint32_t> list_process_ids(std::string_view) override { return {}; }
};

}  // namespace

std::unique_ptr<AutomationBackend> uno_automation_backend() {
  // Holds no state, so each call gives an independent backend.
  return std::make_unique<UnoBackend>();
}

}  // namespace office
