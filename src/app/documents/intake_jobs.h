// The thread bodies of the intake: loading received PDFs, converting added
// files, and printing files to the virtual printer's queue. Each reports
// through its JobLink only and sends its final event in every case (also
// when it throws), so no counter stays raised.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/services.h"
#include "util/result.h"

namespace app {

// DocumentLoaded (titled by the job's name, else the PDF's Title, possibly
// empty) or the Notice "收到的文件打不開：{}" per file, then LoadsDone.
void load_documents_thread(const std::vector<fs::path>& files, const JobLink& link);

// The converters a conversion job uses; tests put fakes in.
struct Converters {
  std::function<util::Status(const fs::path&, const fs::path&, const office::ConvertOptions&, int)>
      office;
  std::function<util::Status(const fs::path&, const fs::path&, int)> browser;
};
Converters real_converters();

// One after another per process: each file becomes inbox/<work name>.conv
// (Office 180 s, browser 120 s, a PDF by byte copy) and DocumentLoaded with
// the source's stem as title; a failure deletes the target and sends
// PasswordNeeded ("PW") or the Notice "{}：{}". ConversionDone last. The
// password is wiped when the job ends.
void convert_added_files_thread(ConversionRequest request, const fs::path& inbox,
                                const Converters& converters, const JobLink& link);

// Submits each file to the queue with the format its content shows; the
// Notice "{}：這個檔案的程式沒有辦法列印" when it cannot be; `pause` (2 s) between files.
void print_with_own_program_thread(const PrintRequest& request, const JobLink& link,
                                   const std::function<void(std::chrono::milliseconds)>& pause);

}  // namespace app
