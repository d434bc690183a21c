#pragma once
// Path and file helpers with "/" as the separator.

#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

inline constexpr char PathDelim = '/';

// Replaces the extension (from the last "." of the file name part) with ext, or appends ext
// when the name has none: ChangeFileExt("/a/nelvora", ".pas.txt") is "/a/nelvora.pas.txt".
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string ExtractFileName(std::string_view path);
std::string ExtractFileExt(std::string_view path);
std::string ExtractFilePath(std::string_view path); // folder part with the trailing "/"
std::string ExtractFileDir(std::string_view path);  // folder part without it ("/" stays)
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// dest written relative to the folder baseDir ("../x/y" when needed); dest unchanged when one
// of them is relative and the other absolute.
std::string ExtractRelativePath(std::string_view baseDir, std::string_view dest);
std::string ExpandFileName(std::string_view path);

bool FileExists(std::string_view path); // an existing entry that is not a folder
bool DirectoryExists(std::string_view path);
// Names (not paths) of the plain, non-hidden files in dir matching mask ("*" and "?", letter
// case ignored), in the file system's order.
std::vector<std::string> FindFiles(std::string_view dir, std::string_view mask);

// The program's own path (its executable), and a replacement for tests.
std::string ProgramPath();
void SetProgramPath(std::string path);

} // namespace nelvora
