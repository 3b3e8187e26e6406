// dorv-asset-pack: turns a built front-end folder into C++ constant data for config::StaticAssetTable.
//
//   dorv-asset-pack <input-dir> <output.cpp> <output.h> <function name> [<namespace>]
//
// Every regular file becomes one Brotli stream under the key "/" + its relative path. Beside the
// streams it writes the script hash sources of the content security policy: one for every ".js" file
// and, per HTML page, one for every non-empty inline script. Output is deterministic (files in key
// order, fixed hash seeds) and is only rewritten when it changes, so an unchanged front-end does not
// recompile the table.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "config/asset_hash.h"

namespace fs = std::filesystem;

namespace {

struct PackedFile {
  std::string key;
  std::size_t unpacked_size = 0;
  std::vector<std::uint8_t> compressed;
};

struct PageScripts {
  std::string page;
  std::vector<std::string> hashes;
};

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<std::int32_t> slots;
};

bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && dorv::starts_with_ignoring_ascii_case(text.substr(at), prefix);
}

std::size_t find_ignoring_case(std::string_view text, std::string_view lower_needle, std::size_t from) {
  for (std::size_t at = from; at + lower_needle.size() <= text.size(); ++at) {
    if (starts_with_ignoring_case(text, at, lower_needle)) return at;
  }
  return std::string_view::npos;
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

BrotliEncoderMode compression_mode(std::string_view key) {
  for (std::string_view font : {".woff", ".woff2", ".ttf", ".otf"}) {
    if (dorv::ends_with_ignoring_ascii_case(key, font)) return BROTLI_MODE_FONT;
  }
  for (std::string_view text : {".html", ".htm", ".js", ".mjs", ".css", ".json", ".svg", ".txt", ".map"}) {
    if (dorv::ends_with_ignoring_ascii_case(key, text)) return BROTLI_MODE_TEXT;
  }
  return BROTLI_MODE_GENERIC;
}

std::optional<std::vector<std::uint8_t>> brotli_compress(const std::vector<std::uint8_t>& bytes,
                                                         BrotliEncoderMode mode) {
  // The smallest standard window that holds the whole file compresses as well as the largest one and
  // keeps the decoder's ring buffer small.
  int window_bits = BROTLI_MIN_WINDOW_BITS;
  while (window_bits < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << window_bits) - 16 < bytes.size()) {
    ++window_bits;
  }
  std::size_t size = std::max<std::size_t>(BrotliEncoderMaxCompressedSize(bytes.size()), 64);
  std::vector<std::uint8_t> out(size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits, mode, bytes.size(), bytes.data(), &size, out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// "'sha256-" + Base64 (standard alphabet, "=" padding) of the SHA-256 digest + "'".
std::string hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded), digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(encoded, static_cast<std::size_t>(length)) + "'";
}

// The browser hashes an inline script after the HTML parser has turned CR LF and lone CR into LF, so
// the build does the same; files with LF line ends hash exactly as stored.
std::string normalise_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Skips the attributes of a start tag whose name ends at `at`; sets `has_src` when one is named src.
// Returns the position just after the closing '>' (or the end of the text).
std::size_t skip_attributes(std::string_view html, std::size_t at, bool& has_src) {
  while (at < html.size()) {
    while (at < html.size() && (is_html_space(html[at]) || html[at] == '/')) ++at;
    if (at >= html.size()) break;
    if (html[at] == '>') return at + 1;
    const std::size_t name_start = at;
    while (at < html.size() && !is_html_space(html[at]) && html[at] != '/' && html[at] != '>' && html[at] != '=') {
      ++at;
    }
    if (at - name_start == 3 && starts_with_ignoring_case(html, name_start, "src")) has_src = true;
    while (at < html.size() && is_html_space(html[at])) ++at;
    if (at >= html.size() || html[at] != '=') continue;
    ++at;
    while (at < html.size() && is_html_space(html[at])) ++at;
    if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
      const std::size_t close = html.find(html[at], at + 1);
      at = close == std::string_view::npos ? html.size() : close + 1;
    } else {
      while (at < html.size() && !is_html_space(html[at]) && html[at] != '>') ++at;
    }
  }
  return html.size();
}

bool tag_name_ends(std::string_view html, std::size_t at) {
  return at >= html.size() || is_html_space(html[at]) || html[at] == '/' || html[at] == '>';
}

