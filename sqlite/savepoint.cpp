// The savepoint guard: its three statements are prepared once per connection and name.
#include "sqlite/savepoint.h"

#include <utility>

namespace kavrel::sqlite {

Savepoint::Savepoint(Database& db, std::string name) : db_(db), name_(std::move(name)) {
  db_.prepared("SAVEPOINT " + name_).step();
}

Savepoint::~Savepoint() {
  if (!open_) return;
  try {
    rollback();
  } catch (...) {
  }
}

void Savepoint::release() {
  open_ = false;
  db_.prepared("RELEASE " + name_).step();
}

void Savepoint::rollback() {
  open_ = false;
  db_.prepared("ROLLBACK TO " + name_).step();
  db_.prepared("RELEASE " + name_).step();
}

}  // namespace kavrel::sqlite
