// Reading LoTW's ADIF report with the logbook's tag reader, and the in-memory index by call
// that matches its records to logbook rows.
#include "uploads/lotw_report.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <variant>

#include "logbook/adif_reader.h"
#include "logbook/bands.h"
#include "text/text.h"

namespace kavrel::uploads {
namespace {

bool has_control_character(std::string_view value) {
  for (std::size_t i = 0; i < value.size();) {
    char32_t cp = 0;
    const std::size_t len = text::utf8_sequence_length(value.substr(i), &cp);
    if (len == 0 || text::is_control_character(cp)) return true;
    i += len;
  }
  return false;
}

bool digits_at(std::string_view text, std::initializer_list<std::size_t> positions) {
  for (std::size_t p : positions) {
    if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
  }
  return true;
}

// YYYY-MM-DD or YYYY-MM-DD HH:MM:SS, as LoTW writes its since-values.
bool has_since_form(std::string_view v) {
  if (v.size() != 10 && v.size() != 19) return false;
  if (!digits_at(v, {0, 1, 2, 3, 5, 6, 8, 9}) || v[4] != '-' || v[7] != '-') return false;
  if (v.size() == 10) return true;
  return v[10] == ' ' && digits_at(v, {11, 12, 14, 15, 17, 18}) && v[13] == ':' && v[16] == ':';
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

// The record's fields, or the reason it cannot be read.
std::variant<LotwRecord, std::string> read_record(std::string_view text) {
  const logbook::AdiScan scan = logbook::scan_adi_record(text::line_feeds_to_blanks(text));
  if (!scan.damage.empty()) return scan.damage;
  for (const auto& [name, value] : scan.fields.fields()) {
    const std::string v = logbook::field_text(value);
    if (v.size() > LOTW_MAX_VALUE_BYTES) return "the value of " + text::upper_ascii(name) + " is too long";
    if (has_control_character(v)) return "the value of " + text::upper_ascii(name) + " holds a control character";
  }
  const logbook::QsoRecord& f = scan.fields;
  LotwRecord r;
  r.call = text::upper_ascii(text::trim(f.text("call")));
  r.qso_date = f.text("qso_date");
  r.time_on = f.text("time_on");
  r.band = text::lower_ascii(f.text("band"));
  r.band_rx = text::lower_ascii(f.text("band_rx"));
  r.mode = text::upper_ascii(f.text("mode"));
  r.sat_name = text::upper_ascii(f.text("sat_name"));
  r.prop_mode = text::upper_ascii(f.text("prop_mode"));
  r.qsl_rcvd = text::upper_ascii(f.text("qsl_rcvd"));
  r.qslrdate = f.text("qslrdate");
  r.gridsquare = f.text("gridsquare");
  r.vucc_grids = f.text("vucc_grids");
  r.state = f.text("state");
  r.dxcc = f.text("dxcc");
  r.country = f.text("country");
  r.cqz = f.text("cqz");
  r.ituz = f.text("ituz");
  r.dxcc_entity_status = text::trim(f.text("app_lotw_dxcc_entity_status"));
  if (r.band.empty()) return std::string("no BAND value");
  if (r.mode.empty()) return std::string("no MODE value");
  if (!qso_epoch_seconds(r.qso_date, r.time_on)) return "QSO_DATE " + r.qso_date + " TIME_ON " + r.time_on + " is not a time";
  return r;
}

// What names a skipped record on the console: its call when the text holds a readable one.
std::string record_label(std::size_t number, std::string_view text) {
  const std::string call = text::trim(logbook::read_adi_fields(text::line_feeds_to_blanks(text)).text("call"));
  std::string label = "record " + std::to_string(number);
  if (!call.empty() && call.size() <= 20 && !has_control_character(call)) label += " (" + call + ")";
  return label;
}

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
}

}  // namespace

std::optional<std::int64_t> qso_epoch_seconds(std::string_view date, std::string_view time) {
  if (date.size() != 8 || !text::is_ascii_digits(date)) return std::nullopt;
  if ((time.size() != 4 && time.size() != 6) || !text::is_ascii_digits(time)) return std::nullopt;
  const int y = number(date.substr(0, 4)), m = number(date.substr(4, 2)), d = number(date.substr(6, 2));
  const int hh = number(time.substr(0, 2)), mm = number(time.substr(2, 2));
  const int ss = time.size() == 6 ? number(time.substr(4, 2)) : 0;
  static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1 || d > DAYS[m - 1] || hh > 23 || mm > 59 || ss > 59) return std::nullopt;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && d == 29 && !leap) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) * 86400 + hh * 3600 + mm * 60 + ss;
}

