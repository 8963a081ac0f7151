// Values of qpdf's structure JSON (version 2) written back as PDF text:
// names and references as they stand, strings ("u:" text, "b:" hex bytes)
// as PDF strings, arrays and dictionaries with their members.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {

// A string of qpdf's JSON as PDF text: printable ASCII as a literal string,
// other text as UTF-16BE, bytes in hex; nullopt for anything else.
std::optional<std::string> pdf_string_of_json(const nlohmann::json& value);

// Any value as PDF text.
std::string pdf_text_of_json(const nlohmann::json& value);

// Whether the value is a reference ("12 0 R").
bool json_is_reference(const nlohmann::json& value);

}  // namespace engine
