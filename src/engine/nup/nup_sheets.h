// Several pages per sheet (2-up and more): the working copy's pages laid
// onto sheets by PDFium, in place of the working copy.
//
// The sheets carry page content only: annotations that draw (form values,
// stamps, comments) are made part of the pages first, by qpdf where it
// can, else by PDFium. Whether any need it is found while PDFium lays the
// pages out, on the guess that none do; where some do, the sheets are made
// again. The pages' layers travel with the first sheet, and an encrypted
// source lends its encryption to the sheets.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/output_options.h"
#include "pdfium/pdfium_api.h"
#include "util/result.h"
#include "util/work_files.h"

namespace engine {

// Puts the pages of `working` onto sheets as `o.nup` asks (2 or more), in
// its place. `before_sheets`, when given, changes the pages first (the
// crop); the sheets then take page 1's size as PDFium sees it afterwards.
// Answers whether the working copy is PDFium's file as it saved it (whole,
// without object streams); false when the sheets were packed. qpdf's
// warnings are added to *warnings when given.
util::Result<bool> put_pages_on_sheets(
    util::WorkFiles& files, const config::OutputOptions& o, const std::filesystem::path& working,
    std::vector<std::string>* warnings,
    const std::function<util::Status(pdfium::PdfDoc&)>& before_sheets = nullptr);

}  // namespace engine
