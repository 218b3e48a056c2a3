// Placeholder until the LoTW uploader lands.
#include "uploads/lotw.h"

namespace kavrel {

void upload_to_lotw(const std::string&, const Settings&) {}

int check_tqsl_startup(const std::string&) { return 1; }

}  // namespace kavrel
