// Stand-in for the upload queue in the fuzz build. The fuzz targets only validate requests and
// never record a QSO, so nothing may reach the uploads; reaching this is a fault of the target.
#include <cstdlib>

#include "uploads/upload_queue.h"

namespace kavrel {

void enqueue_upload(std::string, std::shared_ptr<const Settings>) { std::abort(); }

}  // namespace kavrel
