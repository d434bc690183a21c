// make_loader_seeds SCRIPT_DIR OUT_DIR: compiles each lesson script of SCRIPT_DIR as a run does
// (the call of Main appended) with the loader target's two host routines (Msg and Print)
// declared, and writes the compiled bytes of those that compile to OUT_DIR/NAME.bin. run.sh makes the loader's seeds this way, so they follow the
// compiled format as it changes.

#include "uPSCompiler.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;
using namespace nelvora;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_loader_seeds SCRIPT_DIR OUT_DIR\n";
        return 3;
    }
    fs::create_directories(argv[2]);
    int written = 0;
    for (const auto& e : fs::directory_iterator(argv[1])) {
        std::ifstream in(e.path(), std::ios::binary);
        const std::string text =
            std::string(std::istreambuf_iterator<char>(in), {}) + "\rbegin Main();end.";
        TPSPascalCompiler c;
        c.OnUses = [](TPSPascalCompiler& s, const std::string&) {
            s.AddDeclaredFunction("procedure Print(S: string);");
            s.AddDeclaredFunction("procedure Msg(const msg: string);");
            return true;
        };
        std::string bytes;
        if (!c.Compile(text) || !c.GetOutput(bytes)) continue;
        std::ofstream(fs::path(argv[2]) / (e.path().stem().string() + ".bin"), std::ios::binary)
            << bytes;
        ++written;
    }
    std::cout << written << " seeds written to " << argv[2] << '\n';
    return written > 0 ? 0 : 1;
}
