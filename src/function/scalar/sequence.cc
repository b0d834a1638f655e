// Family 15: currval and nextval without a catalog. An opened database
// replaces both names with functions that reach its sequences, so these
// bodies answer only where a bare registry is used.

#include "function/scalar_body.h"

namespace ruvo {
namespace {

FunctionResult sequence_body(Args) {
  return fail(
      "Sequence operations (nextval/currval) require catalog access — handle at "
      "connection/processor level");
}

constexpr ScalarBody kSequenceBodies[] = {
    {0, "currval", 0, {}, sequence_body, false, 1},
    {1, "nextval", 0, {}, sequence_body, false, 1},
};

constexpr ScalarFamilyTable kSequenceTable = {ScalarFamily::Sequence, {}, kSequenceBodies};

}  // namespace

const ScalarFamilyTable& sequence_family() { return kSequenceTable; }

}  // namespace ruvo