std::int64_t lotw_now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_lotw_since_value(std::string_view v, std::int64_t now_seconds) {
  if (!has_since_form(v)) return false;
  const std::string date = std::string(v.substr(0, 4)) + std::string(v.substr(5, 2)) + std::string(v.substr(8, 2));
  const std::string time = v.size() == 19 ? std::string(v.substr(11, 2)) + std::string(v.substr(14, 2)) + std::string(v.substr(17, 2))
                                          : std::string("0000");
  const auto seconds = qso_epoch_seconds(date, time);
  if (!seconds) return false;
  const auto day = [](std::int64_t s) { return (s >= 0 ? s : s - 86399) / 86400; };
  return day(*seconds) <= day(now_seconds) + 1;
}

namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;
constexpr std::string_view EOR = "<eor>", EOH = "<eoh>", EOF_MARK = "<app_lotw_eof>";

bool mark_at(std::string_view text, std::size_t at, std::string_view mark) {
  if (text.size() - at < mark.size()) return false;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != mark[i]) return false;
  }
  return true;
}

}  // namespace

LotwReportReader::LotwReportReader(std::istream& in, std::int64_t now_seconds) : in_(in) {
  const Mark mark = next_mark(true);
  has_header_ = mark == Mark::eoh && !too_long_;
  if (!has_header_) {
    ended_ = true;
    return;
  }
  const logbook::QsoRecord header = logbook::read_adi_fields(text::line_feeds_to_blanks(text_));
  for (auto [name, value] : {std::pair{"app_lotw_lastqsl", &last_qsl_}, std::pair{"app_lotw_lastqsorx", &last_qsorx_}}) {
    const std::string v = header.text(name);
    if (is_lotw_since_value(v, now_seconds)) *value = v;
  }
  const std::string numrec = text::trim(header.text("app_lotw_numrec"));
  if (!numrec.empty() && numrec.size() <= 12 && text::is_ascii_digits(numrec)) numrec_ = std::stoull(numrec);
}

bool LotwReportReader::fill() {
  if (!in_) return false;
  buffer_.erase(0, at_);
  at_ = 0;
  const std::size_t had = buffer_.size();
  buffer_.resize(had + CHUNK_BYTES);
  in_.read(buffer_.data() + had, static_cast<std::streamsize>(CHUNK_BYTES));
  buffer_.resize(had + static_cast<std::size_t>(in_.gcount()));
  return buffer_.size() > had;
}

void LotwReportReader::take_text(std::size_t end) {
  const std::size_t n = end - at_;
  const std::size_t room = LOTW_MAX_RECORD_BYTES - std::min(text_.size(), LOTW_MAX_RECORD_BYTES);
  if (n > room) too_long_ = true;
  text_.append(buffer_, at_, std::min(n, room));
  at_ = end;
}

LotwReportReader::Mark LotwReportReader::next_mark(bool header) {
  text_.clear();
  too_long_ = false;
  std::size_t scan = at_;
  while (true) {
    const std::size_t lt = buffer_.find('<', scan);
    if (lt == std::string::npos || buffer_.size() - lt < EOF_MARK.size()) {
      // No mark starts before lt (or the end): keep that text, then read on.
      const std::size_t safe = lt == std::string::npos ? buffer_.size() : lt;
      take_text(safe);
      if (!fill()) {
        if (lt == std::string::npos) return Mark::end;
        // The stream's last bytes: a short mark may still stand there.
        const std::string_view rest(buffer_);
        for (std::size_t at = buffer_.find('<', at_); at != std::string::npos; at = buffer_.find('<', at + 1)) {
          const std::string_view mark = header ? EOH : mark_at(rest, at, EOR) ? EOR : EOF_MARK;
          if (mark_at(rest, at, mark)) {
            take_text(at);
            at_ += mark.size();
            return header ? Mark::eoh : mark == EOR ? Mark::eor : Mark::eof;
          }
        }
        take_text(buffer_.size());
        return Mark::end;
      }
      scan = at_;
      continue;
    }
    const std::string_view view(buffer_);
    if (header ? mark_at(view, lt, EOH) : mark_at(view, lt, EOR)) {
      take_text(lt);
      at_ += EOR.size();
      return header ? Mark::eoh : Mark::eor;
    }
    if (!header && mark_at(view, lt, EOF_MARK)) {
      take_text(lt);
      at_ += EOF_MARK.size();
      return Mark::eof;
    }
    scan = lt + 1;
  }
}

