// The text of a PDF stream object, for tests that spell their files out
// object by object: the dictionary with its /Length, then the data.
#pragma once

#include <string>

namespace testsupport {

// "<< /Length n >>", then the data between "stream" and "endstream".
std::string stream_object(const std::string& data);

// "<< dict /Length n >>" (`dict` the dictionary's other entries), then the
// data.
std::string stream_object(const std::string& dict, const std::string& data);

}  // namespace testsupport
