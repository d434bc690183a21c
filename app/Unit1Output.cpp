// The output menus: the sound devices and output drivers to choose from, and the mode item that
// shows and edits the sample rate and buffer size.
#include "Format.h"
#include "QtConvert.h"
#include "Unit1.h"

#include <QActionGroup>
#include <QInputDialog>

using namespace nelvora;
using nelvora::qt::ToQString;
using nelvora::qt::ToStdString;

namespace {
constexpr int kRadioGroup = 10;

// Empties a generated list, its radio group included.
void ClearGeneratedItems(QMenu* menu) {
    for (QAction* a : menu->actions()) {
        menu->removeAction(a);
        delete a->actionGroup();
        delete a;
    }
}

QAction* AddRadioItem(QMenu* menu, QActionGroup* group, int index, const std::string& caption,
                      bool checked) {
    QAction* item = menu->addAction(ToQString(caption));
    item->setObjectName(menu->objectName() + QString::number(index + 1));
    item->setData(index); // the item's Tag
    item->setCheckable(true);
    item->setChecked(checked);
    item->setProperty("GroupIndex", kRadioGroup);
    group->addAction(item);
    return item;
}

int Tag(const QAction* item) {
    return item->data().toInt();
}

// The radio group cannot refuse a click: put the mark back on the item of the current choice.
void CheckItemWithTag(QMenu* menu, int tag) {
    for (QAction* a : menu->actions())
        a->setChecked(Tag(a) == tag);
}
} // namespace

void TForm1::BuildDeviceMenu(QMenu* menu, TAcsAudioOut& output) {
    ClearGeneratedItems(menu);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (int i = 0; i < output.DeviceCount(); ++i) {
        TAcsDeviceInfo info;
        output.DeviceInfo(i, info);
        QAction* item = AddRadioItem(menu, group, i, info.DeviceName, output.Device() == i);
        connect(item, &QAction::triggered, this, [this, item] { DeviceItemClick(item); });
    }
}

void TForm1::BuildDriverMenu(QMenu* menu, TAcsAudioOut& output) {
    ClearGeneratedItems(menu);
    auto* group = new QActionGroup(menu);
    group->setExclusive(true);
    for (int i = 0; i < TAcsAudioOut::OutDriverCount(); ++i) {
        const std::string name = TAcsAudioOut::OutDriverName(i);
        QAction* item = AddRadioItem(menu, group, i, name, name == output.DriverName());
        connect(item, &QAction::triggered, this, [this, item] { DriverItemClick(item); });
    }
}

void TForm1::DeviceItemClick(QAction* item) {
    if (AcsAudioOut1.Active()) {
        CheckItemWithTag(MenDevice, AcsAudioOut1.Device());
        Msg("音声出力中にデバイスは変更不可です");
        return;
    }
    AcsAudioOut1.SetDevice(Tag(item));
    item->setChecked(true);
}

void TForm1::DriverItemClick(QAction* item) {
    const std::string name = ToStdString(item->text());
    if (AcsAudioOut1.Active()) {
        for (QAction* a : MenDriver->actions())
            a->setChecked(ToStdString(a->text()) == AcsAudioOut1.DriverName());
        Msg("音声出力中には変更不可です");
        return;
    }
    if (name == AcsAudioOut1.DriverName()) {
        item->setChecked(true);
        return;
    }
    // Another driver has other devices: its first one is taken (and the device list shows the
    // new driver's devices), since the old index may name no device of the new driver.
    AcsAudioOut1.SetDevice(0);
    AcsAudioOut1.SetDriver(name);
    item->setChecked(true);
    BuildDeviceMenu(MenDevice, AcsAudioOut1);
}

std::string TForm1::ModeText() {
    return Format("fs=%d,bufsize=%d", {SynthInput.SampleRate(), AcsAudioOut1.BufferSize()});
}

void TForm1::MenModeMeasureItem() {
    MenMode->setText(ToQString(ModeText()));
}

void TForm1::MenModeClick() {
    std::string s = ModeText();
    if (InputQuery("SampleRate BufferSize設定", "fsは8K 44.1Kのように設定可能です", s))
        HostPart.cmd(s);
}

bool TForm1::InputQuery(const std::string& caption, const std::string& prompt, std::string& value) {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("InputQuery"));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(ToQString(caption));
    dialog.setLabelText(ToQString(prompt));
    dialog.setTextValue(ToQString(value));
    if (dialog.exec() != QDialog::Accepted) return false;
    value = ToStdString(dialog.textValue());
    return true;
}
