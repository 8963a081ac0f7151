// The automation layer under the --convert child: late-bound calls on the
// objects of an Office application, in the shape of IDispatch.
//
// A backend creates an application by its class name and answers member
// calls with a status code (negative: failure), an exception description and
// a value. On Linux no Microsoft Office exists: the default backend is
// LibreOffice driven through UNO (uno_backend.h), whose classes are
// registered when LibreOffice and python3-uno are installed. Tests drive the
// child's sequences through a scripted backend as well. One thread; objects
// are released by dropping them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace office {

struct ArgText {
  std::string text;
};
struct ArgInt {
  int32_t value;
};
struct ArgBool {
  bool value;
};
struct ArgOmitted {};
using DispatchArg = std::variant<ArgText, ArgInt, ArgBool, ArgOmitted>;

enum class InvokeKind : uint16_t {
  kMethod = 1,
  kPropertyGet = 2,
  kMethodOrGet = 3,
  kPropertyPut = 4
};

// The rejected-call and server-busy codes, retried by dispatch_invoke.
inline constexpr int32_t kCallRejected = static_cast<int32_t>(0x80010001u);
inline constexpr int32_t kServerBusy = static_cast<int32_t>(0x8001010Au);

class AutomationObject;
using ObjectRef = std::shared_ptr<AutomationObject>;

// What one call returned: VT_EMPTY, VT_I2, VT_I4 or VT_DISPATCH.
using DispatchValue = std::variant<std::monostate, int16_t, int32_t, ObjectRef>;

struct InvokeOutcome {
  int32_t status = 0;       // negative: the call failed
  std::string description;  // the exception's description, may be empty
  DispatchValue value;
};

class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  virtual bool has_member(std::string_view name) = 0;
  // Arguments in the member's parameter order.
  virtual InvokeOutcome invoke(std::string_view member, InvokeKind kind,
                               const std::vector<DispatchArg>& args) = 0;
};

class AutomationBackend {
 public:
  virtual ~AutomationBackend() = default;
  virtual bool class_registered(std::string_view prog_id) = 0;
  // A status code (negative: failure) and the application object.
  virtual std::pair<int32_t, ObjectRef> create_application(std::string_view prog_id) = 0;
  virtual std::vector<uint32_t> list_process_ids(std::string_view process_name) = 0;
};

// A status code as eight upper-case hexadecimal digits, for messages.
std::string hex_status(int32_t status);

// The backend of this platform: LibreOffice through UNO.
std::unique_ptr<AutomationBackend> default_automation_backend();

// One call, with up to 100 attempts 100 ms apart while the application says
// it is busy. Messages: "{} 不支援", the description (line breaks made
// blanks), or "{} 失敗（0x{:08X}）".
util::Result<DispatchValue> dispatch_invoke(AutomationObject& object, std::string_view member,
                                            InvokeKind kind, const std::vector<DispatchArg>& args);

// A kind-3 call that must return an object, else "{} 沒有回傳物件".
util::Result<ObjectRef> dispatch_get_object(AutomationObject& object, std::string_view member,
                                            const std::vector<DispatchArg>& args = {});

// The "Count" property: VT_I2 (sign-extended) or VT_I4; 0 otherwise.
int32_t dispatch_get_count(AutomationObject& object);

// "Quit" with no arguments.
util::Status dispatch_quit(AutomationObject& object);

}  // namespace office
