// Editor appearance: the colour files, the white and black window, and the editor font size.
#include "FileUtil.h"
#include "IniFiles.h"
#include "QtConvert.h"
#include "Unit1.h"

using namespace nelvora;

bool TForm1::SaveHighlighterColors(qt::TSynPasSyn& highlighter, const std::string& fileName) {
    TIniFile ini(fileName);
    for (int i = 0; i < highlighter.AttrCount(); ++i) {
        const auto& a = highlighter.Attribute(i);
        ini.WriteString(a.StoredName, "Background", ColorToString(a.Background));
        ini.WriteString(a.StoredName, "Foreground", ColorToString(a.Foreground));
        ini.WriteInteger(a.StoredName, "Style", a.Style);
        ini.WriteInteger(a.StoredName, "StyleMask", a.StyleMask);
    }
    ini.UpdateFile();
    return true;
}

bool TForm1::LoadHighlighterColors(qt::TSynPasSyn& highlighter, const std::string& fileName) {
    TIniFile ini(fileName);
    bool result = false;
    for (int i = 0; i < highlighter.AttrCount(); ++i) {
        auto& a = highlighter.Attribute(i);
        result = !ini.ReadSection(a.StoredName).empty();
        if (!result) continue;
        a.Background = StringToColor(ini.ReadString(a.StoredName, "Background", "clNone"));
        a.Foreground = StringToColor(ini.ReadString(a.StoredName, "Foreground", "clNone"));
        a.Style = ini.ReadInteger(a.StoredName, "Style", 0);
        a.StyleMask = ini.ReadInteger(a.StoredName, "StyleMask", 0);
    }
    return result;
}

void TForm1::ApplyWindowColors() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, qt::ToQColor(Color));
    pal.setColor(QPalette::WindowText, qt::ToQColor(FontColor));
    setPalette(pal);
    setAutoFillBackground(true);
    SynEdit1->SetColor(Color);
    SynEdit1->SetFontColor(FontColor);
}

void TForm1::MenuColorChgClick() {
    if (Color == clBlack) {
        Color = clWhite;
        FontColor = clBlack;
    } else {
        Color = clBlack;
        FontColor = clWhite;
    }
    ApplyWindowColors();
    const std::string file = ColorFileName(Color == clBlack ? "_PasColorB.txt" : "_PasColorW.txt");
    if (FileExists(file)) {
        LoadHighlighterColors(*SynPasSyn1, file);
        SynEdit1->Repaint();
    }
}

void TForm1::ChangeFontSize(int step) {
    // The toolkit this behaviour comes from measured an unattached font as 16 pixels high, so
    // the first change starts there.
    if (EditorFontHeight < 7) EditorFontHeight = 16;
    EditorFontHeight += step;
    if (EditorFontHeight < 8) EditorFontHeight = 8;
    QFont f = SynEdit1->EditorFont();
    f.setPixelSize(EditorFontHeight);
    SynEdit1->SetEditorFont(f);
}

void TForm1::SynEdit1MouseWheel(Qt::KeyboardModifiers shift, int wheelDelta, QPoint,
                                bool& handled) {
    if (!(shift & Qt::ControlModifier)) return;
    handled = true;
    ChangeFontSize(wheelDelta > 0 ? +1 : -1);
}
