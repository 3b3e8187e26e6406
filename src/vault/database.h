#pragma once
// A thin owner of one SQLite connection. Statements are fixed texts with positional parameters
// (?1, ?2, …), prepared once per connection and reused; every query goes through the one
// prepare/bind/step path here. Failures carry a neutral internal text: SQLite's own error strings
// stay inside (callers answer with their own messages), while the result code of the last failure
// stays readable for diagnostics and tests. sqlite3.h stays out of this header.
//
// A connection is used by one thread at a time (it is opened without SQLite's own mutex); the
// caller's lock provides that.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

struct sqlite3_stmt;

namespace dorv {

using Blob = std::vector<std::uint8_t>;

// One positional parameter: null, integer, real, text (bound with its byte length, so embedded NUL
// bytes are kept) or blob.
class SqlValue {
 public:
  using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

  SqlValue(std::nullptr_t = nullptr) : value_(nullptr) {}
  SqlValue(int value) : value_(std::int64_t{value}) {}
  SqlValue(unsigned value) : value_(std::int64_t{value}) {}
  SqlValue(long value) : value_(std::int64_t{value}) {}
  SqlValue(long long value) : value_(static_cast<std::int64_t>(value)) {}
  // Stored times are unsigned milliseconds since 1970; they fit a signed 64-bit column.
  SqlValue(unsigned long value) : value_(static_cast<std::int64_t>(value)) {}
  SqlValue(unsigned long long value) : value_(static_cast<std::int64_t>(value)) {}
  SqlValue(double value) : value_(value) {}
  SqlValue(bool value) = delete;  // say 0 or 1: a flag column is an integer
  SqlValue(const char* text) : value_(std::string(text)) {}
  SqlValue(std::string_view text) : value_(std::string(text)) {}
  SqlValue(std::string text) : value_(std::move(text)) {}
  SqlValue(Blob bytes) : value_(std::move(bytes)) {}

  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

// The parameters of one call, a view: `{a, b}` at the call site lives until the call returns.
class SqlParams {
 public:
  SqlParams() = default;
  SqlParams(std::initializer_list<SqlValue> values) : values_(values.begin(), values.size()) {}
  SqlParams(std::span<const SqlValue> values) : values_(values) {}
  std::span<const SqlValue> values() const { return values_; }

 private:
  std::span<const SqlValue> values_;
};

// The current result row of a statement; valid only inside the mapper it is handed to.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  std::string text(int column) const;  // NULL reads as ""; all bytes, embedded NULs included
  std::int64_t int64(int column) const;
  double real(int column) const;
  Blob blob(int column) const;  // NULL reads as empty
  bool is_null(int column) const;
  // The stored type of a column value, for readers that refuse other types.
  bool is_text(int column) const;
  bool is_integer(int column) const;

 private:
  sqlite3_stmt* statement_;
};

class Database {
 public:
  // Cached prepared statements per connection. The program has a few dozen fixed statement texts,
  // so 64 keeps all of them prepared; beyond that the least recently used one is finalized.
  static constexpr std::size_t kStatementCacheCapacity = 64;

  // Opens or creates the file: read-write, create, URI file names, no SQLite-internal mutex,
  // default VFS. Fails when the path is not valid UTF-8, holds a NUL byte, or SQLite refuses it.
  static Result<Database> open(const std::filesystem::path& path);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();  // finalizes every statement, then closes the connection

  // Runs every statement of `sql` in order, each stepped to completion; stops at the first failure.
  // Batch statements are prepared afresh, not cached: a batch runs once.
  Status run_batch(std::string_view sql);

  // One statement (its text must hold exactly one) with exactly as many parameters as it numbers.
  // Every row goes to `visit`; returning false stops early.
  Status for_each_row(std::string_view sql, SqlParams params, const std::function<bool(const Row&)>& visit);

  template <typename Mapper>
  auto query(std::string_view sql, SqlParams params, Mapper&& map)
      -> Result<std::vector<std::invoke_result_t<Mapper&, const Row&>>>;

  // Every row, decoded by `decode` into a value or nothing. A row that does not decode ends the
  // reading with `cannot_decode`, and so does a failure after a row was handed over; a failure before
  // any row is taken as the statement not being usable at all, `cannot_read` (the wrapper does not
  // tell a failed prepare from a failed step).
  template <typename Decoder>
  auto decode_rows(std::string_view sql, SqlParams params, Decoder&& decode, std::string_view cannot_read,
                   std::string_view cannot_decode)
      -> Result<std::vector<typename std::invoke_result_t<Decoder&, const Row&>::value_type>>;

  // The first row, mapped; nothing when there is no row.
  template <typename Mapper>
  auto query_one(std::string_view sql, SqlParams params, Mapper&& map)
      -> Result<std::optional<std::invoke_result_t<Mapper&, const Row&>>>;

  // Runs one statement to completion; the number of rows it inserted, changed or deleted.
  Result<int> execute(std::string_view sql, SqlParams params = {});

  // BEGIN IMMEDIATE, the body, COMMIT; ROLLBACK when the body or the commit fails. The body's own
  // failure comes back unchanged.
  Status transaction(const std::function<Status()>& body);

  std::int64_t last_insert_rowid() const;

  // The SQLite result code of this connection's last failure (primary and extended), SQLITE_OK (0)
  // after a success. For diagnostics and tests; never shown to a user.
  int last_error_code() const;
  int last_extended_error_code() const;

  // How many statements the cache has prepared so far: a repeated text does not add to it.
  std::uint64_t statements_prepared() const;

 private:
  struct Connection;
  explicit Database(std::unique_ptr<Connection> connection);
  std::unique_ptr<Connection> connection_;
};

template <typename Mapper>
auto Database::query(std::string_view sql, SqlParams params, Mapper&& map)
    -> Result<std::vector<std::invoke_result_t<Mapper&, const Row&>>> {
  std::vector<std::invoke_result_t<Mapper&, const Row&>> rows;
  TRY(for_each_row(sql, params, [&](const Row& row) {
    rows.push_back(map(row));
    return true;
  }));
  return rows;
}

template <typename Decoder>
auto Database::decode_rows(std::string_view sql, SqlParams params, Decoder&& decode, std::string_view cannot_read,
                           std::string_view cannot_decode)
    -> Result<std::vector<typename std::invoke_result_t<Decoder&, const Row&>::value_type>> {
  std::vector<typename std::invoke_result_t<Decoder&, const Row&>::value_type> rows;
  bool stepped = false;
  bool undecodable = false;
  const Status status = for_each_row(sql, params, [&](const Row& row) {
    stepped = true;
    auto decoded = decode(row);
    if (!decoded) {
      undecodable = true;
      return false;
    }
    rows.push_back(std::move(*decoded));
    return true;
  });
  if (undecodable) return failure(cannot_decode);
  if (!status) return failure(stepped ? cannot_decode : cannot_read);
  return rows;
}

template <typename Mapper>
auto Database::query_one(std::string_view sql, SqlParams params, Mapper&& map)
    -> Result<std::optional<std::invoke_result_t<Mapper&, const Row&>>> {
  std::optional<std::invoke_result_t<Mapper&, const Row&>> first;
  TRY(for_each_row(sql, params, [&](const Row& row) {
    first.emplace(map(row));
    return false;
  }));
  return first;
}

}  // namespace dorv
