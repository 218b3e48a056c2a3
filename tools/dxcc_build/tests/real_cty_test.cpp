// Tests on the real country file of Debian's hamradio-files package: the database built from it
// gives, through the log server's lookup, what cty.csv gives: an exact-call entry when the call
// is one, else the longest matching prefix item.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "logbook/dxcc_lookup.h"
#include "sqlite/database.h"
#include "tools/dxcc_build/cty_csv.h"
#include "tools/dxcc_build/dxcc_db_writer.h"
#include "tools/dxcc_build/dxcc_table.h"

namespace kavrel::cty {
namespace {

namespace fs = std::filesystem;

const fs::path CTY_CSV = "/usr/share/hamradio-files/cty.csv";
const fs::path TQSL_CONFIG = "/usr/share/TrustedQSL/config.xml";

// What cty.csv says of one call: the DXCC entity (a WAE row counts as its DXCC entity) and the
// zones and continent of the matching item.
struct Answer {
  std::string entity;
  std::int64_t code = 0;
  std::string continent;
  std::int64_t itu = 0, cq = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << a.entity << " (" << a.code << ") " << a.continent << " ITU " << a.itu << " CQ " << a.cq;
}

std::optional<Answer> to_answer(const std::optional<logbook::DxccResult>& r) {
  if (!r) return std::nullopt;
  auto num = [](const logbook::FieldValue& v) {
    return std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : -1;
  };
  return Answer{logbook::field_text(r->entity), num(r->dxcc), logbook::field_text(r->continent), num(r->itu),
                num(r->cqzone)};
}

// cty.csv matched directly: exact calls (when asked for) before the longest prefix item.
class CtyMatcher {
 public:
  explicit CtyMatcher(const std::vector<Entity>& entities) {
    std::map<int, std::string> dxcc_name;
    for (const Entity& e : entities) {
      if (!e.wae) dxcc_name.emplace(e.code, e.name);
    }
    for (const Entity& e : entities) {
      for (const Item& item : e.items) {
        Answer a{dxcc_name.at(e.code), e.code, item.zones.continent, item.zones.itu, item.zones.cq};
        (item.exact ? exact_ : prefix_).emplace(item.text, a);
      }
    }
  }
  std::optional<Answer> longest_prefix(const std::string& call) const {
    std::string swapped = logbook::process_callsign(call);
    for (std::size_t n = swapped.size(); n > 0; --n) {
      auto it = prefix_.find(swapped.substr(0, n));
      if (it != prefix_.end()) return it->second;
    }
    return std::nullopt;
  }
  std::optional<Answer> exact(const std::string& call) const {
    auto it = exact_.find(call);
    return it != exact_.end() ? std::optional<Answer>(it->second) : std::nullopt;
  }
  std::optional<Answer> with_exact_calls(const std::string& call) const {
    std::optional<Answer> hit = exact(logbook::process_callsign(call));
    if (!hit) hit = exact(call);
    return hit ? hit : longest_prefix(call);
  }

 private:
  std::map<std::string, Answer> exact_, prefix_;
};

class RealCtyTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(CTY_CSV)) << CTY_CSV << " missing: install the hamradio-files package";
    dir_ = fs::temp_directory_path() /
           ("kavrel_real_cty_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
    entities_ = read_cty_csv(CTY_CSV);
    write_dxcc_db(build_dxcc_table(entities_), {CTY_CSV.string(), ""}, dir_ / "dxcc_list.db");
    // Written an hour ago, as a database in service: the lookup then keeps it in memory.
    fs::last_write_time(dir_ / "dxcc_list.db", fs::file_time_type::clock::now() - std::chrono::hours(1));
    lookup_ = std::make_unique<const logbook::DxccLookup>(dir_ / "dxcc_list.db");
  }
  static void TearDownTestSuite() {
    lookup_.reset();
    fs::remove_all(dir_);
  }
  static std::optional<Answer> lookup(const std::string& call) { return to_answer(lookup_->lookup_entity(call)); }
  static inline fs::path dir_;
  static inline std::unique_ptr<const logbook::DxccLookup> lookup_;
  static inline std::vector<Entity> entities_;
};

TEST_F(RealCtyTest, EntitiesAndWaeRows) {
  std::set<int> codes;
  int wae = 0;
  for (const Entity& e : entities_) {
    if (e.wae) {
      ++wae;
    } else {
      EXPECT_TRUE(codes.insert(e.code).second) << "code used twice: " << e.code;
    }
  }
  EXPECT_EQ(codes.size(), 340u);
  EXPECT_EQ(wae, 6);
}

