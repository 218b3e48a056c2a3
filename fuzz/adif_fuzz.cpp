// Fuzz target: the ADIF readers. The input is one record's text for the tag reader and, as a
// whole monthly log, the start-up import's reading and record splitting (from a memory file, so
// nothing touches the disk). DXCC enrichment is left out: it reads a database, not the input.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "logbook/adif_reader.h"
#include "logbook/qso_log_columns.h"

namespace {

void check_record(const kavrel::logbook::QsoRecord& record) {
  for (const std::string& column : kavrel::logbook::ALL_COLUMNS) {
    fuzz::require(record.has(column), "a parsed record holds every column");
  }
}

// A memory file holding the current input, named through /proc like a log file on disk.
const std::string& memory_file(std::string_view contents) {
  static const int fd = memfd_create("fuzz.adi", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  fuzz::require(fd >= 0, "memory file created");
  fuzz::require(ftruncate(fd, 0) == 0, "memory file emptied");
  fuzz::require(pwrite(fd, contents.data(), contents.size(), 0) ==
                    static_cast<ssize_t>(contents.size()),
                "memory file written");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_record(kavrel::logbook::parse_adi_entry_no_lookup(text));

  std::size_t previous_number = 0;
  for (const kavrel::logbook::AdiFileEntry& file_entry : kavrel::logbook::read_adi_file_entries(memory_file(text))) {
    const std::string& entry = file_entry.text;
    fuzz::require(!entry.empty(), "no empty record");
    fuzz::require(entry.find('\n') == std::string::npos && entry.find('\r') == std::string::npos,
                  "a record is one line");
    std::string lowered = entry;
    for (char& c : lowered) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    fuzz::require(lowered.find("<eor>") == std::string::npos, "a record ends at its <EOR>, in any case");
    fuzz::require(file_entry.number > previous_number, "records are numbered in file order");
    previous_number = file_entry.number;
    // A record the import would store is one the plain reader reads the same way.
    const kavrel::logbook::AdiScan scan = kavrel::logbook::scan_adi_record(entry);
    if (scan.damage.empty()) {
      fuzz::require(scan.fields.find("call") != nullptr, "an undamaged record has a call");
    }
    check_record(kavrel::logbook::parse_adi_entry_no_lookup(entry));
  }
  return 0;
}
