// The TQSL configuration's places, its bounded reader and the kept satellite list. The reader is
// a small tag scanner, not an XML parser: it knows comments, processing instructions, attributes
// in single or double quotes and the five named entities with numeric ones, which is all that
// TQSL's config.xml uses. Anything it cannot follow ends the scan with what was read so far.
#include "uploads/tqsl_config.h"

#include <charconv>
#include <fstream>

#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t MAX_SATELLITES = 10000;
constexpr std::size_t MAX_NAME_CHARS = 40;
constexpr std::size_t MAX_DESCRIPTION_CHARS = 200;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string utf8_of(std::uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The text with &amp; &lt; &gt; &quot; &apos; and &#N; / &#xN; replaced; an entity it does not
// know stays as written.
std::string unescape(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '&') {
      out += in[i];
      continue;
    }
    const std::size_t end = in.find(';', i);
    if (end == std::string_view::npos || end - i > 10) {
      out += in[i];
      continue;
    }
    const std::string_view name = in.substr(i + 1, end - i - 1);
    std::string value;
    if (name == "amp") value = "&";
    else if (name == "lt") value = "<";
    else if (name == "gt") value = ">";
    else if (name == "quot") value = "\"";
    else if (name == "apos") value = "'";
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (ec == std::errc() && p == digits.data() + digits.size() && cp > 0 && cp <= 0x10FFFF &&
          (cp < 0xD800 || cp > 0xDFFF)) {
        value = utf8_of(cp);
      }
    }
    if (value.empty()) {
      out += in[i];
      continue;
    }
    out += value;
    i = end;
  }
  return out;
}

// One start or end tag: its name, whether it ends an element, whether it closes itself, and its
// attributes' text.
struct Tag {
  std::string_view name;
  bool end = false;
  bool empty = false;
  std::string_view attributes;
};

// The value of attribute `name` in a tag's attribute text.
std::optional<std::string> attribute(std::string_view attrs, std::string_view name) {
  std::size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    const std::size_t start = i;
    while (i < attrs.size() && attrs[i] != '=' && !is_space(attrs[i])) ++i;
    const std::string_view key = attrs.substr(start, i - start);
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i >= attrs.size() || attrs[i] != '=') return std::nullopt;
    ++i;
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return std::nullopt;
    const char quote = attrs[i++];
    const std::size_t close = attrs.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    if (key == name) return unescape(attrs.substr(i, close - i));
    i = close + 1;
  }
  return std::nullopt;
}

std::optional<int> version_number(std::string_view attrs, std::string_view name) {
  const std::optional<std::string> text = attribute(attrs, name);
  if (!text) return std::nullopt;
  int value = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || p != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

bool usable_name(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME_CHARS) return false;
  for (char c : name) {
    if (c <= ' ' || c > '~' || c == '<' || c == '>') return false;
  }
  return true;
}

