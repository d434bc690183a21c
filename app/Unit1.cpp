/*
 * Builds the main window and joins its parts: the editor and tabs, the audio output, the script
 * engine and the host routines that scripts call. The constructor creates the widgets, then
 * FormCreate connects the audio, host and script objects to them; StartupLoad is a separate step
 * that brings in a lesson or the files named as parameters. After that, control comes from Qt
 * events and editor callbacks, while the run side reaches the widgets through the small
 * THostWindow and TRunView overrides. Form1 and the active host are process-wide pointers into
 * this window, set during construction and withdrawn in the destructor.
 */
#include "Unit1.h"

#include "AppPaths.h"
#include "Application.h"
#include "FileUtil.h"
#include "QtConvert.h"
#include "uDropFileSelDlg.h"
#include "uHostRegistry.h"
#include "uPSStrings.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

using namespace nelvora;
using nelvora::qt::ToQString;
using nelvora::qt::ToStdString;

TForm1* Form1 = nullptr;

// The list is built on the first call, and later calls return the same object. Its last line
// carries the "//次:" link, from which ResolveNextLesson reads the title "★2次IIRによるサイン波" and looks
// for a file of that name with ".pas.txt" added. No earlier line yields a title, since none both
// starts with "/" and contains the marker.
const std::vector<std::string>& TForm1::DefaultScript() {
    static const std::vector<std::string> lines{
        "//　下に説明文があります。スクロールして見て下さい",
        "const f=880.0;//\"f\"が鳴らす周波数",
        "const T=0.3;  //\"T\"が減衰時間 大きい程遅い",
        "var d: record  xs,ys:Integer;  y,b,x,a:array of  Extended;end;",
        " fs,w,r:double;",
        "procedure Main();",
        "begin",
        "  fs:=cmd('fs'); //\"fs\"サンプル周波数が計算には必要です",
        "  w:=2*PI()*f/fs;",
        "  r:=exp(-1.0/fs/T);",
        "  IIRinit(d.xs,0,2,[0,-sin(w)*$7f00]);",
        "  d.b[0]:=2*cos(w)*r;",
        "  d.b[1]:=-r*r;",
        "  while IIRout(d.xs,0) do;",
        "end;",
        "{",
        "　このツールは、波形を作って耳で聞きながら、",
        "　Pascalとディジタル信号処理を学ぶためのものです。",
        "",
        "■使い方",
        "・[実行(F9)]ボタンを押すかF9キーを押すと、短い音が鳴ります。",
        "・「グラフ/MSG」タブで、メッセージとグラフを切り替えます。",
        "・グラフの上でマウスを動かすと、波形が移動します。",
        "・出力デバイスが複数あるときは、マウスの右ボタンで",
        "　出力先を選べます。",
        "・2行目と3行目の数値を変えて、もう一度実行してみましょう。",
        "　音の高さや消え方が変わります。",
        "・一番下の「次:」の行をクリックすると、",
        "　そのページ(次の教材)に進みます。",
        "",
        "}",
        "//次:★2次IIRによるサイン波",
    };
    return lines;
}

// The order matters: font substitutes are installed before the widgets name their fonts, and
// CreateComponents comes before FormCreate, which uses PaintBox1, SynEdit1 and the menus. Members
// held by value, such as RunController and HostPart, are already constructed when this body
// starts.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    Form1 = this;
    qt::InstallFontSubstitutes();
    CreateComponents();
    FormCreate();
}

// This body runs before the members are destroyed; the child widgets go last, in the QWidget base
// destructor, so PaintBox1 is still there while WaveView is being destroyed.
TForm1::~TForm1() {
    // No OutEnd into a window that is going away, and no device thread left reading the stream.
    AcsAudioOut1.OnDone = nullptr;
    AcsAudioOut1.SetInput(nullptr);
    // Both globals are withdrawn only if they still point here. A second window built in the
    // meantime has put its own pointers there, and those must survive this one.
    if (nelvora::host::ActiveHost() == &HostPart) nelvora::host::SetActiveHost(nullptr);
    if (Form1 == this) Form1 = nullptr;
}

