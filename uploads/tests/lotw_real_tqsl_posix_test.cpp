// The LoTW uploader and the start check against the real TQSL program (Debian's trustedqsl) as a
// Linux service runs it: no DISPLAY, so the uploader gives TQSL a virtual display (xvfb-run). A
// private HOME holds the self-made test identity Q1ABC (station location "Home", FN31) and
// TQSL's upload address: a local stand-in for LoTW, or a port where nothing listens. Skipped
// when TQSL, xvfb-run or the identity is missing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "test_support/console_recording.h"
#include "test_support/environment.h"
#include "test_support/http_endpoint.h"

#include "platform/platform.h"
#include "platform/virtual_display.h"
#include "uploads/lotw.h"
#include "uploads/tests/upload_test_support.h"

namespace kavrel::uploads {
namespace {
namespace fs = std::filesystem;

const fs::path IDENTITY = fs::path(KAVREL_SOURCE_DIR) / ".." / "shared" / "fixtures" / "tqsl";
// LoTW's answer to an upload it takes.
const test_support::HttpEndpoint::Reply LOTW_ACCEPTS{.content_type = "text/html",
                                                     .body = "<html><body><!-- .UPL.  accepted -->\n"
                                                             "<!-- .UPLMESSAGE. File queued for processing -->"
                                                             "</body></html>\n",
                                                     .from_request = {}};

// A satellite QSO of Q1ABC as /satlog writes one; grid and satellite as given.
std::string qso(const std::string& grid = "FN31", const std::string& sat = "SO-50", const std::string& call = "W1AW") {
  return "<CALL:" + std::to_string(call.size()) + ">" + call +
         " <QSO_DATE:8>20250131 <TIME_ON:6>140509 <MODE:2>FM <RST_RCVD:2>59 <RST_SENT:2>59 <BAND:2>2m"
         " <FREQ:7>145.850 <FREQ_RX:7>436.795 <STATION_CALLSIGN:5>Q1ABC <MY_GRIDSQUARE:" +
         std::to_string(grid.size()) + ">" + grid + " <PROP_MODE:3>SAT <SAT_NAME:" + std::to_string(sat.size()) +
         ">" + sat + " <EOR>\n";
}

class RealTqsl : public test_support::UploadDirs {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/tqsl") || !fs::exists("/usr/bin/xvfb-run") || !fs::exists(IDENTITY / "cert.pem")) {
      GTEST_SKIP() << "needs /usr/bin/tqsl, /usr/bin/xvfb-run (trustedqsl, xvfb) and the test identity in " << IDENTITY;
    }
    test_support::UploadDirs::SetUp();
    const fs::path home = root_ / "home";
    fs::create_directories(home / ".tqsl" / "certs");
    fs::create_directories(home / ".tqsl" / "keys");
    fs::copy_file(IDENTITY / "cert.pem", home / ".tqsl" / "certs" / "user");
    fs::copy_file(IDENTITY / "keyfile_Q1ABC", home / ".tqsl" / "keys" / "Q1ABC");
    ASSERT_EQ(std::system(("bash '" + (IDENTITY / "mkstation.sh").string() + "' '" + home.string() + "'").c_str()), 0);
    home_.emplace("HOME", home.string());
  }
  // Where TQSL uploads (its own setting in HOME).
  void upload_to(const std::string& url) {
    test_support::write_text(root_ / "home" / ".tqslapp", "[LogUpload]\nUploadURL=" + url + "\n");
  }
  // With the settings' home grid FN31 (the Station Location's), unless home says another.
  UploadOutcome upload(const std::string& adif, std::string* console = nullptr, const std::string& home = "FN31") {
    auto settings = test_support::settings_from("TQSL_PATH=/usr/bin/tqsl\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=60\n"
                                                "MY_GRIDSQUARE=" + home + "\n");
    UploaderOptions o = options();
    o.virtual_display = platform::display_missing();
    test_support::start_console_recording();
    UploadOutcome outcome = upload_to_lotw(adif, *settings, o);
    const std::string out = test_support::stop_console_recording();
    if (console) *console = out;
    EXPECT_TRUE(test_support::list_dir(tmp_).empty()) << "temporary files left behind";
    return outcome;
  }

