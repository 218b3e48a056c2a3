// Times 50,000 DXCC lookups with the plain scan (open, read, rank, sort, scan per call) and with
// the cached, indexed lookup on a generated prefix database of realistic size (340 entities,
// about 5,000 prefix items), checks that both give the same answers, and prints the figures.
// Given a dxcc_list.db (such as kavrel_dxcc_build makes from cty.csv), it times the cached lookup
// on that file instead: loading the tables, lookups on a file in service, lookups on a file
// written a moment ago. Single-threaded; writes temporary databases.
// Usage: bench_dxcc [lookups] [dxcc_list.db]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "logbook/dxcc_lookup.h"
#include "logbook/tests/dxcc_literal_lookup.h"
#include "sqlite/database.h"

namespace fs = std::filesystem;

namespace {

struct Entity {
  std::string prefixes;  // comma-separated
  std::string name;
};

// 340 entities: each owns a few prefix blocks and lists 8 to 22 items of 1 to 5 characters,
// now and then a range, the way real prefix lists look.
std::vector<Entity> generate_entities(std::mt19937& rng, std::vector<std::string>& all_items) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string digits = "0123456789";
  auto pick = [&](const std::string& from) { return from[rng() % from.size()]; };
  std::vector<Entity> entities;
  for (int e = 0; e < 340; ++e) {
    Entity entity;
    entity.name = "Entity " + std::to_string(e + 1);
    int items = 8 + static_cast<int>(rng() % 15);
    std::string base = {pick(letters), (rng() % 2) ? pick(letters) : pick(digits)};
    for (int i = 0; i < items; ++i) {
      std::string item;
      switch (rng() % 6) {
        case 0: item = base; break;
        case 1: item = base + pick(digits); break;
        case 2: item = base + pick(digits) + pick(letters); break;
        case 3: item = std::string{pick(letters), pick(letters)} + pick(digits) + pick(letters) + pick(letters); break;
        case 4: item = std::string{pick(letters), pick(digits)}; break;
        default: {
          char a = pick(letters);
          item = std::string{base[0], a} + "-" + std::string{base[0], static_cast<char>(std::min<int>(a + 2, 'Z'))};
        }
      }
      if (!entity.prefixes.empty()) entity.prefixes += ",";
      entity.prefixes += item;
      all_items.push_back(item);
    }
    entities.push_back(std::move(entity));
  }
  return entities;
}

void write_db(const fs::path& path, const std::vector<Entity>& entities) {
  fs::remove(path);
  kavrel::sqlite::Database db(path);
  db.exec("CREATE TABLE dxcc (Prefix TEXT, Entity TEXT, Continent TEXT, ITU INTEGER, CQZONE INTEGER, DXCCCode INTEGER)");
  kavrel::sqlite::Transaction transaction(db);
  kavrel::sqlite::Statement st(db, "INSERT INTO dxcc VALUES (?, ?, 'EU', ?, ?, ?)");
  int n = 0;
  for (const Entity& e : entities) {
    ++n;
    st.reset();
    st.bind(1, std::string_view(e.prefixes));
    st.bind(2, std::string_view(e.name));
    st.bind(3, std::int64_t{1 + n % 75});
    st.bind(4, std::int64_t{1 + n % 40});
    st.bind(5, std::int64_t{n});
    st.step();
  }
  transaction.commit();
}

