// The process-wide upload queue and its single background worker. Request threads call
// enqueue_upload; only the worker takes items off and runs the uploaders (LoTW, eQSL, Club Log).
#pragma once

#include <memory>
#include <string>

#include "server/settings.h"

namespace kavrel {

// Starts the worker on first use (once per process), then queues the record text exactly as it
// was appended to the monthly ADIF log. Never blocks on uploads.
void enqueue_upload(std::string adi, std::shared_ptr<const Settings> settings);

// Splits combined report/serial fields (<RST_SENT:6>59 001) into the report and STX/SRX fields.
std::string split_rst_fields(const std::string& adif_text);

}  // namespace kavrel
