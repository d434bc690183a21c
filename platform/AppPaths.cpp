/*
 * Decides where settings are written and where lessons are found, starting from the program's own
 * path. InstalledDataDir tells an installed program from one run in its build folder, and both
 * SettingsDir and LessonFolders depend on its answer. The folders are looked up again on each
 * call, so nothing is cached.
 */
#include "AppPaths.h"

#include "FileUtil.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace nelvora {

namespace {
constexpr const char* kLessonFolder = "教材";

std::string HomeDir() {
    // A HOME that is set but empty counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}
} // namespace

std::string UserConfigDir() {
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return ExcludeTrailingPathDelimiter(xdg) + "/nelvora";
    return HomeDir() + "/.config/nelvora";
}

bool IsWritableDir(std::string_view dir) {
    if (!DirectoryExists(dir)) return false;
    // mkstemp overwrites the X's in place, so probe must be a modifiable string and afterwards
    // holds the name to unlink.
    std::string probe = IncludeTrailingPathDelimiter(dir) + ".nelvora-write-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool ForceDirectories(std::string_view dir) {
    std::error_code ec;
    // The error code keeps this from throwing; the check below alone decides the result, so a
    // folder that already existed counts as success.
    fs::create_directories(fs::path(std::string(dir)), ec);
    return DirectoryExists(dir);
}

std::string SettingsDir() {
    // An installed program never writes into its bin folder, even when it could (run as root):
    // files left there would outlive the package that put the program there.
    const std::string programDir = ExtractFileDir(ProgramPath());
    if (InstalledDataDir().empty() && IsWritableDir(programDir)) return programDir;
    const std::string config = UserConfigDir();
    ForceDirectories(config);
    return config;
}

std::string SettingsFile(std::string_view suffix) {
    const std::string name = ExtractFileName(ChangeFileExt(ProgramPath(), suffix));
    return SettingsDir() + "/" + name;
}

std::string InstalledDataDir() {
    const std::string bin = ExtractFileDir(ProgramPath());
    // A program in /usr/bin gives /usr/share/nelvora; one whose folder has another name is never
    // taken as installed.
    if (ExtractFileName(bin) != "bin") return {};
    const std::string data = ExtractFileDir(bin) + "/share/nelvora";
    return DirectoryExists(data) ? data : std::string();
}

std::vector<std::string> LessonFolders() {
    std::vector<std::string> folders;
    const std::string beside = ExtractFileDir(ProgramPath()) + "/" + kLessonFolder;
    if (DirectoryExists(beside)) folders.push_back(beside);
    if (const std::string data = InstalledDataDir(); !data.empty()) {
        const std::string installed = data + "/" + kLessonFolder;
        if (DirectoryExists(installed) && installed != beside) folders.push_back(installed);
    }
    return folders;
}

} // namespace nelvora
