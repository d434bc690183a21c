// Lessons and script files: loading, the next-lesson link, dropped files, the temporary save and
// the editor's mouse-over effects.
#include "AppPaths.h"
#include "Exceptions.h"
#include "FileUtil.h"
#include "QtConvert.h"
#include "StrUtils.h"
#include "Unit1.h"
#include "uDropFileSelDlg.h"

#include <QFileDialog>

using namespace nelvora;
using nelvora::qt::ToQString;
using nelvora::qt::ToStdString;

namespace {
// Shared by NextLessonTitle and both editor mouse handlers, so what is clickable and what is
// parsed stay in step. Its size is also the number of bytes skipped to reach the title.
constexpr std::string_view kLink = "//次:";

// Adds one to a run of decimal digits, keeping at least its width ("09" -> "10", "99" -> "100").
std::string Increment(std::string digits) {
    // Testing i before lowering it ends the loop at index 0 without the unsigned value being used
    // after it wraps. Each 9 turns into 0 and carries to the left: "19" becomes "10", then "20".
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    // Reached when every digit was 9: "99" is "00" by now and gets its leading 1.
    return "1" + digits;
}
} // namespace

// A missing file only produces a message; the editor, the file names and the link stay as they
// were.
void TForm1::LoadScriptFile(std::string f) {
    if (!FileExists(f)) {
        Msg(ExtractFileName(f) + "が無い");
        return;
    }
    // Must precede ResolveNextLesson, which never clears NextFile itself: a script without a link
    // would otherwise keep offering the previous one's successor.
    NextFile.clear();
    LoadedFile = f;
    SynEdit1->LoadFromFile(f);
    // Set before the link is resolved, because the search looks in this file's folder and counts
    // on from its number.
    CurrentFile = f;
    ResolveNextLesson();
}

// Takes the first link whose file exists and passes over links that lead nowhere. The numbered
// successor is considered only after a link was found, and then replaces it.
void TForm1::ResolveNextLesson() {
    for (const std::string& line : SynEdit1->Lines()) {
        const std::string title = NextLessonTitle(line);
        if (!title.empty() && FindNextLesson(title)) break;
    }
    if (!NextFile.empty() && !CurrentFile.empty()) {
        // A numbered lesson is followed by the next number when that file exists.
        const std::string name = ExtractFileName(CurrentFile);
        // The first run of digits in the name counts, without the folder: "03_b2.pas.txt" leads to
        // "04_b2.pas.txt", with the 2 untouched.
        const std::size_t first = name.find_first_of("0123456789");
        if (first != std::string::npos) {
            std::size_t end = first;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9')
                ++end;
            const std::string candidate = ExtractFilePath(CurrentFile) + name.substr(0, first) +
                                          Increment(name.substr(first, end - first)) +
                                          name.substr(end);
            if (FileExists(candidate)) NextFile = candidate;
        }
    }
    BtnNext->setToolTip(ToQString(NextFile));
    BtnNext->setEnabled(!NextFile.empty());
    MenNext->setEnabled(!NextFile.empty());
}

// Returns the text behind the marker untrimmed, or empty if the first character after blanks is
// not "/". "  //次:abc" gives "abc"; a marker with nothing behind it gives empty, which callers
// treat as no link.
std::string TForm1::NextLessonTitle(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != '/') return {};
    // The link starts with an ASCII "/", so a byte search never matches inside a character.
    const std::size_t at = line.find(kLink, i);
    if (at == std::string_view::npos) return {};
    return std::string(line.substr(at + kLink.size()));
}

// Sets NextFile only on success; on failure it keeps its old value. For the title "a\b" each base
// folder is tried with "a/b.pas.txt", "b.pas.txt" and "教材/b.pas.txt", in that order, after the
// plain relative name.
bool TForm1::FindNextLesson(const std::string& title) {
    std::string n = title + ".pas.txt";
    for (char& c : n)
        if (c == '\\') c = '/'; // lessons written on Windows separate folders with "\"
    const std::string file = ExtractFileName(n);
    // Relative to the current folder first, then to the folder of the file loaded last, the
    // program's folder and the installed data folder, so that a link is found however the
    // program was started.
    std::vector<std::string> candidates{n};
    // Names are appended directly, so each base must end in a path delimiter; the data folder gets
    // one added for that reason.
    std::vector<std::string> bases;
    if (!CurrentFile.empty()) bases.push_back(ExtractFilePath(CurrentFile));
    bases.push_back(ExtractFilePath(ProgramPath()));
    if (const std::string data = InstalledDataDir(); !data.empty())
        bases.push_back(IncludeTrailingPathDelimiter(data));
    for (const std::string& d : bases)
        for (const std::string& c : {d + n, d + file, d + "教材/" + file})
            candidates.push_back(c);
    for (const std::string& candidate : candidates) {
        if (FileExists(candidate)) {
            NextFile = candidate;
            return true;
        }
    }
    return false;
}

// Checks again because the file may have gone since the link was resolved; in that case the click
// does nothing.
void TForm1::BtnNextClick() {
    if (FileExists(NextFile)) LoadScriptFile(NextFile);
}

void TForm1::Button2Click() {
    QFileDialog dialog(this);
    dialog.setNameFilters({QStringLiteral("script (*.pas.txt)"), QStringLiteral("*.pas (*.pas)"),
                           QStringLiteral("*.txt (*.txt)"), QStringLiteral("*.* (*)")});
    dialog.setDefaultSuffix(QStringLiteral("pas.txt"));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDirectory(ToQString(ExtractFileDir(LoadedFile)));
    if (!LoadedFile.empty()) dialog.selectFile(ToQString(LoadedFile));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        LoadScriptFile(ToStdString(dialog.selectedFiles().front()));
}

