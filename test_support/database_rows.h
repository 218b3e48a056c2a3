// The rows of a query on a database file, read the way another program would read them while
// the server runs. Any thread; each call opens and closes its own connection.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrel::test_support {

// Each row of sql as its columns' text joined by '|' (NULL as "NULL"), on a read-only connection
// that waits up to 5 s for the locks of the server's checkpoints. Throws sqlite::Error when the
// file cannot be opened or the query fails.
std::vector<std::string> database_rows(const std::filesystem::path& db, const std::string& sql);

}  // namespace kavrel::test_support
