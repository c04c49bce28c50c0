#include "exif_core/tagdb.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "exif_core/text.hpp"

namespace exif_core::tagdb {
namespace {

constexpr unsigned char kEmbedded[] = {
#include "tagdb_data.inc"
};

std::string inflate_gzip(const unsigned char* data, std::size_t size) {
    z_stream zs{};
    // 16 + MAX_WBITS: a gzip wrapper, not a bare zlib stream.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
    zs.next_in = const_cast<unsigned char*>(data);
    zs.avail_in = static_cast<uInt>(size);
    // The gzip trailer's size (modulo 4 GiB) lets the text be inflated in place, in one piece
    // when it is right; a wrong one only costs more rounds.
    std::size_t expected = 1 << 16;
    if (size >= 4)
        expected = std::max<std::size_t>(
            expected, std::size_t{data[size - 4]} | std::size_t{data[size - 3]} << 8 |
                          std::size_t{data[size - 2]} << 16 | std::size_t{data[size - 1]} << 24);
    std::string out(expected, '\0');
    std::size_t used = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        if (used == out.size()) out.resize(out.size() * 2);
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        zs.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, 1u << 30));
        const uInt before = zs.avail_out;
        rc = inflate(&zs, Z_NO_FLUSH);
        used += before - zs.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            throw std::runtime_error("tag catalogue does not decompress");
        }
    }
    inflateEnd(&zs);
    out.resize(used);
    return out;
}

std::uint8_t parse_kind(std::string_view field) {
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || ec != std::errc() || end != field.data() + field.size() || value > 255)
        return 8;
    return static_cast<std::uint8_t>(value);
}

int group_rank(std::string_view group) {
    static constexpr std::array<std::string_view, 5> kOrder = {"EXIF", "XMP", "IPTC", "QuickTime",
                                                               "File"};
    for (std::size_t i = 0; i < kOrder.size(); ++i)
        if (kOrder[i] == group) return static_cast<int>(i);
    return 9;
}

}  // namespace

const Entry* Db::lookup(std::string_view group, std::string_view name) const {
    // The model looks up every tag of every file read: one key buffer per thread, not one
    // allocation per lookup.
    thread_local std::string key;
    key.assign(group).push_back('\t');
    key.append(name);
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

Db build(std::string_view text) {
    Db db;
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    db.map.reserve(lines);
    db.names.reserve(lines);
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        std::array<std::string_view, 4> f{};
        std::size_t count = 0;
        std::size_t start = 0;
        while (count < 3) {
            std::size_t tab = line.find('\t', start);
            if (tab == std::string_view::npos) break;
            f[count++] = line.substr(start, tab - start);
            start = tab + 1;
        }
        // The fourth field takes the rest of the line, tabs included.
        f[count++] = line.substr(start);
        if (count < 3) continue;

        std::string key;
        key.reserve(f[0].size() + 1 + f[1].size());
        key.append(f[0]).push_back('\t');
        key.append(f[1]);
        db.map.insert_or_assign(std::move(key),
                                Entry{parse_kind(f[2]), count == 4 ? std::string(f[3]) : ""});
        std::string name;
        name.reserve(f[0].size() + 1 + f[1].size());
        name.append(f[0]).push_back(':');
        name.append(f[1]);
        db.names.push_back(std::move(name));
    }
    // The embedded table comes in byte order already; checking is cheaper than sorting again.
    if (!std::is_sorted(db.names.begin(), db.names.end()))
        std::sort(db.names.begin(), db.names.end());
    db.names.erase(std::unique(db.names.begin(), db.names.end()), db.names.end());
    db.lower_names.reserve(db.names.size());
    for (const std::string& name : db.names)
        db.lower_names.push_back(text::unicode_lower(name));
    return db;
}

std::span<const unsigned char> embedded_gzip() {
    return kEmbedded;
}

std::string embedded_text() {
    return inflate_gzip(kEmbedded, sizeof kEmbedded);
}

const Db& db() {
    // A function-local static: C++ guarantees one initialisation, with concurrent callers waiting.
    static const Db instance = build(embedded_text());
    return instance;
}

const Entry* lookup(std::string_view group, std::string_view name) {
    return db().lookup(group, name);
}

std::vector<std::string> search(std::string_view query, const Db& from) {
    const std::string q = text::unicode_lower(query);
    struct Candidate {
        int match;
        int group;
        std::size_t length;
        std::size_t index;
    };
    std::vector<Candidate> found;
    for (std::size_t i = 0; i < from.names.size(); ++i) {
        const std::string& name = from.names[i];
        const std::string_view lowered = from.lower_names[i];
        if (lowered.find(q) == std::string_view::npos) continue;
        // Lower-casing never makes a ":", so the first one of the lowered name ends its group.
        std::size_t name_colon = name.find(':');
        std::size_t lower_colon = lowered.find(':');
        std::string_view group = std::string_view(name).substr(0, name_colon);
        std::string_view tag =
            lower_colon == std::string_view::npos ? lowered : lowered.substr(lower_colon + 1);
        int match = tag == q ? 0 : tag.starts_with(q) ? 1 : 2;
        found.push_back({match, group_rank(group), name.size(), i});
    }
    // The names' order breaks ties, which makes the order total: the first 60 of a partial sort
    // are those of a stable sort.
    auto less = [](const Candidate& a, const Candidate& b) {
        if (a.match != b.match) return a.match < b.match;
        if (a.group != b.group) return a.group < b.group;
        if (a.length != b.length) return a.length < b.length;
        return a.index < b.index;
    };
    std::size_t keep = std::min<std::size_t>(found.size(), 60);
    std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(keep), found.end(),
                      less);
    std::vector<std::string> out;
    out.reserve(keep);
    for (std::size_t i = 0; i < keep; ++i)
        out.push_back(from.names[found[i].index]);
    return out;
}

std::vector<std::string> search(std::string_view query) {
    return search(query, db());
}

}  // namespace exif_core::tagdb
