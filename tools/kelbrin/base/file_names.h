#pragma once
// How the tool reads a name it is given, for every folder of the tool.

#include <string>

namespace kelbrin::tool {

// The local file a name given to the tool means: the rule the input, the
// checks of what is written and the AviSynth script share. The name itself
// where a file of that name exists, whatever it looks like ("a:b.mkv",
// "file:x.mkv"); FFmpeg's "file:NAME" where no file of the whole name exists;
// otherwise the name itself (a file to create, or a URL).
std::string localFileName(const std::string& name);

}  // namespace kelbrin::tool
