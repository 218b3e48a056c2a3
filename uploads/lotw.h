// LoTW upload through the TQSL program, and the --tqsl-check start check.
// upload_to_lotw runs only on the upload worker thread; check_tqsl_startup on the main thread.
#pragma once

#include <string>

#include "server/settings.h"

namespace kavrel {

void upload_to_lotw(const std::string& adif_data, const Settings& settings);

// Runs "<tqsl_path> -v", prints its output, returns TQSL's exit code (1 after the 15 s limit).
int check_tqsl_startup(const std::string& tqsl_path);

}  // namespace kavrel
