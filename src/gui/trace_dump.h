// The frame's UI trace as JSON in the file ZEDID_UI_TRACE names (tests of the
// real window read the labels and rectangles from it): a record "window"
// with the size the frame was laid out for, a record "mouse" with the
// pointer it saw, then one per traced widget. Written only when it changed,
// through a temporary file and a rename.
#pragma once

namespace app {

void dump_trace_if_asked();

}  // namespace app
