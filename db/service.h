// The local database service behind the desktop_sqlite_* host commands.
//
// One SQLite file per database id under <app data>/sqlite (see paths.h). The service holds no
// connection between calls: every call finds the path, opens a fresh connection, does its work
// and closes it before answering.
//
// Failures: every failure is thrown as std::runtime_error (or a subclass) whose what() is the
// exact text the pages receive.
//
// Thread rules: not thread-safe by design. The host runs commands one at a time, in arrival
// order, off the core loop; restore and delete rely on that (no other connection of the
// service is open while they swap files).
#ifndef BW_DB_SERVICE_H_
#define BW_DB_SERVICE_H_

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <string_view>

#include "db/paths.h"

namespace bw::db {

class DatabaseService {
 public:
  explicit DatabaseService(AppDataResolver appData);

  // Runs every statement of `sql` in turn without parameters; statements before a failing one
  // stay done. Answers null.
  boost::json::value exec(std::string_view userId, std::string_view sql);

  // Runs the first statement of `sql` with `args`; answers the rows it changed (int64). A
  // statement that yields a row fails and changes nothing.
  boost::json::value run(std::string_view userId, std::string_view sql,
                         const boost::json::array& args);

  // Runs the first statement of `sql` with `args`; answers an array of row objects.
  boost::json::value all(std::string_view userId, std::string_view sql,
                         const boost::json::array& args);

  // As all(), reading every row; answers the first row object or null.
  boost::json::value first(std::string_view userId, std::string_view sql,
                           const boost::json::array& args);

  // statements: array of objects {sql: string, args?: array}. Runs them as run() inside
  // BEGIN DEFERRED ... COMMIT; the first failure rolls everything back and is answered. A
  // failed COMMIT is rolled back and its error answered. Answers null.
  boost::json::value transaction(std::string_view userId, const boost::json::array& statements);

  // Read-only, query_only connection to an existing file (nothing is created). A statement
  // that would write fails with "Recovery storage is read only". Answers row objects.
  boost::json::value readExisting(std::string_view userId, std::string_view sql,
                                  const boost::json::array& args);

  // The workspace journal state text, or null (see vault_state.h).
  boost::json::value vaultState(std::string_view userId);

  // Safety copy into D + ".bak"; null, and nothing created, when D does not exist.
  boost::json::value backup(std::string_view userId);

  // Puts the safety copy back; null, and nothing changed, when there is none.
  boost::json::value restore(std::string_view userId);

  // Removes the database with its companions and safety copy ("delete"). Answers null.
  boost::json::value remove(std::string_view userId);

 private:
  AppDataResolver appData_;
};

}  // namespace bw::db

#endif  // BW_DB_SERVICE_H_
