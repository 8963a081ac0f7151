/*
 * Turns values of qpdf's JSON back into PDF syntax. pdf_text_of_json recurses through arrays and
 * dictionaries and passes names and references through as they stand. It hands other strings to
 * pdf_string_of_json and writes () for one that function cannot convert.
 */
#include "engine/qpdf_json_values.h"

#include "engine/pdf_syntax.h"
#include "engine/pdf_update.h"

namespace engine {

bool json_is_reference(const nlohmann::json& v) {
  return v.is_string() && parse_pdf_reference(v.get<std::string>()).has_value();
}

std::optional<std::string> pdf_string_of_json(const nlohmann::json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  // The "b:" text is already hex digits, so it is only wrapped: "b:0a1f" becomes <0a1f>.
  if (s.rfind("b:", 0) == 0) return "<" + s.substr(2) + ">";
  if (s.rfind("u:", 0) != 0) return std::nullopt;
  const std::string text = s.substr(2);
  bool plain = true;
  // Any byte outside 0x20 to 0x7E, UTF-8 included, sends the text to pdf_text_string.
  for (unsigned char c : text) plain &= c >= 0x20 && c < 0x7F;
  if (!plain) return pdf_text_string(text);
  std::string out = "(";
  for (char c : text) {
    // Only the parentheses and the backslash need escaping in a literal string: "u:a(b" becomes
    // (a\(b).
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

std::string pdf_text_of_json(const nlohmann::json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  if (v.is_array()) {
    std::string out = "[";
    for (const auto& e : v) out += " " + pdf_text_of_json(e);
    return out + " ]";
  }
  if (v.is_object()) {
    std::string out = "<<";
    // The keys keep their leading slash, so {"/Type":"/Page"} becomes << /Type /Page >>.
    for (const auto& [k, e] : v.items()) out += " " + k + " " + pdf_text_of_json(e);
    return out + " >>";
  }
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s[0] == '/' || json_is_reference(v)) return s;
  return pdf_string_of_json(v).value_or("()");
}

}  // namespace engine
