// Colours, paths, strings, time and the main-thread queue without a window toolkit.
#include "AppPaths.h"
#include "Exceptions.h"
#include "FileUtil.h"
#include "Graphics.h"
#include "MainThread.h"
#include "StrUtils.h"
#include "SysTime.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace nelvora;

namespace {

TEST(Colors, IdentifierTableBothWays) {
    struct Case {
        TColor color;
        const char* text;
    };
    // Each pair is checked in both directions. Colours without an identifier become a dollar sign
    // and eight hex digits, leading zeros included.
    for (const Case& c :
         {Case{clBlack, "clBlack"}, Case{clWhite, "clWhite"}, Case{clNone, "clNone"},
          Case{clTeal, "clTeal"}, Case{clDefault, "clDefault"}, Case{clWindow, "clWindow"},
          Case{clBtnFace, "clBtnFace"}, Case{0x123456, "$00123456"},
          Case{static_cast<TColor>(0xFF000001u), "$FF000001"}}) {
        EXPECT_EQ(ColorToString(c.color), c.text);
        EXPECT_EQ(StringToColor(c.text), c.color) << c.text;
    }
    EXPECT_EQ(clBlack, 0);
    EXPECT_EQ(clWhite, 0xFFFFFF);
    EXPECT_EQ(StringToColor("CLWHITE"), clWhite);
    // Red is the lowest byte, so decimal 255 is pure red, and RGBToColor(1, 2, 3) puts blue on
    // top: 0x030201.
    EXPECT_EQ(StringToColor("255"), clRed);
    EXPECT_THROW(StringToColor("reddish"), EConvertError);
    EXPECT_EQ(RGBToColor(1, 2, 3), 0x030201);
}

TEST(Paths, Parts) {
    // Only the last extension of the file name is replaced, the new one need not begin with a dot,
    // and a dot in a folder name does not count: /a.b/c has no extension and gains .x.
    EXPECT_EQ(ChangeFileExt("/opt/nelvora/nelvora", ".pas.txt"), "/opt/nelvora/nelvora.pas.txt");
    EXPECT_EQ(ChangeFileExt("/opt/nv.exe", "_PasColorW.txt"), "/opt/nv_PasColorW.txt");
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".x"), "/a.b/c.x");
    EXPECT_EQ(ExtractFileName("/a/b/レッスン.pas.txt"), "レッスン.pas.txt");
    EXPECT_EQ(ExtractFileName("plain"), "plain");
    EXPECT_EQ(ExtractFileExt("/a/b.pas.txt"), ".txt");
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
    // The folder loses its trailing slash except at the root, where nothing would be left.
    EXPECT_EQ(ExtractFileDir("/c.txt"), "/");
    EXPECT_EQ(ExtractFilePath("c.txt"), "");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    EXPECT_EQ(ExtractRelativePath("/opt/nv", "/opt/nv/教材/a.pas.txt"), "教材/a.pas.txt");
    EXPECT_EQ(ExtractRelativePath("/opt/nv/", "/opt/other/a.txt"), "../other/a.txt");
    // A path that is already relative comes back unchanged.
    EXPECT_EQ(ExtractRelativePath("/opt/nv", "rel/a.txt"), "rel/a.txt");
}

