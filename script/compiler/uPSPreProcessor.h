#pragma once
// The script preprocessor: turns a main script and the files it includes into one text for the
// compiler, evaluating the conditional-compilation directives on the way, and keeps a map from
// positions in that text back to file, line and column, so that compiler messages can name the
// place a learner has to look at.
//
// Directives and text in inactive branches are blanked (every byte but line breaks becomes a
// space), so positions in the output equal positions in the file text. An included file's
// text follows its blanked directive, with a line break added when it does not end in one (so
// a closing // comment cannot swallow the including line); the map records where each file's
// stretch of output begins.
//
// The owner (the script component) sets MainFile, Defines and the notifications, calls
// PreProcess, compiles the output, answers the compiler's position questions through
// TranslatePosition and finally calls AdjustMessages.

#include "uPSCompilerMessages.h"
#include "uPSUtils.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

// Every preprocessor failure. The texts are the system's own; the file, row and column say
// where it happened (row 0 when there is no single place, as for "Define not closed").
class EPSPreProcessor : public std::runtime_error {
public:
    EPSPreProcessor(const std::string& text, std::string fileName = {}, std::uint32_t row = 0,
                    std::uint32_t col = 0)
        : std::runtime_error(text), fileName(std::move(fileName)), row(row), col(col) {}
    std::string fileName;
    std::uint32_t row;
    std::uint32_t col;
};

// One open conditional: an ELSE was seen, and whether text in the current branch is kept.
struct TPSDefineState {
    bool inElse = false;
    bool active = true;
};

class TPSDefineStates {
public:
    std::size_t Count() const { return states_.size(); }
    bool Empty() const { return states_.empty(); }
    // Whether text is kept at this point (true when no conditional is open).
    bool DoWrite() const { return states_.empty() || states_.back().active; }
    void Push(TPSDefineState s) { states_.push_back(s); }
    void Pop() {
        if (!states_.empty()) states_.pop_back();
    }
    TPSDefineState& Top() { return states_.back(); }
    // Whether the state enclosing the innermost one keeps its text.
    bool EnclosingActive() const {
        return states_.size() < 2 || states_[states_.size() - 2].active;
    }
    void Clear() { states_.clear(); }

private:
    std::vector<TPSDefineState> states_;
};

// One stretch of output that comes from one file: output bytes from startPos on are the file's
// bytes from fileOffset on, until the next entry begins.
struct TPSLineInfo {
    std::string fileName;
    std::uint32_t startPos = 0;
    std::uint32_t fileOffset = 0;
    // Offsets where the file's lines begin (0 first); shared by the stretches of one file.
    std::shared_ptr<const std::vector<std::uint32_t>> lineStarts;
};

// A place in a source file: its name, 0-based byte offset, 1-based row and byte column.
struct TPSFilePosition {
    std::string fileName;
    std::uint32_t pos = 0;
    std::uint32_t row = 1;
    std::uint32_t col = 1;
};

class TPSLineInfoList {
public:
    std::size_t Count() const { return items_.size(); }
    const TPSLineInfo& operator[](std::size_t i) const { return items_[i]; }
    void Add(TPSLineInfo info) { items_.push_back(std::move(info)); }
    void Clear() { items_.clear(); }
    // The file place of an output position; nullopt when the map is empty.
    std::optional<TPSFilePosition> GetLineInfo(std::uint32_t outputPos) const;

private:
    std::vector<TPSLineInfo> items_;
};

// Line starts of a text, counting CR LF, lone CR and lone LF as one break each.
std::vector<std::uint32_t> LineStartsOf(std::string_view text);

enum class TPSPreProcessorChunk : std::uint8_t {
    ptEOF = 0,    // end of the text
    ptOther = 1,  // ordinary text: code, string literals, comments
    ptDefine = 2, // a directive: a { } comment that begins with {$
};

// What AdjustMessages needs of a compiler message (TPSPascalCompilerMessage): its output
// position, and setters for its place and module name.
template <class M>
concept TPSAdjustableMessage = requires(M& m, const TPSSourcePos& at, const std::string& name) {
    { m.Pos() } -> std::convertible_to<std::uint32_t>;
    m.SetPosition(at);
    m.SetModuleName(name);
};

// What AdjustMessages needs of a compiler (TPSPascalCompiler): its messages, changeable.
template <class C>
concept TPSMessageSource = requires(C& c, std::uint32_t i) {
    { c.MsgCount() } -> std::convertible_to<std::uint32_t>;
    { *c.Msg(i) } -> TPSAdjustableMessage;
};

