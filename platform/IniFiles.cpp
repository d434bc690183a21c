/*
 * Holds a whole ini file in memory as sections in file order, each with its entries in order. The
 * constructor parses the file once, and later reads are answered from memory. Changes touch memory
 * only and set dirty_; UpdateFile, called directly or by the destructor, then rewrites the file
 * from the sections. Comment lines, blank lines and keys ahead of the first section are not
 * stored, so a rewrite leaves them out.
 */
#include "IniFiles.h"

#include "Exceptions.h"
#include "StrUtils.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace nelvora {

// A missing file is no error: the object starts empty and the first UpdateFile after a change
// creates it. A path that exists but cannot be opened, or is a folder, throws.
TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
    std::error_code ec;
    if (!std::filesystem::exists(fileName_, ec)) return;
    std::ifstream in(fileName_, std::ios::binary);
    if (!in || std::filesystem::is_directory(fileName_, ec))
        throw EFileError("Cannot open file \"" + fileName_ + "\"");
    std::string line;
    // Points into sections_, which may move its elements when it grows. It stays valid because the
    // loop adds sections only through FindOrAdd, whose result replaces it at once.
    Section* current = nullptr;
    bool first = true;
    while (std::getline(in, line)) {
        // With the mark left in place, a "[" on the first line would not be at the front and that
        // section would be missed.
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3); // UTF-8 mark
        first = false;
        // A view into line, valid until the next getline; what is kept must be copied into
        // strings.
        std::string_view t = Trim(line);
        if (t.empty() || t.front() == ';' || t.front() == '#') continue;
        if (t.front() == '[') {
            // Text after the "]" is ignored, and without a "]" the rest of the line is the name.
            std::size_t close = t.find(']');
            std::string_view name =
                Trim(t.substr(1, close == std::string_view::npos ? t.npos : close - 1));
            // A repeated header continues the earlier section, so both blocks end up merged under
            // the first spelling.
            current = &FindOrAdd(name);
            continue;
        }
        if (!current) continue; // keys before the first section belong to none
        // The first "=" splits the line: "a=b=c" has key "a" and value "b=c". Without one the
        // whole line is the key and the value is empty.
        std::size_t eq = t.find('=');
        std::string_view key = Trim(t.substr(0, eq));
        std::string_view value =
            eq == std::string_view::npos ? std::string_view() : Trim(t.substr(eq + 1));
        if (key.empty()) continue;
        bool found = false;
        for (auto& e : current->entries)
            if (SameText(e.key, key)) {
                found = true; // the first occurrence wins, as it does when reading
                break;
            }
        if (!found) current->entries.push_back(Entry{std::string(key), std::string(value)});
    }
}

TIniFile::~TIniFile() {
    try {
        UpdateFile();
    } catch (...) {
        // A destructor cannot report; callers who care call UpdateFile themselves.
    }
}

// The pointer is good only until a section is added or erased.
const TIniFile::Section* TIniFile::Find(std::string_view section) const {
    for (const auto& s : sections_)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

TIniFile::Section& TIniFile::FindOrAdd(std::string_view section) {
    for (auto& s : sections_)
        if (SameText(s.name, section)) return s;
    sections_.push_back(Section{std::string(section), {}});
    return sections_.back();
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view def) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameText(e.key, key)) return e.value;
    return std::string(def);
}

// Replacing a value keeps the key's place and original spelling. dirty_ is set even when the new
// value equals the old one.
void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = FindOrAdd(section);
    dirty_ = true;
    for (auto& e : s.entries)
        if (SameText(e.key, key)) {
            e.value = std::string(value);
            return;
        }
    s.entries.push_back(Entry{std::string(key), std::string(value)});
}

// Returns def both for a missing key and for a value that TryStrToInt rejects, so callers cannot
// tell the two apart.
std::int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t def) const {
    if (!ValueExists(section, key)) return def;
    return TryStrToInt(ReadString(section, key, "")).value_or(def);
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            keys.push_back(e.key);
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_)
        names.push_back(s.name);
    return names;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return Find(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (SameText(e.key, key)) return true;
    return false;
}

// The section stays even when its last key goes. If nothing matches, dirty_ is untouched and no
// rewrite follows.
void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    for (auto& s : sections_)
        if (SameText(s.name, section))
            for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
                if (SameText(it->key, key)) {
                    s.entries.erase(it);
                    dirty_ = true;
                    // Leaving at once matters: the erase has invalidated the iterator and the loop
                    // must not advance it.
                    return;
                }
}

void TIniFile::EraseSection(std::string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (SameText(it->name, section)) {
            sections_.erase(it);
            dirty_ = true;
            return;
        }
}

void TIniFile::UpdateFile() {
    if (!dirty_) return;
    // The text is built in full before the file is opened, because opening with trunc already
    // empties the old contents.
    std::ostringstream text;
    bool firstSection = true;
    for (const auto& s : sections_) {
        if (!firstSection) text << '\n';
        firstSection = false;
        text << '[' << s.name << "]\n";
        for (const auto& e : s.entries)
            text << e.key << '=' << e.value << '\n';
    }
    std::ofstream out(fileName_, std::ios::binary | std::ios::trunc);
    if (!out) throw EFileError("Cannot create file \"" + fileName_ + "\": " + std::strerror(errno));
    const std::string data = text.str();
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, shows up in the
    // check that follows.
    out.close();
    if (!out) throw EFileError("Cannot write file \"" + fileName_ + "\"");
    // Reached only after a successful write; after a failure the changes stay pending and the next
    // call, or the destructor, tries again.
    dirty_ = false;
}

} // namespace nelvora
