#pragma once
// Saving a file so that a failure cannot destroy it: the data goes to a new file beside the old
// one, which replaces the old file only when everything was written. A full disk, a file size
// limit or a protected folder leave the old file whole.

#include <string>
#include <string_view>

namespace nelvora::qt {

// Replaces fileName's contents with data; raises EFileError (naming the file and the cause)
// when that fails, and then the file is as it was.
void SaveFileSafely(const std::string& fileName, std::string_view data);

} // namespace nelvora::qt
