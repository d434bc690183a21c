// Nelvora: edit a Pascal lesson, press F9, hear what it computes.
#include "Application.h"
#include "QtConvert.h"
#include "Unit1.h"
#include "uDropFileSelDlg.h"

#include <exception>

int main(int argc, char** argv) {
    nelvora::qt::TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Nelvora"));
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
    return app.exec();
}
