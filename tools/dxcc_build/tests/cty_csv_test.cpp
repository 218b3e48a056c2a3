// Tests of the cty.csv reader, the grouping into dxcc rows and the database writer on a small
// country file, through the log server's own lookup, and of the command line's failure paths.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "logbook/dxcc_lookup.h"
#include "platform/platform.h"
#include "test_support/environment.h"
#include "tools/dxcc_build/cty_csv.h"
#include "tools/dxcc_build/dxcc_db_writer.h"
#include "tools/dxcc_build/dxcc_table.h"

namespace kavrel::cty {
namespace {

namespace fs = std::filesystem;

const char* const FIXTURE =
    "K,United States,291,NA,5,8,37.60,91.87,5.0,AA K N W =K1ABC/MM(2)[2] AA0(4)[7] K0(4)[7] KL(1)[1] "
    "=KH6/K2XYZ(3)[6] =w1low;\n"
    "KH6,Hawaii,110,OC,31,61,21.12,157.48,10.0,AH6 KH6 KH7 =K1HI;\r\n"
    "I,Italy,248,EU,15,28,42.82,-12.58,-1.0,I 4U;\n"
    "*IG9,African Italy,248,AF,33,37,35.67,-12.67,-1.0,IG9 IH9 =IO9Y;\n"
    "*IT9,Sicily,248,EU,15,28,37.50,-14.00,-1.0,IT9 IW9 =IO9Y;\n"
    "\n"
    "VK,Australia,150,OC,30,59,-23.70,-132.33,-10.0,VK AX VK4[55] VK6(29)[58] VK9X{AS}<-10.5/-105.7>~-7.0~ =VER20230502;\n";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class DxccBuildTest : public testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    dir_ = fs::temp_directory_path() /
           ("kavrel_dxcc_build_test_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
            "_" + std::to_string(counter++));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  int run_tool(const std::string& args) {
    std::string cmd = std::string(KAVREL_DXCC_BUILD_BINARY) + " " + args + " >" + (dir_ / "out.txt").string() +
                      " 2>" + (dir_ / "err.txt").string();
    return test_support::system_exit_code(std::system(cmd.c_str()));
  }
  fs::path dir_;
};

TEST(CtyCsvParse, ReadsFieldsItemsAndOverrides) {
  std::vector<Entity> entities = parse_cty_csv(FIXTURE);
  ASSERT_EQ(entities.size(), 6u);
  const Entity& k = entities[0];
  EXPECT_EQ(k.name, "United States");
  EXPECT_EQ(k.code, 291);
  EXPECT_EQ(k.zones, (Zones{5, 8, "NA"}));
  ASSERT_EQ(k.items.size(), 10u);
  EXPECT_TRUE(k.items[4].exact);
  EXPECT_EQ(k.items[4].text, "K1ABC/MM");
  EXPECT_EQ(k.items[5].text, "AA0");
  EXPECT_EQ(k.items[5].zones, (Zones{4, 7, "NA"}));
  EXPECT_TRUE(entities[3].wae);
  EXPECT_EQ(entities[5].line, 7);  // the blank line counts
  const Item& vk9x = entities[5].items[4];
  EXPECT_EQ(vk9x.text, "VK9X");
  EXPECT_EQ(vk9x.zones, (Zones{30, 59, "AS"}));
  EXPECT_EQ(cty_version(entities), "20230502");
}

TEST(CtyCsvParse, ReportsLineAndReason) {
  const std::string good = "KH6,Hawaii,110,OC,31,61,21.12,157.48,10.0,KH6;\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K N", "line 1: prefix list does not end with ';' (file truncated?)"},
      {good + "K,United States,291,N", "line 2: expected 10 fields, found 4 (file truncated?)"},
      {good + good + "K,United States,291,NA,5,8,37.60,91.87,5.0,K,N;", "line 3: expected 10 fields, found 11"},
      {"K,United States,x,NA,5,8,37.60,91.87,5.0,K;", "line 1: DXCC code \"x\" is not a positive number"},
      {"K,United States,291,XX,5,8,37.60,91.87,5.0,K;", "line 1: unknown continent \"XX\""},
      {"K,United States,291,NA,41,8,37.60,91.87,5.0,K;", "line 1: entity: CQ zone \"41\" is not a number from 1 to 40"},
      {"K,United States,291,NA,5,,37.60,91.87,5.0,K;", "line 1: entity: ITU zone \"\" is not a number from 1 to 90"},
      {"K,United States,291,NA,5,8,north,91.87,5.0,K;", "line 1: latitude \"north\" is not a number"},
      {"K,,291,NA,5,8,37.60,91.87,5.0,K;", "line 1: empty entity name"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K0(4;", "line 1: item \"K0(4\": unterminated '('"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K0(99);", "line 1: item \"K0(99)\": CQ zone \"99\" is not a number from 1 to 40"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K0[4]x;", "line 1: item \"K0[4]x\": unexpected character 'x'"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K-1;", "line 1: item \"K-1\": unexpected character '-'"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K0{XX};", "line 1: item \"K0{XX}\": unknown continent \"XX\""},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,= K;", "line 1: item \"=\": no prefix or callsign"},
      {good + "K,United States,291,NA,5,8,37.60,91.87,5.0,K =K1ABC(99);",
       "line 2: item \"=K1ABC(99)\": CQ zone \"99\" is not a number from 1 to 40"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K =K1-ABC;", "line 1: item \"=K1-ABC\": unexpected character '-'"},
      {"K,United States,291,NA,5,8,37.60,91.87,5.0,K =K1ABC{XX};", "line 1: item \"=K1ABC{XX}\": unknown continent \"XX\""},
      {"", "line 1: no entities in the file"},
      {"\x89PNG\r\n\x1a\n", "line 1: expected 10 fields, found 1 (file truncated?)"},
  };
  for (const auto& [text, message] : cases) {
    try {
      parse_cty_csv(text);
      ADD_FAILURE() << "no error for: " << text;
    } catch (const CtyError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(DxccTableBuild, OneRowPerEntityZonesAndLength) {
  DxccTable table = build_dxcc_table(parse_cty_csv(FIXTURE));
  const std::vector<DxccRow> expected = {
      {"AA", "United States", "NA", 8, 5, 291},   {"K,N,W", "United States", "NA", 8, 5, 291},
      {"AA0", "United States", "NA", 7, 4, 291},  {"K0", "United States", "NA", 7, 4, 291},
      {"KL", "United States", "NA", 1, 1, 291},   {"AH6,KH6,KH7", "Hawaii", "OC", 61, 31, 110},
      {"I", "Italy", "EU", 28, 15, 248},          {"4U", "Italy", "EU", 28, 15, 248},
      {"IG9,IH9", "Italy", "AF", 37, 33, 248},    {"IT9,IW9", "Italy", "EU", 28, 15, 248},
      {"VK,AX", "Australia", "OC", 59, 30, 150},  {"VK4", "Australia", "OC", 55, 30, 150},
      {"VK6", "Australia", "OC", 58, 29, 150},    {"VK9X", "Australia", "AS", 59, 30, 150},
  };
  EXPECT_EQ(table.rows, expected);
  // Upper case; a WAE row's entry under its DXCC entity; a repeated call keeps its first listing.
  const std::vector<ExactRow> exact = {
      {"K1ABC/MM", "United States", "NA", 2, 2, 291}, {"KH6/K2XYZ", "United States", "NA", 6, 3, 291},
      {"W1LOW", "United States", "NA", 8, 5, 291},    {"K1HI", "Hawaii", "OC", 61, 31, 110},
      {"IO9Y", "Italy", "AF", 37, 33, 248},           {"VER20230502", "Australia", "OC", 59, 30, 150},
  };
  EXPECT_EQ(table.exact, exact);
  EXPECT_EQ(table.entities, 4);
  // Each entity's own place (not its WAE rows'), longitude turned east positive.
  const std::vector<PlaceRow> places = {{291, "United States", 37.60, -91.87}, {110, "Hawaii", 21.12, -157.48},
                                        {248, "Italy", 42.82, 12.58}, {150, "Australia", -23.70, 132.33}};
  EXPECT_EQ(table.places, places);
  EXPECT_EQ(table.prefix_items, 21);
  EXPECT_EQ(table.exact_calls, 7);

  try {
    build_dxcc_table(parse_cty_csv("K,United States,291,NA,5,8,37.60,91.87,5.0,K;\n"
                                   "*IG9,African Italy,248,AF,33,37,35.67,-12.67,-1.0,IG9;\n"));
    ADD_FAILURE() << "WAE row without its entity accepted";
  } catch (const CtyError& e) {
    EXPECT_EQ(std::string(e.what()), "line 2: WAE row *IG9 has no DXCC entity with code 248");
  }
}

TEST_F(DxccBuildTest, LookupGivesTheExactCallOrLongestPrefixOfTheCountryFile) {
  fs::path db = dir_ / "dxcc_list.db";
  write_dxcc_db(build_dxcc_table(parse_cty_csv(FIXTURE)), {"fixture", "20230502"}, db);
  EXPECT_FALSE(fs::exists(dir_ / "dxcc_list.db.tmp"));
  struct Case {
    const char* call;
    const char* entity;
    const char* continent;
    std::int64_t itu, cq, code;
  };
  const Case cases[] = {
      {"K1ABC", "United States", "NA", 8, 5, 291},  {"AA0XX", "United States", "NA", 7, 4, 291},
      {"AA1XX", "United States", "NA", 8, 5, 291},  {"K0ABC", "United States", "NA", 7, 4, 291},
      {"KL7ABC", "United States", "NA", 1, 1, 291}, {"KH6ABC", "Hawaii", "OC", 61, 31, 110},
      {"K1ABC/KH6", "Hawaii", "OC", 61, 31, 110},   {"K1HIX", "United States", "NA", 8, 5, 291},
      // Exact calls: as received, after the portable-prefix swap, and in the swapped form
      {"K1HI", "Hawaii", "OC", 61, 31, 110},        {"K1ABC/MM", "United States", "NA", 2, 2, 291},
      {"K2XYZ/KH6", "United States", "NA", 6, 3, 291}, {"KH6/K2XYZ", "United States", "NA", 6, 3, 291},
      {"IO9Y", "Italy", "AF", 37, 33, 248},         {"W1LOW", "United States", "NA", 8, 5, 291},
      {"IG9ABC", "Italy", "AF", 37, 33, 248},       {"IT9ABC", "Italy", "EU", 28, 15, 248},
      {"I1ABC", "Italy", "EU", 28, 15, 248},        {"VK4ABC", "Australia", "OC", 55, 30, 150},
      {"VK6ABC/P", "Australia", "OC", 58, 29, 150}, {"VK9XA", "Australia", "AS", 59, 30, 150},
  };
  const logbook::DxccLookup lookup(db);
  for (const Case& c : cases) {
    std::optional<logbook::DxccResult> r = lookup.lookup_entity(c.call);
    ASSERT_TRUE(r) << c.call;
    EXPECT_EQ(*r, (logbook::DxccResult{std::string(c.entity), std::string(c.continent), c.itu, c.cq, c.code}))
        << c.call;
  }
  EXPECT_FALSE(lookup.lookup_entity("JA1ABC"));
}

// A database the log server holds open (on Windows an open file cannot be replaced) is replaced
// once it is let go, within the builder's retries.
TEST_F(DxccBuildTest, ReplacesADatabaseThatIsOpenForAMoment) {
  fs::path db = dir_ / "dxcc_list.db";
  write_dxcc_db(build_dxcc_table(parse_cty_csv(FIXTURE)), {"fixture", "20230502"}, db);
  auto reader = std::make_unique<std::ifstream>(db, std::ios::binary);
  ASSERT_TRUE(*reader);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    reader.reset();
  });
  EXPECT_NO_THROW(write_dxcc_db(build_dxcc_table(parse_cty_csv(FIXTURE)), {"again", "20230503"}, db));
  release.join();
  EXPECT_TRUE(logbook::DxccLookup(db).lookup_entity("K1ABC"));
}

