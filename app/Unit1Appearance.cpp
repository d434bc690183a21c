// Editor appearance: the colour files, the white and black window, and the editor font size.
#include "AppPaths.h"
#include "Application.h"
#include "Exceptions.h"
#include "FileUtil.h"
#include "IniFiles.h"
#include "QtConvert.h"
#include "SaveFile.h"
#include "Unit1.h"

using namespace nelvora;

bool TForm1::SaveHighlighterColors(qt::TSynPasSyn& highlighter, const std::string& fileName) {
    // The INI file's layout, written in one piece so that a failed write keeps the old file.
    std::string text;
    for (int i = 0; i < highlighter.AttrCount(); ++i) {
        const auto& a = highlighter.Attribute(i);
        if (i) text += '\n';
        text += "[" + a.StoredName + "]\n";
        text += "Background=" + ColorToString(a.Background) + "\n";
        text += "Foreground=" + ColorToString(a.Foreground) + "\n";
        text += "Style=" + std::to_string(a.Style) + "\n";
        text += "StyleMask=" + std::to_string(a.StyleMask) + "\n";
    }
    qt::SaveFileSafely(fileName, text);
    return true;
}

void TForm1::MakeReadableOnBlack(qt::TSynPasSyn& highlighter) {
    // The white scheme's dark colours (navy keywords, purple numbers, ...) vanish on black:
    // the same roles in light colours.
    struct Light {
        const char* storedName;
        TColor foreground;
    };
    static constexpr Light kLight[] = {
        {"Comment", 0x80E080},       // light green
        {"Directive", 0xE0E000},     // light teal
        {"Reserved_Word", 0xFFC080}, // light blue
        {"Number", 0xFF90FF},        // light purple
        {"String", 0x60D0FF},        // light orange
    };
    for (const Light& l : kLight)
        if (auto* a = highlighter.AttributeByName(l.storedName)) a->Foreground = l.foreground;
}

void TForm1::WriteMissingColorFiles() {
    std::string errors;
    for (const bool black : {false, true}) {
        const std::string file = ColorFileName(black ? "_PasColorB.txt" : "_PasColorW.txt");
        if (FileExists(file)) continue; // written once; the user's edits are never overwritten
        qt::TSynPasSyn scheme;
        for (int i = 0; i < scheme.AttrCount(); ++i)
            scheme.Attribute(i) = SynPasSyn1->Attribute(i);
        if (black) MakeReadableOnBlack(scheme);
        try {
            SaveHighlighterColors(scheme, file);
        } catch (const EFileError& e) {
            errors += (errors.empty() ? "" : "\n") + std::string(e.what());
        }
    }
    // Start-up goes on with the built-in colours; the toolkit reports the file error.
    if (!errors.empty()) qt::TApplication::ShowException(qt::ToQString(errors));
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

std::string TForm1::ColorFileName(const char* suffix) {
    // Beside the program when its folder can be written, else in the configuration folder.
    return SettingsFile(suffix);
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
