// The ADIF readers: the tag reader with its test for torn records, the completion of a record
// (DXCC, the logbook's columns), and the monthly logs cut into records. Any thread may call these.
#include "logbook/adif_reader.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "logbook/dxcc_lookup.h"
#include "logbook/qso_log_columns.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "text/text.h"

namespace kavrel::logbook {

namespace {

std::string system_message(int code) { return std::system_category().message(code); }

// Reads the length of a tag: blanks around it and one leading sign allowed, decimal digits.
// Values beyond 64 bits saturate (they run to the end of the text anyway).
std::optional<std::int64_t> read_length(std::string_view piece) {
  const std::string text = text::trim(piece);
  std::string_view s(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (!text::is_ascii_digits(s)) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (char c : s) {
    const int digit = c - '0';
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

// Bytes of the first n code points of the text (all of it when shorter).
std::size_t code_point_run(std::string_view text, std::uint64_t n) {
  const std::size_t ascii_end = n < text.size() ? static_cast<std::size_t>(n) : text.size();
  for (std::size_t i = 0; i < ascii_end; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(n, text.size()));
      return text::utf8_prefix(text, count).size();
    }
  }
  return ascii_end;
}

// Where a value ends when its length may count UTF-8 bytes, as some programs write it, instead
// of code points: when the run of `length` code points would swallow the next tag (it holds a
// "<") or run past the end of the record, and the first `length` bytes end on a code point with
// only white space between them and that "<" (or the end), those bytes are the value. Otherwise
// the code point run. For ASCII values the two readings are the same.
struct ValueRun {
  std::size_t size = 0;        // bytes of the value
  bool counted_bytes = false;  // the length was read as bytes
};

ValueRun value_run(std::string_view rest, std::uint64_t length) {
  const std::size_t run = code_point_run(rest, length);
  const std::string_view by_code_points = rest.substr(0, run);
  const bool overruns = by_code_points.find('<') != std::string_view::npos ||
                        (run == rest.size() && text::utf8_length(by_code_points) < length);
  if (!overruns || length > run) return {run, false};
  const auto bytes = static_cast<std::size_t>(length);
  if (bytes < rest.size() && (static_cast<unsigned char>(rest[bytes]) & 0xC0) == 0x80) {
    return {run, false};  // the bytes end inside a character
  }
  const std::size_t next_tag = std::min(rest.find('<'), rest.size());
  if (bytes > next_tag) return {run, false};
  const std::string_view between = rest.substr(bytes, next_tag - bytes);
  if (between.find_first_not_of(" \t\n\v\f") != std::string_view::npos) return {run, false};
  return {bytes, true};
}

// The first end-of-record marker <EOR>, in any case (ADIF tags ignore case), at or after from.
std::size_t find_end_of_record(std::string_view text, std::size_t from) {
  constexpr std::string_view kEor = "<eor>";
  for (std::size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (text.size() - at < kEor.size()) break;
    std::size_t i = 1;
    for (; i < kEor.size(); ++i) {
      const char c = text[at + i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kEor[i]) break;
    }
    if (i == kEor.size()) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// What makes a record of a monthly ADIF log torn. A record that a write cut short and that the
// next record was then appended to (on the same line) shows one of these; a whole record, ours
// or another program's, shows none. The first one met is the reason:
//   - a tag with a colon whose length is not a number ("<FREQ:7" cut, then "<CALL:4>...");
//   - a value holding "<" (a cut value that swallowed the start of the next record's tags);
//     the writer never writes "<" in a value;
//   - a value that runs past the end of the record (the last record cut short; also a value
//     that ends in blanks as the record's last field, which trimming shortened);
//     (neither of these two when the length, read as UTF-8 bytes, ends the value cleanly before
//     the next tag or the record's end: see value_run)
//   - a field named twice (the next record appended right after a field of a cut record);
//   - no CALL, QSO_DATE or TIME_ON with a value: no contact can be stored without them.
// Stray text between tags is not damage: another program's header text, or the leftover of a
// value longer than its length, is read as the tokeniser always did.
AdiScan scan_adi_record(std::string_view entry) {
  std::string storage;
  const std::string_view text = text::trim_view(entry, storage);
  AdiScan scan;
  QsoRecord& record = scan.fields;
  auto torn = [&](std::string reason) {
    if (scan.damage.empty()) scan.damage = "torn record: " + reason;
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '<') {
      ++pos;
      continue;
    }
    const std::size_t close = text.find('>', pos);
    if (close == std::string::npos) break;
    const std::string_view tag = text.substr(pos + 1, close - pos - 1);
    const std::size_t colon = tag.find(':');
    if (colon == std::string_view::npos) {
      pos = close + 1;
      continue;
    }
    std::string name = text::lower_ascii(tag.substr(0, colon));
    const std::size_t next_colon = tag.find(':', colon + 1);
    const std::string_view length_piece =
        tag.substr(colon + 1, next_colon == std::string_view::npos ? std::string_view::npos
                                                                   : next_colon - colon - 1);
    const std::optional<std::int64_t> length = read_length(length_piece);
    pos = close + 1;
    if (!length) {
      torn("the length of a tag is not a number");
      continue;
    }
    if (record.has(name)) torn("field " + name + " appears twice");
    if (*length < 0) {
      record.set(std::move(name), std::string());
      continue;
    }
    const std::string_view rest = text.substr(pos);
    const ValueRun value = value_run(rest, static_cast<std::uint64_t>(*length));
    const std::size_t run = value.size;
    const std::string_view raw_value = rest.substr(0, run);
    if (!value.counted_bytes && raw_value.find('<') != std::string_view::npos) {
      torn("the value of field " + name + " holds \"<\"");
    } else if (!value.counted_bytes && run == rest.size() &&
               text::utf8_length(raw_value) < static_cast<std::uint64_t>(*length)) {
      torn("the value of field " + name + " runs past the end of the record");
    }
    std::string value_storage;
    record.set(std::move(name), std::string(text::trim_view(raw_value, value_storage)));
    pos += run;
  }
  if (scan.damage.empty()) {
    for (const char* required : {"call", "qso_date", "time_on"}) {
      if (record.text(required).empty()) {
        scan.damage = "no " + text::upper_ascii(required) + " value";
        break;
      }
    }
  }
  return scan;
}

QsoRecord read_adi_fields(std::string_view entry) { return scan_adi_record(entry).fields; }

QsoRecord complete_adi_record(QsoRecord record, const DxccLookup* dxcc) {
  if (dxcc) {
    if (const std::optional<DxccResult> found = dxcc->find_entity(record.text("call"))) {
      const std::string own_country = record.text("country");
      record.set("country", own_country.empty() ? field_text(found->entity) : own_country);
      record.set("itu", found->itu);
      record.set("cqz", found->cqzone);
      record.set("dxcc", found->dxcc);
    }
  }
  for (const std::string& column : ALL_COLUMNS) {
    if (!record.has(column)) record.set(column, std::string());
  }
  record.set("first_letter", text::upper_ascii(text::utf8_prefix(record.text("call"), 1)));
  if (const FieldValue* station_call = record.find("station_call")) {
    FieldValue value = *station_call;
    record.erase("station_call");
    record.set("station_callsign", std::move(value));
  }
  return record;
}

QsoRecord parse_adi_entry(std::string_view entry, const DxccLookup& dxcc) {
  return complete_adi_record(read_adi_fields(entry), &dxcc);
}

QsoRecord parse_adi_entry_no_lookup(std::string_view entry) {
  return complete_adi_record(read_adi_fields(entry), nullptr);
}

std::string read_adi_file_bytes(const std::filesystem::path& file_path, std::uint64_t from) {
  try {
    return platform::read_file_bytes(file_path, from);
  } catch (const std::system_error& e) {
    throw std::runtime_error("Cannot read ADIF log " + platform::path_text(file_path) + ": " +
                             system_message(e.code().value()));
  }
}

std::vector<AdiFileEntry> read_adi_file_entries(const std::filesystem::path& file_path) {
  return read_adi_entries(read_adi_file_bytes(file_path));
}

std::vector<AdiFileEntry> read_adi_entries(std::string_view raw, const AdiFilePart& part) {
  const std::string valid = text::utf8_drop_invalid(raw);
  std::string text;
  text.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == '\r') {
      text += '\n';
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else {
      text += valid[i];
    }
  }
  std::string storage;
  const std::string_view body = text::trim_view(text, storage);
  // The body is the text less its leading white space: lines before it count for the numbers.
  std::size_t line = 1 + part.line_breaks_before;
  std::size_t counted_to = 0;
  if (const std::size_t first = text.find_first_not_of(" \t\n\v\f"); first != std::string::npos) {
    line += static_cast<std::size_t>(std::count(text.begin(), text.begin() + first, '\n'));
  }
  std::vector<AdiFileEntry> entries;
  constexpr std::size_t kEorSize = 5;  // <EOR>
  // A file another program exported may open with an ADIF header: the text up to and including
  // <EOH> (any case) before the first record's end is a header, not a record.
  std::size_t start = 0;
  if (part.at_file_start) {
    const std::size_t first_eor = find_end_of_record(body, 0);
    const std::string head = text::lower_ascii(std::string(body.substr(0, first_eor)));
    if (const std::size_t eoh = head.find("<eoh>"); eoh != std::string::npos) start = eoh + 5;
  }
  while (start <= body.size()) {
    std::size_t end = find_end_of_record(body, start);
    if (end == std::string::npos) end = body.size();
    const std::string_view raw_piece = body.substr(start, end - start);
    std::string piece_storage;
    const std::string_view piece = text::trim_view(raw_piece, piece_storage);
    if (!piece.empty()) {
      // The piece's first character: where trimming left it within the raw piece (trimming
      // white space only removes blanks and line ends, so the first non-blank byte is it).
      const std::size_t lead = raw_piece.find_first_not_of(" \t\n\v\f");
      const std::size_t at = start + (lead == std::string_view::npos ? 0 : lead);
      line += static_cast<std::size_t>(
          std::count(body.begin() + static_cast<std::ptrdiff_t>(counted_to),
                     body.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
      counted_to = at;
      // Line feeds become blanks; the piece is trimmed already, and its ends are not line feeds.
      entries.push_back({text::line_feeds_to_blanks(piece), part.records_before + entries.size() + 1, line});
    }
    start = end + kEorSize;
  }
  return entries;
}

std::vector<QsoRecord> process_adi_file(const std::filesystem::path& file_path, const DxccLookup& dxcc) {
  std::vector<QsoRecord> records;
  for (const AdiFileEntry& entry : read_adi_file_entries(file_path)) {
    records.push_back(parse_adi_entry(entry.text, dxcc));
  }
  return records;
}

}  // namespace kavrel::logbook
