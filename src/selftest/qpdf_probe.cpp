/*
 * Runs qpdf as a JSON job on a PDF with a password, either to show its encryption or to check it,
 * and reports whether qpdf succeeded along with its captured standard output.
 */
#include "selftest/qpdf_probe.h"

#include <nlohmann/json.hpp>

#include <map>
#include <utility>

#include "engine/qpdf/qpdf_runner.h"
#include "util/result.h"

namespace selftest {
namespace {

util::Result<std::string> run_with_password(const std::filesystem::path& pdf,
                                            const std::string& password, const char* action) {
  // The action key, given an empty value, selects what qpdf does; the password is also passed in
  // the call's third argument.
  nlohmann::json job = {{"inputFile", pdf.string()}, {"password", password}, {action, ""}};
  auto r = engine::run_qpdf_job_capture({engine::kJobFileArgument}, job.dump(), {password});
  if (!r) return r.error();
  return std::move(r->out);
}

}  // namespace

QpdfShown qpdf_show_encryption(const std::filesystem::path& pdf, const std::string& password) {
  auto r = run_with_password(pdf, password, "showEncryption");
  // On failure the error text is dropped, leaving ok false and empty output.
  if (!r.ok()) return {false, {}};
  return {true, r.value()};
}

bool qpdf_check_with_password(const std::filesystem::path& pdf, const std::string& password) {
  return run_with_password(pdf, password, "check").ok();
}

}  // namespace selftest
