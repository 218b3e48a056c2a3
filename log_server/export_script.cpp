// The export section's script, served at GET /logbook-export.js: keeps the ADIF export link in
// step with its filters and marks a QSO's paper QSL card through /satqslrcvd. It uses only the
// page's api() and say(); its own names stay inside one function. A constant; any thread.
#include "log_server/routes.h"

namespace kavrel::log_server {
namespace {

constexpr std::string_view SCRIPT = R"script('use strict';
(() => {
  const byId = (id) => document.getElementById(id);
  const value = (id) => byId(id).value.trim();

  function exportLink() {
    const query = new URLSearchParams();
    const after = value('export-after');
    const since = value('export-since');
    if (after) query.set('since', 'id:' + after);
    else if (since) query.set('since', since);
    const satellite = value('export-satellite');
    if (satellite) query.set('satellite', satellite);
    const text = query.toString();
    byId('export-link').href = '/satexport.adi' + (text ? '?' + text : '');
  }

  async function markPaper(received) {
    const id = value('paper-id');
    const body = { received };
    if (id) {
      if (!/^[0-9]+$/.test(id)) { say('export-message', 'Row id: a whole number', 'error'); return; }
      body.id = Number(id);
    } else {
      body.call = value('paper-call');
      body.qsoDate = value('paper-date');
      body.timeOn = value('paper-time');
      if (value('paper-band')) body.band = value('paper-band');
      if (value('paper-mode')) body.mode = value('paper-mode');
    }
    if (received && value('paper-received-date')) body.date = value('paper-received-date');
    const reply = await api('POST', '/satqslrcvd', body);
    if (reply.status === 200) {
      say('export-message', 'QSO ' + reply.data.id + ': paper QSL ' +
          (reply.data.received ? 'received ' + reply.data.qslrdate : 'not received'), 'ok');
    } else {
      say('export-message', reply.data.message || ('The server answered ' + reply.status), 'error');
    }
  }

  for (const id of ['export-since', 'export-after', 'export-satellite']) byId(id).addEventListener('input', exportLink);
  byId('paper-form').addEventListener('submit', (event) => { event.preventDefault(); markPaper(true); });
  byId('paper-unmark').addEventListener('click', () => markPaper(false));
  exportLink();
})();
)script";

}  // namespace

std::string_view export_script_js() { return SCRIPT; }

}  // namespace kavrel::log_server
