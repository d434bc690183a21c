/*
 * Cuts and joins "/"-separated path text and answers questions about entries on disk. The
 * extension and Extract functions that split a single path cut it at the index NameStart returns,
 * so ExtractFilePath plus ExtractFileName gives the original text back. The disk queries use the
 * error-code forms of std::filesystem, which turns a failed lookup into false, an empty result or
 * the unchanged input. The one piece of shared state is the program path override, which is read
 * and written under a mutex.
 */
#include "FileUtil.h"

#include "StrUtils.h"

#include <fnmatch.h>

#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace nelvora {

namespace {
// Index of the first character after the last "/": 3 for "/a/b.txt", 0 without a slash, and the
// path's length when it ends in "/", which makes the name part empty.
std::size_t NameStart(std::string_view path) {
    std::size_t slash = path.rfind(PathDelim);
    return slash == std::string_view::npos ? 0 : slash + 1;
}

// Empty parts and "." are dropped, so "a//./b" gives "a" and "b"; ".." stays as an ordinary part
// and is not resolved.
std::vector<std::string> Components(std::string_view p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
        std::size_t j = p.find(PathDelim, i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view part = p.substr(i, j - i);
        if (!part.empty() && part != ".") parts.emplace_back(part);
        i = j + 1;
    }
    return parts;
}

// Hold this for as long as the reference from ProgramPathOverride is in use.
std::mutex programPathMutex;
std::string& ProgramPathOverride() {
    static std::string path;
    return path;
}
} // namespace

std::string ChangeFileExt(std::string_view path, std::string_view ext) {
    std::size_t start = NameStart(path);
    std::size_t dot = path.rfind('.');
    // A dot before the name belongs to a folder: in "/a.b/c" the dot is at 2 and the name at 5, so
    // ext is appended.
    if (dot == std::string_view::npos || dot < start) return std::string(path) + std::string(ext);
    return std::string(path.substr(0, dot)) + std::string(ext);
}

std::string ExtractFileName(std::string_view path) {
    return std::string(path.substr(NameStart(path)));
}

std::string ExtractFileExt(std::string_view path) {
    std::size_t start = NameStart(path);
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || dot < start) return {};
    return std::string(path.substr(dot));
}

std::string ExtractFilePath(std::string_view path) {
    return std::string(path.substr(0, NameStart(path)));
}

std::string ExtractFileDir(std::string_view path) {
    std::size_t start = NameStart(path);
    if (start == 0) return {};
    // The slash is the root itself here, so it stays; the general case below would return an empty
    // text.
    if (start == 1) return "/";
    return std::string(path.substr(0, start - 1));
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    if (r.empty() || r.back() != PathDelim) r += PathDelim;
    return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string r(path);
    // Removes repeated delimiters too ("a//" becomes "a") but leaves one character, so "/"
    // survives.
    while (r.size() > 1 && r.back() == PathDelim)
        r.pop_back();
    return r;
}

// Drops the leading components both share, then climbs once for each one left in baseDir: from
// "/a/b/c" to "/a/x/y" one is shared, which gives "../../x/y". The comparison is case-sensitive
// and purely textual.
std::string ExtractRelativePath(std::string_view baseDir, std::string_view dest) {
    bool baseAbs = !baseDir.empty() && baseDir.front() == PathDelim;
    bool destAbs = !dest.empty() && dest.front() == PathDelim;
    if (baseAbs != destAbs) return std::string(dest);
    auto base = Components(baseDir);
    auto target = Components(dest);
    std::size_t common = 0;
    // The last component of dest is never counted as shared, so the result always ends in it: base
    // "/a/b" with dest "/a/b" gives "../b".
    while (common < base.size() && common + 1 < target.size() && base[common] == target[common])
        ++common;
    std::string r;
    for (std::size_t i = common; i < base.size(); ++i)
        r += "../";
    for (std::size_t i = common; i < target.size(); ++i) {
        r += target[i];
        if (i + 1 < target.size()) r += PathDelim;
    }
    return r;
}

std::string ExpandFileName(std::string_view path) {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(std::string(path)), ec);
    if (ec) return std::string(path);
    // Folds "." and ".." in the text alone, without following symbolic links, so the path need not
    // exist.
    return p.lexically_normal().string();
}

bool FileExists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    auto st = fs::status(fs::path(std::string(path)), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool DirectoryExists(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(std::string(path)), ec);
}

std::vector<std::string> FindFiles(std::string_view dir, std::string_view mask) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(fs::path(std::string(dir)), ec), end;
    const std::string pattern(mask);
    // A folder that cannot be opened gives an empty list, and an error on the way ends the scan
    // with the names found so far.
    for (; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.') continue;
        // Separate from ec, so that an entry whose type cannot be read is skipped without ending
        // the loop.
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) names.push_back(name);
    }
    return names;
}

// A non-empty override wins; setting an empty one brings back the lookup of the running
// executable, which returns an empty text on failure.
std::string ProgramPath() {
    {
        std::lock_guard lock(programPathMutex);
        if (!ProgramPathOverride().empty()) return ProgramPathOverride();
    }
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

void SetProgramPath(std::string path) {
    std::lock_guard lock(programPathMutex);
    ProgramPathOverride() = std::move(path);
}

} // namespace nelvora