// Widgets made without a parent get one when they are added to the tab widget or the splitter, so
// Qt deletes them with the window. SynEdit1 must exist before CreateMenu and ApplyWindowColors
// run, because both dereference it.
void TForm1::CreateComponents() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Nelvora 実行で音が鳴ります"));
    QFont windowFont(QStringLiteral("ＭＳ ゴシック"));
    // A size in pixels matches the fixed pixel geometry below; a size in points would grow with
    // the screen's DPI and could push captions out of their buttons.
    windowFont.setPixelSize(18);
    windowFont.setFixedPitch(true);
    windowFont.setStyleHint(QFont::TypeWriter);
    setFont(windowFont);
    setAcceptDrops(true);
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The numbers fit together: 136 for the left panel, 470 for the tabs and 1 of right margin
    // make 607; 154 for the top, 6 for the splitter handle and 430 for the editor make 590.
    // Changing one means adjusting its partners.
    resize(607, 590);

    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("TopPanel"));
    auto* left = new QWidget(top);
    left->setObjectName(QStringLiteral("LeftPanel"));
    // BtnNext reaches furthest right, to 72 + 56 = 128, so 136 leaves 8 pixels beside it. The
    // buttons sit in no layout, and a narrower panel would cut them off.
    left->setMinimumWidth(136);

    Button2 = new QPushButton(QStringLiteral("読込"), left);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(0, 8, 64, 31);
    BtnNext = new QPushButton(QStringLiteral("次(F4)"), left);
    BtnNext->setObjectName(QStringLiteral("BtnNext"));
    BtnNext->setGeometry(72, 1, 56, 40);
    BtnNext->setToolTip(QStringLiteral("次の教材に進みます"));
    // Stays disabled until ResolveNextLesson finds a file; it switches this button and MenNext
    // together.
    BtnNext->setEnabled(false);
    Button1 = new QPushButton(QString::fromUtf8(std::string(host::kRunCaption).c_str()), left);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 80, 94, 42);
    Button1->setToolTip(QStringLiteral("Pascalスクリプトを実行します"));
    swAutoStop = new QCheckBox(QStringLiteral("AutoStop"), left);
    swAutoStop->setObjectName(QStringLiteral("swAutoStop"));
    swAutoStop->setGeometry(24, 128, 96, 23);
    swAutoStop->setToolTip(
        QStringLiteral("スクリプトで作った音が十分に小さくなったらStopフラグをOnします"));
    swAutoStop->setChecked(true);
    // Buttons narrower than Qt's default padding expects: keep their captions whole.
    for (QPushButton* b : {Button1, Button2, BtnNext})
        b->setStyleSheet(QStringLiteral("padding: 0px;"));

    PageControl1 = new QTabWidget(top);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setTabPosition(QTabWidget::West);
    PageControl1->setFixedWidth(470);
    PageControl1->setStyleSheet(QStringLiteral("QTabBar::tab { min-height: 45px; }"));

    TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    PaintBox1 = new QWidget(TabSheet2);
    PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
    // Qt paints the palette's Window colour only with this switch on. The white set below belongs
    // to the box itself, so the window palette that ApplyWindowColors changes later does not
    // replace it.
    PaintBox1->setAutoFillBackground(true);
    {
        QPalette pal = PaintBox1->palette();
        pal.setColor(QPalette::Window, Qt::white);
        PaintBox1->setPalette(pal);
    }
    auto* wavLayout = new QVBoxLayout(TabSheet2);
    wavLayout->setContentsMargins(0, 0, 0, 0);
    wavLayout->addWidget(PaintBox1);

    TabS1 = new QWidget;
    TabS1->setObjectName(QStringLiteral("TabS1"));
    Memo1 = new QPlainTextEdit(TabS1);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setPlainText(QStringLiteral("エラーメッセージなどが表示されます\n"));
    // Message lines with a position lead to it (Unit1Messages.cpp).
    Memo1->viewport()->installEventFilter(this);
    // Without tracking, Qt sends move events only while a mouse button is held down.
    Memo1->viewport()->setMouseTracking(true);
    // A scroll area gets mouse events on its viewport but key events on the widget itself, hence
    // the filter on both.
    Memo1->installEventFilter(this);
    auto* msgLayout = new QVBoxLayout(TabS1);
    msgLayout->setContentsMargins(0, 0, 0, 0);
    msgLayout->addWidget(Memo1);

    TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    VRLabel1 = new QLabel(QStringLiteral("VR1(1.00)"), TabSheet1);
    VRLabel1->setObjectName(QStringLiteral("VRLabel1"));
    VRLabel1->move(7, 7);
    TrackBar1 = new QSlider(Qt::Horizontal, TabSheet1);
    TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
    TrackBar1->setGeometry(32, 32, 378, 31);
    VRLabel2 = new QLabel(QStringLiteral("VR2(1.00)"), TabSheet1);
    VRLabel2->setObjectName(QStringLiteral("VRLabel2"));
    VRLabel2->move(7, 72);
    TrackBar2 = new QSlider(Qt::Horizontal, TabSheet1);
    TrackBar2->setObjectName(QStringLiteral("TrackBar2"));
    TrackBar2->setGeometry(32, 96, 378, 31);
    // The start value 100 of 100 agrees with the "1.00" the two labels show at first.
    for (QSlider* s : {TrackBar1, TrackBar2}) {
        s->setRange(0, 100);
        s->setValue(100);
    }
    // The labels are in no layout, so nothing else would fit their size to the text.
    for (QLabel* l : {VRLabel1, VRLabel2})
        l->adjustSize();

    PageControl1->addTab(TabSheet2, QStringLiteral("WAV"));
    PageControl1->addTab(TabS1, QStringLiteral("MSG"));
    PageControl1->addTab(TabSheet1, QStringLiteral("VR"));
    // SynEdit1 is still null here and FormCreate has not run, so CreateAnalysisTabs must not rely
    // on the editor or on an attached WaveView.
    CreateAnalysisTabs();
    PageControl1->setCurrentWidget(TabSheet2);

    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 1, 1, 0);
    topLayout->setSpacing(0);
    // Only the left panel stretches; the tabs keep their fixed 470 pixels when the window is
    // widened.
    topLayout->addWidget(left, 1);
    topLayout->addWidget(PageControl1, 0);

    SynPasSyn1 = new qt::TSynPasSyn(this);
    SynPasSyn1->setObjectName(QStringLiteral("SynPasSyn1"));
    SynAnySyn = new qt::TSynAnySyn(this);
    SynAnySyn->setObjectName(QStringLiteral("SynAnySyn"));
    SynAnySyn->Objects = {""};

    SynEdit1 = new qt::TSynEdit;
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    QFont editorFont(QStringLiteral("Courier New"));
    editorFont.setPixelSize(13);
    editorFont.setFixedPitch(true);
    editorFont.setStyleHint(QFont::TypeWriter);
    editorFont.setStyleStrategy(QFont::NoAntialias);
    SynEdit1->SetEditorFont(editorFont);
    SynEdit1->SetGutterWidth(68);
    SynEdit1->SetHighlighter(SynPasSyn1);
    SynEdit1->SetLines(DefaultScript());
    // Filling in the default script must not count as an edit by the user.
    SynEdit1->setModified(false);
    SynEdit1->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, int x, int y) {
        SynEdit1MouseDown(b, s, x, y);
    };
    SynEdit1->OnMouseMove = [this](Qt::KeyboardModifiers s, int x, int y) {
        SynEdit1MouseMove(s, x, y);
    };
    SynEdit1->OnMouseWheel = [this](Qt::KeyboardModifiers s, int d, QPoint p, bool& h) {
        SynEdit1MouseWheel(s, d, p, h);
    };
    // Files dropped on the editor take the same route as those the window receives in dropEvent.
    SynEdit1->OnDropFiles = [this](const std::vector<std::string>& names) { FormDropFiles(names); };

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(6);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->addWidget(top);
    Splitter1->addWidget(SynEdit1);
    // With factors 0 and 1, extra height goes to the editor and the top keeps its own.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({154, 430});
    // Handle 0 of a QSplitter is always hidden; handle 1 is the one between the two widgets.
    Splitter1->handle(1)->setCursor(Qt::SplitVCursor);
    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->addWidget(Splitter1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // BtnNextTag counts these ticks, so its start value of 10 lasts about one second.
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();

    ImageList1 = qt::MakeBookmarkImages();

    CreateMenu();

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(BtnNext, &QPushButton::clicked, this, &TForm1::BtnNextClick);
    connect(swAutoStop, &QCheckBox::stateChanged, this, &TForm1::swAutoStopChange);
    ApplyWindowColors();
}