  // TQSL_PATH as a wrapper in wrap/ that notes its command line (args.txt) and signs into
  // signed.txt (the contacts, gunzipped) with the real TQSL instead of uploading.
  std::shared_ptr<const formats::Settings> signing_wrapper(const fs::path& wrap) {
    fs::create_directories(wrap);
    test_support::write_text(wrap / "tqsl",
                             "#!/bin/bash\n"
                             "D='" + wrap.string() + "'\n"
                             "printf '%s\\n' \"$*\" > \"$D/args.txt\"\n"
                             "args=(); for a in \"$@\"; do [ \"$a\" = -u ] || args+=(\"$a\"); done\n"
                             "cp \"${args[-1]}\" \"$D/in.adi\"; unset 'args[-1]'; rm -f \"$D\"/*.tq8 \"$D/signed.txt\"\n"
                             "/usr/bin/tqsl \"${args[@]}\" -o \"$D/in.tq8\" \"$D/in.adi\"; rc=$?\n"
                             "[ -f \"$D/in.tq8\" ] && gzip -dc < \"$D/in.tq8\" > \"$D/signed.txt\"\n"
                             "exit $rc\n");
    fs::permissions(wrap / "tqsl", fs::perms::owner_all);
    return test_support::settings_from("TQSL_PATH=" + (wrap / "tqsl").string() +
                                       "\nTQSL_LOCATION=Home\nTQSL_TIMEOUT=60\nMY_GRIDSQUARE=FN31\n");
  }

  // A Linux service's environment: no display at all.
  test_support::ScopedEnv no_x11_{"DISPLAY", std::nullopt}, no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
  std::optional<test_support::ScopedEnv> home_;
};

