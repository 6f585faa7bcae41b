// Test support for this library: the shared temporary folder and byte helpers.
#ifndef BW_DB_TEST_FOLDER_H_
#define BW_DB_TEST_FOLDER_H_

#include "tests/support/temp_dir.h"

namespace bw::db::testing {

class TestFolder : public bw::testing::TempDir {
 public:
  TestFolder() : TempDir("bw-db") {}
};

using bw::testing::readBytes;
using bw::testing::writeBytes;

}  // namespace bw::db::testing

#endif  // BW_DB_TEST_FOLDER_H_
