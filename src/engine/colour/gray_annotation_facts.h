// The pages' annotations read once for grayscale, each parsed alone at its
// place in the file (unkept_objects.h), so that a document of many links is
// never held whole by qpdf: what the stage needs of them (whether PDFium
// draws any, their appearance streams) and the copies whose own colours
// became gray.
//
// Only for a file whose annotations the stage can change on copies alone: no
// form fields, no widgets, no annotation written inside its page's list with
// colours to change, no border style object (/MK) of its own. Elsewhere the
// stage reads the annotations through qpdf's document.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace engine {

struct AnnotationFacts {
  // Per page: whether PDFium draws one of its annotations (or the list
  // cannot be read), and the appearance streams its annotations use.
  std::vector<bool> drawn;
  std::vector<std::vector<QPDFObjGen>> appearances;
  // Annotations whose own colours (/C, /IC, /MK) were made gray, in the
  // text they are to be written in (some hundred bytes each, where a
  // parsed copy holds kilobytes).
  std::map<QPDFObjGen, std::string> grayed;
};

// nullopt where the file does not fit (above) or cannot be read so.
std::optional<AnnotationFacts> read_annotation_facts(QPDF& pdf, const std::filesystem::path& file,
                                                     const std::vector<QPDFObjectHandle>& pages);

}  // namespace engine
