// LoTW upload: temporary ADIF and trace files, the TQSL run with its time-out, the outcome from
// TQSL's exit code, the LoTW upload log with redaction, and the clean-up of the files.
#include "uploads/lotw.h"

#include "platform/files.h"
#include "platform/platform.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "logbook/adif.h"
#include "logbook/own_station.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/virtual_display.h"
#include "text/text.h"
#include "uploads/external_program.h"
#include "uploads/tqsl_answer.h"
#include "uploads/lotw_satellite_check.h"
#include "uploads/upload_errors.h"
#include "uploads/upload_plan.h"

namespace kavrel::uploads {
namespace fs = std::filesystem;
namespace {

constexpr const char* SECTION = "Logging";
constexpr int MIN_TIMEOUT_SECONDS = 10;
constexpr std::chrono::seconds KILL_GRACE{5};
// The wait for TQSL looks at the stop request this often.
constexpr std::chrono::milliseconds WAIT_STEP{100};
constexpr std::chrono::seconds CHECK_TIMEOUT{15};
constexpr std::size_t TRACE_EXCERPT_BYTES = 32768;
// TQSL's own output is small; a runaway one is cut to its last megabyte.
constexpr std::size_t OUTPUT_LIMIT_BYTES = 1 << 20;
// TQSL's reason in the ledger's one line, after "TQSL code N: ".
constexpr std::size_t REASON_CHARS = 180;
// With a pause between attempts but none after the last, a locked file holds up the worker for
// about 2 seconds at most.
constexpr int DELETE_ATTEMPTS = 5;
constexpr std::chrono::milliseconds DELETE_PAUSE{500};

const char* const MSG_EMPTY = "エラー: 空のADIFデータ";
const char* const MSG_MISSING = "❌ TQSL_PATH または TQSL_LOCATION 未設定";
const char* const MSG_NO_OUTPUT = "[TQSL] 標準出力・標準エラー出力はありません。";
// The text tells a successful send apart from LoTW's own later processing, which exit code 0 does
// not prove.
const char* const MSG_OK = "✔ LoTW Upload OK（送信成功。LoTW側の取り込み完了とは別です）";
const char* const MSG_CODE8 = "⚠️ LoTW: 重複または日付範囲外のため送信対象なし (code=8)";
const char* const MSG_CODE9 = "⚠️ LoTW: 一部のQSOのみ処理されました (code=9)。TQSLの詳細をご確認ください。";
const char* const MSG_TRACE_FAILED = "TQSL診断ファイルの読出し・削除に失敗しました。";
const char* const MSG_NOT_DELETED = "⚠️ LoTW一時ファイルを削除できませんでした。";
const char* const MSG_KEPT =
    "⚠️ TQSLの終了を確認できないため、一時ADIFを保持しました。月別ADIFにも交信記録は保存されています。";
const char* const MSG_LOG_FAILED = "⚠️ LoTW診断ログを保存できませんでした。";
const char* const MSG_LEFT_RUNNING =
    "⚠️ サーバー停止のため、TQSLの終了を待たずに離れました。TQSLは止めずに実行を続けます（送信されることがあります）。"
    "送信結果は未確認です。LoTWのActivityをご確認ください。";

// A path as UTF-8 text, the encoding of the child's argument list on every platform.
std::string utf8_path(const fs::path& p) {
  std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

fs::path lotw_log_path(const fs::path& log_dir) { return log_dir / "lotw_upload_log.txt"; }

std::string utc_timestamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // The offset can be fixed text because gmtime has already converted the time to UTC.
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}+00:00", fmt::gmtime(now));
}

void append_log_entry(const std::string& message, const fs::path& log_dir) {
  fs::create_directories(log_dir);
  std::ofstream out(lotw_log_path(log_dir), std::ios::binary | std::ios::app);
  if (!out) throw FileSystemError("cannot open the LoTW upload log");
  std::string entry = utc_timestamp() + " " + message + "\n";
  // The stream is binary, so line ends must be converted here, those inside a message of several
  // lines included.
  entry = platform::native_line_ends(entry);
  out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  // Closed before the test because buffered bytes may reach the disk only now; a full disk would
  // otherwise go unnoticed.
  out.close();
  if (!out) throw FileSystemError("cannot write the LoTW upload log");
}

// The last max_bytes of a file; throws FileSystemError.
std::string read_path_tail(const fs::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileSystemError("cannot open " + path.string());
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) throw FileSystemError("cannot read " + path.string());
  // A file of 100000 bytes with a limit of 32768 is read from offset 67232; a shorter file is read
  // from its start, and an empty one gives an empty string.
  std::streamoff keep = std::min<std::streamoff>(size, static_cast<std::streamoff>(max_bytes));
  in.seekg(size - keep, std::ios::beg);
  std::string bytes(static_cast<std::size_t>(keep), '\0');
  in.read(bytes.data(), keep);
  if (!in) throw FileSystemError("cannot read " + path.string());
  return bytes;
}

