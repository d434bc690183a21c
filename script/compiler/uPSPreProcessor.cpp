/*
 * Expands a main script and the files it includes into one text, choosing branches by conditional
 * directives and recording which file each stretch of output came from. PreProcess resets the
 * state and calls IntProcess, which cuts the text into chunks with the parser, appends them kept
 * or blanked, and calls itself for an include. The symbols in force, the conditional stack and the
 * map belong to the preprocessor object, so an included file works on the same ones as its parent.
 * GetLineInfo later reads the map to turn an output position into file, row and column.
 */
#include "uPSPreProcessor.h"

#include <algorithm>

namespace nelvora {

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// "%s"/"%d" in a failure text, in order.
std::string Format(std::string_view text, std::initializer_list<std::string> args) {
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A placeholder with no argument left is copied as it stands, and surplus arguments are
        // dropped. Inserted text is not scanned again, so a "%s" inside a file name survives.
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd') &&
            arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Appends text as blanks: every byte becomes a space except line breaks, which stay so that
// the compiler's own line count still agrees with the file.
void AppendBlanked(std::string& output, std::string_view text) {
    for (char c : text)
        output += (c == '\r' || c == '\n') ? c : ' ';
}

struct Directive {
    std::string name;  // upper-cased
    std::string param; // as written, without surrounding blanks
};

// "{$NAME param}" -> NAME, param.
Directive SplitDirective(std::string_view chunk) {
    // Two bytes go for "{$" and one for "}", so the chunk must be at least "{$}", which gives an
    // empty name.
    std::string_view body = chunk.substr(2, chunk.size() - 3);
    while (!body.empty() && IsSpace(body.back()))
        body.remove_suffix(1);
    while (!body.empty() && IsSpace(body.front()))
        body.remove_prefix(1);
    std::size_t end = 0;
    while (end < body.size() && !IsSpace(body[end]))
        ++end;
    std::string_view rest = body.substr(end);
    while (!rest.empty() && IsSpace(rest.front()))
        rest.remove_prefix(1);
    return {FastUpperCase(body.substr(0, end)), std::string(rest)};
}

bool HasSpace(std::string_view s) {
    return std::any_of(s.begin(), s.end(), IsSpace);
}

} // namespace

// ---- line map --------------------------------------------------------------------------------

std::vector<std::uint32_t> LineStartsOf(std::string_view text) {
    std::vector<std::uint32_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            // Stepping over the LF makes the pair one break: "a\r\nb" gives the starts 0 and 3.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            starts.push_back(static_cast<std::uint32_t>(i + 1));
        } else if (text[i] == '\n') {
            starts.push_back(static_cast<std::uint32_t>(i + 1));
        }
    }
    return starts;
}

std::optional<TPSFilePosition> TPSLineInfoList::GetLineInfo(std::uint32_t outputPos) const {
    if (items_.empty()) return std::nullopt;
    // The stretch that holds the position is the last one starting at or before it.
    auto it =
        std::upper_bound(items_.begin(), items_.end(), outputPos,
                         [](std::uint32_t pos, const TPSLineInfo& e) { return pos < e.startPos; });
    // When two stretches start at the same position, the later one wins. This happens when an
    // include directive ends a file that is itself included: the inner file's last stretch is
    // empty and the outer file's text follows.
    const TPSLineInfo& e = it == items_.begin() ? items_.front() : *(it - 1);
    TPSFilePosition r;
    r.fileName = e.fileName;
    // With startPos 100 and fileOffset 40, output position 105 is file offset 45. If the lines
    // start at 0, 10 and 30, that is row 3, column 16.
    r.pos = e.fileOffset + (outputPos >= e.startPos ? outputPos - e.startPos : 0);
    const auto& starts = *e.lineStarts;
    auto line = std::upper_bound(starts.begin(), starts.end(), r.pos);
    std::size_t row = static_cast<std::size_t>(line - starts.begin()); // >= 1: starts[0] is 0
    r.row = static_cast<std::uint32_t>(row);
    r.col = r.pos - starts[row - 1] + 1;
    return r;
}

// ---- chunk parser ----------------------------------------------------------------------------

void TPSPascalPreProcessorParser::SetText(std::string_view text) {
    // The length is capped so that offsets, and the look one byte ahead, fit in 32 bits.
    text_.assign(text.substr(0, std::min<std::size_t>(text.size(), 0xFFFFFFFEu)));
    kind_ = TPSPreProcessorChunk::ptEOF;
    // Next starts at pos_ + len_, so both must be zero before the first chunk is read.
    pos_ = len_ = 0;
    row_ = col_ = 1;
    lineStart_ = 0;
    curRow_ = 1;
    Next();
}

// Sets end, the offset just past the closing brace, only when it answers true. The first "}"
// closes the directive, so a parameter cannot contain one.
bool TPSPascalPreProcessorParser::DirectiveAt(std::uint32_t p, std::uint32_t& end) const {
    if (at(p) != '{' || at(p + 1) != '$') return false;
    auto close = text_.find('}', p + 2);
    if (close == std::string::npos)
        return false; // an unclosed comment: left for the compiler to report
    end = static_cast<std::uint32_t>(close + 1);
    return true;
}

