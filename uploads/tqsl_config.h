// The satellite list of the TQSL configuration (config.xml) that TQSL will sign with: which files
// TQSL reads, a bounded reader of their version and <satellites>, and TqslSatellites, which keeps
// the list of the newest readable file and reads it again when a file changes. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace kavrel::uploads {

// One TQSL configuration: its version and the satellites it knows.
struct TqslConfig {
  int major = 0;
  int minor = 0;
  struct Satellite {
    std::string name;         // as SAT_NAME carries it: "SO-50"
    std::string description;  // "Saudi-OSCAR 50"
  };
  std::vector<Satellite> satellites;  // in file order
  std::set<std::string, std::less<>> names;
  std::filesystem::path path;  // the file it was read from

  std::string version() const { return std::to_string(major) + "." + std::to_string(minor); }
  bool knows(std::string_view name) const { return names.count(name) != 0; }
};

// Larger files are not read: Debian's 11.20 is 467 KiB.
inline constexpr std::uintmax_t TQSL_CONFIG_MAX_BYTES = 16u << 20;

// Reads the root's majorversion/minorversion and every <satellite name="...">description</satellite>
// of <satellites>. A name longer than 40 characters or holding anything but printable ASCII is
// left out; at most 10000 satellites. nullopt when the file is missing, too large, unreadable or
// not a TQSL configuration (no <tqslconfig> with both versions).
std::optional<TqslConfig> read_tqsl_config(const std::filesystem::path& path);
std::optional<TqslConfig> parse_tqsl_config(std::string_view xml);

// Where TQSL looks for its configuration, from what the environment says.
struct TqslEnvironment {
  bool windows = false;
  std::optional<std::filesystem::path> tqsldir;     // TQSLDIR: TQSL's folder when set
  std::optional<std::filesystem::path> home;        // HOME (POSIX)
  std::optional<std::filesystem::path> appdata;     // APPDATA (Windows)
  std::optional<std::filesystem::path> program_files_x86, program_files;  // Windows
  std::string tqsl_path;                            // TQSL_PATH of the settings
};
// This process's environment, with TQSL_PATH.
TqslEnvironment current_tqsl_environment(const std::string& tqsl_path);

struct TqslConfigPlaces {
  std::optional<std::filesystem::path> user;   // the running user's TQSL folder's config.xml
  std::vector<std::filesystem::path> system;   // the installed one: the first readable counts
};
// User: TQSLDIR, else ~/.tqsl (POSIX) or %APPDATA%\TrustedQSL (Windows), then config.xml.
// System: POSIX: <TQSL_PATH's folder>/../share/TrustedQSL when TQSL_PATH names a folder, then
// /usr/share/TrustedQSL; Windows: TQSL_PATH's folder, %ProgramFiles(x86)%\TrustedQSL,
// %ProgramFiles%\TrustedQSL.
TqslConfigPlaces tqsl_config_places(const TqslEnvironment& env);

// The configuration TQSL uses: the user's when it is readable and newer by (major, minor) than the
// system's, else the system's (or the user's when there is no system one). Each call looks at the
// files' stamps only (identity, size, times), and reads a file again when its stamp changed.
class TqslSatellites {
 public:
  explicit TqslSatellites(TqslConfigPlaces places);
  // nullptr when no configuration can be read: then no name is checked.
  std::shared_ptr<const TqslConfig> current() const;
  const TqslConfigPlaces& places() const { return places_; }

 private:
  struct Slot {
    std::filesystem::path path;
    std::optional<platform::FileStamp> stamp;  // nullopt: missing or unreadable
    std::shared_ptr<const TqslConfig> config;
  };
  static void refresh(Slot& slot);

  const TqslConfigPlaces places_;
  mutable std::mutex mutex_;  // guards the slots
  mutable std::vector<Slot> slots_;  // the user's first (when any), then the system's
};

}  // namespace kavrel::uploads
