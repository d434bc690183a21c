#pragma once
// Where the program keeps what it writes and where it finds what it ships.
//
// Run from its build folder the program keeps everything beside its executable, as it always
// has. Installed system-wide that folder is read-only, so what it writes goes to the user's
// configuration folder instead, and the lessons come from the installed data folder.

#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

// $XDG_CONFIG_HOME/nelvora when that variable holds an absolute path, else ~/.config/nelvora
// (HOME, then the password database). No trailing "/". Not created.
std::string UserConfigDir();

// True when a file can be created in dir (tested by creating and removing one, since access()
// says nothing of read-only mounts and ACLs).
bool IsWritableDir(std::string_view dir);

// Creates dir and its missing parents; true when it exists afterwards.
bool ForceDirectories(std::string_view dir);

// The folder settings files are written to: the program's folder when it can be written and
// the program is not an installed one (no data folder beside its bin folder), else
// UserConfigDir() (created on demand). No trailing "/".
std::string SettingsDir();

// The path of a settings file named like the program with suffix (for example
// "_PasColorW.txt") in SettingsDir().
std::string SettingsFile(std::string_view suffix);

// The installed data folder, <prefix>/share/nelvora for a program in <prefix>/bin, when it
// exists; empty otherwise.
std::string InstalledDataDir();

// The lesson folders ("教材") that exist, in the order they are searched: beside the program,
// then in the installed data folder.
std::vector<std::string> LessonFolders();

} // namespace nelvora
