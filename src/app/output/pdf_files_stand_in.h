// Until the window's full intake (conversion, passwords, folders) is in,
// added PDF files are opened as they are so they can be saved: each one
// gives a DocumentLoaded under its file name's stem, or a Notice; then
// ConversionDone. Other kinds of files get a Notice.
#pragma once

#include <filesystem>
#include <vector>

namespace app {

struct JobLink;

void open_pdf_files_thread(const std::vector<std::filesystem::path>& files, const JobLink& link);

}  // namespace app
