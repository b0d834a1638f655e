#include "catalog/catalog_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <unordered_map>
#include <vector>

#include "base/checksum.h"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

Unexpected<CatalogError> persist_failure(std::string message) {
  return make_unexpected(CatalogError::persist_failed(std::move(message)));
}

Unexpected<CatalogError> load_failure(std::string message) {
  return make_unexpected(CatalogError::load_failed(std::move(message)));
}

// The checksum member that ends the file: it takes the place of the
// document's closing "\n}".
constexpr std::string_view kChecksumHead = ",\n  \"checksum\": \"";
constexpr std::string_view kChecksumTail = "\"\n}";
constexpr std::string_view kDocumentEnd = "\n}";
constexpr size_t kChecksumDigits = 8;
constexpr size_t kChecksumMember = kChecksumHead.size() + kChecksumDigits + kChecksumTail.size();

std::string hex_digits(uint32_t crc) {
  std::string out(kChecksumDigits, '0');
  for (size_t i = 0; i < kChecksumDigits; ++i) {
    out[kChecksumDigits - 1 - i] = "0123456789abcdef"[(crc >> (4 * i)) & 0xF];
  }
  return out;
}

// The document of a file's text when the text ends in a checksum member
// (nullopt when the checksum does not match); the text as it is when it
// has none.
std::optional<std::string> checked_document(std::string text) {
  if (text.size() < kChecksumMember + 1 || !text.ends_with(kChecksumTail) ||
      std::string_view(text).substr(text.size() - kChecksumMember, kChecksumHead.size()) !=
          kChecksumHead) {
    return text;
  }
  const std::string digits =
      text.substr(text.size() - kChecksumDigits - kChecksumTail.size(), kChecksumDigits);
  text.resize(text.size() - kChecksumMember);
  text += kDocumentEnd;
  if (digits != hex_digits(crc32_of(text))) return std::nullopt;
  return text;
}

// One lock per catalog directory in the process, so that two databases
// opened on one directory never interleave their saves. Entries live while
// a save holds them.
class DirectoryLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& dir) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto& slot = locks_[dir];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
    if (locks_.size() > 64) {
      for (auto it = locks_.begin(); it != locks_.end();) {
        it = it->second.expired() ? locks_.erase(it) : std::next(it);
      }
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

DirectoryLocks& directory_locks() {
  static DirectoryLocks locks;
  return locks;
}

// The directory's identity for the lock: the canonical path of its longest
// leading part that exists, with the rest appended, so that every spelling
// of one directory names one lock; its absolute path when no part resolves.
std::string directory_key(const fs::path& dir, FileIo& io) {
  std::error_code ec;
  fs::path absolute = fs::absolute(dir, ec);
  if (ec) absolute = dir;
  fs::path head = absolute;
  std::vector<fs::path> missing;  // the components after head, last first
  for (;;) {
    auto canonical = io.canonical_path(head.string());
    if (canonical.ok()) {
      fs::path key(*canonical);
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) key /= *it;
      return key.lexically_normal().string();
    }
    if (canonical.error().kind != IoErrorKind::NotFound || !head.has_relative_path()) break;
    if (head.has_filename()) missing.push_back(head.filename());
    head = head.parent_path();
  }
  return absolute.lexically_normal().string();
}

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  uint64_t x =
      seed + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1) + 1) + static_cast<uint64_t>(::getpid());
  // Mix, so that consecutive names differ in every position.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, x >>= 4) s[static_cast<size_t>(i)] = kHex[x & 15];
  return s;
}

// Removes the temporary files that saves interrupted by a crash left in the
// directory. A save of this process in progress holds the directory's lock
// and is not disturbed; failures leave the files where they are.
void remove_stale_temporaries(std::string_view database_path, FileIo& io) {
  const fs::path dir(database_path);
  std::shared_ptr<std::mutex> dir_lock = directory_locks().get(directory_key(dir, io));
  std::lock_guard<std::mutex> guard(*dir_lock);
  auto names = io.list_dir(dir.empty() ? std::string(".") : dir.string(), Links::Follow);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (name.starts_with(kCatalogTempPrefix)) (void)io.remove((dir / name).string());
  }
}

}  // namespace

// --- save ------------------------------------------------------------------------------

std::string catalog_file_path(std::string_view database_path) {
  return (fs::path(database_path) / kCatalogFileName).string();
}