TEST(Paths, FilesFoldersAndMasks) {
    const fs::path dir =
        fs::temp_directory_path() / ("nelvora_paths_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // A folder whose name fits the mask, to show that FindFiles returns files only.
    fs::create_directories(dir / "sub.pas.txt");
    for (const char* n : {"a.pas.txt", "B.PAS.TXT", ".hidden.pas.txt", "c.txt"})
        std::ofstream(dir / n) << "x";
    EXPECT_TRUE(FileExists((dir / "a.pas.txt").string()));
    EXPECT_FALSE(FileExists(dir.string()));
    EXPECT_TRUE(DirectoryExists(dir.string()));
    EXPECT_FALSE(DirectoryExists((dir / "a.pas.txt").string()));
    auto names = FindFiles(dir.string(), "*.pas.txt");
    // Sorted so that the check does not depend on directory order; capital B comes before small a.
    std::sort(names.begin(), names.end());
    // The mask ignores case, and the hidden file is left out although its name ends the same way.
    EXPECT_EQ(names, (std::vector<std::string>{"B.PAS.TXT", "a.pas.txt"}));
    // A missing folder gives an empty list, not an error.
    EXPECT_TRUE(FindFiles((dir / "none").string(), "*").empty());
    fs::remove_all(dir);
}

// Walks one program through three places: installed under prefix/bin, in a writable build folder,
// and in the same folder made read-only. The steps build on each other, since the environment and
// program path set earlier still hold for the later checks and in the forked child.
TEST(Paths, ProgramFolderOrUserConfigurationFolder) {
    const fs::path root =
        fs::temp_directory_path() / ("nelvora_apppaths_test_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "prefix/bin");
    fs::create_directories(root / "prefix/share/nelvora/教材");
    fs::create_directories(root / "home");
    setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
    EXPECT_EQ(UserConfigDir(), (root / "xdg/nelvora").string());
    // A relative XDG_CONFIG_HOME is ignored, so the folder comes from HOME instead.
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    setenv("HOME", (root / "home").c_str(), 1);
    EXPECT_EQ(UserConfigDir(), (root / "home/.config/nelvora").string());

    // An installed program finds its data folder and lessons from its own path.
    SetProgramPath((root / "prefix/bin/nelvora").string());
    // The data folder is found beside bin: prefix/bin/nelvora leads to prefix/share/nelvora.
    EXPECT_EQ(InstalledDataDir(), (root / "prefix/share/nelvora").string());
    EXPECT_EQ(LessonFolders(),
              std::vector<std::string>{(root / "prefix/share/nelvora/教材").string()});
    // An installed program writes to the configuration folder even where it could write beside
    // itself; a program in a build folder of its own keeps its settings beside it.
    EXPECT_EQ(SettingsFile("_PasColorW.txt"),
              (root / "home/.config/nelvora/nelvora_PasColorW.txt").string());
    fs::create_directories(root / "build");
    SetProgramPath((root / "build/nelvora").string());
    EXPECT_EQ(SettingsFile("_PasColorW.txt"), (root / "build/nelvora_PasColorW.txt").string());
    EXPECT_FALSE(IsWritableDir((root / "missing").string()));

    // Read-only: mode bits do not stop root, so the check runs as an ordinary user.
    fs::permissions(root / "build",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    // Once the child has given up root it must still get through root and create folders under
    // home.
    fs::permissions(root, fs::perms::all, fs::perm_options::add);
    fs::permissions(root / "home", fs::perms::all, fs::perm_options::add);
    // Dropping privileges cannot be undone, so it happens in a child and the test process keeps
    // its own.
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process may no longer change it. Exit
        // code 2 means the drop failed, 1 that a check did. _exit keeps the child from running the
        // exit handlers it inherited from the test program.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const bool ok = !IsWritableDir((root / "build").string()) &&
                        SettingsFile("_PasColorW.txt") ==
                            (root / "home/.config/nelvora/nelvora_PasColorW.txt").string() &&
                        DirectoryExists((root / "home/.config/nelvora").string());
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Clears the program path so that later tests do not work from a folder that is about to
    // vanish.
    SetProgramPath({});
    fs::permissions(root / "build", fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
}

TEST(Strings, TrimCaseAndIntegers) {
    EXPECT_EQ(Trim("\t end. \r"), "end.");
    // Only ASCII letters are lowered; the Ä stays.
    EXPECT_EQ(LowerCase("END.Ä"), "end.Ä");
    EXPECT_EQ(TryStrToInt(" 12 "), 12);
    // Hex may fill all 32 bits and wraps to a negative number, while decimal must fit the signed
    // range: 2147483648 is one too many.
    EXPECT_EQ(TryStrToInt("$FFFFFFFF"), -1);
    EXPECT_EQ(TryStrToInt("-2147483648"), INT32_MIN);
    EXPECT_FALSE(TryStrToInt("2147483648"));
    EXPECT_FALSE(TryStrToInt("1.5"));
    EXPECT_THROW(StrToInt("x"), EConvertError);
}

TEST(Time, NowIsLocalDaysSince1899) {
    const double now = Now();
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // The fraction of the day that has passed, as 06:00:00 gives 0.25; three seconds of tolerance
    // cover the time between the two clock readings.
    const double fraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
    EXPECT_NEAR(now - std::floor(now), fraction, 3.0 / 86400);
    EXPECT_GT(now, 45000.0); // after 2023
    const double before = Now();
    Sleep(30);
    // Days times 86400 are seconds. The limit is 5 ms below the sleep, to allow for coarse or
    // rounded clock readings.
    EXPECT_GE((Now() - before) * 86400, 0.025);
}

TEST(MainThread, ProcessMessagesServesSynchronize) {
    auto& queue = MainThreadQueue::Instance();
    // Makes this thread the main one, so the worker's call has to be queued and waits until
    // ProcessMessages runs it.
    queue.BindToCurrentThread();
    std::atomic<bool> done{false};
    // Stays 0 if the call never ran, and becomes 2 if it ran on the wrong thread.
    int ranOn = 0;
    std::thread worker([&] {
        queue.Synchronize([&] { ranOn = queue.OnMainThread() ? 1 : 2; });
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        queue.WaitForWork(10);
        ProcessMessages();
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(ranOn, 1);
}

// Serves a queue of its own on a thread of its own until the test ends, as a message loop does.
class ServedQueue {
public:
    // A queue belongs at first to the thread that constructs it. Without the wait for bound_, a
    // Synchronize from the creating thread could run at once there instead of on the serving
    // thread.
    ServedQueue() : thread_([this] { Serve(); }) {
        while (!bound_)
            std::this_thread::yield();
    }
    // Serve looks at stop_ between rounds, and an idle round waits at most 5 ms, so the join is
    // short. The thread must be gone before the queue it uses is destroyed.
    ~ServedQueue() {
        stop_ = true;
        thread_.join();
    }
    MainThreadQueue queue;

private:
    void Serve() {
        queue.BindToCurrentThread();
        bound_ = true;
        while (!stop_) {
            queue.WaitForWork(5);
            queue.RunPending();
        }
    }
    std::atomic<bool> bound_{false}, stop_{false};
    // Declared last so that the queue and both flags exist before the thread starts to use them.
    std::thread thread_;
};

TEST(MainThread, SynchronizeRethrowsAndTheNextCallStartsClean) {
    ServedQueue served;
    auto& queue = served.queue;
    // The exception is thrown on the serving thread and has to surface here, in the caller.
    EXPECT_THROW(queue.Synchronize([] { throw EConvertError("bad"); }), EConvertError);
    // The same thread's next calls must not see the earlier failure again.
    int runs = 0;
    // A plain int is enough for runs, since Synchronize returns only after the call has finished.
    EXPECT_TRUE(queue.Synchronize([&] { ++runs; }));
    EXPECT_TRUE(queue.Synchronize([&] { ++runs; }));
    EXPECT_EQ(runs, 2);
    // On the main thread it runs at once, without anyone serving the queue.
    MainThreadQueue own;
    bool ran = false;
    EXPECT_TRUE(own.Synchronize([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(MainThread, CallsRunInQueueOrderAcrossTheRingGrowing) {
    MainThreadQueue queue; // this thread is its main thread
    std::vector<int> order;
    for (int i = 0; i < 10; ++i)
        queue.Post([&order, i] { order.push_back(i); });
    // Running these moves the start of the ring forward, so that the next batch does not begin at
    // the front of the storage.
    EXPECT_EQ(queue.RunPending(), 10u);
    // Queued past the end of the storage and beyond its size: wraps, then grows.
    for (int i = 10; i < 50; ++i)
        queue.Post([&order, i] { order.push_back(i); });
    // A call queued while the round runs waits for the next round.
    queue.Post([&] { queue.Post([&order] { order.push_back(99); }); });
    // The 40 numbers plus the call that posts another make 41. The 99 is queued during this round,
    // so order still holds 50 entries until the next RunPending.
    EXPECT_EQ(queue.RunPending(), 41u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
    EXPECT_EQ(queue.RunPending(), 1u);
    EXPECT_EQ(order.back(), 99);
}

// Several output threads at once, each posting and then waiting, as progress and done events do.
TEST(MainThread, ManyThreadsSynchronizeAndKeepTheirOwnOrder) {
    ServedQueue served;
    auto& queue = served.queue;
    constexpr int kThreads = 4, kCalls = 300;
    std::vector<std::vector<int>> seen(kThreads); // touched only on the serving thread
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                // Posts an even number without waiting, then synchronizes the odd one after it: i
                // = 3 gives 6, then 7. t and i are copied because a posted call may run after the
                // loop has moved on.
                queue.Post([&, t, i] { seen[t].push_back(2 * i); });
                queue.Synchronize([&, t, i] { seen[t].push_back(2 * i + 1); });
            }
        });
    // Each worker ends with a Synchronize, so by the time it is joined its earlier posts have run
    // too, and seen can be read here.
    for (auto& w : workers)
        w.join();
    // Only the order within a thread is fixed; how the threads interleave is left open. 300 rounds
    // give 600 entries, numbered 0 to 599.
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(seen[t].size(), 2u * kCalls);
        for (int i = 0; i < 2 * kCalls; ++i)
            ASSERT_EQ(seen[t][i], i) << "thread " << t;
    }
}

TEST(MainThread, ShutdownReleasesAWaitingCallerAndDropsLaterCalls) {
    MainThreadQueue queue; // this thread is its main thread and never serves it
    // -1 tells a worker that never returned a result apart from one whose call was refused, which
    // gives 0.
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread worker([&] { result = queue.Synchronize([&] { ran = true; }) ? 1 : 0; });
    // Returns true once the worker's call is queued, so Shutdown is certain to meet a caller that
    // has a call pending.
    ASSERT_TRUE(queue.WaitForWork(5000));
    queue.Shutdown();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ran);

    bool posted = false;
    queue.Post([&] { posted = true; });
    // Needs a thread of its own, because Synchronize on the main thread takes the direct path and
    // not the queue.
    std::thread late([&] { result = queue.Synchronize([&] { ran = true; }) ? 1 : 0; });
    late.join();
    EXPECT_EQ(result, 0);
    const auto before = std::chrono::steady_clock::now();
    // After the shutdown there is nothing to wait for, so this must return at once; the one-second
    // limit below tells that apart from the full five-second timeout.
    EXPECT_FALSE(queue.WaitForWork(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_EQ(queue.RunPending(), 0u);
    EXPECT_FALSE(posted);
    EXPECT_FALSE(ran);
}

} // namespace
