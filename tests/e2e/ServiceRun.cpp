/*
 * Runs one service process in a device root, hands its bridge to clients as a transport, and
 * closes it down again. The constructor starts the process and, if asked, connects; the destructor
 * closes a run that is still open and removes a root it made itself. The helpers at the end wrap
 * open, exec and prepare with an expected code.
 */
#include "tests/e2e/ServiceRun.h"

#include <gtest/gtest.h>

namespace e2e {

std::string serviceExecutable() { return QJ_SQLSERVICE_PATH; }

namespace {

class NotConnected : public sqlclient::SqlTransport {
 public:
  std::vector<uint8_t> roundTrip(uint16_t type, const std::vector<uint8_t>&) override {
    throw sqlclient::TransportError("request " + std::to_string(type) + ": not connected");
  }
};

}  // namespace

sqlclient::SqlTransport& ServiceRun::transport() {
  // Clients hold a reference to their transport, so the fallback is a static object that outlives
  // any run.
  static NotConnected notConnected;
  if (!transport_) return notConnected;
  return *transport_;
}

ServiceRun::ServiceRun(RunOptions options) : root_(options.deviceRoot), ownRoot_(root_.empty()) {
  if (ownRoot_) root_ = sqlclient::makeTemporaryDirectory("qj-e2e.");
  sqlclient::ServiceOptions so;
  so.executable = serviceExecutable();
  so.arguments = options.arguments;
  so.deviceRoot = root_;
  so.connectTimeoutMs = options.connectTimeoutMs;
  so.logFile = root_ + "/service.log";
  so.listen = options.listen;
  process_ = std::make_unique<sqlclient::ServiceProcess>(so);
  ok_ = process_->start();
  if (ok_ && options.connect) {
    ok_ = process_->connect(kWaitMs);
    if (ok_) transport_ = std::make_unique<sqlclient::BridgeTransport>(process_->bridge(), kWaitMs);
  } else if (!options.connect) {
    finished_ = true;  // the test drives the process itself
  }
}

ServiceRun::~ServiceRun() {
  // A run that failed, was closed already or is driven by the test itself skips the status check.
  if (ok_ && !finished_) {
    int status = closeAndWait();
    EXPECT_EQ(status, 0) << "service log:\n" << process_->logText();
  }
  // The transport works on the bridge owned by the process, so it has to go first.
  transport_.reset();
  process_.reset();
  if (ownRoot_) sqlclient::removeTree(root_);
}

int ServiceRun::closeAndWait() {
  finished_ = true;
  transport_.reset();  // its receiver gives the bridge back for the close
  return process_->closeAndWait(kWaitMs);
}

int32_t openDatabase(sqlclient::SqlClient& db, const std::string& name) {
  sqlclient::Reply<int32_t> r = db.open("/media/mmc/" + name, true, false);
  EXPECT_EQ(r.code, kOk) << "open " << name;
  return r.value;
}

void execOk(sqlclient::SqlClient& db, int32_t conn, const std::string& sql) {
  EXPECT_EQ(db.exec(conn, sql), kDone) << sql << ": " << db.errmsg(conn).value.value_or("");
}

int32_t prepareOk(sqlclient::SqlClient& db, int32_t conn, const std::string& sql) {
  sqlclient::Reply<int32_t> r = db.prepare(conn, sql);
  EXPECT_EQ(r.code, kOk) << sql << ": " << db.errmsg(conn).value.value_or("");
  return r.value;
}

}  // namespace e2e
