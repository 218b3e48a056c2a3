// A QSO whose SAT_NAME TQSL's satellite list lacks: not signed, its LoTW row unknown_satellite
// with the reason and one console line; re-sent once the user's TQSL folder holds a newer
// configuration that knows it, it is signed. A stand-in TQSL (the test child) copies what it signs.
#include <gtest/gtest.h>

#include <string>

#include "logbook/adif_reader.h"
#include "test_support/console_recording.h"
#include "test_support/environment.h"
#include "uploads/lotw.h"
#include "uploads/tests/lotw_test_support.h"
#include "uploads/tests/upload_test_support.h"
#include "uploads/tqsl_config.h"
#include "uploads/upload_ledger.h"
#include "uploads/upload_worker.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

std::string config_xml(const std::string& minor, const std::string& satellites) {
  return "<tqslconfig majorversion=\"11\" minorversion=\"" + minor + "\"><satellites>" + satellites +
         "</satellites></tqslconfig>";
}

std::string qso_adi(const std::string& call, const std::string& sat) {
  return "<CALL:" + std::to_string(call.size()) + ">" + call + " <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:2>FM"
         " <BAND:2>2m <PROP_MODE:3>SAT <SAT_NAME:" + std::to_string(sat.size()) + ">" + sat + " <EOR>\n";
}

class LotwSatellite : public test_support::LotwLogbook {
 protected:
  void SetUp() override {
    LotwLogbook::SetUp();
    root_ = scratch_->path();
    const fs::path child = KAVREL_TEST_CHILD;
    tqsl_ = root_ / "bin" / ("tqsl" + child.extension().string());
    fs::create_directories(tqsl_.parent_path());
    fs::copy_file(child, tqsl_);
    // The stand-in copies the file it is given to sign to signed_now.adi.
    write_text(root_ / "script", "copy\t$10\t" + (root_ / "signed_now.adi").string() + "\nexit\t0\n");
    script_env_.emplace("KAVREL_TEST_CHILD_SCRIPT", (root_ / "script").string());
    user_config_ = root_ / "home" / ".tqsl" / "config.xml";
    fs::create_directories(user_config_.parent_path());
    write_text(root_ / "config.xml", config_xml("20", "<satellite name=\"SO-50\">Saudi-OSCAR 50</satellite>"));
    options_.log_dir = root_ / "logs";
    options_.temp_dir = root_ / "tmp";
    fs::create_directories(options_.temp_dir);
    options_.satellites = std::make_shared<const TqslSatellites>(
        TqslConfigPlaces{.user = user_config_, .system = {root_ / "config.xml"}});
    settings_ = test_support::settings_from("TQSL_PATH=" + tqsl_.string() + "\nTQSL_LOCATION=Home\n");
  }

  logbook::QsoIdentity record(const std::string& adi) {
    const logbook::QsoRecord qso = logbook::parse_adi_entry_no_lookup(adi);
    const logbook::QsoIdentity id = logbook::get_qso_identity(qso);
    writer_->insert(qso, [&](sqlite::Database& db) { UploadLedger::mark_recorded_in(db, id, *settings_); });
    return id;
  }

  // Runs the LoTW upload of the item; returns the console text and adds what TQSL signed to signed_.
  std::string upload(const UploadItem& item) {
    Uploaders uploaders;
    uploaders.lotw = [this](const std::string& adi, const formats::Settings& s, std::stop_token stop) {
      return upload_to_lotw(adi, s, options_, stop);
    };
    test_support::start_console_recording();
    process_upload_item(item, uploaders, &*ledger_);
    const std::string console = test_support::stop_console_recording();
    if (fs::exists(root_ / "signed_now.adi")) {
      signed_ += read_text(root_ / "signed_now.adi");
      fs::remove(root_ / "signed_now.adi");
    }
    return console;
  }

  // call|state|outcome of the LoTW rows; a sent row's outcome (TQSL's words) is left out.
  std::string lotw_rows() {
    return dump("SELECT call, state, CASE state WHEN 'sent' THEN '' ELSE outcome END FROM upload_ledger"
                " WHERE service = 'LoTW' ORDER BY call");
  }

  fs::path root_, tqsl_, user_config_;
  std::optional<test_support::ScopedEnv> script_env_;
  UploaderOptions options_;
  std::shared_ptr<const formats::Settings> settings_;
  std::string signed_;
};

TEST_F(LotwSatellite, AnUnknownNameIsNotSignedSaysWhyAndIsSentOnceTheListKnowsIt) {
  const std::string greencube = qso_adi("JA1AB", "IO-117"), saudisat = qso_adi("JA1CD", "SO-50");
  for (const std::string& adi : {greencube, saudisat}) {
    const logbook::QsoIdentity id = record(adi);
    upload(UploadItem{adi, settings_, id, {Service::lotw}, false, {}});
  }
  const std::string why = "SAT_NAME IO-117 is not in TQSL's satellite list (configuration 11.20)";
  EXPECT_EQ(lotw_rows(), "JA1AB|unknown_satellite|" + why + "\nJA1CD|sent|\n");
  EXPECT_NE(signed_.find("<SAT_NAME:5>SO-50"), std::string::npos) << signed_;
  EXPECT_EQ(signed_.find("IO-117"), std::string::npos) << "TQSL was given the unknown name: " << signed_;
  const std::string log = read_text(options_.log_dir / "lotw_upload_log.txt");
  EXPECT_NE(log.find("[LoTW] ❌ " + why + ": not sent to LoTW. Update TQSL's configuration (TQSL's Help > Check for Updates"),
            std::string::npos)
      << log;

  // Still unknown: a re-send checks again and leaves it as it was, without TQSL.
  std::vector<ResendItem> claimed = ledger_->claim_for_resend({Service::lotw}, {UploadState::unknown_satellite});
  ASSERT_EQ(claimed.size(), 1u);
  const std::string console = upload(UploadItem{claimed[0].adi, settings_, claimed[0].qso, claimed[0].services, true, {}});
  EXPECT_EQ(console.find("[LoTW] START"), std::string::npos) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1) << console;
  EXPECT_EQ(lotw_rows(), "JA1AB|unknown_satellite|" + why + "\nJA1CD|sent|\n");

  // The user's TQSL folder gets a newer configuration that knows IO-117: the re-send signs it.
  write_text(user_config_, config_xml("21", "<satellite name=\"SO-50\">SO</satellite><satellite name=\"IO-117\">GreenCube</satellite>"));
  claimed = ledger_->claim_for_resend({Service::lotw}, {UploadState::unknown_satellite});
  ASSERT_EQ(claimed.size(), 1u);
  upload(UploadItem{claimed[0].adi, settings_, claimed[0].qso, claimed[0].services, true, {}});
  EXPECT_EQ(lotw_rows(), "JA1AB|sent|\nJA1CD|sent|\n");
  EXPECT_NE(signed_.find("<SAT_NAME:6>IO-117"), std::string::npos) << signed_;
}

TEST_F(LotwSatellite, WithoutAnyConfigurationNothingIsChecked) {
  fs::remove(root_ / "config.xml");
  const std::string adi = qso_adi("JA1AB", "IO-117");
  upload(UploadItem{adi, settings_, record(adi), {Service::lotw}, false, {}});
  EXPECT_EQ(lotw_rows(), "JA1AB|sent|\n");
}

}  // namespace
}  // namespace kavrel::uploads
