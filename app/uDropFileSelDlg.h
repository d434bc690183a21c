#pragma once
// The lesson file selection dialog: a small window listing lesson files, one per line; a click
// on a line's number loads that lesson into the main window.

#include "SynEdit.h"

#include <QWidget>

#include <string>
#include <vector>

class TForm1;

class TFDropFileSelDlg : public QWidget {
    Q_OBJECT
public:
    explicit TFDropFileSelDlg(QWidget* parent = nullptr);
    ~TFDropFileSelDlg() override;

    nelvora::qt::TSynEdit* SynEdit1 = nullptr;
    nelvora::qt::TImageList ImageList1;
    TForm1* MainForm = nullptr; // receives the chosen file; not owned

    void FormCreate();
    // Places the dialog beside the main window when sender is the main window, then lists the
    // lesson files of every name.
    void FormDropFiles(QObject* sender, const std::vector<std::string>& fileNames);
    bool AddLessonPath(const std::string& path);
    void SynEdit1GutterClick(int x, int y, int line, bool mark);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

extern TFDropFileSelDlg* FDropFileSelDlg;
