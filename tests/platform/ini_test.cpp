/*
 * Checks TIniFile against real files: the layout it writes, the values and defaults it reads, and
 * its behaviour when the file is missing or cannot be written. The fixture gives each test a fresh
 * folder, and Spit and Slurp handle raw bytes so that the tests do not depend on TIniFile to
 * prepare or inspect a file.
 */
#include "Exceptions.h"
#include "IniFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using nelvora::TIniFile;

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep test processes that run side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("nelvora_ini_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was killed may have left a folder of the same name.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::string Slurp(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void Spit(const std::string& p, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is on disk when
        // Spit returns.
        std::ofstream(p, std::ios::binary) << text;
    }
    fs::path dir_;
};

TEST_F(IniTest, WritesSectionsAndKeysInTheOrderWritten) {
    const auto p = Path("a.ini");
    {
        // The writer's scope ends before the file is read back, so the checks below rest on the
        // file alone.
        TIniFile ini(p);
        ini.WriteString("Comment", "Background", "clNone");
        ini.WriteInteger("Comment", "Style", 1);
        ini.WriteString("Number", "Foreground", "$00808000");
        ini.WriteString("Comment", "Foreground", "clGreen");
        ini.WriteInteger("Comment", "Style", 3); // rewriting keeps the key's place
        ini.UpdateFile();
    }
    EXPECT_EQ(Slurp(p), "[Comment]\nBackground=clNone\nStyle=3\nForeground=clGreen\n\n"
                        "[Number]\nForeground=$00808000\n");
    TIniFile again(p);
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"Comment", "Number"}));
    // The section was written as Comment; lookup ignores case, while the names returned keep
    // theirs.
    EXPECT_EQ(again.ReadSection("comment"),
              (std::vector<std::string>{"Background", "Style", "Foreground"}));
    EXPECT_TRUE(again.ReadSection("Missing").empty());
}

TEST_F(IniTest, ReadsValuesWithDefaults) {
    const auto p = Path("b.ini");
    // Puts a byte order mark, a comment, CRLF line ends and blanks around a key and value in the
    // reader's way, none of which may show up in the results.
    Spit(p, "\xEF\xBB\xBF; comment\r\n[S]\r\n Name = 日本語 \r\nInt=42\r\nHex=$1F\r\nNeg=-5\r\n"
            "Bad=12x\r\nEmpty=\r\nBig=99999999999\r\n[T]\r\nName=other\r\n");
    TIniFile ini(p);
    struct Case {
        const char* key;
        const char* text;
        int integer;
    };
    // The integer 7 is the default: it comes back for text that is no number, for an empty value,
    // for 99999999999, which exceeds 32 bits, and for a missing key. An empty value still exists,
    // so ReadString gives "" for it and not "def".
    for (const Case& c : {Case{"Name", "日本語", 7}, Case{"Int", "42", 42}, Case{"hex", "$1F", 31},
                          Case{"Neg", "-5", -5}, Case{"Bad", "12x", 7}, Case{"Empty", "", 7},
                          Case{"Big", "99999999999", 7}, Case{"Missing", "def", 7}}) {
        EXPECT_EQ(ini.ReadString("S", c.key, "def"), c.text) << c.key;
        EXPECT_EQ(ini.ReadInteger("s", c.key, 7), c.integer) << c.key;
    }
    EXPECT_EQ(ini.ReadString("T", "Name", ""), "other");
    EXPECT_TRUE(ini.ValueExists("S", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("S", "Nope"));
}

TEST_F(IniTest, MissingFileIsEmptyAndUnwritableFileIsAnError) {
    TIniFile missing(Path("none.ini"));
    EXPECT_TRUE(missing.ReadSections().empty());
    EXPECT_FALSE(fs::exists(Path("none.ini"))); // nothing written when nothing changed

    TIniFile bad(Path("no/such/dir/x.ini"));
    // The write itself raises nothing; the missing folder shows only when UpdateFile goes to the
    // disk.
    bad.WriteString("S", "K", "V");
    EXPECT_THROW(bad.UpdateFile(), nelvora::EFileError);
}

} // namespace