// Every entity has its place, east positive: the award maps' DXCC points.
TEST_F(RealCtyTest, EveryEntityHasItsPlace) {
  sqlite::Database db(dir_ / "dxcc_list.db", sqlite::kOpenReadOnly);
  sqlite::Statement all(db, "SELECT count(*), min(Lat) >= -90, max(Lat) <= 90, min(Lon) >= -180, max(Lon) <= 180 FROM dxcc_place");
  ASSERT_TRUE(all.step());
  EXPECT_EQ(all.column_int64(0), 340);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(all.column_int64(i), 1) << i;
  sqlite::Statement japan(db, "SELECT Entity, Lat > 30 AND Lat < 40 AND Lon > 130 AND Lon < 145 FROM dxcc_place WHERE DXCCCode = 339");
  ASSERT_TRUE(japan.step());
  EXPECT_EQ(japan.column_text(0), "Japan");
  EXPECT_EQ(japan.column_int64(1), 1);
}

// Calls that are not exact entries keep the longest-prefix answer; the few that are (a prefix
// item of one entity that is an exact call of another, such as EF6) take the exact entry's.
TEST_F(RealCtyTest, EveryPrefixItemResolvesAsLongestPrefixMatching) {
  CtyMatcher cty(entities_);
  int checked = 0, exact = 0, changed = 0;
  for (const Entity& e : entities_) {
    for (const Item& item : e.items) {
      if (item.exact) continue;
      for (const char* tail : {"1ABC", "ZZ", ""}) {
        std::string call = item.text + tail;
        std::optional<Answer> expected = cty.exact(call);
        exact += expected.has_value();
        changed += expected.has_value() && expected != cty.longest_prefix(call);
        if (!expected) expected = cty.longest_prefix(call);
        ASSERT_TRUE(expected) << call;
        EXPECT_EQ(lookup(call), expected) << call << " (item " << item.text << " of line " << e.line << ")";
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 3 * 7738);
  std::cout << "  " << exact << " of the calls are exact entries, " << changed << " of them with another answer\n";
  EXPECT_EQ(exact, 318);
}

// Each exact call (its first listing; the repeats in cty.csv agree) gives its own entity and
// zones, as received and, when it ends in a portable prefix, in the swapped form too.
TEST_F(RealCtyTest, EveryExactEntryResolvesToItsOwnEntityAndZones) {
  CtyMatcher cty(entities_);
  std::set<std::string> calls;
  for (const Entity& e : entities_) {
    for (const Item& item : e.items) {
      if (!item.exact || !calls.insert(item.text).second) continue;
      EXPECT_EQ(lookup(item.text), cty.exact(item.text)) << item.text << " (line " << e.line << ")";
    }
  }
  EXPECT_EQ(calls.size(), 18701u - 56u);
}

TEST_F(RealCtyTest, WellKnownCalls) {
  struct Case {
    const char* call;
    Answer answer;
  };
  const Case cases[] = {
      {"JA1ABC", {"Japan", 339, "AS", 45, 25}},
      {"K1ABC", {"United States", 291, "NA", 8, 5}},
      {"W6ABC", {"United States", 291, "NA", 6, 3}},
      {"KH6ABC", {"Hawaii", 110, "OC", 61, 31}},
      {"DL1ABC", {"Fed. Rep. of Germany", 230, "EU", 28, 14}},
      {"VK2ABC/P", {"Australia", 150, "OC", 59, 30}},
      {"JA1ABC/KH6", {"Hawaii", 110, "OC", 61, 31}},  // portable prefix moved to the front
      {"K1ABC/VP9", {"Bermuda", 64, "NA", 11, 5}},
      {"GM3ABC/P", {"Scotland", 279, "EU", 27, 14}},
      {"VE2ABC", {"Canada", 1, "NA", 4, 5}},
      {"UA9ABC", {"Asiatic Russia", 15, "AS", 30, 17}},
      {"R1FJ", {"European Russia", 54, "EU", 29, 16}},
      {"IG9ABC", {"Italy", 248, "AF", 37, 33}},  // WAE African Italy: DXCC Italy, its own zones
      {"IT9ABC", {"Italy", 248, "EU", 28, 15}},
      {"TA1ABC", {"Asiatic Turkey", 390, "EU", 39, 20}},  // WAE European Turkey
      {"TA2ABC", {"Asiatic Turkey", 390, "AS", 39, 20}},
      {"VK9XA", {"Christmas Island", 35, "OC", 54, 29}},
      {"ZL1ABC", {"New Zealand", 170, "OC", 60, 32}},
      {"PY1ABC", {"Brazil", 108, "SA", 15, 11}},
      {"LU1ABC", {"Argentina", 100, "SA", 14, 13}},
      {"5B4ABC", {"Cyprus", 215, "AS", 39, 20}},
      {"F5ABC", {"France", 227, "EU", 27, 14}},
      {"ZS6ABC", {"South Africa", 462, "AF", 57, 38}},
      // Known to cty.csv only as exact calls, under a prefix of another entity or other zones
      {"3Y0J", {"Bouvet", 24, "AF", 67, 38}},
      {"VP8PJ", {"South Orkney Islands", 238, "SA", 73, 13}},
      {"VK0EK", {"Heard Island", 111, "AF", 68, 39}},
      {"3Y0X", {"Peter 1 Island", 199, "SA", 72, 12}},
      {"TX3X", {"Chesterfield Islands", 512, "OC", 56, 30}},
      {"VP6D", {"Ducie Island", 513, "OC", 63, 32}},
      {"JD1BMM", {"Minami Torishima", 177, "OC", 90, 27}},
      {"4U1UN", {"United Nations HQ", 289, "NA", 8, 5}},
      {"4U1ITU", {"ITU HQ", 117, "EU", 28, 14}},
      {"BS7H", {"Scarborough Reef", 506, "AS", 50, 27}},
      {"VP8STI", {"South Sandwich Islands", 240, "SA", 73, 13}},
      {"HK0NA", {"Malpelo Island", 161, "SA", 12, 9}},
      {"3D2CR", {"Conway Reef", 489, "OC", 56, 32}},
      {"7O2A", {"Yemen", 492, "AS", 48, 37}},  // the entry's own zones, not Yemen's 39 / 21
      {"3D2CX", {"Fiji", 176, "OC", 56, 32}},  // longer than the exact call =3D2C: a prefix answer
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.call), c.answer) << c.call;
}

// The current entities of TrustedQSL's list are exactly the DXCC codes of cty.csv.
TEST_F(RealCtyTest, CodesMatchTheTrustedQslEntityList) {
  if (!fs::exists(TQSL_CONFIG)) GTEST_SKIP() << TQSL_CONFIG << " missing (trustedqsl package)";
  std::ifstream in(TQSL_CONFIG);
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  std::set<int> tqsl;
  const std::string tag = "<entity arrlId=\"";
  for (std::size_t pos = xml.find(tag); pos != std::string::npos; pos = xml.find(tag, pos + 1)) {
    std::size_t start = pos + tag.size();
    int id = std::stoi(xml.substr(start));
    std::size_t end = xml.find('>', start);
    if (id != 0 && xml.substr(start, end - start).find("deleted=\"0\"") != std::string::npos) tqsl.insert(id);
  }
  std::set<int> cty;
  for (const Entity& e : entities_) cty.insert(e.code);
  EXPECT_EQ(tqsl, cty);
}

// Famous DXpedition calls and ordinary stations of many entities: the lookup puts each in the
// entity that cty.csv with its exact-call entries gives.
TEST_F(RealCtyTest, FiftyRealCallsAgainstExactCallMatching) {
  const char* const calls[] = {
      // DXpeditions and special stations
      "3Y0J", "VP8PJ", "K1N", "FT5ZM", "VK0EK", "3Y0X", "TX3X", "E31A", "P5/4L4FN", "ZL9HR", "VP6D", "KH1/KH7Z",
      "XR0ZR", "JD1BMM", "4U1UN", "4U1ITU", "1A0C", "BS7H", "VP8STI", "3C0W", "HK0NA", "VK9MT", "3D2CR", "7O2A",
      "ZS8M",
      // stations at home
      "JA1ABC", "K1ABC", "KH6ABC", "DL1ABC", "VK2ABC/P", "W1AW", "G3ABC", "EA8AK", "OH0Z", "JW5X", "UA0ABC",
      "ZS6ABC", "4X4ABC", "VU2ABC", "BY1AA", "HL1ABC", "UN7ABC", "GM3ABC", "IT9ABC", "TA1ABC", "R1FJ", "CE0Y",
      "A5A", "Z60A", "TN5R"};
  ASSERT_EQ(std::size(calls), 50u);
  CtyMatcher cty(entities_);
  std::set<std::string> misses;
  for (const char* call : calls) {
    std::optional<Answer> full = cty.with_exact_calls(call);
    std::optional<Answer> got = lookup(call);
    if ((got ? got->code : 0) != (full ? full->code : 0)) {
      misses.insert(call);
      std::cout << "  miss " << call << ": lookup " << (got ? (std::ostringstream() << *got).str() : "none")
                << ", cty.csv " << (full ? (std::ostringstream() << *full).str() : "none") << "\n";
    }
  }
  std::cout << "  " << 50 - misses.size() << " of 50 calls give the entity of exact-call matching\n";
  EXPECT_EQ(misses, std::set<std::string>{});
}

}  // namespace
}  // namespace kavrel::cty