// Runs after SynEdit1 is created, as the last line hands it the menu, and before FormCreate, which
// fills MenDevice and MenDriver.
void TForm1::CreateMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    auto action = [this](QMenu* menu, const char* name, const QString& caption, QKeySequence key) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        // Entries given {} as key stay without a shortcut and are reachable only through the menu.
        if (!key.isEmpty()) {
            a->setShortcut(key);
            a->setShortcutContext(Qt::WindowShortcut);
            addAction(a); // the shortcut works in the whole window, not only in the open menu
        }
        return a;
    };
    MenDevice = PopupMenu1->addMenu(QStringLiteral("OutDevice"));
    MenDevice->setObjectName(QStringLiteral("MenDevice"));
    MenDriver = PopupMenu1->addMenu(QStringLiteral("OutDrivers"));
    MenDriver->setObjectName(QStringLiteral("MenDriver"));
    MenMode = action(PopupMenu1, "MenMode", QStringLiteral("MenMode"), {});
    MenNext = action(PopupMenu1, "MenNext", QStringLiteral("次の教材"), QKeySequence(Qt::Key_F4));
    MenNext->setEnabled(false);
    MenuItem1 = action(PopupMenu1, "MenuItem1", QStringLiteral("一時Save"),
                       QKeySequence(Qt::CTRL | Qt::Key_S));
    MenuItem2 =
        action(PopupMenu1, "MenuItem2", QStringLiteral("PascalRun/stop"), QKeySequence(Qt::Key_F9));
    MenuIDisp = PopupMenu1->addMenu(QStringLiteral("表示"));
    MenuIDisp->setObjectName(QStringLiteral("MenuIDisp"));
    MenuColorChg =
        action(MenuIDisp, "MenuColorChg", QStringLiteral("表示色反転"), QKeySequence(Qt::Key_F2));
    MnFontSizeBg = action(MenuIDisp, "MnFontSizeBg", QStringLiteral("FontSize++"), {});
    MnFontSizeSm = action(MenuIDisp, "MnFontSizeSm", QStringLiteral("FontSize--"), {});

    connect(MenNext, &QAction::triggered, this, &TForm1::BtnNextClick);
    connect(MenuItem1, &QAction::triggered, this, &TForm1::MenuItem1Click);
    connect(MenuItem2, &QAction::triggered, this, &TForm1::Button1Click);
    connect(MenuColorChg, &QAction::triggered, this, &TForm1::MenuColorChgClick);
    connect(MnFontSizeBg, &QAction::triggered, this, &TForm1::MnFontSizeBgClick);
    connect(MnFontSizeSm, &QAction::triggered, this, &TForm1::MnFontSizeSmClick);
    connect(MenMode, &QAction::triggered, this, &TForm1::MenModeClick);
    // The mode item shows the current mode each time the menu opens.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TForm1::MenModeMeasureItem);

    // The signal gives a position in window coordinates while popup wants screen coordinates,
    // hence mapToGlobal. The editor opens the same menu through its own pointer, set below.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(mapToGlobal(p)); });
    SynEdit1->PopupMenu = PopupMenu1;
}

