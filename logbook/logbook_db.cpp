// Placeholder until the logbook database lands.
#include "logbook/logbook_db.h"

#include <stdexcept>

namespace kavrel {

const std::vector<std::string> QSO_LOG_COLUMNS = {};
void init_logbook_db(const std::filesystem::path&) {}
QsoIdentity get_qso_identity(const QsoRecord&) { return {}; }
std::set<QsoIdentity> get_existing_qso_keys(const std::filesystem::path&) { return {}; }
int insert_to_db(const std::vector<QsoRecord>&, const std::filesystem::path&) { return 0; }
int sync_satellite_adi_history(const std::filesystem::path&, const std::filesystem::path&) { return 0; }

}  // namespace kavrel
