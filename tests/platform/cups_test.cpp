/*
 * Exercises the CUPS wrapper against a private scheduler shared by the tests: adding, listing,
 * changing and deleting queues, reading printer and job attributes, and sending jobs through a
 * passthrough queue into a socket sink. Every test but the unreachable-scheduler one starts with
 * NEED_CUPSD and skips when that scheduler could not be started. The queue-management test expects
 * an empty scheduler and removes both of its queues at the end, so its empty-list check holds only
 * if no other test has left a queue there first.
 */
#include "platform/cups.h"

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/private_cupsd.h"
#include "support/test_env.h"

namespace {

using testsupport::shared_cupsd;

// Must be the first statement of a test, because GTEST_SKIP returns from the test body and reports
// the scheduler's own reason for being unavailable.
#define NEED_CUPSD() \
  if (!shared_cupsd().available()) GTEST_SKIP() << shared_cupsd().why_not()

// Matches names exactly and case-sensitively, and returns nullptr when nothing matches; the
// pointer is valid only while qs is alive and unchanged.
const platform::CupsQueue* find(const std::vector<platform::CupsQueue>& qs, const std::string& n) {
  for (const auto& q : qs)
    if (q.name == n) return &q;
  return nullptr;
}

// Every queue gets the passthrough PPD and the info text "Info " + name, which is why the display
// name later reads "Info Quorvel_PDF-快存".
platform::QueueSetup setup(const std::string& name, const std::string& uri) {
  platform::QueueSetup s;
  s.name = name;
  s.device_uri = uri;
  s.info = "Info " + name;
  s.location = "ZEDID_1";
  s.ppd = std::string(platform::passthrough_ppd());
  return s;
}

// A minimal one-page PDF; the sink's bytes are compared with it exactly to show that the
// passthrough queue leaves PDF input untouched.
const char kPdf[] =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
    "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

TEST(Cups, QueuesAreAddedListedChangedAndDeleted) {
  NEED_CUPSD();
  // With no queues the scheduler also has no default, and default_cups_queue reports that as an
  // empty string rather than an error.
  auto empty = platform::list_cups_queues();
  ASSERT_TRUE(empty.ok()) << empty.error().text;
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(platform::default_cups_queue(), "");

  // The name mixes an underscore, a hyphen and non-ASCII letters to check that it survives the
  // round trip; allowed_users comes back as requesting-user-name-allowed.
  auto s = setup("Quorvel_PDF-快存", "socket://127.0.0.1:19162");
  s.allowed_users = {"root"};
  ASSERT_TRUE(platform::add_modify_cups_queue(s).ok()) << platform::cups_last_error_text();
  ASSERT_TRUE(platform::add_modify_cups_queue(setup("Other", "file:///dev/null")).ok());
  auto qs = platform::list_cups_queues();
  ASSERT_TRUE(qs.ok());
  ASSERT_EQ(qs->size(), 2u);
  const auto* q = find(*qs, "Quorvel_PDF-快存");
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->info, "Info Quorvel_PDF-快存");
  EXPECT_EQ(q->display_name(), "Info Quorvel_PDF-快存");
  EXPECT_EQ(q->location, "ZEDID_1");
  EXPECT_EQ(q->device_uri, "socket://127.0.0.1:19162");
  // A lookup matches either the display name ("Info Other") or the queue name compared without
  // case ("OTHER"); an unknown name yields "".
  EXPECT_EQ(platform::resolve_cups_queue(*qs, "Info Other"), "Other");
  EXPECT_EQ(platform::resolve_cups_queue(*qs, "OTHER"), "Other");
  EXPECT_EQ(platform::resolve_cups_queue(*qs, "nobody"), "");

  auto attrs = platform::cups_printer_attributes("Quorvel_PDF-快存");
  ASSERT_TRUE(attrs.ok()) << attrs.error().text;
  EXPECT_EQ((*attrs)["printer-error-policy"], "retry-current-job");
  EXPECT_EQ((*attrs)["printer-is-shared"], "false");
  EXPECT_EQ((*attrs)["printer-is-accepting-jobs"], "true");
  EXPECT_EQ((*attrs)["requesting-user-name-allowed"], "root");
  EXPECT_EQ((*attrs)["printer-make-and-model"], "Quorvel PDF");

  // CUPS compares queue names ignoring case: this changes "Other".
  ASSERT_TRUE(platform::add_modify_cups_queue(setup("OTHER", "file:///dev/zero")).ok());
  // Still two queues: the upper-case name changed the existing queue instead of adding a third.
  qs = platform::list_cups_queues();
  ASSERT_EQ(qs->size(), 2u);
  EXPECT_EQ(find(*qs, "Other")->device_uri, "file:///dev/zero");