void TForm1::FormCreate() {
    // StopFlag is a reference into RunController, so this raises the controller's own flag.
    StopFlag = true;
    SynthInput.SetName("SynthInput");
    AcsAudioOut1.SetInput(&SynthInput);
    AcsAudioOut1.SetBufferSize(16384);
    AcsAudioOut1.Volume = 255;
    AcsAudioOut1.OnDone = [this](TAcsComponent*) { AcsAudioOut1Done(); };
    // The box shows an empty view until the first run resets it to the run's rate.
    WaveView.AttachPaintBox(PaintBox1, SynthInput.SampleRate());
    // The plain routines (IIROut, GetSampleRate) reach the output through the active host.
    nelvora::host::SetActiveHost(&HostPart);
    BuildDeviceMenu(MenDevice, AcsAudioOut1);
    BuildDriverMenu(MenDriver, AcsAudioOut1);
    SynEdit1->SetBookmarkImages(ImageList1);
    // The callback lets the run steps register the host routines without knowing this window. The
    // controller receives a plain pointer while the window keeps ownership, so ScriptRun must not
    // be replaced without calling SetEngine again.
    ScriptRun = std::make_unique<nelvora::host::TScriptRun>(
        PSScript1, RunController, &HostPart,
        [this](nelvora::ps::TPSScript& s) { RegisterHostFunctions(s); });
    RunController.SetEngine(ScriptRun.get());
    // SynPasSyn1 still has the form's own colours at this point, and those are what gets copied
    // into new files; after MenuColorChgClick it may hold colours read from a file.
    WriteMissingColorFiles();
}

void TForm1::RegisterHostFunctions(nelvora::ps::TPSScript& sender) {
    // All 26 host routines, the five window methods bound to this window's host part, then the
    // standard class declarations.
    nelvora::host::RegisterHostRoutines(sender, HostPart);
}

