// Message lines as links: a compiler message with a position ("[Error] (12:5): ...", likewise
// [Warning] and [Hint]) takes the editor's caret there when it is clicked or Enter is pressed on
// it.
#include "QtConvert.h"
#include "Unit1.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextBlock>

#include <charconv>

using namespace nelvora;

namespace {

// Reads decimal digits at text[i...]; false when there are none.
bool ReadNumber(std::string_view text, std::size_t& i, int& value) {
    const char* first = text.data() + i;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc() || end == first) return false;
    i += static_cast<std::size_t>(end - first);
    return true;
}

} // namespace

bool TForm1::MessagePosition(std::string_view line, qt::TRowColumn& position) {
    // Only messages about the editor's own text: a module name before the "(" means another
    // file, whose rows are not the editor's.
    std::size_t i = 0;
    for (std::string_view kind : {"[Error] (", "[Warning] (", "[Hint] ("})
        if (line.substr(0, kind.size()) == kind) i = kind.size();
    if (i == 0) return false;
    int row = 0, column = 0;
    if (!ReadNumber(line, i, row) || i >= line.size() || line[i++] != ':' ||
        !ReadNumber(line, i, column) || i >= line.size() || line[i] != ')' || row < 1 || column < 1)
        return false;
    position = {row, column};
    return true;
}

bool TForm1::Memo1LineClick(int line) {
    const QTextBlock block = Memo1->document()->findBlockByNumber(line);
    qt::TRowColumn position{};
    if (!block.isValid() || !MessagePosition(qt::ToStdString(block.text()), position)) return false;
    SynEdit1->SetCaretXY(position);
    SynEdit1->ensureLineVisible(position.Row - 1);
    SynEdit1->setFocus();
    return true;
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Memo1->viewport()) {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* e = static_cast<QMouseEvent*>(event);
            if (e->button() == Qt::LeftButton && !Memo1->textCursor().hasSelection()) {
                const QTextCursor at = Memo1->cursorForPosition(e->position().toPoint());
                Memo1LineClick(at.blockNumber());
            }
        } else if (event->type() == QEvent::MouseMove) {
            // A hand over the lines that lead somewhere.
            const auto* e = static_cast<QMouseEvent*>(event);
            const QTextBlock block = Memo1->cursorForPosition(e->position().toPoint()).block();
            qt::TRowColumn position{};
            const bool link = MessagePosition(qt::ToStdString(block.text()), position);
            Memo1->viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
        }
    } else if (watched == Memo1 && event->type() == QEvent::KeyPress) {
        const auto* e = static_cast<QKeyEvent*>(event);
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
            Memo1LineClick(Memo1->textCursor().blockNumber()))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}