template <typename Lookup>
double time_lookups(const std::vector<std::string>& calls, Lookup lookup, std::vector<std::string>& answers) {
  auto start = std::chrono::steady_clock::now();
  for (const std::string& call : calls) {
    std::optional<kavrel::logbook::DxccResult> r = lookup(call);
    answers.push_back(r ? kavrel::logbook::field_text(r->entity) : "-");
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "n/a";
  return one + " " + five + " " + fifteen;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The prefix items of table dxcc (ranges left out), for making calls.
std::vector<std::string> prefix_items_of(const fs::path& path) {
  std::vector<std::string> items;
  try {
    kavrel::sqlite::Database db(path, kavrel::sqlite::kOpenReadOnly);
    kavrel::sqlite::Statement st(db, "SELECT Prefix FROM dxcc");
    while (st.step()) {
      for (const std::string& item : kavrel::logbook::split_prefix_items(std::string(st.column_text(0)))) {
        if (!item.empty() && item.find('-') == std::string::npos) items.push_back(item);
      }
    }
  } catch (const kavrel::sqlite::Error&) {  // no table dxcc: no items
  }
  return items;
}

// The cached lookup on a real database: the same calls whatever tables the file holds (built
// from its prefix items, with portable and DXpedition calls among them).
int bench_real_database(int lookups, const fs::path& source) {
  const std::vector<std::string> items = prefix_items_of(source);
  if (items.empty()) {
    std::fprintf(stderr, "bench_dxcc: %s has no prefix items in table dxcc\n", source.string().c_str());
    return 1;
  }
  const char* const dxpeditions[] = {"3Y0J", "VP8PJ", "VK0EK", "3Y0X", "TX3X", "VP6D", "JD1BMM",
                                     "4U1UN", "4U1ITU", "BS7H", "VP8STI", "HK0NA", "3D2CR", "7O2A"};
  std::mt19937 rng(3402);
  std::vector<std::string> calls;
  for (int i = 0; i < lookups; ++i) {
    std::string call = items[rng() % items.size()] + std::to_string(rng() % 10) + "AB";
    switch (rng() % 20) {
      case 0: call += "/P"; break;
      case 1: call = "JA1ABC/" + items[rng() % items.size()].substr(0, 2) + "1"; break;
      case 2: call = dxpeditions[rng() % std::size(dxpeditions)]; break;
      default: break;
    }
    calls.push_back(call);
  }
  const fs::path dir = fs::temp_directory_path();
  const fs::path aged[2] = {dir / "kavrel_bench_dxcc_a.db", dir / "kavrel_bench_dxcc_b.db"};
  for (const fs::path& p : aged) {
    fs::copy_file(source, p, fs::copy_options::overwrite_existing);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // Loading: every new lookup reads its file at its first call.
  const int loads = 20;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < loads; ++i) kavrel::logbook::DxccLookup(aged[i % 2]).lookup_entity("K1ABC");
  const double load_s = seconds_since(start) / loads;

  std::vector<std::string> answers;
  const kavrel::logbook::DxccLookup in_service_lookup(aged[1]);
  const double in_service = time_lookups(calls, [&](const std::string& c) { return in_service_lookup.lookup_entity(c); },
                                         answers);
  int found = 0;
  for (const std::string& a : answers) found += a != "-";
  // A file written a moment ago, as scripts/run.sh leaves it for the first start.
  const fs::path fresh = dir / "kavrel_bench_dxcc_fresh.db";
  fs::copy_file(source, fresh, fs::copy_options::overwrite_existing);
  fs::last_write_time(fresh, fs::file_time_type::clock::now());
  // Over a second of lookups, so that the lookup's checks of a young file are in the figure.
  std::vector<std::string> fresh_answers;
  const kavrel::logbook::DxccLookup fresh_lookup(fresh);
  start = std::chrono::steady_clock::now();
  double fresh_s = 0;
  int fresh_lookups = 0;
  do {
    fresh_answers.clear();
    fresh_s += time_lookups(calls, [&](const std::string& c) { return fresh_lookup.lookup_entity(c); },
                            fresh_answers);
    fresh_lookups += lookups;
  } while (seconds_since(start) < 1.0);
  const double fresh_age = seconds_since(start);
  std::printf("DXCC database %s: %zu prefix items; load average %s\n", source.string().c_str(), items.size(),
              load_average().c_str());
  std::printf("%d lookups (%d found an entity), %s\n", lookups, found,
              answers == fresh_answers ? "same answers on both files" : "ANSWERS DIFFER between the files");
  std::printf("load tables       : %8.2f ms per load\n", load_s * 1e3);
  std::printf("file in service   : %8.3f s  (%8.2f us per lookup)\n", in_service, in_service * 1e6 / lookups);
  std::printf("file just written : %8.3f s  (%8.2f us per lookup, %d lookups within %.1f s of the write)\n",
              fresh_s, fresh_s * 1e6 / fresh_lookups, fresh_lookups, fresh_age);
  for (const fs::path& p : aged) fs::remove(p);
  fs::remove(fresh);
  return answers == fresh_answers ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int lookups = argc > 1 ? std::stoi(argv[1]) : 50000;
  if (argc > 2) return bench_real_database(lookups, argv[2]);
  std::mt19937 rng(3401);
  std::vector<std::string> items;
  std::vector<Entity> entities = generate_entities(rng, items);
  fs::path path = fs::temp_directory_path() / "kavrel_bench_dxcc_list.db";
  write_db(path, entities);
  // A database in service was written long ago; a file modified in the last seconds is re-read
  // on every lookup (its file times may not show a further write yet).
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));

  // Calls built from the listed prefixes (digits and letters appended), a few portable calls and
  // a few that match nothing.
  std::vector<std::string> calls;
  for (int i = 0; i < lookups; ++i) {
    std::string prefix = items[rng() % items.size()];
    if (prefix.find('-') != std::string::npos) prefix = prefix.substr(0, 2);
    std::string call = prefix + std::to_string(rng() % 10) + "AB";
    switch (rng() % 20) {
      case 0: call += "/P"; break;
      case 1: call = "Q1AB/" + items[rng() % items.size()].substr(0, 2) + "1"; break;
      case 2: call = "0" + call; break;
      default: break;
    }
    calls.push_back(call);
  }

  std::vector<std::string> literal_answers, indexed_answers;
  double literal = time_lookups(calls, [&](const std::string& c) { return kavrel::reference::literal_lookup(path, c); },
                                literal_answers);
  const kavrel::logbook::DxccLookup lookup(path);
  double indexed = time_lookups(calls, [&](const std::string& c) { return lookup.lookup_entity(c); },
                                indexed_answers);
  int differences = 0, found = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (literal_answers[i] != indexed_answers[i]) ++differences;
    if (indexed_answers[i] != "-") ++found;
  }
  std::printf("DXCC database: %zu entities, %zu prefix items; load average %s\n", entities.size(), items.size(),
              load_average().c_str());
  std::printf("%d lookups (%d found an entity), %d answers differ\n", lookups, found, differences);
  std::printf("plain scan : %8.3f s  (%8.1f us per lookup)\n", literal, literal * 1e6 / lookups);
  std::printf("indexed    : %8.3f s  (%8.2f us per lookup)\n", indexed, indexed * 1e6 / lookups);
  std::printf("speed-up   : %8.0fx\n", literal / indexed);
  fs::remove(path);
  return differences == 0 ? 0 : 1;
}
