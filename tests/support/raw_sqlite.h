#pragma once
// A connection straight through the SQLite C API, outside the program's own opening and schema,
// as another process (or a curious user) would have it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dorv::test {

class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle_), SQLITE_OK);
  }
  ~RawConnection() { sqlite3_close(handle_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int exec(const std::string& sql) { return sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, nullptr); }

  // Every row of a query, its columns joined by '|'.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> result;
    auto collect = [](void* out, int count, char** values, char**) {
      std::string row;
      for (int i = 0; i < count; ++i) row += (i ? "|" : "") + std::string(values[i] ? values[i] : "NULL");
      static_cast<std::vector<std::string>*>(out)->push_back(row);
      return 0;
    };
    EXPECT_EQ(sqlite3_exec(handle_, sql.c_str(), collect, &result, nullptr), SQLITE_OK) << sql;
    return result;
  }

  // The first column of the first row, or "" when there is none.
  std::string scalar(const std::string& sql) {
    auto all = rows(sql);
    if (all.empty()) return "";
    return all.front().substr(0, all.front().find('|'));
  }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace dorv::test
