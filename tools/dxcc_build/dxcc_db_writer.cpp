// SQLite writer of dxcc_list.db: one transaction into a temporary file, then a rename.
#include "tools/dxcc_build/dxcc_db_writer.h"

#include <sqlite3.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace kavrel::cty {
namespace {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// Removes the temporary file unless the build went through.
class TempFile {
 public:
  explicit TempFile(std::filesystem::path path) : path_(std::move(path)) { remove(); }
  ~TempFile() {
    if (!kept_) remove();
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  void remove() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    std::filesystem::path journal = path_;
    journal += "-journal";
    std::filesystem::remove(journal, ec);
  }
  std::filesystem::path path_;
  bool kept_ = false;
};

class Writer {
 public:
  explicit Writer(const std::filesystem::path& path) : path_(path) {
    sqlite3* raw = nullptr;
    std::u8string name = path.u8string();
    int rc = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(raw);
    if (rc != SQLITE_OK) fail();
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
  }
  Statement prepare(const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) fail();
    return Statement(raw);
  }
  void step(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) fail();
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  void close() {
    if (sqlite3_close(db_.get()) != SQLITE_OK) fail();
    db_.release();
  }
  [[noreturn]] void fail() {
    throw std::runtime_error(path_.string() + ": " + (db_ ? sqlite3_errmsg(db_.get()) : "out of memory"));
  }

 private:
  std::filesystem::path path_;
  Connection db_;
};

void bind_text(sqlite3_stmt* st, int index, const std::string& text) {
  sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

}  // namespace

void write_dxcc_db(const DxccTable& table, const BuildInfo& info, const std::filesystem::path& db_path) {
  std::filesystem::path tmp_path = db_path;
  tmp_path += ".tmp";
  TempFile tmp(tmp_path);
  {
    Writer w(tmp.path());
    w.exec("BEGIN");
    w.exec("CREATE TABLE dxcc (Prefix TEXT NOT NULL, Entity TEXT NOT NULL, Continent TEXT NOT NULL, "
           "ITU INTEGER NOT NULL, CQZONE INTEGER NOT NULL, DXCCCode INTEGER NOT NULL)");
    w.exec("CREATE TABLE build_info (Key TEXT PRIMARY KEY, Value TEXT NOT NULL)");
    {
      Statement st = w.prepare("INSERT INTO dxcc (Prefix, Entity, Continent, ITU, CQZONE, DXCCCode) VALUES (?, ?, ?, ?, ?, ?)");
      for (const DxccRow& row : table.rows) {
        bind_text(st.get(), 1, row.prefix);
        bind_text(st.get(), 2, row.entity);
        bind_text(st.get(), 3, row.continent);
        sqlite3_bind_int(st.get(), 4, row.itu);
        sqlite3_bind_int(st.get(), 5, row.cq);
        sqlite3_bind_int(st.get(), 6, row.code);
        w.step(st.get());
      }
      Statement info_st = w.prepare("INSERT INTO build_info (Key, Value) VALUES (?, ?)");
      auto put = [&](const std::string& key, const std::string& value) {
        bind_text(info_st.get(), 1, key);
        bind_text(info_st.get(), 2, value);
        w.step(info_st.get());
      };
      put("source", info.source);
      put("cty_version", info.cty_version);
      put("entities", std::to_string(table.entities));
      put("prefix_items", std::to_string(table.prefix_items));
      put("exact_calls_left_out", std::to_string(table.exact_calls));
    }
    w.exec("COMMIT");
    w.close();
  }
  std::error_code ec;
  std::filesystem::rename(tmp.path(), db_path, ec);
  if (ec) throw std::runtime_error(db_path.string() + ": cannot put the new database in place: " + ec.message());
  tmp.keep();
}

}  // namespace kavrel::cty
