#pragma once
// Rendering a lesson with nelvora-run into a WAV file, and the measurable point of each lesson.

#include "run_tool.h"
#include "sound_measure.h"

#include <filesystem>
#include <string>
#include <vector>

namespace nelvora::testing {

struct Rendered {
    ToolResult run;
    bool read = false; // the WAV file could be read
    std::string why;   // why not
    Sound sound;
};

// Runs the lesson as F9 would (AutoStop on, sliders at the right end unless extra options say
// otherwise) and reads back every sample it handed to the output.
Rendered Render(const std::filesystem::path& lesson, const std::vector<std::string>& extra = {});

// Checks the property the lesson teaches, when it has one that can be measured (gtest
// expectations; nothing for a lesson without one).
void CheckLessonProperty(const std::filesystem::path& lesson, const Sound& sound);
// The titles of the lessons that have a measured property.
std::vector<std::string> LessonsWithProperty();

} // namespace nelvora::testing