// The end of the run of ordinary text from p: up to the next directive or the end of the text,
// skipping string literals and comments whole, the way the tokenizer reads them.
std::uint32_t TPSPascalPreProcessorParser::SkipOrdinary(std::uint32_t p) const {
    const auto size = static_cast<std::uint32_t>(text_.size());
    std::uint32_t q = p;
    while (q < size) {
        std::uint32_t end;
        // Next has already found no directive at p, so the test starts after it. It must come
        // before the "{" case below, which would skip a directive as a plain comment.
        if (q > p && DirectiveAt(q, end)) break;
        unsigned char c = at(q);
        if (c == '{') {
            auto close = text_.find('}', q + 1);
            q = close == std::string::npos ? size : static_cast<std::uint32_t>(close + 1);
        } else if (c == '(' && at(q + 1) == '*') {
            // Searched from the opening star, as the tokenizer does: "(*)" is a whole comment.
            auto close = text_.find("*)", q + 1);
            q = close == std::string::npos ? size : static_cast<std::uint32_t>(close + 2);
        } else if (c == '/' && at(q + 1) == '/') {
            // Stops at the line break, so a directive on the next line is still found.
            while (q < size && at(q) != '\r' && at(q) != '\n')
                ++q;
        } else if (c == '\'') {
            ++q;
            while (q < size && at(q) != '\r' && at(q) != '\n') {
                if (at(q) == '\'') {
                    // A doubled quote stays inside the literal: in 'it''s' both middle quotes are
                    // stepped over and the last one ends it. An unclosed literal ends at the line
                    // break.
                    if (at(q + 1) != '\'') break;
                    ++q;
                }
                ++q;
            }
            if (q < size && at(q) == '\'') ++q;
        } else {
            ++q;
        }
    }
    return q;
}

// Row and column are taken from the counters before the loop moves them past the chunk, so they
// name the chunk's first byte. Chunks must be passed in order without gaps.
void TPSPascalPreProcessorParser::Advance(std::uint32_t from, std::uint32_t to) {
    pos_ = from;
    len_ = to - from;
    row_ = curRow_;
    col_ = from - lineStart_ + 1;
    for (std::uint32_t i = from; i < to; ++i) {
        if (text_[i] == '\r' && i + 1 < to && text_[i + 1] == '\n') ++i;
        if (text_[i] == '\r' || text_[i] == '\n') {
            ++curRow_;
            lineStart_ = i + 1;
        }
    }
}

void TPSPascalPreProcessorParser::Next() {
    std::uint32_t p = pos_ + len_;
    if (p >= text_.size()) {
        // The empty chunk leaves pos_ + len_ at the end, so further calls keep answering ptEOF.
        Advance(p, p);
        kind_ = TPSPreProcessorChunk::ptEOF;
        return;
    }
    std::uint32_t end;
    if (DirectiveAt(p, end)) {
        kind_ = TPSPreProcessorChunk::ptDefine;
    } else {
        kind_ = TPSPreProcessorChunk::ptOther;
        end = SkipOrdinary(p);
    }
    Advance(p, end);
}

// ---- preprocessor ----------------------------------------------------------------------------

TPSPreProcessor::TPSPreProcessor() {
    defines_.Add("VER23");
    defines_.Add("MSWINDOWS");
    defines_.Add("WIN32");
}

// Looks at the starting symbols, not at what a script's DEFINE or UNDEF changed. The owner may
// have added names in either case, so both sides are upper-cased.
bool TPSPreProcessor::IsDefined(std::string_view name) const {
    std::string upper = FastUpperCase(name);
    for (const auto& d : defines_)
        if (FastUpperCase(d) == upper) return true;
    return false;
}

bool TPSPreProcessor::IsCurrentlyDefined(std::string_view name) const {
    std::string upper = FastUpperCase(name);
    // Entries are upper-cased when they are added, so only the name asked for needs converting.
    for (const auto& d : currentDefines_)
        if (d == upper) return true;
    return false;
}

void TPSPreProcessor::Undefine(std::string_view name) {
    std::string upper = FastUpperCase(name);
    // Counting down keeps a deletion from shifting entries still to be visited.
    for (std::uint32_t i = currentDefines_.Count(); i-- > 0;)
        if (currentDefines_[i] == upper) currentDefines_.Delete(i);
}

void TPSPreProcessor::Clear() {
    currentDefines_.Clear();
    lineInfo_.Clear();
    defineState_.Clear();
    openedAt_.clear();
}

void TPSPreProcessor::PreProcess(const std::string& mainFileName, std::string& output) {
    // Also drops conditionals left open by an earlier run that threw.
    Clear();
    for (const auto& d : defines_)
        currentDefines_.Add(FastUpperCase(d));
    std::string result;
    IntProcess(0, {}, mainFileName, &MainFile, result);
    // Checked only after the whole text is read, because the stack spans files: a conditional
    // opened in an included file may be closed by its parent. The innermost open one is reported.
    if (!defineState_.Empty()) {
        const auto& open = openedAt_.back();
        throw EPSPreProcessor("Define not closed", open.fileName, open.row, open.col);
    }
    output = std::move(result);
}