bool LotwReportReader::advance(bool& has_eor) {
  if (ended_) return false;
  const Mark mark = next_mark(false);
  has_eor = mark == Mark::eor;
  if (mark != Mark::eor) {
    ended_ = true;
    if (mark == Mark::eof) {
      // Whole only when nothing but blanks follows the end mark.
      const std::string before = std::move(text_);
      const bool before_too_long = too_long_;
      eof_mark_ = next_mark(false) == Mark::end && is_blank(text_) && !too_long_;
      text_ = before;
      too_long_ = before_too_long;
    }
    if (is_blank(text_) && !too_long_) return false;
  }
  ++count_;
  return true;
}

std::optional<std::variant<LotwRecord, std::string>> LotwReportReader::next() {
  bool has_eor = false;
  if (!advance(has_eor)) return std::nullopt;
  const auto label = [this] { return record_label(count_, text_); };
  if (!has_eor) return label() + ": no <EOR> at its end";
  if (too_long_) return label() + ": longer than " + std::to_string(LOTW_MAX_RECORD_BYTES) + " bytes";
  auto read = read_record(text_);
  if (auto* reason = std::get_if<std::string>(&read)) return label() + ": " + *reason;
  return read;
}

std::optional<std::size_t> LotwReportReader::next_unread() {
  bool has_eor = false;
  if (!advance(has_eor)) return std::nullopt;
  return count_;
}

bool LotwReportReader::whole() const { return eof_mark_ && (!numrec_ || *numrec_ == count_); }

std::optional<LotwReport> parse_lotw_report(std::string_view body, std::int64_t now_seconds) {
  std::istringstream in{std::string(body)};
  LotwReportReader reader(in, now_seconds);
  if (!reader.has_header()) return std::nullopt;
  LotwReport report;
  report.last_qsl = reader.last_qsl();
  report.last_qsorx = reader.last_qsorx();
  report.numrec = reader.numrec();
  while (auto next = reader.next()) {
    if (auto* reason = std::get_if<std::string>(&*next)) {
      report.skipped.push_back(std::move(*reason));
    } else {
      report.records.push_back(std::move(std::get<LotwRecord>(*next)));
    }
  }
  report.whole = reader.whole();
  return report;
}

LotwMatcher::LotwMatcher(std::vector<LogbookSatRow> rows) : rows_(std::move(rows)) {
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const LogbookSatRow& row = rows_[i];
    if (text::upper_ascii(text::trim(row.prop_mode)) != "SAT") continue;
    const auto seconds = qso_epoch_seconds(text::trim(row.qso_date), text::trim(row.time_on));
    if (!seconds) continue;
    by_call_[text::upper_ascii(text::trim(row.call))].push_back({*seconds, i});
  }
  for (auto& [call, entries] : by_call_) {
    std::sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
      return a.seconds != b.seconds ? a.seconds < b.seconds : rows_[a.row].id < rows_[b.row].id;
    });
  }
}

const LogbookSatRow* LotwMatcher::match(const LotwRecord& record) const {
  if (record.prop_mode != "SAT") return nullptr;
  const auto seconds = qso_epoch_seconds(record.qso_date, record.time_on);
  if (!seconds) return nullptr;
  const auto found = by_call_.find(record.call);
  if (found == by_call_.end()) return nullptr;
  const std::vector<Entry>& entries = found->second;
  auto it = std::lower_bound(entries.begin(), entries.end(), *seconds - LOTW_MATCH_WINDOW_SECONDS,
                             [](const Entry& e, std::int64_t s) { return e.seconds < s; });
  const LogbookSatRow* best = nullptr;
  std::int64_t best_distance = 0;
  for (; it != entries.end() && it->seconds <= *seconds + LOTW_MATCH_WINDOW_SECONDS; ++it) {
    const LogbookSatRow& row = rows_[it->row];
    if (text::upper_ascii(text::trim(row.sat_name)) != record.sat_name) continue;
    const std::string band = text::lower_ascii(text::trim(row.band));
    bool band_agrees = band == record.band;
    if (!band_agrees && band == "2m" && row.freq_mhz) {
      const auto by_freq = logbook::adif_band_for_mhz(*row.freq_mhz);
      band_agrees = by_freq && *by_freq == record.band;
    }
    if (!band_agrees) continue;
    const std::int64_t distance = std::llabs(it->seconds - *seconds);
    // Entries run in time order (ids ascending within a second): a tie keeps the earlier find.
    if (!best || distance < best_distance || (distance == best_distance && row.id < best->id)) {
      best = &row;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace kavrel::uploads
