// `lp` of a one-page PDF until the document reaches the printer's socket,
// through a private CUPS scheduler (needs root, as cupsd does): our queue's
// PPD next to the same PPD without "*cupsSNMPSupplies: False" (what queues
// made by earlier versions carry) and a raw queue (no PPD, no filters), the
// floor. Medians of five.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bench_support.h"
#include "platform/cups.h"
#include "support/private_cupsd.h"
#include "util/result.h"
#include "util/test_pdf_writer.h"

namespace {

namespace fs = std::filesystem;

double print_once(testsupport::PrivateCupsd& cupsd, testsupport::SocketSink& sink,
                  const std::string& queue, const fs::path& pdf) {
  return bench::seconds_of([&] {
    if (cupsd.tool({"lp", "-d", queue, pdf.string()}) != 0) {
      std::fprintf(stderr, "lp failed\n");
      std::exit(1);
    }
    if (!sink.next(30000)) {
      std::fprintf(stderr, "nothing arrived for %s\n", queue.c_str());
      std::exit(1);
    }
  });
}

}  // namespace

int main() {
  const fs::path dir = bench::make_bench_dir("quorvel-print-bench");
  testsupport::PrivateCupsd cupsd;
  if (!cupsd.available()) {
    std::fprintf(stderr, "no private cupsd: %s\n", cupsd.why_not().c_str());
    return 1;
  }
  const fs::path pdf = dir / "one.pdf";
  {
    std::string bytes = util::write_test_pdf(util::numbered_test_pages(1, 595, 842));
    FILE* f = std::fopen(pdf.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string old_ppd(platform::passthrough_ppd());
  const std::string line = "*cupsSNMPSupplies: False\n";
  if (old_ppd.find(line) != std::string::npos) old_ppd.erase(old_ppd.find(line), line.size());

  testsupport::SocketSink ours_sink, old_sink, raw_sink;
  auto queue = [&](const std::string& name, const testsupport::SocketSink& sink,
                   const std::string& ppd) {
    platform::QueueSetup s;
    s.name = name;
    s.device_uri = sink.device_uri();
    s.ppd = ppd;
    if (auto r = platform::add_modify_cups_queue(s); !r) {
      std::fprintf(stderr, "queue %s: %s\n", name.c_str(), r.error().text.c_str());
      std::exit(1);
    }
  };
  queue("Ours", ours_sink, std::string(platform::passthrough_ppd()));
  queue("OldPpd", old_sink, old_ppd);
  if (cupsd.tool({"lpadmin", "-p", "Raw", "-E", "-v", raw_sink.device_uri(), "-m", "raw"}) != 0) {
    std::fprintf(stderr, "raw queue failed\n");
    return 1;
  }
  auto [ours, raw] = bench::median_pair(
      5, [&] { return print_once(cupsd, ours_sink, "Ours", pdf); },
      [&] { return print_once(cupsd, raw_sink, "Raw", pdf); });
  auto [old, none] =
      bench::median_pair(3, [&] { return print_once(cupsd, old_sink, "OldPpd", pdf); }, {});
  (void)none;
  bench::print_row("lp -> socket, 1 page, our PPD", ours, "raw queue", raw);
  bench::print_row("lp -> socket, 1 page, PPD without the SNMP line", old, "raw queue", raw);
  fs::remove_all(dir);
  return 0;
}
