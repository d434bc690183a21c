// Compile speed: a generated script of about 10,000 lines (routines with locals, loops,
// conditions, calls and arithmetic), compiled with the host declarations registered.

#include "uPSCompiler.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace nelvora;

namespace {

// The generated routines call Exp and Main calls IIRinit, and the script defines neither; the
// other entries are registered but not called.
const std::vector<std::string> kHost = {
    "function IIR(var v:Integer;x0:Extended):Extended; ",
    "procedure IIRinit(var v:Integer; xs, ys: Integer; yi: array of Extended); ",
    "function IIROut(var v:Integer;x0:Extended): Boolean;",
    "function Exp(E:Extended ): Extended;",
    "procedure Msg(const msg: string); ",
    "function cmd(const md: String): Extended;",
};

// Each routine is 20 lines.
std::string MakeScript(int lines) {
    std::string s = "var d: record xs,ys:Integer; y,b,x,a:array of Extended;end;\n"
                    "    total: Extended; names: string;\n";
    // Starts at 2 for the two lines of the var block above.
    int n = 2;
    // Only whole routines are added, and 6 lines are held back for Main. With lines = 10000 the
    // last r is 498, so 499 routines bring n to 9982.
    for (int r = 0; n + 20 <= lines - 6; ++r, n += 20) {
        // The number keeps the routine names distinct within the one script.
        const std::string id = std::to_string(r);
        s += "function Work" + id +
             "(k: Integer; var acc: Extended): Integer;\n"
             "var i, j: Integer; x, y: Extended; s: string;\n"
             "begin\n"
             "  x := k * 0.5; y := Exp(-1.0 / (k + 1));\n"
             "  for i := 0 to k do begin\n"
             "    j := (i * 3 + k) mod 7;\n"
             "    if j > 3 then x := x + y * j else x := x - y / (j + 1);\n"
             "    case j of 0: y := y * 2; 1, 2: y := y + 1; else y := y - 1; end;\n"
             "  end;\n"
             "  while x > 100 do x := x / 2;\n"
             "  repeat Inc(j) until j >= 10;\n"
             "  s := 'work' + IntToStr(j);\n"
             "  if Length(s) > 3 then names := names + s;\n"
             "  acc := acc + x * Sin(y) + Cos(x);\n"
             "  try\n"
             "    Result := Round(acc) + i;\n"
             "  except\n"
             "    Result := -1;\n"
             "  end;\n"
             "end;\n";
    }
    // Main calls Work0, so lines must be at least 28 for the loop to emit one routine.
    s += "procedure Main();\nvar r: Integer;\nbegin\n  r := Work0(10, total);\n"
         "  IIRinit(d.xs, 0, 2, [0, -Sin(total) * $7f00]);\nend;\n\rbegin Main();end.";
    return s;
}

void BM_Compile10kLines(benchmark::State& state) {
    const std::string script = MakeScript(10000);
    // Starts at 1 because the last line has no terminator. The real count is taken since
    // MakeScript stops short of its target: 10000 asked for gives 9990, with the lone carriage
    // return before the final begin counted as a line end.
    std::int64_t lines = 1;
    for (char c : script)
        lines += c == '\n' || c == '\r';
    TPSPascalCompiler c;
    c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
        for (const auto& d : kHost)
            s.AddDeclaredFunction(d);
        return true;
    };
    for (auto _ : state) {
        if (!c.Compile(script)) state.SkipWithError("compile failed");
        // Fetching the output is inside the timed loop, so its cost is part of the result.
        std::string out;
        c.GetOutput(out);
        benchmark::DoNotOptimize(out);
    }
    // Takes the lines of one iteration; the library multiplies by the iteration count before
    // dividing by time.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_Compile10kLines)->Unit(benchmark::kMillisecond);

} // namespace
