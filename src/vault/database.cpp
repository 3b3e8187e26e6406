#include "vault/database.h"

#include "common/utf8.h"

#include <sqlite3.h>

#include <climits>
#include <list>
#include <unordered_map>

namespace dorv {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

constexpr std::string_view kOpenFailed = "database open failed";
constexpr std::string_view kInvalidPath = "database path is not valid";
constexpr std::string_view kStatementFailed = "database statement failed";
constexpr std::string_view kClosed = "database is closed";

bool is_ascii_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// SQLite takes an int byte count for statement texts; a longer text is refused, never truncated.
bool fits_int(std::string_view text) { return text.size() <= static_cast<std::size_t>(INT_MAX); }

// A prepared statement borrowed for one call: reset and unbound when the call ends, so it holds no
// read lock and no parameter afterwards. A text whose cached statement is already in use (a query
// inside a mapper of the same text) gets a private statement that is finalized afterwards.
class StatementLease {
 public:
  StatementLease(sqlite3_stmt* statement, bool* in_use) : statement_(statement), in_use_(in_use) {
    if (in_use_) *in_use_ = true;
  }
  StatementLease(StatementLease&& other) noexcept
      : statement_(std::exchange(other.statement_, nullptr)), in_use_(std::exchange(other.in_use_, nullptr)) {}
  StatementLease& operator=(StatementLease&&) = delete;
  ~StatementLease() {
    if (!statement_) return;
    if (!in_use_) {
      sqlite3_finalize(statement_);
      return;
    }
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    *in_use_ = false;
  }
  sqlite3_stmt* get() const { return statement_; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  bool* in_use_ = nullptr;  // the cache entry's flag; null for a private statement
};

int bind_value(sqlite3_stmt* statement, int index, const SqlValue& value) {
  struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t number) const { return sqlite3_bind_int64(statement, index, number); }
    int operator()(double number) const { return sqlite3_bind_double(statement, index, number); }
    // Bound without a copy: the lease clears the bindings before the parameters go away.
    int operator()(const std::string& text) const {
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Blob& bytes) const {
      // A null pointer would bind NULL: an empty blob is a zero-length blob.
      if (bytes.empty()) return sqlite3_bind_zeroblob(statement, index, 0);
      return sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_STATIC);
    }
  };
  return std::visit(Binder{statement, index}, value.storage());
}

}  // namespace

struct Database::Connection {
  struct CachedStatement {
    std::string sql;
    sqlite3_stmt* statement = nullptr;
    bool in_use = false;
  };
  using Entries = std::list<CachedStatement>;  // most recently used first

  sqlite3* handle = nullptr;
  Entries entries;
  std::unordered_map<std::string_view, Entries::iterator> by_text;  // keys view the entries' sql
  std::uint64_t prepared = 0;
  int error_code = SQLITE_OK;
  int extended_error_code = SQLITE_OK;

  explicit Connection(sqlite3* opened) : handle(opened) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    for (auto& entry : entries) sqlite3_finalize(entry.statement);
    sqlite3_close_v2(handle);
  }

  void clear_error() { error_code = extended_error_code = SQLITE_OK; }

  std::unexpected<std::string> fail(int code) {
    error_code = code & 0xFF;
    extended_error_code = sqlite3_extended_errcode(handle);
    // Codes raised here rather than by SQLite (a parameter count that does not fit, …).
    if ((extended_error_code & 0xFF) != error_code) extended_error_code = code;
    return failure(kStatementFailed);
  }

  Result<StatementLease> lease(std::string_view sql) {
    if (auto found = by_text.find(sql); found != by_text.end() && !found->second->in_use) {
      entries.splice(entries.begin(), entries, found->second);
      return StatementLease(found->second->statement, &found->second->in_use);
    }
    if (!fits_int(sql)) return fail(SQLITE_TOOBIG);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    const int code = sqlite3_prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    if (code != SQLITE_OK) {
      sqlite3_finalize(statement);
      return fail(code);
    }
    // One fixed statement per text: an empty text or a second statement is a programming error.
    if (!statement || !is_ascii_blank(sql.substr(static_cast<std::size_t>(tail - sql.data())))) {
      sqlite3_finalize(statement);
      return fail(SQLITE_MISUSE);
    }
    ++prepared;
    if (by_text.contains(sql)) return StatementLease(statement, nullptr);

    entries.push_front({std::string(sql), statement, false});
    by_text.emplace(entries.front().sql, entries.begin());
    StatementLease lease(statement, &entries.front().in_use);
    evict();
    return lease;
  }

  // Finalizes the least recently used statements beyond the bound; a statement in use by an
  // enclosing call (a mapper that queries again) is never taken from under it.
  void evict() {
    auto it = entries.end();
    while (entries.size() > kStatementCacheCapacity && it != entries.begin()) {
      --it;
      if (it->in_use) continue;
      by_text.erase(it->sql);
      sqlite3_finalize(it->statement);
      it = entries.erase(it);
    }
  }
};

