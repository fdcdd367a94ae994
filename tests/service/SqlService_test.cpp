// The service object without a connected bridge: its identity and hooks.
#include "service/SqlService.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bridge/include/DataList.h"
#include "bridge/include/ServiceKinds.h"
#include "service/SqlHandlers.h"
#include "tests/service/SqlServiceFixture.h"

namespace {

DataListReader* readerOver(const DataListWriter& payload, DataListReader* reader) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(payload.getSize() + 1));
  std::memcpy(copy, payload.getData(), payload.getSize());
  reader->setBuffer(copy, payload.getSize());
  return reader;
}

TEST(SqlServiceTest, IdentityHooksAndDoneFlag) {
  sqltest::DeviceRoot device;
  // Bridges register with the process's bridge manager: one service per test process.
  SqlService service(0x105);
  EXPECT_EQ(service.getBridgeId(), 11);
  EXPECT_EQ(service.getServiceId(), kSqlServiceKind);

  // Requests run through the dispatcher over the service's own tables, tagged 0x05.
  Handle connection = 0;
  ASSERT_EQ(sqliteOpenHandler(service.state(), 4, device.path("svc.db").c_str(), true, false,
                              &connection),
            SQLITE_OK);
  EXPECT_EQ(static_cast<uint32_t>(connection) >> 24, 5u);
  const std::string create = "CREATE TABLE t (x)";
  ASSERT_EQ(sqliteExecHandler(service.state(), 4, connection,
                              reinterpret_cast<const uint8_t*>(create.data()),
                              static_cast<int32_t>(create.size())),
            SQLITE_DONE);
  Handle insert = 0;
  const std::string sql = "INSERT INTO t VALUES (1)";
  ASSERT_EQ(sqlitePrepareHandler(service.state(), 4, connection,
                                 reinterpret_cast<const uint8_t*>(sql.data()),
                                 static_cast<int32_t>(sql.size()), &insert),
            SQLITE_OK);

  // A step sent without the synchronous flag has no effect.
  DataListWriter step;
  step.writeInt(4);
  step.writeInt(insert);
  DataListReader asyncReader;
  service.handleAsyncRequest(260, *readerOver(step, &asyncReader));
  int64_t rowId = -1;
  ASSERT_EQ(sqliteLastInsertRowidHandler(service.state(), 4, connection, &rowId), SQLITE_OK);
  EXPECT_EQ(rowId, 0);

  // The same request sent synchronously steps and answers.
  DataListReader syncReader;
  DataListWriter reply;
  service.handleSyncRequest(260, *readerOver(step, &syncReader), reply);
  ASSERT_EQ(reply.getSize(), 4u);
  int32_t code = 0;
  std::memcpy(&code, reply.getData(), 4);
  EXPECT_EQ(code, SQLITE_DONE);

  EXPECT_FALSE(service.isDone());
  service.onClose();
  EXPECT_TRUE(service.isDone());
  const int32_t clients[] = {4};
  sqliteReleaseClientsHandler(service.state(), clients, 1);
  EXPECT_FALSE(service.state().hasClient(4));
}

}  // namespace
