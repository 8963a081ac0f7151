/*
 * Wraps raw member calls on automation objects with a member check, a busy retry and error text.
 * On top of that it builds typed helpers: fetching an object, reading Count and calling Quit. Each
 * helper goes through dispatch_invoke, so all of them share its checks and retry.
 */
#include "office/automation.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "office/uno_backend.h"
#include "util/utf8.h"

namespace office {
namespace {

constexpr int kMaxAttempts = 100;
constexpr auto kBusyWait = std::chrono::milliseconds(100);

}  // namespace

std::string hex_status(int32_t status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<uint32_t>(status));
  return buf;
}

std::unique_ptr<AutomationBackend> default_automation_backend() { return uno_automation_backend(); }

util::Result<DispatchValue> dispatch_invoke(AutomationObject& object, std::string_view member,
                                            InvokeKind kind, const std::vector<DispatchArg>& args) {
  // The member check comes first, so an unsupported name fails without any call being made.
  if (!object.has_member(member)) return util::make_error(std::string(member) + " 不支援");
  InvokeOutcome out;
  for (int attempt = 1;; ++attempt) {
    out = object.invoke(member, kind, args);
    // At 100 attempts 100 ms apart, a busy application is retried for about ten seconds. Any other
    // status, success included, ends the loop at once.
    if ((out.status != kCallRejected && out.status != kServerBusy) || attempt >= kMaxAttempts)
      break;
    std::this_thread::sleep_for(kBusyWait);
  }
  // If the application is still busy after the last attempt, that busy status is negative and is
  // reported as a failure.
  if (out.status < 0) {
    std::string text = util::flatten_line_breaks(util::lossy_utf8(out.description));
    // An empty description falls back to the member and the status; status -1 on Open gives "Open
    // 失敗（0xFFFFFFFF）".
    if (text.empty()) text = std::string(member) + " 失敗（0x" + hex_status(out.status) + "）";
    return util::make_error(std::move(text));
  }
  return std::move(out.value);
}

util::Result<ObjectRef> dispatch_get_object(AutomationObject& object, std::string_view member,
                                            const std::vector<DispatchArg>& args) {
  auto value = dispatch_invoke(object, member, InvokeKind::kMethodOrGet, args);
  if (!value) return value.error();
  // A non-object value and a null object reference both count as errors.
  if (auto* obj = std::get_if<ObjectRef>(&value.value()); obj && *obj) return *obj;
  return util::make_error(std::string(member) + " 沒有回傳物件");
}

int32_t dispatch_get_count(AutomationObject& object) {
  auto value = dispatch_invoke(object, "Count", InvokeKind::kPropertyGet, {});
  // A failed read counts as 0, so callers that loop over the items do nothing.
  if (!value) return 0;
  if (auto* i2 = std::get_if<int16_t>(&value.value())) return *i2;
  if (auto* i4 = std::get_if<int32_t>(&value.value())) return *i4;
  return 0;
}

util::Status dispatch_quit(AutomationObject& object) {
  auto value = dispatch_invoke(object, "Quit", InvokeKind::kMethod, {});
  if (!value) return value.error();
  return util::Ok{};
}

}  // namespace office