std::string Row::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  if (!bytes) return {};
  return std::string(reinterpret_cast<const char*>(bytes),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::int64_t Row::int64(int column) const { return sqlite3_column_int64(statement_, column); }

double Row::real(int column) const { return sqlite3_column_double(statement_, column); }

Blob Row::blob(int column) const {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
  if (!bytes) return {};
  return Blob(bytes, bytes + sqlite3_column_bytes(statement_, column));
}

bool Row::is_null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

bool Row::is_text(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }

bool Row::is_integer(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_INTEGER; }

Database::Database(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;
Database::~Database() = default;

constexpr int kBusyTimeoutMilliseconds = 3000;

Result<Database> Database::open(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos || !is_valid_utf8(name)) {
    return failure(kInvalidPath);
  }
  sqlite3* handle = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &handle, kOpenFlags, nullptr);
  if (code != SQLITE_OK) {
    sqlite3_close_v2(handle);  // SQLite may hand out a handle even when the open failed
    return failure(kOpenFailed);
  }
  // The schema batches set the busy time-out only after switching the journal mode, and that switch
  // needs the file to itself: without a time-out from the first statement on, a start beside a
  // connection that is still reading fails at once instead of waiting.
  sqlite3_busy_timeout(handle, kBusyTimeoutMilliseconds);
  return Database(std::make_unique<Connection>(handle));
}

Status Database::run_batch(std::string_view sql) {
  if (!connection_) return failure(kClosed);
  auto& connection = *connection_;
  connection.clear_error();
  if (!fits_int(sql)) return connection.fail(SQLITE_TOOBIG);
  const char* next = sql.data();
  const char* const end = sql.data() + sql.size();
  while (next < end) {
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int code = sqlite3_prepare_v2(connection.handle, next, static_cast<int>(end - next), &statement, &tail);
    if (code != SQLITE_OK) {
      sqlite3_finalize(statement);
      return connection.fail(code);
    }
    next = tail;
    if (!statement) continue;  // only blanks or a comment
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    if (code != SQLITE_DONE) return connection.fail(code);
  }
  return {};
}

Status Database::for_each_row(std::string_view sql, SqlParams params, const std::function<bool(const Row&)>& visit) {
  if (!connection_) return failure(kClosed);
  auto& connection = *connection_;
  connection.clear_error();
  auto lease = TRY(connection.lease(sql));
  sqlite3_stmt* statement = lease.get();

  const auto values = params.values();
  if (values.size() != static_cast<std::size_t>(sqlite3_bind_parameter_count(statement))) {
    return connection.fail(SQLITE_RANGE);
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (int code = bind_value(statement, static_cast<int>(i + 1), values[i]); code != SQLITE_OK) {
      return connection.fail(code);
    }
  }
  const Row row(statement);
  for (;;) {
    const int code = sqlite3_step(statement);
    if (code == SQLITE_DONE) return {};
    if (code != SQLITE_ROW) return connection.fail(code);
    if (!visit(row)) return {};
  }
}

Result<int> Database::execute(std::string_view sql, SqlParams params) {
  TRY(for_each_row(sql, params, [](const Row&) { return true; }));
  return sqlite3_changes(connection_->handle);
}

Status Database::transaction(const std::function<Status()>& body) {
  TRY(execute("BEGIN IMMEDIATE"));
  auto outcome = body();
  if (outcome) {
    if (auto committed = execute("COMMIT"); committed) return {};
    outcome = failure(kStatementFailed);
  }
  // Keep the failure's code for diagnostics across the rollback.
  const int code = connection_->error_code;
  const int extended = connection_->extended_error_code;
  // Some failures (a full disk, for one) have already rolled the transaction back.
  if (!sqlite3_get_autocommit(connection_->handle)) (void)execute("ROLLBACK");
  connection_->error_code = code;
  connection_->extended_error_code = extended;
  return outcome;
}

std::int64_t Database::last_insert_rowid() const {
  return connection_ ? sqlite3_last_insert_rowid(connection_->handle) : 0;
}

int Database::last_error_code() const { return connection_ ? connection_->error_code : SQLITE_MISUSE; }

int Database::last_extended_error_code() const {
  return connection_ ? connection_->extended_error_code : SQLITE_MISUSE;
}

std::uint64_t Database::statements_prepared() const { return connection_ ? connection_->prepared : 0; }

}  // namespace dorv
