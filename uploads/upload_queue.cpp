// Placeholder until the upload worker lands: queued records are dropped.
#include "uploads/upload_queue.h"

namespace kavrel {

void enqueue_upload(std::string, std::shared_ptr<const Settings>) {}

std::string split_rst_fields(const std::string& adif_text) { return adif_text; }

}  // namespace kavrel