// Splits a text into ordinary text and directives. String literals and comments are skipped
// over as a whole, so a "{$" inside them is no directive. Malformed text (an unclosed string or
// comment, a byte the compiler does not accept) is ordinary text: the compiler reports it.
class TPSPascalPreProcessorParser {
public:
    void SetText(std::string_view text);
    void Next();

    TPSPreProcessorChunk Kind() const { return kind_; }
    std::string_view Text() const { return std::string_view(text_).substr(pos_, len_); }
    std::uint32_t Pos() const { return pos_; }
    std::uint32_t Len() const { return len_; }
    std::uint32_t Row() const { return row_; }
    std::uint32_t Col() const { return col_; }

private:
    unsigned char at(std::uint32_t p) const {
        return p < text_.size() ? static_cast<unsigned char>(text_[p]) : 0;
    }
    bool DirectiveAt(std::uint32_t p, std::uint32_t& end) const;
    std::uint32_t SkipOrdinary(std::uint32_t p) const;
    void Advance(std::uint32_t from, std::uint32_t to);

    std::string text_;
    TPSPreProcessorChunk kind_ = TPSPreProcessorChunk::ptEOF;
    std::uint32_t pos_ = 0, len_ = 0;
    std::uint32_t row_ = 1, col_ = 1;
    std::uint32_t lineStart_ = 0, curRow_ = 1; // line counters at the end of the chunk
};

class TPSPreProcessor {
public:
    // Asked for the text of an included file. parentFileName is the including file's name;
    // fileName comes in as written in the directive and may be replaced (e.g. by a resolved
    // path), which is then the name messages show. False: the file cannot be had.
    using NeedFileHandler =
        std::function<bool(TPSPreProcessor& sender, const std::string& parentFileName,
                           std::string& fileName, std::string& output)>;
    // Offered a directive (name upper-cased, parameter as written); active says whether the
    // directive stands in text that is kept. True claims it: nothing else happens with it.
    using DirectiveHandler =
        std::function<bool(TPSPreProcessor& sender, TPSPascalPreProcessorParser& parser,
                           bool active, const std::string& name, const std::string& param)>;

    static constexpr std::uint32_t kDefaultMaxLevel = 20;

    TPSPreProcessor();

    // The predefined symbols ("VER23", "MSWINDOWS", "WIN32" at creation); each run starts from
    // them. Names are compared without regard to ASCII case.
    TPSStringList& Defines() { return defines_; }
    const TPSStringList& Defines() const { return defines_; }
    // The symbols in force during (and after) the last run.
    const TPSStringList& CurrentDefines() const { return currentDefines_; }
    bool IsDefined(std::string_view name) const;

    std::string MainFileName;
    std::string MainFile; // the main file's text
    std::uint32_t MaxLevel = kDefaultMaxLevel;

    NeedFileHandler OnNeedFile;
    DirectiveHandler OnProcessDirective;
    DirectiveHandler OnProcessUnknownDirective;

    // Preprocesses MainFile under the name mainFileName into output. Raises EPSPreProcessor;
    // output is complete only when it returns normally.
    void PreProcess(const std::string& mainFileName, std::string& output);

    // Where an output position came from; nullopt before the first run.
    std::optional<TPSFilePosition> TranslatePosition(std::uint32_t outputPos) const {
        return lineInfo_.GetLineInfo(outputPos);
    }
    const TPSLineInfoList& LineInfo() const { return lineInfo_; }

    // Moves every message of the compiler to its place in its own file and names that file as
    // the message's module.
    template <TPSMessageSource Compiler> void AdjustMessages(Compiler& compiler) const {
        for (std::uint32_t i = 0; i < compiler.MsgCount(); ++i)
            if (auto* m = compiler.Msg(i)) AdjustMessage(*m);
    }
    template <TPSAdjustableMessage Message> void AdjustMessage(Message& message) const {
        if (auto at = TranslatePosition(message.Pos())) {
            message.SetPosition(TPSSourcePos{at->row, at->col, at->pos});
            message.SetModuleName(at->fileName);
        }
    }

    // Empties the symbols in force, the map and the conditional stack.
    void Clear();

private:
    void IntProcess(std::uint32_t level, const std::string& parentFileName, std::string fileName,
                    const std::string* text, std::string& output);
    bool IsCurrentlyDefined(std::string_view name) const;
    void Undefine(std::string_view name);

    TPSStringList defines_;
    TPSStringList currentDefines_;
    TPSDefineStates defineState_;
    std::vector<TPSFilePosition> openedAt_; // where each open conditional began
    TPSLineInfoList lineInfo_;
};

} // namespace nelvora
