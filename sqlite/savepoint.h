// A savepoint inside a transaction, as a scope guard: SAVEPOINT at construction, and unless
// release() or rollback() ended it, its destructor undoes what was written since and ends it.
// Same thread rules as the Database it runs on; its statements are the connection's prepared ones.
#pragma once

#include <string>

#include "sqlite/database.h"

namespace kavrel::sqlite {

class Savepoint {
 public:
  // SAVEPOINT name. The name is an SQL identifier the code chooses, never outside text. Throws Error.
  Savepoint(Database& db, std::string name);
  // ROLLBACK TO and RELEASE unless the savepoint has ended; failures are left to the enclosing
  // transaction's rollback.
  ~Savepoint();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

  // RELEASE name: what was written since stays, part of the enclosing transaction. Throws Error.
  void release();
  // ROLLBACK TO name, then RELEASE name: what was written since is undone, the transaction goes
  // on. Throws Error. Either call ends the savepoint, even when it fails: a failed one is not
  // run again by the destructor.
  void rollback();

 private:
  Database& db_;
  std::string name_;
  bool open_ = true;
};

}  // namespace kavrel::sqlite
