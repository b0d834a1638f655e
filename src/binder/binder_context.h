#pragma once

// BinderContext: what binding is given, the shared catalog (and, when the
// database has one, its function registry), and the file system through
// which COPY and IMPORT examine and read their files. The binder keeps no
// state of its own between statements.
//
// Catalog access: the lock is taken for one lookup sequence or one change at
// a time and released before the next step; never while a type name is
// resolved (that takes the lock itself) or a nested query is bound. A
// poisoned catalog is refused with one of two wordings, fixed per statement.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_io.h"
#include "base/result.h"
#include "binder/binder_error.h"
#include "catalog/catalog_error.h"
#include "catalog/shared_catalog.h"
#include "function/function_registry.h"

namespace ruvo::binder {

struct BinderContext {
  std::shared_ptr<SharedCatalog> catalog;
  // Optional: tells aggregate calls from scalar ones in projections.
  std::shared_ptr<const SharedFunctionRegistry> functions;
  std::shared_ptr<FileIo> io = local_file_io();
};

template <typename T>
using BindResult = Result<T, BinderError>;

// A BinderError::Other carrying `message`.
inline Unexpected<BinderError> bind_error(std::string_view message) {
  return Unexpected<BinderError>{BinderError::other(message)};
}

// The catalog error as the binder reports it: AlreadyExists as "already
// exists: {}", NotFound as TableNotFound, ColumnAlreadyExists as its text,
// ColumnNotFound as ColumnNotFound, InvalidOperation as its text alone.
BinderError binder_error_from_catalog(const CatalogError& error);

// How a statement words a poisoned catalog: "Lock poisoned: {}" or
// "Lock error: {}".
enum class LockWording { Poisoned, Error };

// The catalog lock, or the poisoned refusal in the statement's wording:
// lock_catalog to change the catalog, read_catalog to read it (a binding
// that fails while it reads leaves the catalog answering).
BindResult<SharedCatalog::Guard> lock_catalog(const BinderContext& ctx, LockWording wording);
BindResult<SharedCatalog::ReadGuard> read_catalog(const BinderContext& ctx, LockWording wording);

}  // namespace ruvo::binder
