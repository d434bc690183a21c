#pragma once
// What the window tests share: the one application object of the test program (Qt allows one
// per process) with error dialogs turned into failures, and fixtures that start the program as if
// it were installed in an empty folder of its own, with or without the main window open.

#include "../platform/qt/qt_app_env.h"
#include "Application.h"
#include "FileUtil.h"
#include "Unit1.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>

namespace nelvora::test {

// A modal error dialog would hang a headless test: an exception leaving a handler fails it.
class ErrorDialogsFailTests : public ::testing::Environment {
public:
    void SetUp() override {
        qt::TApplication::SetExceptionHandler(
            [](const QString& m) { ADD_FAILURE() << "error dialog: " << m.toStdString(); });
    }
};
inline const auto* const kErrorDialogsFailTests =
    ::testing::AddGlobalTestEnvironment(new ErrorDialogsFailTests);

// The program's folder is a fresh temporary one per test; the window is opened by OpenWindow.
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("nelvora_" + std::string(info->test_suite_name()) + "_" +
                std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        SetProgramPath((dir_ / "nelvora").string());
    }
    void TearDown() override {
        form_.reset();
        SetProgramPath("");
        std::filesystem::remove_all(dir_);
    }
    void OpenWindow() {
        form_ = std::make_unique<TForm1>();
        form_->show();
        QCoreApplication::processEvents();
    }

    std::filesystem::path dir_;
    std::unique_ptr<TForm1> form_;
};

// The same with the main window open from the start of each test.
class WindowTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        OpenWindow();
    }
};

} // namespace nelvora::test