// One ".pas.txt" file is loaded at once, in upper or lower case. Anything else, such as a folder
// or several files, goes to the selection dialog.
void TForm1::FormDropFiles(const std::vector<std::string>& fileNames) {
    if (fileNames.size() == 1) {
        const std::string name = ExtractFileName(fileNames.front());
        // ".pas.txt" has 8 bytes. The length test comes first because size() - 8 would wrap on a
        // shorter name and make substr throw.
        if (name.size() >= 8 && LowerCase(name.substr(name.size() - 8)) == ".pas.txt") {
            LoadScriptFile(fileNames.front());
            return;
        }
    }
    if (!FDropFileSelDlg) return;
    // Emptied first so that names from an earlier drop do not mix with the new ones.
    FDropFileSelDlg->SynEdit1->ClearLines();
    FDropFileSelDlg->FormDropFiles(this, fileNames);
    FDropFileSelDlg->MainForm = this;
    FDropFileSelDlg->show();
    FDropFileSelDlg->SynEdit1->setFocus();
}

void TForm1::MenuItem1Click() {
    // A failed save leaves the file as it was; the editor keeps its text and change bar, and
    // the message says why, so the learner can save elsewhere (a missing file name included).
    try {
        SynEdit1->SaveToFile(LoadedFile);
    } catch (const EFileError& e) {
        Msg(std::string("一時Save失敗: ") + e.what());
    }
}

// Rows count from 1 and Line from 0, hence Row - 1. The clicked link itself is loaded, even where
// BtnNext offers the numbered successor instead.
void TForm1::SynEdit1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    const qt::TRowColumn rc = SynEdit1->PixelsToRowColumn(QPoint(x, y));
    const std::string line = SynEdit1->Line(rc.Row - 1);
    if (line.find(kLink) == std::string::npos) return;
    const std::string title = NextLessonTitle(line);
    if (!title.empty() && FindNextLesson(title)) LoadScriptFile(NextFile);
}

// Three cases in order: a quoted word under the mouse is highlighted through SynAnySyn, a link
// line makes BtnNext bold, and elsewhere the Pascal highlighter returns.
void TForm1::SynEdit1MouseMove(Qt::KeyboardModifiers, int x, int y) {
    const std::string w = QuotedWordAt(x, y);
    if (!w.empty()) {
        // Compares before changing anything, so moving within one word does not repaint the editor
        // at every step.
        if (SynEdit1->Highlighter() != SynAnySyn ||
            SynAnySyn->Objects != std::vector<std::string>{w}) {
            SynAnySyn->Objects = {w};
            SynEdit1->SetHighlighter(SynAnySyn);
            SynEdit1->Repaint();
        }
        return;
    }
    const qt::TRowColumn rc = SynEdit1->PixelsToRowColumn(QPoint(x, y));
    if (SynEdit1->Line(rc.Row - 1).find(kLink) != std::string::npos) {
        QFont f = BtnNext->font();
        f.setBold(true);
        BtnNext->setFont(f);
        // Each move over the link restarts the countdown, so the button stays bold until about a
        // second after the last one.
        BtnNextTag = 10;
        return;
    }
    if (SynEdit1->Highlighter() != SynPasSyn1) {
        SynEdit1->SetHighlighter(SynPasSyn1);
        SynEdit1->Repaint();
    }
}

// Gives the text between the nearest quotes on either side, if the mouse is on an ASCII letter,
// digit or underscore. In a "fs" b with the mouse on s, p is 5, left stops at 3 and right at 6, so
// substr(3, 2) returns fs.
std::string TForm1::QuotedWordAt(int x, int y) const {
    const qt::TRowColumn rc = SynEdit1->PixelsToRowColumn(QPoint(x, y));
    const std::string text = SynEdit1->Line(rc.Row - 1);
    // The shortest match is one character with its two quotes.
    if (text.size() < 3) return {};
    const int p = qt::TSynEdit::ColumnToBytePos(text, rc.Column); // 1-based
    if (p < 1 || p > static_cast<int>(text.size())) return {};
    const unsigned char c = static_cast<unsigned char>(text[static_cast<std::size_t>(p - 1)]);
    // The c < 128 test keeps bytes of multibyte characters out, whatever isalnum says of them in
    // the current locale.
    if (!(std::isalnum(c) && c < 128) && c != '_') return {};
    int left = p - 1;
    while (left >= 1 && text[static_cast<std::size_t>(left - 1)] != '"')
        --left;
    if (left < 1) return {};
    int right = p + 1;
    while (right <= static_cast<int>(text.size()) &&
           text[static_cast<std::size_t>(right - 1)] != '"')
        ++right;
    if (right > static_cast<int>(text.size())) return {};
    return text.substr(static_cast<std::size_t>(left), static_cast<std::size_t>(right - left - 1));
}

// Does nothing while no emphasis is running; the tick that brings the count to 0 restores the
// normal font once.
void TForm1::Timer1Timer() {
    if (BtnNextTag <= 0) return;
    if (--BtnNextTag == 0) {
        QFont f = BtnNext->font();
        f.setBold(false);
        BtnNext->setFont(f);
    }
}