// What one upload created and how TQSL ended. Its files are removed with it unless kept.
struct LotwRun {
  std::optional<platform::TemporaryFile> adif;
  std::optional<platform::TemporaryFile> trace;
  std::optional<platform::TemporaryFile> auth;   // the virtual display's X cookie
  bool started = false;
  bool stopped = true;
  bool timed_out = false;
  bool left_running = false;  // the server stopped first: TQSL goes on by itself
  std::optional<int> exit_code;
  UploadOutcome outcome;       // for the upload ledger
  TqslAnswer answer;           // what TQSL's output says, redacted
};

// TQSL refused the QSO only because it uploaded it before (its duplicate database): code 1 under
// "-a abort", 8 when nothing else was to be signed.
bool already_uploaded(const LotwRun& run) {
  return !run.timed_out && (run.exit_code == 1 || run.exit_code == 8) && run.answer.only_already_uploaded;
}

// The ledger's view of the outcome: sent for exit code 0 and for a QSO LoTW already holds, with
// TQSL's own lines about the run.
UploadOutcome ledger_outcome(const LotwRun& run, int timeout) {
  if (run.timed_out) {
    return {UploadState::failed, "TQSL timeout (" + std::to_string(timeout) + " s), result unconfirmed"};
  }
  int code = *run.exit_code;
  std::string detail = "TQSL code " + std::to_string(code);
  const std::string reason = tqsl_reason(run.answer, REASON_CHARS);
  if (!reason.empty()) detail += ": " + reason;
  if (already_uploaded(run)) return {UploadState::sent, "LoTW already holds the QSO (" + detail + ")"};
  return {code == 0 ? UploadState::sent : UploadState::failed, detail};
}

// The one line after the outcome line that names what TQSL said went wrong; empty after a
// success or when TQSL said nothing of its own.
std::string reason_message(const LotwRun& run) {
  if (run.timed_out || run.exit_code == 0) return "";
  const std::string reason = tqsl_reason(run.answer, REASON_CHARS);
  if (reason.empty()) return "";
  if (already_uploaded(run)) return "[LoTW] LoTW already holds this QSO, counted as sent (TQSL: " + reason + ")";
  return "[LoTW] TQSL error: " + reason;
}

// Words the result for the log, as ledger_outcome does for the ledger, and likewise tests the
// time-out before it reads the exit code. Codes 8 and 9 get warnings of their own; other non-zero
// codes point the user to the log file.
std::string outcome_message(const LotwRun& run, int timeout, const fs::path& log_dir) {
  if (run.timed_out) {
    return "❌ LoTWアップロード timeout (" + std::to_string(timeout) +
           "秒)。送信結果は未確認です。LoTWのActivityをご確認ください。自動再送は行いません。";
  }
  int code = *run.exit_code;
  if (code == 0) return MSG_OK;
  if (code == 8) return MSG_CODE8;
  if (code == 9) return MSG_CODE9;
  return "❌ LoTW Upload Error (code=" + std::to_string(code) + ")。" +
         platform::path_text(lotw_log_path(log_dir)) + " をご確認ください。";
}

