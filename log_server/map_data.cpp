// GET /satmaps.json: the generated map data (map_data.h) as the page's other same-origin files
// are sent, with a cache lifetime, since it changes only with the program. Any thread.
#include "log_server/map_data.h"

#include "log_server/routes.h"

namespace kavrel::log_server {

http::HttpReply satmaps_reply() {
  http::HttpReply reply = page_reply(http::JSON_CONTENT_TYPE, satmaps_json());
  reply.headers.emplace_back("Cache-Control", "max-age=86400");
  return reply;
}

}  // namespace kavrel::log_server
