// Colours, paths, strings, time and the main-thread queue without a window toolkit.
#include "Exceptions.h"
#include "FileUtil.h"
#include "Graphics.h"
#include "MainThread.h"
#include "StrUtils.h"
#include "SysTime.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace nelvora;

namespace {

TEST(Colors, IdentifierTableBothWays) {
    struct Case {
        TColor color;
        const char* text;
    };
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
    EXPECT_EQ(StringToColor("255"), clRed);
    EXPECT_THROW(StringToColor("reddish"), EConvertError);
    EXPECT_EQ(RGBToColor(1, 2, 3), 0x030201);
}

TEST(Paths, Parts) {
    EXPECT_EQ(ChangeFileExt("/opt/nelvora/nelvora", ".pas.txt"), "/opt/nelvora/nelvora.pas.txt");
    EXPECT_EQ(ChangeFileExt("/opt/nv.exe", "_PasColorW.txt"), "/opt/nv_PasColorW.txt");
    EXPECT_EQ(ChangeFileExt("/a.b/c", ".x"), "/a.b/c.x");
    EXPECT_EQ(ExtractFileName("/a/b/レッスン.pas.txt"), "レッスン.pas.txt");
    EXPECT_EQ(ExtractFileName("plain"), "plain");
    EXPECT_EQ(ExtractFileExt("/a/b.pas.txt"), ".txt");
    EXPECT_EQ(ExtractFilePath("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(ExtractFileDir("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(ExtractFileDir("/c.txt"), "/");
    EXPECT_EQ(ExtractFilePath("c.txt"), "");
    EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
    EXPECT_EQ(ExtractRelativePath("/opt/nv", "/opt/nv/教材/a.pas.txt"), "教材/a.pas.txt");
    EXPECT_EQ(ExtractRelativePath("/opt/nv/", "/opt/other/a.txt"), "../other/a.txt");
    EXPECT_EQ(ExtractRelativePath("/opt/nv", "rel/a.txt"), "rel/a.txt");
}

TEST(Paths, FilesFoldersAndMasks) {
    const fs::path dir =
        fs::temp_directory_path() / ("nelvora_paths_test_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub.pas.txt");
    for (const char* n : {"a.pas.txt", "B.PAS.TXT", ".hidden.pas.txt", "c.txt"})
        std::ofstream(dir / n) << "x";
    EXPECT_TRUE(FileExists((dir / "a.pas.txt").string()));
    EXPECT_FALSE(FileExists(dir.string()));
    EXPECT_TRUE(DirectoryExists(dir.string()));
    EXPECT_FALSE(DirectoryExists((dir / "a.pas.txt").string()));
    auto names = FindFiles(dir.string(), "*.pas.txt");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.PAS.TXT", "a.pas.txt"}));
    EXPECT_TRUE(FindFiles((dir / "none").string(), "*").empty());
    fs::remove_all(dir);
}

TEST(Strings, TrimCaseAndIntegers) {
    EXPECT_EQ(Trim("\t end. \r"), "end.");
    EXPECT_EQ(LowerCase("END.Ä"), "end.Ä");
    EXPECT_EQ(TryStrToInt(" 12 "), 12);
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
    const double fraction = (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
    EXPECT_NEAR(now - std::floor(now), fraction, 3.0 / 86400);
    EXPECT_GT(now, 45000.0); // after 2023
    const double before = Now();
    Sleep(30);
    EXPECT_GE((Now() - before) * 86400, 0.025);
}

TEST(MainThread, ProcessMessagesServesSynchronize) {
    auto& queue = MainThreadQueue::Instance();
    queue.BindToCurrentThread();
    std::atomic<bool> done{false};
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

} // namespace
