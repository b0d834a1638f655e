#pragma once

// The JSON forms of the catalog's records inside catalog.json. Records are
// written with every member in declaration order (absent optional members as
// null) and read in either of two forms: an object (members in any order,
// an unknown member refused, a repeated member refused, a missing required
// member refused, the first in declaration order being named) or an array
// of every member in declaration order. Kind names (LogicalType,
// CompressionType, IndexType) are read from a string or from a one-member
// object {"Name": null}, matched exactly.
//
// Catalog::write_json and Catalog::read_json (catalog.h) build the
// whole document from these.

#include <vector>

#include "base/json/json_error.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/result.h"
#include "catalog/catalog_column.h"
#include "catalog/catalog_entry.h"

namespace ruvo::catalog_json {

template <typename T>
using JsonResult = Result<T, json::JsonError>;

// Writes the member "columns" and its array of column objects.
void write_column_list(json::Writer& w, const std::vector<CatalogColumn>& columns);
// Reads the value of "columns": an array of columns.
JsonResult<std::vector<CatalogColumn>> read_column_list(json::Reader& r);

void write_column(json::Writer& w, const CatalogColumn& column);
JsonResult<CatalogColumn> read_column(json::Reader& r);

// An entry value: an object whose one member is the kind name with the
// record as its value.
void write_entry(json::Writer& w, const CatalogEntry& entry);
JsonResult<CatalogEntry> read_entry(json::Reader& r);

}  // namespace ruvo::catalog_json
