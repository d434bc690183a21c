#pragma once

// A script component with the two steps most script tests take: compile a text, and read the
// compiler's messages as one block for a failure message.

#include "uPSComponent.h"

#include <string>

namespace nelvora::ps::test {

struct ComponentScript {
    TPSScript s;

    bool Compile(const std::string& text) {
        s.Script = text;
        return s.Compile();
    }
    std::string Messages() const {
        std::string all;
        for (const auto& m : s.CompilerMessageTexts())
            all += m + "\n";
        return all;
    }
};

} // namespace nelvora::ps::test
