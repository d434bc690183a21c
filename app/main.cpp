// Nelvora: edit a Pascal lesson, press F9, hear what it computes.
#include "AppPaths.h"
#include "Application.h"
#include "QtConvert.h"
#include "Unit1.h"
#include "nelvora_version.h"
#include "uDropFileSelDlg.h"

#include <QIcon>
#include <QTimer>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

namespace {

constexpr const char* kHelp =
    "usage: nelvora [LESSON.pas.txt | FILE... | FOLDER...]\n"
    "Opens the Nelvora window. One lesson file (a name ending in .pas.txt) is loaded into the\n"
    "editor; a folder or several files are listed in the lesson dialog. Without arguments the\n"
    "lesson collection is listed.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// The installed icon: from the desktop's icon theme, else beside the installed data folder
// (an install into a prefix the desktop does not search). None when run from the build folder.
QIcon ProgramIcon() {
    const QString id = QString::fromUtf8(nelvora::kAppId);
    QIcon icon = QIcon::fromTheme(id);
    if (!icon.isNull()) return icon;
    const std::string data = nelvora::InstalledDataDir();
    if (data.empty()) return icon;
    const QString png = QString::fromStdString(data) +
                        QStringLiteral("/../icons/hicolor/256x256/apps/") + id +
                        QStringLiteral(".png");
    return QIcon(png);
}

// NELVORA_STARTUP_REPORT set to a non-empty value makes the program tell on standard output
// what came up and quit once start-up is done, so that a test can check an installed program
// without a screen: "window: <title>", then "lesson dialog: <title>" and one "lesson: <line>"
// per listed lesson when the lesson dialog is shown. Error dialogs are printed as
// "error: <message>" instead of being shown.
bool StartupReportWanted() {
    const char* v = std::getenv("NELVORA_STARTUP_REPORT");
    return v && *v;
}

void ReportStartup(const TForm1& form, const TFDropFileSelDlg& dialog) {
    std::cout << "window: " << nelvora::qt::ToStdString(form.windowTitle()) << '\n';
    if (dialog.isVisible()) {
        std::cout << "lesson dialog: " << nelvora::qt::ToStdString(dialog.windowTitle()) << '\n';
        for (const std::string& line : dialog.SynEdit1->Lines())
            if (!line.empty()) std::cout << "lesson: " << line << '\n';
    }
    std::cout.flush();
}

} // namespace

int main(int argc, char** argv) {
    // Answered before the window toolkit starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--version") {
            std::cout << "nelvora " << nelvora::kVersion << '\n' << nelvora::kLicenceNotice;
            return 0;
        }
        if (a == "--help") {
            std::cout << kHelp;
            return 0;
        }
    }

    nelvora::qt::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nelvora"));
    QApplication::setApplicationVersion(QString::fromUtf8(nelvora::kVersion));
    QGuiApplication::setDesktopFileName(QString::fromUtf8(nelvora::kAppId));
    QApplication::setWindowIcon(ProgramIcon());
    const bool report = StartupReportWanted();
    if (report) {
        nelvora::qt::TApplication::SetExceptionHandler([](const QString& m) {
            std::cout << "error: " << nelvora::qt::ToStdString(m) << std::endl;
        });
    }
    TForm1 form;
    TFDropFileSelDlg dialog;
    form.show();
    std::vector<std::string> params;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i)
        params.push_back(nelvora::qt::ToStdString(args[i]));
    try {
        form.StartupLoad(params);
    } catch (const std::exception& e) {
        // An unreadable start file is reported; the window stays with the default script.
        nelvora::qt::TApplication::ShowException(QString::fromUtf8(e.what()));
    }
    if (report) {
        QTimer::singleShot(0, &app, [&] {
            ReportStartup(form, dialog);
            QCoreApplication::quit();
        });
    }
    return app.exec();
}
