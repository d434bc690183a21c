#include "Application.h"

#include "Exceptions.h"
#include "MainThread.h"

#include <QFont>
#include <QMessageBox>
#include <QMetaObject>

#include <mutex>

namespace nelvora::qt {
namespace {
std::mutex handlerMutex;
std::function<void(const QString&)>& Handler() {
    static std::function<void(const QString&)> handler;
    return handler;
}

// Runs the queued calls inside an event, so their failures reach notify like any handler's.
void ServeQueue() {
    MainThreadQueue::Instance().RunPending();
}
} // namespace

void ProcessQtMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    MainThreadQueue::Instance().RunPending();
}

void InstallFontSubstitutes() {
    QFont::insertSubstitution(QStringLiteral("Courier New"), QStringLiteral("Liberation Mono"));
    QFont::insertSubstitution(QStringLiteral("ＭＳ ゴシック"), QStringLiteral("IPAGothic"));
    QFont::insertSubstitution(QStringLiteral("MS Gothic"), QStringLiteral("IPAGothic"));
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    InstallFontSubstitutes();
    auto& queue = MainThreadQueue::Instance();
    queue.BindToCurrentThread();
    // A call queued by another thread wakes the event loop, which then runs it.
    queue.SetWakeup(
        [app = this] { QMetaObject::invokeMethod(app, &ServeQueue, Qt::QueuedConnection); });
    SetMessageProcessor(&ProcessQtMessages);
    // Calls queued before the application existed.
    QMetaObject::invokeMethod(this, &ServeQueue, Qt::QueuedConnection);
}

TApplication::~TApplication() {
    SetMessageProcessor(nullptr);
    MainThreadQueue::Instance().SetWakeup(nullptr);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
        // The silent abort: the action is abandoned without a message.
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
    return false;
}

void TApplication::ShowException(const QString& message) {
    std::function<void(const QString&)> handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = Handler();
    }
    if (handler) {
        handler(message);
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), message);
}

void TApplication::SetExceptionHandler(std::function<void(const QString&)> handler) {
    std::lock_guard lock(handlerMutex);
    Handler() = std::move(handler);
}

} // namespace nelvora::qt
