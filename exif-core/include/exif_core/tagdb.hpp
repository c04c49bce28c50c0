#pragma once
// The embedded catalogue of the tags ExifTool can write: for each family-0 group and tag name, the
// editor kind and, for tags with a fixed value set, the raw value and label of each choice. The
// metadata model consults it for every read tag; the add-tag search runs over its names.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace exif_core::tagdb {

struct Entry {
    std::uint8_t kind = 8;  // an InputKind number; 11 and above are read as text
    std::string choices;    // "" or the JSON array of [raw, label] pairs, unparsed
};

struct Db {
    // Key: group, a tab, tag name.
    std::unordered_map<std::string, Entry> map;
    // Every row as group ":" name, in byte order, without duplicates.
    std::vector<std::string> names;
    // names[i] lower-cased, so that a search per keystroke does not lower-case the catalogue.
    std::vector<std::string> lower_names;

    const Entry* lookup(std::string_view group, std::string_view name) const;
};

// Builds a catalogue from the table text (one row per line: group, name, kind, choices, separated
// by tabs). Lines with fewer than three fields are skipped; a kind that is not a number from 0 to
// 255 reads as text; a repeated key keeps its last row.
Db build(std::string_view text);

// The gzip member compiled into the program, and its text.
std::span<const unsigned char> embedded_gzip();
std::string embedded_text();

// The process's catalogue, built from the embedded table on first use. Safe to call from several
// threads: one builds, the others wait, and none sees a half-built catalogue.
const Db& db();

// The entry of `group` and `name` in the process's catalogue, or null.
const Entry* lookup(std::string_view group, std::string_view name);

// At most 60 names (group ":" tag) containing `query` case-insensitively, best first: exact tag
// names, then tag names starting with the query, then the rest; within each, the common groups
// first, then shorter names.
std::vector<std::string> search(std::string_view query, const Db& from);
std::vector<std::string> search(std::string_view query);

}  // namespace exif_core::tagdb