// A line of TQSL's -v answer: "TQSL Version 2.6.5 [unknown]".
bool prints_version(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = std::min(text.find('\n', pos), text.size());
    if (text::trim(text.substr(pos, end - pos)).rfind("TQSL Version ", 0) == 0) return true;
    pos = end + 1;
  }
  return false;
}

// Starts TQSL's command line, under a virtual display when auth is given (its X cookie's file). Throws
// ChildStartError with the line the operator reads: "TQSL could not start: <path>: <the system's
// reason> (check TQSL_PATH)", or, when xvfb-run is what cannot start, what is missing.
platform::ChildProcess start_tqsl(std::vector<std::string> command, std::FILE* output,
                                  const std::optional<platform::TemporaryFile>& auth) {
  const auto cannot_start = [](const std::string& why) {
    return ChildStartError("TQSL could not start: " + why + " (check TQSL_PATH)");
  };
  const fs::path working_dir = program_directory(command.front());
  if (!auth) {
    try {
      return start_external_program(command, output, working_dir);
    } catch (const ChildStartError& e) {
      throw cannot_start(e.what());
    }
  }
  try {
    command = platform::virtual_display_command(command, auth->path());
  } catch (const std::system_error& e) {  // TQSL itself cannot be run
    const fs::path tqsl = platform::path_from_utf8(command.front());
    std::error_code ec;
    const fs::path shown = tqsl.has_parent_path() ? fs::absolute(tqsl, ec) : tqsl;
    throw cannot_start(platform::path_text(ec ? tqsl : shown) + ": " + start_failure_reason(e));
  }
  try {
    return start_external_program(command, output, working_dir);
  } catch (const ChildStartError& e) {
    throw ChildStartError(std::string("TQSL needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set, and xvfb-run (Debian "
                                      "package xvfb) cannot be started: ") + e.what());
  }
}

// The QSO's own station when it is not home (the settings' MY_GRIDSQUARE, which the Station
// Location holds): "MY_GRIDSQUARE FN42aa, MY_VUCC_GRIDS FN42,FN43, MY_STATE CT" (those it has);
// empty for a home QSO and for one without any of the three.
std::string own_station_away(const std::string& adif_data, const formats::Settings& settings) {
  const logbook::QsoRecord fields = logbook::read_adi_fields(adif_data);
  const std::string grid = fields.text("my_gridsquare");
  const std::string vucc = fields.text("my_vucc_grids");
  const std::string state = fields.text("my_state");
  const std::string home = text::trim(settings.get(SECTION, "MY_GRIDSQUARE", "AA00aa"));
  // A record without an own grid (another program's) is signed with the Station Location's.
  if (logbook::is_home_station(text::trim(grid).empty() ? home : grid, vucc, state, home)) return "";
  std::string away = "MY_GRIDSQUARE " + grid;
  if (!text::trim(vucc).empty()) away += ", MY_VUCC_GRIDS " + vucc;
  if (!text::trim(state).empty()) away += ", MY_STATE " + state;
  return away;
}

