#pragma once
// Why the probe library found no image in a firmware file. The library only
// answers "no image" (4); the utility names the file and the reason, judging
// the file as the library reads it.

#include <string>

namespace zyn::linkutility {

// A log message naming the file and why it gave no image: it cannot be read,
// is empty or larger than the library takes, its name is neither .hex nor
// .bin, or its text is no Intel HEX the library takes.
std::string firmwareFileProblem(const std::string& path);

}  // namespace zyn::linkutility
