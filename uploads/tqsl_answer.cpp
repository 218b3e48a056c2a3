// Reading TQSL's output: which lines are its banner, the echo of a record or its closing lines,
// and which say what went wrong.
#include "uploads/tqsl_answer.h"

#include "text/text.h"
#include "uploads/upload_outcome.h"

namespace kavrel::uploads {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "CALL: W1AW", "SAT_NAME: SO50": TQSL shows the fields of the record it refused.
bool record_echo(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (line[0] < 'A' || line[0] > 'Z') return false;
  for (char c : line.substr(0, colon)) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return colon + 1 == line.size() || line[colon + 1] == ' ';
}

// Lines that tell what TQSL did rather than what went wrong.
bool progress_line(std::string_view line) {
  for (std::string_view prefix : {"TQSL Version ", "Signing using ", "Attempting to upload", "Signing aborted",
                                  "No records output", "No records to upload",
                                  "After reading this message, you may close this program"}) {
    if (starts_with(line, prefix)) return true;
  }
  // GLib's notes of GTK under a virtual display, such as
  // "(tqsl:4711): Gtk-WARNING **: cannot open display module".
  return starts_with(line, "(") && (line.find("-WARNING **") != std::string_view::npos ||
                                     line.find("-Message") != std::string_view::npos);
}

}  // namespace

TqslAnswer read_tqsl_answer(std::string_view output, std::string_view upload_path) {
  TqslAnswer answer;
  bool refused_other = false;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t end = output.find('\n', pos);
    if (end == std::string_view::npos) end = output.size();
    std::string line = text::trim(output.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || record_echo(line) || progress_line(line)) continue;
    if (starts_with(line, "Final Status:")) {
      answer.final_status = outcome_line(std::string_view(line).substr(13));
      continue;
    }
    if (!upload_path.empty() && starts_with(line, upload_path) &&
        starts_with(std::string_view(line).substr(upload_path.size()), ": ")) {
      line.erase(0, upload_path.size() + 2);
    }
    if (line.find("Already Uploaded QSO suppressed") == std::string::npos) refused_other = true;
    if (answer.lines.size() < TqslAnswer::MAX_LINES) {
      answer.lines.push_back(outcome_line(line));
    } else {
      ++answer.more_lines;
    }
  }
  answer.only_already_uploaded = !answer.lines.empty() && !refused_other;
  return answer;
}

std::string tqsl_reason(const TqslAnswer& answer, std::size_t max_chars) {
  std::string out;
  for (const std::string& line : answer.lines) out += (out.empty() ? "" : "; ") + line;
  if (answer.more_lines > 0) out += " (+" + std::to_string(answer.more_lines) + " more)";
  if (out.empty()) out = answer.final_status;
  return outcome_line(out, max_chars);
}

}  // namespace kavrel::uploads