// Call it once FDropFileSelDlg exists: a lesson folder or several files go to that dialog, and
// FormDropFiles does nothing with them when the pointer is null. A single ".pas.txt" parameter is
// loaded directly.
void TForm1::StartupLoad(const std::vector<std::string>& params) {
    // The demonstration lesson's link leads to the first lesson when the lessons are there; a
    // lesson loaded below resolves its own.
    ResolveNextLesson();
    if (params.empty()) {
        // The lessons beside the program, else those installed with it.
        if (const auto lessons = LessonFolders(); !lessons.empty())
            FormDropFiles({lessons.front()});
        // Set even if the file does not exist, so that 一時Save has a target and the open dialog a
        // starting folder. A program named tool.exe gives tool.pas.txt in the same folder.
        LoadedFile = ChangeFileExt(ProgramPath(), ".pas.txt");
        if (FileExists(LoadedFile)) LoadScriptFile(LoadedFile);
        return;
    }
    FormDropFiles(params);
}

// Brings the MSG tab to the front before writing, also for the "OutEnd" that follows playback.
// AppendReport writes to the same pane but leaves the current tab alone.
void TForm1::Msg(const std::string& text) {
    if (PageControl1->currentWidget() != TabS1) PageControl1->setCurrentWidget(TabS1);
    Memo1->appendPlainText(ToQString(text));
}

// Empty lines are kept, so the indexes match the lines of the pane: "a\n" gives "a" and "", and an
// empty pane gives one empty string rather than none.
std::vector<std::string> TForm1::MemoLines() const {
    std::vector<std::string> lines;
    const QStringList list = Memo1->toPlainText().split(QLatin1Char('\n'));
    for (const QString& l : list)
        lines.push_back(ToStdString(l));
    return lines;
}

// ---------------------------------------------------------------- THostWindow

bool TForm1::AutoStopChecked() const {
    // Read from the box at each call, so a change made during a run counts from the next query on.
    return swAutoStop->isChecked();
}
int TForm1::TrackBarPosition(int slider) const {
    // Slider 2 means TrackBar2; every other number falls to TrackBar1.
    return TrackBar(slider)->value();
}
int TForm1::TrackBarMax(int slider) const {
    return TrackBar(slider)->maximum();
}
void TForm1::SetTrackBarPosition(int slider, int position) {
    TrackBar(slider)->setValue(position); // the slider keeps it within its range
}
void TForm1::AttachWaveView(std::int32_t sampleRate) {
    WaveView.AttachPaintBox(PaintBox1, sampleRate);
}

// ---------------------------------------------------------------- TRunView

std::vector<std::string> TForm1::EditorLines() const {
    return SynEdit1->Lines();
}
std::string TForm1::EditorText() const {
    return SynEdit1->Text();
}
void TForm1::SetBookmark(int n, int column, int row) {
    SynEdit1->SetBookmark(n, column, row);
}
void TForm1::ClearBookmark(int n) {
    SynEdit1->ClearBookmark(n);
}
void TForm1::AppendReport(const std::string& text) {
    Memo1->appendPlainText(ToQString(text));
}
void TForm1::ClearMessages() {
    Memo1->clear();
}
void TForm1::SetRunCaption(std::string_view caption) {
    // Only the button's caption changes; the F9 menu entry keeps its fixed text although it calls
    // the same Button1Click.
    Button1->setText(ToQString(caption));
}

// ---------------------------------------------------------------- window events

void TForm1::wheelEvent(QWheelEvent* e) {
    // SynEdit1MouseWheel sets this only when Ctrl is held and the font size changes; a plain wheel
    // turn goes on to QWidget.
    bool handled = false;
    SynEdit1MouseWheel(e->modifiers(), e->angleDelta().y(), e->position().toPoint(), handled);
    if (handled)
        e->accept();
    else
        QWidget::wheelEvent(e);
}

// Keeps the order of the URLs and leaves out those that are not local files: two files and a web
// link give two names. Null data gives an empty list.
static std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (data && data->hasUrls())
        for (const QUrl& url : data->urls())
            if (url.isLocalFile()) files.push_back(ToStdString(url.toLocalFile()));
    return files;
}

// Qt delivers the drop only if the drag was accepted here, so a drag without local files never
// reaches dropEvent.
void TForm1::dragEnterEvent(QDragEnterEvent* e) {
    if (!LocalFiles(e->mimeData()).empty()) e->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* e) {
    auto files = LocalFiles(e->mimeData());
    if (files.empty()) return;
    e->acceptProposedAction();
    FormDropFiles(files);
}