// Text of every script element without a src attribute, in document order. Comments and the raw
// text of style, title and textarea elements are skipped so a "<script" written inside them is no
// element.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.compare(at, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", at + 4);
      at = end == std::string_view::npos ? html.size() : end + 3;
      continue;
    }
    bool raw_text_skipped = false;
    for (std::string_view raw : {"style", "title", "textarea"}) {
      if (!starts_with_ignoring_case(html, at + 1, raw) || !tag_name_ends(html, at + 1 + raw.size())) continue;
      bool ignored = false;
      const std::size_t content = skip_attributes(html, at + 1 + raw.size(), ignored);
      const std::size_t end = find_ignoring_case(html, "</" + std::string(raw), content);
      at = end == std::string_view::npos ? html.size() : end + 2;
      raw_text_skipped = true;
      break;
    }
    if (raw_text_skipped) continue;
    if (!starts_with_ignoring_case(html, at + 1, "script") || !tag_name_ends(html, at + 7)) {
      ++at;
      continue;
    }
    bool has_src = false;
    const std::size_t content = skip_attributes(html, at + 7, has_src);
    std::size_t end = find_ignoring_case(html, "</script", content);
    if (end == std::string_view::npos) end = html.size();
    if (!has_src && end > content) scripts.push_back(html.substr(content, end - content));
    at = end;
  }
  return scripts;
}

// Finds a seed under which every key has its own slot in the smallest power-of-two table of at
// least twice the key count, growing the table if no seed is found within a fixed budget.
PerfectHash perfect_hash(const std::vector<std::string_view>& keys) {
  std::size_t slot_count = std::bit_ceil(std::max<std::size_t>(1, 2 * keys.size()));
  for (;;) {
    for (std::uint64_t seed = 0; seed < (1u << 20); ++seed) {
      std::vector<std::int32_t> slots(slot_count, -1);
      bool distinct = true;
      for (std::size_t i = 0; i < keys.size() && distinct; ++i) {
        auto& slot = slots[dorv::config::asset_key_hash(keys[i], seed) & (slot_count - 1)];
        distinct = slot < 0;
        slot = static_cast<std::int32_t>(i);
      }
      if (distinct) return {seed, std::move(slots)};
    }
    slot_count *= 2;
  }
}

// A C++ string literal (split over lines) holding exactly `bytes`. Octal escapes always have three
// digits so a following digit is never taken into the escape; '?' is escaped against trigraphs.
void write_literal(std::ostream& out, std::string_view bytes) {
  constexpr std::size_t kLineWidth = 120;
  std::string line = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"' || c == '?') {
      line += '\\';
      line += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      line += c;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      line += escape;
    }
    if (line.size() >= kLineWidth) {
      out << line << "\"\n    ";
      line = "\"";
    }
  }
  out << line << '"';
}

std::string literal(std::string_view bytes) {
  std::ostringstream out;
  write_literal(out, bytes);
  return out.str();
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void write_slots(std::ostream& out, std::string_view name, const PerfectHash& hash) {
  out << "constexpr std::int32_t " << name << "[] = {";
  for (std::size_t i = 0; i < hash.slots.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << hash.slots[i] << ',';
  out << "\n};\n\n";
}

std::string generate_source(const std::vector<PackedFile>& files, const std::vector<std::string>& script_hashes,
                            const std::vector<PageScripts>& pages, std::string_view header_name,
                            std::string_view function, std::string_view name_space) {
  std::vector<std::string_view> keys;
  for (const PackedFile& file : files) keys.push_back(file.key);
  std::vector<std::string_view> page_keys;
  for (const PageScripts& page : pages) page_keys.push_back(page.page);
  const PerfectHash entry_hash = perfect_hash(keys);
  const PerfectHash page_hash = perfect_hash(page_keys);

  std::ostringstream out;
  out << "// Generated by dorv-asset-pack. Do not edit.\n"
      << "#include \"" << header_name << "\"\n\n"
      << "#include <cstdint>\n#include <string_view>\n\n"
      << "namespace {\n\n"
      << "using namespace std::string_view_literals;\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    out << "// " << files[i].key << ": " << files[i].unpacked_size << " bytes, stored " << files[i].compressed.size()
        << "\n";
    out << "constexpr unsigned char stream_" << i << "[] =\n    ";
    write_literal(out, as_text(files[i].compressed));
    out << ";\n\n";
  }

  if (files.empty()) {
    out << "constexpr std::span<const dorv::config::AssetEntry> entries;\n\n";
  } else {
    out << "constexpr dorv::config::AssetEntry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      out << "    {" << literal(files[i].key) << "sv, {stream_" << i << ", " << files[i].compressed.size() << "}, "
          << files[i].unpacked_size << "},\n";
    }
    out << "};\n\n";
  }
  write_slots(out, "entry_slots", entry_hash);

  if (script_hashes.empty()) {
    out << "constexpr std::span<const std::string_view> script_hashes;\n\n";
  } else {
    out << "constexpr std::string_view script_hashes[] = {\n";
    for (const std::string& hash : script_hashes) out << "    " << literal(hash) << "sv,\n";
    out << "};\n\n";
  }

  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].hashes.empty()) continue;
    out << "constexpr std::string_view page_hashes_" << i << "[] = {\n";
    for (const std::string& hash : pages[i].hashes) out << "    " << literal(hash) << "sv,\n";
    out << "};\n";
  }
  if (pages.empty()) {
    out << "constexpr std::span<const dorv::config::PageScriptHashes> pages;\n\n";
  } else {
    out << "constexpr dorv::config::PageScriptHashes pages[] = {\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
      out << "    {" << literal(pages[i].page) << "sv, ";
      if (pages[i].hashes.empty()) {
        out << "{}";
      } else {
        out << "page_hashes_" << i;
      }
      out << "},\n";
    }
    out << "};\n\n";
  }
  write_slots(out, "page_slots", page_hash);

  out << "constinit const dorv::config::StaticAssetTable table(\n"
      << "    entries, {" << entry_hash.seed << "u, entry_slots}, script_hashes, pages, {" << page_hash.seed
      << "u, page_slots});\n\n"
      << "}  // namespace\n\n";
  if (!name_space.empty()) out << "namespace " << name_space << " {\n\n";
  out << "const dorv::config::StaticAssetTable& " << function << "() { return table; }\n";
  if (!name_space.empty()) out << "\n}  // namespace " << name_space << "\n";
  return out.str();
}

