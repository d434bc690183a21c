#pragma once
// The application object. It serves the main-thread call queue from Qt's event loop and from
// ProcessMessages, maps the Windows font names the window descriptions use to the fonts of this
// system, and catches exceptions that leave an event handler: EAbort silently, every other one
// in an error dialog.

#include <QApplication>

#include <functional>

namespace nelvora::qt {

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    bool notify(QObject* receiver, QEvent* event) override;

    // Shows the message of an exception that left an event handler. Tests replace the dialog.
    static void ShowException(const QString& message);
    static void SetExceptionHandler(std::function<void(const QString&)> handler);
};

// Qt's pending events and the queued calls; what ProcessMessages does once a TApplication exists.
void ProcessQtMessages();

// Font families used in the window descriptions, as this system provides them.
void InstallFontSubstitutes();

} // namespace nelvora::qt
