// What TQSL's output (its standard output and error as one text) says about a run: the lines
// that say what went wrong, without TQSL's banner, its echo of the refused record and its closing
// lines; and whether every QSO it refused is one it already uploaded. Plain text functions, for
// the LoTW uploader; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::uploads {

struct TqslAnswer {
  // TQSL's own lines about the run, in order, each cut to one line (outcome_line); the first
  // MAX_LINES of them, more_lines counts the rest.
  static constexpr std::size_t MAX_LINES = 4;
  std::vector<std::string> lines;
  std::size_t more_lines = 0;
  // "No QSOs written(8)" of TQSL's closing "Final Status: No QSOs written(8)"; empty without one.
  std::string final_status;
  // Every line refusing a QSO says "Already Uploaded QSO suppressed" (and there is one): TQSL's
  // duplicate database holds each of them since an upload of theirs, so LoTW has them already.
  bool only_already_uploaded = false;
};

// upload_path: the ADIF file TQSL was given; that path and ": " before a line are dropped.
TqslAnswer read_tqsl_answer(std::string_view output, std::string_view upload_path);

// The answer's lines joined with "; " ("(+N more)" after them), else its final status, at most
// max_chars code points (an ellipsis marks a cut); empty when TQSL said neither.
std::string tqsl_reason(const TqslAnswer& answer, std::size_t max_chars);

}  // namespace kavrel::uploads