  // The default is set with lpadmin directly, so default_cups_queue has to read it back from the
  // scheduler itself.
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-d", "Other"}), 0);
  EXPECT_EQ(platform::default_cups_queue(), "Other");

  ASSERT_TRUE(platform::delete_cups_queue("Other").ok());
  // Deleting a queue that no longer exists fails, and the error text carries the IPP status in
  // hex.
  auto gone = platform::delete_cups_queue("Other");
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().text.find("(ipp status 0x"), std::string::npos) << gone.error().text;
  qs = platform::list_cups_queues();
  ASSERT_EQ(qs->size(), 1u);
  EXPECT_EQ((*qs)[0].name, "Quorvel_PDF-快存");
  ASSERT_TRUE(platform::delete_cups_queue("Quorvel_PDF-快存").ok());
}

// Has no NEED_CUPSD, because it never needs a scheduler to be running.
TEST(Cups, AnUnreachableSchedulerIsAnError) {
  // libcups reads CUPS_SERVER once per thread: ask from a fresh one.
  testsupport::TempDir dir;
  const std::string sock = (dir.path() / "none.sock").string();
  bool listed = true, reachable = true;
  std::string text;
  // setenv inside the thread changes the whole process environment, so the old value is saved and
  // restored for the tests that follow.
  const char* old = getenv("CUPS_SERVER");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  std::thread t([&] {
    setenv("CUPS_SERVER", sock.c_str(), 1);
    auto r = platform::list_cups_queues();
    listed = r.ok();
    if (!r.ok()) text = r.error().text;
    reachable = platform::cups_reachable();
  });
  t.join();
  if (saved)
    setenv("CUPS_SERVER", saved->c_str(), 1);
  else
    unsetenv("CUPS_SERVER");
  // These results are checked only after join, so the thread's writes to the captured variables
  // are visible.
  EXPECT_FALSE(listed);
  EXPECT_FALSE(reachable);
  EXPECT_NE(text.find("(ipp status 0x"), std::string::npos) << text;
}

TEST(Cups, ThePassthroughQueueDeliversPdfUnchangedAndTextAsPdf) {
  NEED_CUPSD();
  testsupport::SocketSink sink;
  auto added = platform::add_modify_cups_queue(setup("Pass", sink.device_uri()));
  ASSERT_TRUE(added.ok()) << added.error().text;

  // The fields are queue, job title, document format and job options; the sink waits up to 20000
  // for each delivered document.
  auto id = platform::submit_cups_job({"Pass", "題名", "application/pdf", {}}, kPdf);
  ASSERT_TRUE(id.ok()) << id.error().text;
  auto doc = sink.next(20000);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(*doc, kPdf);

  // Plain text has to come out converted: the sink must receive something that starts with %PDF-
  // and contains %%EOF.
  auto tid = platform::submit_cups_job({"Pass", "text", "text/plain", {}}, "hello 你好\n");
  ASSERT_TRUE(tid.ok()) << tid.error().text;
  auto text = sink.next(20000);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("%PDF-", 0), 0u) << text->substr(0, 40);
  EXPECT_NE(text->find("%%EOF"), std::string::npos);
}

TEST(Cups, JobOptionsReachTheScheduler) {
  NEED_CUPSD();
  // A stopped queue keeps the job pending, so its attributes stay readable.
  ASSERT_EQ(shared_cupsd().tool({"lpadmin", "-p", "Held", "-v", "file:///dev/null"}), 0);
  ASSERT_EQ(shared_cupsd().tool({"cupsaccept", "Held"}), 0);
  auto id = platform::submit_cups_job(
      {"Held",
       "job",
       "application/pdf",
       {{"copies", "3"}, {"sides", "two-sided-long-edge"}, {"print-color-mode", "monochrome"}}},
      kPdf);
  ASSERT_TRUE(id.ok()) << id.error().text;
  // The attributes are looked up by the job id that submit_cups_job returned.
  auto attrs = platform::cups_job_attributes(*id);
  ASSERT_TRUE(attrs.ok()) << attrs.error().text;
  EXPECT_EQ((*attrs)["copies"], "3");
  EXPECT_EQ((*attrs)["sides"], "two-sided-long-edge");
  EXPECT_EQ((*attrs)["print-color-mode"], "monochrome");
  EXPECT_EQ((*attrs)["job-name"], "job");

  // Submitting to an unknown queue must fail instead of returning a job id.
  auto bad = platform::submit_cups_job({"NoSuchQueue", "x", "application/pdf", {}}, kPdf);
  EXPECT_FALSE(bad.ok());
}

}  // namespace
