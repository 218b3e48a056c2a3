// settings.ini: the INI dialect of the log server and the parsed, read-only Settings.
// Parsing happens once on the main thread; afterwards a Settings object is shared read-only by
// all threads (it is immutable, so concurrent reads need no lock).
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::formats {

// The file does not follow the dialect (duplicate section or key, a line outside any section,
// a line that is nothing the dialect knows). The message names the line.
class IniParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value could not be read: a lone '%', or '%(key)s' naming a key that does not exist.
// Raised when the value is read, never by parsing. The message names the key and quotes the
// value only when the key is not a secret (is_secret_setting).
class InterpolationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether a key names a secret: upper-cased, it holds PASSWORD, PASSPHRASE, SECRET, TOKEN or
// API_KEY. Values of such keys are never shown in a message or on the console.
bool is_secret_setting(std::string_view key);

// A key whose value cannot be read, with the reason (InterpolationError's message).
struct UnreadableSetting {
  std::string key;   // lower case, as items() lists it
  std::string reason;
};

class Settings {
 public:
  // Parses UTF-8 text (a byte-order mark is not skipped). Throws IniParseError.
  static Settings parse(std::string_view text);

  bool has_section(const std::string& section) const;

  // The value of key (case-insensitive) in section, interpolated; entries of DEFAULT are seen in
  // every section. nullopt when section or key is absent. Throws InterpolationError.
  std::optional<std::string> get(const std::string& section, const std::string& key) const;
  std::string get(const std::string& section, const std::string& key,
                  const std::string& fallback) const;

  // Every setting visible in section: its own keys in file order, then the DEFAULT keys it does
  // not override; keys in lower case, values interpolated. Throws InterpolationError.
  std::vector<std::pair<std::string, std::string>> items(const std::string& section) const;

  // Every key of items(section) whose value cannot be read; empty when all can be read.
  std::vector<UnreadableSetting> unreadable(const std::string& section) const;

  // text with every occurrence of each non-empty secret value of section (items() order)
  // replaced by "[REDACTED]". Reads every value of section, so it throws InterpolationError when
  // one cannot be read, unless skip_unreadable: then only the values that can be read are
  // hidden (one that cannot be read was never sent anywhere, so no text can hold it).
  std::string redact(std::string text, const std::string& section,
                     bool skip_unreadable = false) const;

 private:
  struct Section {
    std::vector<std::pair<std::string, std::string>> entries;  // lower-case key, raw value
  };
  const std::string* raw_value(const std::string& section, const std::string& key) const;
  // The keys that items() lists, with their raw values.
  std::vector<std::pair<std::string, const std::string*>> visible(const std::string& section) const;
  // raw is the value of key (lower case) in section; substitutions counts the references
  // expanded so far in this read of one value. expand() starts one such read.
  std::string interpolate(const std::string& section, const std::string& key,
                          const std::string& raw, int depth, int& substitutions) const;
  std::string expand(const std::string& section, const std::string& key,
                     const std::string& raw) const;

  std::map<std::string, Section> sections_;
  Section defaults_;
};

}  // namespace kavrel::formats
