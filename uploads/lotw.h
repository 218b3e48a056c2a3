// LoTW upload through the TQSL program, and the --tqsl-check start check.
// upload_to_lotw runs only on the upload worker thread; check_tqsl_startup on the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <stop_token>
#include <string_view>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// Writes the upload text to a temporary ADIF file in options.temp_dir, runs TQSL on it with the
// time-out of TQSL_TIMEOUT (under a virtual X display of its own with options.virtual_display)
// and logs every step and the outcome through lotw_log into options.log_dir; after the outcome
// line, one "[LoTW] " line names TQSL's own error lines (read_tqsl_answer). Failures are
// logged, not raised; only a settings value that cannot be read (and console failures) escape.
// Returns sent for TQSL's exit code 0 and for a QSO TQSL refused only as already uploaded (LoTW
// holds it), skipped when TQSL_PATH or TQSL_LOCATION is empty, else failed (codes 8 and 9
// included: nothing was confirmed as sent), the detail naming TQSL's code and error lines. When
// stop is requested while TQSL runs, TQSL is left to finish on its own (not killed), its files
// are kept, the log says so and the outcome is unknown.
// A SAT_NAME that TQSL's satellite list (options.satellites) lacks is not signed: unknown_satellite.
UploadOutcome upload_to_lotw(const std::string& adif_data, const formats::Settings& settings,
                             const UploaderOptions& options, std::stop_token stop = {});

// Runs "<tqsl_path> -v" (under a virtual X display of its own with virtual_display) with its
// output in a file of temp_dir (empty: the system's temporary directory), prints the output,
// returns TQSL's exit code (1 after the 15 s limit), but 0 for the 255 with which TQSL ends after
// printing its version. When TQSL cannot be started, or outlives the kill, prints "TQSL startup
// check failed: ..." on the error stream and returns 1.
int check_tqsl_startup(const std::string& tqsl_path, const std::filesystem::path& temp_dir,
                       bool virtual_display = false);

// TQSL_TIMEOUT as seconds: a whole decimal number with optional blanks and sign, at least 10.
// Throws InvalidTimeout.
int lotw_timeout_seconds(const std::string& value);

// Output bytes of TQSL to text (UTF-8, else the system's encoding with U+FFFD for what cannot
// be decoded), then redacted with the [Logging] values of settings (none when null).
std::string lotw_output_text(std::string_view output, const formats::Settings* settings);
// Every non-empty [Logging] value whose key holds PASSWORD, PASSPHRASE, SECRET, TOKEN or API_KEY
// replaced by "[REDACTED]". Throws InterpolationError when a value cannot be read.
std::string lotw_redact(std::string text, const formats::Settings* settings);
// Redacts the message, prints it and appends it with a UTC time stamp to lotw_upload_log.txt in
// log_dir.
void lotw_log(const std::string& message, const formats::Settings& settings,
              const std::filesystem::path& log_dir);

}  // namespace kavrel::uploads
