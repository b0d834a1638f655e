/*
 * Deletes a boxed Query where the full type is visible.
 */
#include "parser/query.h"

namespace ruvo::parser {

void BoxDeleter<Query>::operator()(Query* p) const { std::default_delete<Query>()(p); }

}  // namespace ruvo::parser