// Steps from reading the settings to the outcome line; the caller cleans up.
void run_upload(const std::string& adif_data, const formats::Settings& settings,
                const UploaderOptions& options, std::stop_token stop, LotwRun& run) {
  const fs::path& log_dir = options.log_dir;
  if (std::optional<std::string> why = not_configured(Service::lotw, settings)) {
    lotw_log(MSG_MISSING, settings, log_dir);
    run.outcome = {UploadState::skipped, *why};
    return;
  }
  std::string tqsl_path = text::trim(settings.get(SECTION, "TQSL_PATH", ""));
  std::string location = text::trim(settings.get(SECTION, "TQSL_LOCATION", ""));
  int timeout = lotw_timeout_seconds(settings.get(SECTION, "TQSL_TIMEOUT", "120"));

  run.adif = create_temp_file(options.temp_dir, "kavrel_lotw_", ".adi", adif_data);
  run.trace = create_temp_file(options.temp_dir, "kavrel_tqsl_", ".log", "");

  std::vector<std::string> command = {tqsl_path, "-d", "-x", "-a", "abort", "-l", location,
                                      "-t", utf8_path(run.trace->path()), "-u",
                                      utf8_path(run.adif->path())};
  // A QSO away from home (a rover's grid, grid line or corner, state): TQSL takes the station's
  // grid, grids and state from the record ("-f update") instead of refusing it as not matching
  // the Station Location, so one Station Location serves a whole trip. A home QSO is signed
  // with the Station Location as it is.
  const std::string away = own_station_away(adif_data, settings);
  if (!away.empty()) command.insert(command.begin() + 7, {"-f", "update"});
  if (options.virtual_display) run.auth = create_temp_file(options.temp_dir, "kavrel_xauth_", "", "");
  lotw_log("[LoTW] START " + utf8_path(run.adif->path().filename()) + " timeout=" +
               std::to_string(timeout) + "s frozen=False",
           settings, log_dir);
  if (!away.empty()) {
    lotw_log("[LoTW] Signed with the QSO's own station (" + away + ") over Station Location " + location +
                 " (tqsl -f update)",
             settings, log_dir);
  }

  // A QSO that TQSL signed before with other station details (its own grid corrected since, or
  // first signed from home) is refused under "-a abort" ("Your QTH Details changed for this
  // QSO"): it is signed once more with "-a all", so that LoTW gets it as it really happened.
  for (int attempt = 1;; ++attempt) {
    bool qth_changed = false;
    TempOutputFile output = open_output_file(options.temp_dir);
    platform::ChildProcess child = start_tqsl(command, output.get(), run.auth);
    run.started = true;
    run.stopped = false;
    // In short steps, so that a stop of the server is seen at once. TQSL is then not killed: it may
    // still complete its upload, so it is left to finish on its own, and its files are kept.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (child.wait_for(std::clamp(left, std::chrono::milliseconds(0), WAIT_STEP))) {
        run.stopped = true;
        break;
      }
      if (stop.stop_requested()) {
        child.release();
        run.left_running = true;
        lotw_log(MSG_LEFT_RUNNING, settings, log_dir);
        run.outcome = {UploadState::unknown, "the server stopped while TQSL ran: TQSL was left to finish on its own"};
        return;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        run.timed_out = true;
        child.kill();
        if (child.wait_for(KILL_GRACE)) run.stopped = true;
        break;
      }
    }
    run.exit_code = child.exit_code();

    std::size_t total = 0;
    std::string bytes = read_file_tail(output.get(), OUTPUT_LIMIT_BYTES, total);
    output.reset();
    if (total > 0) {
      std::string text = text::trim(lotw_output_text(bytes, &settings));
      if (total > bytes.size()) {
        text = "(first " + std::to_string(total - bytes.size()) + " bytes of the output omitted)\n" + text;
      }
      lotw_log("[TQSL] " + text, settings, log_dir);
      run.answer = read_tqsl_answer(text, utf8_path(run.adif->path()));
      qth_changed = text.find("Your QTH Details changed for this QSO") != std::string::npos;
    } else {
      lotw_log(MSG_NO_OUTPUT, settings, log_dir);
    }
    if (attempt == 1 && qth_changed && !run.timed_out && run.exit_code == 1) {
      lotw_log("[LoTW] TQSL signed this QSO before with other station details: signed again with the record's "
               "(tqsl -a all)",
               settings, log_dir);
      command[4] = "all";
      run.answer = {};
      continue;
    }
    break;
  }
  lotw_log(outcome_message(run, timeout, log_dir), settings, log_dir);
  if (std::string reason = reason_message(run); !reason.empty()) lotw_log(reason, settings, log_dir);
  run.outcome = ledger_outcome(run, timeout);
}

