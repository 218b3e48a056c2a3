// Club Log upload: posts the upload text as a multipart form, shows request and reply on the
// console and logs the status (and a success line for 200) to clublog_upload_log.txt.
// Runs on the upload worker thread only.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "formats/settings.h"
#include "uploads/upload_outcome.h"
#include "uploads/uploader_options.h"

namespace kavrel::uploads {

// Only a failure to create the log directory or open the log file escapes; every later error
// is logged. Returns sent for status 200, skipped when CLUBLOG_API_URL is empty, else failed.
// A stop requested during the request cuts it: unknown, as the form may have arrived.
UploadOutcome upload_to_clublog(const std::string& adif_data, const formats::Settings& settings,
                                const UploaderOptions& options, std::stop_token stop = {});

// The record that the success line describes: the last one before the final "<EOR>" (the whole
// text when there is none), line feeds as blanks, trimmed.
std::string last_adif_record(const std::string& adif_data);

}  // namespace kavrel::uploads
