/*
 * Turns lesson files into an ordered chain by reading their link lines and looking for the files
 * those name. WalkChain drives the helpers: it reads a file's lines, takes titles from them,
 * resolves these to paths, then lets a numbered successor override the result. Failures are
 * collected as text in the returned Chain beside the lessons reached so far.
 */
#include "lesson_chain.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace nelvora::testing {

namespace fs = std::filesystem;

std::string LinkTitle(const std::string& line) {
    constexpr std::string_view kLink = "//次:";
    // The marker may stand later in a line that starts with a slash, and the title is not trimmed,
    // so trailing spaces become part of the file name.
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '/') return {};
    const std::size_t at = line.find(kLink, start);
    return at == std::string::npos ? std::string() : line.substr(at + kLink.size());
}

std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    // Binary mode leaves CRLF endings to the loop below; a file that can't be opened yields no
    // lines.
    std::ifstream f(file, std::ios::binary);
    std::string line;
    while (std::getline(f, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::optional<fs::path> ResolveTitle(const std::string& title, const fs::path& folder) {
    // Taking filename() drops any directory part of the title, so the lookup stays in the two
    // folders below.
    const fs::path name = fs::path(title + ".pas.txt").filename();
    for (const fs::path& candidate : {folder / name, folder / "教材" / name})
        if (fs::is_regular_file(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> NumberedSuccessor(const fs::path& file) {
    const std::string name = file.filename().string();
    const std::size_t first = name.find_first_of("0123456789");
    if (first == std::string::npos) return std::nullopt;
    std::size_t end = first;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9')
        ++end;
    std::string digits = std::to_string(std::stoull(name.substr(first, end - first)) + 1);
    // Padding keeps the width: 007 gives 8, then 008, while 99 simply grows to 100. Only the first
    // run of ASCII digits counts.
    if (digits.size() < end - first) digits.insert(0, end - first - digits.size(), '0');
    const fs::path candidate =
        file.parent_path() / (name.substr(0, first) + digits + name.substr(end));
    if (fs::is_regular_file(candidate)) return candidate;
    return std::nullopt;
}

Chain WalkChain(const fs::path& demonstration, const fs::path& folder) {
    Chain chain;
    std::optional<fs::path> next;
    for (const std::string& line : ReadLines(demonstration)) {
        const std::string title = LinkTitle(line);
        if (!title.empty() && (next = ResolveTitle(title, folder))) break;
    }
    if (!next) chain.problems.push_back("the demonstration lesson's link names no lesson");
    std::set<fs::path> seen;
    while (next) {
        // Stopping at a repeated path is what ends the walk on a cycle; the repeat isn't added
        // again.
        if (!seen.insert(*next).second) {
            chain.problems.push_back("the chain comes back to " + next->filename().string());
            break;
        }
        chain.lessons.push_back(*next);
        // A copy, since next is cleared before current is read.
        const fs::path current = *next;
        next.reset();
        for (const std::string& line : ReadLines(current)) {
            const std::string title = LinkTitle(line);
            if (!title.empty() && (next = ResolveTitle(title, current.parent_path()))) break;
        }
        // Without a resolvable link the chain ends here, even if a numbered successor exists.
        if (!next) break;
        // The window lets a numbered successor replace the link's target; it must agree.
        if (const auto numbered = NumberedSuccessor(current); numbered && *numbered != *next) {
            chain.problems.push_back(current.filename().string() + " links to " +
                                     next->filename().string() + " but its number leads to " +
                                     numbered->filename().string());
            next = numbered;
        }
    }
    return chain;
}

} // namespace nelvora::testing