void clean_up(LotwRun& run, const formats::Settings& settings, const fs::path& log_dir) {
  if (!run.stopped) {  // a TQSL that may still run keeps its files
    for (std::optional<platform::TemporaryFile>* file : {&run.adif, &run.trace, &run.auth}) {
      if (*file) (*file)->keep();
    }
  }
  if (run.trace) {
    bool succeeded = run.stopped && !run.timed_out && run.exit_code == 0;
    try {
      if (!succeeded && !run.left_running) {  // a TQSL still running has not finished its trace
        std::string bytes = read_path_tail(run.trace->path(), TRACE_EXCERPT_BYTES);
        if (!bytes.empty()) {
          lotw_log("[TQSL diagnostic] " + text::trim(lotw_output_text(bytes, &settings)), settings, log_dir);
        }
      }
      if (run.stopped) run.trace->remove();
    } catch (const FileSystemError&) {
      run.trace->keep();
      lotw_log(MSG_TRACE_FAILED, settings, log_dir);
    } catch (const fs::filesystem_error&) {
      run.trace->keep();
      lotw_log(MSG_TRACE_FAILED, settings, log_dir);
    }
  }
  if (run.stopped) run.auth.reset();  // the cookie of an X server that has ended
  if (run.adif) {
    if (!run.stopped) {
      lotw_log(MSG_KEPT, settings, log_dir);
      return;
    }
    for (int attempt = 1; attempt <= DELETE_ATTEMPTS; ++attempt) {
      const std::error_code ec = run.adif->try_remove();
      if (!ec) break;  // deleted, or already gone
      bool refused = ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
      refused = refused || platform::is_sharing_violation(ec);  // still open elsewhere
      if (!refused || attempt == DELETE_ATTEMPTS) {
        run.adif->keep();
        lotw_log(MSG_NOT_DELETED, settings, log_dir);
        break;
      }
      std::this_thread::sleep_for(DELETE_PAUSE);
    }
  }
}

}  // namespace