TEST_F(DxccBuildTest, CommandLineBuildsAndFailsWithoutTouchingTheDatabase) {
  fs::path csv = write("cty.csv", FIXTURE);
  fs::path db = dir_ / "dxcc_list.db";
  ASSERT_EQ(run_tool(csv.string() + " " + db.string()), 0) << read_file(dir_ / "err.txt");
  // The program's text output has the platform's line ends.
  EXPECT_EQ(read_file(dir_ / "out.txt"),
            kavrel::platform::native_line_ends(
                db.string() + " written from " + csv.string() +
                " (version 20230502): 4 DXCC entities, 14 rows, 21 prefix items, 6 exact calls\n"));
  const std::string built = read_file(db);

  struct Case {
    std::string args;
    int status;
    std::string error;
  };
  fs::path truncated = write("truncated.csv", std::string(FIXTURE).substr(0, std::string(FIXTURE).size() - 30));
  fs::path malformed = write("malformed.csv", "K,United States,291,NA,5,8,37.60,91.87,5.0,K0(4;\n");
  const std::vector<Case> cases = {
      {(dir_ / "missing.csv").string() + " " + db.string(), 1,
       "kavrel_dxcc_build: " + (dir_ / "missing.csv").string() + ": no such file\n"},
      {truncated.string() + " " + db.string(), 1,
       "kavrel_dxcc_build: " + truncated.string() + ": line 7: prefix list does not end with ';' (file truncated?)\n"},
      {malformed.string() + " " + db.string(), 1,
       "kavrel_dxcc_build: " + malformed.string() + ": line 1: item \"K0(4\": unterminated '('\n"},
      {csv.string(), 2, "usage: kavrel_dxcc_build <cty.csv> <dxcc_list.db>\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run_tool(c.args), c.status) << c.args;
    EXPECT_EQ(read_file(dir_ / "err.txt"), kavrel::platform::native_line_ends(c.error));
    EXPECT_EQ(read_file(db), built) << "database changed by: " << c.args;
    EXPECT_FALSE(fs::exists(dir_ / "dxcc_list.db.tmp"));
  }
  // A target that cannot be written: the error names it, and no file is left behind.
  fs::path nowhere = dir_ / "no_such_dir" / "dxcc_list.db";
  EXPECT_EQ(run_tool(csv.string() + " " + nowhere.string()), 1);
  EXPECT_NE(read_file(dir_ / "err.txt").find(nowhere.string() + ".tmp: unable to open database file"), std::string::npos)
      << read_file(dir_ / "err.txt");
  EXPECT_FALSE(fs::exists(nowhere.parent_path()));
}

}  // namespace
}  // namespace kavrel::cty
