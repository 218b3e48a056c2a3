// Stand-in for the upload worker in the fuzz build. The fuzz targets only validate requests and
// never record a QSO, so nothing may reach the uploads; reaching this is a fault of the target.
#include <cstdlib>

#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel::uploads {

UploadWorker::UploadWorker(Uploaders) {}
UploadWorker::~UploadWorker() = default;
void UploadWorker::enqueue(UploadItem) { std::abort(); }
void UploadWorker::stop(std::chrono::milliseconds) {}
std::vector<Service> ledger_mark_recorded_in(sqlite::Database&, const logbook::QsoIdentity&,
                                             const formats::Settings&) {
  std::abort();
}
void report_ledger_failure(const std::exception&) { std::abort(); }

}  // namespace kavrel::uploads
