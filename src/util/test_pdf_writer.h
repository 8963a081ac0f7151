// A small writer of PDF files for tests and benches, so fixtures need no
// binary files in the repository. The program itself does not use it (its
// own small files go through pdf_file_from_objects, which this is built on).
//
// The output is plain PDF 1.7 text (images hex-encoded, no compression) with
// a correct cross-reference table or stream (or, on request, a broken
// startxref): pages of given sizes, boxes and /Rotate, Helvetica text,
// filled rectangles, RGB images with or without a soft mask, square
// annotations with their own appearance, a title, an outline, attachments
// (optionally under an encryption that covers them alone).
// Pure function, no PDF library involved; callable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/pdf_file_from_objects.h"

namespace util {

// Text in Helvetica (WinAnsi); characters outside printable ASCII become '?'.
struct TestPdfText {
  float x = 72;
  float y = 720;
  float size = 12;
  std::string text;
  float r = 0, g = 0, b = 0;  // fill colour in DeviceRGB (0..1); black is not written
};

// A filled rectangle in DeviceRGB (components 0..1).
struct TestPdfRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float r = 0;
  float g = 0;
  float b = 0;
};

// An RGB image drawn into the rectangle (x, y, w, h) of the page's user space.
struct TestPdfImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;    // width × height × 3, rows from the top
  std::vector<uint8_t> alpha;  // width × height, or empty: no soft mask
  // When set, used in place of rgb: JPEG data written as is, gray when it
  // has one colour component.
  std::string jpeg;
  bool jpeg_gray = false;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

// A /Square annotation with a filled appearance stream of its own (printable).
struct TestPdfAnnotation {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float r = 1;
  float g = 0;
  float b = 0;
  // The appearance's content; empty: the box filled with the colour.
  std::string appearance = {};
};

struct TestPdfPage {
  float width = 612;
  float height = 792;
  int rotate = 0;  // written as /Rotate when non-zero
  // Lower-left corner of the media box.
  float origin_x = 0;
  float origin_y = 0;
  // false: the page has no /MediaBox of its own; the page tree carries one
  // (this page's size, from the origin) that it inherits.
  bool own_media_box = true;
  std::optional<std::array<float, 4>> crop_box;  // left, bottom, right, top
  std::vector<TestPdfText> texts;
  std::vector<TestPdfRect> rects;
  std::vector<TestPdfImage> images;
  std::vector<TestPdfAnnotation> annotations;
};

struct TestPdfOutlineItem {
  std::string title;  // UTF-8
  int page_index = 0;
};

// A file attached to the document (/EmbeddedFiles).
struct TestPdfAttachment {
  std::string name;  // printable ASCII
  std::string data;
};

struct TestPdfDocument {
  std::vector<TestPdfPage> pages;
  std::string title;  // UTF-8, written as UTF-16BE in the Info dictionary; empty: none
  std::vector<TestPdfOutlineItem> outline;
  std::vector<TestPdfAttachment> attachments;
  // The trailer names a standard /Encrypt dictionary whose crypt filter
  // covers the attachments only (strings and streams stay plain): readers
  // that check the password before anything else need one nobody has.
  bool encrypted_attachments = false;
  // A cross-reference stream (hex-encoded) in place of the table and trailer.
  bool xref_stream = false;
  // startxref points a few bytes past the cross-reference data, so readers
  // have to rebuild it from the objects.
  bool broken_startxref = false;
};

// The complete file.
std::string write_test_pdf(const TestPdfDocument& doc);

// n pages of the given size, each with the line "Page <k>" (k from 1).
TestPdfDocument numbered_test_pages(int count, float width = 612, float height = 792);

}  // namespace util