void TPSPreProcessor::IntProcess(std::uint32_t level, const std::string& parentFileName,
                                 std::string fileName, const std::string* text,
                                 std::string& output) {
    // The main file is level 0, so with the default of 20 an include at level 21 fails. This also
    // ends a file that includes itself.
    if (level > MaxLevel)
        throw EPSPreProcessor(Format("Too many nested include files while processing '%s' from "
                                     "'%s'",
                                     {fileName, parentFileName}));
    std::string included;
    if (!text) {
        // The handler gets a copy, so the failure text shows the name as the directive wrote it.
        std::string name = fileName;
        if (!OnNeedFile || !OnNeedFile(*this, parentFileName, name, included))
            throw EPSPreProcessor(
                Format("Unable to find file '%s' used from '%s'", {fileName, parentFileName}));
        fileName = std::move(name);
        text = &included;
    }

    auto lineStarts = std::make_shared<const std::vector<std::uint32_t>>(LineStartsOf(*text));
    // Added before any of the file's text, so the stretch starts exactly at the current end of the
    // output.
    lineInfo_.Add({fileName, static_cast<std::uint32_t>(output.size()), 0, lineStarts});

    TPSPascalPreProcessorParser parser;
    parser.SetText(*text);
    for (; parser.Kind() != TPSPreProcessorChunk::ptEOF; parser.Next()) {
        if (parser.Kind() == TPSPreProcessorChunk::ptOther) {
            // Both branches append the same number of bytes, which the map's offset arithmetic
            // relies on.
            if (defineState_.DoWrite())
                output += parser.Text();
            else
                AppendBlanked(output, parser.Text());
            continue;
        }

        AppendBlanked(output, parser.Text());
        // Taken before the directive acts: for ELSE and ENDIF it describes the branch being
        // closed.
        const bool active = defineState_.DoWrite();
        Directive d = SplitDirective(parser.Text());
        // A claimed IFDEF pushes no state, so a handler that claims one must claim its ELSE and
        // ENDIF too.
        if (OnProcessDirective && OnProcessDirective(*this, parser, active, d.name, d.param))
            continue;
        auto fail = [&](std::string_view what) {
            throw EPSPreProcessor(Format(what, {IntToStr(parser.Row()), IntToStr(parser.Col())}),
                                  fileName, parser.Row(), parser.Col());
        };

        if (d.name == "I" || d.name == "INCLUDE") {
            if (!active) continue;
            // The resolved name is passed on as the parent, and the parser of this level keeps its
            // place meanwhile.
            IntProcess(level + 1, fileName, d.param, nullptr, output);
            // An included text that ends inside a // comment would swallow the rest of this
            // line; a line break keeps the two apart. It maps to the end of the included file.
            if (!output.empty() && output.back() != '\n' && output.back() != '\r') output += '\n';
            // The including file continues after the directive.
            lineInfo_.Add({fileName, static_cast<std::uint32_t>(output.size()),
                           parser.Pos() + parser.Len(), lineStarts});
        } else if (d.name == "DEFINE" || d.name == "UNDEF") {
            // Tested before the active check, so a surplus parameter is an error even in skipped
            // text.
            if (HasSpace(d.param)) fail("Too many parameters at %d:%d");
            if (!active) continue;
            if (d.name == "UNDEF")
                Undefine(d.param);
            else if (!IsCurrentlyDefined(d.param))
                currentDefines_.Add(FastUpperCase(d.param));
        } else if (d.name == "IFDEF" || d.name == "IFNDEF") {
            bool defined = IsCurrentlyDefined(d.param);
            // Pushed in skipped text too, so that each ENDIF finds its own IFDEF; such a state is
            // inactive whatever the symbol says.
            defineState_.Push({false, active && (d.name == "IFDEF" ? defined : !defined)});
            openedAt_.push_back({fileName, parser.Pos(), parser.Row(), parser.Col()});
        } else if (d.name == "ELSE") {
            if (!d.param.empty()) fail("Too many parameters at %d:%d");
            if (defineState_.Empty()) fail("No IFDEF for ELSE at %d:%d");
            TPSDefineState& s = defineState_.Top();
            if (s.inElse) fail("Can't use ELSE twice at %d:%d");
            s.inElse = true;
            // The enclosing state matters: inside a skipped branch the inner IFDEF is inactive as
            // well, and simply inverting it would turn the ELSE text on.
            s.active = !s.active && defineState_.EnclosingActive();
        } else if (d.name == "ENDIF") {
            if (defineState_.Empty()) fail("No IFDEF for ENDIF at %d:%d");
            defineState_.Pop();
            // Popped together with defineState_, because PreProcess takes the last entry here as
            // the place of the innermost open conditional.
            openedAt_.pop_back();
        } else {
            bool claimed = OnProcessUnknownDirective &&
                           OnProcessUnknownDirective(*this, parser, active, d.name, d.param);
            // Text in an inactive branch is skipped, directives meant for other compilers
            // included.
            if (!claimed && active) fail("Unknown compiler directives at %d:%d");
        }
    }
}

} // namespace nelvora
