// /satsearch answered: the logbook searched with the parsed filters, its rows as JSON values or
// written straight into the reply text. Route threads call these; they read the logbook.
#include "log_server/search_reply.h"

#include <array>
#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include "formats/json.h"
#include "log_server/routes.h"
#include "logbook/first_qsos.h"
#include "platform/platform.h"
#include "sqlite/database.h"
#include "uploads/upload_ledger.h"

namespace kavrel::log_server {
using formats::JsonObject;
using formats::JsonValue;
namespace {

// A stored value as to_json writes json_of(value).
void append_json_field(std::string& out, const sqlite::ValueView& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, *i).ptr);
  } else if (auto* d = std::get_if<double>(&value)) {
    formats::append_double(out, *d);
  } else if (auto* t = std::get_if<std::string_view>(&value)) {
    formats::append_json_string(out, *t);
  } else {
    out += "null";
  }
}

JsonValue json_of(const logbook::FieldValue& value) {
  if (auto* i = std::get_if<std::int64_t>(&value)) return JsonValue(*i);
  if (auto* d = std::get_if<double>(&value)) return JsonValue(*d);
  if (auto* t = std::get_if<std::string>(&value)) return JsonValue(*t);
  return JsonValue();
}

}  // namespace

SearchResult search_kavrel_qsos(const logbook::SearchFilters& filters,
                                const std::filesystem::path& db_path) {
  logbook::FoundQsos found = logbook::search_qsos(filters, db_path);
  SearchResult result;
  result.count = found.count;
  result.rows.reserve(found.rows.size());
  for (const logbook::QsoRecord& row : found.rows) {
    JsonObject object;
    object.reserve(row.fields().size());
    for (const auto& [name, value] : row.fields()) object.emplace_back(name, json_of(value));
    result.rows.emplace_back(std::move(object));
  }
  return result;
}

http::HttpReply search_kavrel_qsos_reply(const logbook::SearchFilters& filters,
                                         const std::filesystem::path& db_path,
                                         std::size_t memory_limit) {
  logbook::SearchReaders once(db_path, 0);
  return search_kavrel_qsos_reply(filters, once, memory_limit);
}

// A search of this many rows hands the memory it freed back to the system.
constexpr std::int64_t GIVE_BACK_ROWS = 5000;

namespace {

// A page of rows (filters.limit): the count of every matching row, and each row of the page with
// its new marks and its upload ledger's states, read on a second borrowed connection after the
// page's rows (at most SEARCH_PAGE_MAX: a few indexed lookups each).
http::HttpReply search_page_reply(const logbook::SearchFilters& filters, logbook::SearchReaders& readers) {
  std::vector<std::pair<logbook::QsoRecord, std::int64_t>> rows;
  const std::int64_t count =
      logbook::for_each_found_qso(filters, readers, [&](const logbook::FoundRow& found, std::int64_t id) {
        logbook::QsoRecord row;
        for (std::size_t i = 0; i < found.size(); ++i) row.set(logbook::FOUND_COLUMNS[i], sqlite::to_value(found[i]));
        rows.emplace_back(std::move(row), id);
      });
  formats::JsonArray results;
  results.reserve(rows.size());
  if (!rows.empty()) {
    logbook::SearchReaders::Lease lease = readers.borrow();
    sqlite::Transaction snapshot(lease.db());
    for (const auto& [row, id] : rows) {
      JsonObject object;
      object.reserve(row.fields().size() + 2);
      for (const auto& [name, value] : row.fields()) object.emplace_back(name, json_of(value));
      const logbook::NewMarks marks = logbook::new_marks_of_row(lease.db(), id).value_or(logbook::NewMarks{});
      object.emplace_back("new", JsonObject{{"call", marks.call}, {"onSatellite", marks.on_satellite},
                                            {"dxcc", marks.dxcc}});
      JsonObject uploads;
      for (uploads::LedgerRow& u : uploads::ledger_rows_of_in(lease.db(), logbook::get_qso_identity(row))) {
        uploads.emplace_back(uploads::service_name(u.service),
                             JsonObject{{"state", uploads::state_name(u.state)},
                                        {"changedAt", std::move(u.changed_at)},
                                        {"outcome", std::move(u.outcome)}});
      }
      object.emplace_back("uploads", std::move(uploads));
      results.emplace_back(std::move(object));
    }
  }
  const auto shown = static_cast<std::int64_t>(results.size());
  return json_reply(200, {{"status", "ok"}, {"count", count}, {"shown", shown}, {"truncated", false},
                          {"offset", filters.offset}, {"results", std::move(results)}});
}

}  // namespace

http::HttpReply search_kavrel_qsos_reply(const logbook::SearchFilters& filters,
                                         logbook::SearchReaders& readers,
                                         std::size_t memory_limit) {
  if (filters.limit) return search_page_reply(filters, readers);
  // Row member names as written, each followed by ": ".
  static const std::array<std::string, logbook::FOUND_COLUMNS.size()> NAMES = [] {
    std::array<std::string, logbook::FOUND_COLUMNS.size()> names;
    for (std::size_t i = 0; i < names.size(); ++i) {
      formats::append_json_string(names[i], logbook::FOUND_COLUMNS[i]);
      names[i] += ": ";
    }
    return names;
  }();
  constexpr std::size_t PIECE = std::size_t{64} * 1024;

  auto body = std::make_shared<http::SpooledBody>(memory_limit);
  std::string piece;
  std::int64_t shown = 0;
  const std::int64_t count =
      logbook::for_each_found_qso(filters, readers, [&](const logbook::FoundRow& row) {
        piece += shown++ == 0 ? "{" : ", {";
        for (std::size_t i = 0; i < row.size(); ++i) {
          if (i > 0) piece += ", ";
          piece += NAMES[i];
          append_json_field(piece, row[i]);
        }
        piece += '}';
        if (piece.size() >= PIECE) {
          body->append(piece);
          piece.clear();
        }
      });
  piece += "]}";
  body->append(piece);
  // count and shown come before the rows in the reply; both are known only now.
  body->set_lead(R"({"status": "ok", "count": )" + std::to_string(count) + R"(, "shown": )" +
                 std::to_string(shown) + R"(, "truncated": false, "results": [)");
  http::HttpReply reply{200, http::JSON_CONTENT_TYPE, std::string(), true};
  reply.body_source = std::move(body);
  // A large search freed much on this thread (the rows read, SQLite's pages beyond its cache).
  if (count >= GIVE_BACK_ROWS) platform::give_back_free_memory();
  return reply;
}

}  // namespace kavrel::log_server