// TQSL's -v prints its version and ends with 255 even when it works; without a display it prints
// "Unable to initialize GTK+" instead. Under the virtual display the check shows the version and
// answers 0.
TEST_F(RealTqsl, StartCheckWithoutADisplayPrintsTheVersionAndAnswersZero) {
  ASSERT_TRUE(platform::display_missing());
  test_support::start_console_recording();
  const int bare = check_tqsl_startup("/usr/bin/tqsl", tmp_, false);
  const std::string bare_out = test_support::stop_console_recording();
  EXPECT_EQ(bare, 255);
  EXPECT_NE(bare_out.find("Unable to initialize GTK+"), std::string::npos) << bare_out;

  test_support::start_console_recording();
  const int status = check_tqsl_startup("/usr/bin/tqsl", tmp_, platform::display_missing());
  const std::string out = test_support::stop_console_recording();
  EXPECT_EQ(out.rfind("TQSL Version ", 0), 0u) << out;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

TEST_F(RealTqsl, UploadWithUnknownLocationReportsCodeTenAndTrace) {
  auto settings = test_support::settings_from("TQSL_PATH=/usr/bin/tqsl\nTQSL_LOCATION=No Such Location\nTQSL_TIMEOUT=60\n");
  UploaderOptions o = options();
  o.virtual_display = true;
  test_support::start_console_recording();
  const UploadOutcome outcome = upload_to_lotw(qso(), *settings, o);
  std::string out = test_support::stop_console_recording();
  EXPECT_NE(out.find("❌ LoTW Upload Error (code=10)。" +
                     platform::path_text(logs_ / "lotw_upload_log.txt") + " をご確認ください。\n"
                     "[LoTW] TQSL error: The selected station location could not be found\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(outcome.detail, "TQSL code 10: The selected station location could not be found");
  auto diag = out.find("[TQSL diagnostic] ");
  ASSERT_NE(diag, std::string::npos) << out;
  EXPECT_GT(out.size() - diag, 200u);
  EXPECT_TRUE(test_support::list_dir(tmp_).empty());
}

// What TQSL refuses, named by its own lines in the outcome and on the console: a satellite name
// its configuration does not know, a QSO of another grid than the station location's (the
// settings' home grid PM95 where the Station Location says FN31), and an
// upload to where nothing listens (LoTW's connection error, not the 255 of a missing display).
TEST_F(RealTqsl, RefusalsAreNamedByTqslsOwnLines) {
  upload_to("http://127.0.0.1:1/upload");
  const struct {
    const char* name;
    std::string adif;
    std::string detail, console;
    std::string home = "FN31";
  } cases[] = {
      {"unknown satellite", qso("FN31", "SO50"), "TQSL code 8: Invalid SAT_NAME (SO50) on line 1",
       "⚠️ LoTW: 重複または日付範囲外のため送信対象なし (code=8)\n[LoTW] TQSL error: Invalid SAT_NAME (SO50) on line 1\n"},
      {"other grid", qso("PM95"),
       "TQSL code 8: Station Location does not match QSO details; The Station Location 'Gridsquare' has value "
       "'FN31' while QSO has 'PM95' on line 1",
       "[LoTW] TQSL error: Station Location does not match QSO details; ", "PM95"},
      {"nothing listens", qso(),
       "TQSL code 11: Unable to upload - either your Internet connection is down or LoTW is unreachable.; "
       "Please try uploading the Log later.",
       "❌ LoTW Upload Error (code=11)。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    const UploadOutcome outcome = upload(c.adif, &out, c.home);
    EXPECT_EQ(outcome.state, UploadState::failed);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_NE(out.find(c.console), std::string::npos) << out;
    EXPECT_EQ(out.find("TQSL Version", out.find("[LoTW] TQSL error")), std::string::npos) << out;
  }
}

// A QSO uploaded once (the stand-in answers as LoTW does) and reported again: TQSL suppresses it
// as already uploaded (code 1 under "-a abort"), and the outcome is sent, saying LoTW has it.
TEST_F(RealTqsl, AQsoUploadedBeforeIsSentAndSaysLotwHoldsIt) {
  test_support::HttpEndpoint lotw({{"/upload", LOTW_ACCEPTS}});
  upload_to(lotw.base_url() + "/upload");
  const UploadOutcome first = upload(qso());
  EXPECT_EQ(first.state, UploadState::sent) << first.detail;
  EXPECT_EQ(first.detail.rfind("TQSL code 0: Log uploaded successfully", 0), 0u) << first.detail;
  ASSERT_EQ(lotw.requests().size(), 1u);

  std::string out;
  const UploadOutcome again = upload(qso(), &out);
  EXPECT_EQ(again.state, UploadState::sent) << again.detail;
  EXPECT_EQ(again.detail, "LoTW already holds the QSO (TQSL code 1: Already Uploaded QSO suppressed on line 1)");
  EXPECT_NE(out.find("[LoTW] LoTW already holds this QSO, counted as sent (TQSL: Already Uploaded QSO suppressed on line 1)\n"),
            std::string::npos) << out;
  EXPECT_EQ(lotw.requests().size(), 1u);

  // A QSO refused for another reason stays a failure.
  const UploadOutcome other = upload(qso("FN31", "SO50", "K1ABC"));
  EXPECT_EQ(other.state, UploadState::failed) << other.detail;
}

// A QSO whose own grid was corrected after TQSL signed it (here: first uploaded from home, then
// again from FN42aa) is signed again with its new grid and uploaded, not suppressed as already
// uploaded; the QSO with the details TQSL first signed still is. (TQSL compares with what it
// signed first: the corrected QSO sent once more is signed again too, and LoTW keeps it once.)
TEST_F(RealTqsl, AQsoWhoseOwnGridWasCorrectedIsSignedAgain) {
  test_support::HttpEndpoint lotw({{"/upload", LOTW_ACCEPTS}});
  upload_to(lotw.base_url() + "/upload");
  EXPECT_EQ(upload(qso("FN31")).state, UploadState::sent);
  std::string out;
  const UploadOutcome corrected = upload(qso("FN42aa"), &out);
  EXPECT_EQ(corrected.state, UploadState::sent) << corrected.detail << out;
  EXPECT_EQ(corrected.detail.rfind("TQSL code 0: ", 0), 0u) << corrected.detail;
  EXPECT_NE(out.find("[LoTW] TQSL signed this QSO before with other station details: signed again with the record's "
                     "(tqsl -a all)\n"),
            std::string::npos) << out;
  EXPECT_EQ(lotw.requests().size(), 2u);

  const UploadOutcome again = upload(qso("FN31"), &out);
  EXPECT_EQ(again.state, UploadState::sent) << again.detail;
  EXPECT_EQ(again.detail, "LoTW already holds the QSO (TQSL code 1: Already Uploaded QSO suppressed on line 1)");
  EXPECT_EQ(out.find("signed again"), std::string::npos) << out;
  EXPECT_EQ(lotw.requests().size(), 2u);
}

// A QSO away from home, with the real TQSL and the Station Location "Home" at FN31: the uploader
// adds "-f update" only for a record whose own grid, grid line or state is not home's, and TQSL
// then signs the record's own (signing_wrapper).
TEST_F(RealTqsl, AQsoAwayFromHomeIsSignedWithItsOwnGridLineCornerAndState) {
  const fs::path wrap = root_ / "tqsl_wrap";
  auto settings = signing_wrapper(wrap);
  // The record as /satlog writes it: the own fields right after MY_GRIDSQUARE.
  auto away = [](const std::string& grid, const std::string& own_fields, const std::string& call) {
    std::string record = qso(grid, "SO-50", call);
    return record.insert(record.find(" <PROP_MODE:3>"), own_fields);
  };
  const struct {
    const char* name;
    std::string adif;
    bool update;
    const char* station;  // in the signed tSTATION record
  } cases[] = {
      // Each its own contact: TQSL keeps what it signed, and refuses a contact signed before from
      // another place ("Your QTH Details changed for this QSO") under -a abort.
      {"home", away("FN31", "", "W1AW"), false, "<GRIDSQUARE:4>FN31\n"},
      {"own grid", away("FN42aa", "", "K1ABC"), true, "<GRIDSQUARE:6>FN42aa\n"},
      {"grid line", away("FN42", " <MY_VUCC_GRIDS:9>FN42,FN43", "K1DEF"), true, "<GRIDSQUARE:9>FN42,FN43\n"},
      {"corner", away("FN42", " <MY_VUCC_GRIDS:19>FN42,FN43,FN52,FN53", "N1XYZ"), true,
       "<GRIDSQUARE:19>FN42,FN43,FN52,FN53\n"},
      {"state", away("FN31", " <MY_STATE:2>CT", "W2ABC"), true, "<US_STATE:2>CT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UploaderOptions o = options();
    o.virtual_display = platform::display_missing();
    test_support::start_console_recording();
    const UploadOutcome outcome = upload_to_lotw(c.adif, *settings, o);
    const std::string out = test_support::stop_console_recording();
    EXPECT_EQ(outcome.state, UploadState::sent) << outcome.detail << out;
    const std::string args = test_support::read_text(wrap / "args.txt");
    EXPECT_EQ(args.find("-l Home -f update -t "), c.update ? args.find("-l Home") : std::string::npos) << args;
    EXPECT_EQ(out.find("[LoTW] Signed with the QSO's own station (") != std::string::npos, c.update) << out;
    const std::string signed_contacts = test_support::read_text(wrap / "signed.txt");
    EXPECT_NE(signed_contacts.find("<Rec_Type:8>tSTATION"), std::string::npos) << signed_contacts;
    EXPECT_NE(signed_contacts.find(c.station), std::string::npos) << signed_contacts;
    EXPECT_NE(signed_contacts.find("<Rec_Type:8>tCONTACT"), std::string::npos) << signed_contacts;
    EXPECT_TRUE(test_support::list_dir(tmp_).empty()) << "temporary files left behind";
  }
}

// Records written with ADIF's MODE and SUBMODE (USB as SSB + USB, FT4 as MFSK + FT4) are signed
// by the real TQSL, which takes each submode as LoTW's mode.
TEST_F(RealTqsl, ModesWithSubmodesAreSignedAsLotwsModes) {
  const fs::path wrap = root_ / "tqsl_wrap";
  auto settings = signing_wrapper(wrap);
  const struct {
    const char* mode_fields;
    const char* call;
    const char* signed_mode;
  } cases[] = {
      {"<MODE:3>SSB <SUBMODE:3>USB", "W1AW", "<MODE:3>SSB\n"},
      {"<MODE:4>MFSK <SUBMODE:3>FT4", "K1ABC", "<MODE:3>FT4\n"},
      {"<MODE:4>MFSK <SUBMODE:3>Q65", "K1DEF", "<MODE:3>Q65\n"},
      {"<MODE:4>MFSK <SUBMODE:3>JS8", "N1XYZ", "<MODE:4>DATA\n"},
      {"<MODE:3>PSK <SUBMODE:5>PSK31", "W2ABC", "<MODE:5>PSK31\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode_fields);
    std::string record = qso("FN31", "SO-50", c.call);
    record.replace(record.find("<MODE:2>FM"), 10, c.mode_fields);
    UploaderOptions o = options();
    o.virtual_display = platform::display_missing();
    test_support::start_console_recording();
    const UploadOutcome outcome = upload_to_lotw(record, *settings, o);
    const std::string out = test_support::stop_console_recording();
    EXPECT_EQ(outcome.state, UploadState::sent) << outcome.detail << out;
    const std::string signed_contacts = test_support::read_text(wrap / "signed.txt");
    EXPECT_NE(signed_contacts.find("<Rec_Type:8>tCONTACT"), std::string::npos) << signed_contacts;
    EXPECT_NE(signed_contacts.find(c.signed_mode), std::string::npos) << signed_contacts;
  }
}

}  // namespace
}  // namespace kavrel::uploads
