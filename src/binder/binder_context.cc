/*
 * Turns catalog failures into binder errors and gives out the catalog's locks. Both lock functions
 * test for poisoning first and return either a guard or a refusal in the statement's wording, so a
 * caller must check the result before it uses the guard.
 */
#include "binder/binder_context.h"

namespace ruvo::binder {

BinderError binder_error_from_catalog(const CatalogError& error) {
  switch (error.kind()) {
    case CatalogError::Kind::NotFound:
      return BinderError::table_not_found(error.first());
    case CatalogError::Kind::ColumnNotFound:
      return BinderError::column_not_found(error.first(), error.second());
    case CatalogError::Kind::InvalidOperation:
      return BinderError::other(error.first());
    case CatalogError::Kind::AlreadyExists:
    case CatalogError::Kind::ColumnAlreadyExists:
    case CatalogError::Kind::PersistFailed:
    case CatalogError::Kind::LoadFailed:
      break;
  }
  // The kinds that break out of the switch have no binder kind of their own, so the catalog's full
  // text is carried as Other.
  return BinderError::other(error.to_string());
}

namespace {

Unexpected<BinderError> poisoned_refusal(LockWording wording) {
  const std::string_view prefix =
      wording == LockWording::Poisoned ? "Lock poisoned: " : "Lock error: ";
  return bind_error(std::string(prefix) + std::string(kPoisonedLockText));
}

}  // namespace

// The guard is handed to the caller inside the result, so the catalog stays locked for as long as
// the caller keeps it.
BindResult<SharedCatalog::Guard> lock_catalog(const BinderContext& ctx, LockWording wording) {
  if (ctx.catalog->poisoned()) return poisoned_refusal(wording);
  return ctx.catalog->lock();
}

BindResult<SharedCatalog::ReadGuard> read_catalog(const BinderContext& ctx, LockWording wording) {
  if (ctx.catalog->poisoned()) return poisoned_refusal(wording);
  return ctx.catalog->read();
}

}  // namespace ruvo::binder
