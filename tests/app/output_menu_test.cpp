// The output menus, headless on the software device: the device and driver lists, changes
// refused while sound is output and accepted after "OutEnd", and the mode item with its dialog.
#include "MainThread.h"
#include "QtConvert.h"
#include "window_fixture.h"

#include <QActionGroup>
#include <QApplication>
#include <QInputDialog>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace nelvora;
using nelvora::qt::ToStdString;

namespace {

// A driver with two devices, registered for one test as the preferred driver.
struct TwoDeviceDriver : TAcsAudioOutDriver {
    TwoDeviceDriver() {
        devices_.push_back({"Speaker A", 1, af1M16, true});
        devices_.push_back({"Headset B", 1, af1M16, true});
    }
    ~TwoDeviceDriver() override { StopAndWait(); }
    void SetDevice(int index) override { device_ = index; }
    bool OutputStep(bool) override { return false; }
    static std::unique_ptr<TAcsAudioOutDriver> Create() {
        return std::make_unique<TwoDeviceDriver>();
    }
};

// "caption*" for a checked radio item.
std::vector<std::string> Items(const QMenu* menu) {
    std::vector<std::string> items;
    for (const QAction* a : menu->actions()) {
        EXPECT_TRUE(a->isCheckable());
        EXPECT_TRUE(a->actionGroup() && a->actionGroup()->isExclusive());
        items.push_back(ToStdString(a->text()) + (a->isChecked() ? "*" : ""));
    }
    return items;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

class OutputMenuTest : public test::ProgramFolderTest {
protected:
    // The mode item's caption as the menu shows it when it opens.
    std::string ModeCaption() {
        form_->PopupMenu1->popup(QPoint(10, 10));
        QCoreApplication::processEvents();
        const std::string caption = ToStdString(form_->MenMode->text());
        form_->PopupMenu1->hide();
        return caption;
    }
    // Clicks MenMode and answers its dialog with answer (or cancels it when answer is empty),
    // after checking the dialog's caption, prompt and initial text.
    void EditMode(const std::string& expectedText, const QString& answer) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            seen = true;
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("SampleRate BufferSize設定"));
            EXPECT_EQ(dialog->labelText(), QStringLiteral("fsは8K 44.1Kのように設定可能です"));
            EXPECT_EQ(ToStdString(dialog->textValue()), expectedText);
            if (answer.isEmpty()) {
                dialog->reject();
            } else {
                dialog->setTextValue(answer);
                dialog->accept();
            }
        });
        form_->MenMode->trigger();
        EXPECT_TRUE(seen);
    }
    static bool WaitUntil(const std::function<bool()>& pred) {
        for (int round = 0; round < 1500 && !pred(); ++round) {
            MainThreadQueue::Instance().WaitForWork(20);
            nelvora::ProcessMessages();
        }
        return pred();
    }
};

TEST_F(OutputMenuTest, TwoDevicesAreTwoRadioItemsTheFirstCheckedAndTheDriverInUseChecked) {
    TAcsRegistryRestorePoint restore;
    RegisterAudioOut("TwoDevices", &TwoDeviceDriver::Create, 1);
    OpenWindow();
    EXPECT_EQ(form_->AcsAudioOut1.DriverName(), "TwoDevices");
    EXPECT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Speaker A*", "Headset B"}));
    EXPECT_EQ(form_->MenDevice->actions()[1]->objectName(), QStringLiteral("MenDevice2"));
    EXPECT_EQ(form_->MenDevice->actions()[1]->data().toInt(), 1);
    std::vector<std::string> drivers;
    for (int i = 0; i < TAcsAudioOut::OutDriverCount(); ++i)
        drivers.push_back(TAcsAudioOut::OutDriverName(i) +
                          (i + 1 == TAcsAudioOut::OutDriverCount() ? "*" : ""));
    EXPECT_EQ(Items(form_->MenDriver), drivers);

    form_->MenDevice->actions()[1]->trigger();
    EXPECT_EQ(form_->AcsAudioOut1.Device(), 1);
    EXPECT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Speaker A", "Headset B*"}));

    // Another driver: its own devices are listed, its first one taken.
    form_->MenDriver->actions()[0]->trigger();
    EXPECT_EQ(form_->AcsAudioOut1.DriverName(), "Wavemapper");
    EXPECT_EQ(form_->AcsAudioOut1.Device(), 0);
    EXPECT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Software output (silent)*"}));
    EXPECT_EQ(Items(form_->MenDriver).front(), "Wavemapper*");
    form_.reset(); // before the registry loses the driver class
}

TEST_F(OutputMenuTest, ChangesAreRefusedWhileSoundIsOutputAndAcceptedAfterOutEnd) {
    OpenWindow();
    ASSERT_EQ(Items(form_->MenDriver), (std::vector<std::string>{"Wavemapper*"}));
    ASSERT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Software output (silent)*"}));
    form_->Button1Click(); // the demonstration lesson; its last second still plays afterwards
    ASSERT_TRUE(form_->AcsAudioOut1.Active());
    form_->MenDevice->actions()[0]->trigger();
    EXPECT_EQ(form_->MemoLines().back(), "音声出力中にデバイスは変更不可です");
    form_->MenDriver->actions()[0]->trigger();
    EXPECT_EQ(form_->MemoLines().back(), "音声出力中には変更不可です");
    EXPECT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Software output (silent)*"}));
    EXPECT_EQ(Items(form_->MenDriver), (std::vector<std::string>{"Wavemapper*"}));

    ASSERT_TRUE(WaitUntil([&] { return Contains(form_->MemoLines(), "OutEnd"); }));
    const std::size_t lines = form_->MemoLines().size();
    form_->MenDevice->actions()[0]->trigger();
    form_->MenDriver->actions()[0]->trigger();
    EXPECT_EQ(form_->MemoLines().size(), lines); // no refusal this time
    EXPECT_EQ(form_->AcsAudioOut1.Device(), 0);
    EXPECT_EQ(Items(form_->MenDevice), (std::vector<std::string>{"Software output (silent)*"}));
}

TEST_F(OutputMenuTest, ModeItemShowsTheModeAndItsDialogSetsIt) {
    OpenWindow();
    EXPECT_EQ(ModeCaption(), "fs=8000,bufsize=16384");
    EditMode("fs=8000,bufsize=16384", QStringLiteral("fs=44.1K"));
    EXPECT_EQ(ModeCaption(), "fs=44100,bufsize=16384");
    EditMode("fs=44100,bufsize=16384", {}); // cancelled: nothing changes
    EXPECT_EQ(ModeCaption(), "fs=44100,bufsize=16384");
    EditMode("fs=44100,bufsize=16384", QStringLiteral("fs=8K,bufsize=4096"));
    EXPECT_EQ(ModeCaption(), "fs=8000,bufsize=4096");
}

} // namespace
