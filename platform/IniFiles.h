#pragma once
// INI files: "[section]" lines, then "key=value" lines. Sections and keys keep the order in which
// they were first written or read from the file; names compare without regard to A-Z letter case.
// Changes are kept in memory until UpdateFile (also tried, silently, on destruction).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nelvora {

class TIniFile {
public:
    // Reads the file when it exists; a missing file is an empty one. An unreadable existing file
    // raises EFileError.
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const { return fileName_; }

    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // A value that is not a decimal or "$"/"0x" hexadecimal integer reads as def.
    std::int32_t ReadInteger(std::string_view section, std::string_view key,
                             std::int32_t def) const;
    void WriteInteger(std::string_view section, std::string_view key, std::int32_t value);

    std::vector<std::string> ReadSection(std::string_view section) const; // its keys, in order
    std::vector<std::string> ReadSections() const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    // Writes the file if anything changed; raises EFileError when it cannot be written.
    void UpdateFile();

private:
    struct Entry {
        std::string key, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    const Section* Find(std::string_view section) const;
    Section& FindOrAdd(std::string_view section);

    std::string fileName_;
    std::vector<Section> sections_;
    bool dirty_ = false;
};

} // namespace nelvora
