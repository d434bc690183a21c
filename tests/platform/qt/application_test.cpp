// Message processing serving the main-thread queue, and exceptions leaving event handlers.
#include "Exceptions.h"
#include "MainThread.h"
#include "qt_app_env.h"

#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace nelvora;

namespace {

// Nothing here calls ProcessMessages: the running event loop alone must notice the queued call and
// run it on the main thread.
TEST(MessageProcessing, QtEventLoopServesSynchronize) {
    std::atomic<bool> ranOnMain{false};
    QEventLoop loop;
    std::thread worker([&] {
        MainThreadQueue::Instance().Synchronize(
            [&] { ranOnMain = MainThreadQueue::Instance().OnMainThread(); });
        // Queued, because the loop belongs to the main thread. It is sent only after Synchronize
        // returns, so the normal way out of the loop means the call was dealt with.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // a hung test fails instead of hanging
    loop.exec();
    // The worker uses loop and ranOnMain by reference, so it must end before they do.
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MessageProcessing, ProcessMessagesRunsQtEventsAndQueuedCalls) {
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        MainThreadQueue::Instance().Synchronize([] {});
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Both kinds of work must finish, the Qt timer and the queued call; the deadline bounds the
    // wait if either never does.
    while ((!done || !timerFired) && std::chrono::steady_clock::now() < deadline) {
        ProcessMessages(); // what the host routines call while they wait
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(timerFired);
}

// Three handlers fail, each in its own way: EAbort leaves no message, an exception with text shows
// that text, and a thrown int shows a general one. The fourth timer proves that events are still
// delivered afterwards.
TEST(EventHandlerExceptions, AbortIsSilentOthersReachTheDialog) {
    std::vector<QString> shown;
    qt::TApplication::SetExceptionHandler([&](const QString& m) { shown.push_back(m); });
    bool after = false;
    QTimer::singleShot(0, [] { throw EAbort(); });
    QTimer::singleShot(0, [] { throw EConvertError("'x' is not a valid integer value"); });
    QTimer::singleShot(0, [] { throw 42; });
    QTimer::singleShot(0, [&] { after = true; });
    for (int i = 0; i < 10 && !after; ++i)
        ProcessMessages();
    // The handler refers to the local shown, so it is removed before that goes out of scope.
    qt::TApplication::SetExceptionHandler(nullptr);
    EXPECT_TRUE(after); // the loop goes on after a failed handler
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("'x' is not a valid integer value"),
                                           QStringLiteral("Unknown exception")}));
}

TEST(EventHandlerExceptions, FailedQueuedCallReachesTheDialog) {
    std::vector<QString> shown;
    qt::TApplication::SetExceptionHandler([&](const QString& m) { shown.push_back(m); });
    // Post has no waiting caller to rethrow to, as Synchronize does, so the failure goes to the
    // application's handler.
    MainThreadQueue::Instance().Post([] { throw std::runtime_error("posted call failed"); });
    // A few rounds are enough to run the call, and the exact comparison below also catches a
    // message reported twice.
    for (int i = 0; i < 5; ++i)
        ProcessMessages();
    qt::TApplication::SetExceptionHandler(nullptr);
    EXPECT_EQ(shown, (std::vector<QString>{QStringLiteral("posted call failed")}));
}

} // namespace
