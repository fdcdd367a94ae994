/*
 * Maps a request type to its handler name through a table indexed by the type's distance from the
 * first request. The table order must therefore follow the enum order, since nothing else ties a
 * name to its type.
 */
#include "vmstub/sqlclient/SqlRequest.h"

namespace sqlclient {

namespace {

// Indexed by type - 256.
const char* const kHandlerNames[] = {
    "sqliteOpenHandler",
    "sqliteOpenWithKeyHandler",
    "sqliteCloseHandler",
    "sqlitePrepareHandler",
    "sqliteStepHandler",
    "sqliteFinalizeHandler",
    "sqliteResetHandler",
    "sqliteErrmsgHandler",
    "sqliteColumnCountHandler",
    "sqliteLibversionHandler",
    "sqliteLastInsertRowidHandler",
    "sqliteChangesHandler",
    "sqliteBindNullHandler",
    "sqliteBindIntHandler",
    "sqliteBindInt64Handler",
    "sqliteBindDoubleHandler",
    "sqliteBindZeroblobHandler",
    "sqliteBindBlobHandler",
    "sqliteBindTextHandler",
    "sqliteColumnNameHandler",
    "sqliteBindParameterIndexHandler",
    "sqliteBindParameterCountHandler",
    "sqliteBindParameterNameHandler",
    "sqliteStatusHandler",
    "sqliteClearAndResetHandler",
    "sqliteQueryHandler",
    "sqliteMemoryStatusHandler",
    "sqliteBlobOpenHandler",
    "sqliteBlobCloseHandler",
    "sqliteBlobBytesHandler",
    "sqliteBlobReadHandler",
    "sqliteBlobWriteHandler",
    "sqliteExecHandler",
    "sqliteAttachHandler",
    "sqliteDbStatusHandler",
    "sqliteQueryIntColumnHandler",
    "sqliteQueryLongColumnHandler",
    "sqliteExecBoundHandler",
    "sqliteReleaseClientsHandler",
};
// Stops the build when a type is added without a name or the reverse. It compares counts only, so
// two swapped names would still compile.
static_assert(sizeof kHandlerNames / sizeof kHandlerNames[0] ==
                  kLastSqlRequest - kFirstSqlRequest + 1,
              "one name per request type");

}  // namespace

const char* sqlRequestName(uint16_t type) {
  // This range check keeps the subtraction below inside the table: 255 and 295 give null, while
  // 281 gives index 25, sqliteQueryHandler.
  if (type < kFirstSqlRequest || type > kLastSqlRequest) return nullptr;
  return kHandlerNames[type - kFirstSqlRequest];
}

}  // namespace sqlclient
