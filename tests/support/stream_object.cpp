/*
 * Builds the text of a PDF stream object with /Length set to the byte count of data: data "abc"
 * gives "<< /Length 3 >>\nstream\nabc\nendstream".
 */
#include "support/stream_object.h"

namespace testsupport {

std::string stream_object(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

}  // namespace testsupport
