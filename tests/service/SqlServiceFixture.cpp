/*
 * Gives the database tests a temporary device root and short wrappers around the service's
 * handlers. The first DeviceRoot creates the directory, points DEVICE_ROOT at it and starts the
 * engine; later ones in the process share that root through gRoot. Between tests just the media
 * partition is emptied, and the whole tree is deleted at process exit.
 */
#include "tests/service/SqlServiceFixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "service/SqliteServiceStartup.h"

namespace sqltest {

namespace {

std::string gRoot;

void makeRoot() {
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/sqlservice-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  gRoot = made;
  mkdir((gRoot + "/media").c_str(), 0700);
  mkdir((gRoot + "/media/mmc").c_str(), 0700);
  setenv("DEVICE_ROOT", gRoot.c_str(), 1);
}

// Deletes depth first, since rmdir takes only an empty directory. A path that cannot be opened as
// a directory is unlinked as a file.
void removeTree(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    unlink(path.c_str());
    return;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Following these two entries would recurse without end or climb out of the tree.
    if (name == "." || name == "..") continue;
    removeTree(path + "/" + name);
  }
  closedir(dir);
  rmdir(path.c_str());
}

void removeRootAtExit() {
  if (!gRoot.empty()) removeTree(gRoot);
}

}  // namespace

void ensureSqlEngine() {
  static std::once_flag once;
  std::call_once(once, [] {
    makeRoot();
    // Registered at run time, after gRoot was constructed, so the handler runs before gRoot is
    // destroyed.
    std::atexit(removeRootAtExit);
    ASSERT_EQ(initializeSqliteService(), 0);
  });
}

DeviceRoot::DeviceRoot() {
  // Must come first: gRoot is empty until the engine has been set up.
  ensureSqlEngine();
  root_ = gRoot;
}

DeviceRoot::~DeviceRoot() {
  // Every test starts with an empty media partition.
  removeTree(root_ + "/media/mmc");
  mkdir((root_ + "/media/mmc").c_str(), 0700);
}

std::string DeviceRoot::path(const std::string& name) const { return "/media/mmc/" + name; }

std::string DeviceRoot::hostPath(const std::string& devicePath) const { return root_ + devicePath; }

SqlServiceTest::SqlServiceTest() = default;

// This body runs before the members are destroyed, and device_, declared before service_, goes
// last. Connections are thus released before their files are deleted.
SqlServiceTest::~SqlServiceTest() {
  // Releases whatever the test left open, so the next test starts with no connection.
  for (int32_t client : {kClient, 1, 2, 3, 4, 7, 9}) {
    sqliteReleaseClientsHandler(service_, &client, 1);
  }
}

Handle SqlServiceTest::open(const std::string& name, int32_t client) {
  Handle connection = -1;
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(
      sqliteOpenHandler(service_, client, device_.path(name).c_str(), true, false, &connection),
      SQLITE_OK);
  return connection;
}

Handle SqlServiceTest::prepare(Handle connection, const std::string& sql, int32_t client) {
  Handle statement = -1;
  EXPECT_EQ(sqlitePrepareHandler(service_, client, connection,
                                 reinterpret_cast<const uint8_t*>(sql.data()),
                                 static_cast<int32_t>(sql.size()), &statement),
            SQLITE_OK)
      << sql;
  return statement;
}

// Success is SQLITE_DONE here, not SQLITE_OK, because the code comes from the last step.
int32_t SqlServiceTest::exec(Handle connection, const std::string& sql, int32_t client) {
  return sqliteExecHandler(service_, client, connection,
                           reinterpret_cast<const uint8_t*>(sql.data()),
                           static_cast<int32_t>(sql.size()));
}

sqlite3* SqlServiceTest::connectionOf(Handle connection, int32_t client) {
  return service_.getConnectionTable().lookup(client, connection);
}

sqlite3_stmt* SqlServiceTest::statementOf(Handle statement, int32_t client) {
  return service_.getStatementTable().lookup(client, statement);
}

}  // namespace sqltest
