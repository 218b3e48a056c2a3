// The ADIF writer against a short write on POSIX: a file size limit in a forked child stops the
// append part-way, as a full disk does.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "formats/input_errors.h"
#include "formats/settings.h"
#include "logbook/adif_writer.h"
#include "test_support/console_recording.h"
#include "test_support/scratch_dir.h"

namespace kavrel::logbook {
namespace {

namespace chrono = std::chrono;
using test_support::read_bytes;
using test_support::ScratchDir;
using test_support::write_bytes;

const char* kFullSettings = "[Logging]\nSTATION_CALLSIGN = JA1XYZ \nMY_GRIDSQUARE = PM95vq\n";

chrono::sys_seconds utc(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
  return chrono::sys_days{chrono::year{y} / chrono::month{m} / chrono::day{d}} + chrono::hours{hh} +
         chrono::minutes{mm} + chrono::seconds{ss};
}

// A file size limit in a child process makes the write stop part-way, as a full disk does:
// the monthly log must come back byte for byte, and the next record must start its own line.
TEST(AdifWriter, ShortWriteLeavesTheFileAsItWas) {
  const formats::Settings settings = formats::Settings::parse(kFullSettings);
  const std::string previous = "<CALL:4>Q0OLD <EOR>\n";
  for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{40}, std::size_t{150}}) {
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    ScratchDir dir;
    const auto log = dir.path() / "SAT_real_time_log_2024_05.adi";
    write_bytes(log, previous);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(previous.size() + room), static_cast<rlim_t>(previous.size() + room)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
      try {
        create_kavrel_adif({.call = "Q1AB", .mode = "FM", .satellite = "SO-50", .uplink_hz = 145900000.0,
                            .downlink_hz = 435795000.0, .qso_datetime = utc(2024, 5, 1, 9, 30, 0)},
                           settings, dir.path());
      } catch (const formats::RequestError&) {
        _exit(2);
      } catch (const std::runtime_error& e) {
        _exit(std::string(e.what()).starts_with("Cannot write ADIF log ") ? 0 : 4);
      }
      _exit(1);  // the record fitted: the room is too large for this test
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_bytes(log), previous);

    test_support::start_console_recording();
    const auto next = create_kavrel_adif({.call = "Q2CD", .mode = "FM", .satellite = "SO-50", .uplink_hz = 145900000.0,
                                          .downlink_hz = 435795000.0, .qso_datetime = utc(2024, 5, 1, 9, 31, 0)},
                                         settings, dir.path());
    test_support::stop_console_recording();
    EXPECT_EQ(read_bytes(log), previous + next.record);
  }
}

}  // namespace
}  // namespace kavrel::logbook
