#pragma once
// The main window: the script editor, the message pane, the waveform page, the run controls and
// the context menu. It owns the run controller and is the window the controller reports to.

#include "Graphics.h"
#include "SynEdit.h"
#include "SynHighlighter.h"
#include "acs_audio.h"
#include "uAcsSynthInput.h"
#include "uHostOutput.h"
#include "uPSComponent.h"
#include "uRunController.h"
#include "uScriptRun.h"
#include "uFilterView.h"
#include "uSpectrumView.h"
#include "uWavDisp.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TForm1 : public QWidget, public nelvora::host::TRunView, public nelvora::host::THostWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The synth input stream the script's samples go through. Declared before the output that
    // reads it on the device thread, so that it outlives the output.
    nelvora::TSynthInputMono SynthInput;

    // --- components, in declaration order ---
    nelvora::TAcsAudioOut AcsAudioOut1; // plays SynthInput; OnDone writes "OutEnd"
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* BtnNext = nullptr;
    nelvora::qt::TImageList ImageList1;
    QAction* MenMode = nullptr;
    QMenu* MenDriver = nullptr;
    QSlider* TrackBar2 = nullptr;
    QLabel* VRLabel1 = nullptr;
    QAction* MenNext = nullptr;
    nelvora::ps::TPSScript PSScript1; // compiles and runs the lessons
    QCheckBox* swAutoStop = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QAction* MenuItem1 = nullptr;
    QAction* MenuItem2 = nullptr;
    QMenu* MenDevice = nullptr;
    QMenu* MenuIDisp = nullptr;
    QAction* MenuColorChg = nullptr;
    QAction* MnFontSizeBg = nullptr;
    QAction* MnFontSizeSm = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* PaintBox1 = nullptr; // the waveform view draws here through an event filter
    QMenu* PopupMenu1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    nelvora::qt::TSynAnySyn* SynAnySyn = nullptr;
    nelvora::qt::TSynEdit* SynEdit1 = nullptr;
    nelvora::qt::TSynPasSyn* SynPasSyn1 = nullptr;
    QWidget* TabS1 = nullptr;
    QWidget* TabSheet1 = nullptr;
    QWidget* TabSheet2 = nullptr;
    QTimer* Timer1 = nullptr;
    // The FFT and IIR tabs: the spectrum around the waveform view's cursor, and the filters the
    // last run set up.
    nelvora::TSpectrumView* SpectrumView = nullptr;
    nelvora::TFilterView* FilterView = nullptr;
    QSlider* TrackBar1 = nullptr;
    QLabel* VRLabel2 = nullptr;

    // --- the window's own state ---
    std::int32_t EditorFontHeight = 0;
    nelvora::host::TRunController RunController{*this};
    // The waveform view on PaintBox1, fed with every block handed to SynthInput.
    nelvora::TWavDispOnPaintBox WaveView;
    // The host part of the output routines (OutData, isStop, SetMode, cmd, ...): the host block
    // and its counters, bound to this window's widgets through THostWindow.
    nelvora::host::THostOutput HostPart{SynthInput, AcsAudioOut1, WaveView, *this, RunController};
    // The compile-and-run steps behind Button1Click, shared with nelvora-run.
    std::unique_ptr<nelvora::host::TScriptRun> ScriptRun;
    bool& StopFlag = RunController.StopFlag;
    std::int32_t& OverRangeCount = RunController.OverRangeCount;

    std::string LoadedFile;  // target of 一時Save, start of the open dialog
    std::string CurrentFile; // last file loaded; base of the next-lesson search
    std::string NextFile;    // the next lesson, or empty
    int BtnNextTag = 0;      // timer ticks left of BtnNext's emphasis

    nelvora::TColor Color = nelvora::clWhite;     // window colour
    nelvora::TColor FontColor = nelvora::clBlack; // window font colour

    // --- program start ---
    void FormCreate();
    // Adds the FFT and IIR tabs after the others (Unit1Views.cpp).
    void CreateAnalysisTabs();
    // Lists the filters of the last run in the IIR tab with their final coefficients.
    void UpdateFilterView();
    void StartupLoad(const std::vector<std::string>& params);

    // --- messages ---
    void Msg(const std::string& text) override;
    std::vector<std::string> MemoLines() const;
    // The row and column of a message line "[Error] (r:c)...", "[Warning] (r:c)..." or
    // "[Hint] (r:c)..."; false for any other line.
    static bool MessagePosition(std::string_view line, nelvora::qt::TRowColumn& position);
    // Line `line` (0-based) of the message pane chosen: a message with a position moves the
    // editor's caret there and gives the editor the focus; true when it did.
    bool Memo1LineClick(int line);
    void AcsAudioOut1Done() {
        Msg("OutEnd");
        UpdateFilterView();
    }
    void swAutoStopChange() {}

    // --- run controller ---
    void Button1Click() { RunController.Button1Click(); }
    // The OnCompile handler: the host routines the window offers scripts, then the standard
    // class declarations.
    void RegisterHostFunctions(nelvora::ps::TPSScript& sender);

    // --- lessons and script files ---
    void LoadScriptFile(std::string f); // by value: callers pass NextFile, which it clears
    // Finds the lesson the editor's text links to (and the numbered successor of CurrentFile)
    // and offers it on BtnNext and MenNext.
    void ResolveNextLesson();
    void BtnNextClick();
    void Button2Click();
    void FormDropFiles(const std::vector<std::string>& fileNames);
    void MenuItem1Click();
    void SynEdit1MouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);
    void SynEdit1MouseMove(Qt::KeyboardModifiers shift, int x, int y);
    void Timer1Timer();
    static std::string NextLessonTitle(std::string_view line);
    bool FindNextLesson(const std::string& title);
    std::string QuotedWordAt(int x, int y) const;

    // --- editor appearance ---
    static bool SaveHighlighterColors(nelvora::qt::TSynPasSyn& highlighter,
                                      const std::string& fileName);
    static bool LoadHighlighterColors(nelvora::qt::TSynPasSyn& highlighter,
                                      const std::string& fileName);
    void MenuColorChgClick();
    void MnFontSizeBgClick() { ChangeFontSize(+1); }
    void MnFontSizeSmClick() { ChangeFontSize(-1); }
    void SynEdit1MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, QPoint pos, bool& handled);
    static std::string ColorFileName(const char* suffix);
    // Writes the colour files that do not exist yet: the white one with the form's scheme, the
    // black one with its colours made readable on black. A file that cannot be written is
    // reported; start-up goes on.
    void WriteMissingColorFiles();
    static void MakeReadableOnBlack(nelvora::qt::TSynPasSyn& highlighter);

    // --- output device, driver and mode menus ---
    void BuildDeviceMenu(QMenu* menu, nelvora::TAcsAudioOut& output);
    void BuildDriverMenu(QMenu* menu, nelvora::TAcsAudioOut& output);
    void DeviceItemClick(QAction* item);
    void DriverItemClick(QAction* item);
    void MenModeMeasureItem(); // before the menu shows: MenMode's caption := ModeText()
    void MenModeClick();
    std::string ModeText();
    // The single-line input dialog; true, with value edited, when the user confirms.
    bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value);

    // --- THostWindow ---
    bool AutoStopChecked() const override;
    int TrackBarPosition(int slider) const override;
    int TrackBarMax(int slider) const override;
    void SetTrackBarPosition(int slider, int position) override;
    void AttachWaveView(std::int32_t sampleRate) override;

    // --- TRunView ---
    std::vector<std::string> EditorLines() const override;
    std::string EditorText() const override;
    void SetBookmark(int n, int column, int row) override;
    void ClearBookmark(int n) override;
    void AppendReport(const std::string& text) override;
    void ClearMessages() override;
    void SetRunCaption(std::string_view caption) override;

    static const std::vector<std::string>& DefaultScript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void wheelEvent(QWheelEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    void CreateComponents();
    void CreateMenu();
    void ApplyWindowColors();
    void ChangeFontSize(int step);
    QSlider* TrackBar(int slider) const { return slider == 2 ? TrackBar2 : TrackBar1; }
};

// The main window of the process (the host routines reach the window through it).
extern TForm1* Form1;