// The document's tags in order.
class TagScanner {
 public:
  explicit TagScanner(std::string_view xml) : xml_(xml) {}
  // The next tag, skipping text, comments, processing instructions and declarations.
  std::optional<Tag> next() {
    while (true) {
      const std::size_t open = xml_.find('<', pos_);
      if (open == std::string_view::npos) return std::nullopt;
      if (xml_.compare(open, 4, "<!--") == 0) {
        if (!skip_past(open + 4, "-->")) return std::nullopt;
        continue;
      }
      if (xml_.compare(open, 2, "<?") == 0) {
        if (!skip_past(open + 2, "?>")) return std::nullopt;
        continue;
      }
      if (xml_.compare(open, 2, "<!") == 0) {
        if (!skip_past(open + 2, ">")) return std::nullopt;
        continue;
      }
      // A quoted ">" inside an attribute does not end the tag.
      std::size_t i = open + 1;
      char quote = 0;
      for (; i < xml_.size(); ++i) {
        const char c = xml_[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (i >= xml_.size()) return std::nullopt;
      std::string_view inner = xml_.substr(open + 1, i - open - 1);
      pos_ = i + 1;
      Tag tag;
      if (!inner.empty() && inner.front() == '/') {
        tag.end = true;
        inner.remove_prefix(1);
      }
      if (!inner.empty() && inner.back() == '/') {
        tag.empty = true;
        inner.remove_suffix(1);
      }
      std::size_t n = 0;
      while (n < inner.size() && !is_space(inner[n])) ++n;
      tag.name = inner.substr(0, n);
      tag.attributes = inner.substr(n);
      return tag;
    }
  }
  std::size_t position() const { return pos_; }
  std::string_view text_from(std::size_t from, std::size_t to) const { return xml_.substr(from, to - from); }
  // The start of the next "<" (the text of an element ends there).
  std::size_t next_open() const {
    const std::size_t open = xml_.find('<', pos_);
    return open == std::string_view::npos ? xml_.size() : open;
  }

 private:
  bool skip_past(std::size_t from, std::string_view mark) {
    const std::size_t end = xml_.find(mark, from);
    if (end == std::string_view::npos) return false;
    pos_ = end + mark.size();
    return true;
  }
  std::string_view xml_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<TqslConfig> parse_tqsl_config(std::string_view xml) {
  TagScanner scanner(xml);
  std::optional<Tag> tag = scanner.next();
  if (!tag || tag->end || tag->name != "tqslconfig") return std::nullopt;
  const std::optional<int> major = version_number(tag->attributes, "majorversion");
  const std::optional<int> minor = version_number(tag->attributes, "minorversion");
  if (!major || !minor) return std::nullopt;
  TqslConfig config;
  config.major = *major;
  config.minor = *minor;
  bool in_list = false;
  while ((tag = scanner.next())) {
    if (tag->name == "satellites") {
      if (tag->end) break;  // TQSL's file holds one list
      in_list = !tag->empty;
      continue;
    }
    if (!in_list || tag->end || tag->name != "satellite") continue;
    TqslConfig::Satellite satellite;
    satellite.name = text::trim(attribute(tag->attributes, "name").value_or(""));
    if (!tag->empty) {
      const std::size_t from = scanner.position();
      const std::size_t to = scanner.next_open();
      satellite.description = text::utf8_prefix(
          text::trim(unescape(scanner.text_from(from, to))), MAX_DESCRIPTION_CHARS);
      if (!text::is_valid_utf8(satellite.description)) satellite.description.clear();
    }
    if (!usable_name(satellite.name) || config.names.count(satellite.name)) continue;
    config.names.insert(satellite.name);
    config.satellites.push_back(std::move(satellite));
    if (config.satellites.size() >= MAX_SATELLITES) break;
  }
  return config;
}

std::optional<TqslConfig> read_tqsl_config(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string xml;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    xml.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (xml.size() > TQSL_CONFIG_MAX_BYTES) return std::nullopt;
  }
  if (in.bad()) return std::nullopt;
  std::optional<TqslConfig> config = parse_tqsl_config(xml);
  if (config) config->path = path;
  return config;
}

TqslEnvironment current_tqsl_environment(const std::string& tqsl_path) {
  TqslEnvironment env;
  env.windows = platform::kWindows;
  env.tqsldir = platform::environment_path("TQSLDIR");
  env.home = platform::environment_path("HOME");
  env.appdata = platform::environment_path("APPDATA");
  env.program_files_x86 = platform::environment_path("ProgramFiles(x86)");
  env.program_files = platform::environment_path("ProgramFiles");
  env.tqsl_path = tqsl_path;
  return env;
}

TqslConfigPlaces tqsl_config_places(const TqslEnvironment& env) {
  TqslConfigPlaces places;
  const fs::path file = "config.xml";
  if (env.tqsldir) {
    places.user = *env.tqsldir / file;
  } else if (env.windows && env.appdata) {
    places.user = *env.appdata / "TrustedQSL" / file;
  } else if (!env.windows && env.home) {
    places.user = *env.home / ".tqsl" / file;
  }
  const std::string quoted = text::trim(env.tqsl_path);
  // TQSL_PATH may be written in double quotes, as on a command line.
  const std::string program =
      quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"' ? quoted.substr(1, quoted.size() - 2) : quoted;
  const fs::path folder = fs::path(program).parent_path();
  if (env.windows) {
    if (!folder.empty()) places.system.push_back(folder / file);
    if (env.program_files_x86) places.system.push_back(*env.program_files_x86 / "TrustedQSL" / file);
    if (env.program_files) places.system.push_back(*env.program_files / "TrustedQSL" / file);
  } else {
    if (!folder.empty()) places.system.push_back((folder.parent_path() / "share" / "TrustedQSL" / file).lexically_normal());
    const fs::path debian = fs::path("/usr/share/TrustedQSL") / file;
    if (places.system.empty() || places.system.front() != debian) places.system.push_back(debian);
  }
  return places;
}

TqslSatellites::TqslSatellites(TqslConfigPlaces places) : places_(std::move(places)) {
  if (places_.user) slots_.push_back({*places_.user, {}, nullptr});
  for (const fs::path& p : places_.system) slots_.push_back({p, {}, nullptr});
}

void TqslSatellites::refresh(Slot& slot) {
  const std::optional<platform::FileStamp> stamp = platform::file_stamp(slot.path);
  if (stamp == slot.stamp) return;
  slot.stamp = stamp;
  slot.config.reset();
  if (!stamp) return;
  if (std::optional<TqslConfig> config = read_tqsl_config(slot.path)) {
    slot.config = std::make_shared<const TqslConfig>(std::move(*config));
  }
}

std::shared_ptr<const TqslConfig> TqslSatellites::current() const {
  std::lock_guard lock(mutex_);
  for (Slot& slot : slots_) refresh(slot);
  const std::size_t first_system = places_.user ? 1 : 0;
  std::shared_ptr<const TqslConfig> system;
  for (std::size_t i = first_system; i < slots_.size() && !system; ++i) system = slots_[i].config;
  const std::shared_ptr<const TqslConfig> user = places_.user ? slots_[0].config : nullptr;
  if (user && (!system || std::pair(user->major, user->minor) > std::pair(system->major, system->minor))) {
    return user;
  }
  return system;
}

}  // namespace kavrel::uploads