std::string catalog_file_text(const Catalog& catalog) {
  std::string text = catalog.write_json();
  const uint32_t crc = crc32_of(text);
  if (!text.ends_with(kDocumentEnd)) return text;
  text.resize(text.size() - kDocumentEnd.size());
  text += kChecksumHead;
  text += hex_digits(crc);
  text += kChecksumTail;
  return text;
}

Result<void, CatalogError> save_catalog(std::string_view database_path, SharedCatalog& catalog,
                                        FileIo& io) {
  if (database_path == kInMemoryDatabasePath) return {};
  const SharedCatalog::ReadGuard guard = catalog.read();
  return save_catalog_locked(database_path, *guard, io);
}

Result<void, CatalogError> save_catalog_locked(std::string_view database_path,
                                               const Catalog& catalog, FileIo& io) {
  if (database_path == kInMemoryDatabasePath) return {};
  const std::string document = catalog_file_text(catalog);

  const fs::path dir(database_path);
  const std::string target = (dir / kCatalogFileName).string();
  std::shared_ptr<std::mutex> dir_lock = directory_locks().get(directory_key(dir, io));
  std::lock_guard<std::mutex> save_guard(*dir_lock);

  // A fresh name for every save: nothing else ever writes this file.
  std::string temp;
  IoResult<std::unique_ptr<OpenFile>> file = make_unexpected(IoError{});
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = (dir / (std::string(kCatalogTempPrefix) + unique_suffix())).string();
    file = io.open(temp, OpenMode::CreateExclusive);
    if (file.ok() || file.error().os_code != EEXIST) break;
  }
  if (!file.ok()) {
    return persist_failure("failed to write catalog to " + temp + ": " + file.error().os_text());
  }
  auto written = [&]() -> IoResult<void> {
    const auto* data = reinterpret_cast<const uint8_t*>(document.data());
    RUVO_TRY(write_all_at(**file, 0, std::span<const uint8_t>(data, document.size())));
    RUVO_TRY((*file)->sync());
    return (*file)->close();
  }();
  file.value().reset();
  if (!written.ok()) {
    (void)io.remove(temp);
    return persist_failure("failed to write catalog to " + temp + ": " + written.error().os_text());
  }
  if (auto renamed = io.rename(temp, target); !renamed.ok()) {
    (void)io.remove(temp);
    return persist_failure("failed to rename catalog to " + target + ": " +
                           renamed.error().os_text());
  }
  const std::string dir_name = dir.empty() ? std::string(".") : dir.string();
  if (auto synced = io.sync_dir(dir_name); !synced.ok()) {
    return persist_failure("failed to sync directory " + dir_name + ": " +
                           synced.error().os_text());
  }
  return {};
}

// --- load ------------------------------------------------------------------------------

Result<Catalog, CatalogError> load_catalog(std::string_view database_path, FileIo& io) {
  if (database_path == kInMemoryDatabasePath) return Catalog{};
  const std::string path = catalog_file_path(database_path);
  const auto read_failure = [&](const IoError& e) {
    return load_failure("failed to read catalog from " + path + ": " + e.os_text());
  };

  remove_stale_temporaries(database_path, io);
  auto file = io.open(path, OpenMode::Read);
  if (!file.ok()) {
    // Only a missing file means a new database. Any other failure must stop
    // the open: starting empty would let the next save overwrite the schema.
    if (file.error().os_code != ENOENT) return read_failure(file.error());
    auto absent = confirm_absent(io, path, std::move(file).error());
    if (!absent.ok()) return read_failure(absent.error());
    return Catalog{};
  }
  auto bytes = read_to_end(**file);
  if (!bytes.ok()) return read_failure(bytes.error());
  const std::optional<std::string> text =
      checked_document(std::string(bytes->begin(), bytes->end()));
  if (!text) {
    return load_failure("catalog " + path + " is damaged: its checksum does not match its content");
  }

  auto catalog = Catalog::read_json(*text);
  if (!catalog.ok()) {
    return load_failure("catalog deserialization failed: " + catalog.error().to_string() + " in " +
                        path);
  }
  // A file that reads but breaks the catalog's invariants would hand out
  // ids twice or let one name reach another entry: refuse it.
  if (auto consistent = catalog->check_consistency(); !consistent.ok()) {
    return load_failure("inconsistent catalog in " + path + ": " + consistent.error());
  }
  return std::move(catalog).value();
}

}  // namespace ruvo
