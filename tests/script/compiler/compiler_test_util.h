/*
 * Turns script text into a CompileResult holding the verdict, the rendered messages, the bytes and
 * the image parsed back from them. Compile builds a fresh compiler whose uses handler registers
 * the host routines for SYSTEM, then hands over to CompileWith, which also serves callers that
 * bring a configured compiler. Results are copied out, so they outlive the compiler.
 */
#pragma once
// Helpers shared by the compiler tests: compile a script with the host declarations the main
// window registers, and read the result back with the format reader.

#include "uPSCompiler.h"
#include "uPSCompilerMessages.h"
#include "uPSStream.h"

#include <string>
#include <vector>

namespace nelvora::testing {

// The 26 host declarations, exactly as the host registry hands them to the compiler.
inline const std::vector<std::string>& HostDeclarations() {
    // Built on first use and shared by reference. Case and spacing vary and isStop has no closing
    // semicolon; the strings go to the compiler as they stand.
    static const std::vector<std::string> decls = {
        "function IIR(var v:Integer;x0:Extended):Extended; ",
        "procedure IIRinit(var v:Integer; xs, ys: Integer; yi: array of Extended); ",
        "function GetSampleRate():Integer;",
        "function IIROut(var v:Integer;x0:Extended): Boolean;",
        "function Exp(E:Extended ): Extended;",
        "function Sqr(E:Extended): Extended;",
        "function ArcTan(E:Extended): Extended;",
        "function Ln(E:Extended): Extended;",
        "function Frac(E: Extended): Extended;",
        "function Log10(x :Extended) : Extended;",
        "function Log2(x :Extended) : Extended;",
        "function LogN(n,x :Extended) : Extended;",
        "function Hypot(x,y :Extended) : Extended;",
        "function IntPower(base :Extended;const exponent : Integer) : Extended;",
        "function Power(base,exponent :Extended) : Extended;",
        "function Tan(x : Extended) : Extended;",
        "function Cotan(x : Extended) : Extended;",
        "function ArcCos(x : Extended) : Extended;",
        "function ArcSin(x : Extended) : Extended;",
        "function ArcTan2(y,x : Extended) : Extended;",
        "function Format (Const Fmt:String; const Args:Array of const):String;",
        "function OutData( y: Integer):boolean;   ",
        "function  isStop():boolean ",
        "procedure Msg(const msg: string); ",
        "procedure SetMode(rate,bufSize: Integer);",
        "function cmd(const md: String): Extended;",
    };
    return decls;
}

// `messages` is filled on success and failure alike. `image` is meaningful only when `parsed` is
// true; `ok` without `parsed` means that the compiler gave no output or the reader rejected it.
struct CompileResult {
    bool ok = false;
    std::vector<std::string> messages; // rendered lines
    std::string output;
    TPSScriptImage image; // parsed back when ok
    bool parsed = false;

    // Joins messages of every kind, not just errors, as the text for a failed assertion.
    std::string Errors() const {
        std::string s;
        for (auto& m : messages)
            s += m + "\n";
        return s;
    }
};

// Meant to be called from an OnUses handler, while Compile is running.
inline void RegisterHost(TPSPascalCompiler& c) {
    for (const auto& d : HostDeclarations())
        c.AddDeclaredFunction(d);
}

// The caller sets OnUses and any switches on `c` beforehand; nothing is reset here.
inline CompileResult CompileWith(TPSPascalCompiler& c, const std::string& text) {
    CompileResult r;
    r.ok = c.Compile(text);
    for (std::uint32_t i = 0; i < c.MsgCount(); ++i)
        r.messages.push_back(c.Msg(i)->MessageToString());
    // Output is fetched only after success and parsed only if it was delivered, so a refused
    // script leaves `image` at its default.
    if (r.ok && c.GetOutput(r.output)) r.parsed = static_cast<bool>(ParseScript(r.output, r.image));
    return r;
}

// With `host` false no uses handler is installed, and the script sees only what the compiler
// itself declares.
inline CompileResult Compile(const std::string& text, bool host = true) {
    TPSPascalCompiler c;
    if (host)
        c.OnUses = [](TPSPascalCompiler& sender, const std::string& unit) {
            if (unit == "SYSTEM") RegisterHost(sender);
            return unit == "SYSTEM";
        };
    return CompileWith(c, text);
}

// The default lesson of the main window (line 1 and lines 16-31 are comments).
inline std::string DefaultLesson() {
    // Non-ASCII text is spelled as UTF-8 bytes. The literal is split before "2" because a hex
    // escape would otherwise take that digit in. The lone \r before the final begin belongs to the
    // text, so line handling meets more than \r\n.
    return "//\xE3\x80\x80\xE4\xB8\x8B\xE3\x81\xAB\xE8\xAA\xAC\xE6\x98\x8E\r\n"
           "const f=880.0;//\"f\"\xE3\x81\x8C\xE9\xB3\xB4\xE3\x82\x89\xE3\x81\x99\r\n"
           "const T=0.3;  //\"T\"\xE3\x81\x8C\xE6\xB8\x9B\xE8\xA1\xB0\r\n"
           "var d: record  xs,ys:Integer;  y,b,x,a:array of  Extended;end;\r\n"
           " fs,w,r:double;\r\n"
           "procedure Main();\r\n"
           "begin\r\n"
           "  fs:=cmd('fs'); //\"fs\"\r\n"
           "  w:=2*PI()*f/fs;\r\n"
           "  r:=exp(-1.0/fs/T);\r\n"
           "  IIRinit(d.xs,0,2,[0,-sin(w)*$7f00]);\r\n"
           "  d.b[0]:=2*cos(w)*r;\r\n"
           "  d.b[1]:=-r*r;\r\n"
           "  while IIRout(d.xs,0) do;\r\n"
           "end;\r\n"
           "{\xE3\x83\x91\xE3\x82\xB9\xE3\x82\xAB\xE3\x83\xAB\r\n"
           "\xE5\xAE\x9F\xE8\xA1\x8C(F9)}\r\n"
           "//\xE6\xAC\xA1:\xE2\x98\x85"
           "2\xE6\xAC\xA1IIR\r\n"
           "\rbegin Main();end.";
}

} // namespace nelvora::testing