// Examples: " +90 " gives 90, "5" and "-300" give 10, and "1.5" throws.
int lotw_timeout_seconds(const std::string& value) {
  std::string text = text::trim(value);
  std::string_view digits(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (!text::is_ascii_digits(digits)) throw InvalidTimeout("TQSL_TIMEOUT is not a whole number: " + value);
  // Comes after the digit test, so "-abc" still throws instead of passing as the minimum.
  if (negative) return MIN_TIMEOUT_SECONDS;
  // Large values are capped at about 31 years, which is still "wait as long as it takes".
  constexpr std::int64_t cap = 1'000'000'000;
  std::int64_t seconds = 0;
  for (char c : digits) {
    // Capping at each digit keeps the product far below the 64-bit limit however long the text is,
    // and the result fits an int.
    seconds = std::min<std::int64_t>(cap, seconds * 10 + (c - '0'));
  }
  return static_cast<int>(std::max<std::int64_t>(MIN_TIMEOUT_SECONDS, seconds));
}

std::string lotw_redact(std::string text, const formats::Settings* settings) {
  return settings ? settings->redact(std::move(text), SECTION) : text;
}

std::string lotw_output_text(std::string_view output, const formats::Settings* settings) {
  // Decoding comes before redaction, so that the secrets are searched for in the final UTF-8 text
  // and not in the system's encoding.
  std::string text = text::is_valid_utf8(output) ? std::string(output) : platform::system_text_to_utf8(output);
  return lotw_redact(std::move(text), settings);
}

void lotw_log(const std::string& message, const formats::Settings& settings, const fs::path& log_dir) {
  // Outside the try block: if redaction fails, the exception leaves before anything is printed. A
  // log file that cannot be written costs only a console line and does not fail the upload.
  std::string text = lotw_redact(message, &settings);
  platform::console_write(text + "\n");   // TQSL's output keeps its lines
  try {
    append_log_entry(text, log_dir);
  } catch (const std::exception&) {
    platform::console_out(MSG_LOG_FAILED);
  }
}

UploadOutcome upload_to_lotw(const std::string& adif_data, const formats::Settings& settings,
                             const UploaderOptions& options, std::stop_token stop) {
  const fs::path& log_dir = options.log_dir;
  if (adif_data.empty()) {
    lotw_log(MSG_EMPTY, settings, log_dir);
    return {UploadState::failed, "empty ADIF data"};
  }
  // A SAT_NAME that TQSL's configuration lacks is not signed (TQSL would refuse it).
  if (std::optional<UploadOutcome> refused = refuse_unknown_satellite(adif_data, settings, options)) return *refused;
  LotwRun run;
  std::exception_ptr escaping;
  try {
    run_upload(adif_data, settings, options, stop, run);
  } catch (const ChildStartError& e) {  // its own line names the program and the reason
    run.outcome = {UploadState::failed, e.what()};
    try {
      lotw_log(std::string("❌ ") + e.what(), settings, log_dir);
    } catch (...) {
      escaping = std::current_exception();
    }
  } catch (const std::exception& e) {
    run.outcome = {UploadState::failed, "LoTW upload error: " + error_kind_name(e)};
    try {
      lotw_log("❌ LoTW Upload Error: " + error_kind_name(e), settings, log_dir);
    } catch (...) {
      escaping = std::current_exception();
    }
  } catch (...) {
    run.outcome = {UploadState::failed, "LoTW upload error: InternalError"};
    try {
      lotw_log("❌ LoTW Upload Error: InternalError", settings, log_dir);
    } catch (...) {
      escaping = std::current_exception();
    }
  }
  try {
    clean_up(run, settings, log_dir);
  } catch (...) {
    if (!escaping) escaping = std::current_exception();
  }
  if (escaping) std::rethrow_exception(escaping);
  return run.outcome;
}

int check_tqsl_startup(const std::string& tqsl_path, const fs::path& temp_dir, bool virtual_display) {
  std::optional<platform::TemporaryFile> auth;  // removed when the check ends, unless kept
  try {
    TempOutputFile output = open_output_file(temp_dir);
    if (virtual_display) auth = create_temp_file(temp_dir, "kavrel_xauth_", "", "");
    platform::ChildProcess child = start_tqsl({tqsl_path, "-v"}, output.get(), auth);
    const bool ended = child.wait_for(CHECK_TIMEOUT);
    if (!ended) child.kill();
    if (!ended && !child.wait_for(KILL_GRACE)) {
      if (auth) auth->keep();  // its X server may still run
      platform::console_err("TQSL startup check failed: TQSL did not end after it was killed: " + tqsl_path);
      return 1;
    }
    auth.reset();
    if (!ended) {
      platform::console_out("TQSL startup check timed out; no upload was requested.");
      return 1;
    }
    std::size_t total = 0;
    std::string bytes = read_file_tail(output.get(), OUTPUT_LIMIT_BYTES, total);
    const std::string text = lotw_output_text(bytes, nullptr);
    platform::console_write(text + "\n");
    // TQSL's -v prints its version and ends with 255, as a start that opens no window ends: that
    // TQSL works. Without a display it ends with 255 too, but prints no version.
    const int code = *child.exit_code();
    return code == 255 && prints_version(text) ? 0 : code;
  } catch (const ChildStartError& e) {
    auth.reset();
    platform::console_err(std::string("TQSL startup check failed: ") + e.what());
    return 1;
  } catch (const std::exception& e) {
    auth.reset();
    platform::console_err("TQSL startup check failed: " + error_kind_name(e) + ": " + e.what());
    return 1;
  }
}

}  // namespace kavrel::uploads
