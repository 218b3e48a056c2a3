// End-to-end, POSIX only: a file-size limit (ulimit -f) put on the running server makes the
// append of a QSO fail with a 500 reply instead of SIGXFSZ ending the process.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "test_support/server_process.h"

namespace kavrel::test_support {
namespace {

const char* const SATLOG =
    R"({"call": "Q1AB", "mode": "FM", "satellite": "SO-50", "uplinkHz": 145850000, "downlinkHz": 436795000})";

TEST(FileSizeLimit, AppendBeyondTheLimitAnswers500AndTheServerServesOn) {
  ServerProcess server(std::string("[Logging]\nBACKUP_DAYS = 0\n"));
  server.start();
  ASSERT_TRUE(server.wait_until_serving()) << server.out() << server.err();
  ASSERT_EQ(http_post("/satlog", SATLOG).status, 200);
  std::filesystem::path log;
  for (const auto& entry : std::filesystem::directory_iterator(server.log_dir())) {
    if (entry.path().filename().string().rfind("SAT_real_time_log_", 0) == 0) log = entry.path();
  }
  ASSERT_FALSE(log.empty());
  const auto size = std::filesystem::file_size(log);

  // The next record cannot fit under the limit (nor can console lines past it).
  rlimit limit{};
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, nullptr, &limit), 0);
  limit.rlim_cur = size + 16;
  ASSERT_EQ(::prlimit(server.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);

  const HttpResult reply = http_post("/satlog", SATLOG);
  EXPECT_EQ(reply.status, 500) << reply.raw;
  EXPECT_EQ(std::filesystem::file_size(log), size);  // the record was written whole or not at all
  EXPECT_TRUE(server.running());
  EXPECT_EQ(http_get("/health").status, 200);
  EXPECT_EQ(server.interrupt(), 0);
}

}  // namespace
}  // namespace kavrel::test_support
