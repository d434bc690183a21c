/*
 * Collects lesson paths as lines of an editor and hands the path on a clicked line to the main
 * window. Drops on the window and drops on the editor both end in FormDropFiles, which passes each
 * name to AddLessonPath; that adds a line for a file and calls itself for the matches in a folder.
 * The editor text is the list itself, so a click reads the path back from its line. Nothing loads
 * until MainForm has been set.
 */
#include "uDropFileSelDlg.h"

#include "FileUtil.h"
#include "QtConvert.h"
#include "Unit1.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace nelvora;

// Follows the dialog constructed last; null before the first one.
TFDropFileSelDlg* FDropFileSelDlg = nullptr;

TFDropFileSelDlg::TFDropFileSelDlg(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
    FDropFileSelDlg = this;
    setObjectName(QStringLiteral("FDropFileSelDlg"));
    setWindowTitle(QStringLiteral("左の番号部分をクリックすれば読み込みます"));
    setGeometry(416, 154, 332, 69);
    setAcceptDrops(true);
    SynEdit1 = new qt::TSynEdit(this);
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    QFont font(QStringLiteral("Courier New"));
    font.setPixelSize(13);
    font.setFixedPitch(true);
    font.setStyleStrategy(QFont::NoAntialias);
    SynEdit1->SetEditorFont(font);
    SynEdit1->SetGutterWidth(68);
    SynEdit1->SetText("SynEdit1");
    SynEdit1->OnGutterClick = [this](int x, int y, int line, bool mark) {
        SynEdit1GutterClick(x, y, line, mark);
    };
    // The editor fills the whole window, so files dropped on it are passed on here. Sending this
    // as the sender keeps the window where it is.
    SynEdit1->OnDropFiles = [this](const std::vector<std::string>& names) {
        FormDropFiles(this, names);
    };
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SynEdit1);
    ImageList1 = qt::MakeBookmarkImages();
    // Must come after ImageList1 is filled, because it gives those images to the editor.
    FormCreate();
}

TFDropFileSelDlg::~TFDropFileSelDlg() {
    // An older dialog that is destroyed later must not clear the pointer to a newer one.
    if (FDropFileSelDlg == this) FDropFileSelDlg = nullptr;
}

void TFDropFileSelDlg::FormCreate() {
    SynEdit1->SetBookmarkImages(ImageList1);
}

void TFDropFileSelDlg::FormDropFiles(QObject* sender, const std::vector<std::string>& fileNames) {
    // The null test matters: while Form1 is null, a null sender would compare equal and Form1
    // would be dereferenced.
    if (sender && sender == Form1) {
        const QRect main = Form1->frameGeometry();
        // Overlaps the main window's right edge by 10 pixels: left 100 and width 800 give x = 890.
        move(main.left() + main.width() - 10, main.top());
    }
    for (const std::string& name : fileNames)
        AddLessonPath(name);
}

// For a file, tells whether it was listed, whatever its ending. For a folder, gives the result of
// the first name in sorted order, so a folder without matches yields false.
bool TFDropFileSelDlg::AddLessonPath(const std::string& path) {
    if (DirectoryExists(path)) {
        // In name order, so that a numbered lesson collection reads in its teaching order
        // (the file system's own order is arbitrary).
        std::vector<std::string> names = FindFiles(path, "*.pas.txt");
        std::sort(names.begin(), names.end());
        bool first = true, result = false;
        for (const std::string& name : names) {
            const bool added = AddLessonPath(IncludeTrailingPathDelimiter(path) + name);
            if (first) result = added;
            first = false;
        }
        return result;
    }
    if (FileExists(path)) {
        const std::string relative = ExtractRelativePath(ExtractFileDir(ProgramPath()), path);
        // A file far from the program can need so many parent steps that the relative form is no
        // shorter; the full path is listed then.
        SynEdit1->AddLine(relative.size() < path.size() ? relative : path);
        return true;
    }
    return false;
}

void TFDropFileSelDlg::SynEdit1GutterClick(int, int, int line, bool) {
    std::string s = SynEdit1->Line(line - 1);
    // Paths are listed relative to the program's folder; when the current folder is another,
    // look there too, so the list works however the program was started.
    if (!FileExists(s) && !s.empty() && s.front() != '/') {
        const std::string beside = IncludeTrailingPathDelimiter(ExtractFileDir(ProgramPath())) + s;
        if (FileExists(beside)) s = beside;
    }
    // Also stops clicks on blank lines and on files removed since they were listed.
    if (!MainForm || !FileExists(s)) return;
    MainForm->LoadScriptFile(s);
    // Reached only once LoadScriptFile has returned, so a load that throws sets no mark.
    SynEdit1->SetBookmark(1, 0, line);
}

void TFDropFileSelDlg::dragEnterEvent(QDragEnterEvent* e) {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TFDropFileSelDlg::dropEvent(QDropEvent* e) {
    std::vector<std::string> files;
    // Links that are not local files are skipped; the list may end up empty, and then nothing is
    // added.
    for (const QUrl& url : e->mimeData()->urls())
        if (url.isLocalFile()) files.push_back(qt::ToStdString(url.toLocalFile()));
    e->acceptProposedAction();
    FormDropFiles(this, files);
}
