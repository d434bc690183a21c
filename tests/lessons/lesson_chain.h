#pragma once
// The lesson chain as the window follows it with F4: from a lesson's first "//次:" line whose
// file exists, then the numbered-successor rule (a file name with a number is followed by the
// file with the next number, when that exists).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nelvora::testing {

// The title of a link line ("//次:" after optional spaces and tabs), or empty.
std::string LinkTitle(const std::string& line);

std::vector<std::string> ReadLines(const std::filesystem::path& file);

// The file a title names, looked for in folder and in its 教材 subfolder, as the window does.
std::optional<std::filesystem::path> ResolveTitle(const std::string& title,
                                                  const std::filesystem::path& folder);

// The file with the next number in the name of file (prefix, digits + 1 padded to the same
// width, rest), when it exists.
std::optional<std::filesystem::path> NumberedSuccessor(const std::filesystem::path& file);

struct Chain {
    std::vector<std::filesystem::path> lessons; // in the order F4 visits them
    std::vector<std::string> problems;          // cycles, numbered successors that disagree
};

// Walks from the title the demonstration lesson links to, resolved in the folder of lessons.
Chain WalkChain(const std::filesystem::path& demonstration, const std::filesystem::path& folder);

} // namespace nelvora::testing
