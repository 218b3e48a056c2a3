// Reader of the country file cty.csv (main prefix, entity, ADIF DXCC code, continent, CQ zone,
// ITU zone, latitude, longitude, UTC offset, prefix items ended by ';'). Pure functions except
// read_cty_csv, which reads a file; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::cty {

// A malformed or truncated file: the message reads "line N: reason" (N counted from 1).
class CtyError : public std::runtime_error {
 public:
  CtyError(int line, const std::string& reason);
  int line() const { return line_; }

 private:
  int line_;
};

struct Zones {
  int cq = 0;
  int itu = 0;
  std::string continent;
  bool operator==(const Zones&) const = default;
};

// One prefix item with its overrides applied: (n) CQ zone, [n] ITU zone, {XX} continent.
// Position <lat/long> and ~offset~ overrides are checked and dropped.
struct Item {
  std::string text;    // the prefix or, for an exact item, the callsign (without '=')
  bool exact = false;  // written "=CALL": only exactly this callsign
  Zones zones;
};

struct Entity {
  int line = 0;             // line of the file
  std::string main_prefix;  // "*" first for a WAE row
  std::string name;
  int code = 0;             // ADIF DXCC entity code
  Zones zones;
  bool wae = false;         // Worked All Europe row: part of the DXCC entity with the same code
  double lat = 0;           // degrees, north positive
  double lon = 0;           // degrees, east positive (cty.csv writes west positive)
  std::vector<Item> items;
};

// Throws CtyError. A file without any entity is an error too.
std::vector<Entity> parse_cty_csv(std::string_view text);
// Reads and parses the file; a file that cannot be read throws std::runtime_error.
std::vector<Entity> read_cty_csv(const std::filesystem::path& path);

// The file's version, taken from its "=VERyyyymmdd" marker entry, if it has one.
std::optional<std::string> cty_version(const std::vector<Entity>& entities);

}  // namespace kavrel::cty
