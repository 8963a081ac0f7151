// Files made awkward the way editors and mail filters make them: an update
// appended to a complete PDF whose objects sit in an object stream, listed by
// a cross-reference stream that points back at the file's last
// cross-reference data; and pieces of a file that its tables do not list.
#pragma once

#include <map>
#include <string>

namespace testsupport {

// `file` with an update appended: the `packed` objects (number to body) in
// one object stream, uncompressed, and the `plain` ones (streams, which
// cannot be packed) beside it. The update's trailer names `root` as the
// catalog; its object stream and cross-reference stream take the numbers
// `own` and `own` + 1.
std::string with_packed_update(const std::string& file, const std::map<int, std::string>& packed,
                               const std::map<int, std::string>& plain = {}, int root = 1,
                               int own = 900);

// An object stream of the given objects (number to body), flate-compressed,
// as the body of an object.
std::string object_stream_body(const std::map<int, std::string>& objects);

// Marks object `number` free in the file's cross-reference table (the table
// of util::pdf_file_from_objects); its bytes stay where they are, unlisted.
std::string unlist_object(std::string file, int number);

}  // namespace testsupport
