// What the uploaders reach the world through: the log directory, the temporary directory,
// the open upload logs, the HTTPS client and the DXCC lookup. The log server builds one
// UploaderOptions and binds it into its uploaders; tests build their own with their own
// directories. The objects behind the pointers are shared with the log server, which joins the
// uploads' thread before they go.
#pragma once

#include <filesystem>
#include <memory>

#include "logbook/dxcc_lookup.h"
#include "uploads/http_client.h"
#include "uploads/tqsl_config.h"
#include "uploads/upload_log.h"

namespace kavrel::uploads {

struct UploaderOptions {
  // The upload logs (created with its parents when missing).
  std::filesystem::path log_dir;
  // Where TQSL's upload, trace and output files are made; empty: the system's temporary
  // directory, looked up at each use.
  std::filesystem::path temp_dir;
  // The eQSL, Club Log and QRZ log channels, each opened on its first line and kept open.
  std::shared_ptr<UploadLogs> logs = std::make_shared<UploadLogs>();
  // The client of the eQSL, Club Log and QRZ posts; the default trusts the system's certificates.
  std::shared_ptr<const HttpsClient> https = std::make_shared<const HttpsClient>();
  // The lookup through which Club Log's success line reads the record back (the log server's,
  // of log_dir/dxcc_list.db); none: the record is read without a lookup.
  std::shared_ptr<const logbook::DxccLookup> dxcc;
  // TQSL runs under a virtual X display of its own (platform::virtual_display_command): the log
  // server sets it where the system has no display (platform::display_missing, a Linux service).
  bool virtual_display = false;
  // The satellite list of TQSL's configuration: a SAT_NAME it does not hold is not sent to LoTW
  // (unknown_satellite); none, or no configuration found: nothing is checked.
  std::shared_ptr<const TqslSatellites> satellites;
};

}  // namespace kavrel::uploads