std::string generate_header(std::string_view function, std::string_view name_space) {
  std::ostringstream out;
  out << "#pragma once\n// Generated by dorv-asset-pack. Do not edit.\n"
      << "#include \"config/asset_table.h\"\n\n";
  if (!name_space.empty()) out << "namespace " << name_space << " {\n\n";
  out << "// The embedded files, constant data for the whole life of the process.\n"
      << "const dorv::config::StaticAssetTable& " << function << "();\n";
  if (!name_space.empty()) out << "\n}  // namespace " << name_space << "\n";
  return out.str();
}

// Writes only when the content differs, so the build sees an unchanged table as up to date.
bool write_if_changed(const fs::path& path, const std::string& content) {
  if (const auto existing = read_file(path); existing && as_text(*existing) == content) return true;
  std::error_code error;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, error);
  return !error;
}

bool is_identifier(std::string_view text, bool allow_scopes) {
  if (text.empty()) return false;
  bool at_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (allow_scopes && text.compare(i, 2, "::") == 0 && !at_start && i + 2 < text.size()) {
      ++i;
      at_start = true;
      continue;
    }
    if (!(std::isalpha(c) || c == '_' || (!at_start && std::isdigit(c)))) return false;
    at_start = false;
  }
  return true;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "dorv-asset-pack: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    return fail("usage: dorv-asset-pack <input-dir> <output.cpp> <output.h> <function name> [<namespace>]");
  }
  const fs::path input_dir = argv[1];
  const fs::path output_source = argv[2];
  const fs::path output_header = argv[3];
  const std::string function = argv[4];
  const std::string name_space = argc == 6 ? argv[5] : "";
  if (!is_identifier(function, false)) return fail("not a C++ function name: " + function);
  if (!name_space.empty() && !is_identifier(name_space, true)) return fail("not a C++ namespace: " + name_space);

  std::error_code error;
  if (!fs::is_directory(input_dir, error)) return fail("not a folder: " + input_dir.string());

  std::map<std::string, fs::path> sources;  // key order makes the output deterministic
  for (fs::recursive_directory_iterator it(input_dir, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    sources.emplace("/" + fs::relative(it->path(), input_dir, error).generic_string(), it->path());
  }
  if (error) return fail("cannot list " + input_dir.string() + ": " + error.message());

  std::vector<PackedFile> files;
  std::vector<std::string> script_hashes;
  std::vector<PageScripts> pages;
  for (const auto& [key, path] : sources) {
    const auto bytes = read_file(path);
    if (!bytes) return fail("cannot read " + path.string());
    auto compressed = brotli_compress(*bytes, compression_mode(key));
    if (!compressed) return fail("cannot compress " + path.string());
    files.push_back({key, bytes->size(), std::move(*compressed)});

    if (key.ends_with(".js")) script_hashes.push_back(hash_source(as_text(*bytes)));
    if (key.ends_with(".html")) {
      PageScripts page{key, {}};
      for (std::string_view script : inline_scripts(as_text(*bytes))) {
        page.hashes.push_back(hash_source(normalise_newlines(script)));
      }
      pages.push_back(std::move(page));
    }
  }
  std::sort(script_hashes.begin(), script_hashes.end());

  if (!write_if_changed(output_header, generate_header(function, name_space))) {
    return fail("cannot write " + output_header.string());
  }
  const std::string source =
      generate_source(files, script_hashes, pages, output_header.filename().string(), function, name_space);
  if (!write_if_changed(output_source, source)) return fail("cannot write " + output_source.string());
  return 0;
}
