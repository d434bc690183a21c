// The program itself, started by an ordinary user from a folder that user may not write (as a
// system-wide install is): it comes up, and its colour files go to the user's configuration
// folder. Run as root, the test starts it as user nobody, since root may write anywhere.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

TEST(InstalledProgram, StartsFromAReadOnlyFolderAndKeepsItsColourFilesInTheConfigurationFolder) {
    const fs::path root =
        fs::temp_directory_path() / ("nelvora_installed_" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path bin = root / "bin", home = root / "home";
    fs::create_directories(bin);
    fs::create_directories(home);
    fs::copy_file(NELVORA_PROGRAM, bin / "nelvora");
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);

    std::vector<std::string> args;
    if (geteuid() == 0) {
        ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
        args = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        fs::permissions(bin, fs::perms::owner_write, fs::perm_options::remove);
    }
    args.push_back((bin / "nelvora").string());
    std::vector<std::string> env{"HOME=" + home.string(), "QT_QPA_PLATFORM=offscreen",
                                 "NELVORA_AUDIO=software", "PATH=/usr/bin:/bin"};
    std::vector<char*> argv, envp;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    const fs::path config = home / ".config/nelvora";
    bool written = false, running = true;
    for (int i = 0; i < 200 && !written && running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        written = fs::exists(config / "nelvora_PasColorW.txt") &&
                  fs::exists(config / "nelvora_PasColorB.txt");
        running = waitpid(pid, nullptr, WNOHANG) == 0;
    }
    // Still up a moment later: start-up did not end in an error.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    running = running && waitpid(pid, nullptr, WNOHANG) == 0;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(written);
    EXPECT_TRUE(running);
    EXPECT_EQ(std::distance(fs::directory_iterator(bin), fs::directory_iterator()), 1)
        << "nothing written beside the program";
    fs::permissions(bin, fs::perms::owner_write, fs::perm_options::add);
    fs::remove_all(root);
}

} // namespace
