#pragma once
// Runs a command-line tool as a user would and collects what it wrote.

#include <string>
#include <vector>

namespace nelvora::testing {

struct ToolResult {
    int exitCode = -1;
    std::string out; // standard output
    std::string err; // standard error
    std::vector<std::string> Lines() const;
};

// Runs program with args (no shell), feeding input on standard input.
ToolResult RunTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = {});

} // namespace nelvora::testing
